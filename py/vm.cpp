// The bytecode interpreter: runs one frame until it returns, yields or lets an exception escape.
// Calls of plain bytecode functions (and of closures over them) made by that frame run in the same
// loop, each in a frame of its own on the pystack (see call_inline).
//
// The instruction and value-stack pointers live in locals (registers). Every instruction that can
// raise, call out or reach a polling point first writes its own position to the frame's ip, so
// that an exception knows where it arose; the others (constants, locals, stack shuffles, the
// small-integer fast paths) never touch the frame. sp is written before the instructions whose
// exceptions need it (FOR_ITER, YIELD_FROM). Locals fill the top of the frame's
// state array downward (local i is fastn[-i]); the value stack grows upward from state[0]. The
// exception-handler stack sits right behind the state array. Exceptions raised by runtime
// operations arrive at the interpreter's own non-local-return handler and are turned into a handler
// search or a KO_VM_RETURN_EXCEPTION result; callers never see a jump out of here.
#include "py/objfun.h"

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "py/runtime.h"
#include "supervisor/shared/stack.h"

// ---------------------------------------------------------------------------------------------
// Pending work

void ko_handle_pending_internal(ko_handle_pending_behaviour_t behaviour) {
    if (behaviour == KO_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    if (KO_STATE_THREAD(ko_pending_exception) == KO_OBJ_NULL) {
        return;
    }
    // Taken and cleared with interrupts masked, so that an exception posted at this moment is
    // either taken now or left for the next check.
    common_hal_mcu_disable_interrupts();
    ko_obj_t obj = KO_STATE_THREAD(ko_pending_exception);
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    common_hal_mcu_enable_interrupts();
    if (obj != KO_OBJ_NULL && behaviour == KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_raise(obj);
    }
}

void ko_handle_pending(bool raise_exc) {
    background_callback_run_all();
    ko_handle_pending_internal(raise_exc ? KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : KO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

void ko_sched_keyboard_interrupt(void) {
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception));
}

// ---------------------------------------------------------------------------------------------
// Operand decoding

#define LIKELY(x)   __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

// Most operands fit one byte: that case takes no loop.
#define DECODE_UINT                                                                                \
    ko_uint_t unum = *ip++;                                                                        \
    if (UNLIKELY(unum > 0x7f)) {                                                                   \
        unum &= 0x7f;                                                                              \
        do {                                                                                       \
            unum = (unum << 7) | (*ip & 0x7f);                                                     \
        } while (*ip++ & 0x80);                                                                    \
    }
#define DECODE_ULABEL                               \
    size_t ulab;                                    \
    do {                                            \
        if (ip[0] & 0x80) {                         \
            ulab = (ip[0] & 0x7f) | (ip[1] << 7);   \
            ip += 2;                                \
        } else {                                    \
            ulab = ip[0];                           \
            ip += 1;                                \
        }                                           \
    } while (0)
#define DECODE_SLABEL                                        \
    ko_int_t slab;                                           \
    do {                                                     \
        if (ip[0] & 0x80) {                                  \
            slab = ((ip[0] & 0x7f) | (ip[1] << 7)) - 0x4000; \
            ip += 2;                                         \
        } else {                                             \
            slab = ip[0] - 0x40;                             \
            ip += 1;                                         \
        }                                                    \
    } while (0)
#define DECODE_QSTR      \
    qstr qst;            \
    do {                 \
        DECODE_UINT;     \
        qst = qstr_table[unum]; \
    } while (0)
#define DECODE_OBJ                                                      \
    ko_obj_t obj;                                                       \
    do {                                                                \
        DECODE_UINT;                                                    \
        obj = code_state->fun_bc->context->constants.obj_table[unum];   \
    } while (0)
#define DECODE_PTR                                                          \
    const ko_raw_code_t *ptr;                                               \
    do {                                                                    \
        DECODE_UINT;                                                        \
        ptr = code_state->fun_bc->child_table[unum];                        \
    } while (0)

// Reads the operand of LOAD_CONST_SMALL_INT at p into *value; returns the address after it.
static const uint8_t *small_int_operand(const uint8_t *p, ko_obj_t *value) {
    ko_uint_t num = (p[0] & 0x40) != 0 ? (ko_uint_t)-1 : 0; // sign-extend
    do {
        num = (num << 7) | (*p & 0x7f);
    } while ((*p++ & 0x80) != 0);
    *value = KO_OBJ_NEW_SMALL_INT((ko_int_t)num);
    return p;
}

// The first byte of the instruction whose unsigned operand ends just before p. Every byte of
// the operand but its last has the top bit set; the opcode before it (a qstr or unsigned operand
// family) does not.
static const uint8_t *start_of_uint_instruction(const uint8_t *p) {
    p -= 1; // the operand's last byte
    while (p[-1] & 0x80) {
        p -= 1;
    }
    return p - 1;
}

// Reads an unsigned label at p and returns the address it designates.
static const uint8_t *ulabel_target(const uint8_t *p) {
    size_t ulab;
    if (p[0] & 0x80) {
        ulab = (p[0] & 0x7f) | (p[1] << 7);
        p += 2;
    } else {
        ulab = p[0];
        p += 1;
    }
    return p + ulab;
}

// Floats compared through their bits, without the board's library calls. The bits of a float
// that is not NaN, read as a signed integer with negative values folded below zero (so that -0
// and +0 meet), order as the values do.
static inline uint32_t float_bits(ko_obj_t o) {
    ko_float_t f = ko_obj_float_get(o);
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}
static inline bool float_bits_are_nan(uint32_t u) {
    return (u & 0x7fffffffu) > 0x7f800000u;
}
static inline ko_int_t float_order_key(uint32_t u) {
    return (ko_int_t)u >= 0 ? (ko_int_t)u : -(ko_int_t)(u & 0x7fffffffu);
}
// The comparison opcode op of two floats. Kept out of the interpreter's frame, which every
// Python call nests.
__attribute__((noinline)) static bool compare_floats(unsigned op, ko_obj_t lhs, ko_obj_t rhs) {
    uint32_t a = float_bits(lhs), b = float_bits(rhs);
    if (float_bits_are_nan(a) || float_bits_are_nan(b)) {
        return op == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_NOT_EQUAL; // only != holds for a NaN
    }
    ko_int_t x = float_order_key(a), y = float_order_key(b);
    switch (op - KO_BC_BINARY_OP_MULTI) {
        case KO_BINARY_OP_LESS: return x < y;
        case KO_BINARY_OP_MORE: return x > y;
        case KO_BINARY_OP_EQUAL: return x == y;
        case KO_BINARY_OP_LESS_EQUAL: return x <= y;
        case KO_BINARY_OP_MORE_EQUAL: return x >= y;
        default: return x != y;
    }
}

// Clears the value-stack slots above the result of an instruction that took n items and left
// one: popped values are dead, but a collection scans the whole value stack in use, and a
// large item would stay reachable through its old slot after the container is dropped.
static inline __attribute__((always_inline)) void clear_popped_items(ko_obj_t *sp, size_t n) {
    for (size_t i = 1; i < n; i++) {
        sp[i] = KO_OBJ_NULL;
        __asm__("" ::: "memory"); // a few words: not worth a call to memset
    }
}

// Whether a polling point has work: a queued background callback or a pending exception. One
// test of both words when the port has no background task of its own.
static inline bool poll_needed(void) {
#if KORU_PORT_HAS_BACKGROUND_TASK
    return true;
#else
    return ((uintptr_t)background_callback_queue_head |
            (uintptr_t)KO_STATE_THREAD(ko_pending_exception)) != 0;
#endif
}

// A call of a built-in function of variable arity with positional arguments only: direct when
// its signature takes no keywords and accepts the count, else through its call slot, which
// binds the keywords or raises.
static __attribute__((noinline)) ko_obj_t call_builtin_var(ko_obj_t fun, size_t n_args,
                                                           const ko_obj_t *args) {
    auto *var = (const ko_obj_fun_builtin_var_t *)KO_OBJ_TO_PTR(fun);
    uint32_t sig = var->sig;
    if (!(sig & 1) && n_args >= (sig >> 17) && n_args <= ((sig >> 1) & 0xffff)) {
        return var->fun.var(n_args, args);
    }
    return KO_OBJ_TYPE_GET_SLOT(&ko_type_fun_builtin_var, call)(fun, n_args, 0, args);
}

// A call through the callee's call slot, without the runtime's extra call level; an object
// without the slot goes to the runtime, which raises. A built-in function of one or two
// arguments given exactly as many, or of a variable count without keywords given a count it
// accepts, is called directly: its call slot's check would pass.
static inline __attribute__((always_inline)) ko_obj_t call_n_kw(ko_obj_t fun, size_t n_args,
                                                                size_t n_kw, const ko_obj_t *args) {
    const ko_obj_type_t *type =
        ko_obj_is_obj(fun) ? ((const ko_obj_base_t *)KO_OBJ_TO_PTR(fun))->type : ko_obj_get_type(fun);
    if ((type->flags & KO_TYPE_FLAG_BUILTIN_FUN) && n_kw == 0) {
        auto *builtin = (const ko_obj_fun_builtin_fixed_t *)KO_OBJ_TO_PTR(fun);
        if (type == &ko_type_fun_builtin_1 && n_args == 1) {
            return builtin->fun._1(args[0]);
        }
        if (type == &ko_type_fun_builtin_2 && n_args == 2) {
            if (builtin == &ko_list_append_obj && ko_obj_list_append_if_room(args[0], args[1])) {
                return ko_const_none;
            }
            return builtin->fun._2(args[0], args[1]);
        }
        if (type == &ko_type_fun_builtin_var) {
            return call_builtin_var(fun, n_args, args);
        }
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, call)) {
        return KO_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    return ko_call_function_n_kw(fun, n_args, n_kw, args);
}

// ko_map_lookup_name, expanded in place for the method lookup on the board, where the call
// costs more than the scan of a small table. The native port keeps the call (and so its frame
// layout, which the collector's conservative scan of the machine stack sees).
#if defined(__thumb__)
#define METHOD_LOOKUP_INLINE __attribute__((always_inline))
#else
#define METHOD_LOOKUP_INLINE __attribute__((noinline))
#endif
// Calls with positional arguments only take a shorter path on the board, where decoding the
// keyword count costs several instructions; the native port keeps one path, for the same reason.
#if defined(__thumb__)
#define CALL_POSITIONAL_FAST 1
#else
#define CALL_POSITIONAL_FAST 0
#endif
static inline METHOD_LOOKUP_INLINE ko_map_elem_t *lookup_name_inline(ko_map_t *map, ko_obj_t name) {
    if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc <= 6) {
        for (ko_map_elem_t *e = map->table, *top = e + map->alloc; e < top; ++e) {
            if (e->key == name) {
                return e;
            }
        }
        return nullptr;
    }
    return ko_map_lookup(map, name, KO_MAP_LOOKUP);
}

// Where LOAD_METHOD found methods of built-in types: direct-mapped on (type, name), each entry
// the method a lookup of that name in that type's table gave, checked to bind to the object.
// Only types that are part of the image, with a fixed table that is part of the image, are
// remembered: neither the type record nor its table can ever change, and no other type can
// take the record's address, so an entry, once written, is the lookup's answer for good. A
// name found in such a table is one of the image's own names, whose number never changes
// either. Zeroed entries match no type.
struct alignas(16) builtin_method_cache_entry_t { // a power of two: the index is one shift
    const ko_obj_type_t *type;
    ko_obj_t method;
    qstr name;
};
constexpr size_t BUILTIN_METHOD_CACHE_SIZE = 16;
static builtin_method_cache_entry_t builtin_method_cache[BUILTIN_METHOD_CACHE_SIZE];

static inline builtin_method_cache_entry_t &builtin_method_cache_slot(const ko_obj_type_t *type,
                                                                      qstr name) {
    return builtin_method_cache[(((uintptr_t)type >> 2) ^ name) % BUILTIN_METHOD_CACHE_SIZE];
}

static void builtin_method_remember(builtin_method_cache_entry_t &entry, const ko_obj_type_t *type,
                                    const ko_obj_dict_t *locals, qstr name, ko_obj_t method) {
    if (KORU_PTR_IS_STATIC(type) && KORU_PTR_IS_STATIC(locals) && locals->map.is_fixed &&
        KORU_PTR_IS_STATIC(locals->map.table)) {
        entry = {type, method, name};
    }
}

// Where instance attributes were last found: for each attribute load or store, by the low bits
// of its address, the slot of the member table that held the name. Only a hint: a slot is used
// when it lies in the instance's table and holds exactly that name, which is then its element
// (a key is stored once); any other case takes the lookup and records the slot it found.
static uint8_t attr_slot_hint[32];
#define ATTR_HINT_INDEX(ip) ((uintptr_t)(ip) & (sizeof(attr_slot_hint) - 1))
// Expanded in place on the board; the native port keeps the calls (and so its frame layout,
// which the collector's conservative scan of the machine stack sees).
#if defined(__thumb__)
#define ATTR_HINT_INLINE __attribute__((always_inline))
#else
#define ATTR_HINT_INLINE __attribute__((noinline))
#endif

