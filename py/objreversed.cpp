// The reversed type: walks a sequence from its end by index, unless the object provides its own
// __reversed__, whose result is returned as is.
#include "py/runtime.h"

struct ko_obj_reversed_t {
    ko_obj_base_t base;
    ko_obj_t seq;
    ko_uint_t cur_index; // items not yet returned
};

static ko_obj_t reversed_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    ko_obj_t dest[2];
    ko_load_method_maybe(args[0], KO_QSTR___reversed__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        return ko_call_method_n_kw(0, 0, dest);
    }
    ko_obj_reversed_t *o = ko_obj_malloc(ko_obj_reversed_t, type);
    o->seq = args[0];
    o->cur_index = ko_obj_get_int(ko_obj_len(args[0]));
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t reversed_iternext(ko_obj_t self_in) {
    ko_obj_reversed_t *self = (ko_obj_reversed_t *)KO_OBJ_TO_PTR(self_in);
    if (self->cur_index == 0) {
        return KO_OBJ_STOP_ITERATION;
    }
    self->cur_index -= 1;
    return ko_obj_subscr(self->seq, KO_OBJ_NEW_SMALL_INT(self->cur_index), KO_OBJ_SENTINEL);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_reversed, KO_QSTR_reversed, KO_TYPE_FLAG_ITER_IS_ITERNEXT,
                         make_new, reversed_make_new, iter, reversed_iternext);
