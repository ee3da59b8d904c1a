// object: the root type. Calling it makes a bare object that is nothing but its type pointer.
#include "py/obj.h"
#include "py/runtime.h"

static ko_obj_t object_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                const ko_obj_t *args) {
    (void)args;
    ko_arg_check_num(n_args, n_kw, 0, 0, false);
    return KO_OBJ_FROM_PTR(ko_obj_malloc(ko_obj_base_t, type));
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_object, KO_QSTR_object, KO_TYPE_FLAG_NONE, make_new,
                         object_make_new);
