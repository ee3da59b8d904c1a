// The multi-precision integer engine: sign-magnitude numbers with 16-bit digits.
// The mpn_* helpers work on bare digit arrays; the mpz_* functions manage signs and storage.
// Invariants of mpz_t are stated in py/mpz.h.

#include "py/mpz.h"

#include <cstring>

#include "py/misc.h"
// Queued background work: long products run it once per row.
#include "supervisor/shared/background_callback.h"

#define MPZ_MIN_ALLOC (2)

// Hosts whose processor divides a 64-bit number by a 32-bit one in one instruction (when the
// quotient fits 32 bits) and multiplies 32 x 32 -> 64: the long loops below work on 32-bit
// limbs (pairs of digits, little-endian) there, with the same results as the digit loops.
#if defined(__i386__) || defined(__x86_64__)
#define MPZ_HAS_WIDE_DIVIDE (1)
#else
#define MPZ_HAS_WIDE_DIVIDE (0)
#endif

// Digit buffers hold no pointers: the collector does not scan them.
#define mpz_new_dig(n)  ((mpz_dig_t *)m_malloc_without_collect(sizeof(mpz_dig_t) * (n)))
#define mpz_new_limb(n) ((mpz_limb_t *)m_malloc_without_collect(sizeof(mpz_limb_t) * (n)))

// ---------------------------------------------------------------------------------------------
// Digit-array helpers. Lengths are digit counts; results are returned stripped of leading zeros.

static size_t mpn_strip(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        --len;
    }
    return len;
}

static int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// out = a << n (n < 16 bits within digits plus whole digits); out has room for alen + n/16 + 1.
// Works from the top down, so out may be a.
static size_t mpn_shl(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, size_t n) {
    if (alen == 0) {
        return 0;
    }
    size_t ndig = n / MPZ_DIG_SIZE;
    unsigned nbit = n % MPZ_DIG_SIZE;
    out[alen + ndig] = 0;
    for (size_t i = alen; i-- > 0;) {
        mpz_dbl_dig_t d = ((mpz_dbl_dig_t)a[i] << nbit);
        out[i + ndig + 1] |= (mpz_dig_t)(d >> MPZ_DIG_SIZE);
        out[i + ndig] = (mpz_dig_t)d;
    }
    for (size_t i = 0; i < ndig; ++i) {
        out[i] = 0;
    }
    return mpn_strip(out, alen + ndig + 1);
}

// out = a >> n; works from the bottom up, so out may be a.
static size_t mpn_shr(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t ndig = n / MPZ_DIG_SIZE;
    unsigned nbit = n % MPZ_DIG_SIZE;
    if (ndig >= alen) {
        return 0;
    }
    size_t olen = alen - ndig;
    for (size_t i = 0; i < olen; ++i) {
        mpz_dbl_dig_t d = a[i + ndig];
        if (i + ndig + 1 < alen) {
            d |= (mpz_dbl_dig_t)a[i + ndig + 1] << MPZ_DIG_SIZE;
        }
        out[i] = (mpz_dig_t)(d >> nbit);
    }
    return mpn_strip(out, olen);
}

