// Enumeration classes of the built-in modules (microcontroller.ResetReason, supervisor.RunReason,
// supervisor.SafeModeReason): each member is a constant record {class, value, name} in flash,
// listed in its class's attribute table. A member prints as module.Class.NAME.
#pragma once

#include "py/obj.h"

struct kr_enum_obj_t {
    ko_obj_base_t base; // the enumeration class
    int16_t value;
    int16_t name; // qstr of the member's name
};

// A member `NAME` of enumeration class `type` with `value`: the object `type_NAME_obj`.
#define KR_ENUM_VALUE(type, name, value)                                                           \
    const kr_enum_obj_t type##_##name##_obj = {{&type}, (int16_t)(value), (int16_t)KO_QSTR_##name}
// The class-table entry of that member.
#define KR_ENUM_MAP_ENTRY(type, name)                                                              \
    { KO_ROM_QSTR(KO_QSTR_##name), KO_ROM_PTR(&type##_##name##_obj) }

// The first member of `type` whose value is `value`, or None.
ko_obj_t kr_enum_find(const ko_obj_type_t *type, int value);
// The value of a member of `type`; any other object raises the invalid-argument error of
// `arg_name`.
int kr_enum_get_value(const ko_obj_type_t *type, ko_obj_t obj, qstr arg_name);
// Prints "module.Class.NAME".
void kr_enum_obj_print_helper(qstr module, const ko_print_t *print, ko_obj_t self_in,
                              ko_print_kind_t kind);
