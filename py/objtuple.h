// The tuple object and the two types that share its layout: named tuples and attribute tuples.
//
// A tuple is one heap block: the type, the length and the items inline. The only tuple of length 0
// is the constant ko_const_empty_tuple_obj in flash. "Tuple-compatible" objects (tuples, named
// tuples, attribute tuples) are those whose type's iter slot is ko_obj_tuple_getiter; code that
// reads a tuple's items accepts all of them. An attribute tuple has one more word after its
// items: a pointer to `len` field-name qstrs.
#pragma once

#include "py/obj.h"

struct ko_obj_tuple_t {
    ko_obj_base_t base;
    size_t len;
    ko_obj_t items[];
};

extern const ko_obj_type_t ko_type_attrtuple;

// The tuple slots, shared with named tuples and attribute tuples.
void ko_obj_tuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
ko_obj_t ko_obj_tuple_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ko_obj_t *args);
ko_obj_t ko_obj_tuple_unary_op(ko_unary_op_t op, ko_obj_t self_in);
ko_obj_t ko_obj_tuple_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs);
ko_obj_t ko_obj_tuple_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value);
// (the iter slot, ko_obj_tuple_getiter, is declared in py/obj.h)
void ko_obj_tuple_del(ko_obj_t self_in);
// The tuple behind o: o itself when tuple-compatible, the native tuple of an instance of a Python
// subclass of tuple, else null.
ko_obj_tuple_t *ko_obj_tuple_native(ko_obj_t o);
// The class dictionary of tuple (count and index), which named tuples search after their fields.
extern const ko_obj_dict_t ko_tuple_locals_dict;

// Attribute tuples (py/objattrtuple.cpp): constant records with named fields, such as
// sys.implementation. KO_DEFINE_ATTRTUPLE(name, fields, n, items...) lays one out in flash;
// `fields` is an array of n qstrs (one word each).
template <size_t N> struct ko_obj_attrtuple_rom_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[N];
    const qstr *fields;
};
#define KO_DEFINE_ATTRTUPLE(tuple_name, field_names, n_items, ...)                                 \
    const ko_obj_attrtuple_rom_t<n_items> tuple_name = {                                           \
        {&ko_type_attrtuple}, n_items, {__VA_ARGS__}, field_names}
// A new attribute tuple on the heap (fields must outlive it).
ko_obj_t ko_obj_new_attrtuple(const qstr *fields, size_t n, const ko_obj_t *items);
// Prints "(name=value, ...)" for n fields; named tuples put their type name in front.
void ko_obj_attrtuple_print_helper(const ko_print_t *print, const qstr *fields, ko_obj_tuple_t *o);
