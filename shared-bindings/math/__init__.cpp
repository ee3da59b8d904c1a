// The math module over the single-precision math library. Arguments are converted to floats
// (ints and floats accepted); only sqrt and log check their domain, every other function passes
// NaN and infinities through as the library gives them.
#include <cmath>

#include "py/objmodule.h"
#include "py/runtime.h"

// Wraps the C math library for Python: each function unwraps its arguments with arg_float,
// computes in ko_float_t and boxes the result in an object. Three macros generate the plain
// wrappers, each producing both the function and its function object. Hand-written functions
// follow where a domain check, an optional argument, a tuple or a boolean is needed. The table at
// the end binds Python names to the function objects, so a new function needs a definition and an
// entry there. Nothing is kept between calls.
#define FLOAT_MAX (3.4028235e38f)

// Being noreturn, it ends the call at the failed check, so sqrt and log need no else branch after
// it.
[[noreturn]] static void math_error(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("math domain error"));
}

static inline ko_float_t arg_float(ko_obj_t o) {
    return ko_obj_get_float(o);
}

// Functions of one float returning a float, straight from the library.
#define MATH_FUN_1(py_name, c_fun)                                                                 \
    static ko_obj_t math_##py_name(ko_obj_t x) {                                                   \
        return ko_obj_new_float(c_fun(arg_float(x)));                                              \
    }                                                                                              \
    static KO_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// Both conversions are arguments of one call, and C++ does not fix which of them runs first;
// nothing may depend on x being converted before y.
#define MATH_FUN_2(py_name, c_fun)                                                                 \
    static ko_obj_t math_##py_name(ko_obj_t x, ko_obj_t y) {                                       \
        return ko_obj_new_float(c_fun(arg_float(x), arg_float(y)));                                \
    }                                                                                              \
    static KO_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name)

// Functions that round to an integer object (big when large; NaN and infinities raise).
#define MATH_FUN_1_TO_INT(py_name, c_fun)                                                          \
    static ko_obj_t math_##py_name(ko_obj_t x) {                                                   \
        return ko_obj_new_int_from_float(c_fun(arg_float(x)));                                     \
    }                                                                                              \
    static KO_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// No domain check here: pow(-8.0, 0.5) returns NaN, where sqrt(-8.0) raises.
MATH_FUN_2(pow, powf);
MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
// The macro's x and y only mean first and second argument. atan2f takes the ordinate first, so
// atan2(1, 0) gives about 1.5708.
MATH_FUN_2(atan2, atan2f);
MATH_FUN_1_TO_INT(ceil, ceilf);
MATH_FUN_2(copysign, copysignf);
MATH_FUN_1(fabs, fabsf);
MATH_FUN_1_TO_INT(floor, floorf);
// The result takes the sign of the first argument, unlike Python's % operator: fmod(-7, 3) is
// -1.0, while -7 % 3 is 2.
MATH_FUN_2(fmod, fmodf);
// Rounds toward zero: -2.7 gives -2, where floor gives -3.
MATH_FUN_1_TO_INT(trunc, truncf);

