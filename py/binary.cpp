// The binary-value layer: packed machine values to and from objects (see py/binary.h).
#include "py/binary.h"

#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Sizes

size_t ko_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = 0;
    switch (val_type) {
        case BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x': size = 1; break;
        case 'h':
        case 'H':
        case 'e': size = 2; break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f': size = 4; break;
        case 'q':
        case 'Q':
        case 'd': size = 8; break;
        default: break;
    }
    if (size == 0 || (struct_type != '@' && struct_type != '<' && struct_type != '>')) {
        ko_raise_ValueError(KO_ERROR_TEXT("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

static inline bool code_is_signed(char val_type) {
    return val_type > 'Z'; // lower-case letters; code 1 and upper case are unsigned
}

// ---------------------------------------------------------------------------------------------
// Half precision

ko_float_t ko_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1f;
    uint32_t m = h & 0x3ff;
    uint32_t bits;
    if (e == 0x1f) {
        bits = sign | 0x7f800000 | (m << 13);
    } else if (e == 0) {
        if (m == 0) {
            bits = sign;
        } else {
            // A half subnormal is a normal single: shift the mantissa up to its hidden bit.
            int exp = 1;
            while ((m & 0x400) == 0) {
                m <<= 1;
                --exp;
            }
            bits = sign | (uint32_t)(exp + 112) << 23 | ((m & 0x3ff) << 13);
        }
    } else {
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    ko_float_t f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

uint16_t ko_binary_float_to_half(ko_float_t f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    uint16_t sign = (uint16_t)((bits >> 16) & 0x8000);
    uint32_t e = (bits >> 23) & 0xff;
    uint32_t m = bits & 0x7fffff;
    if (e == 0xff) {
        uint32_t hm = m >> 13;
        if (m != 0 && hm == 0) {
            hm = 0x200; // a NaN stays a NaN
        }
        return (uint16_t)(sign | 0x7c00 | hm);
    }
    if (e <= 100) {
        return sign; // zero, single subnormals and values far below the half range
    }
    if (e < 113) {
        // A half subnormal counts units of 2^-24: the full 24-bit mantissa scaled by 2^(e-126),
        // rounded half up. A carry into bit 10 gives the smallest normal, as it should.
        uint32_t full = m | 0x800000;
        uint32_t shift = 126 - e;
        return (uint16_t)(sign | ((full + (1u << (shift - 1))) >> shift));
    }
    if (e > 142) {
        return (uint16_t)(sign | 0x7c00);
    }
    // Rebiased exponent and the top 10 mantissa bits, rounded half up; a carry out of the
    // mantissa moves into the exponent, and from exponent 30 to infinity.
    uint32_t h = ((e - 112) << 10) + ((m + 0x1000) >> 13);
    return (uint16_t)(sign | h);
}

// ---------------------------------------------------------------------------------------------
// Integers

long long ko_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    unsigned long long val = 0;
    if (is_signed && (src[big_endian ? 0 : size - 1] & 0x80)) {
        val = ~0ull;
    }
    for (size_t i = 0; i < size; ++i) {
        val = (val << 8) | src[big_endian ? i : size - 1 - i];
    }
    return (long long)val;
}

void ko_binary_set_int(size_t size, bool big_endian, uint8_t *dest, ko_uint_t val) {
    for (size_t i = 0; i < size; ++i) {
        dest[big_endian ? size - 1 - i : i] = (uint8_t)val;
        val >>= 8;
    }
}

static ko_obj_t int_from_64(long long v, bool is_signed) {
    if (is_signed) {
        if (v >= KO_SMALL_INT_MIN && v <= KO_SMALL_INT_MAX) {
            return KO_OBJ_NEW_SMALL_INT((ko_int_t)v);
        }
        return ko_obj_new_int_from_ll(v);
    }
    if ((unsigned long long)v <= (unsigned long long)KO_SMALL_INT_MAX) {
        return KO_OBJ_NEW_SMALL_INT((ko_int_t)v);
    }
    return ko_obj_new_int_from_ull((unsigned long long)v);
}

[[noreturn]] static void raise_fit(size_t size) {
    ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("value must fit in %d byte(s)"),
                      (int)size);
}

static bool machine_int_fits(ko_int_t v, size_t size, bool is_signed) {
    if (!is_signed) {
        return v >= 0 && (size >= sizeof(ko_int_t) || v < ((ko_int_t)1 << (8 * size)));
    }
    if (size >= sizeof(ko_int_t)) {
        return true;
    }
    ko_int_t lim = (ko_int_t)1 << (8 * size - 1);
    return -lim <= v && v < lim;
}

// Writes an integer value of `size` bytes in the given order at dest, range-checked.
static void set_int_value(char val_type, size_t size, bool big_endian, ko_obj_t val_in,
                          uint8_t *dest) {
    bool is_signed = code_is_signed(val_type);
    if (ko_obj_is_exact_type(val_in, &ko_type_int)) {
        if (!ko_obj_int_fits_bytes(val_in, size, is_signed)) {
            raise_fit(size);
        }
        ko_obj_int_to_bytes_impl(val_in, big_endian, size, dest);
        return;
    }
    ko_int_t v = ko_obj_get_int(val_in);
    if (!machine_int_fits(v, size, is_signed)) {
        raise_fit(size);
    }
    if (size > sizeof(ko_int_t)) {
        // The sign fills the high word, then the machine word goes at the low end.
        memset(dest, (is_signed && v < 0) ? 0xff : 0x00, size);
        if (big_endian) {
            dest += size - sizeof(ko_int_t);
        }
        size = sizeof(ko_int_t);
    }
    ko_binary_set_int(size, big_endian, dest, (ko_uint_t)v);
}

// ---------------------------------------------------------------------------------------------
// Values at a pointer

static ko_obj_t get_float_bits(size_t size, uint64_t raw) {
    if (size == 2) {
        return ko_obj_new_float(ko_binary_half_to_float((uint16_t)raw));
    }
    if (size == 4) {
        uint32_t b = (uint32_t)raw;
        ko_float_t f;
        memcpy(&f, &b, sizeof(f));
        return ko_obj_new_float(f);
    }
    double d;
    memcpy(&d, &raw, sizeof(d));
    return ko_obj_new_float((ko_float_t)d);
}

static uint64_t float_bits(char val_type, ko_obj_t val_in) {
    ko_float_t f = ko_obj_get_float(val_in);
    if (val_type == 'e') {
        return ko_binary_float_to_half(f);
    }
    if (val_type == 'f') {
        uint32_t b;
        memcpy(&b, &f, sizeof(b));
        return b;
    }
    double d = (double)f;
    uint64_t b;
    memcpy(&b, &d, sizeof(b));
    return b;
}

static inline bool is_float_code(char val_type) {
    return val_type == 'e' || val_type == 'f' || val_type == 'd';
}

static uint8_t *aligned_ptr(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr,
                            size_t *size) {
    size_t align;
    *size = ko_binary_get_size(struct_type, val_type, &align);
    uint8_t *p = *ptr;
    if (struct_type == '@') {
        size_t off = (size_t)(p - p_base);
        p = p_base + ((off + align - 1) & ~(align - 1));
    }
    *ptr = p + *size;
    return p;
}

ko_obj_t ko_binary_get_val(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr) {
    size_t size;
    uint8_t *p = aligned_ptr(struct_type, val_type, p_base, ptr, &size);
    bool big_endian = struct_type == '>';
    if (is_float_code(val_type)) {
        return get_float_bits(size, (uint64_t)ko_binary_get_int(size, false, big_endian, p));
    }
    bool is_signed = code_is_signed(val_type);
    return int_from_64(ko_binary_get_int(size, is_signed, big_endian, p), is_signed);
}

void ko_binary_set_val(char struct_type, char val_type, ko_obj_t val_in, uint8_t *p_base,
                       uint8_t **ptr) {
    size_t size;
    uint8_t *p = aligned_ptr(struct_type, val_type, p_base, ptr, &size);
    bool big_endian = struct_type == '>';
    if (val_type == 'x') {
        *p = 0;
    } else if (is_float_code(val_type)) {
        uint64_t bits = float_bits(val_type, val_in);
        for (size_t i = 0; i < size; ++i) {
            p[big_endian ? size - 1 - i : i] = (uint8_t)bits;
            bits >>= 8;
        }
    } else {
        set_int_value(val_type, size, big_endian, val_in, p);
    }
}

// ---------------------------------------------------------------------------------------------
// Items of native arrays (little-endian, each item at index * size)

// The common item kinds are read and written directly: item storage is aligned to the item size
// (heap blocks are, and views start at whole items), and these are the hot paths of indexing,
// iteration and append. The other codes go through the general value layer.
ko_obj_t ko_binary_get_val_array(char typecode, void *p, size_t index) {
    switch (typecode) {
        case BYTEARRAY_TYPECODE:
        case 'B': return KO_OBJ_NEW_SMALL_INT(((uint8_t *)p)[index]);
        case 'b': return KO_OBJ_NEW_SMALL_INT(((int8_t *)p)[index]);
        case 'H': return KO_OBJ_NEW_SMALL_INT(((uint16_t *)p)[index]);
        case 'h': return KO_OBJ_NEW_SMALL_INT(((int16_t *)p)[index]);
        case 'e': ko_raise_ValueError(KO_ERROR_TEXT("bad typecode"));
        default: break;
    }
    size_t size = ko_binary_get_size('@', typecode, nullptr);
    uint8_t *ptr = (uint8_t *)p + index * size;
    return ko_binary_get_val('<', typecode, ptr, &ptr);
}

void ko_binary_set_val_array(char typecode, void *p, size_t index, ko_obj_t val_in) {
    if (ko_obj_is_small_int(val_in)) {
        ko_int_t v = KO_OBJ_SMALL_INT_VALUE(val_in);
        switch (typecode) {
            case BYTEARRAY_TYPECODE:
            case 'B':
                if ((ko_uint_t)v <= 0xff) {
                    ((uint8_t *)p)[index] = (uint8_t)v;
                    return;
                }
                break;
            case 'b':
                if (v >= -0x80 && v < 0x80) {
                    ((int8_t *)p)[index] = (int8_t)v;
                    return;
                }
                break;
            case 'H':
                if ((ko_uint_t)v <= 0xffff) {
                    ((uint16_t *)p)[index] = (uint16_t)v;
                    return;
                }
                break;
            case 'h':
                if (v >= -0x8000 && v < 0x8000) {
                    ((int16_t *)p)[index] = (int16_t)v;
                    return;
                }
                break;
            case 'i':
            case 'l': ((int32_t *)p)[index] = (int32_t)v; return;
            default: break; // out of range values fall through to the checked store below
        }
    }
    if (typecode == 'e' || typecode == 'x') {
        ko_raise_ValueError(KO_ERROR_TEXT("bad typecode"));
    }
    size_t size = ko_binary_get_size('@', typecode, nullptr);
    uint8_t *ptr = (uint8_t *)p + index * size;
    ko_binary_set_val('<', typecode == BYTEARRAY_TYPECODE ? 'B' : typecode, val_in, ptr, &ptr);
}

void ko_binary_set_val_array_from_int(char typecode, void *p, size_t index, ko_int_t val) {
    if (is_float_code(typecode)) {
        ko_binary_set_val_array(typecode, p, index, ko_obj_new_float((ko_float_t)val));
        return;
    }
    size_t size = ko_binary_get_size('@', typecode, nullptr);
    uint8_t *dest = (uint8_t *)p + index * size;
    if (size > sizeof(ko_int_t)) {
        memset(dest, val < 0 ? 0xff : 0x00, size);
        size = sizeof(ko_int_t);
    }
    ko_binary_set_int(size, false, dest, (ko_uint_t)val);
}
