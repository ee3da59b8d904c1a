// The range type: a lazy arithmetic sequence of machine integers, with its length, indexing,
// slicing to a new range, printing, and an iterator built in the caller's buffer.
#include "py/print.h"
#include "py/runtime.h"

// Describes an integer sequence by three words and works everything else out on demand. Indexing,
// slicing, truth and len() start from one 64-bit length helper, whose result may be negative for
// an empty range, so its users clamp it or compare it with 0. Iteration takes its own path: it
// copies the three words into separate state and advances that, leaving the range itself
// unchanged. A zero step is refused at construction, and the division in the length helper relies
// on that.
struct ko_obj_range_t {
    ko_obj_base_t base;
    ko_int_t start;
    ko_int_t stop;
    ko_int_t step;
};

// Holds copies of the bounds, not a pointer to the range. cur is the next value to hand out.
struct ko_obj_range_it_t {
    ko_obj_base_t base;
    ko_int_t cur;
    ko_int_t stop;
    ko_int_t step;
};
// range_getiter writes this struct over the caller's buffer, so it must never outgrow it.
static_assert(sizeof(ko_obj_range_it_t) <= sizeof(ko_obj_iter_buf_t));

extern const ko_obj_type_t ko_type_range_it;

static inline ko_obj_range_t *as_range(ko_obj_t o) {
    return (ko_obj_range_t *)KO_OBJ_TO_PTR(o);
}

static ko_obj_t range_it_iternext(ko_obj_t o_in) {
    ko_obj_range_it_t *o = (ko_obj_range_it_t *)KO_OBJ_TO_PTR(o_in);
    if ((o->step > 0 && o->cur < o->stop) || (o->step < 0 && o->cur > o->stop)) {
        // The result is made before cur moves on, because the addition below overwrites cur.
        ko_obj_t o_out = ko_obj_new_int(o->cur);
        // A step past the machine-word range ends the iteration instead of wrapping around.
        if (__builtin_add_overflow(o->cur, o->step, &o->cur)) {
            // The builtin has already stored the wrapped sum in cur; setting cur to stop makes
            // both tests above fail, so the next call ends the iteration.
            o->cur = o->stop;
        }
        return o_out;
    }
    return KO_OBJ_STOP_ITERATION;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_range_it, KO_QSTR_iterator, KO_TYPE_FLAG_ITER_IS_ITERNEXT, iter,
                         range_it_iternext);

// A single argument is the stop, not the start: range(5) stores 0, 5, 1, while range(2, 5) stores
// 2, 5, 1.
static ko_obj_t range_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 3, false);
    ko_obj_range_t *o = ko_obj_malloc(ko_obj_range_t, type);
    o->start = 0;
    o->step = 1;
    if (n_args == 1) {
        o->stop = ko_obj_get_int(args[0]);
    } else {
        o->start = ko_obj_get_int(args[0]);
        o->stop = ko_obj_get_int(args[1]);
        if (n_args == 3) {
            o->step = ko_obj_get_int(args[2]);
            if (o->step == 0) {
                ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("%q step cannot be zero"),
                                  KO_QSTR_range);
            }
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

// The length before clamping at 0, in 64 bits so that wide ranges do not overflow.
static long long range_len(const ko_obj_range_t *self) {
    // Rounds the division up so that a partial last step still counts. For range(0, 10, 3) this is
    // (10 - 0 + 3 - 1) / 3 = 4, and for range(10, 0, -3) it is (0 - 10 - 3 + 1) / -3 = 4. For
    // range(5, 0) it gives -5, which callers treat as empty.
    long long start = self->start, stop = self->stop, step = self->step;
    if (step > 0) {
        return (stop - start + step - 1) / step;
    }
    return (stop - start + step + 1) / step;
}

static ko_int_t range_checked(long long v) {
    // Range fields are machine words, so a value that does not fit has to raise here, whereas
    // range_int can fall back to a larger integer object.
    if (v < INT32_MIN || v > INT32_MAX) {
        ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("small int overflow"));
    }
    return (ko_int_t)v;
}

// An integer object for a 64-bit intermediate: a small int whenever it fits.
static ko_obj_t range_int(long long v) {
    if (v >= KO_SMALL_INT_MIN && v <= KO_SMALL_INT_MAX) {
        return KO_OBJ_NEW_SMALL_INT((ko_int_t)v);
    }
    return ko_obj_new_int_from_ll(v);
}

static void range_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_range_t *self = as_range(self_in);
    ko_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step == 1) {
        ko_print_str(print, ")");
    } else {
        ko_printf(print, ", %d)", (int)self->step);
    }
}

static ko_obj_t range_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_range_t *self = as_range(self_in);
    long long len = range_len(self);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(len > 0);
        case KO_UNARY_OP_LEN:
            // a length is a small int; a range wider than that has none
            if (len > KO_SMALL_INT_MAX) {
                ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("small int overflow"));
            }
            return KO_OBJ_NEW_SMALL_INT(len < 0 ? 0 : len);
        default: return KO_OBJ_NULL;
    }
}

static ko_obj_t range_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL; // immutable
    }
    ko_obj_range_t *self = as_range(self_in);
    long long len = range_len(self);
    if (len < 0) {
        len = 0;
    }
    if (ko_obj_is_type(index, &ko_type_slice)) {
        ko_bound_slice_t b;
        // The length is passed as a machine word, so a longer range is capped before the slice is
        // resolved.
        ko_obj_slice_indices(index, (ko_int_t)(len > INT32_MAX ? INT32_MAX : len), &b);
        ko_obj_range_t *o = ko_obj_malloc(ko_obj_range_t, &ko_type_range);
        // Slice positions are mapped through start + step * position. For range(1, 10, 3)[1:] the
        // length is 3 and the slice is 1, 3, 1, which gives range(4, 10, 3), that is 4 and 7.
        o->start = range_checked((long long)self->step * b.start + self->start);
        o->stop = range_checked((long long)self->step * b.stop + self->start);
        o->step = range_checked((long long)self->step * b.step);
        return KO_OBJ_FROM_PTR(o);
    }
    size_t i = ko_get_index(&ko_type_range, (size_t)len, index, false);
    // The product is formed in 64 bits: item 2 of range(10, 0, -3) is -3 * 2 + 10 = 4.
    return range_int((long long)self->step * (long long)i + self->start);
}

static ko_obj_t range_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_range_t *o = as_range(o_in);
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ko_obj_iter_buf_t);
    }
    ko_obj_range_it_t *it = (ko_obj_range_it_t *)iter_buf;
    it->base.type = &ko_type_range_it;
    it->cur = o->start;
    it->stop = o->stop;
    it->step = o->step;
    return KO_OBJ_FROM_PTR(it);
}

static void range_attr(ko_obj_t o_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        return; // store and delete are refused
    }
    // An unknown name leaves dest[0] null.
    ko_obj_range_t *o = as_range(o_in);
    if (attr == KO_QSTR_start) {
        dest[0] = ko_obj_new_int(o->start);
    } else if (attr == KO_QSTR_stop) {
        dest[0] = ko_obj_new_int(o->stop);
    } else if (attr == KO_QSTR_step) {
        dest[0] = ko_obj_new_int(o->step);
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_range, KO_QSTR_range, KO_TYPE_FLAG_NONE, make_new, range_make_new,
                         attr, range_attr, print, range_print, unary_op, range_unary_op, subscr,
                         range_subscr, iter, range_getiter);
