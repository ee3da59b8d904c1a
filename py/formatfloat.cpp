// Float to text in single precision. The digits come from one scaled integer mantissa (at most
// nine digits, so it fits a machine word); the text is then read back with the decimal reader and
// the mantissa nudged until the text names the same stored value (floats in the value word keep
// all but their two lowest mantissa bits, so texts that differ only there are equally good).

#include "py/formatfloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "py/misc.h"
#include "py/parsenum.h"

enum : int {
    FMT_E = 1,
    FMT_G = 2,
    FMT_F = 4,
    FMT_LOWER = 0x20, // the letter was lower case: so are 'e', "inf" and "nan"
};

#define MAX_MANTISSA_DIGITS (9)  // 10^9 still fits 32 bits
#define START_DIGITS        (6)  // always within single-precision reach
#define MAX_TEXT_DIGITS     (48) // digit positions of one text, trailing zeros included

static constexpr uint32_t pow10_u32[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};

static uint32_t float_bits(ko_float_t f) {
    union {
        ko_float_t f;
        uint32_t u;
    } u = {f};
    return u.u;
}

// What one candidate text is made of, apart from the mantissa.
struct mantissa_layout_t {
    int kind;           // FMT_E, FMT_G or FMT_F
    bool lower;         // lower-case letters
    int num_digits;     // digits of the mantissa (zero-padded on the left)
    int trailing_zeros; // zeros after them
    int e;              // decimal exponent of the first digit position
    int max_exp_zeros;  // G: largest exponent still written without one, plus one
    int lead_zeros;     // F below 1: zeros written between "0." and the digits
    int max_len;        // characters the text may take (the buffer less the terminator)
};

// Writes the digits of mantissa as laid out and returns the end of the text (not terminated).
static char *ko_format_mantissa(uint32_t mantissa, const mantissa_layout_t *lay, char *s) {
    int nd = lay->num_digits;
    int e = lay->e;
    // A mantissa that rounded up to the next power of ten.
    if (mantissa >= pow10_u32[nd]) {
        if (lay->kind == FMT_F) {
            ++nd; // one more digit before the point
        } else {
            mantissa /= 10;
        }
        ++e;
    }
    // The digit string: the mantissa, then the trailing zeros.
    char digs[MAX_TEXT_DIGITS + 2];
    int n = 0;
    for (int i = nd; i-- > 0;) {
        digs[n + i] = (char)('0' + mantissa % 10);
        mantissa /= 10;
    }
    n = nd;
    for (int i = 0; i < lay->trailing_zeros; ++i) {
        digs[n++] = '0';
    }

    if (lay->kind == FMT_F) {
        // Rounding up to a power of ten gave F one more integer digit than the fraction length
        // was chosen for; the fraction digits are all zeros then, so the last ones may go.
        int int_len = e >= 0 ? e + 1 : 1;
        int frac_len = e >= 0 ? n - (e + 1) : lay->lead_zeros + n;
        int over = int_len + (frac_len > 0 ? 1 + frac_len : 0) - lay->max_len;
        if (over > 0 && frac_len > 0) {
            n -= over < frac_len ? over : frac_len;
        }
    }

    int int_digits; // digits before the point; 0 writes "0." and zeros first
    bool strip = false;
    bool write_exp = false;
    if (lay->kind == FMT_F) {
        int_digits = e >= 0 ? e + 1 : 0;
    } else if (lay->kind == FMT_G && e < 0 && e >= -4) {
        int_digits = 0;
        strip = true;
    } else if (lay->kind == FMT_G && e > 0 && e < lay->max_exp_zeros) {
        int_digits = e + 1;
        strip = true;
    } else {
        int_digits = 1;
        strip = lay->kind == FMT_G;
        write_exp = lay->kind == FMT_E || e != 0;
    }

    char *start = s;
    if (int_digits == 0) {
        int zeros = lay->kind == FMT_F ? lay->lead_zeros : -e - 1;
        if (lay->kind == FMT_G) {
            while (n > 0 && digs[n - 1] == '0') {
                --n; // trailing zeros go before the leading ones are counted
            }
        }
        *s++ = '0';
        if (n > 0 || zeros > 0) {
            *s++ = '.';
            for (int i = 0; i < zeros; ++i) {
                *s++ = '0';
            }
            memcpy(s, digs, (size_t)n);
            s += n;
        }
    } else {
        int i = 0;
        for (; i < int_digits; ++i) {
            *s++ = i < n ? digs[i] : '0';
        }
        if (i < n) {
            *s++ = '.';
            memcpy(s, digs + i, (size_t)(n - i));
            s += n - i;
        }
    }
    if (strip) {
        char *dot = (char *)memchr(start, '.', (size_t)(s - start));
        if (dot != nullptr) {
            while (s[-1] == '0') {
                --s;
            }
            if (s[-1] == '.') {
                --s;
            }
        }
    }
    if (write_exp) {
        *s++ = lay->lower ? 'e' : 'E';
        int x = e;
        if (x < 0) {
            *s++ = '-';
            x = -x;
        } else {
            *s++ = '+';
        }
        if (x >= 100) {
            *s++ = (char)('0' + x / 100);
            x %= 100;
        }
        *s++ = (char)('0' + x / 10);
        *s++ = (char)('0' + x % 10);
    }
    return s;
}

// Reads text back and compares it with f: *exact when both store as the same value word (the two
// bits the word drops are ignored); the result is the signed distance of the text from f.
static ko_float_t read_back_error(const char *text, const char *end, ko_float_t f, bool *exact) {
    ko_float_t back = 0;
    ko_parse_float_internal(text, (size_t)(end - text), &back);
    *exact = (float_bits(back) & ~3u) == (float_bits(f) & ~3u);
    return back - f;
}

