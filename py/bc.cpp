// Decoders of the bytecode format: prelude, numbers, labels, line table, and
// instruction sizes. The encoders are templates in bc.h.
#include "py/bc.h"

// The assigned opcode values as inclusive ranges; everything else is not an opcode.
static constexpr struct {
    // Both ends are inclusive. The range from LOAD_CONST_SMALL_INT_MULTI covers four adjacent
    // families, 0x70 to 0xd3; 0xd4 to 0xd6 stay unassigned before the binary operators.
    uint8_t first, last;
} opcode_ranges[] = {
    {KO_BC_LOAD_CONST_STRING, KO_BC_IMPORT_FROM},
    {KO_BC_MAKE_CLOSURE, KO_BC_CALL_METHOD_VAR_KW},
    {KO_BC_UNWIND_JUMP, KO_BC_UNWIND_JUMP},
    {KO_BC_JUMP, KO_BC_FOR_ITER},
    {KO_BC_LOAD_CONST_FALSE, KO_BC_GET_ITER_STACK},
    {KO_BC_STORE_MAP, KO_BC_IMPORT_STAR},
    {KO_BC_LOAD_CONST_SMALL_INT_MULTI, KO_BC_UNARY_OP_MULTI + KO_BC_UNARY_OP_MULTI_NUM - 1},
    {KO_BC_BINARY_OP_MULTI, KO_BC_BINARY_OP_MULTI + KO_BC_BINARY_OP_MULTI_NUM - 1},
};

bool ko_bc_is_opcode(unsigned op) {
    for (const auto &r : opcode_ranges) {
        if (r.first <= op && op <= r.last) {
            return true;
        }
    }
    return false;
}

size_t ko_bc_opcode_size(const uint8_t *ip) {
    const uint8_t *start = ip;
    unsigned op = *ip++;
    switch (KO_BC_FORMAT(op)) {
        case KO_BC_FORMAT_QSTR:
        case KO_BC_FORMAT_VAR_UINT: ip = ko_decode_uint_skip(ip); break;
        case KO_BC_FORMAT_OFFSET: ip += (*ip & 0x80) ? 2 : 1; break;
        default: break;
    }
    // The mask also matches some unassigned values, such as 0x00, so the size is meaningful just
    // for assigned opcodes.
    if ((op & KO_BC_MASK_EXTRA_BYTE) == 0) {
        ++ip;
    }
    return (size_t)(ip - start);
}

// Reverses ko_bc_prelude_sig_encode. The bytes 0x99 0x14 give S = 3 + 16 = 19 and A = 1 + 4 = 5,
// hence n_state 20 and five positional arguments.
ko_bc_prelude_sig_t ko_bc_prelude_sig_decode(const uint8_t **ip) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    ko_bc_prelude_sig_t sig = {};
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t A = z & 3;
    size_t F = 0, K = 0, D = 0;
    // Each further byte adds higher bits. S, A and E start above the 4, 2 and 1 bits of the first
    // byte; F, K and D have none there and start at bit 0.
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *p++;
        F |= (size_t)((z >> 6) & 1) << n;
        S |= (size_t)((z >> 4) & 3) << (4 + 2 * n);
        K |= (size_t)((z >> 3) & 1) << n;
        A |= (size_t)((z >> 2) & 1) << (2 + n);
        E |= (size_t)((z >> 1) & 1) << (1 + n);
        D |= (size_t)(z & 1) << n;
    }
    sig.n_state = S + 1;
    sig.n_exc_stack = E;
    sig.scope_flags = F;
    sig.n_pos_args = A;
    sig.n_kwonly_args = K;
    sig.n_def_pos_args = D;
    *ip = p;
    return sig;
}

// Each byte carries six bits of n_info and one of n_cell, lowest first: 0x8d 0x02 gives n_info 6 +
// 64 = 70 and n_cell 1.
void ko_bc_prelude_size_decode(const uint8_t **ip, size_t *n_info, size_t *n_cell) {
    const uint8_t *p = *ip;
    size_t I = 0, C = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        z = *p++;
        C |= (size_t)(z & 1) << n;
        I |= (size_t)((z >> 1) & 0x3f) << (6 * n);
        ++n;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
    *ip = p;
}

size_t ko_decode_uint(const uint8_t **ptr) {
    size_t val = 0;
    const uint8_t *p = *ptr;
    uint8_t b;
    do {
        b = *p++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return val;
}

// Advances just its own copy of the pointer, so the caller's position stays put.
size_t ko_decode_uint_value(const uint8_t *ptr) {
    return ko_decode_uint(&ptr);
}

const uint8_t *ko_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

intptr_t ko_decode_signed(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    // Starting from all ones extends the sign: 0x7f decodes to -1, while 64 needs a leading zero
    // group, 0x80 0x40.
    intptr_t val = (*p & 0x40) ? -1 : 0;
    uint8_t b;
    do {
        b = *p++;
        // The shift is done unsigned because left-shifting a negative value is undefined before
        // C++20.
        val = (intptr_t)((uintptr_t)val << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return val;
}

// The low seven bits come first, unlike in ko_decode_uint: 0x81 0x02 is 1 + 256 = 257.
size_t ko_bc_decode_ulabel(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    size_t v = *p++;
    if (v & 0x80) {
        v = (v & 0x7f) | ((size_t)*p++ << 7);
    }
    *ptr = p;
    return v;
}

intptr_t ko_bc_decode_slabel(const uint8_t **ptr) {
    // The width must be read before decoding moves the pointer, as it selects the bias. One byte
    // spans -64 to 63, two bytes -16384 to 16383.
    bool two = (**ptr & 0x80) != 0;
    intptr_t v = (intptr_t)ko_bc_decode_ulabel(ptr);
    return v - (two ? 0x4000 : 0x40);
}

void ko_bc_prelude_decode(const uint8_t *fun_data, ko_bc_prelude_t *prelude) {
    const uint8_t *ip = fun_data;
    prelude->sig = ko_bc_prelude_sig_decode(&ip);
    ko_bc_prelude_size_decode(&ip, &prelude->n_info, &prelude->n_cell);
    prelude->code_info = ip;
    prelude->line_end = ip + prelude->n_info;
    prelude->cells = prelude->line_end;
    prelude->bytecode = prelude->cells + prelude->n_cell;
    prelude->name_index = ko_decode_uint(&ip);
    // Skipping one name per argument slot leaves ip at the line table.
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; ++i) {
        ip = ko_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
}

size_t ko_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_end, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_end) {
        size_t b, l;
        uint8_t c = *line_info;
        if ((c & 0x80) == 0) {
            b = c & 0x1f;
            l = c >> 5;
            line_info += 1;
        } else {
            b = c & 0xf;
            // Bits 4 to 6 of the first byte become bits 8 to 10 of the line step: 0x95 0x01 means
            // 5 bytes, 257 lines.
            l = ((size_t)(c << 4) & 0x700) | line_info[1];
            line_info += 2;
        }
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}
