// Bytecode format: opcodes with their operand encodings, and the encoders and
// decoders of the function block (signature, sizes, names, line table, cells).
// Precompiled files carry this block byte for byte, so every encoding here is
// an external format and must not change.
//
// Layout of a function block (`fun_data`):
//   signature   n_state-1, n_exc_stack, scope flags, n_pos_args, n_kwonly_args,
//               n_def_pos_args, packed by ko_bc_prelude_sig_encode (1+ bytes)
//   sizes       n_info and n_cell, packed by ko_bc_prelude_size_encode (1+ bytes)
//   code info   n_info bytes: simple name (qstr table index), one name per
//               argument slot (the name `*` for closed-over cell slots), then
//               the line-number table up to the end of the code info
//   cell list   n_cell bytes: slot numbers to turn into cells at entry
//   bytecode    the instructions
//
// An instruction is an opcode byte and an operand whose format is fixed by the
// opcode's upper nibble (KO_BC_FORMAT); three opcodes carry one extra byte.
#ifndef KORU_PY_BC_H
#define KORU_PY_BC_H

#include <cstddef>
#include <cstdint>

// Operand formats.
#define KO_BC_FORMAT_BYTE     (0)
#define KO_BC_FORMAT_QSTR     (1)
#define KO_BC_FORMAT_VAR_UINT (2)
#define KO_BC_FORMAT_OFFSET   (3)

// Two bits per opcode nibble: 0x0 byte, 0x1 qstr, 0x2-0x3 uint, 0x4 offset, rest byte.
#define KO_BC_FORMAT(op) ((0x000003a4 >> (2 * ((op) >> 4))) & 3)

// MAKE_CLOSURE, MAKE_CLOSURE_DEFARGS and UNWIND_JUMP are followed by one extra byte.
#define KO_BC_MASK_EXTRA_BYTE (0x9e)

#define KO_BC_BASE_RESERVED (0x00)
#define KO_BC_BASE_QSTR_O   (0x10)
#define KO_BC_BASE_VINT_E   (0x20)
#define KO_BC_BASE_VINT_O   (0x30)
#define KO_BC_BASE_JUMP_E   (0x40)
#define KO_BC_BASE_BYTE_O   (0x50)
#define KO_BC_BASE_BYTE_E   (0x60)

#define KO_BC_LOAD_CONST_STRING (KO_BC_BASE_QSTR_O + 0x00)
#define KO_BC_LOAD_NAME         (KO_BC_BASE_QSTR_O + 0x01)
#define KO_BC_LOAD_GLOBAL       (KO_BC_BASE_QSTR_O + 0x02)
#define KO_BC_LOAD_ATTR         (KO_BC_BASE_QSTR_O + 0x03)
#define KO_BC_LOAD_METHOD       (KO_BC_BASE_QSTR_O + 0x04)
#define KO_BC_LOAD_SUPER_METHOD (KO_BC_BASE_QSTR_O + 0x05)
#define KO_BC_STORE_NAME        (KO_BC_BASE_QSTR_O + 0x06)
#define KO_BC_STORE_GLOBAL      (KO_BC_BASE_QSTR_O + 0x07)
#define KO_BC_STORE_ATTR        (KO_BC_BASE_QSTR_O + 0x08)
#define KO_BC_DELETE_NAME       (KO_BC_BASE_QSTR_O + 0x09)
#define KO_BC_DELETE_GLOBAL     (KO_BC_BASE_QSTR_O + 0x0a)
#define KO_BC_IMPORT_NAME       (KO_BC_BASE_QSTR_O + 0x0b)
#define KO_BC_IMPORT_FROM       (KO_BC_BASE_QSTR_O + 0x0c)

