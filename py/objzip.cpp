// The zip type: tuples of one item from each source iterator, until the shortest is exhausted.
#include "py/objtuple.h"
#include "py/runtime.h"

// Holds one iterator per argument in a trailing array. Construction turns the arguments into
// iterators up front; a step then pulls one item from each in argument order into a new tuple, and
// the first iterator to run out ends the whole sequence.
struct ko_obj_zip_t {
    ko_obj_base_t base;
    size_t n_iters;
    ko_obj_t iters[];
};

static ko_obj_t zip_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 0, KO_OBJ_FUN_ARGS_MAX, false);
    ko_obj_zip_t *o = ko_obj_malloc_var(ko_obj_zip_t, iters, ko_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = ko_getiter(args[i], nullptr);
    }
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t zip_iternext(ko_obj_t self_in) {
    ko_obj_zip_t *self = (ko_obj_zip_t *)KO_OBJ_TO_PTR(self_in);
    // With no sources no iterator could report the end, so without this test zip() would yield
    // empty tuples forever.
    if (self->n_iters == 0) {
        return KO_OBJ_STOP_ITERATION;
    }
    ko_obj_tuple_t *tuple =
        (ko_obj_tuple_t *)KO_OBJ_TO_PTR(ko_obj_new_tuple(self->n_iters, nullptr));
    for (size_t i = 0; i < self->n_iters; i++) {
        ko_obj_t next = ko_iternext(self->iters[i]);
        if (next == KO_OBJ_STOP_ITERATION) {
            // Items already pulled from earlier iterators in this round are lost with the
            // unfinished tuple; they are not put back.
            ko_obj_tuple_del(KO_OBJ_FROM_PTR(tuple));
            return KO_OBJ_STOP_ITERATION;
        }
        tuple->items[i] = next;
    }
    return KO_OBJ_FROM_PTR(tuple);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_zip, KO_QSTR_zip, KO_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
                         zip_make_new, iter, zip_iternext);
