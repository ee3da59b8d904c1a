// The binary-value layer: sizes, alignment and byte order of packed machine values, and their
// conversion to and from objects. It serves the buffer types (array, bytearray, memoryview) for
// typed item access and the struct module for packing by format.
//
// A value is named by two characters: the prefix (struct_type) and the item code (val_type).
// With the native prefix '@' every code is aligned to its own size and the order is
// little-endian; '<' and '>' use the same (standard) sizes with no alignment, in little- or
// big-endian order. Lower-case integer codes are signed, upper-case ones unsigned; the internal
// code BYTEARRAY_TYPECODE behaves as 'B'. Integer stores are range-checked against the item's
// width and signedness ("value must fit in %d byte(s)"), floats are single precision inside and
// are widened or narrowed at the codes 'd' and 'e'.
#pragma once

#include "py/obj.h"

#define BYTEARRAY_TYPECODE (1)

// Size of a code with the given prefix; with palign, also its alignment. Unknown codes or
// prefixes raise ValueError "bad typecode".
size_t ko_binary_get_size(char struct_type, char val_type, size_t *palign);

// Item `index` of a packed native array.
ko_obj_t ko_binary_get_val_array(char typecode, void *p, size_t index);
void ko_binary_set_val_array(char typecode, void *p, size_t index, ko_obj_t val_in);
void ko_binary_set_val_array_from_int(char typecode, void *p, size_t index, ko_int_t val);

// Up to 8 bytes assembled into a 64-bit value, sign-extended from the top byte when is_signed.
long long ko_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// The low `size` bytes (at most 4) of val, in the given order.
void ko_binary_set_int(size_t size, bool big_endian, uint8_t *dest, ko_uint_t val);

// One value at *ptr, which then moves past it; with '@' *ptr is first aligned relative to p_base.
ko_obj_t ko_binary_get_val(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr);
void ko_binary_set_val(char struct_type, char val_type, ko_obj_t val_in, uint8_t *p_base,
                       uint8_t **ptr);

// IEEE 754 half precision to and from single precision (round half up on narrowing).
ko_float_t ko_binary_half_to_float(uint16_t h);
uint16_t ko_binary_float_to_half(ko_float_t f);
