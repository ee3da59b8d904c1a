// The `int` type record, construction from Python values, printing and text formatting, and the
// byte conversions. The arithmetic of big values is in py/objint_mpz.cpp; small-int arithmetic is
// done by the runtime's binary operation, which calls this type only on overflow.

#include "py/objint.h"

#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Construction

static ko_obj_t int_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return KO_OBJ_NEW_SMALL_INT(0);
    }
    if (n_args == 1) {
        // The object's own conversion is tried first; an int returns itself. KO_OBJ_NULL means the
        // type offers none, and text and floats are tried next.
        ko_obj_t o = ko_unary_op(KO_UNARY_OP_INT_MAYBE, args[0]);
        if (o != KO_OBJ_NULL) {
            return o;
        }
        ko_buffer_info_t info;
        if (ko_get_buffer(args[0], &info, KO_BUFFER_READ)) {
            return ko_parse_num_integer((const char *)info.buf, info.len, 10, nullptr);
        }
        // The fraction is cut off toward zero, so int(-2.7) is -2; NaN and infinities raise in the
        // conversion.
        if (ko_obj_is_float(args[0])) {
            return ko_obj_new_int_from_float(ko_obj_float_get(args[0]));
        }
        ko_raise_TypeError_int_conversion(args[0]);
    }
    // int(text, base): only text has a base.
    if (!ko_obj_is_str_or_bytes(args[0])) {
        ko_raise_TypeError_int_conversion(args[0]);
    }
    ko_int_t base = ko_obj_get_int(args[1]);
    size_t len;
    const char *s = ko_obj_str_get_data(args[0], &len);
    return ko_parse_num_integer(s, len, (int)base, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Text

// floor(log2(b)) for b = 1 to 16: digits of a num_bits-bit number are at most num_bits / this.
static constexpr uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

size_t ko_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    ko_assert(2 <= base && base <= 16);
    // The floor of the logarithm makes this an upper estimate, except for the division's own
    // rounding, which the spare bytes below cover. For 32 bits in base 10 with separators: 32 / 3
    // = 10 digits, 11 / 3 = 3 separators, and 3 more make 16 bytes.
    size_t num_digits = num_bits / log_base2_floor[base - 1];
    size_t num_commas = comma ? (base == 10 ? (num_digits + 1) / 3 : (num_digits + 1) / 4) : 0;
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3; // sign, rounding of the digit count, NUL
}

// x / 10. The board's core has no divide instruction (a library division per digit costs tens
// of instructions): there it is the high word of x * 0xcccccccd, shifted right by 3, with the
// high word built from 16-bit products (the multiplier gives only the low 32 bits).
static inline ko_uint_t div10(ko_uint_t x) {
#if defined(__ARM_ARCH_6M__)
    // 0xcccccccd is 2^35 / 10 rounded up, so the product shifted right by 35 in total is the exact
    // quotient for every 32-bit x.
    uint32_t xl = x & 0xffff, xh = x >> 16;
    uint32_t ll = xl * 0xcccdu, lh = xl * 0xccccu, hl = xh * 0xcccdu, hh = xh * 0xccccu;
    // The three 16-bit parts of the middle column add up to less than 2^18, so the sum cannot
    // overflow and its carry is at most 2. For x = 100 they are 80 + 65456 + 0 = 65536, carry 1;
    // the high word is 79 + 1 = 80, and 80 >> 3 = 10.
    uint32_t carry = ((ll >> 16) + (lh & 0xffff) + (hl & 0xffff)) >> 16;
    return (hh + (lh >> 16) + (hl >> 16) + carry) >> 3;
#else
    return x / 10;
#endif
}