static int finish(char *buf, char *end, size_t full_size) {
    int reprlen = (int)(end - buf);
    ko_assert(reprlen + 1 <= (int)full_size);
    *end = '\0';
    return reprlen;
}

int ko_format_float(ko_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    ko_assert(buf_size >= KO_FLOAT_FORMAT_MIN_BUF_SIZE);
    char *s = buf;
    bool lower = (fmt & 0x20) != 0;

    if (std::signbit(f) && !std::isnan(f)) {
        *s++ = '-';
        f = -f;
        --buf_size;
    } else if (sign) {
        *s++ = sign;
        --buf_size;
    }
    if (std::isnan(f) || std::isinf(f)) {
        const char *t = std::isnan(f) ? (lower ? "nan" : "NAN") : (lower ? "inf" : "INF");
        memcpy(s, t, 4);
        return (int)(s + 3 - buf);
    }

    char letter = (char)(fmt | 0x20);
    int kind = letter == 'f' ? FMT_F : letter == 'g' ? FMT_G : FMT_E;
    int max_exp_zeros;
    if (prec < 0) {
        prec = 6;
    }
    if (prec == KO_FLOAT_REPR_PREC) {
        prec = MAX_MANTISSA_DIGITS;
        max_exp_zeros = 16;
    } else {
        max_exp_zeros = prec < (int)buf_size - 3 ? prec : (int)buf_size - 3;
    }

    // Decimal exponent: 10^e <= f < 10^(e + 1).
    int e = 0;
    if (f != 0) {
        int bexp = (int)((float_bits(f) >> 23) & 0xff);
        e = (int)((ko_float_t)(bexp - 127) * 0.30103f);
        if (bexp != 0) {
            while (ko_decimal_exp(1.0f, e) > f) {
                --e;
            }
            while (ko_decimal_exp(1.0f, e + 1) <= f) {
                ++e;
            }
        } else {
            // Below the normal range a power of ten is itself too coarse to compare with; scale
            // the value instead (exact for the power of two) and compare with 1 and 10.
            while (ko_decimal_exp(f, -e) < 1.0f) {
                --e;
            }
            while (ko_decimal_exp(f, -e) >= 10.0f) {
                ++e;
            }
        }
    }

    mantissa_layout_t lay = {kind, lower, 0, 0, e, max_exp_zeros, 0, (int)buf_size - 1};
    int digit_count;
    int room; // digit positions the buffer holds
    if (kind == FMT_F && e > 0 && (int)buf_size < prec + e + 2) {
        kind = lay.kind = FMT_G;
        prec += 1;
    }
    if (kind == FMT_F) {
        int frac = prec;
        int frac_room = (int)buf_size - 3 - (e > 0 ? e : 0);
        if (frac > frac_room) {
            frac = frac_room;
        }
        if (frac < 0) {
            frac = 0;
        }
        if (e >= 0) {
            digit_count = e + 1 + frac;
        } else {
            int z = (-e < frac ? -e : frac) - 2;
            lay.lead_zeros = z > 0 ? z : 0;
            lay.e = -1 - lay.lead_zeros; // the digits start right after the zeros
            digit_count = frac - lay.lead_zeros;
        }
        room = digit_count;
    } else {
        digit_count = kind == FMT_E ? prec + 1 : (prec > 0 ? prec : 1);
        room = (int)buf_size - 6;
    }
    if (digit_count > room) {
        digit_count = room;
    }
    if (digit_count > MAX_TEXT_DIGITS) {
        digit_count = MAX_TEXT_DIGITS;
    }
    int max_digits = digit_count < MAX_MANTISSA_DIGITS ? digit_count : MAX_MANTISSA_DIGITS;

    int nd = max_digits < START_DIGITS ? max_digits : START_DIGITS;
    for (;;) {
        lay.num_digits = nd;
        lay.trailing_zeros = digit_count - nd;
        // The scaled mantissa; above six digits the scaling stops short and the last one or two
        // digits start as zeros, so that the float product stays exact.
        int sx = nd - 1 - lay.e;
        int short_by = nd <= START_DIGITS ? 0 : (nd == 7 || sx == 2) ? 1 : 2;
        uint32_t mantissa =
            (uint32_t)(ko_decimal_exp(f, sx - short_by) + 0.5f) * pow10_u32[short_by];

        char *end = ko_format_mantissa(mantissa, &lay, s);
        bool exact;
        ko_float_t err = read_back_error(s, end, f, &exact);
        if (exact) {
            return finish(buf, end, buf_size + (size_t)(s - buf));
        }
        uint32_t best = mantissa;
        ko_float_t best_err = fabsf(err);
        uint32_t step = nd > START_DIGITS ? 1u << (3 * (nd - START_DIGITS)) : 1u;
        bool more_digits = false;
        for (int iter = 0; iter < 12; ++iter) {
            if (err < 0) {
                mantissa += step; // reads low
            } else {
                mantissa -= mantissa >= step ? step : mantissa;
            }
            end = ko_format_mantissa(mantissa, &lay, s);
            err = read_back_error(s, end, f, &exact);
            if (exact) {
                return finish(buf, end, buf_size + (size_t)(s - buf));
            }
            ko_float_t a = fabsf(err);
            if (a < best_err || (a == best_err && mantissa % 10 == 0 && best % 10 != 0)) {
                best = mantissa;
                best_err = a;
            }
            if (step == 1) {
                more_digits = nd < max_digits;
                break;
            }
            step >>= 1;
        }
        if (more_digits) {
            ++nd;
            continue;
        }
        end = ko_format_mantissa(best, &lay, s);
        return finish(buf, end, buf_size + (size_t)(s - buf));
    }
}
