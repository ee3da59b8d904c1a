// Big integers and float text on the board itself (Thumb code, software floating point): the
// reference tables of the host unit tests must give the same answers here, and thousand-digit
// products and conversions report what they cost in instructions.
#include "board_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/mpz.h"
#include "py/nlr.h"
#include "py/parsenum.h"
#include "tests/unit/number_cases.h"

// Every digit buffer is freed when its number is done with, so no collection is needed.

namespace {

using number_cases::arith_case;
using number_cases::arith_cases;
using number_cases::format_case;
using number_cases::format_cases;
using number_cases::text_case;
using number_cases::text_cases;

// Each test that needs a heap calls gc_init on this block again, so nothing carries over from the
// test before.
alignas(16) uint8_t heap[40 * 1024];

// The sign is split off because mpz_set_from_str takes it as a flag: "-42" is passed as "42" with
// neg true.
void set_dec(mpz_t *z, const char *dec) {
    bool neg = *dec == '-';
    const char *d = neg ? dec + 1 : dec;
    mpz_set_from_str(z, d, strlen(d), neg, 10);
}

// Decimal text of z in buf (of size n); false when it would not fit.
bool dec_text(const mpz_t *z, char *buf, size_t n) {
    // A decimal digit carries more than 3 bits, so bits / 3 is never too few digits, and the 4
    // covers rounding, sign and terminator. For 64 bits this asks for 25 bytes, where 22 are
    // enough. A buffer of 700 takes numbers of up to 2090 bits.
    if (mpz_max_num_bits(z) / 3 + 4 > n) {
        return false;
    }
    mpz_as_str_inpl(z, 10, "", 'a', 0, buf);
    return true;
}

// The free-running counter advances with executed instructions under the virtual clock (100
// million per second nominal, 32768 subticks per second).
volatile uint32_t *const tick_counter = reinterpret_cast<volatile uint32_t *>(0x40001000);
uint32_t instructions_since(uint32_t start) {
    // The unsigned subtraction survives one wrap of the counter, and the 64-bit product avoids
    // overflow before the division. One subtick is about 3051 instructions, so shorter work may
    // show as 0.
    return (uint32_t)((uint64_t)(*tick_counter - start) * 100000000 / 32768);
}

void report(const char *what, uint32_t instructions) {
    char line[80];
    snprintf(line, sizeof(line), "  %s: about %lu instructions\r\n", what,
             (unsigned long)instructions);
    board_test_print(line);
}

} // namespace

