// The map type: calls a function with one item from each of its source iterators, until the
// shortest is exhausted.
#include "py/runtime.h"

// Construction turns each iterable argument into an iterator held inline after the record, so no
// item is taken until a step is asked for. A step gathers one item from each iterator in argument
// order, then calls the function on them. When one is exhausted the step ends without a call, and
// items already taken in it are dropped.
struct ko_obj_map_t {
    ko_obj_base_t base;
    size_t n_iters;
    ko_obj_t fun;
    ko_obj_t iters[];
};

static ko_obj_t map_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 2, KO_OBJ_FUN_ARGS_MAX, false);
    // The function takes one argument, so map(f, a, b) arrives with n_args 3 and gets two iterator
    // slots.
    ko_obj_map_t *o = ko_obj_malloc_var(ko_obj_map_t, iters, ko_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = ko_getiter(args[i + 1], nullptr);
    }
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t map_iternext(ko_obj_t self_in) {
    ko_obj_map_t *self = (ko_obj_map_t *)KO_OBJ_TO_PTR(self_in);
    ko_obj_t *nextses = m_new(ko_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        ko_obj_t next = ko_iternext(self->iters[i]);
        if (next == KO_OBJ_STOP_ITERATION) {
            m_del(ko_obj_t, nextses, self->n_iters);
            return KO_OBJ_STOP_ITERATION;
        }
        nextses[i] = next;
    }
    return ko_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_map, KO_QSTR_map, KO_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
                         map_make_new, iter, map_iternext);