// out = a + b with alen >= blen; out has room for alen + 1 digits and may be a or b.
static size_t mpn_add(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
#if MPZ_HAS_WIDE_DIVIDE
    // Two digits per step, each pair read as one 32-bit word. A pair is read before it is
    // written, so out may still be a or b.
    for (; i + 2 <= blen; i += 2) {
        uint32_t x, y;
        memcpy(&x, a + i, sizeof(x));
        memcpy(&y, b + i, sizeof(y));
        uint32_t lo = x + y;
        uint32_t c = lo < y;
        lo += carry;
        carry = c + (lo < carry);
        memcpy(out + i, &lo, sizeof(lo));
    }
#endif
    for (; i < blen; ++i) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        out[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; ++i) {
        carry += a[i];
        out[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    out[i] = (mpz_dig_t)carry;
    return mpn_strip(out, alen + 1);
}

// out = a - b with a >= b (as magnitudes); out may be a or b.
static size_t mpn_sub(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < blen; ++i) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - (mpz_dbl_dig_signed_t)b[i];
        out[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE; // arithmetic: 0 or -1
    }
    for (; i < alen; ++i) {
        borrow += a[i];
        out[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_strip(out, alen);
}

// out = a * b; out has alen + blen digits, is distinct from a and b, and is zeroed here.
static size_t mpn_mul_digits(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    memset(out, 0, (alen + blen) * sizeof(mpz_dig_t));
    for (size_t j = 0; j < blen; ++j) {
        mpz_dbl_dig_t carry = 0;
        mpz_dbl_dig_t bj = b[j];
        mpz_dig_t *row = out + j;
        if (bj == 0) {
            background_callback_run_all();
            continue; // adds nothing; the row above stays zero from the clearing
        }
        for (size_t i = 0; i < alen; ++i) {
            carry += (mpz_dbl_dig_t)row[i] + (mpz_dbl_dig_t)a[i] * bj; // at most 2^32 - 1
            row[i] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        row[alen] = (mpz_dig_t)carry;
        // A product of thousands of digits must not stall the console or the tick tasks.
        background_callback_run_all();
    }
    return mpn_strip(out, alen + blen);
}

// a = a * m + add in place over alen digits; returns the new length (a has room for one more
// digit).
static size_t mpn_mul_dig_add(mpz_dig_t *a, size_t alen, mpz_dig_t m, mpz_dig_t add) {
    mpz_dbl_dig_t carry = add;
    for (size_t i = 0; i < alen; ++i) {
        carry += (mpz_dbl_dig_t)a[i] * m;
        a[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        a[alen++] = (mpz_dig_t)carry;
    }
    return alen;
}

#if defined(__ARM_ARCH_6M__)
// The board's core has no divide instruction; a library division per digit dominates text
// conversion, so each step divides through the reciprocal of d instead.

// High word of the 64-bit product a * b, from 16-bit halves (the multiplier gives only the low
// 32 bits of a product).
static inline uint32_t mul_hi32(uint32_t a, uint32_t b) {
    uint32_t al = a & 0xffff, ah = a >> 16, bl = b & 0xffff, bh = b >> 16;
    uint32_t lo = al * bl;
    uint32_t mid1 = ah * bl;
    uint32_t mid2 = al * bh;
    uint32_t carry = ((lo >> 16) + (mid1 & 0xffff) + (mid2 & 0xffff)) >> 16;
    return ah * bh + (mid1 >> 16) + (mid2 >> 16) + carry;
}

// a = a / d in place; returns the remainder. *alen is updated (stripped).
static mpz_dig_t mpn_div_dig(mpz_dig_t *a, size_t *alen, mpz_dig_t d) {
    const uint32_t recip = 0xffffffffu / d; // the estimate from it is at most 2 low
    uint32_t r = 0;
    for (size_t i = *alen; i-- > 0;) {
        uint32_t w = (r << MPZ_DIG_SIZE) | a[i]; // r < d, so w < d * 2^16
        uint32_t q = mul_hi32(w, recip);
        r = w - q * d;
        while (r >= d) {
            ++q;
            r -= d;
        }
        a[i] = (mpz_dig_t)q;
    }
    *alen = mpn_strip(a, *alen);
    return (mpz_dig_t)r;
}
#else
// a = a / d in place; returns the remainder. *alen is updated (stripped).
static mpz_dig_t mpn_div_dig(mpz_dig_t *a, size_t *alen, mpz_dig_t d) {
    mpz_dbl_dig_t r = 0;
    for (size_t i = *alen; i-- > 0;) {
        r = (r << MPZ_DIG_SIZE) | a[i];
        a[i] = (mpz_dig_t)(r / d);
        r %= d;
    }
    *alen = mpn_strip(a, *alen);
    return (mpz_dig_t)r;
}
#endif

#if MPZ_HAS_WIDE_DIVIDE
// With a wide divide, conversion to text takes 32 bits of the number per division, by the
// largest power of the base below 2^32: about four times fewer divisions than digit by digit.

// (hi * 2^32 + lo) / d with hi < d, so that the quotient fits; the remainder in *rem.
static inline uint32_t div_wide(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
}

// a = a / d in place, two digits per step; returns the remainder. *alen is updated (stripped).
static uint32_t mpn_div_wide(mpz_dig_t *a, size_t *alen, uint32_t d) {
    size_t i = *alen;
    uint32_t r = 0;
    if (i & 1) {
        // The odd top digit is below 2^16, and d is larger: it is the first remainder.
        r = a[i - 1];
        a[i - 1] = 0;
        --i;
    }
    for (; i > 0; i -= 2) {
        uint32_t lo = ((uint32_t)a[i - 1] << MPZ_DIG_SIZE) | a[i - 2];
        uint32_t q = div_wide(r, lo, d, &r);
        a[i - 1] = (mpz_dig_t)(q >> MPZ_DIG_SIZE);
        a[i - 2] = (mpz_dig_t)q;
    }
    *alen = mpn_strip(a, *alen);
    return r;
}
#endif

#if MPZ_HAS_WIDE_DIVIDE
// Long products and divisions on 32-bit limbs, each a pair of digits (least significant first),
// for hosts with a 32 x 32 -> 64 multiply and a 64 / 32 divide: a quarter of the steps of the
// digit loops, with the same results. The operands are copied into limb arrays and the results
// copied back; the copies are cheap beside the quadratic work.
typedef uint32_t mpz_limb_t;
typedef uint64_t mpz_dbl_limb_t;

// a * b in full. Written out because a 32-bit host's compiler can keep a 64 x 64 product
// (an extra multiply by a zero high half) where the operands came from wider variables.
static inline mpz_dbl_limb_t mul_wide(mpz_limb_t a, mpz_limb_t b) {
    mpz_limb_t lo, hi;
    __asm__("mull %3" : "=a"(lo), "=d"(hi) : "%a"(a), "rm"(b) : "cc");
    return ((mpz_dbl_limb_t)hi << 32) | lo;
}

// Operands at least this long (in digits) take the limb loops.
#define MPZ_LIMB_MIN_LEN (6)

static size_t limbs_from_digits(mpz_limb_t *l, const mpz_dig_t *d, size_t dlen) {
    size_t n = dlen / 2;
    for (size_t i = 0; i < n; ++i) {
        l[i] = (mpz_limb_t)d[2 * i] | ((mpz_limb_t)d[2 * i + 1] << MPZ_DIG_SIZE);
    }
    if (dlen & 1) {
        l[n++] = d[dlen - 1];
    }
    return n;
}

// Writes dlen digits from the limbs; the value must fit them.
static void digits_from_limbs(mpz_dig_t *d, size_t dlen, const mpz_limb_t *l) {
    for (size_t i = 0; i < dlen; ++i) {
        d[i] = (mpz_dig_t)(l[i / 2] >> (MPZ_DIG_SIZE * (i & 1)));
    }
}

// A limb buffer: small ones on the stack, larger ones on the heap.
struct limb_buf_t {
    mpz_limb_t local[48];
    mpz_limb_t *p;
    size_t n;
};

static mpz_limb_t *limb_buf_get(limb_buf_t *b, size_t n) {
    b->n = n;
    b->p = n <= KO_ARRAY_SIZE(b->local) ? b->local : mpz_new_limb(n);
    return b->p;
}

static void limb_buf_free(limb_buf_t *b) {
    if (b->p != b->local) {
        m_del(mpz_limb_t, b->p, b->n);
    }
}

static size_t mpn_mul_limbs(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                            size_t blen) {
    size_t an = (alen + 1) / 2, bn = (blen + 1) / 2, rn = an + bn;
    limb_buf_t buf;
    mpz_limb_t *la = limb_buf_get(&buf, an + bn + rn);
    mpz_limb_t *lb = la + an, *r = lb + bn;
    limbs_from_digits(la, a, alen);
    limbs_from_digits(lb, b, blen);
    memset(r, 0, rn * sizeof(mpz_limb_t));
    for (size_t j = 0; j < bn; ++j) {
        // A 32-bit factor: on a 32-bit host, a 64 x 64 product would take three multiplies.
        mpz_limb_t bj = lb[j];
        if (bj != 0) {
            mpz_limb_t *row = r + j;
            mpz_limb_t carry = 0; // a 32-bit carry stays in a register
            for (size_t i = 0; i < an; ++i) {
                // la[i] * bj + row[i] + carry < 2^64: the carry out fits 32 bits.
                mpz_dbl_limb_t p = mul_wide(la[i], bj);
                mpz_limb_t lo = (mpz_limb_t)p + row[i];
                mpz_limb_t hi = (mpz_limb_t)(p >> 32) + (lo < row[i]);
                lo += carry;
                row[i] = lo;
                carry = hi + (lo < carry);
            }
            row[an] = carry;
        }
        // The background work runs once per digit of b, as the digit loop runs it.
        background_callback_run_all();
        if (2 * j + 1 < blen) {
            background_callback_run_all();
        }
    }
    digits_from_limbs(out, alen + blen, r);
    limb_buf_free(&buf);
    return mpn_strip(out, alen + blen);
}

// The same contract as mpn_div_digits, below.
static void mpn_div_limbs(mpz_dig_t *num, size_t *numlen, const mpz_dig_t *den_in, size_t denlen,
                          mpz_dig_t *quo, size_t *quolen) {
    size_t nn = (*numlen + 1) / 2, dn = (denlen + 1) / 2, qn = nn - dn + 1;
    limb_buf_t buf;
    mpz_limb_t *u = limb_buf_get(&buf, nn + 1 + dn + qn);
    mpz_limb_t *v = u + nn + 1, *q = v + dn;
    limbs_from_digits(u, num, *numlen);
    limbs_from_digits(v, den_in, denlen);

    // Normalise: the divisor's top limb gets its high bit set; the dividend gains a limb.
    unsigned s = (unsigned)ko_clz(v[dn - 1]);
    if (s != 0) {
        for (size_t i = dn; i-- > 1;) {
            v[i] = (v[i] << s) | (v[i - 1] >> (32 - s));
        }
        v[0] <<= s;
        u[nn] = u[nn - 1] >> (32 - s);
        for (size_t i = nn; i-- > 1;) {
            u[i] = (u[i] << s) | (u[i - 1] >> (32 - s));
        }
        u[0] <<= s;
    } else {
        u[nn] = 0;
    }

    mpz_limb_t v1 = v[dn - 1], v2 = dn >= 2 ? v[dn - 2] : 0;
    for (size_t j = qn; j-- > 0;) {
        mpz_limb_t *win = u + j; // window win[0 .. dn]
        // Estimate from the top two limbs, refined with the third so that it is rarely one too
        // large; the add-back below corrects what is left.
        mpz_dbl_limb_t qhat, rhat;
        if (win[dn] >= v1) {
            qhat = 0xffffffffu;
            rhat = ((((mpz_dbl_limb_t)win[dn]) << 32) | win[dn - 1]) - qhat * v1;
        } else {
            uint32_t r;
            qhat = div_wide(win[dn], win[dn - 1], v1, &r);
            rhat = r;
        }
        if (dn >= 2) {
            while (rhat <= 0xffffffffu &&
                   (mpz_dbl_limb_t)(mpz_limb_t)qhat * v2 > ((rhat << 32) | win[dn - 2])) {
                --qhat;
                rhat += v1;
            }
        }
        // win -= qhat * v. qhat now fits 32 bits: a 32 x 32 product is one multiply. The
        // borrow of each subtraction joins the product's carry into the next limb:
        // qhat * v[i] + carry <= (2^32 - 1) * 2^32, so the carry stays below 2^32 (it reaches
        // 2^32 - 1 only with a zero low half, which borrows nothing).
        mpz_limb_t q32 = (mpz_limb_t)qhat, carry = 0;
        for (size_t i = 0; i < dn; ++i) {
            mpz_dbl_limb_t p = mul_wide(q32, v[i]);
            mpz_limb_t lo = (mpz_limb_t)p + carry;
            mpz_limb_t hi = (mpz_limb_t)(p >> 32) + (lo < carry);
            mpz_limb_t w = win[i];
            carry = hi + (w < lo);
            win[i] = w - lo;
        }
        int64_t top = (int64_t)win[dn] - (int64_t)carry;
        while (top < 0) {
            --q32;
            mpz_limb_t c = 0;
            for (size_t i = 0; i < dn; ++i) {
                mpz_dbl_limb_t t = (mpz_dbl_limb_t)win[i] + v[i] + c;
                win[i] = (mpz_limb_t)t;
                c = (mpz_limb_t)(t >> 32);
            }
            top += (int64_t)c;
        }
        win[dn] = (mpz_limb_t)top;
        q[j] = q32;
    }

    // Undo the normalisation of the remainder (below the divisor: it fits denlen digits).
    if (s != 0) {
        for (size_t i = 0; i + 1 < dn; ++i) {
            u[i] = (u[i] >> s) | (u[i + 1] << (32 - s));
        }
        u[dn - 1] >>= s;
    }
    size_t qdig = *numlen - denlen + 1; // the quotient fits this many digits
    digits_from_limbs(num, denlen, u);
    digits_from_limbs(quo, qdig, q);
    *numlen = mpn_strip(num, denlen);
    *quolen = mpn_strip(quo, qdig);
    limb_buf_free(&buf);
}
#endif

// out = a * b; out has alen + blen digits and is distinct from a and b.
static size_t mpn_mul(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
#if MPZ_HAS_WIDE_DIVIDE
    if (alen >= MPZ_LIMB_MIN_LEN && blen >= MPZ_LIMB_MIN_LEN) {
        return mpn_mul_limbs(out, a, alen, b, blen);
    }
#endif
    return mpn_mul_digits(out, a, alen, b, blen);
}

// Two's complement bitwise operations on sign-magnitude inputs. Each negative operand is converted
// on the fly (invert, add a running carry); a negative result is converted back the same way.
enum mpn_bitop_t { MPN_AND, MPN_OR, MPN_XOR };

static size_t mpn_bitop(mpz_dig_t *out, size_t n, const mpz_dig_t *a, size_t alen, bool aneg,
                        const mpz_dig_t *b, size_t blen, bool bneg, bool rneg, mpn_bitop_t op) {
    mpz_dbl_dig_t carrya = aneg, carryb = bneg, carryr = rneg;
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t da = i < alen ? a[i] : 0;
        mpz_dbl_dig_t db = i < blen ? b[i] : 0;
        if (aneg) {
            da = (~da & DIG_MASK) + carrya;
            carrya = da >> MPZ_DIG_SIZE;
            da &= DIG_MASK;
        }
        if (bneg) {
            db = (~db & DIG_MASK) + carryb;
            carryb = db >> MPZ_DIG_SIZE;
            db &= DIG_MASK;
        }
        mpz_dbl_dig_t r = op == MPN_AND ? (da & db) : op == MPN_OR ? (da | db) : (da ^ db);
        if (rneg) {
            r = (~r & DIG_MASK) + carryr;
            carryr = r >> MPZ_DIG_SIZE;
            r &= DIG_MASK;
        }
        out[i] = (mpz_dig_t)r;
    }
    if (op == MPN_OR) {
        ko_assert(carryr == 0); // a negative OR result is never zero, so no carry is left over
    }
    return mpn_strip(out, n);
}

// ---------------------------------------------------------------------------------------------
// Storage

static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_MIN_ALLOC) {
        need = MPZ_MIN_ALLOC;
    }
    if (z->alloc < need) {
        ko_assert(!z->fixed_dig);
        if (z->dig == nullptr) {
            z->dig = mpz_new_dig(need);
        } else {
            z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
        }
        z->alloc = need;
    }
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, ko_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ko_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
    }
}

mpz_t *mpz_zero(void) {
    mpz_t *z = m_new_obj(mpz_t);
    mpz_init_zero(z);
    return z;
}

mpz_t *mpz_clone(const mpz_t *src) {
    ko_assert(src->alloc != 0);
    mpz_t *z = m_new_obj(mpz_t);
    z->neg = src->neg;
    z->fixed_dig = 0;
    z->alloc = src->alloc;
    z->len = src->len;
    z->dig = mpz_new_dig(src->alloc);
    memcpy(z->dig, src->dig, src->alloc * sizeof(mpz_dig_t));
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_del_obj(mpz_t, z);
    }
}