#define KO_BC_MAKE_CLOSURE          (KO_BC_BASE_VINT_E + 0x00) // child index, extra byte
#define KO_BC_MAKE_CLOSURE_DEFARGS  (KO_BC_BASE_VINT_E + 0x01) // child index, extra byte
#define KO_BC_LOAD_CONST_SMALL_INT  (KO_BC_BASE_VINT_E + 0x02) // signed number
#define KO_BC_LOAD_CONST_OBJ        (KO_BC_BASE_VINT_E + 0x03) // object table index
#define KO_BC_LOAD_FAST_N           (KO_BC_BASE_VINT_E + 0x04)
#define KO_BC_LOAD_DEREF            (KO_BC_BASE_VINT_E + 0x05)
#define KO_BC_STORE_FAST_N          (KO_BC_BASE_VINT_E + 0x06)
#define KO_BC_STORE_DEREF           (KO_BC_BASE_VINT_E + 0x07)
#define KO_BC_DELETE_FAST           (KO_BC_BASE_VINT_E + 0x08)
#define KO_BC_DELETE_DEREF          (KO_BC_BASE_VINT_E + 0x09)
#define KO_BC_BUILD_TUPLE           (KO_BC_BASE_VINT_E + 0x0a)
#define KO_BC_BUILD_LIST            (KO_BC_BASE_VINT_E + 0x0b)
#define KO_BC_BUILD_MAP             (KO_BC_BASE_VINT_E + 0x0c)
#define KO_BC_BUILD_SET             (KO_BC_BASE_VINT_E + 0x0d)
#define KO_BC_BUILD_SLICE           (KO_BC_BASE_VINT_E + 0x0e)
#define KO_BC_STORE_COMP            (KO_BC_BASE_VINT_E + 0x0f)
#define KO_BC_UNPACK_SEQUENCE       (KO_BC_BASE_VINT_O + 0x00)
#define KO_BC_UNPACK_EX             (KO_BC_BASE_VINT_O + 0x01)
#define KO_BC_MAKE_FUNCTION         (KO_BC_BASE_VINT_O + 0x02)
#define KO_BC_MAKE_FUNCTION_DEFARGS (KO_BC_BASE_VINT_O + 0x03)
#define KO_BC_CALL_FUNCTION         (KO_BC_BASE_VINT_O + 0x04)
#define KO_BC_CALL_FUNCTION_VAR_KW  (KO_BC_BASE_VINT_O + 0x05)
#define KO_BC_CALL_METHOD           (KO_BC_BASE_VINT_O + 0x06)
#define KO_BC_CALL_METHOD_VAR_KW    (KO_BC_BASE_VINT_O + 0x07)

#define KO_BC_UNWIND_JUMP          (KO_BC_BASE_JUMP_E + 0x00) // signed label, extra byte
#define KO_BC_JUMP                 (KO_BC_BASE_JUMP_E + 0x02) // signed label
#define KO_BC_POP_JUMP_IF_TRUE     (KO_BC_BASE_JUMP_E + 0x03) // signed label
#define KO_BC_POP_JUMP_IF_FALSE    (KO_BC_BASE_JUMP_E + 0x04) // signed label
#define KO_BC_JUMP_IF_TRUE_OR_POP  (KO_BC_BASE_JUMP_E + 0x05) // forward label
#define KO_BC_JUMP_IF_FALSE_OR_POP (KO_BC_BASE_JUMP_E + 0x06) // forward label
#define KO_BC_SETUP_WITH           (KO_BC_BASE_JUMP_E + 0x07) // forward label
#define KO_BC_SETUP_EXCEPT         (KO_BC_BASE_JUMP_E + 0x08) // forward label
#define KO_BC_SETUP_FINALLY        (KO_BC_BASE_JUMP_E + 0x09) // forward label
#define KO_BC_POP_EXCEPT_JUMP      (KO_BC_BASE_JUMP_E + 0x0a) // forward label
#define KO_BC_FOR_ITER             (KO_BC_BASE_JUMP_E + 0x0b) // forward label

