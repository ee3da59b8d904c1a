// Number parsing: integers of any base and floats, from program text, int() and float().
// The parsers raise ValueError for malformed text, or SyntaxError pointing at the current token
// when given the lexer of the code being compiled.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct ko_lexer_t;

// Reads an optional base prefix (0x, 0o, 0b in either case) at str; returns the number of
// characters consumed (0 or 2) and updates *base (0 becomes 16, 8, 2, 10, or 1 for a lone
// leading zero, which admits only the digit 0).
size_t ko_parse_num_base(const char *str, size_t len, int *base);

ko_obj_t ko_parse_num_integer(const char *str, size_t len, int base, ko_lexer_t *lex);
ko_obj_t ko_parse_num_float(const char *str, size_t len, bool allow_imag, ko_lexer_t *lex);

// The decimal reader shared with the float formatter: returns the position after the number, or
// null for text with no digits or with an exponent marker that has no digits after it.
const char *ko_parse_float_internal(const char *str, size_t len, ko_float_t *value);

// num x 10^dec_exp in single precision: the power of two is applied to the binary exponent and
// only the power of five is multiplied in, which keeps the scaling as exact as the format allows.
ko_float_t ko_decimal_exp(ko_float_t num, int dec_exp);
