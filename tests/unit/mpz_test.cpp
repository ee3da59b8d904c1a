// The big-integer engine against a table of cases computed with Python's own integers
// (tests/unit/gen_mpz_cases.py), plus the engine's storage rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numbers_stubs.h"
#include "py/mpz.h"
#include "tests/unit/number_cases.h"

namespace {

using number_cases::arith_case;
using number_cases::arith_cases;
using number_cases::text_case;
using number_cases::text_cases;

// An mpz built from decimal text; it frees its digits when the test is done with it.
struct num {
    // Owned by this struct and released in the destructor. Copying a num would leave two owners of
    // the same digits, so the tests build a fresh one instead.
    mpz_t z;
    explicit num(const char *dec = "0") {
        mpz_init_zero(&z);
        bool neg = *dec == '-';
        const char *d = neg ? dec + 1 : dec;
        size_t n = strlen(d);
        // The parser takes the sign as a separate argument, so it is given the text after any
        // minus. It must consume all of that text, otherwise the case would run on a shortened
        // number.
        EXPECT_EQ(mpz_set_from_str(&z, d, n, neg, 10), n) << dec;
    }
    ~num() { mpz_deinit(&z); }
    std::string str(unsigned base = 10, const char *prefix = "", char sep = 0) const {
        // Base 2 needs one character per bit, and a separator after every four digits adds a
        // quarter more. The extra third covers that, and the 16 leaves room for sign, prefix and
        // terminator.
        std::vector<char> buf(mpz_max_num_bits(&z) + mpz_max_num_bits(&z) / 3 + 16);
        size_t len = mpz_as_str_inpl(&z, base, prefix, 'a', sep, buf.data());
        EXPECT_EQ(len, strlen(buf.data()));
        return std::string(buf.data(), len);
    }
};

// The form every result must have: no zero top digit, and zero stored as length 0 with a clear
// sign. Numerically equal values could otherwise differ in length or sign.
void check_invariants(const mpz_t *z, const char *what) {
    EXPECT_LE(z->len, z->alloc) << what;
    if (z->len > 0) {
        EXPECT_NE(z->dig[z->len - 1], 0) << what << ": top digit is zero";
    } else {
        EXPECT_EQ(z->neg, 0u) << what << ": negative zero";
    }
}

long to_long(const char *s) {
    return strtol(s, nullptr, 10);
}

TEST(Mpz, ArithmeticMatchesReference) {
    for (const arith_case &c : arith_cases) {
        num a(c.lhs), b(c.rhs), r;
        std::string op = c.op;
        std::string got;
        if (op == "+") {
            mpz_add_inpl(&r.z, &a.z, &b.z);
        } else if (op == "-") {
            mpz_sub_inpl(&r.z, &a.z, &b.z);
        } else if (op == "*") {
            mpz_mul_inpl(&r.z, &a.z, &b.z);
        } else if (op == "//" || op == "%") {
            // One division yields both results. Both are checked for form, though each case
            // compares just the one its operator names.
            num q, m;
            mpz_divmod_inpl(&q.z, &m.z, &a.z, &b.z);
            check_invariants(&q.z, "quotient");
            check_invariants(&m.z, "remainder");
            // q and m free their digits at the end of this branch, while r is read after it.
            mpz_set(&r.z, op == "//" ? &q.z : &m.z);
        } else if (op == "&") {
            mpz_and_inpl(&r.z, &a.z, &b.z);
        } else if (op == "|") {
            mpz_or_inpl(&r.z, &a.z, &b.z);
        } else if (op == "^") {
            mpz_xor_inpl(&r.z, &a.z, &b.z);
        } else if (op == "<<") {
            // The shift count is a plain size_t, so it is read from the case's text and not from
            // b.
            mpz_shl_inpl(&r.z, &a.z, (size_t)to_long(c.rhs));
        } else if (op == ">>") {
            mpz_shr_inpl(&r.z, &a.z, (size_t)to_long(c.rhs));
        } else if (op == "**") {
            mpz_pow_inpl(&r.z, &a.z, &b.z);
        } else if (op == "~") {
            mpz_not_inpl(&r.z, &a.z);
        } else if (op == "neg") {
            mpz_neg_inpl(&r.z, &a.z);
        } else if (op == "abs") {
            mpz_abs_inpl(&r.z, &a.z);
        } else if (op == "cmp") {
            int cmp = mpz_cmp(&a.z, &b.z);
            // Reduced to -1, 0 or 1, so that the sign of the result counts and not its size.
            got = std::to_string(cmp < 0 ? -1 : cmp > 0 ? 1 : 0);
        } else if (op == "hash") {
            got = std::to_string((long)mpz_hash(&a.z));
        } else {
            FAIL() << "unknown op " << op;
        }
        // An empty got means the operation left its result in r. The cmp and hash branches fill
        // got themselves and skip this step.
        if (got.empty()) {
            check_invariants(&r.z, c.op);
            got = r.str();
        }
        EXPECT_EQ(got, c.expected) << c.lhs << " " << c.op << " " << c.rhs;
    }
}

// Every operation must also work when the destination is one of its operands.
TEST(Mpz, DestinationMayBeAnOperand) {
    for (const arith_case &c : arith_cases) {
        std::string op = c.op;
        // Holds just the operations with this three-operand signature. Cases with any other
        // operator leave it null and are skipped.
        void (*f)(mpz_t *, const mpz_t *, const mpz_t *) = nullptr;
        if (op == "+") f = mpz_add_inpl;
        if (op == "-") f = mpz_sub_inpl;
        if (op == "*") f = mpz_mul_inpl;
        if (op == "&") f = mpz_and_inpl;
        if (op == "|") f = mpz_or_inpl;
        if (op == "^") f = mpz_xor_inpl;
        if (f == nullptr) {
            continue;
        }
        num a(c.lhs), b(c.rhs);
        f(&a.z, &a.z, &b.z);
        EXPECT_EQ(a.str(), c.expected) << "dest=lhs: " << c.lhs << " " << c.op << " " << c.rhs;
        // The first call overwrote a, so the second aliasing order needs fresh operands.
        num a2(c.lhs), b2(c.rhs);
        f(&b2.z, &a2.z, &b2.z);
        EXPECT_EQ(b2.str(), c.expected) << "dest=rhs: " << c.lhs << " " << c.op << " " << c.rhs;
    }
    num sq("-123456789012345678901234567890");
    // Here the destination and both operands are one object, so writing the product early would
    // corrupt both factors. The square of a negative number must also come out positive.
    mpz_mul_inpl(&sq.z, &sq.z, &sq.z);
    EXPECT_EQ(sq.str(), "15241578753238836750495351562536198787501905199875019052100");
}

TEST(Mpz, TextInEveryBaseRoundTrips) {
    for (const text_case &c : text_cases) {
        num v(c.value);
        const char *prefix = c.base == 16 ? "0x" : c.base == 8 ? "0o" : c.base == 2 ? "0b" : "";
        EXPECT_EQ(v.str(c.base, prefix, c.sep), c.expected) << c.value << " base " << c.base;
        if (c.sep == 0) {
            // Read the digits back in the same base.
            std::string t = c.expected;
            bool neg = t[0] == '-';
            // Drops sign and prefix, because the parser is handed bare digits: "-0xff" skips 1 + 2
            // characters and leaves "ff".
            std::string digits = t.substr((neg ? 1 : 0) + strlen(prefix));
            num back;
            EXPECT_EQ(mpz_set_from_str(&back.z, digits.data(), digits.size(), neg, c.base),
                      digits.size());
            EXPECT_EQ(mpz_cmp(&back.z, &v.z), 0) << t;
        }
    }
}

// The text of a magnitude by plain repeated division by the base, one character at a time:
// the reference for the conversion of long numbers, which splits them into parts.
std::string reference_text(std::vector<mpz_dig_t> d, unsigned base, char sep, bool neg) {
    std::string out;
    unsigned group = base == 10 ? 3 : 4, in_group = 0;
    while (!d.empty()) {
        uint32_t r = 0;
        // One long division from the top digit down. As r stays below base, each quotient fits 16
        // bits. For {0, 1}, which is 65536, in base 10: w = 1 gives 0 remainder 1, then w = 65536
        // gives 6553 remainder 6, the last character of the text.
        for (size_t i = d.size(); i-- > 0;) {
            uint32_t w = (r << 16) | d[i];
            d[i] = (mpz_dig_t)(w / base);
            r = w % base;
        }
        // Trimming zero top digits is what ends the outer loop.
        while (!d.empty() && d.back() == 0) {
            d.pop_back();
        }
        // Added just before a further digit, so the text never starts with a separator: 1000
        // becomes "1,000" but 100 stays "100".
        if (sep && in_group == group) {
            out += sep;
            in_group = 0;
        }
        out += (char)(r < 10 ? '0' + r : 'a' + r - 10);
        ++in_group;
    }
    if (out.empty()) {
        out = "0";
    }
    if (neg) {
        out += '-';
    }
    // Characters were gathered from the last to the first, with the sign at the end, so reversing
    // puts the sign in front.
    return std::string(out.rbegin(), out.rend());
}

TEST(Mpz, LongTextMatchesCharacterByCharacterDivision) {
    // A fixed seed makes every run test the same numbers.
    uint32_t seed = 7;
    const size_t lengths[] = {1, 2, 3, 19, 20, 21, 40, 63, 64, 65, 66, 100, 129, 200, 257, 600, 1100};
    for (size_t len : lengths) {
        for (int shape = 0; shape < 4; ++shape) {
            // Random digits; all ones; a power of the base's chunk neighbourhood (long zero runs);
            // a single top digit.
            std::vector<mpz_dig_t> d(len);
            for (size_t i = 0; i < len; ++i) {
                seed = seed * 1103515245u + 12345u;
                // The shift discards the low bits of the generator, which repeat with short
                // periods.
                d[i] = shape == 0 ? (mpz_dig_t)(seed >> 8) : shape == 1 ? 0xffff : 0;
            }
            if (shape == 2) {
                d[0] = 1;
            }
            // Keeps the top digit nonzero, as a valid number requires. For shape 3 it is the only
            // digit set.
            d[len - 1] |= 1;
            mpz_t z;
            z.neg = shape == 1;
            // z borrows the vector's storage, so it is marked as fixed and never passed to
            // mpz_deinit. It must not be used after d is gone.
            z.fixed_dig = 1;
            z.alloc = len;
            z.len = len;
            z.dig = d.data();
            for (unsigned base : {3u, 7u, 10u, 31u}) {
                for (char sep : {'\0', ','}) {
                    // 32 characters per digit is ample: base 3, the longest here, needs about 10.1
                    // per 16-bit digit, plus a quarter for separators.
                    std::vector<char> buf(len * 16 * 2 + 16);
                    size_t n = mpz_as_str_inpl(&z, base, "", 'a', sep, buf.data());
                    EXPECT_EQ(std::string(buf.data(), n), reference_text(d, base, sep, z.neg))
                        << len << " digits, shape " << shape << ", base " << base;
                }
            }
        }
    }
}

TEST(Mpz, ParsingStopsAtNonDigitsAndSkipsUnderscores) {
    // The consumed count includes underscores, hence 9 for "1_000_000", and excludes the character
    // that stops parsing: "19" in base 8 ends at the 9. Letters count in either case, so "zz" and
    // "ZZ" are both 35 * 36 + 35 = 1295.
    struct {
        const char *text;
        unsigned base;
        size_t consumed;
        const char *value;
    } cases[] = {
        {"1_000_000", 10, 9, "1000000"},
        {"12x3", 10, 2, "12"},
        {"zz", 36, 2, "1295"},
        {"ZZ", 36, 2, "1295"},
        {"19", 8, 1, "1"},
        {"", 10, 0, "0"},
        {"ffffffffffffffffffff", 16, 20, "1208925819614629174706175"},
    };
    for (auto &c : cases) {
        num z;
        EXPECT_EQ(mpz_set_from_str(&z.z, c.text, strlen(c.text), false, c.base), c.consumed)
            << c.text;
        EXPECT_EQ(z.str(), c.value) << c.text;
    }
    num negzero;
    // A minus sign on zero digits must not produce a negative zero.
    mpz_set_from_str(&negzero.z, "000", 3, true, 10);
    check_invariants(&negzero.z, "-000");
}

TEST(Mpz, SeparatorsAndZero) {
    num big("18446744073709551616");
    EXPECT_EQ(big.str(10, "", ','), "18,446,744,073,709,551,616");
    num m("-255");
    EXPECT_EQ(m.str(16, "0x"), "-0xff");
    num zero("0");
    EXPECT_EQ(zero.str(16, "0x"), "0x0");
    EXPECT_EQ(zero.str(10), "0");
}

TEST(Mpz, MachineWordConversions) {
    // The checked conversion is expected to refuse -2147483648, although 32 bits can hold it.
    // Truncation keeps the low 32 bits of the magnitude and then applies the sign: 4294967301 is
    // 2^32 + 5, giving 5, and its negative gives -5.
    struct {
        const char *value;
        bool fits;
        long checked;
        long truncated;
    } cases[] = {
        {"2147483647", true, 2147483647L, 2147483647L},
        {"-2147483647", true, -2147483647L, -2147483647L},
        {"-2147483648", false, 0, (long)INT32_MIN},
        {"2147483648", false, 0, (long)INT32_MIN},
        {"4294967301", false, 0, 5},
        {"-4294967301", false, 0, -5},
        {"0", true, 0, 0},
    };
    for (auto &c : cases) {
        num z(c.value);
        // Preset to a value absent from the table, so a call that reports success without storing
        // a result is noticed.
        ko_int_t v = 12345;
        EXPECT_EQ(mpz_as_int_checked(&z.z, &v), c.fits) << c.value;
        if (c.fits) {
            EXPECT_EQ((long)v, c.checked) << c.value;
        }
        EXPECT_EQ((long)mpz_as_int_truncated(&z.z), c.truncated) << c.value;
    }
    num ll;
    mpz_set_from_ll(&ll.z, INT64_MIN, true);
    EXPECT_EQ(ll.str(), "-9223372036854775808");
    // With false the same 64 bits are read as unsigned, so -1 becomes 2^64 - 1. Reusing ll also
    // shows that the earlier negative sign is replaced.
    mpz_set_from_ll(&ll.z, -1, false);
    EXPECT_EQ(ll.str(), "18446744073709551615");
}

TEST(Mpz, FloatConversions) {
    // Fractions are dropped toward zero, and -0.5 must give plain zero. The literal 16777217.5f is
    // already rounded by the compiler: floats above 2^24 are 2 apart, so it becomes 16777218.
    struct {
        float f;
        const char *value;
    } cases[] = {
        {1e10f, "10000000000"},
        {-1e10f, "-10000000000"},
        {1073741824.0f, "1073741824"},
        {3.4028235e38f, "340282346638528859811704183484516925440"},
        {16777217.5f, "16777218"},
        {0.75f, "0"},
        {-0.5f, "0"},
    };
    for (auto &c : cases) {
        num z;
        mpz_set_from_float(&z.z, c.f);
        check_invariants(&z.z, c.value);
        EXPECT_EQ(z.str(), c.value);
    }
    num huge("340282346638528859811704183484516925440");
    EXPECT_EQ(mpz_as_float(&huge.z), 3.4028235e38f);
    num over("10000000000000000000000000000000000000000");
    // 10^40 is above the largest float, about 3.4 * 10^38, so it converts to infinity.
    EXPECT_TRUE(__builtin_isinf(mpz_as_float(&over.z)));
    num neg("-16777216");
    EXPECT_EQ(mpz_as_float(&neg.z), -16777216.0f);
}

TEST(Mpz, Bytes) {
    // Negative values are written in two's complement, extended to the requested length: -256 in 3
    // bytes is 0xffff00, stored low byte first as 00 ff ff.
    struct {
        const char *value;
        size_t len;
        const char *little_hex; // the bytes, least significant first
    } cases[] = {
        {"2147483648", 4, "00000080"},
        {"-1", 2, "ffff"},
        {"-256", 3, "00ffff"},
        {"4294967296", 5, "0000000001"},
        {"4294967296", 3, "000000"}, // truncated to the low bytes
        {"-4294967296", 6, "00000000ffff"},
        {"1", 0, ""},
    };
    for (auto &c : cases) {
        num z(c.value);
        uint8_t buf[16];
        mpz_as_bytes(&z.z, false, true, c.len, buf);
        char hex[40] = {0};
        for (size_t i = 0; i < c.len; ++i) {
            // Size 3 holds two hex digits and a terminator, which the next byte's text overwrites.
            // With length 0 the zeroed array already reads as "".
            snprintf(hex + 2 * i, 3, "%02x", buf[i]);
        }
        EXPECT_STREQ(hex, c.little_hex) << c.value;
        uint8_t big[16];
        mpz_as_bytes(&z.z, true, true, c.len, big);
        for (size_t i = 0; i < c.len; ++i) {
            EXPECT_EQ(big[i], buf[c.len - 1 - i]);
        }
    }
    const uint8_t be[] = {0x01, 0x00, 0x00, 0x00, 0x00};
    num z;
    mpz_set_from_bytes(&z.z, true, sizeof(be), be);
    EXPECT_EQ(z.str(), "4294967296");
    // Read low byte first, the same bytes are 1 followed by zeros, so the unused high part must
    // not count.
    mpz_set_from_bytes(&z.z, false, sizeof(be), be);
    EXPECT_EQ(z.str(), "1");
    const uint8_t zeros[] = {0, 0, 0};
    mpz_set_from_bytes(&z.z, true, sizeof(zeros), zeros);
    check_invariants(&z.z, "zero bytes");
    EXPECT_EQ(z.str(), "0");
}

TEST(Mpz, FixedTemporariesAndExactGrowth) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t t;
    // The number lives in the caller's array, which has to outlive t.
    mpz_init_fixed_from_int(&t, dig, MPZ_NUM_DIG_FOR_INT, -1073741824);
    EXPECT_EQ(t.fixed_dig, 1u);
    EXPECT_EQ(t.dig, dig);
    num r;
    mpz_neg_inpl(&r.z, &t);
    EXPECT_EQ(r.str(), "1073741824");
    mpz_deinit(&t); // must not free caller storage

    // A product is sized to exactly the sum of the operand lengths.
    num a("340282366920938463463374607431768211455"), b("18446744073709551615"), p;
    mpz_mul_inpl(&p.z, &a.z, &b.z);
    // With 16-bit digits, 2^128 - 1 has 8 and 2^64 - 1 has 4, so exactly 12 are allocated. Growth
    // that rounds up would fail here.
    EXPECT_EQ(p.z.alloc, a.z.len + b.z.len);
}

TEST(Mpz, MultiplicationRunsBackgroundWorkOncePerRow) {
    num a(std::string(1000, '7').c_str()), b(std::string(1000, '3').c_str()), p;
    // Reset after the operands are built, so that just this multiplication is counted, with one
    // run expected for each digit of b.
    ko_test_background_runs = 0;
    mpz_mul_inpl(&p.z, &a.z, &b.z);
    EXPECT_EQ(ko_test_background_runs, b.z.len);
}

} // namespace