#define KO_BC_LOAD_CONST_FALSE (KO_BC_BASE_BYTE_O + 0x00)
#define KO_BC_LOAD_CONST_NONE  (KO_BC_BASE_BYTE_O + 0x01)
#define KO_BC_LOAD_CONST_TRUE  (KO_BC_BASE_BYTE_O + 0x02)
#define KO_BC_LOAD_NULL        (KO_BC_BASE_BYTE_O + 0x03)
#define KO_BC_LOAD_BUILD_CLASS (KO_BC_BASE_BYTE_O + 0x04)
#define KO_BC_LOAD_SUBSCR      (KO_BC_BASE_BYTE_O + 0x05)
#define KO_BC_STORE_SUBSCR     (KO_BC_BASE_BYTE_O + 0x06)
#define KO_BC_DUP_TOP          (KO_BC_BASE_BYTE_O + 0x07)
#define KO_BC_DUP_TOP_TWO      (KO_BC_BASE_BYTE_O + 0x08)
#define KO_BC_POP_TOP          (KO_BC_BASE_BYTE_O + 0x09)
#define KO_BC_ROT_TWO          (KO_BC_BASE_BYTE_O + 0x0a)
#define KO_BC_ROT_THREE        (KO_BC_BASE_BYTE_O + 0x0b)
#define KO_BC_WITH_CLEANUP     (KO_BC_BASE_BYTE_O + 0x0c)
#define KO_BC_END_FINALLY      (KO_BC_BASE_BYTE_O + 0x0d)
#define KO_BC_GET_ITER         (KO_BC_BASE_BYTE_O + 0x0e)
#define KO_BC_GET_ITER_STACK   (KO_BC_BASE_BYTE_O + 0x0f)
#define KO_BC_STORE_MAP        (KO_BC_BASE_BYTE_E + 0x02)
#define KO_BC_RETURN_VALUE     (KO_BC_BASE_BYTE_E + 0x03)
#define KO_BC_RAISE_LAST       (KO_BC_BASE_BYTE_E + 0x04)
#define KO_BC_RAISE_OBJ        (KO_BC_BASE_BYTE_E + 0x05)
#define KO_BC_RAISE_FROM       (KO_BC_BASE_BYTE_E + 0x06)
#define KO_BC_YIELD_VALUE      (KO_BC_BASE_BYTE_E + 0x07)
#define KO_BC_YIELD_FROM       (KO_BC_BASE_BYTE_E + 0x08)
#define KO_BC_IMPORT_STAR      (KO_BC_BASE_BYTE_E + 0x09)

#define KO_BC_LOAD_CONST_SMALL_INT_MULTI        (0x70) // 64 opcodes: -16 to 47
#define KO_BC_LOAD_CONST_SMALL_INT_MULTI_NUM    (64)
#define KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)
#define KO_BC_LOAD_FAST_MULTI                   (0xb0) // 16 opcodes: slots 0 to 15
#define KO_BC_LOAD_FAST_MULTI_NUM               (16)
#define KO_BC_STORE_FAST_MULTI                  (0xc0) // 16 opcodes: slots 0 to 15
#define KO_BC_STORE_FAST_MULTI_NUM              (16)
#define KO_BC_UNARY_OP_MULTI                    (0xd0) // 4 opcodes: POSITIVE to NOT
#define KO_BC_UNARY_OP_MULTI_NUM                (4)
#define KO_BC_BINARY_OP_MULTI                   (0xd7) // 35 opcodes: LESS to POWER
#define KO_BC_BINARY_OP_MULTI_NUM               (35)

// Bit of UNWIND_JUMP's extra byte: the jump also leaves a `for` loop.
#define KO_BC_UNWIND_JUMP_FROM_FOR (0x80)

// Line-number table limits of the two entry forms.
#define KO_BC_LINE_ONE_BYTE_MAX_BYTES (31)
#define KO_BC_LINE_ONE_BYTE_MAX_LINES (3)
#define KO_BC_LINE_TWO_BYTE_MAX_BYTES (15)
#define KO_BC_LINE_TWO_BYTE_MAX_LINES (2047)

// True for the byte values that are assigned opcodes.
bool ko_bc_is_opcode(unsigned op);

// Number of bytes an instruction at `ip` occupies (opcode, operand, extra byte).
size_t ko_bc_opcode_size(const uint8_t *ip);