BOARD_TEST(mpz_matches_the_reference_table) {
    gc_init(heap, heap + sizeof(heap));
    static char got[700];
    unsigned bad = 0;
    for (const arith_case &c : arith_cases) {
        mpz_t a, b, r, q;
        mpz_init_zero(&a);
        mpz_init_zero(&b);
        mpz_init_zero(&r);
        mpz_init_zero(&q);
        set_dec(&a, c.lhs);
        set_dec(&b, c.rhs);
        // Only the shifts use this value. For the other operators the right operand may be far
        // beyond a long, and the number is then ignored.
        long small = strtol(c.rhs, nullptr, 10);
        bool known = true;
        // Each branch leaves its answer in r. mpz_divmod_inpl writes the quotient to its first
        // argument and the remainder to its second, so "//" passes r first and "%" passes it
        // second, with q taking the unwanted half.
        if (!strcmp(c.op, "+"))
            mpz_add_inpl(&r, &a, &b);
        else if (!strcmp(c.op, "-"))
            mpz_sub_inpl(&r, &a, &b);
        else if (!strcmp(c.op, "*"))
            mpz_mul_inpl(&r, &a, &b);
        else if (!strcmp(c.op, "//"))
            mpz_divmod_inpl(&r, &q, &a, &b);
        else if (!strcmp(c.op, "%"))
            mpz_divmod_inpl(&q, &r, &a, &b);
        else if (!strcmp(c.op, "&"))
            mpz_and_inpl(&r, &a, &b);
        else if (!strcmp(c.op, "|"))
            mpz_or_inpl(&r, &a, &b);
        else if (!strcmp(c.op, "^"))
            mpz_xor_inpl(&r, &a, &b);
        else if (!strcmp(c.op, "<<"))
            mpz_shl_inpl(&r, &a, (size_t)small);
        else if (!strcmp(c.op, ">>"))
            mpz_shr_inpl(&r, &a, (size_t)small);
        else if (!strcmp(c.op, "**"))
            mpz_pow_inpl(&r, &a, &b);
        else if (!strcmp(c.op, "~"))
            mpz_not_inpl(&r, &a);
        else if (!strcmp(c.op, "neg"))
            mpz_neg_inpl(&r, &a);
        else if (!strcmp(c.op, "abs"))
            mpz_abs_inpl(&r, &a);
        else
            known = false;
        // Only rows with a listed operator and a result that fits the buffer are compared.
        if (known && dec_text(&r, got, sizeof(got)) && strcmp(got, c.expected) != 0) {
            // Every mismatch is counted, but only the first five are printed, which keeps the
            // output short.
            if (bad++ < 5) {
                // A negated string literal is false, so this check fails each time it is reached
                // and its text serves as the message.
                BT_CHECK(!"mpz result differs");
                board_test_print("    ");
                board_test_print(c.lhs);
                board_test_print(c.op);
                board_test_print(c.rhs);
                board_test_print("\r\n");
            }
        }
        // All four are released for each row, used or not, so the heap only has to hold one row's
        // numbers at a time.
        mpz_deinit(&a);
        mpz_deinit(&b);
        mpz_deinit(&r);
        mpz_deinit(&q);
    }
    BT_CHECK_EQ(bad, 0u);
}

BOARD_TEST(mpz_text_in_every_base_matches_the_reference) {
    gc_init(heap, heap + sizeof(heap));
    static char got[3500];
    unsigned bad = 0;
    for (const text_case &c : text_cases) {
        mpz_t z;
        mpz_init_zero(&z);
        set_dec(&z, c.value);
        const char *prefix = c.base == 16 ? "0x" : c.base == 8 ? "0o" : c.base == 2 ? "0b" : "";
        // No length is passed here, so the buffer must hold the longest text in the table,
        // including sign, prefix, separators and terminator.
        mpz_as_str_inpl(&z, c.base, prefix, 'a', c.sep, got);
        // bad is incremented only when the texts differ, because the right side of the && is not
        // evaluated otherwise.
        if (strcmp(got, c.expected) != 0 && bad++ < 3) {
            BT_CHECK(!"mpz text differs");
        }
        mpz_deinit(&z);
    }
    BT_CHECK_EQ(bad, 0u);
}

BOARD_TEST(float_text_matches_the_single_precision_model) {
    unsigned bad = 0;
    char buf[40];
    for (const format_case &c : format_cases) {
        float f;
        // Copies the bit pattern itself, so the case is exact and does not depend on parsing a
        // decimal text.
        memcpy(&f, &c.bits, 4);
        ko_format_float(f, buf, c.buf_size, c.fmt, c.prec, 0);
        if (strcmp(buf, c.expected) != 0 && bad++ < 5) {
            BT_CHECK(!"float text differs");
            board_test_print("    got ");
            board_test_print(buf);
            board_test_print(" want ");
            board_test_print(c.expected);
            board_test_print("\r\n");
        }
    }
    BT_CHECK_EQ(bad, 0u);
}

