// Integer-only single-precision multiplication against the host's floating-point unit: the
// product of two floats is exact in double precision, so rounding it once to float gives the
// correctly rounded result to compare with, bit for bit.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "py/softfloat.h"

namespace {

uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

float value(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

bool is_nan(uint32_t u) {
    return (u & 0x7fffffffu) > 0x7f800000u;
}

uint32_t reference_mul(uint32_t a, uint32_t b) {
    volatile double p = (double)value(a) * (double)value(b);
    volatile float r = (float)p;
    return bits(r);
}

// Returns true when the case matched; reports the first few mismatches.
bool check(uint32_t a, uint32_t b, int *reported) {
    uint32_t want = reference_mul(a, b), got = ko_soft_fmul(a, b);
    bool ok = is_nan(want) ? is_nan(got) : got == want;
    if (!ok && (*reported)++ < 10) {
        ADD_FAILURE() << std::hex << "0x" << a << " * 0x" << b << ": got 0x" << got
                      << ", want 0x" << want;
    }
    return ok;
}

uint32_t next_random(uint32_t *state) {
    // xorshift32
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

TEST(SoftFloat, MultiplySpecialValuesPairwise) {
    const uint32_t specials[] = {
        0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x00000002, 0x007fffff, 0x00400000,
        0x00800000, 0x80800000, 0x00800001, 0x3f800000, 0xbf800000, 0x3f800001, 0x3f7fffff,
        0x3fc00000, 0x40000000, 0x3effffff, 0x3f000000, 0x34000000, 0x33800000, 0x7f7fffff,
        0xff7fffff, 0x7f000000, 0x5f800000, 0x1f800000, 0x20000000, 0x7f800000, 0xff800000,
        0x7fc00000, 0x7f800001, 0xffc00001, 0x3dcccccd, 0x40490fdb, 0x0c000000, 0x33ffffff,
    };
    int reported = 0;
    for (uint32_t a : specials) {
        for (uint32_t b : specials) {
            check(a, b, &reported);
        }
    }
    EXPECT_EQ(reported, 0);
}

TEST(SoftFloat, MultiplyRandomPatterns) {
    uint32_t state = 0x12345678;
    int reported = 0;
    for (int i = 0; i < 2000000; ++i) {
        check(next_random(&state), next_random(&state), &reported);
    }
    EXPECT_EQ(reported, 0);
}

// Operands whose exponents put the product around overflow, around the smallest normal and
// throughout the subnormal range, where rounding and the exponent meet.
TEST(SoftFloat, MultiplyNearTheEndsOfTheRange) {
    uint32_t state = 0x9e3779b9;
    int reported = 0;
    for (int i = 0; i < 2000000; ++i) {
        uint32_t ra = next_random(&state), rb = next_random(&state);
        uint32_t ea = 1 + ra % 254;
        // biased exponent sum minus 127 in [-26, 3] or around 254
        int32_t target = (rb & 1) ? (int32_t)(rb >> 1) % 30 - 26 : 250 + (int32_t)((rb >> 1) % 8);
        int32_t eb = target + 127 - (int32_t)ea;
        if (eb < 0 || eb > 254) {
            continue;
        }
        uint32_t a = (ra & 0x807fffffu) | (ea << 23);
        uint32_t b = (next_random(&state) & 0x807fffffu) | ((uint32_t)eb << 23);
        check(a, b, &reported);
    }
    EXPECT_EQ(reported, 0);
}

// Significands with short bit patterns, so that products land exactly on and beside ties.
TEST(SoftFloat, MultiplyTiesRoundToEven) {
    int reported = 0;
    for (uint32_t i = 0; i < 4096; ++i) {
        for (uint32_t j : {1u, 3u, 5u, 0x7fu, 0x801u, 0xfffu, 0x1001u, 0x7fffffu}) {
            uint32_t a = 0x3f800000u | (i << 11) | (i & 1);
            uint32_t b = 0x3f800000u | j;
            check(a, b, &reported);
            check(a & 0x807fffffu, b, &reported);                // a subnormal operand
            check(a, (b & 0x807fffffu) | (0x01u << 23), &reported); // a subnormal product
        }
    }
    EXPECT_EQ(reported, 0);
}

} // namespace