char *ko_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in,
                           int base, const char *prefix, char base_char, char comma) {
    if (!ko_obj_is_small_int(self_in)) {
        return ko_obj_int_formatted_impl(buf, buf_size, fmt_size, self_in, base, prefix, base_char,
                                         comma);
    }
    ko_int_t num = KO_OBJ_SMALL_INT_VALUE(self_in);
    size_t needed = ko_int_format_size(sizeof(ko_int_t) * 8, base, prefix, comma);
    // A buffer that is too small is replaced, not freed: the caller must compare the pointer
    // afterwards and release the new block, as ko_obj_int_print does.
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    // Digits are produced from the least significant, at the end of the buffer.
    char *end = *buf + *buf_size - 1;
    // The text is right-aligned, so the returned pointer usually lies inside the buffer. It must
    // not be passed to m_del; *buf is the block's start.
    char *s = end;
    *s = '\0';
    // Negating as unsigned is defined for every word value, including the lowest, whose magnitude
    // has no signed form.
    ko_uint_t mag = num < 0 ? (ko_uint_t)0 - (ko_uint_t)num : (ko_uint_t)num;
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    if (base == 10 && !comma) {
        // The test comes after the digit so that 0 still prints as "0".
        do {
            ko_uint_t q = div10(mag);
            *--s = (char)('0' + (mag - q * 10));
            mag = q;
        } while (mag != 0);
    } else do {
        // A separator is written only when another digit follows a full group. For 123456 it goes
        // in after 6, 5 and 4; after the 1 the loop ends, so none leads the text.
        if (comma && in_group == group) {
            *--s = comma;
            in_group = 0;
        }
        // Digits from 10 up are counted from base_char: with 'a', 255 in base 16 gives "ff".
        unsigned d = (unsigned)(mag % (ko_uint_t)base);
        mag /= (ko_uint_t)base;
        *--s = (char)(d < 10 ? '0' + d : base_char + d - 10);
        ++in_group;
    } while (mag != 0);
    // The text grows leftward, so the prefix is written before the sign to give "-0xff".
    if (prefix != nullptr) {
        size_t plen = strlen(prefix);
        s -= plen;
        memcpy(s, prefix, plen);
    }
    if (num < 0) {
        *--s = '-';
    }
    *fmt_size = (size_t)(end - s);
    return s;
}

void ko_obj_int_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    // Large enough for any small int in base 10: with a 4-byte word it has 16 bytes, and
    // ko_int_format_size asks for 32 / 3 + 3 = 13. Only big values can cause an allocation.
    char stack_buf[sizeof(ko_int_t) * 4];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = ko_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    print->print_strn(print->data, str, fmt_size);
    // A changed pointer means the formatter allocated; buf_size was updated with it and is the
    // size to free.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---------------------------------------------------------------------------------------------
// Operations that do not depend on the representation

ko_obj_t ko_obj_int_binary_op_extra_cases(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    // Booleans act as 0 and 1: 5 + True is run again as 5 + 1. The new right operand is a small
    // int, so the retry does not come back here.
    if (rhs_in == ko_const_false) {
        return ko_binary_op(op, lhs_in, KO_OBJ_NEW_SMALL_INT(0));
    }
    if (rhs_in == ko_const_true) {
        return ko_binary_op(op, lhs_in, KO_OBJ_NEW_SMALL_INT(1));
    }
    if (op == KO_BINARY_OP_MULTIPLY || op == KO_BINARY_OP_INPLACE_MULTIPLY) {
        if (ko_obj_is_str_or_bytes(rhs_in) || ko_obj_is_tuple_compatible(rhs_in) ||
            ko_obj_is_exact_type(rhs_in, &ko_type_list)) {
            // n * sequence repeats the sequence, which the sequence's own operation does.
            return ko_binary_op(op, rhs_in, lhs_in);
        }
    }
    // KO_OBJ_NULL reports that the operation is not supported for these operands.
    return KO_OBJ_NULL;
}

int ko_obj_int_sign(ko_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        ko_int_t v = KO_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &((ko_obj_int_t *)KO_OBJ_TO_PTR(self_in))->mpz;
    // A big object may hold zero, such as a remainder from divmod, so zero is tested before the
    // sign.
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

// ---------------------------------------------------------------------------------------------
// int.from_bytes and int.to_bytes

static bool byteorder_is_little(ko_obj_t order) {
    return order == KO_OBJ_NEW_QSTR(KO_QSTR_little);
}

static ko_obj_t int_from_bytes(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bytes, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_byteorder, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR_big)}},
        {KO_QSTR_signed, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t vals[KO_ARRAY_SIZE(allowed_args)];
    // args[0] is the class (this is a class method).
    ko_arg_parse_all(n_args - 1, args + 1, kw_args, KO_ARRAY_SIZE(allowed_args), allowed_args,
                     vals);

    ko_buffer_info_t info;
    ko_get_buffer_raise(vals[ARG_bytes].u_obj, &info, KO_BUFFER_READ);
    if (vals[ARG_signed].u_bool) {
        ko_raise_msg_varg(&ko_type_NotImplementedError, KO_ERROR_TEXT("%q=%q"), KO_QSTR_signed,
                          KO_QSTR_True);
    }
    ko_obj_t order = vals[ARG_byteorder].u_obj;
    if (order != KO_OBJ_NEW_QSTR(KO_QSTR_little) && order != KO_OBJ_NEW_QSTR(KO_QSTR_big)) {
        ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("Invalid %q"), KO_QSTR_byteorder);
    }
    bool big_endian = !byteorder_is_little(order);
    const uint8_t *buf = (const uint8_t *)info.buf;
    // Most values fit a small int: accumulate in a word while the next byte still fits.
    ko_uint_t value = 0;
    for (size_t i = 0; i < info.len; ++i) {
        // With at most 22 bits so far, one more byte gives at most 0x3fffffff, the largest small
        // int. Above that the value would reach 2^30, so the whole buffer is converted again from
        // its start as a big int. Leading zero bytes do not trigger this.
        if (value > 0x3fffff) {
            return ko_obj_int_from_bytes_impl(big_endian, info.len, buf);
        }
        // Bytes are taken from the most significant down in both orders: 01 02 gives 258 as big
        // and 513 as little. An empty buffer gives 0.
        value = (value << 8) | buf[big_endian ? i : info.len - 1 - i];
    }
    return ko_obj_new_int_from_uint(value);
}
// The minimum of 2 counts the class and the bytes argument.
static KO_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
static KO_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, KO_ROM_PTR(&int_from_bytes_fun_obj));

