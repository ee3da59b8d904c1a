// The `float` type: IEEE single precision held in the value word (no heap object exists), its
// arithmetic, and float(). Text conversion is in py/formatfloat.cpp and py/parsefloat.cpp.

#include <cmath>

#include "py/formatfloat.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// Converts, hashes, prints and calculates with single-precision floats, following Python's rules
// where C's differ. The operator slots unpack the value word, work on a plain ko_float_t and pack
// a new one. Binary work meets in ko_obj_float_binary_op, which takes its left side already
// unpacked, so a caller with another kind of number on the left can use it too. Operators that do
// not apply return KO_OBJ_NULL, while zero divisors raise.
static ko_obj_t float_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ko_obj_new_float(0.0f);
    }
    ko_buffer_info_t info;
    if (ko_get_buffer(args[0], &info, KO_BUFFER_READ)) {
        return ko_parse_num_float((const char *)info.buf, info.len, false, nullptr);
    }
    if (ko_obj_is_float(args[0])) {
        return args[0];
    }
    return ko_obj_new_float(ko_obj_get_float(args[0]));
}

static void float_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    // str and repr agree: the shortest text that reads back, with ".0" when it looks integral.
    ko_print_float(print, ko_obj_float_get(o_in), 'g', PF_FLAG_ALWAYS_DECIMAL, '\0', -1,
                   KO_FLOAT_REPR_PREC);
}

// hash(x) equals hash(int(x)) for integral floats. Beyond a machine word a float is an integer
// too large to truncate into one, so it hashes as the equal big int does: the low 32 bits of its
// magnitude, negated for negative values.
static ko_int_t float_hash(ko_float_t v) {
    if (std::isnan(v) || std::isinf(v)) {
        return 0;
    }
    // Both bounds are excluded; the cast is defined throughout this range. -2147483648 takes the
    // bit path and comes out the same: shift 8 makes 0x80000000, and negating that leaves it
    // unchanged.
    if (v > -2147483648.0f && v < 2147483648.0f) {
        return (ko_int_t)v;
    }
    union {
        ko_float_t f;
        uint32_t u;
    } u = {v};
    int shift = (int)((u.u >> 23) & 0xff) - 127 - 23; // at least 8 here
    // Puts back the leading 1 that the format leaves implicit. For 3221225472 the mantissa is
    // 0xC00000 and the shift 8, giving 0xC0000000.
    uint32_t mant = (u.u & 0x7fffff) | 0x800000;
    // From 32 on, all mantissa bits lie above the low word, and C++ does not define such a shift.
    uint32_t low = shift >= 32 ? 0 : mant << shift;
    // Negated as unsigned, where wrapping is defined.
    return (u.u >> 31) ? (ko_int_t)(0u - low) : (ko_int_t)low;
}

static ko_obj_t float_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    ko_float_t v = ko_obj_float_get(o_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(v != 0);
        case KO_UNARY_OP_HASH: return KO_OBJ_NEW_SMALL_INT(float_hash(v));
        case KO_UNARY_OP_POSITIVE: return o_in;
        case KO_UNARY_OP_NEGATIVE: return ko_obj_new_float(-v);
        // signbit also catches -0.0, which a test against 0 would miss.
        case KO_UNARY_OP_ABS: return std::signbit(v) ? ko_obj_new_float(-v) : o_in;
        default: return KO_OBJ_NULL;
    }
}

static ko_obj_t float_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return ko_obj_float_binary_op(op, ko_obj_float_get(lhs_in), rhs_in);
}

