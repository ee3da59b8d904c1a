// The decimal reader and the power-of-ten scaling behind float parsing and float formatting.
// Both work in single precision throughout; the formatter uses the reader to check that the text
// it wrote reads back as the value it was given.

#include <cmath>
#include <cstdint>

#include "py/parsenum.h"

// Powers of five as the floats nearest to them (computed exactly, with rational arithmetic), so
// that 10^n = 2^n * 5^n comes out correctly rounded on every target; no library power function
// is involved. 5^n for n = 0 to 55 (5^56 overflows).
static constexpr ko_float_t pow5_pos[] = {
    0x1p+0f,          0x1.4p+2f,        0x1.9p+4f,        0x1.f4p+6f,       0x1.388p+9f,
    0x1.86ap+11f,     0x1.e848p+13f,    0x1.312dp+16f,    0x1.7d784p+18f,   0x1.dcd65p+20f,
    0x1.2a05f2p+23f,  0x1.74876ep+25f,  0x1.d1a94ap+27f,  0x1.2309cep+30f,  0x1.6bcc42p+32f,
    0x1.c6bf52p+34f,  0x1.1c3794p+37f,  0x1.634578p+39f,  0x1.bc16d6p+41f,  0x1.158e46p+44f,
    0x1.5af1d8p+46f,  0x1.b1ae4ep+48f,  0x1.0f0cfp+51f,   0x1.52d02cp+53f,  0x1.a78438p+55f,
    0x1.08b2a2p+58f,  0x1.4adf4cp+60f,  0x1.9d971ep+62f,  0x1.027e72p+65f,  0x1.431e1p+67f,
    0x1.93e594p+69f,  0x1.f8def8p+71f,  0x1.3b8b5cp+74f,  0x1.8a6e32p+76f,  0x1.ed09bep+78f,
    0x1.342618p+81f,  0x1.812f9cp+83f,  0x1.e17b84p+85f,  0x1.2ced32p+88f,  0x1.78288p+90f,
    0x1.d632ap+92f,   0x1.25dfa4p+95f,  0x1.6f578cp+97f,  0x1.cb2d7p+99f,   0x1.1efc66p+102f,
    0x1.66bb8p+104f,  0x1.c06a5ep+106f, 0x1.18427cp+109f, 0x1.5e531ap+111f, 0x1.b5e7ep+113f,
    0x1.11b0ecp+116f, 0x1.561d28p+118f, 0x1.aba472p+120f, 0x1.0b46c6p+123f, 0x1.4e1878p+125f,
    0x1.a19e96p+127f,
};
// 5^-n for n = 0 to 64, correctly rounded (5^-65 rounds to zero).
static constexpr ko_float_t pow5_neg[] = {
    0x1p+0f,          0x1.99999ap-3f,   0x1.47ae14p-5f,   0x1.0624dep-7f,   0x1.a36e2ep-10f,
    0x1.4f8b58p-12f,  0x1.0c6f7ap-14f,  0x1.ad7f2ap-17f,  0x1.5798eep-19f,  0x1.12e0bep-21f,
    0x1.b7cdfep-24f,  0x1.5fd7fep-26f,  0x1.197998p-28f,  0x1.c25c26p-31f,  0x1.6849b8p-33f,
    0x1.203afap-35f,  0x1.cd2b2ap-38f,  0x1.70ef54p-40f,  0x1.2725dep-42f,  0x1.d83c94p-45f,
    0x1.79ca1p-47f,   0x1.2e3b4p-49f,   0x1.e39202p-52f,  0x1.82db34p-54f,  0x1.357c2ap-56f,
    0x1.ef2d1p-59f,   0x1.8c240cp-61f,  0x1.3ce9a4p-63f,  0x1.fb0f6cp-66f,  0x1.95a5fp-68f,
    0x1.4484cp-70f,   0x1.039d66p-72f,  0x1.9f623ep-75f,  0x1.4c4e98p-77f,  0x1.09d87ap-79f,
    0x1.a95a5cp-82f,  0x1.54484ap-84f,  0x1.1039d4p-86f,  0x1.b38fbap-89f,  0x1.5c72fcp-91f,
    0x1.16c262p-93f,  0x1.be03dp-96f,   0x1.64cfdap-98f,  0x1.1d7314p-100f, 0x1.c8b822p-103f,
    0x1.6d601ap-105f, 0x1.244ce2p-107f, 0x1.d3ae36p-110f, 0x1.7624f8p-112f, 0x1.2b50c6p-114f,
    0x1.dee7a4p-117f, 0x1.7f1fb6p-119f, 0x1.327fc6p-121f, 0x1.ea6608p-124f, 0x1.8851ap-126f,
    0x1.39dae8p-128f, 0x1.f62bp-131f,   0x1.91bcp-133f,   0x1.4164p-135f,   0x1.012p-137f,
    0x1.9b8p-140f,    0x1.4ap-142f,     0x1.08p-144f,     0x1.cp-147f,      0x1p-149f,
};

