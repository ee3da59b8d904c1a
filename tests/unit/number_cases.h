// The tables of number cases that the host tests and the on-board test both check: big-integer
// arithmetic and text (made with Python's own integers by gen_mpz_cases.py) and float text
// (made by gen_float_cases.py with every float32 operation emulated exactly). The linker keeps
// a table only in the programs that read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace number_cases {

struct arith_case {
    const char *op;
    const char *lhs;
    const char *rhs;
    const char *expected;
};

struct text_case {
    const char *value;
    unsigned base;
    char sep;
    const char *expected;
};

struct format_case {
    uint32_t bits;
    char fmt;
    int prec;
    size_t buf_size;
    const char *expected;
};

struct parse_case {
    const char *text;
    int consumed; // -1: malformed
    uint32_t bits;
};

inline constexpr arith_case arith_cases[] = {
#include "tests/unit/mpz_cases.inc"
};
inline constexpr text_case text_cases[] = {
#include "tests/unit/mpz_text_cases.inc"
};
inline constexpr format_case format_cases[] = {
#include "tests/unit/float_cases.inc"
};
inline constexpr parse_case parse_cases[] = {
#include "tests/unit/float_parse_cases.inc"
};

} // namespace number_cases
