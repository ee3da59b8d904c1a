// collections.namedtuple: builds a tuple type with named fields. Instances are plain tuples of the
// new type; fields load as attributes, and every tuple operation is inherited.
#include "py/objnamedtuple.h"

#include <cstring>

#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// A type made here is a record with eight slots followed by its field names. Construction,
// printing and attribute access have functions of their own, which cast the type pointer back to
// that record to reach the names, and the remaining slots use tuple's. A name's position in the
// record is also the index of its value in the instance. new_namedtuple_type checks the arguments
// and ko_obj_new_namedtuple_type builds the type, whose calls then run namedtuple_make_new.
size_t ko_obj_namedtuple_find_field(const ko_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return (size_t)-1;
}

void ko_obj_namedtuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_tuple_t *o = (ko_obj_tuple_t *)KO_OBJ_TO_PTR(o_in);
    const ko_obj_namedtuple_type_t *type = (const ko_obj_namedtuple_type_t *)o->base.type;
    ko_printf(print, "%q", (qstr)type->base.name);
    ko_obj_attrtuple_print_helper(print, type->fields, o);
}

// A store or delete raises before any lookup, whatever the name. On a load fields come first, so a
// field called count hides tuple's method of that name. If neither matches, dest stays null.
void ko_obj_namedtuple_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        ko_raise_AttributeError(KO_ERROR_TEXT("can't set attribute"));
    }
    ko_obj_tuple_t *self = (ko_obj_tuple_t *)KO_OBJ_TO_PTR(self_in);
    const ko_obj_namedtuple_type_t *type = (const ko_obj_namedtuple_type_t *)self->base.type;
    size_t id = ko_obj_namedtuple_find_field(type, attr);
    if (id != (size_t)-1) {
        dest[0] = self->items[id];
        return;
    }
    // Not a field: the methods of the parent type, tuple.
    ko_map_elem_t *elem =
        ko_map_lookup((ko_map_t *)&ko_tuple_locals_dict.map, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP);
    if (elem != nullptr) {
        ko_convert_member_lookup(self_in, self->base.type, elem->value, dest);
    }
}

static ko_obj_t namedtuple_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw,
                                    const ko_obj_t *args) {
    const ko_obj_namedtuple_type_t *type = (const ko_obj_namedtuple_type_t *)type_in;
    size_t num_fields = type->n_fields;
    // There are no defaults, so the total must match exactly. Together with the duplicate check
    // below, this means each field is filled once.
    if (n_args + n_kw != num_fields) {
        ko_arg_error_terse_mismatch();
    }
    // Allocated directly, not through ko_obj_new_tuple: a type without fields still needs an
    // object of its own rather than the constant empty tuple.
    ko_obj_tuple_t *tuple = ko_obj_malloc_var(ko_obj_tuple_t, items, ko_obj_t, num_fields, type_in);
    tuple->len = num_fields;
    for (size_t i = 0; i < n_args; i++) {
        tuple->items[i] = args[i];
    }
    // Keywords follow the positional values as name and value pairs. For fields x and y, a call
    // with (1, y=2) has args 1, 'y', 2, so i starts at 1 and the loop ends at 3.
    for (size_t i = n_args; i < n_args + 2 * n_kw; i += 2) {
        ko_obj_t key = args[i];
        if (!ko_obj_is_str(key)) {
            ko_arg_error_terse_mismatch();
        }
        size_t id = ko_obj_namedtuple_find_field(type, ko_obj_str_get_qstr(key));
        // A non-null slot is already taken: (1, x=2) passes the count but finds slot 0 filled. The
        // test relies on new slots starting as null.
        if (id == (size_t)-1 || tuple->items[id] != KO_OBJ_NULL) {
            ko_arg_error_terse_mismatch();
        }
        tuple->items[id] = args[i + 1];
    }
    return KO_OBJ_FROM_PTR(tuple);
}

// The entries of fields must already be known to be strings, since they are converted without a
// check.
ko_obj_namedtuple_type_t *ko_obj_new_namedtuple_type(qstr name, size_t n_fields,
                                                     const ko_obj_t *fields) {
    ko_obj_namedtuple_type_t *o = m_new_obj_var(ko_obj_namedtuple_type_t, fields, qstr, n_fields);
    // Clears the type part alone, so that anything not set below reads as zero. The count and the
    // names after it are filled in explicitly.
    memset(&o->base, 0, sizeof(o->base));
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        o->fields[i] = ko_obj_str_get_qstr(fields[i]);
    }
    ko_obj_full_type_t<8> *type = &o->base;
    type->base.type = &ko_type_type;
    type->flags = KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE;
    type->name = (uint16_t)name;
    // The last argument is the slot's position. Positions 0 to 7 are each used once and fill the
    // record, so a ninth slot needs a larger ko_obj_full_type_t.
    KO_OBJ_TYPE_SET_SLOT(type, make_new, namedtuple_make_new, 0);
    KO_OBJ_TYPE_SET_SLOT(type, print, ko_obj_namedtuple_print, 1);
    KO_OBJ_TYPE_SET_SLOT(type, unary_op, ko_obj_tuple_unary_op, 2);
    KO_OBJ_TYPE_SET_SLOT(type, binary_op, ko_obj_tuple_binary_op, 3);
    KO_OBJ_TYPE_SET_SLOT(type, attr, ko_obj_namedtuple_attr, 4);
    KO_OBJ_TYPE_SET_SLOT(type, subscr, ko_obj_tuple_subscr, 5);
    KO_OBJ_TYPE_SET_SLOT(type, iter, ko_obj_tuple_getiter, 6);
    KO_OBJ_TYPE_SET_SLOT(type, parent, &ko_type_tuple, 7);
    return o;
}

static ko_obj_t new_namedtuple_type(ko_obj_t name_in, ko_obj_t fields_in) {
    if (!ko_obj_is_str(name_in)) {
        ko_arg_error_terse_mismatch();
    }
    qstr name = ko_obj_str_get_qstr(name_in);
    size_t n_fields;
    ko_obj_t *fields;
    ko_obj_get_array(fields_in, &n_fields, &fields); // a single string is refused here
    // Every name is checked before the type is allocated.
    for (size_t i = 0; i < n_fields; i++) {
        if (!ko_obj_is_str(fields[i])) {
            ko_arg_error_terse_mismatch();
        }
    }
    return KO_OBJ_FROM_PTR(ko_obj_new_namedtuple_type(name, n_fields, fields));
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_namedtuple_obj, new_namedtuple_type);
