// The slice type: three stored values, their normalisation against a sequence length (shared by
// every sliceable type), printing, and the start/stop/step/indices attributes.
#include "py/print.h"
#include "py/runtime.h"

// Stores the three slice values exactly as given and interprets them only when a sequence length
// is known. The normalising function turns them into plain integers with defaults filled in and
// bounds clamped; the Python-level indices method is a thin wrapper that packs its result into a
// tuple. Because nothing is checked at construction, a zero step or a value that is not an integer
// is reported only at that later point.
static inline ko_obj_slice_t *as_slice(ko_obj_t o) {
    return (ko_obj_slice_t *)KO_OBJ_TO_PTR(o);
}

// Takes any objects, with None standing for an omitted part.
ko_obj_t ko_obj_new_slice(ko_obj_t start, ko_obj_t stop, ko_obj_t step) {
    ko_obj_slice_t *o = ko_obj_malloc(ko_obj_slice_t, &ko_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t slice_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ko_obj_t *args) {
    // ko_obj_new_slice always creates the plain slice type, so a request for another type is
    // refused rather than ignored.
    if (type != &ko_type_slice) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Cannot subclass slice"));
    }
    ko_arg_check_num(n_args, n_kw, 1, 3, false);
    // A lone argument is the stop, as with range: slice(5) becomes None, 5, None.
    if (n_args == 1) {
        return ko_obj_new_slice(ko_const_none, args[0], ko_const_none);
    }
    return ko_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : ko_const_none);
}

// Python's slice.indices(length). For a positive step, start and stop end up in 0..length; for a
// negative step in -1..length-1, so that iterating from start while above stop stays in bounds.
void ko_obj_slice_indices(ko_obj_t self_in, ko_int_t length, ko_bound_slice_t *result) {
    ko_obj_slice_t *self = as_slice(self_in);
    ko_int_t step = 1;
    if (self->step != ko_const_none) {
        step = ko_obj_get_int(self->step);
        if (step == 0) {
            ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("%q step cannot be zero"),
                              KO_QSTR_slice);
        }
    }
    ko_int_t start, stop;
    if (step > 0) {
        // With length 5, a start of -2 becomes 3, -9 becomes 0 and 9 becomes 5. The bounds are not
        // put in order: start 4 with stop 1 stays that way and selects nothing.
        start = 0;
        stop = length;
        if (self->start != ko_const_none) {
            start = ko_obj_get_int(self->start);
            if (start < 0) {
                start = start < -length ? 0 : start + length;
            } else if (start > length) {
                start = length;
            }
        }
        if (self->stop != ko_const_none) {
            stop = ko_obj_get_int(self->stop);
            if (stop < 0) {
                stop = stop < -length ? 0 : stop + length;
            } else if (stop > length) {
                stop = length;
            }
        }
    } else {
        // Going backwards, the defaults run from the last item down to just before item 0, so -1
        // is a real bound here and not an index from the end. With length 5, a start of 9 becomes
        // 4, a stop of -2 becomes 3 and a stop of -9 becomes -1. With length 0 both defaults are
        // -1, so nothing is selected.
        start = length - 1;
        stop = -1;
        if (self->start != ko_const_none) {
            start = ko_obj_get_int(self->start);
            if (start < 0) {
                start = start < -length ? -1 : start + length;
            } else if (start >= length) {
                start = length - 1;
            }
        }
        if (self->stop != ko_const_none) {
            stop = ko_obj_get_int(self->stop);
            if (stop < 0) {
                stop = stop < -length ? -1 : stop + length;
            } else if (stop >= length) {
                stop = length - 1;
            }
        }
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

static ko_obj_t slice_indices(ko_obj_t self_in, ko_obj_t length_obj) {
    ko_bound_slice_t b;
    ko_obj_slice_indices(self_in, ko_obj_get_int(length_obj), &b);
    // The result holds resolved integers, never None: slice(None, None, -1).indices(5) gives (4,
    // -1, -1).
    ko_obj_t items[3] = {ko_obj_new_int(b.start), ko_obj_new_int(b.stop), ko_obj_new_int(b.step)};
    return ko_obj_new_tuple(3, items);
}
static KO_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_slice_t *o = as_slice(o_in);
    ko_print_str(print, "slice(");
    // All three parts are printed, including omitted ones, so slice(5) shows as slice(None, 5,
    // None).
    ko_obj_print_helper(print, o->start, PRINT_REPR);
    ko_print_str(print, ", ");
    ko_obj_print_helper(print, o->stop, PRINT_REPR);
    ko_print_str(print, ", ");
    ko_obj_print_helper(print, o->step, PRINT_REPR);
    ko_print_str(print, ")");
}

// No operator is supported; in particular slices are not hashable.
static ko_obj_t slice_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    KO_UNUSED(op);
    KO_UNUSED(o_in);
    return KO_OBJ_NULL;
}

static void slice_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        return; // store and delete are refused
    }
    ko_obj_slice_t *self = as_slice(self_in);
    if (attr == KO_QSTR_start) {
        // Returns the stored object unresolved, so an omitted part reads as None.
        dest[0] = self->start;
    } else if (attr == KO_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == KO_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == KO_QSTR_indices) {
        // A method is returned as a pair, the function in dest[0] and its receiver in dest[1]. The
        // type has no locals dict, so indices has to be offered here.
        dest[0] = KO_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_slice, KO_QSTR_slice, KO_TYPE_FLAG_NONE, make_new, slice_make_new,
                         print, slice_print, unary_op, slice_unary_op, attr, slice_attr);
