// Single-precision multiplication in integer instructions (see py/softfloat.h).
//
// The common case, two normal operands whose product is normal, takes a straight path: the
// 48-bit product of the two 24-bit significands is formed from four 12 x 12-bit products
// (the core's multiplier gives only the low 32 bits of a product), and the result is
// assembled as sign + (exponent - 1) * 2^23 + significand, so that a rounding increment that
// carries out of the significand raises the exponent (up to infinity) by itself. Everything
// else (zeros, subnormals, infinities, NaNs, and results that overflow or are subnormal) goes
// through a general path on 64-bit integers.

#include "py/softfloat.h"

namespace {

constexpr uint32_t sign_bit = 0x80000000u;
constexpr uint32_t frac_mask = 0x7fffffu;
constexpr uint32_t hidden_bit = 0x800000u;
constexpr uint32_t infinity = 0x7f800000u;
constexpr uint32_t default_nan = 0x7fc00000u;

// Rounds to nearest, ties to even: r is the truncated result, guard the first bit below it,
// sticky whether any bit below the guard is set.
inline uint32_t round_result(uint32_t r, bool guard, bool sticky) {
    if (guard && (sticky || (r & 1))) {
        ++r;
    }
    return r;
}

uint32_t fmul_general(uint32_t a, uint32_t b) {
    uint32_t sign = (a ^ b) & sign_bit;
    int32_t ea = (int32_t)((a >> 23) & 0xff), eb = (int32_t)((b >> 23) & 0xff);
    uint32_t ma = a & frac_mask, mb = b & frac_mask;
    if (ea == 0xff && ma != 0) {
        return a | 0x400000u; // NaN operand: quieted
    }
    if (eb == 0xff && mb != 0) {
        return b | 0x400000u;
    }
    bool a_zero = ea == 0 && ma == 0, b_zero = eb == 0 && mb == 0;
    if (ea == 0xff || eb == 0xff) {
        return a_zero || b_zero ? default_nan : sign | infinity; // inf * 0 is invalid
    }
    if (a_zero || b_zero) {
        return sign;
    }
    // Subnormal operands are normalised, with exponents below 1.
    if (ea == 0) {
        ea = 1;
        while ((ma & hidden_bit) == 0) {
            ma <<= 1;
            --ea;
        }
    } else {
        ma |= hidden_bit;
    }
    if (eb == 0) {
        eb = 1;
        while ((mb & hidden_bit) == 0) {
            mb <<= 1;
            --eb;
        }
    } else {
        mb |= hidden_bit;
    }
    uint64_t p = (uint64_t)ma * mb; // in [2^46, 2^48)
    int32_t e = ea + eb - 127;      // biased exponent of the result
    int32_t shift = 23;             // bits of p below the 24-bit significand
    if ((p >> 47) != 0) {
        ++e;
        shift = 24;
    }
    if (e >= 0xff) {
        return sign | infinity;
    }
    uint32_t base = sign;
    if (e >= 1) {
        base += (uint32_t)(e - 1) << 23; // plus the significand with its hidden bit
    } else {
        shift += 1 - e; // a subnormal result: the significand without hidden bit
        if (shift > 63) {
            return sign; // below half the smallest subnormal
        }
    }
    uint32_t m = (uint32_t)(p >> shift);
    bool guard = ((p >> (shift - 1)) & 1) != 0;
    bool sticky = (p & ((1ull << (shift - 1)) - 1)) != 0;
    return round_result(base + m, guard, sticky);
}

__attribute__((always_inline)) inline uint32_t fmul(uint32_t a, uint32_t b) {
    uint32_t ea = (a << 1) >> 24, eb = (b << 1) >> 24;
    uint32_t e = ea + eb - 128; // biased exponent of the result, less one, before normalising
    // Both operands normal, and the result normal whether or not the product carries into its
    // top bit: everything else takes the general path.
    if (ea - 1 < 0xfe && eb - 1 < 0xfe && e < 0xfd) {
        uint32_t base = ((a ^ b) & sign_bit) + (e << 23);
        // The product as hi * 2^24 + lo, from 12-bit halves of the significands.
        uint32_t a1 = ((a << 9) >> 21) | 0x800, a0 = (a << 20) >> 20;
        uint32_t b1 = ((b << 9) >> 21) | 0x800, b0 = (b << 20) >> 20;
        uint32_t mid = a1 * b0 + a0 * b1;             // below 2^25
        uint32_t lo = a0 * b0 + ((mid << 20) >> 8);    // below 2^25
        uint32_t hi = a1 * b1 + (mid >> 12) + (lo >> 24);
        uint32_t m, below; // the significand, and the bits under it at the top of a word
        if (hi & hidden_bit) { // the product is in [2^47, 2^48)
            base += 1u << 23;
            m = hi;
            below = lo << 8;
        } else {
            m = (hi << 1) | ((lo >> 23) & 1);
            below = lo << 9;
        }
        uint32_t r = base + m;
        // Round to nearest, ties to even: up when the bits below exceed half, or equal half
        // with r odd.
        if (below > 0x80000000u || (below == 0x80000000u && (r & 1))) {
            ++r;
        }
        return r;
    }
    return fmul_general(a, b);
}

} // namespace

#if defined(__ARM_ARCH_6M__)
// The compiler's helper for float multiplication (run-time ABI of the ARM architecture),
// in place of the library's general one.
extern "C" uint32_t __aeabi_fmul(uint32_t a, uint32_t b) {
    return fmul(a, b);
}
#else
uint32_t ko_soft_fmul(uint32_t a, uint32_t b) {
    return fmul(a, b);
}
#endif
