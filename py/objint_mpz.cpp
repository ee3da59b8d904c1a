// Big-int objects: construction from machine values, floats and text, conversion back to machine
// words and floats, and the unary and binary operations of the `int` type on mpz numbers.
// A small-int operand is turned into a two-digit temporary on the machine stack, so mixing small
// and big values allocates only the result.

#include <cmath>

#include "py/objint.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Construction

ko_obj_int_t *ko_obj_int_new_mpz(void) {
    ko_obj_int_t *o = ko_obj_malloc(ko_obj_int_t, &ko_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// A new object that takes over the digits of the temporary z.
static ko_obj_t int_from_mpz_take(mpz_t *z) {
    ko_obj_int_t *o = ko_obj_malloc(ko_obj_int_t, &ko_type_int);
    o->mpz = *z;
    return KO_OBJ_FROM_PTR(o);
}

// The value of z as a small int when it fits one, else a new object with z's digits.
static ko_obj_t int_from_mpz_normalised(mpz_t *z) {
    ko_int_t v;
    if (mpz_as_int_checked(z, &v) && KO_SMALL_INT_FITS(v)) {
        mpz_deinit(z);
        return KO_OBJ_NEW_SMALL_INT(v);
    }
    return int_from_mpz_take(z);
}

ko_obj_t ko_obj_new_int(ko_int_t value) {
    if (KO_SMALL_INT_FITS(value)) {
        return KO_OBJ_NEW_SMALL_INT(value);
    }
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_int(&o->mpz, value);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_int_from_uint(ko_uint_t value) {
    if (value <= (ko_uint_t)KO_SMALL_INT_POSITIVE_MASK) {
        return KO_OBJ_NEW_SMALL_INT(value);
    }
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_int_from_ll(long long val) {
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, val, true);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_int_from_ull(unsigned long long val) {
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, (long long)val, false);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    size_t n = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += n;
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_int_from_float(ko_float_t val) {
    if (std::isnan(val)) {
        ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(val)) {
        ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // |val| < 2^30, or exactly -2^30, is a small int.
    if ((val < 1073741824.0f && val > -1073741824.0f) || val == -1073741824.0f) {
        return KO_OBJ_NEW_SMALL_INT((ko_int_t)val);
    }
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, val);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return KO_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// Conversion out

static const mpz_t *int_mpz(ko_const_obj_t o) {
    return &((const ko_obj_int_t *)o)->mpz;
}

ko_int_t ko_obj_int_get_truncated(ko_const_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        return KO_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_int_truncated(int_mpz(self_in));
}

ko_int_t ko_obj_int_get_checked(ko_const_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        return KO_OBJ_SMALL_INT_VALUE(self_in);
    }
    ko_int_t value;
    if (!mpz_as_int_checked(int_mpz(self_in), &value)) {
        ko_raise_msg(&ko_type_OverflowError,
                     KO_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

ko_float_t ko_obj_int_as_float_impl(ko_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        return (ko_float_t)KO_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_float(int_mpz(self_in));
}

char *ko_obj_int_formatted_impl(char **buf, size_t *buf_size, size_t *fmt_size,
                                ko_const_obj_t self_in, int base, const char *prefix,
                                char base_char, char comma) {
    const mpz_t *z = int_mpz(self_in);
    size_t needed = ko_int_format_size(mpz_max_num_bits(z), base, prefix, comma);
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    return *buf;
}

void ko_obj_int_to_bytes_impl(ko_obj_t self_in, bool big_endian, size_t len, uint8_t *buf) {
    mpz_as_bytes(int_mpz(self_in), big_endian, true, len, buf);
}

bool ko_obj_int_fits_bytes(ko_obj_t self_in, size_t len, bool is_signed) {
    const mpz_t *z = int_mpz(self_in);
    size_t bits = mpz_max_num_bits(z);
    if (!is_signed) {
        return !mpz_is_neg(z) && bits <= 8 * len;
    }
    if (len == 0) {
        return bits == 0;
    }
    if (!mpz_is_neg(z)) {
        return bits <= 8 * len - 1;
    }
    // -2^(8 len - 1) is the one value of 8 len bits that still fits: a lone top bit.
    if (bits < 8 * len) {
        return true;
    }
    if (bits > 8 * len) {
        return false;
    }
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    mpz_dig_t top = z->dig[z->len - 1];
    return (top & (top - 1)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Operations

// An mpz view of an int operand: the object's own number, or a stack temporary for a small int.
struct int_operand_t {
    mpz_t tmp;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
};

static const mpz_t *int_operand(ko_obj_t o, int_operand_t *store) {
    if (ko_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(&store->tmp, store->dig, MPZ_NUM_DIG_FOR_INT,
                                KO_OBJ_SMALL_INT_VALUE(o));
        return &store->tmp;
    }
    return int_mpz(o);
}

ko_obj_t ko_obj_int_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    if (ko_obj_is_small_int(o_in)) {
        ko_int_t v = KO_OBJ_SMALL_INT_VALUE(o_in);
        switch (op) {
            case KO_UNARY_OP_BOOL: return ko_obj_new_bool(v != 0);
            case KO_UNARY_OP_HASH:
            case KO_UNARY_OP_POSITIVE:
            case KO_UNARY_OP_INT_MAYBE: return o_in;
            case KO_UNARY_OP_NEGATIVE: return ko_obj_new_int(-v);
            case KO_UNARY_OP_ABS: return v < 0 ? ko_obj_new_int(-v) : o_in;
            case KO_UNARY_OP_INVERT: return KO_OBJ_NEW_SMALL_INT(~v);
            default: return KO_OBJ_NULL;
        }
    }
    const mpz_t *z = int_mpz(o_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(z->len != 0);
        case KO_UNARY_OP_HASH: return KO_OBJ_NEW_SMALL_INT(mpz_hash(z));
        case KO_UNARY_OP_POSITIVE:
        case KO_UNARY_OP_INT_MAYBE: return o_in;
        case KO_UNARY_OP_NEGATIVE: {
            ko_obj_int_t *r = ko_obj_int_new_mpz();
            mpz_neg_inpl(&r->mpz, z);
            return KO_OBJ_FROM_PTR(r);
        }
        case KO_UNARY_OP_INVERT: {
            ko_obj_int_t *r = ko_obj_int_new_mpz();
            mpz_not_inpl(&r->mpz, z);
            return KO_OBJ_FROM_PTR(r);
        }
        case KO_UNARY_OP_ABS: {
            if (!mpz_is_neg(z)) {
                return o_in;
            }
            ko_obj_int_t *r = ko_obj_int_new_mpz();
            mpz_abs_inpl(&r->mpz, z);
            return KO_OBJ_FROM_PTR(r);
        }
        default: return KO_OBJ_NULL;
    }
}

static size_t shift_count(ko_obj_t rhs_in) {
    ko_int_t n = ko_obj_int_get_checked(rhs_in);
    if (n < 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("negative shift count"));
    }
    return (size_t)n;
}

// No number can be larger than the board's whole RAM.
#define INT_MAX_BITS (8u * 128u * 1024u)

// A power whose result could never be stored fails at once, instead of after the long run of
// squarings that would end in the same MemoryError.
static void int_check_power_fits(const mpz_t *base, const mpz_t *exp) {
    size_t base_bits = mpz_max_num_bits(base);
    if (base_bits <= 1) {
        return; // 0, 1 and -1 stay small
    }
    ko_uint_t e;
    // |base| >= 2^(base_bits - 1), so the result has at least e * (base_bits - 1) bits.
    if (!mpz_as_uint_checked(exp, &e) || e > INT_MAX_BITS / (base_bits - 1)) {
        m_malloc_fail(INT_MAX_BITS / 8);
    }
}

// The arithmetic of two ints that fit in 64 bits, done in 64 bits: the results, and the blocks
// their objects take, are those of the digit routines, without their temporaries. Reports
// false (leaving the operation to them) for anything else: other operators, wider operands or
// results, a zero divisor.
static bool int_value_ll(ko_obj_t o, long long *v) {
    if (ko_obj_is_small_int(o)) {
        *v = KO_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    if (!ko_obj_is_exact_type(o, &ko_type_int)) {
        return false;
    }
    const mpz_t *z = int_mpz(o);
    if (z->len > 4 || (z->len == 4 && (z->dig[3] & 0x8000) != 0)) {
        return false; // 63 bits of magnitude at most
    }
    unsigned long long u = 0;
    for (size_t i = z->len; i-- > 0;) {
        u = (u << MPZ_DIG_SIZE) | z->dig[i];
    }
    *v = z->neg ? -(long long)u : (long long)u;
    return true;
}

// Whether o may fit in 64 bits: the cheap test made before every operation.
__attribute__((always_inline)) static inline bool int_maybe_ll(ko_obj_t o) {
    return ko_obj_is_small_int(o) || (ko_obj_is_exact_type(o, &ko_type_int) && int_mpz(o)->len <= 4);
}

static bool int_binary_op_ll(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in, ko_obj_t *res) {
    long long a, b, r;
    if (!int_value_ll(lhs_in, &a) || !int_value_ll(rhs_in, &b)) {
        return false;
    }
    switch (op) {
        case KO_BINARY_OP_ADD:
            if (__builtin_add_overflow(a, b, &r)) {
                return false;
            }
            break;
        case KO_BINARY_OP_SUBTRACT:
            if (__builtin_sub_overflow(a, b, &r)) {
                return false;
            }
            break;
        case KO_BINARY_OP_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &r)) {
                return false;
            }
            break;
        case KO_BINARY_OP_FLOOR_DIVIDE:
        case KO_BINARY_OP_MODULO: {
            if (b == 0) {
                return false;
            }
            // Neither operand is -2**63, so the quotient cannot overflow. Rounded down, with
            // the remainder taking the divisor's sign.
            long long q = a / b, m = a % b;
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;
                m += b;
            }
            r = op == KO_BINARY_OP_MODULO ? m : q;
            break;
        }
        default: return false;
    }
    if (r >= KO_SMALL_INT_MIN && r <= KO_SMALL_INT_MAX) {
        *res = KO_OBJ_NEW_SMALL_INT((ko_int_t)r);
    } else {
        // Digits first, then the object, in the order the digit routines allocate them.
        mpz_t z;
        mpz_init_zero(&z);
        mpz_set_from_ll(&z, r, true);
        *res = int_from_mpz_take(&z);
    }
    return true;
}

ko_obj_t ko_obj_int_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    int_operand_t lstore, rstore;
    const mpz_t *zl = int_operand(lhs_in, &lstore);
    const mpz_t *zr;
    if (ko_obj_is_small_int(rhs_in) || ko_obj_is_exact_type(rhs_in, &ko_type_int)) {
        zr = int_operand(rhs_in, &rstore);
    } else if (ko_obj_is_float(rhs_in)) {
        return ko_obj_float_binary_op(op, mpz_as_float(zl), rhs_in);
    } else {
        return ko_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }

    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
        op = (ko_binary_op_t)(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
    }
    ko_obj_t res_ll;
    if (int_maybe_ll(lhs_in) && int_maybe_ll(rhs_in) && int_binary_op_ll(op, lhs_in, rhs_in, &res_ll)) {
        return res_ll;
    }

    if (op == KO_BINARY_OP_TRUE_DIVIDE) {
        if (mpz_is_zero(zr)) {
            ko_raise_ZeroDivisionError();
        }
        return ko_obj_new_float(mpz_as_float(zl) / mpz_as_float(zr));
    }
    if (op < KO_BINARY_OP_INPLACE_OR) {
        int c = mpz_cmp(zl, zr);
        switch (op) {
            case KO_BINARY_OP_LESS: return ko_obj_new_bool(c < 0);
            case KO_BINARY_OP_MORE: return ko_obj_new_bool(c > 0);
            case KO_BINARY_OP_EQUAL: return ko_obj_new_bool(c == 0);
            case KO_BINARY_OP_LESS_EQUAL: return ko_obj_new_bool(c <= 0);
            case KO_BINARY_OP_MORE_EQUAL: return ko_obj_new_bool(c >= 0);
            default: return KO_OBJ_NULL;
        }
    }
    if (op > KO_BINARY_OP_DIVMOD) {
        return KO_OBJ_NULL;
    }

    if (op == KO_BINARY_OP_POWER && mpz_is_neg(zr)) {
        return ko_obj_float_binary_op(op, mpz_as_float(zl), rhs_in);
    }
    if ((op == KO_BINARY_OP_FLOOR_DIVIDE || op == KO_BINARY_OP_MODULO ||
         op == KO_BINARY_OP_DIVMOD) &&
        mpz_is_zero(zr)) {
        ko_raise_ZeroDivisionError();
    }

    mpz_t res;
    mpz_init_zero(&res);
    switch (op) {
        case KO_BINARY_OP_OR: mpz_or_inpl(&res, zl, zr); break;
        case KO_BINARY_OP_XOR: mpz_xor_inpl(&res, zl, zr); break;
        case KO_BINARY_OP_AND: mpz_and_inpl(&res, zl, zr); break;
        case KO_BINARY_OP_LSHIFT: mpz_shl_inpl(&res, zl, shift_count(rhs_in)); break;
        case KO_BINARY_OP_RSHIFT: mpz_shr_inpl(&res, zl, shift_count(rhs_in)); break;
        case KO_BINARY_OP_ADD: mpz_add_inpl(&res, zl, zr); break;
        case KO_BINARY_OP_SUBTRACT: mpz_sub_inpl(&res, zl, zr); break;
        case KO_BINARY_OP_MULTIPLY: mpz_mul_inpl(&res, zl, zr); break;
        case KO_BINARY_OP_POWER:
            int_check_power_fits(zl, zr);
            mpz_pow_inpl(&res, zl, zr);
            break;
        case KO_BINARY_OP_FLOOR_DIVIDE:
        case KO_BINARY_OP_MODULO: {
            mpz_t rem;
            mpz_init_zero(&rem);
            mpz_divmod_inpl(&res, &rem, zl, zr);
            if (op == KO_BINARY_OP_MODULO) {
                mpz_deinit(&res);
                res = rem;
            } else {
                mpz_deinit(&rem);
            }
            break;
        }
        case KO_BINARY_OP_DIVMOD: {
            // Both parts stay big-int objects, whatever their size.
            ko_obj_int_t *quo = ko_obj_int_new_mpz();
            ko_obj_int_t *rem = ko_obj_int_new_mpz();
            mpz_divmod_inpl(&quo->mpz, &rem->mpz, zl, zr);
            ko_obj_t tuple[2] = {KO_OBJ_FROM_PTR(quo), KO_OBJ_FROM_PTR(rem)};
            return ko_obj_new_tuple(2, tuple);
        }
        default: return KO_OBJ_NULL; // matrix multiplication
    }
    return int_from_mpz_normalised(&res);
}
