// Attribute tuples: read-only tuples whose items can also be read by field name, used for
// constant records such as sys.implementation and os.uname(). The field-name array follows the
// items; every tuple operation but construction is tuple's own.
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// The field names stored in the word after the items.
static const qstr *attrtuple_fields(ko_obj_tuple_t *o) {
    return (const qstr *)(uintptr_t)o->items[o->len];
}

void ko_obj_attrtuple_print_helper(const ko_print_t *print, const qstr *fields, ko_obj_tuple_t *o) {
    ko_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ko_print_str(print, ", ");
        }
        ko_printf(print, "%q=", fields[i]);
        ko_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    ko_print_str(print, ")");
}

static void attrtuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_tuple_t *o = (ko_obj_tuple_t *)KO_OBJ_TO_PTR(o_in);
    ko_obj_attrtuple_print_helper(print, attrtuple_fields(o), o);
}

static void attrtuple_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        return; // read-only: the request stays unanswered
    }
    ko_obj_tuple_t *self = (ko_obj_tuple_t *)KO_OBJ_TO_PTR(self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

ko_obj_t ko_obj_new_attrtuple(const qstr *fields, size_t n, const ko_obj_t *items) {
    ko_obj_tuple_t *o =
        ko_obj_malloc_var(ko_obj_tuple_t, items, ko_obj_t, n + 1, &ko_type_attrtuple);
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    o->items[n] = (ko_obj_t)(uintptr_t)fields;
    return KO_OBJ_FROM_PTR(o);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_attrtuple, KO_QSTR_tuple, KO_TYPE_FLAG_NONE, print,
                         attrtuple_print, unary_op, ko_obj_tuple_unary_op, binary_op,
                         ko_obj_tuple_binary_op, attr, attrtuple_attr, subscr, ko_obj_tuple_subscr,
                         iter, ko_obj_tuple_getiter);
