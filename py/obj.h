// The object model: the value word, objects, type records and the generic operations on values.
//
// Every Python value is one 32-bit word, ko_obj_t. The word's low bits say what it is:
//
//   xxxx...xxx1  small integer: the word shifted right (arithmetically) by one
//   xxxx...xx10  float (IEEE single precision with its two lowest mantissa bits dropped), except the
//                words below, which are positive NaN patterns that no float encodes to
//   0000 0000 0xxx ... x0110  qstr: id in bits 4 and up (top nine bits zero)
//   0000 0000 0xxx ... x1110  immediate object: None (0), False (1), True (3) in bits 4 and up
//   xxxx...xx00  pointer to an object, whose first word points to its type record
//
// The pointer form also carries two reserved values that are never objects: KO_OBJ_NULL (0) for
// "no value" (a missing slot, a failed lookup, an unsupported operation) and KO_OBJ_SENTINEL (4).
// Floats are stored with an offset of 0x80800000 added to their bit pattern, which moves every
// float away from the qstr and immediate encodings; every NaN is stored as the one word 0x00400002.
//
// A type record (ko_obj_type_t) is constant data: flags, the name qstr, twelve one-byte slot
// indices and a packed array holding only the slots the type uses. Slot index 0 means "absent";
// index n means slots[n - 1]. KO_DEFINE_CONST_OBJ_TYPE lays such a record out in flash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/koconfig.h"
#include "py/misc.h"
#include "py/qstr.h"

// ---------------------------------------------------------------------------------------------
// The value word

typedef void *ko_obj_t;
typedef const void *ko_const_obj_t;
typedef ko_const_obj_t ko_rom_obj_t;

#define KO_OBJ_NULL           ((ko_obj_t)0)
#define KO_OBJ_SENTINEL       ((ko_obj_t)4)
#define KO_OBJ_STOP_ITERATION ((ko_obj_t)0)

#define KO_OBJ_FROM_PTR(p) ((ko_obj_t)(p))
#define KO_OBJ_TO_PTR(o)   ((void *)(o))
#define KO_ROM_PTR(p)      ((ko_rom_obj_t)(p))

static inline uintptr_t ko_obj_word(ko_const_obj_t o) { return (uintptr_t)o; }

#define KO_SMALL_INT_BITS          (31)
#define KO_SMALL_INT_MIN           ((ko_int_t)(-0x40000000))
#define KO_SMALL_INT_MAX           ((ko_int_t)0x3fffffff)
#define KO_SMALL_INT_POSITIVE_MASK (0x3fffffff)
// A machine integer fits a small int when its top two bits agree.
#define KO_SMALL_INT_FITS(n)       ((((n) ^ ((n) << 1)) & 0x80000000) == 0)

static inline bool ko_obj_is_small_int(ko_const_obj_t o) { return (ko_obj_word(o) & 1) != 0; }
#define KO_OBJ_SMALL_INT_VALUE(o) (((ko_int_t)(o)) >> 1)
#define KO_OBJ_NEW_SMALL_INT(v)   ((ko_obj_t)((((ko_uint_t)(v)) << 1) | 1))

static inline bool ko_obj_is_qstr(ko_const_obj_t o) {
    return (ko_obj_word(o) & 0xff80000f) == 0x6;
}
#define KO_OBJ_QSTR_VALUE(o) (((ko_uint_t)(o)) >> 4)
#define KO_OBJ_NEW_QSTR(q)   ((ko_obj_t)((((ko_uint_t)(q)) << 4) | 0x6))

static inline bool ko_obj_is_immediate_obj(ko_const_obj_t o) {
    return (ko_obj_word(o) & 0xff80000f) == 0xe;
}
#define KO_OBJ_IMMEDIATE_OBJ_VALUE(o) (((ko_uint_t)(o)) >> 4)
#define KO_OBJ_NEW_IMMEDIATE_OBJ(v)   ((ko_obj_t)((((ko_uint_t)(v)) << 4) | 0xe))

#define ko_const_none  KO_OBJ_NEW_IMMEDIATE_OBJ(0)
#define ko_const_false KO_OBJ_NEW_IMMEDIATE_OBJ(1)
#define ko_const_true  KO_OBJ_NEW_IMMEDIATE_OBJ(3)

static inline bool ko_obj_is_float(ko_const_obj_t o) {
    return (ko_obj_word(o) & 3) == 2 && (ko_obj_word(o) & 0xff800007) != 6;
}

static inline bool ko_obj_is_obj(ko_const_obj_t o) { return (ko_obj_word(o) & 3) == 0; }

// Floats in the word. Constants are built from the IEEE bit pattern at compile time.
#define KO_OBJ_NEW_CONST_FLOAT(b) \
    ((ko_obj_t)((((((uint32_t)(b)) & ~3u) | 2u) + 0x80800000u) & 0xffffffffu))
#define ko_const_float_e   KO_OBJ_NEW_CONST_FLOAT(0x402df854)
#define ko_const_float_pi  KO_OBJ_NEW_CONST_FLOAT(0x40490fdb)
#define ko_const_float_nan KO_OBJ_NEW_CONST_FLOAT(0x7fc00000)

static inline ko_obj_t ko_obj_new_float(ko_float_t f) {
    union {
        ko_float_t f;
        uint32_t u;
    } num = {f};
    // NaN told by its bits: on the board a float comparison is a library call.
    if ((num.u & 0x7fffffffu) > 0x7f800000u) {
        return (ko_obj_t)0x00400002;
    }
    return (ko_obj_t)(((num.u & ~3u) | 2u) + 0x80800000u);
}

static inline ko_float_t ko_obj_float_get(ko_const_obj_t o) {
    union {
        ko_float_t f;
        uint32_t u;
    } num;
    uint32_t u = ((uint32_t)ko_obj_word(o) - 0x80800000u) & ~3u;
    num.u = u | ((u >> 2) & 3u); // refill the dropped bits with copies of the two above them
    return num.f;
}

// ROM tables hold values in the same word.
#define KO_ROM_INT(i)  KO_OBJ_NEW_SMALL_INT(i)
#define KO_ROM_QSTR(q) KO_OBJ_NEW_QSTR(q)
#define KO_ROM_NONE    ko_const_none
#define KO_ROM_FALSE   ko_const_false
#define KO_ROM_TRUE    ko_const_true

// ---------------------------------------------------------------------------------------------
// Objects and type records

struct ko_obj_type_t;

// Every object in pointer form starts with its type pointer.
struct ko_obj_base_t {
    const ko_obj_type_t *type;
};

struct ko_print_t;
struct ko_obj_dict_t;
struct ko_map_t;
struct ko_state_exception_storage_t;

