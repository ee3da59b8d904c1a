// The multi-precision integer engine behind big `int` objects.
//
// A number is kept in sign-magnitude form: `neg` holds the sign and `dig` the magnitude as 16-bit
// digits, least significant first. Invariants every function keeps on its results:
//   - len is the number of digits in use and dig[len - 1] != 0 (so len == 0 is exactly zero);
//   - zero is never negative;
//   - alloc >= len; digits from len to alloc - 1 hold no meaning.
// A number with `fixed_dig` set lives in caller storage (typically two digits on the machine stack,
// built by mpz_init_fixed_from_int for a small-int operand); it may be read but never grown or
// freed. Heap digit buffers grow to exactly the size an operation needs (at least two digits).
//
// All `_inpl` functions write their result into `dest`, which may be one of the operands unless a
// function says otherwise. Digit storage comes from the collected heap, so running out of memory
// raises MemoryError; nothing here keeps a destructor-bearing object, so a raise may pass through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/koconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE        (16)
#define MPZ_DBL_DIG_SIZE    (32)
#define DIG_MASK            ((mpz_dig_t)0xffff)
#define MPZ_NUM_DIG_FOR_INT (2) // digits of a machine word
#define MPZ_NUM_DIG_FOR_LL  (4) // digits of a 64-bit value

struct mpz_t {
    size_t neg : 1;       // set for negative values, never for zero
    size_t fixed_dig : 1; // dig is caller storage: not to be reallocated or freed
    size_t alloc : 30;    // digits allocated
    size_t len;           // digits in use; the top one is never zero
    mpz_dig_t *dig;       // least significant first
};

// Life cycle.
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, ko_int_t val);
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ko_int_t val);
void mpz_deinit(mpz_t *z);
mpz_t *mpz_zero(void); // a new heap record holding 0
mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z); // deinit and free a record made by mpz_zero or mpz_clone

// Setting.
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, ko_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
void mpz_set_from_float(mpz_t *z, ko_float_t src);
// Returns the number of characters consumed ('_' are skipped and counted).
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// Tests and comparison.
static inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}
static inline bool mpz_is_neg(const mpz_t *z) {
    return z->len != 0 && z->neg != 0;
}
static inline bool mpz_is_odd(const mpz_t *z) {
    return z->len > 0 && (z->dig[0] & 1) != 0;
}
static inline bool mpz_is_even(const mpz_t *z) {
    return z->len == 0 || (z->dig[0] & 1) == 0;
}
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
// Number of significant bits of the magnitude (0 for zero).
size_t mpz_max_num_bits(const mpz_t *z);

// Arithmetic.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: quo and rem must be distinct from each other and from both operands.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// Conversion out.
ko_int_t mpz_hash(const mpz_t *z);
ko_int_t mpz_as_int_truncated(const mpz_t *z);            // low 32 bits of two's complement
bool mpz_as_int_checked(const mpz_t *z, ko_int_t *value); // false when |z| > 2^31 - 1
bool mpz_as_uint_checked(const mpz_t *z, ko_uint_t *value);
ko_float_t mpz_as_float(const mpz_t *z);
void mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// Writes sign, prefix and digits NUL-terminated into str (ko_int_format_size gives the room
// needed); returns the length. comma, when non-zero, separates groups of 3 (base 10) or 4 digits.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char,
                       char comma, char *str);