// Replaces *x by the floored quotient and *y by the remainder. *y must not be zero; the operators
// below check first. For -7 and 2, fmodf gives -1 and the quotient -3; the signs differ, so they
// become 1 and -4.
void ko_obj_float_divmod(ko_float_t *x, ko_float_t *y) {
    ko_float_t mod = fmodf(*x, *y);
    ko_float_t div = (*x - mod) / *y;
    if (mod == 0) {
        mod = copysignf(0.0f, *y);
    } else if ((mod < 0) != (*y < 0)) {
        mod += *y;
        div -= 1.0f;
    }
    ko_float_t floordiv;
    // div should be integral up to rounding, so flooring it and correcting upwards picks the
    // nearest integer.
    if (div != 0) {
        floordiv = floorf(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f; // the quotient fell just below an integer
        }
    } else {
        // A zero quotient keeps the sign of the true one: -0.0 by 2 gives -0.0.
        floordiv = copysignf(0.0f, *x / *y);
    }
    *x = floordiv;
    *y = mod;
}

ko_obj_t ko_obj_float_binary_op(ko_binary_op_t op, ko_float_t lhs_val, ko_obj_t rhs_in) {
    ko_float_t rhs_val;
    if (!ko_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return KO_OBJ_NULL;
    }
    // Floats are immutable, so `+=` is plain `+`. The shift relies on both operator groups being
    // listed in the same order.
    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
        op = (ko_binary_op_t)(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case KO_BINARY_OP_LESS: return ko_obj_new_bool(lhs_val < rhs_val);
        case KO_BINARY_OP_MORE: return ko_obj_new_bool(lhs_val > rhs_val);
        case KO_BINARY_OP_EQUAL: return ko_obj_new_bool(lhs_val == rhs_val);
        case KO_BINARY_OP_LESS_EQUAL: return ko_obj_new_bool(lhs_val <= rhs_val);
        case KO_BINARY_OP_MORE_EQUAL: return ko_obj_new_bool(lhs_val >= rhs_val);
        case KO_BINARY_OP_ADD: return ko_obj_new_float(lhs_val + rhs_val);
        case KO_BINARY_OP_SUBTRACT: return ko_obj_new_float(lhs_val - rhs_val);
        case KO_BINARY_OP_MULTIPLY: return ko_obj_new_float(lhs_val * rhs_val);
        case KO_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            return ko_obj_new_float(lhs_val / rhs_val);
        case KO_BINARY_OP_FLOOR_DIVIDE:
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            ko_obj_float_divmod(&lhs_val, &rhs_val);
            return ko_obj_new_float(lhs_val);
        case KO_BINARY_OP_MODULO: {
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            // Same sign rule as divmod: 5.5 % -2 starts as 1.5 and becomes -0.5.
            ko_float_t r = fmodf(lhs_val, rhs_val);
            if (r == 0) {
                r = copysignf(0.0f, rhs_val);
            } else if ((r < 0) != (rhs_val < 0)) {
                r += rhs_val;
            }
            return ko_obj_new_float(r);
        }
        case KO_BINARY_OP_POWER:
            // An infinite exponent is left to powf, which returns infinity for it.
            if (lhs_val == 0 && rhs_val < 0 && !std::isinf(rhs_val)) {
                ko_raise_ZeroDivisionError();
            }
            // Only a fractional exponent is refused: (-8) ** 0.5 raises, (-8) ** 2 goes through.
            if (lhs_val < 0 && rhs_val != floorf(rhs_val) && !std::isnan(rhs_val)) {
                ko_raise_ValueError(KO_ERROR_TEXT("complex values not supported"));
            }
            return ko_obj_new_float(powf(lhs_val, rhs_val));
        case KO_BINARY_OP_DIVMOD: {
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            ko_obj_float_divmod(&lhs_val, &rhs_val);
            ko_obj_t tuple[2] = {ko_obj_new_float(lhs_val), ko_obj_new_float(rhs_val)};
            return ko_obj_new_tuple(2, tuple);
        }
        default: return KO_OBJ_NULL;
    }
}

// NaN differs from itself, so equality is flagged as not reflexive.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_float, KO_QSTR_float,
                         KO_TYPE_FLAG_EQ_NOT_REFLEXIVE | KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE |
                             KO_TYPE_FLAG_PRINT_JSON,
                         make_new, float_make_new, print, float_print, unary_op, float_unary_op,
                         binary_op, float_binary_op);