// Whether a small int fits len bytes, decided without shifting past the word.
static bool small_int_fits_bytes(ko_int_t v, size_t len, bool is_signed) {
    // Zero fits any length, even no bytes at all.
    if (v == 0) {
        return true;
    }
    if (is_signed) {
        // Four bytes hold every small int, and returning here keeps the shift below within the
        // word.
        if (len >= 4) {
            return true;
        }
        // For one byte lim is 128, so -128 to 127 fit.
        ko_int_t lim = (ko_int_t)1 << (8 * len - 1);
        return -lim <= v && v < lim;
    }
    // A negative value does not fit when unsigned. For one byte the limit is 256: 255 fits, 256
    // does not.
    return v > 0 && (len >= 4 || v < ((ko_int_t)1 << (8 * len)));
}

static ko_obj_t int_to_bytes(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_length, KO_ARG_INT, {.u_int = 1}},
        {KO_QSTR_byteorder, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR_big)}},
        {KO_QSTR_signed, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t vals[KO_ARRAY_SIZE(allowed_args)];
    ko_arg_parse_all(n_args - 1, args + 1, kw_args, KO_ARRAY_SIZE(allowed_args), allowed_args,
                     vals);

    ko_obj_t self = args[0];
    ko_int_t len_in = vals[ARG_length].u_int;
    if (len_in < 0) {
        ko_raise_type(&ko_type_ValueError);
    }
    size_t len = (size_t)len_in;
    bool big_endian = !byteorder_is_little(vals[ARG_byteorder].u_obj);
    bool is_signed = vals[ARG_signed].u_bool;

    // The range is settled before any output is allocated, so the code below can write the low
    // bytes without checking for lost ones.
    bool fits = ko_obj_is_small_int(self)
                    ? small_int_fits_bytes(KO_OBJ_SMALL_INT_VALUE(self), len, is_signed)
                    : ko_obj_int_fits_bytes(self, len, is_signed);
    if (!fits) {
        ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("value must fit in %d byte(s)"),
                          (int)len);
    }

    vstr_t vstr;
    vstr_init_len(&vstr, len);
    uint8_t *data = (uint8_t *)vstr.buf;
    if (ko_obj_is_small_int(self)) {
        ko_int_t v = KO_OBJ_SMALL_INT_VALUE(self);
        // The fill extends the sign over bytes beyond the word, which the loop does not reach.
        memset(data, v < 0 ? 0xff : 0x00, len);
        // Capped at the word's size, since a longer shift would be undefined.
        size_t n = len < sizeof(ko_int_t) ? len : sizeof(ko_int_t);
        for (size_t i = 0; i < n; ++i) {
            // i counts from the least significant byte. For -2 in two big-endian bytes, 0xfe goes
            // to data[1] and 0xff to data[0].
            uint8_t b = (uint8_t)((ko_uint_t)v >> (8 * i));
            data[big_endian ? len - 1 - i : i] = b;
        }
    } else {
        ko_obj_int_to_bytes_impl(self, big_endian, len, data);
    }
    return ko_obj_new_bytes_from_vstr(&vstr);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

// from_bytes is a class method and gets the class as args[0]; to_bytes gets the number itself
// there.
static const ko_rom_map_elem_t int_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_from_bytes), KO_ROM_PTR(&int_from_bytes_obj)},
    {KO_ROM_QSTR(KO_QSTR_to_bytes), KO_ROM_PTR(&int_to_bytes_obj)},
};
static KO_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_int, KO_QSTR_int, KO_TYPE_FLAG_PRINT_JSON, make_new, int_make_new,
                         print, ko_obj_int_print, unary_op, ko_obj_int_unary_op, binary_op,
                         ko_obj_int_binary_op, locals_dict, &int_locals_dict);
