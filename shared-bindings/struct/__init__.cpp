// The struct module: packing and unpacking of values by format strings, over the binary-value
// layer of py/binary.h. A format is an optional byte-order prefix ('<' little, '>' or '!' big,
// '@' native: little-endian with each value aligned to its size from the start of the data)
// followed by items: an optional decimal count and a code. 's' is a byte string of `count`
// bytes, 'x' `count` pad bytes; every other code is `count` values.
#include <cstring>

#include "py/binary.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

[[noreturn]] static void raise_bad_typecode(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("bad typecode"));
}

[[noreturn]] static void raise_overflow(void) {
    ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("small int overflow"));
}

// Reads the prefix and returns the byte order code the binary layer takes.
static char fmt_prefix(const char **fmt) {
    char c = **fmt;
    switch (c) {
        case '!': ++*fmt; return '>';
        case '@':
        case '<':
        case '>': ++*fmt; return c;
        case '=': raise_bad_typecode(); // accepted as a prefix, but no such byte order here
        default: return '@';
    }
}

// The count in front of a code (1 when absent), then the code itself.
static size_t fmt_item(const char **fmt, char *code) {
    size_t count = 1;
    const char *p = *fmt;
    if (*p >= '0' && *p <= '9') {
        count = 0;
        while (*p >= '0' && *p <= '9') {
            if (__builtin_mul_overflow(count, (size_t)10, &count) ||
                __builtin_add_overflow(count, (size_t)(*p - '0'), &count)) {
                raise_overflow();
            }
            ++p;
        }
    }
    *code = *p;
    if (*p == '\0' || *p == BYTEARRAY_TYPECODE) {
        raise_bad_typecode(); // a count must be followed by a code; code 1 is internal
    }
    *fmt = p + 1;
    return count;
}

// Size of the packed data and the number of values the format takes.
static size_t fmt_calcsize(const char *fmt, size_t *n_values) {
    char prefix = fmt_prefix(&fmt);
    size_t size = 0;
    size_t values = 0;
    while (*fmt != '\0') {
        char code;
        size_t count = fmt_item(&fmt, &code);
        size_t add;
        if (code == 's') {
            add = count;
            values += 1;
        } else {
            size_t align;
            size_t item = ko_binary_get_size(prefix, code, &align);
            // Sizes are multiples of their alignment: aligning the first repeat aligns them all.
            size = (size + align - 1) & ~(align - 1);
            if (__builtin_mul_overflow(item, count, &add)) {
                raise_overflow();
            }
            if (code != 'x') {
                values += count;
            }
        }
        if (__builtin_add_overflow(size, add, &size)) {
            raise_overflow();
        }
    }
    if (n_values != nullptr) {
        *n_values = values;
    }
    return size;
}

static ko_obj_t struct_calcsize(ko_obj_t fmt_in) {
    return ko_obj_new_int_from_uint(fmt_calcsize(ko_obj_str_get_str(fmt_in), nullptr));
}
static KO_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// Writes the values into p (which has room for the whole format). Fields after the last value
// given are left as they are; a count of values other than the format's raises afterwards.
static void struct_pack_into_internal(const char *fmt, uint8_t *p, size_t n_args,
                                      const ko_obj_t *args) {
    size_t expected;
    fmt_calcsize(fmt, &expected); // checks the whole format before anything is written
    char prefix = fmt_prefix(&fmt);
    uint8_t *p_base = p;
    size_t i = 0;
    while (*fmt != '\0' && i < n_args) {
        char code;
        size_t count = fmt_item(&fmt, &code);
        if (code == 's') {
            ko_buffer_info_t bi;
            ko_get_buffer_raise(args[i++], &bi, KO_BUFFER_READ);
            size_t n = bi.len < count ? bi.len : count;
            if (n != 0) {
                memcpy(p, bi.buf, n);
            }
            memset(p + n, 0, count - n);
            p += count;
        } else if (code == 'x') {
            memset(p, 0, count);
            p += count;
        } else {
            while (count-- != 0 && i < n_args) {
                ko_binary_set_val(prefix, code, args[i++], p_base, &p);
            }
        }
    }
    ko_arg_validate_length((ko_int_t)n_args, (ko_int_t)expected, KO_QSTR_values);
}