// Signature of a function block, as stored in its first bytes.
struct ko_bc_prelude_sig_t {
    size_t n_state;
    size_t n_exc_stack;
    size_t scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// Writes the signature one byte at a time through `out_byte`.
template <typename Out>
inline void ko_bc_prelude_sig_encode(size_t n_state, size_t n_exc_stack, size_t scope_flags,
                                     size_t n_pos_args, size_t n_kwonly_args, size_t n_def_pos_args,
                                     Out out_byte) {
    size_t S = n_state - 1, E = n_exc_stack, F = scope_flags, A = n_pos_args;
    size_t K = n_kwonly_args, D = n_def_pos_args;
    uint8_t z = (uint8_t)((S & 0xf) << 3 | (E & 1) << 2 | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    while (S | E | F | A | K | D) {
        out_byte((uint8_t)(0x80 | z));
        z = (uint8_t)((F & 1) << 6 | (S & 3) << 4 | (K & 1) << 3 | (A & 1) << 2 | (E & 1) << 1 |
                      (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    out_byte(z);
}

// Decodes the signature at *ip and advances *ip past it.
ko_bc_prelude_sig_t ko_bc_prelude_sig_decode(const uint8_t **ip);

template <typename Out> inline void ko_bc_prelude_size_encode(size_t I, size_t C, Out out_byte) {
    do {
        uint8_t z = (uint8_t)((I & 0x3f) << 1 | (C & 1));
        C >>= 1;
        I >>= 6;
        if (C | I) {
            z |= 0x80;
        }
        out_byte(z);
    } while (C | I);
}

// Decodes the size field at *ip into n_info and n_cell and advances *ip past it.
void ko_bc_prelude_size_decode(const uint8_t **ip, size_t *n_info, size_t *n_cell);

// Unsigned numbers: 7 bits per byte, most significant group first, bit 7 = more follow.
template <typename Out> inline void ko_encode_uint(size_t val, Out out_byte) {
    uint8_t buf[(sizeof(size_t) * 8 + 6) / 7];
    uint8_t *p = buf + sizeof(buf);
    do {
        *--p = val & 0x7f;
        val >>= 7;
    } while (val != 0);
    while (p != buf + sizeof(buf) - 1) {
        out_byte((uint8_t)(*p++ | 0x80));
    }
    out_byte(*p);
}

size_t ko_decode_uint(const uint8_t **ptr);
size_t ko_decode_uint_value(const uint8_t *ptr);
const uint8_t *ko_decode_uint_skip(const uint8_t *ptr);

// Signed operand of LOAD_CONST_SMALL_INT: 7-bit groups, bit 6 of the first group
// is the sign.
template <typename Out> inline void ko_encode_signed(intptr_t val, Out out_byte) {
    uint8_t buf[(sizeof(intptr_t) * 8 + 13) / 7];
    uint8_t *p = buf + sizeof(buf);
    do {
        *--p = (uint8_t)(val & 0x7f);
        val >>= 7; // arithmetic shift keeps the sign
    } while (val != 0 && val != -1);
    // A leading group whose bit 6 disagrees with the sign needs one more group.
    if (val == 0 && (*p & 0x40)) {
        *--p = 0;
    } else if (val == -1 && !(*p & 0x40)) {
        *--p = 0x7f;
    }
    while (p != buf + sizeof(buf) - 1) {
        out_byte((uint8_t)(*p++ | 0x80));
    }
    out_byte(*p);
}

intptr_t ko_decode_signed(const uint8_t **ptr);

// Jump operands. A label operand is an offset from the address after it.
size_t ko_bc_decode_ulabel(const uint8_t **ptr);
intptr_t ko_bc_decode_slabel(const uint8_t **ptr);

// Parsed view of a function block's prelude, for the decoders of later parts.
struct ko_bc_prelude_t {
    ko_bc_prelude_sig_t sig;
    size_t n_info;
    size_t n_cell;
    const uint8_t *code_info; // start of the code info (simple name first)
    const uint8_t *line_info; // start of the line-number table
    const uint8_t *line_end;  // end of the code info
    const uint8_t *cells;     // start of the cell list
    const uint8_t *bytecode;  // first instruction
    size_t name_index;        // qstr table index of the simple name
};

void ko_bc_prelude_decode(const uint8_t *fun_data, ko_bc_prelude_t *prelude);

// Source line of the instruction at bytecode offset `bc_offset`, from the
// line-number table [line_info, line_end).
size_t ko_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_end, size_t bc_offset);

// Follows every path through the instructions [code, code + len) of a function block whose
// operands and jumps are already known to be in range, and tells whether the value stack stays
// within `stack_limit` slots (never below empty) and the handler stack within `n_exc_stack`
// records; see py/bcstack.cpp. Takes memory for a few words per jump target.
bool ko_bc_check_stack(const uint8_t *code, size_t len, size_t stack_limit, size_t n_exc_stack);

#endif // KORU_PY_BC_H