BOARD_TEST(thousand_digit_products_and_conversions) {
    gc_init(heap, heap + sizeof(heap));
    static char text[2100];
    for (int i = 0; i < 1000; ++i) {
        // The digits run from 1 to 9 without a zero, so the number has exactly 1000 digits. The i
        // / 13 term shifts the pattern as it goes: index 0 gives 1, index 1 gives 8 and index 13
        // gives 3.
        text[i] = (char)('1' + (i * 7 + i / 13) % 9);
    }
    text[1000] = '\0';
    mpz_t a, b, p, q, r;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_init_zero(&p);
    mpz_init_zero(&q);
    mpz_init_zero(&r);

    uint32_t t = *tick_counter;
    mpz_set_from_str(&a, text, 1000, false, 10);
    report("parse 1000 decimal digits", instructions_since(t));
    // The first digit was 1, so b differs from a in its leading digit only.
    text[0] = '9';
    mpz_set_from_str(&b, text, 1000, false, 10);

    t = *tick_counter;
    mpz_mul_inpl(&p, &a, &b);
    report("1000 x 1000 digit product", instructions_since(t));

    t = *tick_counter;
    // Both inputs are parsed by now, so their text can be overwritten. The 2100 bytes hold the
    // 2000 digits and the terminator.
    size_t len = mpz_as_str_inpl(&p, 10, "", 'a', 0, text);
    report("product to decimal text (1999 digits)", instructions_since(t));
    BT_CHECK(len == 1999 || len == 2000);

    t = *tick_counter;
    // Since p is a times b, the division must give back a with nothing left over. This checks the
    // product and the division against each other without a stored answer.
    mpz_divmod_inpl(&q, &r, &p, &b);
    report("2000 by 1000 digit division", instructions_since(t));
    BT_CHECK_EQ(mpz_cmp(&q, &a), 0);
    BT_CHECK(mpz_is_zero(&r));

    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&p);
    mpz_deinit(&q);
    mpz_deinit(&r);
}

BOARD_TEST(float_repr_costs) {
    char buf[40];
    // 1e-40 lies below the smallest normal single-precision value, so the subnormal path is
    // measured as well.
    const float values[] = {0.1f, 1.0f / 3.0f, 3.14159274f, 1e-40f};
    for (float f : values) {
        uint32_t t = *tick_counter;
        ko_format_float(f, buf, 33, 'g', KO_FLOAT_REPR_PREC, 0);
        char what[48];
        snprintf(what, sizeof(what), "repr %s", buf);
        report(what, instructions_since(t));
    }
}

// Products of random float patterns (every other pair with exponents kept in the middle of the
// range, so that most products are normal), NaNs counted as one quiet NaN, folded into one
// word: the host's floating-point unit gives 0x6eaed4dc for the same pairs.
BOARD_TEST(float_products_match_the_host) {
    // The generator below only shifts and xors, so it would stay at zero for ever if it started
    // there. The seed must not be 0.
    uint32_t state = 0x2545f491, sum = 0;
    for (int i = 0; i < 20000; ++i) {
        uint32_t w[2];
        for (uint32_t &v : w) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            v = state;
            if (i & 1) {
                // Keeps the sign and fraction and sets the exponent field to 100 through 155. The
                // field of a product then lies between 100 + 100 - 127 = 73 and 155 + 155 - 127 +
                // 1 = 184, well inside the normal range of 1 to 254.
                v = (v & 0x807fffffu) | ((100 + v % 56) << 23);
            }
        }
        float a, b;
        memcpy(&a, &w[0], 4);
        memcpy(&b, &w[1], 4);
        // Volatile makes the product be stored as a float, so no value of higher precision is
        // carried further.
        volatile float r = a * b;
        float rv = r;
        uint32_t u;
        memcpy(&u, &rv, 4);
        // With the sign masked off, anything above the pattern of infinity is a NaN. Its sign and
        // payload may differ between floating-point implementations, so they are not allowed to
        // affect the sum.
        if ((u & 0x7fffffffu) > 0x7f800000u) {
            u = 0x7fc00000u;
        }
        // Multiplying by 31 makes the order of the products count. As 31 is odd, the step loses
        // nothing modulo 2 to the 32nd, so a single differing product always changes the final
        // word.
        sum = sum * 31 + u;
    }
    BT_CHECK_EQ(sum, 0x6eaed4dcu);
}