// A clone usable even when src holds no digits (mpz_clone requires an allocation).
static mpz_t *mpz_clone_any(const mpz_t *src) {
    if (src->alloc == 0) {
        return mpz_zero();
    }
    return mpz_clone(src);
}

// ---------------------------------------------------------------------------------------------
// Setting

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->len = src->len;
    dest->neg = src->neg;
    if (src->len != 0) {
        memmove(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

void mpz_set_from_int(mpz_t *z, ko_int_t val) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    ko_uint_t uval;
    if (val < 0) {
        z->neg = 1;
        uval = -(ko_uint_t)val;
    } else {
        z->neg = 0;
        uval = (ko_uint_t)val;
    }
    z->len = 0;
    while (uval != 0) {
        z->dig[z->len++] = (mpz_dig_t)uval;
        uval >>= MPZ_DIG_SIZE;
    }
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    unsigned long long uval;
    if (is_signed && val < 0) {
        z->neg = 1;
        uval = -(unsigned long long)val;
    } else {
        z->neg = 0;
        uval = (unsigned long long)val;
    }
    z->len = 0;
    while (uval != 0) {
        z->dig[z->len++] = (mpz_dig_t)uval;
        uval >>= MPZ_DIG_SIZE;
    }
}

void mpz_set_from_float(mpz_t *z, ko_float_t src) {
    union {
        ko_float_t f;
        uint32_t u;
    } u = {src};
    int exp = (int)((u.u >> 23) & 0xff) - 127;
    bool neg = (u.u >> 31) != 0;
    if (exp < 0 || exp == 128) { // |src| < 1 truncates to 0; infinities and NaN are the caller's
        z->len = 0;
        z->neg = 0;
        return;
    }
    ko_int_t mant = (ko_int_t)((u.u & 0x7fffff) | 0x800000);
    if (exp < 23) {
        mpz_set_from_int(z, mant >> (23 - exp));
    } else {
        mpz_set_from_int(z, mant);
        mpz_shl_inpl(z, z, (size_t)(exp - 23));
    }
    z->neg = neg && z->len != 0;
}

static int mpz_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 99;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    ko_assert(base <= 36);
    const char *cur = str;
    const char *top = str + len;
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    // Digits are gathered into a word while base^k still fits a digit, then shifted in at once.
    mpz_dig_t chunk_mul = 1;
    mpz_dig_t chunk = 0;
    for (; cur < top; ++cur) {
        if (*cur == '_') {
            continue;
        }
        int v = mpz_digit_value(*cur);
        if (v >= (int)base) {
            break;
        }
        if ((mpz_dbl_dig_t)chunk_mul * base > DIG_MASK) {
            z->len = mpn_mul_dig_add(z->dig, z->len, chunk_mul, chunk);
            chunk_mul = 1;
            chunk = 0;
        }
        chunk_mul = (mpz_dig_t)(chunk_mul * base);
        chunk = (mpz_dig_t)(chunk * base + v);
    }
    if (chunk_mul > 1) {
        z->len = mpn_mul_dig_add(z->dig, z->len, chunk_mul, chunk);
    }
    z->len = mpn_strip(z->dig, z->len);
    z->neg = neg && z->len != 0;
    return (size_t)(cur - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    size_t ndig = (len + 1) / 2;
    mpz_need_dig(z, ndig);
    for (size_t i = 0; i < ndig; ++i) {
        z->dig[i] = 0;
    }
    for (size_t i = 0; i < len; ++i) {
        uint8_t b =
            big_endian ? buf[len - 1 - i] : buf[i]; // byte i counts from the least significant
        z->dig[i / 2] |= (mpz_dig_t)((mpz_dig_t)b << (8 * (i % 2)));
    }
    z->len = mpn_strip(z->dig, ndig);
    z->neg = 0;
}

// ---------------------------------------------------------------------------------------------
// Comparison

int mpz_cmp(const mpz_t *z1, const mpz_t *z2) {
    bool n1 = mpz_is_neg(z1), n2 = mpz_is_neg(z2);
    if (n1 != n2) {
        return n1 ? -1 : 1;
    }
    int c = mpn_cmp(z1->dig, z1->len, z2->dig, z2->len);
    return n1 ? -c : c;
}

size_t mpz_max_num_bits(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE + (32 - ko_clz(z->dig[z->len - 1]));
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !z->neg;
}

// -z - 1: for z >= 0 the magnitude grows by one and the sign becomes negative; for z < 0 the
// magnitude shrinks by one and the sign becomes positive.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    static const mpz_dig_t one = 1;
    bool was_neg = mpz_is_neg(z);
    mpz_need_dig(dest, z->len + 1);
    if (was_neg) {
        dest->len = mpn_sub(dest->dig, z->dig, z->len, &one, 1);
        dest->neg = 0;
    } else {
        dest->len = mpn_add(dest->dig, z->dig, z->len, &one, z->len == 0 ? 0 : 1);
        if (z->len == 0) {
            dest->dig[0] = 1;
            dest->len = 1;
        }
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    mpz_need_dig(dest, lhs->len + rhs / MPZ_DIG_SIZE + 1);
    dest->len = mpn_shl(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = lhs->neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    // Floor semantics for negatives: note whether any one bit is shifted out before shifting.
    bool round_up = false;
    if (lhs->neg) {
        size_t ndig = rhs / MPZ_DIG_SIZE;
        for (size_t i = 0; i < ndig && i < lhs->len; ++i) {
            if (lhs->dig[i] != 0) {
                round_up = true;
                break;
            }
        }
        unsigned nbit = rhs % MPZ_DIG_SIZE;
        if (!round_up && ndig < lhs->len && (lhs->dig[ndig] & ((1u << nbit) - 1)) != 0) {
            round_up = true;
        }
    }
    bool neg = lhs->neg;
    mpz_need_dig(dest, lhs->len + 1);
    dest->len = mpn_shr(dest->dig, lhs->dig, lhs->len, rhs);
    if (round_up) {
        static const mpz_dig_t one = 1;
        dest->len = mpn_add(dest->dig, dest->dig, dest->len, &one, dest->len == 0 ? 0 : 1);
        if (dest->len == 0) {
            dest->dig[0] = 1;
            dest->len = 1;
        }
    }
    dest->neg = neg && dest->len != 0;
}

static void mpz_add_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool negate_rhs) {
    bool lneg = mpz_is_neg(lhs);
    bool rneg = mpz_is_neg(rhs) != negate_rhs && rhs->len != 0;
    // Make lhs the operand of larger magnitude; the result takes its sign.
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool tn = lneg;
        lneg = rneg;
        rneg = tn;
    }
    size_t llen = lhs->len, rlen = rhs->len;
    mpz_need_dig(dest, llen + 1);
    if (lneg == rneg) {
        dest->len = mpn_add(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    } else {
        dest->len = mpn_sub(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    }
    dest->neg = lneg && dest->len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, true);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t *tmp_l = nullptr, *tmp_r = nullptr;
    if (lhs == dest) {
        lhs = tmp_l = mpz_clone(lhs);
        if (rhs == dest) {
            rhs = lhs;
        }
    } else if (rhs == dest) {
        rhs = tmp_r = mpz_clone(rhs);
    }
    bool neg = mpz_is_neg(lhs) != mpz_is_neg(rhs);
    mpz_need_dig(dest, lhs->len + rhs->len);
    dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->neg = neg;
    mpz_free(tmp_l);
    mpz_free(tmp_r);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (mpz_is_neg(rhs)) {
        mpz_set_from_int(dest, 0);
        return;
    }
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t *x = mpz_clone_any(lhs);
    mpz_t *n = mpz_clone_any(rhs);
    mpz_set_from_int(dest, 1);
    while (n->len != 0) {
        if (mpz_is_odd(n)) {
            mpz_mul_inpl(dest, dest, x);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

static void mpz_bitop(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, mpn_bitop_t op) {
    bool lneg = mpz_is_neg(lhs), rneg = mpz_is_neg(rhs);
    bool res_neg = op == MPN_AND ? (lneg && rneg) : op == MPN_OR ? (lneg || rneg) : (lneg != rneg);
    size_t n = (lhs->len > rhs->len ? lhs->len : rhs->len) + ((lneg || rneg) ? 1 : 0);
    size_t llen = lhs->len, rlen = rhs->len;
    mpz_need_dig(dest, n);
    dest->len = mpn_bitop(dest->dig, n, lhs->dig, llen, lneg, rhs->dig, rlen, rneg, res_neg, op);
    dest->neg = res_neg && dest->len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, MPN_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, MPN_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, MPN_XOR);
}

// Long division on magnitudes (Knuth's algorithm D). num holds numlen digits and has room for one
// more; on return it holds the remainder (*numlen updated). quo receives numlen - denlen + 1
// digits. den is normalised into a temporary copy so the caller's divisor stays untouched.
static void mpn_div_digits(mpz_dig_t *num, size_t *numlen, const mpz_dig_t *den_in,
                           size_t denlen, mpz_dig_t *quo, size_t *quolen) {
    mpz_dig_t den_local[8];
    mpz_dig_t *den = denlen <= KO_ARRAY_SIZE(den_local) ? den_local : mpz_new_dig(denlen);

    // Shift both so that the divisor's top digit has its high bit set.
    unsigned s = ko_clz(den_in[denlen - 1]) - (32 - MPZ_DIG_SIZE);
    mpz_dbl_dig_t carry = 0;
    for (size_t i = 0; i < denlen; ++i) {
        mpz_dbl_dig_t d = ((mpz_dbl_dig_t)den_in[i] << s) | carry;
        den[i] = (mpz_dig_t)d;
        carry = d >> MPZ_DIG_SIZE;
    }
    carry = 0;
    for (size_t i = 0; i < *numlen; ++i) {
        mpz_dbl_dig_t d = ((mpz_dbl_dig_t)num[i] << s) | carry;
        num[i] = (mpz_dig_t)d;
        carry = d >> MPZ_DIG_SIZE;
    }
    num[*numlen] = (mpz_dig_t)carry;
    size_t nlen = *numlen + 1;

    mpz_dbl_dig_t lead = den[denlen - 1];
    size_t qlen = nlen - denlen;
    for (size_t j = qlen; j-- > 0;) {
        mpz_dig_t *win = num + j; // window win[0 .. denlen]
        mpz_dbl_dig_t top2 = ((mpz_dbl_dig_t)win[denlen] << MPZ_DIG_SIZE) | win[denlen - 1];
        mpz_dbl_dig_t qhat = top2 / lead;
        if (qhat > DIG_MASK) {
            qhat = DIG_MASK;
        }
        // Refined with the next digit, the estimate is rarely one too large, so the add-back
        // below (a pass over the divisor) is rarely needed.
        if (denlen >= 2) {
            mpz_dbl_dig_t rhat = top2 - qhat * lead;
            mpz_dbl_dig_t next = den[denlen - 2];
            while (rhat <= DIG_MASK && qhat * next > ((rhat << MPZ_DIG_SIZE) | win[denlen - 2])) {
                --qhat;
                rhat += lead;
            }
        }
        // win -= qhat * den
        mpz_dbl_dig_t mcarry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < denlen; ++i) {
            mpz_dbl_dig_t p = qhat * den[i] + mcarry;
            mcarry = p >> MPZ_DIG_SIZE;
            borrow += (mpz_dbl_dig_signed_t)win[i] - (mpz_dbl_dig_signed_t)(p & DIG_MASK);
            win[i] = (mpz_dig_t)borrow;
            borrow >>= MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_signed_t top =
            (mpz_dbl_dig_signed_t)win[denlen] - (mpz_dbl_dig_signed_t)mcarry + borrow;
        // The estimate is at most two too large: add the divisor back while the window is negative.
        while (top < 0) {
            --qhat;
            mpz_dbl_dig_t c = 0;
            for (size_t i = 0; i < denlen; ++i) {
                c += (mpz_dbl_dig_t)win[i] + den[i];
                win[i] = (mpz_dig_t)c;
                c >>= MPZ_DIG_SIZE;
            }
            top += (mpz_dbl_dig_signed_t)c;
        }
        win[denlen] = (mpz_dig_t)top;
        quo[j] = (mpz_dig_t)qhat;
    }

    // Undo the normalisation of the remainder.
    size_t rlen = mpn_strip(num, denlen);
    if (s != 0) {
        for (size_t i = 0; i < rlen; ++i) {
            mpz_dbl_dig_t d = num[i];
            if (i + 1 < rlen) {
                d |= (mpz_dbl_dig_t)num[i + 1] << MPZ_DIG_SIZE;
            }
            num[i] = (mpz_dig_t)(d >> s);
        }
        rlen = mpn_strip(num, rlen);
    }
    *numlen = rlen;
    *quolen = mpn_strip(quo, qlen);
    if (den != den_local) {
        m_del(mpz_dig_t, den, denlen);
    }
}

// Long division on magnitudes with numlen >= denlen; the contract of mpn_div_digits.
static void mpn_div(mpz_dig_t *num, size_t *numlen, const mpz_dig_t *den, size_t denlen,
                    mpz_dig_t *quo, size_t *quolen) {
#if MPZ_HAS_WIDE_DIVIDE
    if (denlen >= MPZ_LIMB_MIN_LEN) {
        mpn_div_limbs(num, numlen, den, denlen, quo, quolen);
        return;
    }
#endif
    mpn_div_digits(num, numlen, den, denlen, quo, quolen);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    ko_assert(!mpz_is_zero(rhs));
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c == 0) {
        mpz_set_from_int(dest_quo, 1);
        mpz_set_from_int(dest_rem, 0);
    } else if (c < 0) {
        mpz_set_from_int(dest_quo, 0);
        mpz_set(dest_rem, lhs);
        dest_rem->neg = 0;
    } else {
        mpz_need_dig(dest_rem, lhs->len + 1);
        mpz_need_dig(dest_quo, lhs->len - rhs->len + 1);
        memmove(dest_rem->dig, lhs->dig, lhs->len * sizeof(mpz_dig_t));
        dest_rem->len = lhs->len;
        if (rhs->len == 1 || (MPZ_HAS_WIDE_DIVIDE && rhs->len == 2)) {
            // A one-word divisor: one division step per digit (or pair), the quotient formed in
            // place of the dividend's copy and moved to dest_quo (it has rhs->len - 1 digits
            // fewer, which is the room there).
            size_t qlen = lhs->len;
            uint32_t r;
#if MPZ_HAS_WIDE_DIVIDE
            if (rhs->len == 2) {
                r = mpn_div_wide(dest_rem->dig, &qlen,
                                 (uint32_t)rhs->dig[0] | ((uint32_t)rhs->dig[1] << MPZ_DIG_SIZE));
            } else
#endif
            {
                r = mpn_div_dig(dest_rem->dig, &qlen, rhs->dig[0]);
            }
            memcpy(dest_quo->dig, dest_rem->dig, qlen * sizeof(mpz_dig_t));
            dest_quo->len = qlen;
            dest_rem->dig[0] = (mpz_dig_t)r;
            dest_rem->dig[1] = (mpz_dig_t)(r >> MPZ_DIG_SIZE);
            dest_rem->len = mpn_strip(dest_rem->dig, 2);
        } else {
            mpn_div(dest_rem->dig, &dest_rem->len, rhs->dig, rhs->len, dest_quo->dig,
                    &dest_quo->len);
        }
        dest_quo->neg = 0;
        dest_rem->neg = 0;
    }
    // Floor semantics: the remainder takes the sign of the divisor.
    bool lneg = mpz_is_neg(lhs), rneg = mpz_is_neg(rhs);
    dest_rem->neg = lneg && dest_rem->len != 0;
    if (lneg != rneg && lhs->len != 0) {
        if (dest_rem->len != 0) {
            static const mpz_dig_t one = 1;
            mpz_need_dig(dest_quo, dest_quo->len + 1);
            dest_quo->len = mpn_add(dest_quo->dig, dest_quo->dig, dest_quo->len, &one,
                                    dest_quo->len == 0 ? 0 : 1);
            if (dest_quo->len == 0) {
                dest_quo->dig[0] = 1;
                dest_quo->len = 1;
            }
            mpz_add_inpl(dest_rem, dest_rem, rhs);
        }
        dest_quo->neg = dest_quo->len != 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion out

ko_int_t mpz_hash(const mpz_t *z) {
    ko_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    return mpz_is_neg(z) ? (ko_int_t)(0u - v) : (ko_int_t)v;
}

ko_int_t mpz_as_int_truncated(const mpz_t *z) {
    ko_uint_t v = 0;
    for (size_t i = z->len < MPZ_NUM_DIG_FOR_INT ? z->len : MPZ_NUM_DIG_FOR_INT; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    return mpz_is_neg(z) ? (ko_int_t)(0u - v) : (ko_int_t)v;
}

bool mpz_as_int_checked(const mpz_t *z, ko_int_t *value) {
    if (z->len > MPZ_NUM_DIG_FOR_INT) {
        return false;
    }
    ko_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (v > 0x7fffffffu) {
        return false;
    }
    *value = mpz_is_neg(z) ? -(ko_int_t)v : (ko_int_t)v;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, ko_uint_t *value) {
    if (mpz_is_neg(z) || z->len > MPZ_NUM_DIG_FOR_INT) {
        return false;
    }
    ko_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = v;
    return true;
}

ko_float_t mpz_as_float(const mpz_t *z) {
    ko_float_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = v * 65536.0f + (ko_float_t)z->dig[i];
    }
    return mpz_is_neg(z) ? -v : v;
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    (void)as_signed; // the bytes are the two's complement form either way
    bool neg = mpz_is_neg(z);
    uint8_t fill = neg ? 0xff : 0x00;
    mpz_dbl_dig_t carry = 1;
    size_t nbytes = z->len * 2;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b;
        if (i < nbytes) {
            mpz_dbl_dig_t d = (z->dig[i / 2] >> (8 * (i % 2))) & 0xff;
            if (neg) {
                d = (~d & 0xff) + carry;
                carry = d >> 8;
            }
            b = (uint8_t)d;
        } else {
            b = fill;
        }
        buf[big_endian ? len - 1 - i : i] = b;
    }
}

// Text conversion in a base that is no power of two. The number is cut into chunks of
// chunk_len characters, each the remainder of a division by chunk_div = base^chunk_len (the
// largest power that fits the divide step), and the chunks are written least significant
// first. A long number is first split by divide-and-conquer: dividing by chunk_div^(2^j) gives
// a high part and a low part of exactly 2^j chunks (leading zeros included), and each part is
// split again, down to pieces short enough for chunk-by-chunk division. Schoolbook division
// makes each split cost about the product of the halves' lengths, so the whole conversion costs
// about half of what dividing the whole number once per chunk does, and each step is a
// multiply-subtract rather than a division. The characters come out exactly as the
// chunk-by-chunk method makes them.
namespace {

#if MPZ_HAS_WIDE_DIVIDE
typedef uint32_t str_chunk_t;
#else
typedef mpz_dig_t str_chunk_t;
#endif

// Pieces of at most this many digits are converted chunk by chunk; numbers of at most
// str_whole_min digits are converted that way as a whole (below that length the splitting
// does not pay for its powers and buffers).
constexpr size_t str_split_min = 20;
constexpr size_t str_whole_min = 64;
// chunk_div^(2^j) for j = 0, 1, ...: enough entries for any number a heap can hold.
constexpr size_t str_max_pows = 24;

struct str_out_t {
    char *s;           // next character (the text grows backwards)
    unsigned base;
    char base_char;
    char comma;
    unsigned group;    // characters between separators
    unsigned in_group; // characters written since the last separator
    unsigned chunk_len;
    str_chunk_t chunk_div;
    mpz_dig_t *pow_dig[str_max_pows]; // the powers, each with its length
    size_t pow_len[str_max_pows];
};

inline void str_put(str_out_t *o, unsigned d) {
    if (o->comma && o->in_group == o->group) {
        *o->s++ = o->comma;
        o->in_group = 0;
    }
    *o->s++ = (char)(d < 10 ? '0' + d : o->base_char + d - 10);
    ++o->in_group;
}

// rem / 10 without a library division on the board (chunks there are below 10^4).
inline str_chunk_t str_div10(str_chunk_t x) {
#if MPZ_HAS_WIDE_DIVIDE
    return x / 10;
#else
    return (str_chunk_t)(((uint32_t)x * 52429u) >> 19); // exact for x < 43690
#endif
}

// The characters of one chunk: all chunk_len of them, leading zeros included, or for the most
// significant chunk (last) only up to its highest non-zero character (rem is non-zero then).
void str_put_chunk(str_out_t *o, str_chunk_t rem, bool last) {
    unsigned n = o->chunk_len;
    if (o->comma == 0 && o->base == 10) {
        char *s = o->s;
        do {
            str_chunk_t q = str_div10(rem);
            *s++ = (char)('0' + (rem - q * 10));
            rem = q;
        } while (--n != 0 && (!last || rem != 0));
        o->s = s;
        return;
    }
    do {
        str_put(o, rem % o->base);
        rem /= o->base;
    } while (--n != 0 && (!last || rem != 0));
}

// dig = dig / chunk_div; returns the remainder.
inline str_chunk_t str_div_chunk(str_out_t *o, mpz_dig_t *dig, size_t *len) {
#if MPZ_HAS_WIDE_DIVIDE
    return mpn_div_wide(dig, len, o->chunk_div);
#else
    return mpn_div_dig(dig, len, o->chunk_div);
#endif
}

// The top of the number, chunk by chunk: leading zeros are dropped. dig is consumed.
void str_put_top_direct(str_out_t *o, mpz_dig_t *dig, size_t len) {
    while (len > 0) {
        str_chunk_t rem = str_div_chunk(o, dig, &len);
        str_put_chunk(o, rem, len == 0); // the quotient is zero only after the top chunk
    }
}

// Splits the piece dig[0 .. *len) (room for *len + 1 digits) by power j: the piece becomes the
// remainder, and the quotient goes to a new buffer with room for one digit more than it uses,
// returned with its length in *qlen (nullptr when the quotient is zero).
mpz_dig_t *str_split(str_out_t *o, mpz_dig_t *dig, size_t *len, size_t j, size_t *qlen) {
    const mpz_dig_t *den = o->pow_dig[j];
    size_t denlen = o->pow_len[j];
    if (mpn_cmp(dig, *len, den, denlen) < 0) {
        *qlen = 0;
        return nullptr;
    }
    size_t qroom = *len - denlen + 2;
    mpz_dig_t *quo = mpz_new_dig(qroom);
    // A power of ten ends in zero bits (10^k = 5^k * 2^k): about three tenths of its length.
    // With z zero digits at its bottom, the top of the piece divided by the top of the power
    // gives the same quotient, and the remainder is that division's remainder above the
    // piece's own bottom z digits, which stay where they are. The division is that much
    // shorter, its results the same.
    size_t z = 0;
    while (denlen - z > 2 && den[z] == 0) {
        ++z;
    }
    size_t rlen = *len - z;
    mpn_div(dig + z, &rlen, den + z, denlen - z, quo, qlen);
    *len = rlen != 0 ? z + rlen : mpn_strip(dig, z);
    background_callback_run_all(); // a long conversion must not stall the console
    return quo;
}

// A piece of exactly 2^j chunks (its value is below chunk_div^(2^j)); dig is consumed.
void str_put_exact(str_out_t *o, mpz_dig_t *dig, size_t len, size_t j) {
    if (j == 0 || len <= str_split_min) {
        for (size_t n = (size_t)1 << j; n > 0; --n) {
            str_put_chunk(o, str_div_chunk(o, dig, &len), false);
        }
        return;
    }
    size_t qlen;
    mpz_dig_t *quo = str_split(o, dig, &len, j - 1, &qlen);
    str_put_exact(o, dig, len, j - 1);
    if (quo == nullptr) {
        for (size_t n = (size_t)1 << (j - 1); n > 0; --n) {
            str_put_chunk(o, 0, false);
        }
        return;
    }
    str_put_exact(o, quo, qlen, j - 1);
    m_del(mpz_dig_t, quo, qlen + 2);
}

// The whole number in dig[0 .. len) (room for len + 1 digits); dig is consumed. npows powers
// are in the table.
void str_put_number(str_out_t *o, mpz_dig_t *dig, size_t len, size_t npows) {
    mpz_dig_t *own = nullptr; // a quotient buffer made here, freed when done with
    size_t own_room = 0;
    while (len > str_split_min) {
        // The largest power of about half the length keeps the two parts balanced.
        size_t j = npows;
        while (j > 0 && 2 * o->pow_len[j - 1] > len + 1) {
            --j;
        }
        if (j == 0) {
            break;
        }
        --j;
        size_t qlen;
        mpz_dig_t *quo = str_split(o, dig, &len, j, &qlen); // never null: dig >= the power
        str_put_exact(o, dig, len, j);
        if (own != nullptr) {
            m_del(mpz_dig_t, own, own_room);
        }
        own = dig = quo;
        own_room = qlen + 2;
        len = qlen;
    }
    str_put_top_direct(o, dig, len);
    if (own != nullptr) {
        m_del(mpz_dig_t, own, own_room);
    }
}

// Fills the table of powers chunk_div^(2^j) up to about half the length of a len-digit number;
// returns the number of entries.
size_t str_make_pows(str_out_t *o, size_t len) {
    mpz_dig_t *p = mpz_new_dig(2);
    p[0] = (mpz_dig_t)o->chunk_div;
    p[1] = (mpz_dig_t)((uint32_t)o->chunk_div >> 8 >> 8);
    o->pow_dig[0] = p;
    o->pow_len[0] = mpn_strip(p, 2);
    size_t n = 1;
    while (n < str_max_pows && 2 * (2 * o->pow_len[n - 1] - 1) <= len + 1) {
        size_t plen = o->pow_len[n - 1];
        mpz_dig_t *sq = mpz_new_dig(2 * plen);
        o->pow_dig[n] = sq;
        o->pow_len[n] = mpn_mul(sq, o->pow_dig[n - 1], plen, o->pow_dig[n - 1], plen);
        ++n;
    }
    return n;
}

} // namespace

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char,
                       char comma, char *str) {
    ko_assert(str != nullptr);
    ko_assert(2 <= base && base <= 32);
    char *s = str;
    size_t ilen = z->len;
    if (ilen == 0) {
        if (prefix != nullptr) {
            while (*prefix) {
                *s++ = *prefix++;
            }
        }
        *s++ = '0';
        *s = '\0';
        return (size_t)(s - str);
    }

    unsigned group = base == 10 ? 3 : 4;
    if ((base & (base - 1)) == 0) {
        // A power of two: each character is a run of bits, read straight from the digits.
        unsigned in_group = 0;
        unsigned bits = (unsigned)ko_ctz(base);
        size_t total = mpz_max_num_bits(z);
        for (size_t pos = 0; pos < total; pos += bits) {
            mpz_dbl_dig_t w = z->dig[pos / MPZ_DIG_SIZE];
            if (pos / MPZ_DIG_SIZE + 1 < ilen) {
                w |= (mpz_dbl_dig_t)z->dig[pos / MPZ_DIG_SIZE + 1] << MPZ_DIG_SIZE;
            }
            unsigned d = (unsigned)(w >> (pos % MPZ_DIG_SIZE)) & (base - 1);
            if (comma && in_group == group) {
                *s++ = comma;
                in_group = 0;
            }
            *s++ = (char)(d < 10 ? '0' + d : base_char + d - 10);
            ++in_group;
        }
    } else {
        str_out_t o;
        o.s = s;
        o.base = base;
        o.base_char = base_char;
        o.comma = comma;
        o.group = group;
        o.in_group = 0;
        // The largest power of the base that fits a digit (or, with a wide divide, 32 bits), so
        // each division step yields several characters.
        o.chunk_div = (str_chunk_t)base;
        o.chunk_len = 1;
        while ((uint64_t)o.chunk_div * base <= (str_chunk_t)~(str_chunk_t)0) {
            o.chunk_div = (str_chunk_t)(o.chunk_div * base);
            ++o.chunk_len;
        }
        mpz_dig_t local[8];
        mpz_dig_t *dig = ilen + 1 <= KO_ARRAY_SIZE(local) ? local : mpz_new_dig(ilen + 1);
        memcpy(dig, z->dig, ilen * sizeof(mpz_dig_t));
        if (ilen <= str_whole_min) {
            str_put_top_direct(&o, dig, ilen);
        } else {
            size_t npows = str_make_pows(&o, ilen);
            str_put_number(&o, dig, ilen, npows);
            for (size_t j = 0; j < npows; ++j) {
                m_del(mpz_dig_t, o.pow_dig[j], 0);
            }
        }
        if (dig != local) {
            m_del(mpz_dig_t, dig, ilen + 1);
        }
        s = o.s;
    }

    if (prefix != nullptr) {
        size_t plen = strlen(prefix);
        for (size_t i = plen; i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (mpz_is_neg(z)) {
        *s++ = '-';
    }
    // The text was produced backwards.
    for (char *lo = str, *hi = s - 1; lo < hi; ++lo, --hi) {
        char t = *lo;
        *lo = *hi;
        *hi = t;
    }
    *s = '\0';
    return (size_t)(s - str);
}