enum ko_print_kind_t : int {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

enum ko_unary_op_t : int {
    KO_UNARY_OP_POSITIVE,
    KO_UNARY_OP_NEGATIVE,
    KO_UNARY_OP_INVERT,
    KO_UNARY_OP_NOT,
    KO_UNARY_OP_NUM_BYTECODE, // the ones bytecode can name end here
    KO_UNARY_OP_BOOL = KO_UNARY_OP_NUM_BYTECODE,
    KO_UNARY_OP_LEN,
    KO_UNARY_OP_HASH,
    KO_UNARY_OP_ABS,
    KO_UNARY_OP_INT_MAYBE,
    KO_UNARY_OP_FLOAT_MAYBE,
    KO_UNARY_OP_COMPLEX_MAYBE,
    KO_UNARY_OP_SIZEOF,
    KO_UNARY_OP_NUM_RUNTIME,
};
static_assert(KO_UNARY_OP_SIZEOF == 11 && KO_UNARY_OP_NUM_RUNTIME == 12);

enum ko_binary_op_t : int {
    KO_BINARY_OP_LESS,
    KO_BINARY_OP_MORE,
    KO_BINARY_OP_EQUAL,
    KO_BINARY_OP_LESS_EQUAL,
    KO_BINARY_OP_MORE_EQUAL,
    KO_BINARY_OP_NOT_EQUAL,
    KO_BINARY_OP_IN,
    KO_BINARY_OP_IS,
    KO_BINARY_OP_EXCEPTION_MATCH,

    KO_BINARY_OP_INPLACE_OR,
    KO_BINARY_OP_INPLACE_XOR,
    KO_BINARY_OP_INPLACE_AND,
    KO_BINARY_OP_INPLACE_LSHIFT,
    KO_BINARY_OP_INPLACE_RSHIFT,
    KO_BINARY_OP_INPLACE_ADD,
    KO_BINARY_OP_INPLACE_SUBTRACT,
    KO_BINARY_OP_INPLACE_MULTIPLY,
    KO_BINARY_OP_INPLACE_MAT_MULTIPLY,
    KO_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    KO_BINARY_OP_INPLACE_TRUE_DIVIDE,
    KO_BINARY_OP_INPLACE_MODULO,
    KO_BINARY_OP_INPLACE_POWER,

    KO_BINARY_OP_OR,
    KO_BINARY_OP_XOR,
    KO_BINARY_OP_AND,
    KO_BINARY_OP_LSHIFT,
    KO_BINARY_OP_RSHIFT,
    KO_BINARY_OP_ADD,
    KO_BINARY_OP_SUBTRACT,
    KO_BINARY_OP_MULTIPLY,
    KO_BINARY_OP_MAT_MULTIPLY,
    KO_BINARY_OP_FLOOR_DIVIDE,
    KO_BINARY_OP_TRUE_DIVIDE,
    KO_BINARY_OP_MODULO,
    KO_BINARY_OP_POWER,

    KO_BINARY_OP_NUM_BYTECODE, // the ones bytecode can name end here
    KO_BINARY_OP_DIVMOD = KO_BINARY_OP_NUM_BYTECODE,
    KO_BINARY_OP_CONTAINS,
    KO_BINARY_OP_NUM_RUNTIME, // the runtime passes no higher code to a slot

    KO_BINARY_OP_REVERSE_OR = KO_BINARY_OP_NUM_RUNTIME,
    KO_BINARY_OP_REVERSE_XOR,
    KO_BINARY_OP_REVERSE_AND,
    KO_BINARY_OP_REVERSE_LSHIFT,
    KO_BINARY_OP_REVERSE_RSHIFT,
    KO_BINARY_OP_REVERSE_ADD,
    KO_BINARY_OP_REVERSE_SUBTRACT,
    KO_BINARY_OP_REVERSE_MULTIPLY,
    KO_BINARY_OP_REVERSE_MAT_MULTIPLY,
    KO_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    KO_BINARY_OP_REVERSE_TRUE_DIVIDE,
    KO_BINARY_OP_REVERSE_MODULO,
    KO_BINARY_OP_REVERSE_POWER,

