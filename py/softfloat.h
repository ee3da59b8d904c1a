// Single-precision arithmetic in integer instructions, for the board's core, which has no
// floating-point unit. Values are IEEE 754 binary32 bit patterns; results are rounded to
// nearest, ties to even, with subnormals, infinities and NaNs as the standard has them (a NaN
// result is a quiet NaN, its payload unspecified). On the board the same code is the compiler's
// own float helper (__aeabi_fmul); on hosts it is compiled under the name below, so that tests
// compare it with the host's floating-point unit.
#pragma once

#include <cstdint>

#if !defined(__ARM_ARCH_6M__)
// a * b.
uint32_t ko_soft_fmul(uint32_t a, uint32_t b);
#endif