ko_float_t ko_decimal_exp(ko_float_t num, int dec_exp) {
    if (dec_exp == 0 || num == 0) {
        return num;
    }
    // The power of two is exact (ldexpf moves the binary exponent and handles the edges of the
    // range); the power of five is the only rounded factor.
    ko_float_t r = ldexpf(num, dec_exp);
    if (dec_exp > 0) {
        return dec_exp < (int)KO_ARRAY_SIZE(pow5_pos) ? r * pow5_pos[dec_exp] : r * INFINITY;
    }
    if (dec_exp >= -10) {
        return r / pow5_pos[-dec_exp]; // 5^1 .. 5^10 are exact, so one rounding in all
    }
    return -dec_exp < (int)KO_ARRAY_SIZE(pow5_neg) ? r * pow5_neg[-dec_exp] : 0.0f;
}

#define MANTISSA_MAX (0x19999997u) // the largest mantissa that still takes one more digit
#define EXPONENT_MAX (0x6666664)   // the largest exponent that still takes one more digit

const char *ko_parse_float_internal(const char *str, size_t len, ko_float_t *value) {
    const char *top = str + len;
    enum { PARSE_INT, PARSE_FRAC, PARSE_EXP } state = PARSE_INT;
    uint32_t mantissa = 0;
    int32_t exp_adj = 0;     // effect of dropped integer digits and of fraction digits
    uint32_t zeros_int = 0;  // integer-part zeros not yet applied
    uint32_t zeros_frac = 0; // fraction-part zeros not yet applied
    int32_t exp_val = 0;
    bool exp_neg = false;
    bool had_digit = false;
    bool had_exp_digit = false;

    for (; str < top; ++str) {
        char c = *str;
        if (c == '_') {
            continue;
        }
        unsigned dig = (unsigned)(c - '0');
        if (state != PARSE_EXP && dig <= 9) {
            had_digit = true;
            // Zeros wait until a non-zero digit shows they matter; once the mantissa is full,
            // every digit waits (and integer ones end up in the exponent).
            if (dig == 0 || mantissa > MANTISSA_MAX) {
                if (state == PARSE_INT) {
                    ++zeros_int;
                } else {
                    ++zeros_frac;
                }
                continue;
            }
            for (; zeros_int > 0; --zeros_int) {
                if (mantissa > MANTISSA_MAX) {
                    exp_adj += (int32_t)zeros_int;
                    zeros_int = 0;
                    break;
                }
                mantissa *= 10;
            }
            for (; zeros_frac > 0; --zeros_frac) {
                if (mantissa > MANTISSA_MAX) {
                    zeros_frac = 0; // beyond single precision: dropped
                    break;
                }
                mantissa *= 10;
                --exp_adj;
            }
            if (mantissa <= MANTISSA_MAX) {
                mantissa = mantissa * 10 + dig;
                if (state == PARSE_FRAC) {
                    --exp_adj;
                }
            } else if (state == PARSE_INT) {
                ++exp_adj;
            }
        } else if (state == PARSE_INT && c == '.') {
            state = PARSE_FRAC;
        } else if (state != PARSE_EXP && (c | 0x20) == 'e') {
            state = PARSE_EXP;
            if (str + 1 < top && (str[1] == '+' || str[1] == '-')) {
                exp_neg = str[1] == '-';
                ++str;
            }
        } else if (state == PARSE_EXP && dig <= 9) {
            had_exp_digit = true;
            if (exp_val <= EXPONENT_MAX) {
                exp_val = exp_val * 10 + (int32_t)dig;
            }
        } else {
            break;
        }
    }
    if (!had_digit || (state == PARSE_EXP && !had_exp_digit)) {
        return nullptr;
    }
    int64_t total = (int64_t)exp_adj + zeros_int + (exp_neg ? -(int64_t)exp_val : (int64_t)exp_val);
    // Far beyond the range of a float either way; keeps the scaling arithmetic in range.
    if (total > 1000) {
        total = 1000;
    } else if (total < -1000) {
        total = -1000;
    }
    *value = ko_decimal_exp((ko_float_t)mantissa, (int)total);
    return str;
}