    // Only the compiler uses these; the emitter turns them into IN/IS followed by NOT.
    KO_BINARY_OP_NOT_IN,
    KO_BINARY_OP_IS_NOT,
};
static_assert(KO_BINARY_OP_EXCEPTION_MATCH == 8 && KO_BINARY_OP_INPLACE_POWER == 21);
static_assert(KO_BINARY_OP_POWER == 34 && KO_BINARY_OP_DIVMOD == 35 && KO_BINARY_OP_CONTAINS == 36);
static_assert(KO_BINARY_OP_REVERSE_OR == 37 && KO_BINARY_OP_REVERSE_POWER == 49);
static_assert(KO_BINARY_OP_NOT_IN == 50 && KO_BINARY_OP_IS_NOT == 51);
static_assert(KO_BINARY_OP_INPLACE_ADD == KO_BINARY_OP_ADD - 13);
static_assert(KO_BINARY_OP_REVERSE_ADD == KO_BINARY_OP_ADD + 15);

// Buffer protocol.
struct ko_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
#define KO_BUFFER_READ                 (1)
#define KO_BUFFER_WRITE                (2)
#define KO_BUFFER_RW                   (KO_BUFFER_READ | KO_BUFFER_WRITE)
#define KO_BUFFER_RAISE_IF_UNSUPPORTED (4)

// Scratch space a caller gives ko_getiter so that small iterators need no heap.
struct ko_obj_iter_buf_t {
    ko_obj_base_t base;
    ko_obj_t buf[3];
};
#define KO_OBJ_ITER_BUF_NSLOTS ((sizeof(ko_obj_iter_buf_t) + sizeof(ko_obj_t) - 1) / sizeof(ko_obj_t))

// Slot signatures.
typedef ko_obj_t (*ko_make_new_fun_t)(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const ko_obj_t *args);
typedef void (*ko_print_fun_t)(const ko_print_t *print, ko_obj_t self, ko_print_kind_t kind);
typedef ko_obj_t (*ko_call_fun_t)(ko_obj_t self, size_t n_args, size_t n_kw, const ko_obj_t *args);
typedef ko_obj_t (*ko_unary_op_fun_t)(ko_unary_op_t op, ko_obj_t self);
typedef ko_obj_t (*ko_binary_op_fun_t)(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs);
typedef void (*ko_attr_fun_t)(ko_obj_t self, qstr attr, ko_obj_t *dest);
typedef ko_obj_t (*ko_subscr_fun_t)(ko_obj_t self, ko_obj_t index, ko_obj_t value);
typedef ko_obj_t (*ko_getiter_fun_t)(ko_obj_t self, ko_obj_iter_buf_t *iter_buf);
typedef ko_obj_t (*ko_fun_1_t)(ko_obj_t);
typedef ko_fun_1_t ko_iternext_fun_t;
typedef ko_int_t (*ko_buffer_fun_t)(ko_obj_t self, ko_buffer_info_t *info, ko_uint_t flags);

struct ko_getiter_iternext_custom_t {
    ko_getiter_fun_t getiter;
    ko_iternext_fun_t iternext;
};

// A protocol record starts with the qstr naming the protocol.
#define KO_PROTOCOL_HEAD uint16_t name;
struct ko_protocol_head_t {
    KO_PROTOCOL_HEAD
};

// Type flags.
#define KO_TYPE_FLAG_NONE                     (0x0000)
#define KO_TYPE_FLAG_IS_SUBCLASSED            (0x0001)
#define KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS    (0x0002)
#define KO_TYPE_FLAG_EQ_NOT_REFLEXIVE         (0x0004)
#define KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE     (0x0008)
#define KO_TYPE_FLAG_EQ_HAS_NEQ_TEST          (0x0010)
#define KO_TYPE_FLAG_BINDS_SELF               (0x0020)
#define KO_TYPE_FLAG_BUILTIN_FUN              (0x0040)
#define KO_TYPE_FLAG_ITER_IS_GETITER          (0x0000)
#define KO_TYPE_FLAG_ITER_IS_ITERNEXT         (0x0080)
#define KO_TYPE_FLAG_ITER_IS_CUSTOM           (0x0100)
#define KO_TYPE_FLAG_ITER_IS_STREAM           (KO_TYPE_FLAG_ITER_IS_ITERNEXT | KO_TYPE_FLAG_ITER_IS_CUSTOM)
#define KO_TYPE_FLAG_INSTANCE_TYPE            (0x0200)
#define KO_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE (0x0400)
#define KO_TYPE_FLAG_PRINT_JSON               (0x0800)

// The type record. `slots` holds only the present slots; the index bytes say where each is.
// Records are constant data; classes made at run time allocate one with room for their slots.
struct ko_obj_type_t {
    ko_obj_base_t base; // its type is ko_type_type
    uint16_t flags;
    uint16_t name; // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    const void *slots[]; // as many as the type uses
};
static_assert(offsetof(ko_obj_type_t, slots) == 20, "type record header is five words");

// The same layout with a fixed slot count: what KO_DEFINE_CONST_OBJ_TYPE actually defines.
template <size_t N> struct ko_obj_full_type_t {
    ko_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    const void *slots[N == 0 ? 1 : N];
};
static_assert(offsetof(ko_obj_full_type_t<3>, slots) == offsetof(ko_obj_type_t, slots));

#define KO_OBJ_TYPE_HAS_SLOT(t, f)         ((t)->slot_index_##f != 0)
#define KO_OBJ_TYPE_GET_SLOT(t, f)         ((_ko_obj_type_slot_type_##f)((t)->slots[(t)->slot_index_##f - 1]))
#define KO_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) \
    ((_ko_obj_type_slot_type_##f)(KO_OBJ_TYPE_HAS_SLOT(t, f) ? KO_OBJ_TYPE_GET_SLOT(t, f) : nullptr))
#define KO_OBJ_TYPE_SET_SLOT(t, f, v, n) \
    ((t)->slot_index_##f = (n) + 1, (t)->slots[(n)] = (const void *)(v))
#define KO_OBJ_TYPE_OFFSETOF_SLOT(f) (offsetof(ko_obj_type_t, slot_index_##f))

typedef ko_make_new_fun_t _ko_obj_type_slot_type_make_new;
typedef ko_print_fun_t _ko_obj_type_slot_type_print;
typedef ko_call_fun_t _ko_obj_type_slot_type_call;
typedef ko_unary_op_fun_t _ko_obj_type_slot_type_unary_op;
typedef ko_binary_op_fun_t _ko_obj_type_slot_type_binary_op;
typedef ko_attr_fun_t _ko_obj_type_slot_type_attr;
typedef ko_subscr_fun_t _ko_obj_type_slot_type_subscr;
typedef const void *_ko_obj_type_slot_type_iter;
typedef ko_buffer_fun_t _ko_obj_type_slot_type_buffer;
typedef const void *_ko_obj_type_slot_type_protocol;
typedef const void *_ko_obj_type_slot_type_parent;
typedef ko_obj_dict_t *_ko_obj_type_slot_type_locals_dict;

// KO_DEFINE_CONST_OBJ_TYPE(var, name_qstr, flags, slot, value, slot, value, ...)
//
// Defines the constant type record `var` with 0 to 12 slots, given indices 1, 2, 3, ... in the
// order written. The record is an object of the fixed-size layout whose linker symbol is `var`,
// so code everywhere refers to it as `extern const ko_obj_type_t var` (declared in the headers).
namespace ko_type_def {
enum slot_id : uint8_t {
    make_new,
    print,
    call,
    unary_op,
    binary_op,
    attr,
    subscr,
    iter,
    buffer,
    protocol,
    parent,
    locals_dict,
};
} // namespace ko_type_def

#define KO_TYPE_DEF_NARGS_(...) KO_TYPE_DEF_NARGS_I_(__VA_ARGS__, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0)
#define KO_TYPE_DEF_NARGS_I_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, N, ...) N

// Index byte of slot `s` among the listed slot names (1-based), 0 when absent.
constexpr uint8_t ko_type_def_index(ko_type_def::slot_id s, const ko_type_def::slot_id *ids,
                                    size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (ids[i] == s) {
            return (uint8_t)(i + 1);
        }
    }
    return 0;
}

#define KO_TYPE_DEF_IDS_0()
#define KO_TYPE_DEF_IDS_2(s1, v1) ko_type_def::s1
#define KO_TYPE_DEF_IDS_4(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_2(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_6(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_4(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_8(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_6(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_10(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_8(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_12(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_10(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_14(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_12(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_16(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_14(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_18(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_16(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_20(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_18(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_22(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_20(__VA_ARGS__)
#define KO_TYPE_DEF_IDS_24(s1, v1, ...) ko_type_def::s1, KO_TYPE_DEF_IDS_22(__VA_ARGS__)

#define KO_TYPE_DEF_VALS_0()
#define KO_TYPE_DEF_VALS_2(s1, v1) (const void *)(v1)
#define KO_TYPE_DEF_VALS_4(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_2(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_6(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_4(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_8(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_6(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_10(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_8(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_12(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_10(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_14(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_12(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_16(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_14(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_18(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_16(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_20(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_18(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_22(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_20(__VA_ARGS__)
#define KO_TYPE_DEF_VALS_24(s1, v1, ...) (const void *)(v1), KO_TYPE_DEF_VALS_22(__VA_ARGS__)

#define KO_TYPE_DEF_CAT_(a, b) a##b
#define KO_TYPE_DEF_CAT(a, b)  KO_TYPE_DEF_CAT_(a, b)
#define KO_TYPE_DEF_COUNT_(...) KO_TYPE_DEF_NARGS_(__VA_ARGS__)

// Number of slot/value pairs times two, for dispatching on the argument count.
#define KO_TYPE_DEF_N2_(...) KO_TYPE_DEF_N2_I_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define KO_TYPE_DEF_N2_I_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, N, ...) N

#define KO_DEFINE_CONST_OBJ_TYPE(var, name_qstr, type_flags, ...) \
    KO_DEFINE_CONST_OBJ_TYPE_N_(var, name_qstr, type_flags, KO_TYPE_DEF_N2_(__VA_ARGS__), __VA_ARGS__)
#define KO_DEFINE_CONST_OBJ_TYPE_N_(var, name_qstr, type_flags, n2, ...) \
    KO_DEFINE_CONST_OBJ_TYPE_N2_(var, name_qstr, type_flags, n2, __VA_ARGS__)
#define KO_DEFINE_CONST_OBJ_TYPE_N2_(var, name_qstr, type_flags, n2, ...)                          \
    namespace ko_type_def_##var {                                                                  \
    constexpr ko_type_def::slot_id ids[] = {KO_TYPE_DEF_IDS_##n2(__VA_ARGS__)};                    \
    constexpr size_t n = sizeof(ids) / sizeof(ids[0]);                                             \
    constexpr uint8_t idx(ko_type_def::slot_id s) { return ko_type_def_index(s, ids, n); }         \
    }                                                                                              \
    extern const ko_obj_full_type_t<ko_type_def_##var::n> var##_def_ asm(#var);                    \
    const ko_obj_full_type_t<ko_type_def_##var::n> var##_def_ asm(#var) = {                        \
        {&ko_type_type},                                                                           \
        (uint16_t)(type_flags),                                                                    \
        (uint16_t)(name_qstr),                                                                     \
        ko_type_def_##var::idx(ko_type_def::make_new),                                             \
        ko_type_def_##var::idx(ko_type_def::print),                                                \
        ko_type_def_##var::idx(ko_type_def::call),                                                 \
        ko_type_def_##var::idx(ko_type_def::unary_op),                                             \
        ko_type_def_##var::idx(ko_type_def::binary_op),                                            \
        ko_type_def_##var::idx(ko_type_def::attr),                                                 \
        ko_type_def_##var::idx(ko_type_def::subscr),                                               \
        ko_type_def_##var::idx(ko_type_def::iter),                                                 \
        ko_type_def_##var::idx(ko_type_def::buffer),                                               \
        ko_type_def_##var::idx(ko_type_def::protocol),                                             \
        ko_type_def_##var::idx(ko_type_def::parent),                                               \
        ko_type_def_##var::idx(ko_type_def::locals_dict),                                          \
        {KO_TYPE_DEF_VALS_##n2(__VA_ARGS__)},                                                      \
    }

// A type with no slots at all.
#define KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(var, name_qstr, type_flags)                 \
    extern const ko_obj_full_type_t<0> var##_def_ asm(#var);                          \
    const ko_obj_full_type_t<0> var##_def_ asm(#var) = {                              \
        {&ko_type_type}, (uint16_t)(type_flags), (uint16_t)(name_qstr), 0, 0, 0, 0, 0, \
        0, 0, 0, 0, 0, 0, 0, {nullptr}}

// ---------------------------------------------------------------------------------------------
// Maps and sets (open addressing, linear probing; see py/map.cpp for the invariants)

struct ko_map_elem_t {
    ko_obj_t key;
    ko_obj_t value;
};

struct ko_rom_map_elem_t {
    ko_rom_obj_t key;
    ko_rom_obj_t value;
};

struct ko_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;   // the table is not owned: constant or borrowed; lookup only
    size_t is_ordered : 1; // the table is a plain array searched linearly
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    ko_map_elem_t *table;
};

struct ko_set_t {
    size_t alloc;
    size_t used;
    ko_obj_t *table;
};

enum ko_map_lookup_kind_t {
    KO_MAP_LOOKUP = 0,
    KO_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KO_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3, // sets only
};

static inline bool ko_map_slot_is_filled(const ko_map_t *map, size_t pos) {
    return map->table[pos].key != KO_OBJ_NULL && map->table[pos].key != KO_OBJ_SENTINEL;
}
static inline bool ko_set_slot_is_filled(const ko_set_t *set, size_t pos) {
    return set->table[pos] != KO_OBJ_NULL && set->table[pos] != KO_OBJ_SENTINEL;
}

// Whether a hash table of a map or set of `alloc` slots has one more element (a map's) or word
// (a set's) after its last slot, which holds the table's reach (py/map.cpp). Whoever copies a
// hash table copies that too.
static inline bool ko_hash_table_has_reach(size_t alloc) {
    return (alloc & 1) != 0 || alloc > 12;
}

void ko_map_init(ko_map_t *map, size_t n);
void ko_map_init_fixed_table(ko_map_t *map, size_t n, const ko_obj_t *table);
ko_map_t *ko_map_new(size_t n);
void ko_map_deinit(ko_map_t *map);
void ko_map_free(ko_map_t *map);
ko_map_elem_t *ko_map_lookup(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind);
// Keys whose comparison with any key runs no Python code and agrees with the hashes: small
// integers, names and strs. A lookup of one has no effect but its answer (or MemoryError when
// an add grows the table).
extern const ko_obj_type_t ko_type_str;
static inline bool ko_map_is_plain_key(ko_obj_t key) {
    return ko_obj_is_small_int(key) || ko_obj_is_qstr(key) ||
           (ko_obj_is_obj(key) && ((const ko_obj_base_t *)key)->type == &ko_type_str);
}
// Plain lookup of a name (a qstr word) that scans small tables of names in place, as the
// lookup itself would (a name is stored once), and calls ko_map_lookup for the others.
static inline ko_map_elem_t *ko_map_lookup_name(ko_map_t *map, ko_obj_t name) {
    // 1 to 6 slots (an empty table goes to the lookup, which finds nothing in it).
    if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc - 1 < 6) {
        ko_map_elem_t *e = map->table;
        if (e->key == name) {
            return e; // found before the table's end is worked out
        }
        for (ko_map_elem_t *top = e + map->alloc; ++e < top;) {
            if (e->key == name) {
                return e;
            }
        }
        return nullptr;
    }
    return ko_map_lookup(map, name, KO_MAP_LOOKUP);
}
// The element of a name in a small hash table of names, found by the same scan; null when the
// table is of another kind or does not hold the name (the name may then still be there).
static inline ko_map_elem_t *ko_map_find_small_name(ko_map_t *map, ko_obj_t name) {
    if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc - 1 < 6) {
        ko_map_elem_t *e = map->table;
        if (e->key == name) {
            return e;
        }
        for (ko_map_elem_t *top = e + map->alloc; ++e < top;) {
            if (e->key == name) {
                return e;
            }
        }
    }
    return nullptr;
}
void ko_map_clear(ko_map_t *map);

