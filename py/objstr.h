// The str and bytes types: immutable byte strings, UTF-8 text for str.
//
// A str is either an interned string (a qstr in the value word, its text in the qstr pools) or a
// heap object; a bytes value is always a heap object, and the empty bytes value is one constant
// object in flash. The heap object, ko_obj_str_t, is four words:
//
//   base  type pointer: ko_type_str or ko_type_bytes
//   hash  qstr_compute_hash of the bytes, so an interned and a heap string of equal text hash
//         equally; 0 when not computed yet (texts over 32 bytes, constants in flash), then
//         ko_obj_str_get_hash computes it when asked
//   len   length in bytes (a str's character count is found by walking the UTF-8)
//   data  the bytes, followed by a NUL that is not counted
//
// Objects never change after creation, which is what lets several of them share one data block:
// bytes(s, enc) and str(b, enc) hand the other object's block and hash to the new one, and a
// string built in a vstr takes over the vstr's buffer instead of copying it. A str made from
// outside data is checked to be valid UTF-8; character positions are then found by skipping
// continuation bytes.
//
// The same method implementations serve str, bytes and bytearray; each looks at the receiver's
// type to decide what kind of value its arguments must be and what kind of value it returns.
#pragma once

#include "py/obj.h"

struct ko_obj_str_t {
    ko_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

// A constant str object in flash (its hash is filled in as 0 and computed when asked for).
#define KO_DEFINE_STR_OBJ(obj_name, str)                                                           \
    const ko_obj_str_t obj_name = {{&ko_type_str}, 0, sizeof(str) - 1, (const uint8_t *)(str)}

extern const ko_obj_str_t ko_const_empty_bytes_obj;
#define ko_const_empty_bytes (KO_OBJ_FROM_PTR(&ko_const_empty_bytes_obj))

// Data and byte length of a value known to be a str or bytes (a qstr or a ko_obj_str_t).
static inline const uint8_t *ko_obj_str_data_len(ko_const_obj_t o, size_t *len) {
    if (ko_obj_is_qstr(o)) {
        return qstr_data(KO_OBJ_QSTR_VALUE(o), len);
    }
    const ko_obj_str_t *s = (const ko_obj_str_t *)o;
    *len = s->len;
    return s->data;
}

// The str or bytes behind an instance of a Python subclass of str or bytes; o itself otherwise.
ko_obj_t ko_obj_str_native(ko_obj_t o);

// Constructors (besides those declared with the object core).
ko_obj_t ko_obj_new_str_copy(const ko_obj_type_t *type, const uint8_t *data, size_t len);
ko_obj_t ko_obj_new_str_of_type(const ko_obj_type_t *type, const uint8_t *data, size_t len);
ko_obj_t ko_obj_new_str_from_cstr(const char *s);
ko_obj_t ko_obj_new_str_from_utf8_vstr(vstr_t *vstr);
ko_obj_t ko_obj_new_bytes_of_zeros(size_t len);

// The slots of the str and bytes types, for the types that share them.
ko_obj_t ko_obj_str_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);
ko_int_t ko_obj_str_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags);
extern const ko_obj_dict_t ko_obj_str_locals_dict;

// The quoted form of a text: str escapes by code point, bytes by byte.
void ko_str_print_quoted(const ko_print_t *print, const uint8_t *data, size_t len, bool is_bytes);

// Byte-wise search: forward when direction > 0, else backward from the last possible position.
// Returns the first match met, or null; an empty needle matches at once.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle,
                             size_t nlen, ko_int_t direction);

// str.format's engine: formats [str, top) into vstr. *arg_i is the next automatic argument,
// or -1 once a field has named its argument by number.
void ko_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top, int *arg_i,
                              size_t n_args, const ko_obj_t *args, ko_map_t *kwargs);

// Character positions in str (walking the UTF-8) and byte positions in bytes: the pointer to
// the item at `index`, counting from the end when negative. With is_slice the position is
// clamped to the text, otherwise out of range raises IndexError.
const uint8_t *str_index_to_ptr(const ko_obj_type_t *type, const uint8_t *self_data,
                                size_t self_len, ko_obj_t index, bool is_slice);