// The element of name in an instance's member table, or null; after the instruction before ip.
static inline ATTR_HINT_INLINE ko_map_elem_t *instance_member(ko_map_t *members, ko_obj_t name,
                                                              const uint8_t *ip) {
    size_t slot = attr_slot_hint[ATTR_HINT_INDEX(ip)];
    if (slot < members->alloc && members->table[slot].key == name) {
        return &members->table[slot];
    }
    ko_map_elem_t *elem = ko_map_lookup_name(members, name);
    if (elem != nullptr) {
        // The index is worked out again rather than kept from the check above, which would
        // hold one more register over the lookup.
        uintptr_t at = (uintptr_t)ip;
        __asm__("" : "+r"(at));
        attr_slot_hint[ATTR_HINT_INDEX(at)] = (uint8_t)(elem - members->table);
    }
    return elem;
}

// The element of name in an instance's member table where the hint for the instruction before
// ip says it is, or null.
static inline ATTR_HINT_INLINE ko_map_elem_t *
instance_member_at_hint(ko_map_t *members, ko_obj_t name, const uint8_t *ip) {
    size_t slot = attr_slot_hint[ATTR_HINT_INDEX(ip)];
    if (slot < members->alloc && members->table[slot].key == name) {
        return &members->table[slot];
    }
    return nullptr;
}

// The element of name in an instance's member table, added when missing (which may raise).
static ko_map_elem_t *instance_member_add(ko_map_t *members, ko_obj_t name, const uint8_t *ip) {
    ko_map_elem_t *elem = ko_map_lookup(members, name, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    attr_slot_hint[ATTR_HINT_INDEX(ip)] = (uint8_t)(elem - members->table);
    return elem;
}

// The value of a class attribute that needs no binding (not an object), searched for from the
// class `type` of an instance up its single-inheritance chain of classes made at run time; null
// when the search meets anything else first (an object value, several bases, a built-in type)
// or finds nothing.
static ko_obj_t class_attr_unbound(const ko_obj_type_t *type, ko_obj_t name) {
    for (;;) {
        if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ko_map_elem_t *elem =
                ko_map_lookup_name(&KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, name);
            if (elem != nullptr) {
                return ko_obj_is_obj(elem->value) ? KO_OBJ_NULL : elem->value;
            }
        }
        if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return KO_OBJ_NULL;
        }
        const ko_obj_base_t *parent = (const ko_obj_base_t *)KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent->type != &ko_type_type ||
            !(((const ko_obj_type_t *)parent)->flags & KO_TYPE_FLAG_INSTANCE_TYPE)) {
            return KO_OBJ_NULL; // a tuple of bases, or a built-in base
        }
        type = (const ko_obj_type_t *)parent;
    }
}

