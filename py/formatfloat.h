// Single-precision float to text for print, repr, str, %-formatting and format().
#pragma once

#include <cstddef>

#include "py/koconfig.h"

// The precision that selects repr mode: the shortest text (up to 9 digits) that reads back as the
// same stored value, printed without an exponent up to 1e16.
#define KO_FLOAT_REPR_PREC (99)
// The smallest buffer ko_format_float accepts.
#define KO_FLOAT_FORMAT_MIN_BUF_SIZE (19)

// Writes f with the format letter fmt ('e', 'f', 'g' or upper case; anything else acts as 'e'),
// precision prec (negative: 6) and, for non-negative values, the sign character sign (0 for none).
// The text is NUL-terminated; returns its length.
int ko_format_float(ko_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