// The cache of where names were found in maps (py/map.cpp): direct-mapped on (map, name). `map`
// is the map's address, `pos` the name's slot; with bit 0 of `map` set the entry records that
// the name is absent from the map, and `pos` is the address of the element found in the
// builtins instead.
struct ko_map_name_cache_entry_t {
    uintptr_t map;
    uintptr_t pos;
};
constexpr size_t KO_MAP_NAME_CACHE_SIZE = 64;
extern ko_map_name_cache_entry_t ko_map_name_cache[KO_MAP_NAME_CACHE_SIZE];
static inline ko_map_name_cache_entry_t &ko_map_name_cache_slot(const ko_map_t *map, ko_obj_t key) {
    uintptr_t h = ((uintptr_t)map >> 4) ^ ((uintptr_t)key >> 3);
    return ko_map_name_cache[(h ^ (h >> 5)) % KO_MAP_NAME_CACHE_SIZE];
}
// The element of a name in a hash map as cached, checked against the map's table; null when the
// cache does not know (the name may still be there).
static inline __attribute__((always_inline)) ko_map_elem_t *ko_map_cached_name(ko_map_t *map,
                                                                          ko_obj_t name) {
    const ko_map_name_cache_entry_t &e = ko_map_name_cache_slot(map, name);
    if (e.map == (uintptr_t)map && e.pos < map->alloc && !map->is_ordered) {
        ko_map_elem_t *elem = &map->table[e.pos];
        if (elem->key == name) {
            return elem;
        }
    }
    return nullptr;
}
// Remember where elem (an element of map, found by a lookup) is.
void ko_map_remember_name(const ko_map_t *map, const ko_map_elem_t *elem);
// Remember that a lookup of name in map has just failed and the name was found at `found`, an
// element of a constant table, instead.
void ko_map_remember_absent(const ko_map_t *map, ko_obj_t name, const ko_map_elem_t *found);
// Forget the absent-name records of a map address: a map just made there with contents that
// did not come through ko_map_lookup (a dict copy).
void ko_map_forget_absent(const ko_map_t *map);
void ko_map_dump(ko_map_t *map);