// The 22 shared methods and the buffer helpers of bytearray and memoryview.
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj);
KO_DECLARE_CONST_FUN_OBJ_2(str_join_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(str_format_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_lower_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_upper_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isspace_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isalpha_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isdigit_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isupper_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_islower_obj);

// hex([sep]) of any object with a readable buffer, as a str.
ko_obj_t ko_obj_bytes_hex(size_t n_args, const ko_obj_t *args);
// fromhex(cls, string): the bytes of the hex digits, as an object of cls (bytes or bytearray).
ko_obj_t ko_obj_bytes_fromhex(ko_obj_t type_in, ko_obj_t data);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_obj_bytes_hex_as_str_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_obj_bytes_fromhex_obj);

// The methods str, bytes and bytearray share, as entries of a constant method table.
#define KO_STR_SHARED_METHODS                                                                      \
    {KO_ROM_QSTR(KO_QSTR_find), KO_ROM_PTR(&str_find_obj)},                                        \
        {KO_ROM_QSTR(KO_QSTR_rfind), KO_ROM_PTR(&str_rfind_obj)},                                  \
        {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_PTR(&str_index_obj)},                                  \
        {KO_ROM_QSTR(KO_QSTR_rindex), KO_ROM_PTR(&str_rindex_obj)},                                \
        {KO_ROM_QSTR(KO_QSTR_join), KO_ROM_PTR(&str_join_obj)},                                    \
        {KO_ROM_QSTR(KO_QSTR_split), KO_ROM_PTR(&str_split_obj)},                                  \
        {KO_ROM_QSTR(KO_QSTR_rsplit), KO_ROM_PTR(&str_rsplit_obj)},                                \
        {KO_ROM_QSTR(KO_QSTR_startswith), KO_ROM_PTR(&str_startswith_obj)},                        \
        {KO_ROM_QSTR(KO_QSTR_endswith), KO_ROM_PTR(&str_endswith_obj)},                            \
        {KO_ROM_QSTR(KO_QSTR_strip), KO_ROM_PTR(&str_strip_obj)},                                  \
        {KO_ROM_QSTR(KO_QSTR_lstrip), KO_ROM_PTR(&str_lstrip_obj)},                                \
        {KO_ROM_QSTR(KO_QSTR_rstrip), KO_ROM_PTR(&str_rstrip_obj)},                                \
        {KO_ROM_QSTR(KO_QSTR_format), KO_ROM_PTR(&str_format_obj)},                                \
        {KO_ROM_QSTR(KO_QSTR_replace), KO_ROM_PTR(&str_replace_obj)},                              \
        {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&str_count_obj)},                                  \
        {KO_ROM_QSTR(KO_QSTR_lower), KO_ROM_PTR(&str_lower_obj)},                                  \
        {KO_ROM_QSTR(KO_QSTR_upper), KO_ROM_PTR(&str_upper_obj)},                                  \
        {KO_ROM_QSTR(KO_QSTR_isspace), KO_ROM_PTR(&str_isspace_obj)},                              \
        {KO_ROM_QSTR(KO_QSTR_isalpha), KO_ROM_PTR(&str_isalpha_obj)},                              \
        {KO_ROM_QSTR(KO_QSTR_isdigit), KO_ROM_PTR(&str_isdigit_obj)},                              \
        {KO_ROM_QSTR(KO_QSTR_isupper), KO_ROM_PTR(&str_isupper_obj)},                              \
        {KO_ROM_QSTR(KO_QSTR_islower), KO_ROM_PTR(&str_islower_obj)},
extern const ko_rom_obj_static_class_method_t ko_obj_bytes_fromhex_classmethod_obj;

// The str-specific slots (py/objstrunicode.cpp).
void ko_obj_str_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);
ko_obj_t ko_obj_str_unary_op(ko_unary_op_t op, ko_obj_t self_in);
ko_obj_t ko_obj_str_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value);
ko_obj_t ko_obj_str_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf);
ko_obj_t ko_obj_str_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw,
                             const ko_obj_t *args);
