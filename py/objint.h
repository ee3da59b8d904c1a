// The `int` type: small integers live in the value word; larger values are heap objects holding
// an mpz number (py/mpz.h). Every operation that can return a small int does so when the result
// fits, except where noted (negation and inversion of big ints, divmod of big ints, and parsing
// that switched to the big form), which return the big object even for small values.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct ko_obj_int_t {
    ko_obj_base_t base;
    mpz_t mpz;
};

// A big int holding 0, with no digits allocated.
ko_obj_int_t *ko_obj_int_new_mpz(void);

// Buffer size for the text of a number of num_bits bits in base (2 to 16) with prefix and
// separators, terminator included.
size_t ko_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

int ko_obj_int_sign(ko_obj_t self_in);
void ko_obj_int_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);
ko_obj_t ko_obj_int_unary_op(ko_unary_op_t op, ko_obj_t o_in);
ko_obj_t ko_obj_int_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);
// The cases of the binary operation where rhs is not an int or a float.
ko_obj_t ko_obj_int_binary_op_extra_cases(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);

// The big-int parts of formatting and of the byte conversions (py/objint_mpz.cpp).
char *ko_obj_int_formatted_impl(char **buf, size_t *buf_size, size_t *fmt_size,
                                ko_const_obj_t self_in, int base, const char *prefix,
                                char base_char, char comma);
ko_obj_t ko_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);
void ko_obj_int_to_bytes_impl(ko_obj_t self_in, bool big_endian, size_t len, uint8_t *buf);
// True when self fits len bytes (two's complement when is_signed).
bool ko_obj_int_fits_bytes(ko_obj_t self_in, size_t len, bool is_signed);