void ko_set_init(ko_set_t *set, size_t n);
ko_obj_t ko_set_lookup(ko_set_t *set, ko_obj_t index, ko_map_lookup_kind_t lookup_kind);
ko_obj_t ko_set_remove_first(ko_set_t *set);
void ko_set_clear(ko_set_t *set);

// The dict object (its methods live in py/objdict.cpp).
struct ko_obj_dict_t {
    ko_obj_base_t base;
    ko_map_t map;
};

// A module object: its globals dictionary. Compiled code reaches it through its module context.
struct ko_obj_module_t {
    ko_obj_base_t base;
    ko_obj_dict_t *globals;
};

// An instance of a class defined in Python: its member map and, when the class has a native
// base, one word for the native object (py/objtype.cpp).
struct ko_obj_instance_t {
    ko_obj_base_t base;
    ko_map_t members;
    ko_obj_t subobj[];
};

// Constant maps and dicts in flash: ordered, fixed, searched linearly.
#define KO_DEFINE_CONST_MAP(map_name, table_name)                                        \
    const ko_map_t map_name = {1, 1, 1, sizeof(table_name) / sizeof(ko_rom_map_elem_t), \
                               sizeof(table_name) / sizeof(ko_rom_map_elem_t),          \
                               (ko_map_elem_t *)(ko_rom_map_elem_t *)table_name}

#define KO_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, n)                            \
    const ko_obj_dict_t dict_name = {{&ko_type_dict},                                       \
                                     {1, 1, 1, n, n,                                        \
                                      (ko_map_elem_t *)(ko_rom_map_elem_t *)table_name}}

#define KO_DEFINE_CONST_DICT(dict_name, table_name) \
    KO_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, \
                                   sizeof(table_name) / sizeof(ko_rom_map_elem_t))

#define KO_DEFINE_MUTABLE_MAP(map_name, table_name)                                      \
    ko_map_t map_name = {1, 1, 1, sizeof(table_name) / sizeof(ko_map_elem_t),           \
                         sizeof(table_name) / sizeof(ko_map_elem_t), table_name}

#define KO_DEFINE_MUTABLE_DICT(dict_name, table_name)                                  \
    ko_obj_dict_t dict_name = {{&ko_type_dict},                                         \
                               {1, 1, 1, sizeof(table_name) / sizeof(ko_map_elem_t),   \
                                sizeof(table_name) / sizeof(ko_map_elem_t), table_name}}

extern const ko_map_t ko_const_empty_map;

// ---------------------------------------------------------------------------------------------
// Built-in function objects

#define KO_OBJ_FUN_ARGS_MAX (0xffff)
#define KO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

typedef ko_obj_t (*ko_fun_0_t)(void);
typedef ko_obj_t (*ko_fun_2_t)(ko_obj_t, ko_obj_t);
typedef ko_obj_t (*ko_fun_3_t)(ko_obj_t, ko_obj_t, ko_obj_t);
typedef ko_obj_t (*ko_fun_var_t)(size_t n, const ko_obj_t *);
typedef ko_obj_t (*ko_fun_kw_t)(size_t n, const ko_obj_t *, ko_map_t *);

struct ko_obj_fun_builtin_fixed_t {
    ko_obj_base_t base;
    union {
        ko_fun_0_t _0;
        ko_fun_1_t _1;
        ko_fun_2_t _2;
        ko_fun_3_t _3;
    } fun;
};

struct ko_obj_fun_builtin_var_t {
    ko_obj_base_t base;
    uint32_t sig; // see KO_OBJ_FUN_MAKE_SIG
    union {
        ko_fun_var_t var;
        ko_fun_kw_t kw;
    } fun;
};

extern const ko_obj_type_t ko_type_fun_builtin_0;
extern const ko_obj_type_t ko_type_fun_builtin_1;
extern const ko_obj_type_t ko_type_fun_builtin_2;
extern const ko_obj_type_t ko_type_fun_builtin_3;
extern const ko_obj_type_t ko_type_fun_builtin_var;

#define KO_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_0}, {._0 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_1}, {._1 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_2}, {._2 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_3}, {._3 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                \
    const ko_obj_fun_builtin_var_t obj_name = {                                                    \
        {&ko_type_fun_builtin_var}, KO_OBJ_FUN_MAKE_SIG(n_args_min, KO_OBJ_FUN_ARGS_MAX, false), \
        {.var = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)  \
    const ko_obj_fun_builtin_var_t obj_name = {                                          \
        {&ko_type_fun_builtin_var}, KO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), \
        {.var = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                \
    const ko_obj_fun_builtin_var_t obj_name = {                                                   \
        {&ko_type_fun_builtin_var}, KO_OBJ_FUN_MAKE_SIG(n_args_min, KO_OBJ_FUN_ARGS_MAX, true), \
        {.kw = fun_name}}

#define KO_DECLARE_CONST_FUN_OBJ_0(obj_name)           extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_1(obj_name)           extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_2(obj_name)           extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_3(obj_name)           extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_VAR(obj_name)         extern const ko_obj_fun_builtin_var_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name) extern const ko_obj_fun_builtin_var_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_KW(obj_name)          extern const ko_obj_fun_builtin_var_t obj_name

// Static and class method wrappers for constant method tables (Python-level types in py/objtype).
struct ko_rom_obj_static_class_method_t {
    ko_obj_base_t base;
    ko_rom_obj_t fun;
};
#define KO_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_name) \
    const ko_rom_obj_static_class_method_t obj_name = {{&ko_type_staticmethod}, fun_name}
#define KO_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_name) \
    const ko_rom_obj_static_class_method_t obj_name = {{&ko_type_classmethod}, fun_name}

// ---------------------------------------------------------------------------------------------
// Small objects defined with the object core

struct ko_obj_singleton_t {
    ko_obj_base_t base;
    qstr name;
};

// A generic iterator whose instances carry their own next function.
struct ko_obj_polymorph_iter_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
};

struct ko_obj_polymorph_iter_with_finaliser_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_fun_1_t finaliser;
};

