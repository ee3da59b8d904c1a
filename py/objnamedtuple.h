// Named tuples (collections.namedtuple): a type made at run time whose instances have exactly the
// tuple layout. The type record has room for eight slots and is followed by the field names.
#pragma once

#include "py/obj.h"

struct ko_obj_namedtuple_type_t {
    ko_obj_full_type_t<8> base;
    size_t n_fields;
    qstr fields[]; // n_fields names, one word each
};

// The index of field `name`, or SIZE_MAX when the type has no such field.
size_t ko_obj_namedtuple_find_field(const ko_obj_namedtuple_type_t *type, qstr name);
ko_obj_namedtuple_type_t *ko_obj_new_namedtuple_type(qstr name, size_t n_fields,
                                                     const ko_obj_t *fields);
// The print and attribute slots of every named-tuple type, for types defined in flash
// (time.struct_time) that lay out a ko_obj_namedtuple_type_t with their own constructor.
void ko_obj_namedtuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
void ko_obj_namedtuple_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);
// collections.namedtuple(name, fields)
KO_DECLARE_CONST_FUN_OBJ_2(ko_namedtuple_obj);
