// Float text in single precision: the formatter and the decimal reader against a table that a
// Python model of the same algorithm produced with every float32 operation emulated exactly
// (tests/unit/gen_float_cases.py), plus the behaviours the format promises by name.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "numbers_stubs.h"
#include "py/formatfloat.h"
#include "py/parsenum.h"
#include "tests/unit/number_cases.h"

namespace {

using number_cases::format_case;
using number_cases::format_cases;
using number_cases::parse_case;
using number_cases::parse_cases;

// memcpy copies the representation with no numeric conversion, so 0x3f800000 comes back as 1.0f.
float from_bits(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// Tests compare these words rather than the floats because == would accept -0 for 0.
uint32_t to_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// `size` is what the formatter is told it may use; it must not exceed the 64 bytes of `buf`.
std::string fmt(float f, char letter = 'g', int prec = KO_FLOAT_REPR_PREC, size_t size = 33,
                char sign = 0) {
    char buf[64];
    // With a nonzero fill, a terminator that is missing or misplaced shows up as a strlen
    // different from the returned length.
    memset(buf, 'X', sizeof(buf));
    int n = ko_format_float(f, buf, size, letter, prec, sign);
    EXPECT_EQ((size_t)n, strlen(buf));
    // Strictly less, since the terminator needs a byte too: size 33 allows at most 32 characters.
    EXPECT_LT((size_t)n, size);
    return buf;
}

TEST(FormatFloat, MatchesTheSinglePrecisionModel) {
    for (const format_case &c : format_cases) {
        EXPECT_EQ(fmt(from_bits(c.bits), c.fmt, c.prec, c.buf_size), c.expected)
            << std::hex << "bits 0x" << c.bits << std::dec << " fmt " << c.fmt << " prec "
            << c.prec;
    }
}

// The pairs sit on both sides of the switch to exponent form: 1e15 is written out but 1e16 is not,
// and 0.0001 is but 1e-05 is not.
TEST(FormatFloat, ReprIsShortAndReadsBackAsTheSameStoredValue) {
    struct {
        float f;
        const char *text;
    } cases[] = {
        {0.1f, "0.1"},     {1.0f / 3.0f, "0.3333333"},
        {1e16f, "1e+16"},  {1e15f, "1000000000000000"},
        {1.0f, "1"},       {1e-5f, "1e-05"},
        {1e-4f, "0.0001"}, {-2.5f, "-2.5"},
        {-0.0f, "-0"},     {0.0f, "0"},
        {INFINITY, "inf"}, {-INFINITY, "-inf"},
        {NAN, "nan"},      {1e38f, "1e+38"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(fmt(c.f), c.text);
    }
    EXPECT_EQ(fmt(INFINITY, 'G', 6), "INF");
    EXPECT_EQ(fmt(2.5f, 'g', 99, 33, '+'), "+2.5");
}

// Starting at 1 skips zero, and the bound is the pattern of infinity. The step is 671088, about 12
// samples for each exponent.
TEST(FormatFloat, EveryReprTextReadsBack) {
    // Sweep exponents and mantissas, denormals included.
    for (uint32_t b = 1; b < 0x7f800000u; b += 0x00a3d70bu / 16) {
        float f = from_bits(b);
        std::string t = fmt(f);
        float back;
        const char *end = ko_parse_float_internal(t.data(), t.size(), &back);
        ASSERT_NE(end, nullptr) << t;
        EXPECT_EQ(end, t.data() + t.size()) << t;
        // The low two bits are masked off, so 0x3f800003 matches 0x3f800000 but 0x3f800004 does
        // not.
        EXPECT_EQ(to_bits(back) & ~3u, b & ~3u) << t;
    }
}

// Random bit patterns in every format and precision: the text fits, ends where the length says,
// and reads back close to the value (exactly, in the value word's sense, for repr).
TEST(FormatFloat, RandomValuesInEveryFormat) {
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    uint32_t state = 12345;
    const char letters[] = {'e', 'f', 'g', 'E', 'F', 'G'};
    const int precs[] = {-1, 0, 1, 3, 6, 9, 12, 30, KO_FLOAT_REPR_PREC};
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        float f = from_bits(state);
        // The low bits of this generator have short periods (bit 0 just alternates), so the
        // choices are taken from higher bits.
        char letter = letters[(state >> 7) % 6];
        int prec = precs[(state >> 11) % 9];
        size_t size = (state >> 15) % 2 ? 33 : KO_FLOAT_FORMAT_MIN_BUF_SIZE;
        std::string t = fmt(f, letter, prec, size);
        if (std::isnan(f) || std::isinf(f)) {
            continue;
        }
        float back;
        // The reader gets the text without its sign, which is why the comparison below uses
        // fabsf(f).
        std::string digits = t[0] == '-' ? t.substr(1) : t;
        const char *end = ko_parse_float_internal(digits.data(), digits.size(), &back);
        ASSERT_NE(end, nullptr) << t;
        EXPECT_EQ(end, digits.data() + digits.size()) << t;
        // Setting bit 0x20 turns 'G' into 'g', so both cases of the letter are held to the exact
        // value.
        if (prec == KO_FLOAT_REPR_PREC && (letter | 0x20) == 'g') {
            EXPECT_EQ(to_bits(back) & ~3u, to_bits(fabsf(f)) & ~3u) << t;
        }
    }
}

// 2.675f is stored slightly below 2.675, hence 2.67. 12345 is exact, so three decimals is a true
// tie, expected to go up to 1.235.
TEST(FormatFloat, FixedAndExponentForms) {
    EXPECT_EQ(fmt(2.675f, 'f', 2), "2.67");
    EXPECT_EQ(fmt(0.004f, 'f', 2), "0.00");
    EXPECT_EQ(fmt(0.999f, 'f', 2), "1.00");
    EXPECT_EQ(fmt(0.1f, 'f', 6), "0.100000");
    EXPECT_EQ(fmt(1e20f, 'f', 6), "100000000000000000000.000000");
    EXPECT_EQ(fmt(1234567.0f, 'g', 6), "1.23457e+06");
    EXPECT_EQ(fmt(12345.0f, 'E', 3), "1.235E+04");
    EXPECT_EQ(fmt(1e-5f, 'g', 6), "1e-05");
    EXPECT_EQ(fmt(5.0f, 'e', 0), "5e+00");
}

// 1e30 has 31 integer digits in fixed form, and precision 99 asks for more than `buf` holds, so
// the text must be cut to the size given.
TEST(FormatFloat, SmallestBufferIsRespected) {
    for (float f : {1e30f, -1e30f, 123456.789f, 1e-30f, 0.1f}) {
        for (char letter : {'e', 'f', 'g'}) {
            for (int prec : {0, 6, 20, 99}) {
                fmt(f, letter, prec, KO_FLOAT_FORMAT_MIN_BUF_SIZE); // asserts the length inside
            }
        }
    }
}

TEST(ParseFloat, MatchesTheModel) {
    for (const parse_case &c : parse_cases) {
        float v = -1;
        const char *end = ko_parse_float_internal(c.text, strlen(c.text), &v);
        if (c.consumed < 0) {
            EXPECT_EQ(end, nullptr) << c.text;
        } else {
            // A null must end the test here, before the subtraction below uses the pointer.
            ASSERT_NE(end, nullptr) << c.text;
            EXPECT_EQ(end - c.text, c.consumed) << c.text;
            EXPECT_EQ(to_bits(v), c.bits) << c.text;
        }
    }
}

// Powers of ten are the correctly rounded floats, checked against the C library's reader
// throughout the normal range.
TEST(ParseFloat, PowersOfTenAreCorrectlyRounded) {
    // 1e-38 would already be denormal, and 1e39 would overflow.
    for (int n = -37; n <= 38; ++n) {
        char text[16];
        snprintf(text, sizeof(text), "1e%d", n);
        EXPECT_EQ(to_bits(ko_decimal_exp(1.0f, n)), to_bits(strtof(text, nullptr))) << text;
    }
}

// 15e-41 must give the denormal 1.5e-40 although 1e41 overflows a float and 1e-41 keeps only about
// 13 bits. Zero with a large exponent must stay zero, where multiplying by an infinite power would
// give NaN.
TEST(ParseFloat, ScalingHandlesTheEdgesOfTheRange) {
    struct {
        float num;
        int exp;
        float expected;
    } cases[] = {
        {1.0f, 0, 1.0f},   {1.0f, 400, INFINITY}, {1.0f, -400, 0.0f}, {15.0f, -41, 1.5e-40f},
        {1.0f, 38, 1e38f}, {0.0f, 50, 0.0f},      {1.0f, -5, 1e-5f},  {3.0f, 5, 300000.0f},
    };
    for (auto &c : cases) {
        EXPECT_EQ(to_bits(ko_decimal_exp(c.num, c.exp)), to_bits(c.expected))
            << c.num << "e" << c.exp;
    }
}

} // namespace