// ---------------------------------------------------------------------------------------------
// Type records of the built-in types (each defined by the file of its type)

extern const ko_obj_type_t ko_type_type;
extern const ko_obj_type_t ko_type_object;
extern const ko_obj_type_t ko_type_NoneType;
extern const ko_obj_type_t ko_type_bool;
extern const ko_obj_type_t ko_type_int;
extern const ko_obj_type_t ko_type_str;
extern const ko_obj_type_t ko_type_bytes;
extern const ko_obj_type_t ko_type_bytearray;
extern const ko_obj_type_t ko_type_memoryview;
extern const ko_obj_type_t ko_type_float;
extern const ko_obj_type_t ko_type_tuple;
extern const ko_obj_type_t ko_type_list;
extern const ko_obj_type_t ko_type_map; // the map() iterator
extern const ko_obj_type_t ko_type_enumerate;
extern const ko_obj_type_t ko_type_filter;
extern const ko_obj_type_t ko_type_deque;
extern const ko_obj_type_t ko_type_dict;
extern const ko_obj_type_t ko_type_ordereddict;
extern const ko_obj_type_t ko_type_range;
extern const ko_obj_type_t ko_type_set;
extern const ko_obj_type_t ko_type_frozenset;
extern const ko_obj_type_t ko_type_slice;
extern const ko_obj_type_t ko_type_zip;
extern const ko_obj_type_t ko_type_array;
extern const ko_obj_type_t ko_type_super;
extern const ko_obj_type_t ko_type_gen_wrap;
extern const ko_obj_type_t ko_type_gen_instance;
extern const ko_obj_type_t ko_type_fun_bc;
extern const ko_obj_type_t ko_type_module;
extern const ko_obj_type_t ko_type_staticmethod;
extern const ko_obj_type_t ko_type_classmethod;
extern const ko_obj_type_t ko_type_bound_meth;
extern const ko_obj_type_t ko_type_property;
extern const ko_obj_type_t ko_type_stringio;
extern const ko_obj_type_t ko_type_bytesio;
extern const ko_obj_type_t ko_type_reversed;
extern const ko_obj_type_t ko_type_singleton;
extern const ko_obj_type_t ko_type_polymorph_iter;
extern const ko_obj_type_t ko_type_polymorph_iter_with_finaliser;
extern const ko_obj_type_t ko_type_closure;
extern const ko_obj_type_t ko_type_cell;

// Exceptions (py/objexcept.cpp).
extern const ko_obj_type_t ko_type_BaseException;
extern const ko_obj_type_t ko_type_ArithmeticError;
extern const ko_obj_type_t ko_type_AssertionError;
extern const ko_obj_type_t ko_type_AttributeError;
extern const ko_obj_type_t ko_type_EOFError;
extern const ko_obj_type_t ko_type_Exception;
extern const ko_obj_type_t ko_type_GeneratorExit;
extern const ko_obj_type_t ko_type_ImportError;
extern const ko_obj_type_t ko_type_IndentationError;
extern const ko_obj_type_t ko_type_IndexError;
extern const ko_obj_type_t ko_type_KeyboardInterrupt;
extern const ko_obj_type_t ko_type_ReloadException;
extern const ko_obj_type_t ko_type_KeyError;
extern const ko_obj_type_t ko_type_LookupError;
extern const ko_obj_type_t ko_type_MemoryError;
extern const ko_obj_type_t ko_type_NameError;
extern const ko_obj_type_t ko_type_NotImplementedError;
extern const ko_obj_type_t ko_type_OSError;
extern const ko_obj_type_t ko_type_TimeoutError;
extern const ko_obj_type_t ko_type_ConnectionError;
extern const ko_obj_type_t ko_type_BrokenPipeError;
extern const ko_obj_type_t ko_type_OverflowError;
extern const ko_obj_type_t ko_type_RuntimeError;
extern const ko_obj_type_t ko_type_StopIteration;
extern const ko_obj_type_t ko_type_SyntaxError;
extern const ko_obj_type_t ko_type_SystemExit;
extern const ko_obj_type_t ko_type_TypeError;
extern const ko_obj_type_t ko_type_UnicodeError;
extern const ko_obj_type_t ko_type_ValueError;
extern const ko_obj_type_t ko_type_ZeroDivisionError;

// Constant objects.
extern const ko_obj_singleton_t ko_const_ellipsis_obj;
#define ko_const_ellipsis (KO_OBJ_FROM_PTR(&ko_const_ellipsis_obj))
extern const ko_obj_dict_t ko_const_empty_dict_obj;
#define ko_const_empty_dict (KO_OBJ_FROM_PTR(&ko_const_empty_dict_obj))
struct ko_obj_tuple_t;
extern const ko_obj_tuple_t ko_const_empty_tuple_obj;
#define ko_const_empty_tuple (KO_OBJ_FROM_PTR(&ko_const_empty_tuple_obj))
extern const ko_obj_type_t ko_type_polymorph_iter;

// Dict helper methods exposing slots.
KO_DECLARE_CONST_FUN_OBJ_2(ko_op_getitem_obj);
KO_DECLARE_CONST_FUN_OBJ_3(ko_op_setitem_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_op_delitem_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_op_contains_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_identity_obj);
ko_obj_t ko_identity(ko_obj_t self);

// ---------------------------------------------------------------------------------------------
// Predicates on the word

const ko_obj_type_t *ko_obj_get_type(ko_const_obj_t o);

static inline bool ko_obj_is_exact_type(ko_const_obj_t o, const ko_obj_type_t *t) {
    return ko_obj_is_obj(o) && ((const ko_obj_base_t *)o)->type == t;
}
// Only for types without an immediate form (not bool, int, str or NoneType).
static inline bool ko_obj_is_type(ko_const_obj_t o, const ko_obj_type_t *t) {
    // These types have immediate forms that a pointer test misses.
    ko_debug_assert(t != &ko_type_bool && t != &ko_type_int && t != &ko_type_str && t != &ko_type_NoneType);
    return ko_obj_is_exact_type(o, t);
}
static inline bool ko_obj_is_int(ko_const_obj_t o) {
    return ko_obj_is_small_int(o) || ko_obj_is_exact_type(o, &ko_type_int);
}
static inline bool ko_obj_is_bool(ko_const_obj_t o) { return o == ko_const_false || o == ko_const_true; }
static inline bool ko_obj_is_str(ko_const_obj_t o) {
    return ko_obj_is_qstr(o) || ko_obj_is_exact_type(o, &ko_type_str);
}
bool ko_obj_is_str_or_bytes(ko_const_obj_t o);
bool ko_obj_is_fun(ko_const_obj_t o);
bool ko_obj_is_tuple_compatible(ko_const_obj_t o);
static inline bool ko_obj_is_dict_or_ordereddict(ko_const_obj_t o) {
    return ko_obj_is_obj(o) && KO_OBJ_TYPE_GET_SLOT_OR_NULL(((const ko_obj_base_t *)o)->type, make_new) ==
                                   KO_OBJ_TYPE_GET_SLOT_OR_NULL(&ko_type_dict, make_new);
}
static inline bool ko_obj_is_instance_type(const ko_obj_type_t *type) {
    return (type->flags & KO_TYPE_FLAG_INSTANCE_TYPE) != 0;
}