static ko_obj_t math_sqrt(ko_obj_t x_in) {
    ko_float_t x = arg_float(x_in);
    // The comparison is also false for NaN, which therefore goes on to sqrtf and comes back as
    // NaN.
    if (x < 0) { // -0.0 is not below zero
        math_error();
    }
    return ko_obj_new_float(sqrtf(x));
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

static ko_obj_t math_log(size_t n_args, const ko_obj_t *args) {
    ko_float_t x = arg_float(args[0]);
    // Zero is refused as well, since logf would give minus infinity for it. NaN fails the
    // comparison and passes through.
    if (x <= 0) {
        math_error();
    }
    ko_float_t l = logf(x);
    if (n_args == 1) {
        return ko_obj_new_float(l);
    }
    ko_float_t base = arg_float(args[1]);
    // A base of 1 has logarithm 0 and would make the division below divide by zero. Bases between
    // 0 and 1 are valid: log(8, 0.5) is about -3.
    if (base <= 0 || base == 1) {
        math_error();
    }
    // Change of base: log(8, 2) is 2.0794 / 0.6931, about 3. Both logarithms are rounded to single
    // precision, so exact powers may come out slightly off.
    return ko_obj_new_float(l / logf(base));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

static ko_obj_t math_frexp(ko_obj_t x) {
    int e = 0;
    // Splits x into m * 2^e with the magnitude of m in [0.5, 1): 8.0 gives (0.5, 4). Zero gives
    // (0.0, 0).
    ko_float_t m = frexpf(arg_float(x), &e);
    ko_obj_t items[2] = {ko_obj_new_float(m), KO_OBJ_NEW_SMALL_INT(e)};
    return ko_obj_new_tuple(2, items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

static ko_obj_t math_modf(ko_obj_t x) {
    ko_float_t whole;
    // Both parts carry the sign of x: -3.25 gives (-0.25, -3.0). The whole part stays a float, so
    // infinities need no special case.
    ko_float_t frac = modff(arg_float(x), &whole);
    ko_obj_t items[2] = {ko_obj_new_float(frac), ko_obj_new_float(whole)};
    return ko_obj_new_tuple(2, items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

static ko_obj_t math_ldexp(ko_obj_t x, ko_obj_t n_in) {
    // The exponent comes as a float and is truncated. Beyond +-1000 every result has already
    // reached zero or infinity, so clamping keeps the conversion to int defined.
    ko_float_t n = arg_float(n_in);
    int e = 0;
    // The range is tested on the float, before any cast, and infinities are caught here too.
    // Single precision runs from 2^-149 to just under 2^128, so a shift of 277 already takes the
    // smallest nonzero value to infinity.
    if (n > 1000) {
        e = 1000;
    } else if (n < -1000) {
        e = -1000;
    } else if (n == n) {
        // Only NaN differs from itself, so a NaN exponent skips the cast and leaves e at 0, which
        // returns x unchanged. Otherwise the fraction is dropped: ldexp(3, 2.9) uses 2 and gives
        // 12.0.
        e = (int)n;
    }
    return ko_obj_new_float(ldexpf(arg_float(x), e));
}
static KO_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

static ko_obj_t math_isfinite(ko_obj_t x_in) {
    ko_float_t x = arg_float(x_in);
    // FLOAT_MAX is the largest finite single-precision value, so only an infinity can exceed it.
    // NaN fails both comparisons.
    return ko_obj_new_bool(x == x && fabsf(x) <= FLOAT_MAX);
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

static ko_obj_t math_isinf(ko_obj_t x_in) {
    return ko_obj_new_bool(fabsf(arg_float(x_in)) > FLOAT_MAX); // false for NaN
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static ko_obj_t math_isnan(ko_obj_t x_in) {
    ko_float_t x = arg_float(x_in);
    // Relies on NaN being unequal to itself; a compiler option that assumes there are no NaNs,
    // such as -ffast-math, would turn this into a constant false.
    return ko_obj_new_bool(x != x);
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

static ko_obj_t math_radians(ko_obj_t x) {
    // The factor is pi / 180, so 180 gives about 3.14159; the f suffix keeps the product in single
    // precision.
    return ko_obj_new_float(arg_float(x) * 0.017453292f);
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

static ko_obj_t math_degrees(ko_obj_t x) {
    return ko_obj_new_float(arg_float(x) * 57.295776f);
}
static KO_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

// The constants e and pi are entered as ready-made float objects, while functions are entered by
// the address of their function object.
static const ko_rom_map_elem_t math_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_math)},
    {KO_ROM_QSTR(KO_QSTR_e), ko_const_float_e},
    {KO_ROM_QSTR(KO_QSTR_pi), ko_const_float_pi},
    {KO_ROM_QSTR(KO_QSTR_sqrt), KO_ROM_PTR(&math_sqrt_obj)},
    {KO_ROM_QSTR(KO_QSTR_pow), KO_ROM_PTR(&math_pow_obj)},
    {KO_ROM_QSTR(KO_QSTR_exp), KO_ROM_PTR(&math_exp_obj)},
    {KO_ROM_QSTR(KO_QSTR_log), KO_ROM_PTR(&math_log_obj)},
    {KO_ROM_QSTR(KO_QSTR_cos), KO_ROM_PTR(&math_cos_obj)},
    {KO_ROM_QSTR(KO_QSTR_sin), KO_ROM_PTR(&math_sin_obj)},
    {KO_ROM_QSTR(KO_QSTR_tan), KO_ROM_PTR(&math_tan_obj)},
    {KO_ROM_QSTR(KO_QSTR_acos), KO_ROM_PTR(&math_acos_obj)},
    {KO_ROM_QSTR(KO_QSTR_asin), KO_ROM_PTR(&math_asin_obj)},
    {KO_ROM_QSTR(KO_QSTR_atan), KO_ROM_PTR(&math_atan_obj)},
    {KO_ROM_QSTR(KO_QSTR_atan2), KO_ROM_PTR(&math_atan2_obj)},
    {KO_ROM_QSTR(KO_QSTR_ceil), KO_ROM_PTR(&math_ceil_obj)},
    {KO_ROM_QSTR(KO_QSTR_copysign), KO_ROM_PTR(&math_copysign_obj)},
    {KO_ROM_QSTR(KO_QSTR_fabs), KO_ROM_PTR(&math_fabs_obj)},
    {KO_ROM_QSTR(KO_QSTR_floor), KO_ROM_PTR(&math_floor_obj)},
    {KO_ROM_QSTR(KO_QSTR_fmod), KO_ROM_PTR(&math_fmod_obj)},
    {KO_ROM_QSTR(KO_QSTR_frexp), KO_ROM_PTR(&math_frexp_obj)},
    {KO_ROM_QSTR(KO_QSTR_ldexp), KO_ROM_PTR(&math_ldexp_obj)},
    {KO_ROM_QSTR(KO_QSTR_modf), KO_ROM_PTR(&math_modf_obj)},
    {KO_ROM_QSTR(KO_QSTR_isfinite), KO_ROM_PTR(&math_isfinite_obj)},
    {KO_ROM_QSTR(KO_QSTR_isinf), KO_ROM_PTR(&math_isinf_obj)},
    {KO_ROM_QSTR(KO_QSTR_isnan), KO_ROM_PTR(&math_isnan_obj)},
    {KO_ROM_QSTR(KO_QSTR_trunc), KO_ROM_PTR(&math_trunc_obj)},
    {KO_ROM_QSTR(KO_QSTR_radians), KO_ROM_PTR(&math_radians_obj)},
    {KO_ROM_QSTR(KO_QSTR_degrees), KO_ROM_PTR(&math_degrees_obj)},
};
static KO_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

const ko_obj_module_t ko_module_math = {{&ko_type_module}, (ko_obj_dict_t *)&math_module_globals};
