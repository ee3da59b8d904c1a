// Fuzz target for number text and big-integer arithmetic. The first byte picks the test and its
// parameters; the rest is text:
//   - integer text in a base chosen by the first byte: what parses must print and read back as
//     the same value in base 10 and base 16;
//   - float text: what parses must have a repr that reads back as the same stored value, and
//     every format and precision must write within its buffer;
//   - two integers separated by a NUL: arithmetic identities must hold between the results
//     (division with remainder, add/subtract, and/or/xor, inversion, shifts, powers).
// Only the errors of bad input may be raised; a failed identity, a crash, a hang or a sanitizer
// report is a finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

alignas(16) uint8_t heap_mem[128 * 1024];

bool is_expected_error(ko_obj_t exc) {
    return fuzz::is_one_of(exc, {&ko_type_ValueError, &ko_type_OverflowError, &ko_type_MemoryError,
                                 &ko_type_ZeroDivisionError});
}

[[noreturn]] void finding(const char *what) {
    fprintf(stderr, "numbers_fuzz: %s\n", what);
    abort();
}

// Runs f under a handler; returns false when it raised one of the errors of bad input.
template <typename F> bool guarded(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return true;
    }
    if (!is_expected_error((ko_obj_t)nlr.ret_val)) {
        finding(qstr_str(ko_obj_get_type((ko_obj_t)nlr.ret_val)->name));
    }
    return false;
}

void check(bool ok, const char *what) {
    if (!ok) {
        finding(what);
    }
}

ko_obj_t op(ko_binary_op_t o, ko_obj_t a, ko_obj_t b) {
    return ko_binary_op(o, a, b);
}
bool eq(ko_obj_t a, ko_obj_t b) {
    return ko_obj_equal(a, b);
}
ko_obj_t S(ko_int_t v) {
    return KO_OBJ_NEW_SMALL_INT(v);
}

// The integer's text in base, read back in the same base.
void check_text_round_trip(ko_obj_t v, int base) {
    char local[16];
    char *buf = local;
    size_t size = sizeof(local), len;
    char *s = ko_obj_int_formatted(&buf, &size, &len, v, base, nullptr, 'a', 0);
    ko_obj_t back = ko_parse_num_integer(s, len, base, nullptr);
    check(eq(back, v), "integer text does not read back");
}

void integer_text(int base, const char *text, size_t len) {
    ko_obj_t v = KO_OBJ_NULL;
    if (guarded([&] { v = ko_parse_num_integer(text, len, base, nullptr); })) {
        guarded([&] {
            check_text_round_trip(v, 10);
            check_text_round_trip(v, 16);
        });
    }
}

void float_text(uint8_t sel, const char *text, size_t len) {
    ko_obj_t v = KO_OBJ_NULL;
    if (!guarded([&] { v = ko_parse_num_float(text, len, sel & 1, nullptr); })) {
        return;
    }
    float f = ko_obj_float_get(v);
    char buf[40];
    int n = ko_format_float(f, buf, 33, 'g', KO_FLOAT_REPR_PREC, 0);
    check(n == (int)strlen(buf), "repr length");
    if (f == f && f - f == 0) { // finite
        const char *t = buf[0] == '-' ? buf + 1 : buf;
        float back;
        check(ko_parse_float_internal(t, strlen(t), &back) == t + strlen(t), "repr does not parse");
        if (buf[0] == '-') {
            back = -back;
        }
        check(ko_obj_new_float(back) == v, "repr does not read back as the stored value");
    }
    static const char letters[] = {'e', 'f', 'g', 'E', 'F', 'G'};
    int prec = (sel >> 1) % 40 - 1;
    size_t size = (sel & 0x80) ? 33 : KO_FLOAT_FORMAT_MIN_BUF_SIZE;
    for (char letter : letters) {
        n = ko_format_float(f, buf, size, letter, prec, (sel & 0x40) ? '+' : 0);
        check(n >= 0 && (size_t)n < size && n == (int)strlen(buf), "formatted length");
    }
}

void arithmetic(uint8_t sel, const char *text, size_t len) {
    const char *nul = (const char *)memchr(text, 0, len);
    if (nul == nullptr) {
        return;
    }
    ko_obj_t a = KO_OBJ_NULL, b = KO_OBJ_NULL;
    if (!guarded([&] {
            a = ko_parse_num_integer(text, (size_t)(nul - text), 0, nullptr);
            b = ko_parse_num_integer(nul + 1, len - (size_t)(nul - text) - 1, 0, nullptr);
        })) {
        return;
    }
    guarded([&] {
        check(eq(op(KO_BINARY_OP_SUBTRACT, op(KO_BINARY_OP_ADD, a, b), b), a), "(a + b) - b");
        ko_obj_t and_ = op(KO_BINARY_OP_AND, a, b), or_ = op(KO_BINARY_OP_OR, a, b);
        check(eq(op(KO_BINARY_OP_ADD, and_, or_), op(KO_BINARY_OP_ADD, a, b)), "(a & b) + (a | b)");
        check(eq(op(KO_BINARY_OP_XOR, a, b), op(KO_BINARY_OP_SUBTRACT, or_, and_)), "a ^ b");
        check(eq(ko_unary_op(KO_UNARY_OP_INVERT, a),
                 op(KO_BINARY_OP_SUBTRACT, ko_unary_op(KO_UNARY_OP_NEGATIVE, a), S(1))),
              "~a");
        if (ko_obj_int_sign(b) != 0) {
            ko_obj_t q = op(KO_BINARY_OP_FLOOR_DIVIDE, a, b), r = op(KO_BINARY_OP_MODULO, a, b);
            check(eq(op(KO_BINARY_OP_ADD, op(KO_BINARY_OP_MULTIPLY, q, b), r), a), "q * b + r");
            check(ko_obj_int_sign(r) == 0 || ko_obj_int_sign(r) == ko_obj_int_sign(b), "sign of r");
            check(eq(op(KO_BINARY_OP_LESS, ko_unary_op(KO_UNARY_OP_ABS, r),
                        ko_unary_op(KO_UNARY_OP_ABS, b)),
                     ko_const_true),
                  "|r| < |b|");
            check(eq(op(KO_BINARY_OP_FLOOR_DIVIDE, op(KO_BINARY_OP_MULTIPLY, a, b), b), a),
                  "a * b // b");
        }
        ko_obj_t k = S(sel % 200);
        ko_obj_t shifted = op(KO_BINARY_OP_LSHIFT, a, k);
        check(eq(op(KO_BINARY_OP_RSHIFT, shifted, k), a), "(a << k) >> k");
        check(eq(op(KO_BINARY_OP_RSHIFT, a, k),
                 op(KO_BINARY_OP_FLOOR_DIVIDE, a, op(KO_BINARY_OP_POWER, S(2), k))),
              "a >> k");
        ko_obj_t e = S(sel % 12);
        ko_obj_t p = op(KO_BINARY_OP_POWER, a, e);
        ko_obj_t m = S(1);
        for (int i = 0; i < (int)(sel % 12); ++i) {
            m = op(KO_BINARY_OP_MULTIPLY, m, a);
        }
        check(eq(p, m), "a ** e");
        check_text_round_trip(p, 10);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fuzz::fresh_interpreter(heap_mem);
    uint8_t sel = data[0];
    const char *text = (const char *)data + 1;
    size_t len = size - 1;
    switch (sel % 3) {
        case 0: integer_text((sel >> 2) % 38, text, len); break;
        case 1: float_text(sel, text, len); break;
        default: arithmetic(sel, text, len); break;
    }
    gc_deinit();
    return 0;
}