static inline ko_obj_t ko_obj_new_bool(ko_int_t x) { return x ? ko_const_true : ko_const_false; }

// ---------------------------------------------------------------------------------------------
// Object allocation

void *ko_obj_malloc_helper(size_t num_bytes, const ko_obj_type_t *type);
void *ko_obj_malloc_with_finaliser_helper(size_t num_bytes, const ko_obj_type_t *type);
// ko_obj_malloc(struct_type, type_record): a new scanned object with its type set.
#define ko_obj_malloc(struct_type, obj_type) ((struct_type *)ko_obj_malloc_helper(sizeof(struct_type), obj_type))
#define ko_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type)                         \
    ((struct_type *)ko_obj_malloc_helper(offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), \
                                         obj_type))
#define ko_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)ko_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))

// ---------------------------------------------------------------------------------------------
// Generic operations (py/obj.cpp); they raise through nlr_jump, the _maybe forms return null/false

const char *ko_obj_get_type_str(ko_const_obj_t o);
qstr ko_obj_get_type_qstr(ko_const_obj_t o);

void ko_obj_print_helper(const ko_print_t *print, ko_obj_t o, ko_print_kind_t kind);
void ko_obj_print(ko_obj_t o, ko_print_kind_t kind);
void ko_obj_print_exception(const ko_print_t *print, ko_obj_t exc);
void ko_obj_print_exception_with_limit(const ko_print_t *print, ko_obj_t exc, ko_int_t limit);

bool ko_obj_is_true(ko_obj_t o);
bool ko_obj_is_callable(ko_obj_t o);
ko_obj_t ko_obj_equal_not_equal(ko_binary_op_t op, ko_obj_t o1, ko_obj_t o2);
bool ko_obj_equal(ko_obj_t o1, ko_obj_t o2);

bool ko_obj_get_int_maybe(ko_const_obj_t o, ko_int_t *value);
ko_int_t ko_obj_get_int(ko_const_obj_t o);
ko_int_t ko_obj_get_int_truncated(ko_const_obj_t o);
bool ko_obj_get_float_maybe(ko_obj_t o, ko_float_t *value);
ko_float_t ko_obj_get_float(ko_obj_t o);
void ko_obj_get_array(ko_obj_t o, size_t *len, ko_obj_t **items);
void ko_obj_get_array_fixed_n(ko_obj_t o, size_t len, ko_obj_t **items);
size_t ko_get_index(const ko_obj_type_t *type, size_t len, ko_obj_t index, bool is_slice);
ko_obj_t ko_obj_id(ko_obj_t o);
ko_obj_t ko_obj_len(ko_obj_t o);
ko_obj_t ko_obj_len_maybe(ko_obj_t o);
ko_obj_t ko_obj_subscr(ko_obj_t base, ko_obj_t index, ko_obj_t val);
bool ko_get_buffer(ko_obj_t obj, ko_buffer_info_t *bufinfo, ko_uint_t flags);
void ko_get_buffer_raise(ko_obj_t obj, ko_buffer_info_t *bufinfo, ko_uint_t flags);
const void *ko_proto_get(uint16_t name, ko_const_obj_t obj);

// Integers (py/objint.cpp).
ko_obj_t ko_obj_new_int(ko_int_t value);
ko_obj_t ko_obj_new_int_from_uint(ko_uint_t value);
ko_obj_t ko_obj_new_int_from_ll(long long val);
ko_obj_t ko_obj_new_int_from_ull(unsigned long long val);
ko_obj_t ko_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
ko_obj_t ko_obj_new_int_from_float(ko_float_t val);
ko_int_t ko_obj_int_get_truncated(ko_const_obj_t self_in);
ko_int_t ko_obj_int_get_checked(ko_const_obj_t self_in);
ko_float_t ko_obj_int_as_float_impl(ko_obj_t self_in);
// The text of an int (small or big) in base 2, 8, 10 or 16: sign, prefix, digits (letters from
// base_char, groups split by comma when it is not 0). Written into *buf of *buf_size bytes, or
// into a heap buffer that replaces *buf (the caller frees it); *fmt_size receives the length.
char *ko_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in,
                           int base, const char *prefix, char base_char, char comma);

// Floats (py/objfloat.cpp).
ko_obj_t ko_obj_float_binary_op(ko_binary_op_t op, ko_float_t lhs_val, ko_obj_t rhs);
void ko_obj_float_divmod(ko_float_t *x, ko_float_t *y);
// Float to text (py/formatfloat.cpp): format letter e/f/g (or upper case), precision, sign
// character for non-negative values ('+', ' ' or 0). Returns the length written, NUL excluded.
int ko_format_float(ko_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// Strings (py/objstr.cpp): the constructors every Part uses.
ko_obj_t ko_obj_new_str(const char *data, size_t len);            // interns short names
ko_obj_t ko_obj_new_str_via_qstr(const char *data, size_t len);
ko_obj_t ko_obj_new_str_from_vstr(vstr_t *vstr);
ko_obj_t ko_obj_new_bytes(const uint8_t *data, size_t len);
ko_obj_t ko_obj_new_bytes_from_vstr(vstr_t *vstr);
const char *ko_obj_str_get_str(ko_obj_t self_in);                 // NUL-terminated data
const char *ko_obj_str_get_data(ko_obj_t self_in, size_t *len);
qstr ko_obj_str_get_qstr(ko_obj_t self_in);                       // interns if needed
bool ko_obj_str_equal(ko_obj_t s1, ko_obj_t s2);
ko_obj_t ko_obj_str_intern(ko_obj_t str);

// Containers (py/objtuple.cpp, py/objlist.cpp, py/objdict.cpp, py/objset.cpp).
ko_obj_t ko_obj_new_tuple(size_t n, const ko_obj_t *items);
ko_obj_t ko_obj_new_list(size_t n, ko_obj_t *items);
ko_obj_t ko_obj_list_append(ko_obj_t self_in, ko_obj_t arg);
ko_obj_t ko_obj_list_remove(ko_obj_t self_in, ko_obj_t value);
void ko_obj_list_get(ko_obj_t self_in, size_t *len, ko_obj_t **items);
void ko_obj_list_set_len(ko_obj_t self_in, size_t len);
void ko_obj_list_store(ko_obj_t self_in, ko_obj_t index, ko_obj_t value);
void ko_obj_tuple_get(ko_obj_t self_in, size_t *len, ko_obj_t **items);
// The tuple's get-iterator: the iter slot that makes a type tuple-compatible.
ko_obj_t ko_obj_tuple_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf);
ko_obj_t ko_obj_new_dict(size_t n_args);
ko_obj_t ko_obj_dict_store(ko_obj_t self_in, ko_obj_t key, ko_obj_t value);
ko_obj_t ko_obj_dict_delete(ko_obj_t self_in, ko_obj_t key);
ko_obj_t ko_obj_dict_get(ko_obj_t self_in, ko_obj_t key);
size_t ko_obj_dict_len(ko_obj_t self_in);
static inline ko_map_t *ko_obj_dict_get_map(ko_obj_t dict) { return &((ko_obj_dict_t *)KO_OBJ_TO_PTR(dict))->map; }
ko_obj_t ko_obj_new_set(size_t n_args, ko_obj_t *items);
void ko_obj_set_store(ko_obj_t self_in, ko_obj_t item);
ko_obj_t ko_obj_new_slice(ko_obj_t start, ko_obj_t stop, ko_obj_t step);

