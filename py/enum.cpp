// Enumeration members: lookup by value in the class table, and printing.
#include "py/enum.h"

#include "py/print.h"
#include "py/runtime.h"

// Converts between enumeration members and their integer values, and prints members. The class's
// own attribute table serves as the member list, so no separate value index exists.
ko_obj_t kr_enum_find(const ko_obj_type_t *type, int value) {
    if (!KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) return ko_const_none;
    const ko_map_t *map = &KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
    // Runs over alloc rather than used, because free slots may lie between filled ones.
    for (size_t i = 0; i < map->alloc; ++i) {
        ko_obj_t v = map->table[i].value;
        // The table can also hold attributes that are not members; the exact type test makes the
        // cast below valid.
        if (v == KO_OBJ_NULL || !ko_obj_is_obj(v) || ko_obj_get_type(v) != type) continue;
        if (((const kr_enum_obj_t *)KO_OBJ_TO_PTR(v))->value == value) return v;
    }
    return ko_const_none;
}

int kr_enum_get_value(const ko_obj_type_t *type, ko_obj_t obj, qstr arg_name) {
    if (!ko_obj_is_obj(obj) || ko_obj_get_type(obj) != type) ko_arg_error_invalid(arg_name);
    return ((const kr_enum_obj_t *)KO_OBJ_TO_PTR(obj))->value;
}

void kr_enum_obj_print_helper(qstr module, const ko_print_t *print, ko_obj_t self_in,
                              ko_print_kind_t) {
    const kr_enum_obj_t *self = (const kr_enum_obj_t *)KO_OBJ_TO_PTR(self_in);
    ko_printf(print, "%q.%q.%q", module, (qstr)self->base.type->name, (qstr)self->name);
}