// An attribute of an instance that is not one of its members. A class attribute whose value
// needs no binding (a small integer, a name, None, a float: no object), in a class without
// descriptors, is found here in the classes that the general lookup would search first, in the
// same order; it would return it as it is. Everything else takes the general lookup.
static __attribute__((noinline)) ko_obj_t load_attr_of_instance(ko_obj_t obj, qstr attr) {
    const ko_obj_type_t *type = ((ko_obj_base_t *)KO_OBJ_TO_PTR(obj))->type;
    if (!(type->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && attr != KO_QSTR___next__) {
        ko_obj_t value = class_attr_unbound(type, KO_OBJ_NEW_QSTR(attr));
        if (value != KO_OBJ_NULL) {
            return value;
        }
    }
    return ko_load_attr(obj, attr);
}

// An attribute of an instance whose member hint for the instruction before ip missed: its
// member found by the lookup (the hint records where), else the attribute as above. Out of
// line, so that the interpreter holds no value over a call on the path where the hint hits.
static __attribute__((noinline)) ko_obj_t load_attr_hint_missed(ko_obj_t obj, ko_obj_t name,
                                                                const uint8_t *ip) {
    ko_map_t *members = &((ko_obj_instance_t *)KO_OBJ_TO_PTR(obj))->members;
    ko_map_elem_t *elem = ko_map_lookup_name(members, name);
    if (elem != nullptr) {
        attr_slot_hint[ATTR_HINT_INDEX(ip)] = (uint8_t)(elem - members->table);
        return elem->value;
    }
    return load_attr_of_instance(obj, KO_OBJ_QSTR_VALUE(name));
}

// The cells of a frame are read and written in place.
#define CELL(o) ((ko_obj_cell_t *)KO_OBJ_TO_PTR(o))

#define PUSH(val)  (*++sp = (val))
#define POP()      (*sp--)
#define TOP()      (*sp)
#define SET_TOP(v) (*sp = (v))

#define PUSH_EXC_BLOCK(with_or_finally)                                               \
    do {                                                                              \
        DECODE_ULABEL;                                                                \
        exc_sp = exc_sp + 1;                                                                     \
        exc_sp->handler = ip + ulab;                                                  \
        exc_sp->val_sp = (ko_obj_t *)KO_TAGPTR_MAKE(sp, ((with_or_finally) << 1));   \
        exc_sp->prev_exc = KO_OBJ_NULL;                                               \
    } while (0)

#define POP_EXC_BLOCK()                    \
    do {                                   \
        ko_assert(exc_sp >= exc_stack);    \
        exc_sp = exc_sp - 1;                          \
    } while (0)

// The source line of the instruction at ip, from the function's line-number table.
static size_t source_line_of(const ko_obj_fun_bc_t *fun, const uint8_t *ip, qstr *block_name) {
    const uint8_t *p = fun->bytecode;
    if (((p[0] | p[1]) & 0x80) == 0) {
        // A one-byte signature (p[0] & 3 positional parameters, no others) and one-byte sizes,
        // as most functions have: the parts are found without the general decoding.
        const uint8_t *code_info = p + 2;
        const uint8_t *line_end = code_info + (p[1] >> 1);
        const uint8_t *bytecode = line_end + (p[1] & 1);
        const uint8_t *q = code_info;
        size_t name = 0;
        do {
            name = (name << 7) | (*q & 0x7f);
        } while (*q++ & 0x80);
        for (unsigned n = p[0] & 3; n > 0; n--) {
            while (*q++ & 0x80) {
            }
        }
        *block_name = fun->context->constants.qstr_table[name];
        return ko_bc_get_source_line(q, line_end, (size_t)(ip - bytecode));
    }
    ko_bc_prelude_t prelude;
    ko_bc_prelude_decode(fun->bytecode, &prelude);
    *block_name = fun->context->constants.qstr_table[prelude.name_index];
    size_t bc = (size_t)(ip - prelude.bytecode);
    return ko_bc_get_source_line(prelude.line_info, prelude.line_end, bc);
}

// A temporary slice handed to a subscript that does not keep it.
struct ko_stack_slice_t {
    ko_obj_base_t base;
    ko_obj_t start;
    ko_obj_t stop;
    ko_obj_t step;
};

// A finally handler that is already running is left by a return or a jump: its entry state (a
// marker with the slot below it, or None, or an exception) starts just above the handler's saved
// stack pointer, under whatever its body has pushed since (a loop's iteration buffer). All of it
// is dropped: the top slot moves down to where the entry state began. Returns the new stack
// pointer.
static inline ko_obj_t *cancel_active_finally(ko_obj_t *sp, const ko_exc_stack_t *entry) {
    ko_obj_t top = sp[0];
    sp = (ko_obj_t *)KO_TAGPTR_PTR(entry->val_sp) + 1;
    sp[0] = top;
    return sp;
}

// The counted loop whose step and test were last checked byte by byte. The bytecode of a running
// frame never changes, so the next steps at the same address skip those checks; the values
// (counter and end) are tested again at every step.
// Kept small: every Python call nests one interpreter frame on the machine stack.
struct ko_counted_loop_t {
    const uint8_t *step; // the step's addition (ip in the constant's handler); null: none yet
    const uint8_t *next; // the body after the copy of the counter into the loop variable
    const uint8_t *exit; // just after the loop's conditional jump
    ko_obj_t *var;       // the local the counter is copied into, or the counter's own slot
    ko_obj_t end;        // the constant end, or null when the end is below the counter
    uint8_t down;        // the test is MORE (a negative step)
    uint8_t jump_size;   // bytes of the conditional jump with its label
    // The loop's frame, and its step while that frame waits for a call the interpreter runs
    // itself (see call_inline): the callee starts without a loop and the return restores it.
    ko_code_state_t *frame;
    const uint8_t *saved_step;
};

// The frame of a call of a closure over a plain bytecode function whose call with n_args
// positional arguments (after the cells) takes the common frame form, made after the machine-stack
// check as the closure's call slot would make it; null for any other closure, whose call slot is
// used instead. Kept out of the interpreter, whose frame every native call nests.
__attribute__((noinline)) static ko_code_state_t *
common_closure_frame(ko_obj_t callee, size_t n_args, const ko_obj_t *args) {
    ko_obj_closure_t *closure = (ko_obj_closure_t *)KO_OBJ_TO_PTR(callee);
    ko_obj_t fun = closure->fun;
    if (!ko_obj_is_obj(fun) ||
        ((const ko_obj_base_t *)KO_OBJ_TO_PTR(fun))->type != &ko_type_fun_bc ||
        !ko_fun_bc_call_is_common((ko_obj_fun_bc_t *)KO_OBJ_TO_PTR(fun),
                                  closure->n_closed + n_args)) {
        return nullptr;
    }
    ko_stack_check_inline();
    return ko_fun_bc_frame_common((ko_obj_fun_bc_t *)KO_OBJ_TO_PTR(fun), closure->n_closed,
                                  closure->closed, n_args, args);
}

ko_vm_return_kind_t ko_execute_bytecode(ko_code_state_t *base_frame, ko_obj_t inject_exc_in) {
    // Written between nlr_push and a possible jump back, so they must live in memory.
    volatile ko_obj_t inject_exc = inject_exc_in;
    // Calls of plain bytecode functions run in this same loop (call_inline): the callee's frame
    // is taken from the pystack and bound as the function's call slot would, links to its caller
    // (ko_code_state_t::caller) and becomes the running frame; its return (or an exception it
    // does not handle) frees it and goes on in the caller. The frame handed in is the base of
    // that chain. Every frame runs with its function's module globals (the callers of this
    // function make them current), so a return restores the caller's from its function.
    // frame_now is the running frame, in memory across the handler's jumps; the loop and the
    // handler each keep it in code_state.
    ko_code_state_t *volatile frame_now = base_frame;
    ko_exc_stack_t *volatile exc_sp = KO_CODE_STATE_EXC_SP_IDX_TO_PTR(
        (ko_exc_stack_t *)(base_frame->state + base_frame->n_state), base_frame->exc_sp_idx);
#if defined(__thumb__)
    // The local that a LOAD_FAST_MULTI opcode op names sits at fast_op_base - op words, and the
    // one a STORE_FAST_MULTI names 16 words higher: the opcode scaled by the word size is the
    // whole index, and the board's loads and stores take the positive offset for free. Kept in
    // the frame (volatile), so that the compiler neither folds it back into fastn nor holds it in
    // a register over the non-local return. Set again for every frame the loop enters.
    volatile uintptr_t fast_op_base =
        (uintptr_t)(&base_frame->state[base_frame->n_state - 1] + KO_BC_LOAD_FAST_MULTI);
#define SET_FAST_OP_BASE(fastn) (fast_op_base = (uintptr_t)((fastn) + KO_BC_LOAD_FAST_MULTI))
#define LOCAL_OF_LOAD_OP_AT(base, op)                                                              \
    (((ko_obj_t *)((base) - (uintptr_t)(op) * sizeof(ko_obj_t)))[0])
#define LOCAL_OF_STORE_OP_AT(base, op)                                                             \
    (((ko_obj_t *)((base) - (uintptr_t)(op) * sizeof(ko_obj_t)))[16])
#define FAST_OP_BASE() ((uintptr_t)fast_op_base) // one read, for a handler that uses it twice
#define LOCAL_OF_LOAD_OP_WORD(base)  (((ko_obj_t *)((base)-op_word))[0])
#define LOCAL_OF_STORE_OP_WORD(base) (((ko_obj_t *)((base)-op_word))[16])
// The locals for the handlers that index them by an operand, taken back from fast_op_base: the
// loop's fastn is then never read, and a call or return does not keep it in the frame.
#define FASTN ((ko_obj_t *)fast_op_base - KO_BC_LOAD_FAST_MULTI)
#else
#define FASTN fastn
#define SET_FAST_OP_BASE(fastn) ((void)0)
#define LOCAL_OF_LOAD_OP_AT(base, op)  (fastn[KO_BC_LOAD_FAST_MULTI - (ko_int_t)(op)])
#define LOCAL_OF_STORE_OP_AT(base, op) (fastn[KO_BC_STORE_FAST_MULTI - (ko_int_t)(op)])
#define FAST_OP_BASE()                 ((uintptr_t)0) // unused: the native port indexes fastn
#define LOCAL_OF_LOAD_OP_WORD(base)    LOCAL_OF_LOAD_OP_AT(base, op)
#define LOCAL_OF_STORE_OP_WORD(base)   LOCAL_OF_STORE_OP_AT(base, op)
#endif
#define LOCAL_OF_LOAD_OP(op)  LOCAL_OF_LOAD_OP_AT(FAST_OP_BASE(), op)
#define LOCAL_OF_STORE_OP(op) LOCAL_OF_STORE_OP_AT(FAST_OP_BASE(), op)

    // Dispatch table: one entry per byte value; whole families share their handler.
#define D_ &&entry_default
#define D4_ D_, D_, D_, D_
#define D16_ D4_, D4_, D4_, D4_
    static const void *const entry_table[256] = {
        // 0x00: reserved
        D16_,
        // 0x10: qstr operand
        &&entry_LOAD_CONST_STRING, &&entry_LOAD_NAME, &&entry_LOAD_GLOBAL, &&entry_LOAD_ATTR,
        &&entry_LOAD_METHOD, &&entry_LOAD_SUPER_METHOD, &&entry_STORE_NAME, &&entry_STORE_GLOBAL,
        &&entry_STORE_ATTR, &&entry_DELETE_NAME, &&entry_DELETE_GLOBAL, &&entry_IMPORT_NAME,
        &&entry_IMPORT_FROM, D_, D_, D_,
        // 0x20: unsigned operand
        &&entry_MAKE_CLOSURE, &&entry_MAKE_CLOSURE_DEFARGS, &&entry_LOAD_CONST_SMALL_INT,
        &&entry_LOAD_CONST_OBJ, &&entry_LOAD_FAST_N, &&entry_LOAD_DEREF, &&entry_STORE_FAST_N,
        &&entry_STORE_DEREF, &&entry_DELETE_FAST, &&entry_DELETE_DEREF, &&entry_BUILD_TUPLE,
        &&entry_BUILD_LIST, &&entry_BUILD_MAP, &&entry_BUILD_SET, &&entry_BUILD_SLICE,
        &&entry_STORE_COMP,
        // 0x30
        &&entry_UNPACK_SEQUENCE, &&entry_UNPACK_EX, &&entry_MAKE_FUNCTION,
        &&entry_MAKE_FUNCTION_DEFARGS, &&entry_CALL_FUNCTION, &&entry_CALL_FUNCTION_VAR_KW,
        &&entry_CALL_METHOD, &&entry_CALL_METHOD_VAR_KW, D_, D_, D_, D_, D4_,
        // 0x40: jumps
        &&entry_UNWIND_JUMP, D_, &&entry_JUMP, &&entry_POP_JUMP_IF_TRUE, &&entry_POP_JUMP_IF_FALSE,
        &&entry_JUMP_IF_TRUE_OR_POP, &&entry_JUMP_IF_FALSE_OR_POP, &&entry_SETUP_WITH,
        &&entry_SETUP_EXCEPT, &&entry_SETUP_FINALLY, &&entry_POP_EXCEPT_JUMP, &&entry_FOR_ITER, D4_,
        // 0x50: no operand
        &&entry_LOAD_CONST_FALSE, &&entry_LOAD_CONST_NONE, &&entry_LOAD_CONST_TRUE, &&entry_LOAD_NULL,
        &&entry_LOAD_BUILD_CLASS, &&entry_LOAD_SUBSCR, &&entry_STORE_SUBSCR, &&entry_DUP_TOP,
        &&entry_DUP_TOP_TWO, &&entry_POP_TOP, &&entry_ROT_TWO, &&entry_ROT_THREE,
        &&entry_WITH_CLEANUP, &&entry_END_FINALLY, &&entry_GET_ITER, &&entry_GET_ITER_STACK,
        // 0x60
        D_, D_, &&entry_STORE_MAP, &&entry_RETURN_VALUE, &&entry_RAISE_LAST, &&entry_RAISE_OBJ,
        &&entry_RAISE_FROM, &&entry_YIELD_VALUE, &&entry_YIELD_FROM, &&entry_IMPORT_STAR, D_, D_,
        D4_,
#define SI4_ &&entry_LOAD_CONST_SMALL_INT_MULTI, &&entry_LOAD_CONST_SMALL_INT_MULTI, \
             &&entry_LOAD_CONST_SMALL_INT_MULTI, &&entry_LOAD_CONST_SMALL_INT_MULTI
#define SI16_ SI4_, SI4_, SI4_, SI4_
        // 0x70 - 0xaf: small integers -16 to 47
        SI16_, SI16_, SI16_, SI16_,
#define LF4_ &&entry_LOAD_FAST_MULTI, &&entry_LOAD_FAST_MULTI, &&entry_LOAD_FAST_MULTI, \
             &&entry_LOAD_FAST_MULTI
#define SF4_ &&entry_STORE_FAST_MULTI, &&entry_STORE_FAST_MULTI, &&entry_STORE_FAST_MULTI, \
             &&entry_STORE_FAST_MULTI
        // 0xb0: load fast 0-15, 0xc0: store fast 0-15
        LF4_, LF4_, LF4_, LF4_, SF4_, SF4_, SF4_, SF4_,
#define UO_ &&entry_UNARY_OP_MULTI
#define BO_ &&entry_BINARY_OP_MULTI
#define BO4_ BO_, BO_, BO_, BO_
        // 0xd0: unary ops 0-3, then 3 unassigned, then binary ops 0-34 from 0xd7. The
        // comparisons and the additive and multiplicative operations have handlers of their
        // own that answer small integers at once; the others share the family handler.
        UO_, UO_, UO_, UO_, D_, D_, D_,
        &&entry_BINARY_LESS, &&entry_BINARY_MORE, &&entry_BINARY_EQUAL, &&entry_BINARY_LESS_EQUAL,
        &&entry_BINARY_MORE_EQUAL, &&entry_BINARY_NOT_EQUAL, BO_, BO_,
        // 0xdf: exception match, inplace or ... rshift, inplace add, subtract, multiply
        BO_, BO4_, BO_, &&entry_BINARY_ADD, &&entry_BINARY_SUBTRACT, &&entry_BINARY_MULTIPLY,
        // 0xe8: inplace mat-multiply ... inplace power, or ... rshift
        BO4_, BO_, BO4_, BO_,
        // 0xf2: add, subtract, multiply, then mat-multiply ... power
        &&entry_BINARY_ADD, &&entry_BINARY_SUBTRACT, &&entry_BINARY_MULTIPLY, BO4_, BO_,
        // 0xfa - 0xff
        D_, D_, D_, D_, D_, D_,
    };
    static_assert(sizeof(entry_table) / sizeof(entry_table[0]) == 256);
#undef D_
#undef D4_
#undef D16_
#undef SI4_
#undef SI16_
#undef LF4_
#undef SF4_
#undef UO_
#undef BO_
#undef BO4_

    // The frame's ip is not written here: an instruction that can raise or call out records its
    // own position first (MARK_EXC_IP), which is all the exception handler and the callee see.
#define DISPATCH()                                                                                 \
    do {                                                                                           \
        op = *ip++;                                                                                \
        op_word = op * sizeof(void *);                                                             \
        goto **(const void *const *)((const char *)entry_table + op_word);                         \
    } while (0)
    // Records the position of the instruction being executed; ip must still be just past its
    // opcode byte.
#define MARK_EXC_IP() (code_state->ip = ip - 1)
    // Instructions that end with the polling point; their position must be recorded.
#define DISPATCH_WITH_PEND_EXC_CHECK() goto pending_exception_check
    // The polling point of an instruction that has not recorded its position: `at` is its
    // first byte, written to the frame only when there is work to do.
#define POLL_AT(at)                                                                                \
    do {                                                                                           \
        if (UNLIKELY(poll_needed())) {                                                             \
            code_state->ip = (at);                                                                 \
            goto pending_exception_run;                                                            \
        }                                                                                          \
    } while (0)

    // Raising from inside the loop: drop the handler and go to the handler search.
#define RAISE(o)                  \
    do {                          \
        nlr_pop();                \
        nlr.ret_val = KO_OBJ_TO_PTR(o); \
        goto exception_handler;   \
    } while (0)

    nlr_buf_t nlr;
    // Outlives the handled exceptions of this frame (a loop with a try in its body), so it
    // lives in memory; each step reads each field once. It belongs to one frame: a change of
    // the running frame forgets it.
    volatile ko_counted_loop_t loop;
    loop.step = nullptr;
    loop.frame = nullptr; // saved_step is written by the first call that parks a loop

    // Makes f the running frame, with its handler stack. exc_sp, and in the loop fastn, ip, sp
    // and qstr_table, are the user's to set.
#define ENTER_FRAME(f)                                                                             \
    do {                                                                                           \
        code_state = (f);                                                                          \
        frame_now = code_state;                                                                    \
        exc_stack = (ko_exc_stack_t *)(code_state->state + code_state->n_state);                   \
    } while (0)
    // Frees the running frame, which this loop entered for a call, and makes its caller the
    // running frame again with the caller's globals and handler stack, as the return of the
    // call slot would. The caller's ip still records its call instruction. The frame is the
    // last block on the pystack below pystack_cur: it was taken at the top, and nlr.pystack
    // keeps a jump from releasing it (the exception paths check this).
#define LEAVE_FRAME()                                                                              \
    do {                                                                                           \
        ko_code_state_t *caller_ = code_state->caller;                                             \
        /* The caller's counted loop comes back; a loop of the ending frame is forgotten. */       \
        if (loop.frame == caller_) {                                                               \
            loop.step = loop.saved_step;                                                           \
        } else {                                                                                   \
            loop.step = nullptr;                                                                   \
            if (loop.frame == code_state) {                                                        \
                loop.saved_step = nullptr;                                                         \
            }                                                                                      \
        }                                                                                          \
        KO_STATE_THREAD(pystack_cur) = (uint8_t *)code_state;                                      \
        nlr.pystack = code_state;                                                                  \
        ko_globals_set(caller_->fun_bc->context->module.globals);                                  \
        ENTER_FRAME(caller_);                                                                      \
        exc_sp = KO_CODE_STATE_EXC_SP_IDX_TO_PTR(exc_stack, code_state->exc_sp_idx);               \
    } while (0)
    // A callee this loop runs itself: exactly a function of the plain function type (not a
    // generator function or bound method, whose call slots do more; a plain call of a closure
    // over such a function goes through common_closure_frame, a method call keeps the slot).
#define IS_PLAIN_FUN_BC(o)                                                                         \
    (ko_obj_is_obj(o) && ((const ko_obj_base_t *)KO_OBJ_TO_PTR(o))->type == &ko_type_fun_bc)
#define IS_CLOSURE(o)                                                                              \
    (ko_obj_is_obj(o) && ((const ko_obj_base_t *)KO_OBJ_TO_PTR(o))->type == &ko_type_closure)

outer_dispatch_loop:
    if (nlr_push(&nlr) == 0) {
        ko_code_state_t *code_state = frame_now;
        ko_obj_t *fastn = &code_state->state[code_state->n_state - 1];
        ko_exc_stack_t *exc_stack = (ko_exc_stack_t *)(code_state->state + code_state->n_state);
        const uint8_t *ip = code_state->ip;
        ko_obj_t *sp = code_state->sp;
        const qstr_short_t *qstr_table = code_state->fun_bc->context->constants.qstr_table;
        ko_obj_t obj_shared;
        bool cond;   // the outcome of a comparison answered by the loop itself
        unsigned op; // the opcode being executed
        // op scaled to the word size: the dispatch's table offset, which is also the offset of
        // the local that an opcode of the LOAD_FAST_MULTI and STORE_FAST_MULTI ranges names.
        uintptr_t op_word;
        // A call that call_inline takes: the positional and keyword counts and the arguments;
        // the function is at sp, which its result replaces. Then the callee's frame.
        size_t inl_n_args, inl_n_kw;
        const ko_obj_t *inl_args;
        ko_code_state_t *inl_callee;

        if (inject_exc != KO_OBJ_NULL && *ip != KO_BC_YIELD_FROM) {
            ko_obj_t exc = inject_exc;
            inject_exc = KO_OBJ_NULL;
            exc = ko_make_raise_obj(exc);
            RAISE(exc);
        }

        DISPATCH();

    entry_LOAD_CONST_FALSE:
        PUSH(ko_const_false);
        DISPATCH();
    entry_LOAD_CONST_NONE:
        PUSH(ko_const_none);
        DISPATCH();
    entry_LOAD_CONST_TRUE:
        PUSH(ko_const_true);
        DISPATCH();

    entry_LOAD_CONST_SMALL_INT: {
        ko_uint_t num = 0;
        if ((ip[0] & 0x40) != 0) {
            num = (ko_uint_t)-1; // sign-extend
        }
        do {
            num = (num << 7) | (*ip & 0x7f);
        } while ((*ip++ & 0x80) != 0);
        PUSH(KO_OBJ_NEW_SMALL_INT((ko_int_t)num));
        DISPATCH();
    }

    entry_LOAD_CONST_STRING: {
        DECODE_QSTR;
        ko_obj_t key = KO_OBJ_NEW_QSTR(qst);
        // A name subscripting an exact dict (`d['k']`, `d['k'] = v`) where the name is in a
        // table scanned in place: the subscript is done here, as LOAD_SUBSCR or STORE_SUBSCR
        // would do it, and the stack guard is checked as after every subscript. Nothing here
        // can raise; every other case pushes the name for the subscript instruction.
        static_assert(KO_BC_STORE_SUBSCR == KO_BC_LOAD_SUBSCR + 1);
        unsigned next = *ip;
        if (next - KO_BC_LOAD_SUBSCR < 2) {
            ko_obj_t base = TOP();
            if (ko_obj_is_obj(base) &&
                ((ko_obj_base_t *)KO_OBJ_TO_PTR(base))->type == &ko_type_dict) {
                ko_map_t *map = &((ko_obj_dict_t *)KO_OBJ_TO_PTR(base))->map;
                if (next == KO_BC_LOAD_SUBSCR) {
                    ko_map_elem_t *elem = ko_map_lookup_name(map, key);
                    if (elem != nullptr) {
                        SET_TOP(elem->value);
                        ip += 1;
                        assert_heap_ok();
                        DISPATCH();
                    }
                } else if (!map->is_fixed && sp[-1] != KO_OBJ_NULL) {
                    ko_map_elem_t *elem = ko_map_find_small_name(map, key);
                    if (elem != nullptr) {
                        elem->value = sp[-1];
                        sp -= 2;
                        ip += 1;
                        assert_heap_ok();
                        DISPATCH();
                    }
                }
            }
        }
        PUSH(key);
        DISPATCH();
    }

    entry_LOAD_CONST_OBJ: {
        DECODE_OBJ;
        PUSH(obj);
        DISPATCH();
    }

    entry_LOAD_NULL:
        PUSH(KO_OBJ_NULL);
        DISPATCH();

    entry_LOAD_FAST_N: {
        MARK_EXC_IP();
        DECODE_UINT;
        obj_shared = FASTN[-(ko_int_t)unum];
        goto load_check;
    }

    load_check:
        if (obj_shared == KO_OBJ_NULL) {
            goto local_name_error;
        }
        PUSH(obj_shared);
        DISPATCH();

    local_name_error:
        obj_shared = ko_obj_new_exception_msg(&ko_type_NameError,
                                              KO_ERROR_TEXT("local variable referenced before assignment"));
        RAISE(obj_shared);

    entry_LOAD_DEREF: {
        MARK_EXC_IP();
        DECODE_UINT;
        obj_shared = CELL(FASTN[-(ko_int_t)unum])->obj;
        goto load_check;
    }

    entry_LOAD_NAME: {
        MARK_EXC_IP();
        DECODE_QSTR;
        PUSH(ko_load_name(qst));
        DISPATCH();
    }

    entry_LOAD_GLOBAL: {
        MARK_EXC_IP();
        DECODE_QSTR;
        PUSH(ko_load_global(qst));
        DISPATCH();
    }

    entry_LOAD_ATTR : {
        DECODE_QSTR;
        ko_obj_t top = TOP();
        // Fast path: an attribute stored on the instance itself where the hint says, which
        // cannot raise; the other paths record the instruction's position.
        if (ko_obj_is_obj(top) &&
            (((ko_obj_base_t *)KO_OBJ_TO_PTR(top))->type->flags & KO_TYPE_FLAG_INSTANCE_TYPE)) {
            ko_map_t *members = &((ko_obj_instance_t *)KO_OBJ_TO_PTR(top))->members;
            ko_map_elem_t *elem = instance_member_at_hint(members, KO_OBJ_NEW_QSTR(qst), ip);
            if (elem != nullptr) {
                SET_TOP(elem->value);
                DISPATCH();
            }
            code_state->ip = start_of_uint_instruction(ip);
            SET_TOP(load_attr_hint_missed(top, KO_OBJ_NEW_QSTR(qst), ip));
            DISPATCH();
        }
        code_state->ip = start_of_uint_instruction(ip);
        SET_TOP(ko_load_attr(top, qst));
        DISPATCH();
    }

    entry_LOAD_METHOD: {
        MARK_EXC_IP();
        DECODE_QSTR;
        ko_obj_t target = sp[0];
        const ko_obj_type_t *type = ko_obj_is_obj(target)
                                        ? ((ko_obj_base_t *)KO_OBJ_TO_PTR(target))->type
                                        : ko_obj_get_type(target);
        if (type->flags & KO_TYPE_FLAG_INSTANCE_TYPE) {
            // Fast path: a Python function in the own class of a plain instance (no descriptors
            // in the class, nothing of that name on the instance) binds to the instance, as the
            // general lookup would find and bind it.
            if (qst != KO_QSTR___next__ && !(type->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) &&
                KO_OBJ_TYPE_HAS_SLOT(type, attr) &&
                KO_OBJ_TYPE_GET_SLOT(type, attr) == ko_obj_instance_attr &&
                KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
                ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(target);
                ko_obj_t name = KO_OBJ_NEW_QSTR(qst);
                if (lookup_name_inline(&self->members, name) == nullptr) {
                    ko_map_elem_t *elem =
                        lookup_name_inline(&KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, name);
                    if (elem != nullptr && ko_obj_is_exact_type(elem->value, &ko_type_fun_bc)) {
                        sp[0] = elem->value;
                        sp[1] = target;
                        sp += 1;
                        DISPATCH();
                    }
                }
            }
        } else {
            // Fast path: a method of a built-in type (no attribute slot of its own), found in
            // the type's constant table and bound to the object as the general lookup does.
            // Methods of types in the image are remembered (builtin_method_cache).
            builtin_method_cache_entry_t &cached = builtin_method_cache_slot(type, qst);
            if (cached.type == type && cached.name == qst) {
                sp[0] = cached.method;
                sp[1] = target;
                sp += 1;
                DISPATCH();
            }
            if (!KO_OBJ_TYPE_HAS_SLOT(type, attr) && KO_OBJ_TYPE_HAS_SLOT(type, locals_dict) &&
                qst != KO_QSTR___next__) {
                const ko_obj_dict_t *locals = KO_OBJ_TYPE_GET_SLOT(type, locals_dict);
                ko_map_elem_t *elem =
                    ko_map_lookup_name((ko_map_t *)&locals->map, KO_OBJ_NEW_QSTR(qst));
                if (elem != nullptr && ko_obj_is_obj(elem->value) &&
                    (((ko_obj_base_t *)KO_OBJ_TO_PTR(elem->value))->type->flags &
                     KO_TYPE_FLAG_BINDS_SELF)) {
                    builtin_method_remember(cached, type, locals, qst, elem->value);
                    sp[0] = elem->value;
                    sp[1] = target;
                    sp += 1;
                    DISPATCH();
                }
            }
        }
        ko_load_method(target, qst, sp);
        sp += 1;
        DISPATCH();
    }

    entry_LOAD_SUPER_METHOD: {
        MARK_EXC_IP();
        DECODE_QSTR;
        sp -= 1;
        ko_load_super_method(qst, sp - 1);
        DISPATCH();
    }

    entry_LOAD_BUILD_CLASS:
        MARK_EXC_IP();
        PUSH(ko_load_build_class());
        DISPATCH();

    entry_LOAD_SUBSCR: {
        ko_obj_t index = POP();
        ko_obj_t base = TOP();
        // Fast paths: an exact list at a small-integer index in range, and an exact dict
        // holding a name key; both give what the type's subscript would, and the stack guard
        // is checked as after every subscript. Nothing on them can raise, so only the general
        // path records the instruction's position.
        if (ko_obj_is_obj(base)) {
            const ko_obj_type_t *type = ((ko_obj_base_t *)KO_OBJ_TO_PTR(base))->type;
            if (type == &ko_type_list && ko_obj_is_small_int(index)) {
                ko_obj_list_t *list = (ko_obj_list_t *)KO_OBJ_TO_PTR(base);
                ko_int_t i = KO_OBJ_SMALL_INT_VALUE(index);
                if (i < 0) {
                    i += (ko_int_t)list->len;
                }
                if (i >= 0 && (size_t)i < list->len) {
                    SET_TOP(list->items[i]);
                    assert_heap_ok();
                    DISPATCH();
                }
            } else if (type == &ko_type_dict) {
                ko_map_t *map = &((ko_obj_dict_t *)KO_OBJ_TO_PTR(base))->map;
                ko_map_elem_t *elem = nullptr;
                if (ko_obj_is_qstr(index)) {
                    elem = ko_map_lookup_name(map, index);
                } else if (ko_map_is_plain_key(index)) {
                    MARK_EXC_IP();
                    elem = ko_map_lookup(map, index, KO_MAP_LOOKUP);
                }
                if (elem != nullptr) {
                    SET_TOP(elem->value);
                    assert_heap_ok();
                    DISPATCH();
                }
            }
        }
        MARK_EXC_IP();
        SET_TOP(ko_obj_subscr(base, index, KO_OBJ_SENTINEL));
        DISPATCH();
    }

    entry_STORE_FAST_N: {
        DECODE_UINT;
        FASTN[-(ko_int_t)unum] = POP();
        DISPATCH();
    }

    entry_STORE_DEREF: {
        DECODE_UINT;
        CELL(FASTN[-(ko_int_t)unum])->obj = POP();
        DISPATCH();
    }

    entry_STORE_NAME: {
        MARK_EXC_IP();
        DECODE_QSTR;
        ko_store_name(qst, POP());
        DISPATCH();
    }

    entry_STORE_GLOBAL: {
        MARK_EXC_IP();
        DECODE_QSTR;
        ko_store_global(qst, POP());
        DISPATCH();
    }

    entry_STORE_ATTR : {
        DECODE_QSTR;
        ko_obj_t target = sp[0];
        // Fast path: a plain instance (no descriptors in its class) keeps the value in its own
        // member map, exactly as its attribute slot would (a class made at run time, the only
        // kind with the instance flag, always has the instance attribute slot). A null value is
        // a deletion (del o.a), which takes the general path. Only what can raise (an add may
        // grow the table) records the instruction's position.
        if (ko_obj_is_obj(target) && sp[-1] != KO_OBJ_NULL) {
            const ko_obj_type_t *type = ((ko_obj_base_t *)KO_OBJ_TO_PTR(target))->type;
            if ((type->flags & (KO_TYPE_FLAG_INSTANCE_TYPE | KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) ==
                    KO_TYPE_FLAG_INSTANCE_TYPE &&
                qst != KO_QSTR___traceback__) {
                ko_map_t *members = &((ko_obj_instance_t *)KO_OBJ_TO_PTR(target))->members;
                ko_obj_t name = KO_OBJ_NEW_QSTR(qst);
                ko_map_elem_t *elem = instance_member_at_hint(members, name, ip);
                if (elem == nullptr) {
                    code_state->ip = start_of_uint_instruction(ip);
                    elem = instance_member_add(members, name, ip);
                }
                elem->value = sp[-1];
                sp -= 2;
                DISPATCH();
            }
        }
        code_state->ip = start_of_uint_instruction(ip);
        ko_store_attr(target, qst, sp[-1]);
        sp -= 2;
        DISPATCH();
    }

    entry_STORE_SUBSCR: {
        ko_obj_t *base3 = sp - 2; // value, object, index
        ko_obj_t value = base3[0], base = base3[1], index = base3[2];
        // Fast paths as for LOAD_SUBSCR: an exact list at a small-integer index in range, an
        // exact dict that may be changed with a name key (a null value is a deletion, which
        // takes the general path). Only what can raise records the instruction's position.
        if (ko_obj_is_obj(base) && value != KO_OBJ_NULL) {
            const ko_obj_type_t *type = ((ko_obj_base_t *)KO_OBJ_TO_PTR(base))->type;
            if (type == &ko_type_list && ko_obj_is_small_int(index)) {
                ko_obj_list_t *list = (ko_obj_list_t *)KO_OBJ_TO_PTR(base);
                ko_int_t i = KO_OBJ_SMALL_INT_VALUE(index);
                if (i < 0) {
                    i += (ko_int_t)list->len;
                }
                if (i >= 0 && (size_t)i < list->len) {
                    list->items[i] = value;
                    sp -= 3;
                    assert_heap_ok();
                    DISPATCH();
                }
            } else if (type == &ko_type_dict && ko_map_is_plain_key(index)) {
                ko_map_t *map = &((ko_obj_dict_t *)KO_OBJ_TO_PTR(base))->map;
                if (!map->is_fixed) {
                    // A name already in a small table of names is found by scanning it, as the
                    // lookup would; every other store takes the lookup (and may add).
                    ko_map_elem_t *elem = nullptr;
                    if (ko_obj_is_qstr(index)) {
                        elem = ko_map_find_small_name(map, index);
                    }
                    if (elem == nullptr) {
                        MARK_EXC_IP(); // an add may grow the table
                        elem = ko_map_lookup(map, index, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                    }
                    elem->value = value;
                    sp -= 3;
                    assert_heap_ok();
                    DISPATCH();
                }
            }
        }
        MARK_EXC_IP();
        ko_obj_subscr(base, index, value);
        sp -= 3;
        DISPATCH();
    }

    entry_DELETE_FAST: {
        MARK_EXC_IP();
        DECODE_UINT;
        if (FASTN[-(ko_int_t)unum] == KO_OBJ_NULL) {
            goto local_name_error;
        }
        FASTN[-(ko_int_t)unum] = KO_OBJ_NULL;
        DISPATCH();
    }

    entry_DELETE_DEREF: {
        MARK_EXC_IP();
        DECODE_UINT;
        if (ko_obj_cell_get(FASTN[-(ko_int_t)unum]) == KO_OBJ_NULL) {
            goto local_name_error;
        }
        ko_obj_cell_set(FASTN[-(ko_int_t)unum], KO_OBJ_NULL);
        DISPATCH();
    }

    entry_DELETE_NAME: {
        MARK_EXC_IP();
        DECODE_QSTR;
        ko_delete_name(qst);
        DISPATCH();
    }

    entry_DELETE_GLOBAL: {
        MARK_EXC_IP();
        DECODE_QSTR;
        ko_delete_global(qst);
        DISPATCH();
    }

    entry_DUP_TOP: {
        ko_obj_t top = TOP();
        // DUP_TOP then STORE_FAST (the counter of `for x in range(...)` copied into x): store
        // the copy at once. Neither instruction can raise, so skipping the second dispatch
        // changes nothing else.
        if ((unsigned)(*ip - KO_BC_STORE_FAST_MULTI) < KO_BC_STORE_FAST_MULTI_NUM) {
            LOCAL_OF_STORE_OP(*ip++) = top;
            DISPATCH();
        }
        if (*ip == KO_BC_STORE_NAME) {
            // ... or stored by name (the same loop at module level): the store is done here,
            // as its own instruction, which records its position first.
            code_state->ip = ip;
            ip += 1;
            DECODE_QSTR;
            ko_store_name(qst, top);
            DISPATCH();
        }
        PUSH(top);
        DISPATCH();
    }

    entry_DUP_TOP_TWO: {
        // Addressed from below: the board's loads and stores take only positive offsets.
        ko_obj_t *base = sp - 1;
        ko_obj_t a = base[0], b = base[1];
        sp += 2;
        if (*ip == KO_BC_ROT_TWO) {
            // DUP_TOP_TWO then ROT_TWO (a loop test on counter and end): a b -> a b b a.
            ip += 1;
            base[2] = b;
            base[3] = a;
            DISPATCH();
        }
        base[2] = a;
        base[3] = b;
        DISPATCH();
    }

    entry_POP_TOP:
        sp -= 1;
        DISPATCH();

    entry_ROT_TWO: {
        ko_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = top;
        DISPATCH();
    }

    entry_ROT_THREE: {
        ko_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = top;
        DISPATCH();
    }

    entry_JUMP: {
        // The polling point is tested first, so that the jump's own position need not be kept
        // over the jump.
        if (UNLIKELY(poll_needed())) {
            MARK_EXC_IP();
            DECODE_SLABEL;
            ip += slab;
            goto pending_exception_run;
        }
        DECODE_SLABEL;
        ip += slab;
        DISPATCH();
    }

    // The booleans are decided here; any other condition asks the object, which may raise.
#define POP_JUMP_IF(want)                                                                          \
    {                                                                                              \
        const uint8_t *at = ip - 1;                                                                \
        ko_obj_t c = POP();                                                                        \
        bool truth = c == ko_const_true;                                                           \
        if (!truth && c != ko_const_false) {                                                       \
            code_state->ip = at;                                                                   \
            truth = ko_obj_is_true(c);                                                             \
        }                                                                                          \
        DECODE_SLABEL;                                                                             \
        if (truth == (want)) {                                                                     \
            ip += slab;                                                                            \
        }                                                                                          \
        POLL_AT(at);                                                                               \
        DISPATCH();                                                                                \
    }
    entry_POP_JUMP_IF_TRUE:
        POP_JUMP_IF(true)
    entry_POP_JUMP_IF_FALSE:
        POP_JUMP_IF(false)
#undef POP_JUMP_IF

    entry_JUMP_IF_TRUE_OR_POP: {
        MARK_EXC_IP();
        DECODE_ULABEL;
        if (ko_obj_is_true(TOP())) {
            ip += ulab;
        } else {
            sp--;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }

    entry_JUMP_IF_FALSE_OR_POP: {
        MARK_EXC_IP();
        DECODE_ULABEL;
        if (ko_obj_is_true(TOP())) {
            sp--;
        } else {
            ip += ulab;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }

    entry_SETUP_WITH: {
        MARK_EXC_IP();
        // Stack: o -> __exit__ self result
        ko_obj_t obj = TOP();
        ko_load_method(obj, KO_QSTR___exit__, sp);
        ko_load_method(obj, KO_QSTR___enter__, sp + 2);
        ko_obj_t ret = ko_call_method_n_kw(0, 0, sp + 2);
        sp += 1;
        PUSH_EXC_BLOCK(1);
        PUSH(ret);
        DISPATCH();
    }

    entry_WITH_CLEANUP: {
        MARK_EXC_IP();
        // The with block's finally handler; the entry state is on top.
        if (TOP() == ko_const_none) {
            sp -= 1;
            sp[1] = ko_const_none;
            sp[2] = ko_const_none;
            sp[3] = ko_const_none;
            ko_call_method_n_kw(3, 0, sp - 1);
            sp -= 1;
            SET_TOP(ko_const_none);
        } else if (ko_obj_is_small_int(TOP())) {
            // A return or jump is in progress: keep its marker and the slot below it.
            ko_obj_t data = sp[-1];
            ko_obj_t marker = sp[0];
            sp -= 2;
            sp[1] = ko_const_none;
            sp[2] = ko_const_none;
            sp[3] = ko_const_none;
            ko_call_method_n_kw(3, 0, sp - 1);
            sp -= 1;
            sp[0] = data;
            sp[1] = marker;
            sp += 1;
        } else {
            ko_assert(ko_obj_is_exception_instance(TOP()));
            ko_obj_t exc = TOP();
            sp -= 1;
            sp[1] = KO_OBJ_FROM_PTR(ko_obj_get_type(exc));
            sp[2] = exc;
            sp[3] = ko_const_none;
            ko_obj_t ret_value = ko_call_method_n_kw(3, 0, sp - 1);
            sp -= 1;
            SET_TOP(ko_obj_is_true(ret_value) ? ko_const_none : exc);
        }
        DISPATCH();
    }

    entry_UNWIND_JUMP: {
        MARK_EXC_IP();
        DECODE_SLABEL;
        PUSH((ko_obj_t)(void *)(ip + slab)); // destination, relative to the count byte
        PUSH((ko_obj_t)(uintptr_t)ip[0]);
        ip += 1;
    unwind_jump:;
        ko_uint_t unum = (ko_uint_t)POP(); // count and the for-loop bit
        while ((unum & 0x7f) > 0) {
            unum -= 1;
            ko_assert(exc_sp >= exc_stack);
            if (KO_TAGPTR_TAG1(exc_sp->val_sp)) {
                // ip is past the instruction, so a handler right behind it is not yet running.
                if (exc_sp->handler >= ip) {
                    // Run the finally handler; it resumes the jump with the remaining count.
                    ko_assert(&sp[0] == (ko_obj_t *)KO_TAGPTR_PTR(exc_sp->val_sp) + 1);
                    PUSH(KO_OBJ_NEW_SMALL_INT(unum));
                    ip = exc_sp->handler;
                    goto dispatch_loop;
                }
                // A finally handler already running: drop its entry state and what its body
                // pushed, below the destination.
                sp = cancel_active_finally(sp, exc_sp);
            }
            POP_EXC_BLOCK();
        }
        ip = (const uint8_t *)(void *)POP();
        if (unum != 0) {
            // The jump also leaves a for loop: drop its iteration buffer.
            sp -= KO_OBJ_ITER_BUF_NSLOTS;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    }

    entry_SETUP_EXCEPT:
    entry_SETUP_FINALLY: {
        // Read the opcode before PUSH_EXC_BLOCK decodes the label and moves ip past it.
        bool is_finally = ip[-1] == KO_BC_SETUP_FINALLY;
        PUSH_EXC_BLOCK(is_finally ? 1 : 0);
        DISPATCH();
    }

    entry_END_FINALLY:
        MARK_EXC_IP();
        POP_EXC_BLOCK();
        if (TOP() == ko_const_none) {
            sp--;
        } else if (ko_obj_is_small_int(TOP())) {
            ko_int_t cause = KO_OBJ_SMALL_INT_VALUE(POP());
            if (cause < 0) {
                goto unwind_return;
            }
            PUSH((ko_obj_t)(uintptr_t)cause);
            goto unwind_jump;
        } else {
            ko_assert(ko_obj_is_exception_instance(TOP()));
            RAISE(TOP());
        }
        DISPATCH();

    entry_GET_ITER:
        MARK_EXC_IP();
        SET_TOP(ko_getiter(TOP(), nullptr));
        DISPATCH();

    entry_GET_ITER_STACK: {
        MARK_EXC_IP();
        ko_obj_t obj = TOP();
        ko_obj_iter_buf_t *iter_buf = (ko_obj_iter_buf_t *)sp;
        sp += KO_OBJ_ITER_BUF_NSLOTS - 1;
        obj = ko_getiter(obj, iter_buf);
        if (obj != KO_OBJ_FROM_PTR(iter_buf)) {
            // The iterator lives on the heap: mark the buffer as unused.
            sp[-(ko_int_t)KO_OBJ_ITER_BUF_NSLOTS + 1] = KO_OBJ_NULL;
            sp[-(ko_int_t)KO_OBJ_ITER_BUF_NSLOTS + 2] = obj;
        }
        DISPATCH();
    }

    entry_FOR_ITER: {
        MARK_EXC_IP();
        DECODE_ULABEL;
        code_state->sp = sp;
        ko_obj_t *buf = sp - (KO_OBJ_ITER_BUF_NSLOTS - 1);
        ko_obj_t obj = buf[0] == KO_OBJ_NULL ? buf[1] : KO_OBJ_FROM_PTR(buf);
        ko_obj_t value;
        const ko_obj_type_t *type;
        if (ko_obj_is_obj(obj) &&
            ((type = ((const ko_obj_base_t *)KO_OBJ_TO_PTR(obj))->type)->flags &
             KO_TYPE_FLAG_ITER_IS_STREAM) == KO_TYPE_FLAG_ITER_IS_ITERNEXT) {
            // An iterator with a next function of its own (every built-in one) is stepped
            // directly, as the runtime's iteration would.
            KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
            value = ((ko_fun_1_t)KO_OBJ_TYPE_GET_SLOT(type, iter))(obj);
        } else {
            value = ko_iternext_allow_raise(obj);
        }
        if (value == KO_OBJ_STOP_ITERATION) {
            sp -= KO_OBJ_ITER_BUF_NSLOTS;
            ip += ulab;
            DISPATCH();
        }
        unsigned next = *ip;
        if (next - KO_BC_STORE_FAST_MULTI < KO_BC_STORE_FAST_MULTI_NUM) {
            // The loop variable is a local: stored at once (a store to a local cannot raise).
            LOCAL_OF_STORE_OP(next) = value;
            ip += 1;
            DISPATCH();
        }
        PUSH(value);
        DISPATCH();
    }

    entry_POP_EXCEPT_JUMP: {
        const uint8_t *at = ip - 1;
        ko_assert(exc_sp >= exc_stack);
        POP_EXC_BLOCK();
        DECODE_ULABEL;
        ip += ulab;
        POLL_AT(at);
        DISPATCH();
    }

    entry_BUILD_TUPLE: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp = sp + 1 - unum; // unum may be 0: the result goes one above the old top
        SET_TOP(ko_obj_new_tuple(unum, sp));
        clear_popped_items(sp, unum);
        DISPATCH();
    }

    entry_BUILD_LIST: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp = sp + 1 - unum; // unum may be 0: the result goes one above the old top
        SET_TOP(ko_obj_new_list(unum, sp));
        clear_popped_items(sp, unum);
        DISPATCH();
    }

    entry_BUILD_MAP: {
        MARK_EXC_IP();
        DECODE_UINT;
        PUSH(ko_obj_new_dict(unum));
        DISPATCH();
    }

    entry_STORE_MAP:
        MARK_EXC_IP();
        sp -= 2;
        ko_obj_dict_store(sp[0], sp[2], sp[1]);
        DISPATCH();

    entry_BUILD_SET: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp = sp + 1 - unum; // unum may be 0: the result goes one above the old top
        SET_TOP(ko_obj_new_set(unum, sp));
        clear_popped_items(sp, unum);
        DISPATCH();
    }

    entry_BUILD_SLICE: {
        MARK_EXC_IP();
        DECODE_UINT;
        ko_obj_t step = ko_const_none;
        if (unum == 3) {
            step = POP();
        }
        if ((*ip == KO_BC_LOAD_SUBSCR || *ip == KO_BC_STORE_SUBSCR) &&
            (ko_obj_get_type(sp[-2])->flags & KO_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE)) {
            // The subscript does not keep the slice: build it here instead of on the heap.
            ko_stack_slice_t slice = {{&ko_type_slice}, sp[-1], sp[0], step};
            sp -= 2;
            ko_obj_t obj = TOP();
            if (*ip == KO_BC_LOAD_SUBSCR) {
                SET_TOP(ko_obj_subscr(obj, KO_OBJ_FROM_PTR(&slice), KO_OBJ_SENTINEL));
            } else {
                ko_obj_subscr(obj, KO_OBJ_FROM_PTR(&slice), sp[-1]);
                sp -= 2;
            }
            ip += 1;
        } else {
            ko_obj_t stop = POP();
            ko_obj_t start = TOP();
            SET_TOP(ko_obj_new_slice(start, stop, step));
        }
        DISPATCH();
    }

    entry_STORE_COMP: {
        MARK_EXC_IP();
        DECODE_UINT;
        ko_obj_t obj = sp[-(ko_int_t)(unum >> 2)];
        if ((unum & 3) == 0) {
            ko_obj_list_append(obj, sp[0]);
            sp--;
        } else if ((unum & 3) == 1) {
            ko_obj_dict_store(obj, sp[0], sp[-1]);
            sp -= 2;
        } else {
            ko_obj_set_store(obj, sp[0]);
            sp--;
        }
        DISPATCH();
    }

    entry_UNPACK_SEQUENCE: {
        MARK_EXC_IP();
        DECODE_UINT;
        ko_unpack_sequence(sp[0], unum, sp);
        sp = sp + unum - 1;
        DISPATCH();
    }

    entry_UNPACK_EX: {
        MARK_EXC_IP();
        DECODE_UINT;
        ko_unpack_ex(sp[0], unum, sp);
        sp += (unum & 0xff) + ((unum >> 8) & 0xff);
        DISPATCH();
    }

    entry_MAKE_FUNCTION: {
        MARK_EXC_IP();
        DECODE_PTR;
        PUSH(ko_make_function_from_proto_fun(ptr, code_state->fun_bc->context, nullptr));
        DISPATCH();
    }

    entry_MAKE_FUNCTION_DEFARGS: {
        MARK_EXC_IP();
        DECODE_PTR;
        ko_obj_t def_dict = POP();
        ko_obj_t def_args[2] = {TOP(), def_dict};
        SET_TOP(ko_make_function_from_proto_fun(ptr, code_state->fun_bc->context, def_args));
        DISPATCH();
    }

    entry_MAKE_CLOSURE: {
        MARK_EXC_IP();
        DECODE_PTR;
        size_t n_closed_over = *ip++;
        sp -= n_closed_over - 1;
        SET_TOP(ko_make_closure_from_proto_fun(ptr, code_state->fun_bc->context, n_closed_over, sp));
        DISPATCH();
    }

    entry_MAKE_CLOSURE_DEFARGS: {
        MARK_EXC_IP();
        DECODE_PTR;
        size_t n_closed_over = *ip++;
        sp -= 2 + n_closed_over - 1;
        SET_TOP(ko_make_closure_from_proto_fun(ptr, code_state->fun_bc->context,
                                               0x100 | n_closed_over, sp));
        DISPATCH();
    }

    entry_CALL_FUNCTION: {
        MARK_EXC_IP();
        DECODE_UINT;
        // unum: (n_kw << 8) | n_positional
        if (CALL_POSITIONAL_FAST && LIKELY(unum < 0x100)) {
            // Positional arguments only.
            sp -= unum;
            ko_obj_t fun = *sp;
            if (LIKELY(ko_obj_is_obj(fun))) {
                // The type is read once for the tests and the call slot.
                const ko_obj_type_t *type = ((const ko_obj_base_t *)KO_OBJ_TO_PTR(fun))->type;
                if (type == &ko_type_fun_bc) {
                    inl_n_args = unum;
                    inl_args = sp + 1;
                    goto call_inline_positional;
                }
                if (type == &ko_type_closure &&
                    (inl_callee = common_closure_frame(fun, unum, sp + 1)) != nullptr) {
                    goto call_inline_enter;
                }
                if (KO_OBJ_TYPE_HAS_SLOT(type, call)) {
                    SET_TOP(KO_OBJ_TYPE_GET_SLOT(type, call)(fun, unum, 0, sp + 1));
                    DISPATCH();
                }
            }
            SET_TOP(ko_call_function_n_kw(fun, unum, 0, sp + 1));
            DISPATCH();
        }
        sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe);
        inl_n_args = unum & 0xff;
        inl_args = sp + 1;
        if (IS_PLAIN_FUN_BC(*sp)) {
            inl_n_kw = (unum >> 8) & 0xff;
            goto call_inline;
        }
        if (unum < 0x100 && IS_CLOSURE(*sp) &&
            (inl_callee = common_closure_frame(*sp, unum, sp + 1)) != nullptr) {
            goto call_inline_enter;
        }
        SET_TOP(call_n_kw(*sp, unum & 0xff, (unum >> 8) & 0xff, sp + 1));
        DISPATCH();
    }

    entry_CALL_FUNCTION_VAR_KW: {
        MARK_EXC_IP();
        DECODE_UINT;
        // The star bitmap follows the arguments.
        sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe) + 1;
        SET_TOP(ko_call_method_n_kw_var(false, unum, sp));
        DISPATCH();
    }

    entry_CALL_METHOD: {
        MARK_EXC_IP();
        DECODE_UINT;
        // sp[0] is the method, sp[1] its self or null (then the arguments start one later).
        if (CALL_POSITIONAL_FAST && LIKELY(unum < 0x100)) {
            // Positional arguments only.
            sp -= unum + 1;
            size_t with_self = sp[1] != KO_OBJ_NULL;
            // list.append(x) bound by LOAD_METHOD, with room in the list: the append that
            // call_n_kw would make, without its type tests; a POP_TOP after it (the statement
            // form) is taken with it when the polling point has nothing to do.
            // The method is compared as a plain word: the barrier keeps the compiler from
            // sharing the comparison with the tag test below.
            uintptr_t method_word = (uintptr_t)sp[0];
            __asm__("" : "+r"(method_word));
            if (unum == 1 && with_self && method_word == (uintptr_t)&ko_list_append_obj &&
                ko_obj_list_append_if_room(sp[1], sp[2])) {
                SET_TOP(ko_const_none);
                if (*ip == KO_BC_POP_TOP && !poll_needed()) {
                    sp -= 1;
                    ip += 1;
                    DISPATCH();
                }
                DISPATCH_WITH_PEND_EXC_CHECK();
            }
            if (IS_PLAIN_FUN_BC(sp[0])) {
                inl_n_args = unum + with_self;
                inl_args = sp + 2 - with_self;
                goto call_inline_positional;
            }
            SET_TOP(call_n_kw(sp[0], unum + with_self, 0, sp + 2 - with_self));
            DISPATCH_WITH_PEND_EXC_CHECK();
        }
        sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe) + 1;
        size_t with_self = sp[1] != KO_OBJ_NULL;
        inl_n_args = (unum & 0xff) + with_self;
        inl_args = sp + 2 - with_self;
        if (IS_PLAIN_FUN_BC(sp[0])) {
            inl_n_kw = (unum >> 8) & 0xff;
            goto call_inline;
        }
        SET_TOP(call_n_kw(sp[0], (unum & 0xff) + with_self, (unum >> 8) & 0xff, sp + 2 - with_self));
        DISPATCH_WITH_PEND_EXC_CHECK();
    }

    // The steps of the function's call slot, in its order: the machine-stack check, the callee's
    // frame (a raise here is the caller's, at its call), the function's globals.
    call_inline_positional:
        ko_stack_check_inline();
        inl_callee =
            ko_fun_bc_frame_new((ko_obj_fun_bc_t *)KO_OBJ_TO_PTR(*sp), inl_n_args, 0, inl_args);
        goto call_inline_enter;
    call_inline:
        ko_stack_check_inline();
        inl_callee = ko_fun_bc_frame_new((ko_obj_fun_bc_t *)KO_OBJ_TO_PTR(*sp), inl_n_args,
                                         inl_n_kw, inl_args);
        // A closure's frame comes from common_closure_frame; the closure stays in the slot.
    call_inline_enter : {
        ko_code_state_t *callee = inl_callee;
        ko_obj_fun_bc_t *fun = callee->fun_bc;
        code_state->sp = sp;
        // Usually no handler is active: then the depth is 0 without a division by the entry size.
        ko_exc_stack_t *caller_exc_sp = exc_sp;
        code_state->exc_sp_idx =
            caller_exc_sp < exc_stack
                ? 0
                : (uint16_t)KO_CODE_STATE_EXC_SP_IDX_FROM_PTR(exc_stack, caller_exc_sp);
        callee->caller = code_state;
        // A jump to this loop's handler keeps the running frame's pystack.
        nlr.pystack = KO_STATE_THREAD(pystack_cur);
        if (const uint8_t *step = loop.step) {
            loop.saved_step = step; // the caller's loop, kept for its return
            loop.step = nullptr;
        }
        ko_globals_set(fun->context->module.globals);
        ENTER_FRAME(callee);
        fastn = (ko_obj_t *)exc_stack - 1; // the last state word
        SET_FAST_OP_BASE(fastn);
        exc_sp = exc_stack - 1;
        qstr_table = fun->context->constants.qstr_table;
        ip = callee->ip;
        sp = callee->state - 1; // empty
        DISPATCH();
    }

    entry_CALL_METHOD_VAR_KW: {
        MARK_EXC_IP();
        DECODE_UINT;
        sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe) + 2;
        SET_TOP(ko_call_method_n_kw_var(true, unum, sp));
        DISPATCH();
    }

    entry_RETURN_VALUE:
    unwind_return:
        // Leave every handler of this frame; finally handlers run before the return completes.
        while (exc_sp >= exc_stack) {
            if (KO_TAGPTR_TAG1(exc_sp->val_sp)) {
                // ip is past RETURN_VALUE, so a handler right behind it is not yet running.
                if (exc_sp->handler >= ip) {
                    ko_obj_t ret_val = POP();
                    sp = (ko_obj_t *)KO_TAGPTR_PTR(exc_sp->val_sp);
                    PUSH(ret_val);
                    PUSH(KO_OBJ_NEW_SMALL_INT(-1));
                    ip = exc_sp->handler;
                    goto dispatch_loop;
                }
                // A finally handler already running: drop its entry state and what its body
                // pushed, below the value.
                sp = cancel_active_finally(sp, exc_sp);
            }
            exc_sp = exc_sp - 1;
        }
        if (code_state != base_frame) {
            // The end of a call this loop made: the result replaces the function in the
            // caller, which goes on after its call instruction (a method call with its
            // polling point).
            ko_obj_t ret_val = TOP();
            ko_run_background_tasks();
            LEAVE_FRAME();
            fastn = (ko_obj_t *)exc_stack - 1;
            SET_FAST_OP_BASE(fastn);
            qstr_table = code_state->fun_bc->context->constants.qstr_table;
            sp = code_state->sp;
            SET_TOP(ret_val);
            ip = code_state->ip;
            op = ip[0];
            if (LIKELY(ip[1] < 0x80)) { // a one-byte count operand
                ip += 2;
            } else {
                ip += 2;
                while (*ip++ & 0x80) {
                }
            }
            if (op == KO_BC_CALL_METHOD) {
                DISPATCH_WITH_PEND_EXC_CHECK();
            }
            DISPATCH();
        }
        ko_assert(exc_sp == exc_stack - 1);
        nlr_pop();
        code_state->sp = sp;
        ko_run_background_tasks_at_return();
        return KO_VM_RETURN_NORMAL;

    entry_RAISE_LAST: {
        MARK_EXC_IP();
        // Re-raise the exception being handled in this frame.
        ko_obj_t obj = KO_OBJ_NULL;
        for (ko_exc_stack_t *e = exc_sp; e >= exc_stack; --e) {
            if (e->prev_exc != KO_OBJ_NULL) {
                obj = e->prev_exc;
                break;
            }
        }
        if (obj == KO_OBJ_NULL) {
            obj = ko_obj_new_exception_msg(&ko_type_RuntimeError,
                                           KO_ERROR_TEXT("no active exception to reraise"));
        }
        RAISE(obj);
    }

    entry_RAISE_OBJ: {
        MARK_EXC_IP();
        ko_obj_t obj = ko_make_raise_obj(TOP());
        RAISE(obj);
    }

    entry_RAISE_FROM: {
        MARK_EXC_IP();
        sp--; // the cause is not recorded
        ko_obj_t obj = ko_make_raise_obj(TOP());
        RAISE(obj);
    }

    entry_YIELD_VALUE:
    yield:
        KO_STATE_THREAD(nlr_top) = nlr.prev; // nlr_pop(): this frame's handler is the top one
        code_state->ip = ip;
        code_state->sp = sp;
        // Most generators yield outside any handler: no division of the depth then.
        code_state->exc_sp_idx =
            exc_sp < exc_stack ? 0 : (uint16_t)KO_CODE_STATE_EXC_SP_IDX_FROM_PTR(exc_stack, exc_sp);
        return KO_VM_RETURN_YIELD;

    entry_YIELD_FROM: {
        MARK_EXC_IP();
        ko_obj_t ret_value;
        code_state->sp = sp - 1;
        ko_obj_t t_exc = inject_exc;
        inject_exc = KO_OBJ_NULL;
        // A generator delegated to is resumed directly, as ko_resume would.
        ko_obj_t sub = sp[-1];
        auto resume = ko_obj_is_obj(sub) &&
                              ((ko_obj_base_t *)KO_OBJ_TO_PTR(sub))->type == &ko_type_gen_instance
                          ? ko_obj_gen_resume
                          : ko_resume;
        ko_vm_return_kind_t ret_kind;
        if (t_exc != KO_OBJ_NULL) {
            ret_kind = resume(sub, KO_OBJ_NULL, t_exc, &ret_value);
        } else {
            ret_kind = resume(sub, sp[0], KO_OBJ_NULL, &ret_value);
        }
        if (ret_kind == KO_VM_RETURN_YIELD) {
            ip--;
            SET_TOP(ret_value);
            goto yield;
        } else if (ret_kind == KO_VM_RETURN_NORMAL) {
            sp--;
            SET_TOP(ret_value);
            if (t_exc != KO_OBJ_NULL && ko_obj_exception_match(t_exc, KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
                RAISE(ko_make_raise_obj(t_exc));
            }
            DISPATCH();
        } else {
            ko_assert(ret_kind == KO_VM_RETURN_EXCEPTION);
            ko_assert(!ko_obj_exception_match(ret_value, KO_OBJ_FROM_PTR(&ko_type_StopIteration)));
            RAISE(ret_value);
        }
    }

    entry_IMPORT_NAME: {
        MARK_EXC_IP();
        DECODE_QSTR;
        ko_obj_t obj = POP();
        SET_TOP(ko_import_name(qst, obj, TOP()));
        DISPATCH();
    }

    entry_IMPORT_FROM: {
        MARK_EXC_IP();
        DECODE_QSTR;
        ko_obj_t obj = ko_import_from(TOP(), qst);
        PUSH(obj);
        DISPATCH();
    }

    entry_IMPORT_STAR:
        MARK_EXC_IP();
        ko_import_all(POP());
        DISPATCH();

    entry_LOAD_CONST_SMALL_INT_MULTI: {
        // Twice the constant: the word of a sum of small integers is one word plus this.
        ko_int_t k2 = 2 * ((ko_int_t)op - KO_BC_LOAD_CONST_SMALL_INT_MULTI -
                           KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
        ko_int_t r;
        ko_obj_t end;
        if (ip == loop.step) {
            // The step and test of the counted loop checked before: with a small-integer
            // counter and end and no overflow nothing can raise, so both are done here.
            end = loop.end != KO_OBJ_NULL ? loop.end : sp[-1];
            if (LIKELY((ko_obj_word(TOP()) & ko_obj_word(end) & 1) &&
                       !__builtin_add_overflow((ko_int_t)ko_obj_word(TOP()), k2, &r))) {
            counted_step_sum:
                SET_TOP((ko_obj_t)(uintptr_t)r);
                // Small-integer words order as the integers.
                if (LIKELY(loop.down ? r > (ko_int_t)ko_obj_word(end)
                                     : r < (ko_int_t)ko_obj_word(end))) {
                    if (UNLIKELY(poll_needed())) {
                        // The pending work comes before the copy into the loop variable.
                        code_state->ip = loop.exit - loop.jump_size;
                        ip = loop.var == sp ? loop.next : loop.next - 2;
                        goto pending_exception_run;
                    }
                    *loop.var = (ko_obj_t)(uintptr_t)r;
                    ip = loop.next;
                    DISPATCH();
                }
                ip = loop.exit;
                POLL_AT(loop.exit - loop.jump_size);
                DISPATCH();
            }
        }
        // A constant added to a small integer (`i += 1`, the step of a counted loop): when the
        // sum is a small integer nothing can raise, so the addition is done here.
        unsigned next = ip[0];
        if (!(next == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_INPLACE_ADD ||
              next == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_ADD) ||
            !ko_obj_is_small_int(TOP()) ||
            __builtin_add_overflow((ko_int_t)ko_obj_word(TOP()), k2, &r)) {
            PUSH((ko_obj_t)(uintptr_t)(k2 + 1));
            DISPATCH();
        }
        next = ip[1];
        if (next - KO_BC_STORE_FAST_MULTI < KO_BC_STORE_FAST_MULTI_NUM) {
            // ... and stored in a local (`x += k`), which cannot raise either.
            LOCAL_OF_STORE_OP(next) = (ko_obj_t)(uintptr_t)r;
            sp -= 1;
            ip += 2;
            DISPATCH();
        }
        // The step of a counted `for x in range(...)`, followed by the loop test on the
        // counter: DUP_TOP_TWO ROT_TWO LESS (or MORE) POP_JUMP_IF_TRUE with the end below the
        // counter, or DUP_TOP, a constant end, LESS (or MORE), POP_JUMP_IF_TRUE. Once checked,
        // the loop is remembered and its steps are done above.
        const uint8_t *test;
        end = KO_OBJ_NULL;
        if (next == KO_BC_DUP_TOP_TWO && ip[2] == KO_BC_ROT_TWO) {
            test = ip + 3;
        } else if (next == KO_BC_DUP_TOP && (unsigned)(ip[2] - KO_BC_LOAD_CONST_SMALL_INT_MULTI) <
                                                KO_BC_LOAD_CONST_SMALL_INT_MULTI_NUM) {
            end = KO_OBJ_NEW_SMALL_INT((ko_int_t)ip[2] - KO_BC_LOAD_CONST_SMALL_INT_MULTI -
                                       KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
            test = ip + 3;
        } else if (next == KO_BC_DUP_TOP && ip[2] == KO_BC_LOAD_CONST_SMALL_INT) {
            test = small_int_operand(ip + 3, &end);
        } else {
            test = nullptr;
        }
        // The end must be a small integer as well, or the step above would not take it.
        if (test != nullptr &&
            (test[0] == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_LESS ||
             test[0] == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_MORE) &&
            test[1] == KO_BC_POP_JUMP_IF_TRUE &&
            ko_obj_is_small_int(end != KO_OBJ_NULL ? end : sp[-1])) {
            loop.step = ip;
            loop.frame = code_state;
            loop.down = test[0] == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_MORE;
            loop.end = end;
            ip = test + 2;
            DECODE_SLABEL;
            loop.exit = ip;
            loop.jump_size = (uint8_t)(ip - (test + 1));
            // The loop's top copies the counter into the loop variable (DUP_TOP STORE_FAST),
            // which cannot raise either. Without that copy the counter's own slot (the same at
            // every step) takes the store instead.
            ip += slab; // the loop's body
            if (ip[0] == KO_BC_DUP_TOP &&
                (unsigned)(ip[1] - KO_BC_STORE_FAST_MULTI) < KO_BC_STORE_FAST_MULTI_NUM) {
                loop.var = &LOCAL_OF_STORE_OP(ip[1]);
                loop.next = ip + 2;
            } else {
                loop.var = sp;
                loop.next = ip;
            }
            ip = loop.step;
            if (end == KO_OBJ_NULL) {
                end = sp[-1];
            }
            goto counted_step_sum; // the sum r is the one computed above
        }
        SET_TOP((ko_obj_t)(uintptr_t)r);
        ip += 1;
        DISPATCH();
    }

    entry_LOAD_FAST_MULTI: {
        const uintptr_t fast_base = FAST_OP_BASE();
        (void)fast_base;
        obj_shared = LOCAL_OF_LOAD_OP_WORD(fast_base);
        if (obj_shared == KO_OBJ_NULL) {
            MARK_EXC_IP();
            goto local_name_error;
        }
        // The small constants, the loads of locals and the stores to locals are one range of
        // opcodes: a single test sends every other follower to the plain push.
        static_assert(KO_BC_LOAD_FAST_MULTI ==
                          KO_BC_LOAD_CONST_SMALL_INT_MULTI + KO_BC_LOAD_CONST_SMALL_INT_MULTI_NUM &&
                      KO_BC_STORE_FAST_MULTI == KO_BC_LOAD_FAST_MULTI + KO_BC_LOAD_FAST_MULTI_NUM);
        unsigned next = *ip;
        if (next - KO_BC_LOAD_CONST_SMALL_INT_MULTI < KO_BC_LOAD_CONST_SMALL_INT_MULTI_NUM +
                                                          KO_BC_LOAD_FAST_MULTI_NUM +
                                                          KO_BC_STORE_FAST_MULTI_NUM) {
            if (next >= KO_BC_STORE_FAST_MULTI) {
                // A local copied into another (`y = x`): no trip through the stack.
                LOCAL_OF_STORE_OP_AT(fast_base, next) = obj_shared;
                op = ip[1];
                ip += 2;
                op_word = op * sizeof(void *);
                goto **(const void *const *)((const char *)entry_table + op_word);
            }
            if (next >= KO_BC_LOAD_FAST_MULTI) {
                // Two locals in a row (the operands of most comparisons and arithmetic).
                PUSH(obj_shared);
                obj_shared = LOCAL_OF_LOAD_OP_AT(fast_base, next);
                if (obj_shared != KO_OBJ_NULL) {
                    ip += 1;
                    PUSH(obj_shared);
                }
                DISPATCH();
            }
            if (ko_obj_is_small_int(obj_shared)) {
                // A small-integer local plus or minus a constant (`x + 1`, `i -= 1`), and the
                // result stored in a local: answered here when it stays a small integer, so
                // nothing can raise.
                unsigned bop = ip[1];
                ko_int_t k2 = 2 * ((ko_int_t)next - KO_BC_LOAD_CONST_SMALL_INT_MULTI -
                                   KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
                ko_int_t r;
                bool overflow;
                if (bop == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_INPLACE_ADD ||
                    bop == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_ADD) {
                    // Overflow when the sum's sign differs from both operands' signs.
                    uint32_t a = ko_obj_word(obj_shared), sum = a + (uint32_t)k2;
                    r = (ko_int_t)sum;
                    overflow = (ko_int_t)((a ^ sum) & ((uint32_t)k2 ^ sum)) < 0;
                } else if (bop == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_SUBTRACT ||
                           bop == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_INPLACE_SUBTRACT) {
                    overflow = __builtin_sub_overflow((ko_int_t)ko_obj_word(obj_shared), k2, &r);
                } else {
                    overflow = true;
                }
                if (!overflow) {
                    next = ip[2];
                    if (next - KO_BC_STORE_FAST_MULTI < KO_BC_STORE_FAST_MULTI_NUM) {
                        LOCAL_OF_STORE_OP(next) = (ko_obj_t)(uintptr_t)r;
                        ip += 3;
                        DISPATCH();
                    }
                    PUSH((ko_obj_t)(uintptr_t)r);
                    ip += 2;
                    DISPATCH();
                }
            }
        }
        PUSH(obj_shared);
        DISPATCH();
    }

    entry_STORE_FAST_MULTI:
        LOCAL_OF_STORE_OP_WORD(FAST_OP_BASE()) = POP();
        DISPATCH();

    entry_UNARY_OP_MULTI:
        MARK_EXC_IP();
        SET_TOP(ko_unary_op((ko_unary_op_t)(op - KO_BC_UNARY_OP_MULTI), TOP()));
        DISPATCH();

    entry_BINARY_OP_MULTI: {
        ko_obj_t rhs = POP();
        ko_obj_t lhs = TOP();
        ko_binary_op_t bop = (ko_binary_op_t)(op - KO_BC_BINARY_OP_MULTI);
        // Bitwise operations, division and modulo of two small integers are answered here,
        // without the call (comparisons, sums and products have handlers of their own).
        if (ko_obj_is_small_int(lhs) && ko_obj_is_small_int(rhs)) {
            ko_int_t a = (ko_int_t)ko_obj_word(lhs), b = (ko_int_t)ko_obj_word(rhs);
            switch (bop) {
                case KO_BINARY_OP_AND:
                case KO_BINARY_OP_INPLACE_AND: SET_TOP((ko_obj_t)(uintptr_t)(a & b)); DISPATCH();
                case KO_BINARY_OP_OR:
                case KO_BINARY_OP_INPLACE_OR: SET_TOP((ko_obj_t)(uintptr_t)(a | b)); DISPATCH();
                case KO_BINARY_OP_XOR:
                case KO_BINARY_OP_INPLACE_XOR:
                    SET_TOP((ko_obj_t)(uintptr_t)((a ^ b) | 1));
                    DISPATCH();
                case KO_BINARY_OP_FLOOR_DIVIDE:
                case KO_BINARY_OP_INPLACE_FLOOR_DIVIDE:
                case KO_BINARY_OP_MODULO:
                case KO_BINARY_OP_INPLACE_MODULO: {
                    // Division by zero is left to the general operation, which raises.
                    ko_int_t x = KO_OBJ_SMALL_INT_VALUE(lhs), y = KO_OBJ_SMALL_INT_VALUE(rhs);
                    if (y == 0) {
                        break;
                    }
                    // Both round towards minus infinity: the remainder takes the divisor's sign.
                    ko_int_t q = x / y, m = x % y;
                    if (m != 0 && ((m < 0) != (y < 0))) {
                        q -= 1;
                        m += y;
                    }
                    if (bop == KO_BINARY_OP_MODULO || bop == KO_BINARY_OP_INPLACE_MODULO) {
                        SET_TOP(KO_OBJ_NEW_SMALL_INT(m));
                        DISPATCH();
                    }
                    if (KO_SMALL_INT_FITS(q)) {
                        SET_TOP(KO_OBJ_NEW_SMALL_INT(q));
                        DISPATCH();
                    }
                    break;
                }
                default: break;
            }
        }
        MARK_EXC_IP();
        SET_TOP(ko_binary_op(bop, lhs, rhs));
        DISPATCH();
    }

    // Comparisons: two small integers compare as their words (2n + 1 orders like n), two floats
    // as floats; anything else takes the general operation. A comparison of small integers
    // directly followed by a conditional jump (every `if`, `while` and counted `for` test) jumps
    // at once instead of pushing a bool for the jump to pop; when the polling point after it
    // has work, the jump's own position is what the frame records.
#define COMPARE_FAST(cmp)                                                                          \
    {                                                                                              \
        ko_obj_t *base = sp - 1;                                                                   \
        ko_obj_t lhs = base[0], rhs = base[1];                                                     \
        if (ko_obj_word(lhs) & ko_obj_word(rhs) & 1) {                                             \
            unsigned next = *ip;                                                                   \
            if (LIKELY(next == KO_BC_POP_JUMP_IF_FALSE)) {                                         \
                if ((ko_int_t)ko_obj_word(lhs) cmp(ko_int_t) ko_obj_word(rhs)) {                   \
                    goto compare_not_taken;                                                        \
                }                                                                                  \
                goto compare_taken;                                                                \
            }                                                                                      \
            if (next == KO_BC_POP_JUMP_IF_TRUE) {                                                  \
                if ((ko_int_t)ko_obj_word(lhs) cmp(ko_int_t) ko_obj_word(rhs)) {                   \
                    goto compare_taken;                                                            \
                }                                                                                  \
                goto compare_not_taken;                                                            \
            }                                                                                      \
            cond = (ko_int_t)ko_obj_word(lhs) cmp(ko_int_t) ko_obj_word(rhs);                      \
            goto compare_result;                                                                   \
        }                                                                                          \
        if (ko_obj_is_float(lhs) && ko_obj_is_float(rhs)) {                                        \
            cond = compare_floats(op, lhs, rhs);                                                   \
            goto compare_result;                                                                   \
        }                                                                                          \
        goto entry_BINARY_OP_MULTI;                                                                \
    }
    entry_BINARY_LESS:
        COMPARE_FAST(<)
    entry_BINARY_MORE:
        COMPARE_FAST(>)
    entry_BINARY_EQUAL:
        COMPARE_FAST(==)
    entry_BINARY_LESS_EQUAL:
        COMPARE_FAST(<=)
    entry_BINARY_MORE_EQUAL:
        COMPARE_FAST(>=)
    entry_BINARY_NOT_EQUAL:
        COMPARE_FAST(!=)
#undef COMPARE_FAST

    // A comparison of small integers followed by its conditional jump, decided.
    // The polling point is tested before the jump, as for JUMP.
    compare_taken : {
        sp -= 2;
        if (UNLIKELY(poll_needed())) {
            code_state->ip = ip;
            ip += 1;
            DECODE_SLABEL;
            ip += slab;
            goto pending_exception_run;
        }
        // The short backward and forward jumps of loops and tests have a one-byte label.
        unsigned lab0 = ip[1];
        if (LIKELY(lab0 < 0x80)) {
            ip += (ko_int_t)lab0 + (2 - 0x40);
        } else {
            ip += (ko_int_t)((lab0 & 0x7f) | (ip[2] << 7)) + (3 - 0x4000);
        }
        DISPATCH();
    }
    compare_not_taken:
        sp -= 2;
        if (UNLIKELY(poll_needed())) {
            code_state->ip = ip;
            ip += (ip[1] & 0x80) ? 3 : 2; // past the jump and its label
            goto pending_exception_run;
        }
        ip += (ip[1] & 0x80) ? 3 : 2;
        DISPATCH();

    compare_result:
        if (*ip == KO_BC_POP_JUMP_IF_TRUE || *ip == KO_BC_POP_JUMP_IF_FALSE) {
            const uint8_t *at = ip;
            bool jump_if = *ip++ == KO_BC_POP_JUMP_IF_TRUE;
            DECODE_SLABEL;
            sp -= 2;
            if (cond == jump_if) {
                ip += slab;
            }
            POLL_AT(at);
            DISPATCH();
        }
        sp -= 1;
        SET_TOP(ko_obj_new_bool(cond));
        DISPATCH();

    // Sums, differences and products of two small integers (a sum of words adjusted by one is
    // the word of the sum unless it overflows; then the general operation makes a big integer)
    // and of two floats are computed here.
    entry_BINARY_ADD: {
        ko_obj_t rhs = sp[0], lhs = sp[-1];
        ko_int_t r;
        if ((ko_obj_word(lhs) & ko_obj_word(rhs) & 1) &&
            !__builtin_add_overflow((ko_int_t)ko_obj_word(lhs) - 1, (ko_int_t)ko_obj_word(rhs), &r)) {
            sp -= 1;
            SET_TOP((ko_obj_t)(uintptr_t)r);
            DISPATCH();
        }
        if (ko_obj_is_float(lhs) && ko_obj_is_float(rhs)) {
            sp -= 1;
            SET_TOP(ko_obj_new_float(ko_obj_float_get(lhs) + ko_obj_float_get(rhs)));
            DISPATCH();
        }
        goto entry_BINARY_OP_MULTI;
    }

    entry_BINARY_SUBTRACT: {
        ko_obj_t rhs = sp[0], lhs = sp[-1];
        ko_int_t r;
        if ((ko_obj_word(lhs) & ko_obj_word(rhs) & 1) &&
            !__builtin_sub_overflow((ko_int_t)ko_obj_word(lhs), (ko_int_t)ko_obj_word(rhs) - 1, &r)) {
            sp -= 1;
            SET_TOP((ko_obj_t)(uintptr_t)r);
            DISPATCH();
        }
        if (ko_obj_is_float(lhs) && ko_obj_is_float(rhs)) {
            sp -= 1;
            SET_TOP(ko_obj_new_float(ko_obj_float_get(lhs) - ko_obj_float_get(rhs)));
            DISPATCH();
        }
        goto entry_BINARY_OP_MULTI;
    }

    entry_BINARY_MULTIPLY: {
        ko_obj_t rhs = sp[0], lhs = sp[-1];
        if (ko_obj_word(lhs) & ko_obj_word(rhs) & 1) {
            ko_int_t x = KO_OBJ_SMALL_INT_VALUE(lhs), y = KO_OBJ_SMALL_INT_VALUE(rhs), r;
            if (!__builtin_mul_overflow(x, y, &r) && KO_SMALL_INT_FITS(r)) {
                sp -= 1;
                SET_TOP(KO_OBJ_NEW_SMALL_INT(r));
                DISPATCH();
            }
        } else if (ko_obj_is_float(lhs) && ko_obj_is_float(rhs)) {
            sp -= 1;
            SET_TOP(ko_obj_new_float(ko_obj_float_get(lhs) * ko_obj_float_get(rhs)));
            DISPATCH();
        }
        goto entry_BINARY_OP_MULTI;
    }

    entry_default: {
        ko_obj_t obj = ko_obj_new_exception_msg(&ko_type_NotImplementedError, KO_ERROR_TEXT("opcode"));
        nlr_pop();
        if (code_state != base_frame) {
            // The frame ends with this exception, without a handler search of its own; its
            // caller's call raises it.
            ko_assert((uint8_t *)code_state <= KO_STATE_THREAD(pystack_cur));
            LEAVE_FRAME();
            SET_FAST_OP_BASE((ko_obj_t *)exc_stack - 1);
            nlr.ret_val = KO_OBJ_TO_PTR(obj);
            goto exception_handler;
        }
        code_state->state[0] = obj;
        return KO_VM_RETURN_EXCEPTION;
    }

    pending_exception_check:
        if (!poll_needed()) {
            DISPATCH();
        }
    pending_exception_run:
        // Queued background callbacks, then a pending exception, raised at the instruction
        // code_state->ip records.
        ko_run_background_tasks();
        if (KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL) {
            ko_handle_pending_internal(KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
    dispatch_loop:
        DISPATCH();
    }

    // An exception arrived through the handler (or was raised by the loop itself).
    {
    exception_handler:
        // The frame running when the exception arose; a jump leaves only memory to read.
        ko_code_state_t *code_state = frame_now;
        ko_exc_stack_t *exc_stack = (ko_exc_stack_t *)(code_state->state + code_state->n_state);
    exception_in_frame:
        ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
        const uint8_t *code_ip = code_state->ip;

        if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                    KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
            if (*code_ip == KO_BC_FOR_ITER) {
                // A __next__ that raised StopIteration ends the loop.
                code_state->ip = ulabel_target(code_ip + 1);
                code_state->sp -= KO_OBJ_ITER_BUF_NSLOTS;
                goto outer_dispatch_loop;
            } else if (*code_ip == KO_BC_YIELD_FROM) {
                // The sub-iterator has finished: its value is the result of the yield from.
                *code_state->sp = ko_obj_exception_get_value(exc);
                code_state->ip = code_ip + 1;
                goto outer_dispatch_loop;
            }
        }

        if (exc != ko_const_GeneratorExit && *code_ip != KO_BC_END_FINALLY &&
            *code_ip != KO_BC_RAISE_LAST) {
            qstr block_name;
            size_t line = source_line_of(code_state->fun_bc, code_ip, &block_name);
            qstr source_file = code_state->fun_bc->context->constants.qstr_table[0];
            ko_obj_exception_add_traceback(exc, source_file, line, block_name);
        }

        // Entries whose handler is already running do not catch this exception.
        while (exc_sp >= exc_stack && exc_sp->handler <= code_ip) {
            exc_sp = exc_sp - 1;
        }

        if (exc_sp >= exc_stack) {
            code_state->ip = exc_sp->handler;
            ko_obj_t *sp = (ko_obj_t *)KO_TAGPTR_PTR(exc_sp->val_sp);
            exc_sp->prev_exc = exc;
            PUSH(exc);
            code_state->sp = sp;
            goto outer_dispatch_loop;
        }

        if (code_state != base_frame) {
            // Not handled in a frame this loop entered: the frame ends and its caller's call
            // raises the exception.
            ko_assert((uint8_t *)code_state <= KO_STATE_THREAD(pystack_cur));
            LEAVE_FRAME();
            SET_FAST_OP_BASE((ko_obj_t *)exc_stack - 1);
            goto exception_in_frame;
        }
        code_state->state[0] = exc;
        return KO_VM_RETURN_EXCEPTION;
    }
}
