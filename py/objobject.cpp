// object: the root type. Calling it makes a bare object that is nothing but its type pointer; its
// two methods let super().__init__() and super().__new__(cls) end at the root of any class.
#include "py/obj.h"
#include "py/objtype.h"
#include "py/runtime.h"

static ko_obj_t object_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                const ko_obj_t *args) {
    (void)args;
    ko_arg_check_num(n_args, n_kw, 0, 0, false);
    return KO_OBJ_FROM_PTR(ko_obj_malloc(ko_obj_base_t, type));
}

// object.__init__(self): nothing to initialise.
static ko_obj_t object___init__(ko_obj_t self) {
    (void)self;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// object.__new__(cls, ...): a fresh instance of cls; further arguments make the part of a native
// base (super().__new__(cls, value) in a subclass of int), and are ignored for other classes.
static ko_obj_t object___new__(size_t n_args, const ko_obj_t *args) {
    if (!ko_obj_is_exact_type(args[0], &ko_type_type)) {
        ko_raise_type(&ko_type_TypeError);
    }
    const ko_obj_type_t *cls = (const ko_obj_type_t *)KO_OBJ_TO_PTR(args[0]);
    if (cls == &ko_type_object) {
        return KO_OBJ_FROM_PTR(ko_obj_malloc(ko_obj_base_t, cls));
    }
    if (!ko_obj_is_instance_type(cls)) {
        ko_raise_TypeError(KO_ERROR_TEXT("can't create instance"));
    }
    return ko_obj_new_instance_of(cls, n_args - 1, args + 1);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(object___new___fun_obj, 1, object___new__);
static KO_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, KO_ROM_PTR(&object___new___fun_obj));

static const ko_rom_map_elem_t object_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR___init__), KO_ROM_PTR(&object___init___obj)},
    {KO_ROM_QSTR(KO_QSTR___new__), KO_ROM_PTR(&object___new___obj)},
};
static KO_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_object, KO_QSTR_object, KO_TYPE_FLAG_NONE, make_new,
                         object_make_new, locals_dict, &object_locals_dict);