// Slices (py/objslice.cpp) and the sequence helpers shared by every sequence type (py/sequence.cpp).
struct ko_obj_slice_t {
    ko_obj_base_t base;
    ko_obj_t start; // each None when omitted
    ko_obj_t stop;
    ko_obj_t step;
};
// A slice normalised against a length: machine integers.
struct ko_bound_slice_t {
    ko_int_t start;
    ko_int_t stop;
    ko_int_t step;
};
void ko_obj_slice_indices(ko_obj_t self_in, ko_int_t length, ko_bound_slice_t *result);
bool ko_seq_get_fast_slice_indexes(ko_uint_t len, ko_obj_t slice, ko_bound_slice_t *indexes);
ko_obj_t ko_seq_extract_slice(const ko_obj_t *seq, const ko_bound_slice_t *indexes);
size_t ko_seq_multiply_len(size_t len, size_t times);
void ko_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);
bool ko_seq_cmp_bytes(ko_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2,
                      size_t len2);
bool ko_seq_cmp_objs(ko_binary_op_t op, const ko_obj_t *items1, size_t len1, const ko_obj_t *items2,
                     size_t len2);
ko_obj_t ko_seq_index_obj(const ko_obj_t *items, size_t len, size_t n_args, const ko_obj_t *args);
ko_obj_t ko_seq_count_obj(const ko_obj_t *items, size_t len, ko_obj_t value);
// Copies len items between overlapping or disjoint arrays (a single block move).
static inline void ko_seq_copy(ko_obj_t *dest, const ko_obj_t *src, size_t len) {
    if (len != 0) { // src may be null when there is nothing to copy
        memmove(dest, src, len * sizeof(ko_obj_t));
    }
}
// The native object behind an instance of a Python subclass of native_type (py/objtype.cpp):
// obj itself for an exact native_type, the native part for a subclass instance, else null.
ko_obj_t ko_obj_cast_to_native_base(ko_obj_t obj, ko_const_obj_t native_type);
ko_obj_t ko_obj_new_cell(ko_obj_t obj);
ko_obj_t ko_obj_cell_get(ko_obj_t self_in);
void ko_obj_cell_set(ko_obj_t self_in, ko_obj_t obj);
ko_obj_t ko_obj_new_bound_meth(ko_obj_t meth, ko_obj_t self);

// Exceptions (py/objexcept.cpp).
bool ko_obj_is_exception_type(ko_obj_t self_in);
bool ko_obj_is_exception_instance(ko_obj_t self_in);
bool ko_obj_exception_match(ko_obj_t exc, ko_const_obj_t exc_type);
ko_obj_t ko_obj_exception_get_value(ko_obj_t self_in);
ko_obj_t ko_obj_new_exception(const ko_obj_type_t *exc_type);
ko_obj_t ko_obj_new_exception_arg1(const ko_obj_type_t *exc_type, ko_obj_t arg);
ko_obj_t ko_obj_new_exception_args(const ko_obj_type_t *exc_type, size_t n_args, const ko_obj_t *args);
ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg);
ko_obj_t ko_obj_new_exception_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...);
void ko_obj_exception_add_traceback(ko_obj_t self_in, qstr file, size_t line, qstr block);
void ko_obj_exception_clear_traceback(ko_obj_t self_in);
void ko_obj_exception_get_traceback(ko_obj_t self_in, size_t *n, size_t **values);
// Sets up a preallocated exception record (the keyboard interrupt, the reload request) in place.
void ko_obj_exception_initialize0(ko_state_exception_storage_t *storage, const ko_obj_type_t *type);

// Classes (py/objtype.cpp).
bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo);
ko_obj_t ko_obj_cast_to_native_base(ko_obj_t self_in, ko_const_obj_t native_type);
bool ko_obj_instance_is_callable(ko_obj_t self_in);
ko_obj_t ko_obj_cast_to_native_base(ko_obj_t self_in, ko_const_obj_t native_type);
ko_obj_t ko_obj_instance_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf);
const ko_obj_t *ko_obj_property_get(ko_obj_t self_in, size_t *n_proxy);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin___build_class___obj);

// Iterators (py/objgetitemiter.cpp) and streams (py/stream.cpp).
ko_obj_t ko_obj_new_getitem_iter(ko_obj_t *args, ko_obj_iter_buf_t *iter_buf);
// The next line of a stream, or KO_OBJ_STOP_ITERATION at the end: every stream type's iternext.
ko_obj_t ko_stream_unbuffered_iter(ko_obj_t self);

// Generators (py/objgenerator.cpp); the return kinds are in py/runtime.h.
enum ko_vm_return_kind_t : int;

// Strings (py/objstr.cpp).
size_t ko_obj_str_get_hash(ko_obj_t self_in); // str and bytes objects: the stored hash
// The text interned; a str or bytes value is accepted, anything else raises TypeError.
ko_obj_t ko_obj_str_intern_checked(ko_obj_t obj);

// Lists and dicts set up in place (py/objlist.cpp, py/objdict.cpp).
void ko_obj_list_init(ko_obj_t list, size_t n);
void ko_obj_dict_init(ko_obj_dict_t *dict, size_t n_args);

// Modules (py/objmodule.cpp) and the builtins (py/modbuiltins.cpp).
ko_obj_dict_t *ko_obj_module_get_globals(ko_obj_t self_in);
extern const ko_obj_dict_t ko_module_builtins_globals;
extern const ko_obj_module_t ko_module_gc; // py/modgc.cpp
KO_DECLARE_CONST_FUN_OBJ_1(ko_builtin_next_obj);
ko_obj_t ko_builtin___import___default(size_t n_args, const ko_obj_t *args);
