// property: a getter, a setter and a deleter, each None when absent. Attribute access on
// instances applies them (py/objtype.cpp, py/runtime.cpp).
#include "py/objproperty.h"
#include "py/runtime.h"

// A property holds three functions in a fixed order: getter at 0, setter at 1, deleter at 2. The
// constructor fills them from its arguments, and the methods getter, setter and deleter each
// return a changed copy, which is what lets them serve as decorators. Nothing here calls the
// functions: attribute code fetches the array through ko_obj_property_get.
static ko_obj_t property_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // These index vals, so their order must match the rows of allowed_args.
    enum { ARG_fget, ARG_fset, ARG_fdel, ARG_doc };
    // The three functions are positional only (no names); doc may be given and is dropped.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_, 0, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_, 0, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_, 0, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_doc, 0, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t vals[KO_ARRAY_SIZE(allowed_args)];
    for (auto &a : vals) {
        a.u_obj = KO_OBJ_NULL;
    }
    ko_arg_parse_all_kw_array(n_args, n_kw, args, KO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    ko_obj_property_t *o = ko_obj_malloc(ko_obj_property_t, type);
    // A function not given arrives as the default None, so property(f) stores f, None, None.
    o->proxy[0] = vals[ARG_fget].u_obj;
    o->proxy[1] = vals[ARG_fset].u_obj;
    o->proxy[2] = vals[ARG_fdel].u_obj;
    return KO_OBJ_FROM_PTR(o);
}

// A copy of the property with one function replaced.
static ko_obj_t property_replace(ko_obj_t self_in, size_t index, ko_obj_t fun) {
    // The whole record is copied over the new one, type pointer included, and only then is one
    // entry replaced. The original is left as it was, so other holders of it see no change.
    ko_obj_property_t *p2 = ko_obj_malloc(ko_obj_property_t, &ko_type_property);
    *p2 = *(ko_obj_property_t *)KO_OBJ_TO_PTR(self_in);
    p2->proxy[index] = fun;
    return KO_OBJ_FROM_PTR(p2);
}

static ko_obj_t property_getter(ko_obj_t self_in, ko_obj_t getter) { return property_replace(self_in, 0, getter); }
static KO_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

// If x holds f, None, None, then x.setter(g) returns a property with f, g, None.
static ko_obj_t property_setter(ko_obj_t self_in, ko_obj_t setter) { return property_replace(self_in, 1, setter); }
static KO_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static ko_obj_t property_deleter(ko_obj_t self_in, ko_obj_t deleter) { return property_replace(self_in, 2, deleter); }
static KO_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const ko_rom_map_elem_t property_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_getter), KO_ROM_PTR(&property_getter_obj)},
    {KO_ROM_QSTR(KO_QSTR_setter), KO_ROM_PTR(&property_setter_obj)},
    {KO_ROM_QSTR(KO_QSTR_deleter), KO_ROM_PTR(&property_deleter_obj)},
};
static KO_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_property, KO_QSTR_property, KO_TYPE_FLAG_NONE, make_new, property_make_new,
                         locals_dict, &property_locals_dict);

// Returns a pointer into the property itself, not a copy, in the order getter, setter, deleter.
// self_in must be a property, as the type is not checked, and n_proxy may be null when the count
// is not wanted.
const ko_obj_t *ko_obj_property_get(ko_obj_t self_in, size_t *n_proxy) {
    if (n_proxy != nullptr) {
        *n_proxy = 3;
    }
    return ((ko_obj_property_t *)KO_OBJ_TO_PTR(self_in))->proxy;
}
