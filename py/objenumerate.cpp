// The enumerate type: pairs each item of a source iterator with a running count.
#include "py/runtime.h"

// Holds the source's iterator and the next count, and turns each item pulled from that iterator
// into a fresh (count, item) tuple, keeping nothing of the items already handed out.
struct ko_obj_enumerate_t {
    ko_obj_base_t base;
    ko_obj_t iter;
    ko_int_t cur;
};

static ko_obj_t enumerate_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 2, false); // start is positional only
    ko_obj_enumerate_t *o = ko_obj_malloc(ko_obj_enumerate_t, type);
    o->iter = ko_getiter(args[0], nullptr);
    o->cur = n_args == 2 ? ko_obj_get_int(args[1]) : 0;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t enumerate_iternext(ko_obj_t self_in) {
    ko_obj_enumerate_t *self = (ko_obj_enumerate_t *)KO_OBJ_TO_PTR(self_in);
    ko_obj_t next = ko_iternext(self->iter);
    // The end is passed on before the count is touched.
    if (next == KO_OBJ_STOP_ITERATION) {
        return KO_OBJ_STOP_ITERATION;
    }
    // The post-increment pairs the item with the old count: starting from 5, the first two items
    // get 5 and 6.
    ko_obj_t items[2] = {ko_obj_new_int(self->cur++), next};
    return ko_obj_new_tuple(2, items);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_enumerate, KO_QSTR_enumerate, KO_TYPE_FLAG_ITER_IS_ITERNEXT,
                         make_new, enumerate_make_new, iter, enumerate_iternext);