static ko_obj_t struct_pack(size_t n_args, const ko_obj_t *args) {
    const char *fmt = ko_obj_str_get_str(args[0]);
    size_t size = fmt_calcsize(fmt, nullptr);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    memset(vstr.buf, 0, size);
    struct_pack_into_internal(fmt, (uint8_t *)vstr.buf, n_args - 1, args + 1);
    return ko_obj_new_bytes_from_vstr(&vstr);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// An offset into a buffer of len bytes, counted from the end when negative.
static size_t buffer_offset(ko_int_t offset, size_t len) {
    if (offset < 0) {
        offset += (ko_int_t)len;
        if (offset < 0) {
            ko_raise_RuntimeError(KO_ERROR_TEXT("Buffer too small"));
        }
    }
    return (size_t)offset;
}

static ko_obj_t struct_pack_into(size_t n_args, const ko_obj_t *args) {
    const char *fmt = ko_obj_str_get_str(args[0]);
    ko_buffer_info_t bi;
    ko_get_buffer_raise(args[1], &bi, KO_BUFFER_WRITE);
    size_t offset = buffer_offset(ko_obj_get_int(args[2]), bi.len);
    size_t size = fmt_calcsize(fmt, nullptr);
    if (offset > bi.len || size > bi.len - offset) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Buffer too small"));
    }
    struct_pack_into_internal(fmt, (uint8_t *)bi.buf + offset, n_args - 3, args + 3);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static ko_obj_t struct_unpack_at(const char *fmt, uint8_t *p) {
    size_t n_values;
    fmt_calcsize(fmt, &n_values);
    ko_obj_tuple_t *res = (ko_obj_tuple_t *)KO_OBJ_TO_PTR(ko_obj_new_tuple(n_values, nullptr));
    char prefix = fmt_prefix(&fmt);
    uint8_t *p_base = p;
    size_t i = 0;
    while (*fmt != '\0') {
        char code;
        size_t count = fmt_item(&fmt, &code);
        if (code == 's') {
            res->items[i++] = ko_obj_new_bytes(p, count);
            p += count;
        } else if (code == 'x') {
            p += count;
        } else {
            while (count-- != 0) {
                res->items[i++] = ko_binary_get_val(prefix, code, p_base, &p);
            }
        }
    }
    return KO_OBJ_FROM_PTR(res);
}

static ko_obj_t struct_unpack(ko_obj_t fmt_in, ko_obj_t data_in) {
    const char *fmt = ko_obj_str_get_str(fmt_in);
    ko_buffer_info_t bi;
    ko_get_buffer_raise(data_in, &bi, KO_BUFFER_READ);
    size_t size = fmt_calcsize(fmt, nullptr);
    if (bi.len != size) {
        ko_raise_msg_varg(&ko_type_RuntimeError,
                          KO_ERROR_TEXT("unpack requires a buffer of %d bytes"), (int)size);
    }
    return struct_unpack_at(fmt, (uint8_t *)bi.buf);
}
static KO_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

static ko_obj_t struct_unpack_from(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_format, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_offset, KO_ARG_INT, {.u_int = 0}},
    };
    ko_arg_val_t vals[KO_ARRAY_SIZE(allowed_args)];
    ko_arg_parse_all(n_args, args, kw_args, KO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    const char *fmt = ko_obj_str_get_str(vals[ARG_format].u_obj);
    ko_buffer_info_t bi;
    ko_get_buffer_raise(vals[ARG_buffer].u_obj, &bi, KO_BUFFER_READ);
    size_t offset = buffer_offset(vals[ARG_offset].u_int, bi.len);
    size_t size = fmt_calcsize(fmt, nullptr);
    if (offset > bi.len || size > bi.len - offset) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("buffer too small"));
    }
    return struct_unpack_at(fmt, (uint8_t *)bi.buf + offset);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

static const ko_rom_map_elem_t struct_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_struct)},
    {KO_ROM_QSTR(KO_QSTR_calcsize), KO_ROM_PTR(&struct_calcsize_obj)},
    {KO_ROM_QSTR(KO_QSTR_pack), KO_ROM_PTR(&struct_pack_obj)},
    {KO_ROM_QSTR(KO_QSTR_pack_into), KO_ROM_PTR(&struct_pack_into_obj)},
    {KO_ROM_QSTR(KO_QSTR_unpack), KO_ROM_PTR(&struct_unpack_obj)},
    {KO_ROM_QSTR(KO_QSTR_unpack_from), KO_ROM_PTR(&struct_unpack_from_obj)},
};
static KO_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

const ko_obj_module_t ko_module_struct = {{&ko_type_module},
                                          (ko_obj_dict_t *)&struct_module_globals};
