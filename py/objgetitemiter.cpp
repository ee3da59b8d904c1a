// The iterator of objects that have __getitem__ but no iteration slot: calls it with 0, 1, 2, ...
// until it raises IndexError or StopIteration. It lives in the caller's iterator buffer.
#include "py/runtime.h"

extern const ko_obj_type_t ko_type_it;

struct ko_obj_getitem_iter_t {
    ko_obj_base_t base;
    ko_obj_t args[3]; // the bound __getitem__ (method, self) and the next index
};
static_assert(sizeof(ko_obj_getitem_iter_t) <= sizeof(ko_obj_iter_buf_t));

static ko_obj_t it_iternext(ko_obj_t self_in) {
    ko_obj_getitem_iter_t *self = (ko_obj_getitem_iter_t *)KO_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t value = ko_call_method_n_kw(1, 0, self->args);
        self->args[2] = KO_OBJ_NEW_SMALL_INT(KO_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    // Only these two exact types end the iteration; anything else goes on to the caller.
    const ko_obj_type_t *t = ko_obj_get_type(KO_OBJ_FROM_PTR(nlr.ret_val));
    if (t == &ko_type_StopIteration || t == &ko_type_IndexError) {
        return KO_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_it, KO_QSTR_iterator, KO_TYPE_FLAG_ITER_IS_ITERNEXT, iter,
                         it_iternext);

ko_obj_t ko_obj_new_getitem_iter(ko_obj_t *args, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_getitem_iter_t *o = (ko_obj_getitem_iter_t *)iter_buf;
    o->base.type = &ko_type_it;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = KO_OBJ_NEW_SMALL_INT(0);
    return KO_OBJ_FROM_PTR(o);
}
