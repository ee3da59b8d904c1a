// The list type: construction, printing, operators, subscripts with slices, iteration in the
// caller's buffer, the methods and the in-place quicksort behind list.sort and sorted().
#include "py/objlist.h"

#include <cstring>

#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

static ko_obj_list_t *list_new(size_t n);
static void list_extend_from_iter(ko_obj_list_t *self, ko_obj_t iterable);
static ko_obj_t list_pop(size_t n_args, const ko_obj_t *args);

static inline ko_obj_list_t *as_list(ko_obj_t o) {
    return (ko_obj_list_t *)KO_OBJ_TO_PTR(o);
}

// The receiver of a method or the operand of the subscript slot, which an instance of a Python
// subclass of list reaches with itself.
static ko_obj_list_t *native_list(ko_obj_t o) {
    return as_list(ko_obj_native_of(o, &ko_type_list));
}

// ---------------------------------------------------------------------------------------------
// Storage

static void list_init(ko_obj_list_t *o, size_t n) {
    if (n > SIZE_MAX / sizeof(ko_obj_t)) {
        m_malloc_fail(SIZE_MAX); // the byte count itself would overflow
    }
    o->base.type = &ko_type_list;
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new0(ko_obj_t, o->alloc);
}

static ko_obj_list_t *list_new(size_t n) {
    ko_obj_list_t *o = ko_obj_malloc(ko_obj_list_t, &ko_type_list);
    list_init(o, n);
    return o;
}

void ko_obj_list_init(ko_obj_t list, size_t n) {
    list_init(as_list(list), n);
}

ko_obj_t ko_obj_new_list(size_t n, ko_obj_t *items) {
    ko_obj_list_t *o = list_new(n);
    if (items != nullptr) {
        ko_seq_copy(o->items, items, n);
    }
    return KO_OBJ_FROM_PTR(o);
}

void ko_obj_list_get(ko_obj_t self_in, size_t *len, ko_obj_t **items) {
    ko_obj_list_t *self = as_list(self_in);
    *len = self->len;
    *items = self->items;
}

// Shortens the list; the dropped slots are cleared to keep the invariant.
void ko_obj_list_set_len(ko_obj_t self_in, size_t len) {
    ko_obj_list_t *self = as_list(self_in);
    if (len < self->len) {
        memset(self->items + len, 0, (self->len - len) * sizeof(ko_obj_t));
        self->len = len;
    }
}

void ko_obj_list_store(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    ko_obj_list_t *self = as_list(self_in);
    size_t i = ko_get_index(&ko_type_list, self->len, index, false);
    self->items[i] = value;
}

// Resizes the item array to exactly new_alloc slots (new_alloc >= len); new slots are null.
static void list_resize(ko_obj_list_t *self, size_t new_alloc) {
    if (new_alloc > SIZE_MAX / sizeof(ko_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    self->items = m_renew(ko_obj_t, self->items, self->alloc, new_alloc);
    if (new_alloc > self->alloc) {
        memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(ko_obj_t));
    }
    self->alloc = new_alloc;
}

ko_obj_t ko_obj_list_append(ko_obj_t self_in, ko_obj_t arg) {
    ko_obj_list_t *self = as_list(self_in);
    if (self->len >= self->alloc) {
        list_resize(self, self->alloc == 0 ? LIST_MIN_ALLOC : self->alloc * 2);
    }
    self->items[self->len++] = arg;
    return ko_const_none;
}

static void list_extend_from_iter(ko_obj_list_t *self, ko_obj_t iterable) {
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(iterable, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        ko_obj_list_append(KO_OBJ_FROM_PTR(self), item);
    }
}

static void list_extend_from_list(ko_obj_list_t *self, ko_obj_list_t *other) {
    size_t n = other->len; // read before growing: other may be self
    if (self->len + n > self->alloc) {
        list_resize(self, self->len + n + 4);
    }
    memcpy(self->items + self->len, other->items, n * sizeof(ko_obj_t));
    self->len += n;
}

// ---------------------------------------------------------------------------------------------
// Type slots

ko_obj_t ko_obj_list_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                              const ko_obj_t *args) {
    KO_UNUSED(type);
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    ko_obj_list_t *o = list_new(0);
    if (n_args == 1) {
        bool is_list = ko_obj_is_exact_type(args[0], &ko_type_list);
        if (is_list || ko_obj_is_exact_type(args[0], &ko_type_tuple)) {
            // Iterating these runs no code, so their items are copied in one piece, into an
            // array of the size that appending them one by one would have grown.
            size_t n;
            ko_obj_t *items;
            size_t alloc = LIST_MIN_ALLOC;
            (is_list ? ko_obj_list_get : ko_obj_tuple_get)(args[0], &n, &items);
            while (alloc < n) {
                alloc *= 2;
            }
            if (alloc > o->alloc) {
                list_resize(o, alloc);
            }
            memcpy(o->items, items, n * sizeof(ko_obj_t));
            o->len = n;
        } else {
            list_extend_from_iter(o, args[0]);
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

static void list_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_list_t *self = as_list(self_in);
    ko_print_str(print, "[");
    // The length and array are read afresh each step: printing an item may change the list.
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            ko_print_str(print, ", ");
        }
        ko_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    ko_print_str(print, "]");
}

static ko_obj_t list_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_list_t *self = as_list(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->len != 0);
        case KO_UNARY_OP_LEN: return KO_OBJ_NEW_SMALL_INT(self->len);
        default: return KO_OBJ_NULL;
    }
}

// The lexicographic comparison of ko_seq_cmp_objs, reading both lists afresh at every step: the
// item comparisons may run Python code that changes the lists.
static bool list_cmp(ko_binary_op_t op, ko_obj_list_t *a, ko_obj_list_t *b) {
    ko_cstack_check(); // lists that hold themselves compare by recursion
    if (op == KO_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    if (op == KO_BINARY_OP_LESS || op == KO_BINARY_OP_LESS_EQUAL) {
        ko_obj_list_t *t = a;
        a = b;
        b = t;
        op = op == KO_BINARY_OP_LESS ? KO_BINARY_OP_MORE : KO_BINARY_OP_MORE_EQUAL;
    }
    for (size_t i = 0; i < a->len && i < b->len; i++) {
        ko_obj_t x = a->items[i], y = b->items[i];
        if (ko_obj_is_small_int(x) && ko_obj_is_small_int(y)) {
            // Equal only as the same word, ordered as the words are; no code runs.
            if (x == y) {
                continue;
            }
            return op != KO_BINARY_OP_EQUAL && (ko_int_t)x > (ko_int_t)y;
        }
        if (!ko_obj_equal(x, y)) {
            if (op == KO_BINARY_OP_EQUAL) {
                return false;
            }
            return ko_binary_op(op, x, y) == ko_const_true;
        }
    }
    if (a->len == b->len) {
        return op != KO_BINARY_OP_MORE;
    }
    return a->len > b->len;
}

static ko_obj_t list_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    ko_obj_list_t *o = as_list(lhs);
    switch (op) {
        case KO_BINARY_OP_ADD: {
            if (!ko_obj_is_type(rhs, &ko_type_list)) {
                return KO_OBJ_NULL;
            }
            ko_obj_list_t *p = as_list(rhs);
            ko_obj_list_t *s = list_new(o->len + p->len);
            ko_seq_copy(s->items, o->items, o->len);
            ko_seq_copy(s->items + o->len, p->items, p->len);
            return KO_OBJ_FROM_PTR(s);
        }
        case KO_BINARY_OP_INPLACE_ADD: {
            if (ko_obj_is_type(rhs, &ko_type_list)) {
                list_extend_from_list(o, as_list(rhs));
            } else {
                list_extend_from_iter(o, rhs);
            }
            return lhs;
        }
        case KO_BINARY_OP_MULTIPLY: {
            ko_int_t n;
            if (!ko_obj_get_int_maybe(rhs, &n)) {
                return KO_OBJ_NULL;
            }
            if (n < 0) {
                n = 0;
            }
            ko_obj_list_t *s = list_new(ko_seq_multiply_len(o->len, n));
            ko_seq_multiply(o->items, sizeof(ko_obj_t), o->len, n, s->items);
            return KO_OBJ_FROM_PTR(s);
        }
        case KO_BINARY_OP_EQUAL:
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_MORE_EQUAL: {
            if (!ko_obj_is_type(rhs, &ko_type_list)) {
                return op == KO_BINARY_OP_EQUAL ? ko_const_false : KO_OBJ_NULL;
            }
            return ko_obj_new_bool(list_cmp(op, o, as_list(rhs)));
        }
        default: return KO_OBJ_NULL;
    }
}

// Replaces items start..stop-1 (step 1) with n new items, moving the tail once.
static void list_assign_slice(ko_obj_list_t *self, const ko_bound_slice_t *b, size_t n,
                              const ko_obj_t *items) {
    size_t start = b->start, stop = b->stop, len = self->len;
    ko_obj_t *copy = nullptr;
    if (n > 0 && items == self->items) {
        // a[i:j] = a: take the new items before the array moves under them
        copy = m_new(ko_obj_t, n);
        ko_seq_copy(copy, items, n);
        items = copy;
    }
    ko_int_t d = (ko_int_t)n - (ko_int_t)(stop - start);
    if (d > 0) {
        if (len + d > self->alloc) {
            list_resize(self, len + d);
        }
        ko_seq_copy(self->items + stop + d, self->items + stop, len - stop);
        ko_seq_copy(self->items + start, items, n);
    } else {
        ko_seq_copy(self->items + start, items, n);
        ko_seq_copy(self->items + stop + d, self->items + stop, len - stop);
        memset(self->items + len + d, 0, (size_t)(-d) * sizeof(ko_obj_t));
    }
    self->len = len + d;
    if (copy != nullptr) {
        m_del(ko_obj_t, copy, n);
    }
}

static ko_obj_t list_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    ko_obj_list_t *self = native_list(self_in);
    bool is_slice = ko_obj_is_type(index, &ko_type_slice);
    if (value == KO_OBJ_SENTINEL) {
        if (is_slice) {
            ko_bound_slice_t b;
            if (ko_seq_get_fast_slice_indexes(self->len, index, &b)) {
                return ko_obj_new_list(b.stop - b.start, self->items + b.start);
            }
            return ko_seq_extract_slice(self->items, &b);
        }
        return self->items[ko_get_index(&ko_type_list, self->len, index, false)];
    }
    if (is_slice) {
        ko_bound_slice_t b;
        if (!ko_seq_get_fast_slice_indexes(self->len, index, &b)) {
            ko_raise_type(&ko_type_NotImplementedError);
        }
        size_t n = 0;
        ko_obj_t *items = nullptr;
        if (value != KO_OBJ_NULL) {
            ko_obj_get_array(value, &n, &items);
        }
        list_assign_slice(self, &b, n, items);
        return ko_const_none;
    }
    if (value == KO_OBJ_NULL) {
        ko_obj_t args[2] = {KO_OBJ_FROM_PTR(self), index};
        list_pop(2, args);
        return ko_const_none;
    }
    ko_obj_list_store(KO_OBJ_FROM_PTR(self), index, value);
    return ko_const_none;
}

// The iterator: the polymorphic iterator record in the caller's buffer. It reads the list's
// current length at every step, so items appended during the loop are visited too.
struct ko_obj_list_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_t list;
    size_t cur;
};
static_assert(sizeof(ko_obj_list_it_t) <= sizeof(ko_obj_iter_buf_t));

static ko_obj_t list_it_iternext(ko_obj_t self_in) {
    ko_obj_list_it_t *self = (ko_obj_list_it_t *)KO_OBJ_TO_PTR(self_in);
    ko_obj_list_t *list = as_list(self->list);
    if (self->cur < list->len) {
        return list->items[self->cur++];
    }
    return KO_OBJ_STOP_ITERATION;
}

static ko_obj_t list_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ko_obj_iter_buf_t);
    }
    ko_obj_list_it_t *o = (ko_obj_list_it_t *)iter_buf;
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = list_it_iternext;
    o->list = o_in;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// Methods

static ko_obj_t list_append(ko_obj_t self_in, ko_obj_t arg) {
    if (ko_obj_list_append_if_room(self_in, arg)) {
        return ko_const_none;
    }
    return ko_obj_list_append(KO_OBJ_FROM_PTR(native_list(self_in)), arg);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_list_append_obj, list_append);

static ko_obj_t list_clear(ko_obj_t self_in) {
    ko_obj_list_t *self = native_list(self_in);
    self->len = 0;
    self->items = m_renew(ko_obj_t, self->items, self->alloc, LIST_MIN_ALLOC);
    self->alloc = LIST_MIN_ALLOC;
    memset(self->items, 0, LIST_MIN_ALLOC * sizeof(ko_obj_t));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

static ko_obj_t list_copy(ko_obj_t self_in) {
    ko_obj_list_t *self = native_list(self_in);
    return ko_obj_new_list(self->len, self->items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

// count and index compare with ko_obj_equal, which may run Python code that changes the list:
// they read the length and array afresh at every step instead of holding on to them.
static ko_obj_t list_count(ko_obj_t self_in, ko_obj_t value) {
    ko_obj_list_t *self = native_list(self_in);
    size_t n = 0;
    for (size_t i = 0; i < self->len; i++) {
        if (ko_obj_equal(self->items[i], value)) {
            n++;
        }
    }
    return KO_OBJ_NEW_SMALL_INT(n);
}
static KO_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static ko_obj_t list_extend(ko_obj_t self_in, ko_obj_t arg_in) {
    ko_obj_list_t *self = native_list(self_in);
    if (ko_obj_is_type(arg_in, &ko_type_list)) {
        list_extend_from_list(self, as_list(arg_in));
    } else {
        list_extend_from_iter(self, arg_in);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);

static size_t list_find(ko_obj_list_t *self, size_t n_args, const ko_obj_t *args) {
    size_t start = 0;
    size_t stop = self->len;
    if (n_args >= 3) {
        start = ko_get_index(&ko_type_list, self->len, args[2], true);
        if (n_args >= 4) {
            stop = ko_get_index(&ko_type_list, self->len, args[3], true);
        }
    }
    for (size_t i = start; i < stop && i < self->len; i++) {
        if (ko_obj_equal(self->items[i], args[1])) {
            return i;
        }
    }
    ko_raise_ValueError(KO_ERROR_TEXT("object not in sequence"));
}

static ko_obj_t list_index(size_t n_args, const ko_obj_t *args) {
    return KO_OBJ_NEW_SMALL_INT(list_find(native_list(args[0]), n_args, args));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static ko_obj_t list_insert(ko_obj_t self_in, ko_obj_t idx, ko_obj_t obj) {
    ko_obj_list_t *self = native_list(self_in);
    // A checked conversion: a non-integer position is a TypeError, never read as a number.
    ko_int_t index = ko_obj_get_int(idx);
    ko_int_t len = self->len;
    if (index < 0) {
        index += len;
        if (index < 0) {
            index = 0;
        }
    }
    if (index > len) {
        index = len;
    }
    ko_obj_list_append(KO_OBJ_FROM_PTR(self), ko_const_none);
    ko_seq_copy(self->items + index + 1, self->items + index, len - index);
    self->items[index] = obj;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static ko_obj_t list_pop(size_t n_args, const ko_obj_t *args) {
    ko_obj_list_t *self = native_list(args[0]);
    if (self->len == 0) {
        ko_raise_msg_varg(&ko_type_IndexError, KO_ERROR_TEXT("pop from empty %q"), KO_QSTR_list);
    }
    ko_obj_t at = n_args == 1 ? KO_OBJ_NEW_SMALL_INT(-1) : args[1];
    size_t index = ko_get_index(&ko_type_list, self->len, at, false);
    ko_obj_t ret = self->items[index];
    self->len -= 1;
    ko_seq_copy(self->items + index, self->items + index + 1, self->len - index);
    self->items[self->len] = KO_OBJ_NULL;
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        list_resize(self, self->alloc / 2);
    }
    return ret;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

ko_obj_t ko_obj_list_remove(ko_obj_t self_in, ko_obj_t value) {
    ko_obj_list_t *self = native_list(self_in);
    ko_obj_t args[2] = {KO_OBJ_FROM_PTR(self), value};
    args[1] = KO_OBJ_NEW_SMALL_INT(list_find(self, 2, args));
    list_pop(2, args);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, ko_obj_list_remove);

static ko_obj_t list_reverse(ko_obj_t self_in) {
    ko_obj_list_t *self = native_list(self_in);
    if (self->len > 1) {
        for (size_t i = 0, j = self->len - 1; i < j; i++, j--) {
            ko_obj_t t = self->items[i];
            self->items[i] = self->items[j];
            self->items[j] = t;
        }
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

// ---------------------------------------------------------------------------------------------
// Sorting

__attribute__((always_inline)) static inline ko_obj_t sort_key(ko_obj_t key_fn, ko_obj_t item) {
    return key_fn == KO_OBJ_NULL ? item : ko_call_function_1_hot(key_fn, item);
}

// a < b for two strs: their bytes in order, then the shorter first. Keys mostly differ within
// their first bytes, where a loop costs less than a call of memcmp.
static bool sort_str_less(ko_obj_t a, ko_obj_t b) {
    size_t la, lb;
    const uint8_t *da = ko_obj_str_data_len(a, &la);
    const uint8_t *db = ko_obj_str_data_len(b, &lb);
    size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; i++) {
        if (da[i] != db[i]) {
            return da[i] < db[i];
        }
    }
    return la < lb;
}

// a < b for two tuples, the lexicographic comparison done as the tuple type does it: the items
// are walked from b's side (LESS is answered as b MORE a), the first pair that is not equal
// decides, and without one the shorter tuple is the smaller. Pairs of small ints are decided
// here; any other pair is asked of ko_obj_equal and then the MORE operation, in that order.
static ko_obj_t sort_tuple_less(ko_obj_t a, ko_obj_t b) {
    const ko_obj_tuple_t *ta = (const ko_obj_tuple_t *)KO_OBJ_TO_PTR(a);
    const ko_obj_tuple_t *tb = (const ko_obj_tuple_t *)KO_OBJ_TO_PTR(b);
    size_t n = ta->len < tb->len ? ta->len : tb->len;
    for (size_t i = 0; i < n; i++) {
        ko_obj_t x = tb->items[i], y = ta->items[i];
        if (ko_obj_is_small_int(x) && ko_obj_is_small_int(y)) {
            if (x != y) {
                return ko_obj_new_bool((ko_int_t)x > (ko_int_t)y);
            }
        } else if (!ko_obj_equal(x, y)) {
            return ko_obj_new_bool(ko_binary_op(KO_BINARY_OP_MORE, x, y) == ko_const_true);
        }
    }
    return ko_obj_new_bool(tb->len > ta->len);
}

// LESS of two keys other than two small ints (see sort_less).
__attribute__((noinline)) static ko_obj_t sort_less_other(ko_obj_t a, ko_obj_t b) {
    if (ko_obj_is_obj(a) && ko_obj_is_obj(b)) {
        const ko_obj_type_t *type = ((const ko_obj_base_t *)a)->type;
        if (type == ((const ko_obj_base_t *)b)->type) {
            if (type == &ko_type_tuple) {
                return sort_tuple_less(a, b);
            }
            if (type == &ko_type_str) {
                return ko_obj_new_bool(sort_str_less(a, b));
            }
        }
    } else if (ko_obj_is_str(a) && ko_obj_is_str(b)) {
        // An interned str beside another one or a str object.
        return ko_obj_new_bool(sort_str_less(a, b));
    } else if (ko_obj_is_float(a) && ko_obj_is_float(b)) {
        return ko_obj_new_bool(ko_obj_float_get(a) < ko_obj_float_get(b));
    }
    return ko_binary_op(KO_BINARY_OP_LESS, a, b);
}

// LESS of two keys, with the same result, the same errors and the same user methods called as
// ko_binary_op(KO_BINARY_OP_LESS, a, b): pairs of small ints, floats, strs or tuples of exact
// type are compared here without the operator dispatch, everything else goes through it.
__attribute__((always_inline)) static inline ko_obj_t sort_less(ko_obj_t a, ko_obj_t b) {
    if (ko_obj_is_small_int(a) && ko_obj_is_small_int(b)) {
        // The tagged words order as their values do.
        return ko_obj_new_bool((ko_int_t)a < (ko_int_t)b);
    }
    return sort_less_other(a, b);
}

// What one pass over a range found out about its order: every neighbour pair ascending or tied
// (up), descending or tied (down), and whether any pair was tied. Decided from LESS results that
// are True or False; anything else, or an exception, leaves the range to the plain partitioning,
// which then meets the same comparison itself.
struct sort_order_t {
    bool up, down, tie;
};

static bool sort_scan_pairs(ko_obj_t *head, ko_obj_t *tail, ko_obj_t key_fn, sort_order_t *o) {
    o->up = o->down = true;
    o->tie = false;
    for (ko_obj_t *p = head + 1; p <= tail && (o->up || o->down); ++p) {
        // Keys are not kept: like every comparison of the sort, this one calls the key function
        // for both of its items.
        ko_obj_t prev = sort_key(key_fn, p[-1]);
        ko_obj_t cur = sort_key(key_fn, p[0]);
        ko_obj_t lt = sort_less(prev, cur);
        if (lt == ko_const_true) {
            o->down = false;
        } else if (lt != ko_const_false) {
            return false;
        } else {
            ko_obj_t gt = sort_less(cur, prev);
            if (gt == ko_const_true) {
                o->up = false;
            } else if (gt == ko_const_false) {
                o->tie = true;
            } else {
                return false;
            }
        }
    }
    return o->up || o->down;
}

static bool sort_scan(ko_obj_t *head, ko_obj_t *tail, ko_obj_t key_fn, sort_order_t *o) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bool ordered = sort_scan_pairs(head, tail, key_fn, o);
        nlr_pop();
        return ordered;
    }
    // An exception delivered at a polling point (a reload request, an interrupt) happens once:
    // it must not be lost. Any other is met again by the partitioning, in its own order.
    ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
    if (exc == KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception)) ||
        ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                KO_OBJ_FROM_PTR(&ko_type_KeyboardInterrupt))) {
        nlr_jump(nlr.ret_val);
    }
    return false;
}

static void list_quicksort(ko_obj_t *head, ko_obj_t *tail, ko_obj_t key_fn, ko_obj_t keep,
                           bool look_for_order);

enum sort_range_t {
    SORT_RANGE_DONE,
    SORT_RANGE_PARTITION,
    SORT_RANGE_ALL_EQUAL, // to be partitioned, and so is every part of it: all keys are equal
};

// The partitioning below takes quadratic time on a range that is already in order or in reverse
// order. For such a range the permutation it would make is known in advance (for an ordering
// that is consistent), equal keys included, and is made here directly; returns false for any
// other range. With each pass the pivot is the range's last item:
// - ascending sort, ranges in ascending order: each pass finds the pivot at its place (or,
//   for a run of equal keys at the end, works on that run alone), so each run of equal keys is
//   sorted on its own and the rest stays;
// - ascending sort, strictly descending: the passes swap the outermost pair and move inwards,
//   so the range is reversed;
// - descending sort, descending (or all equal): every pass finds the pivot at its place;
// - descending sort, ascending: the outermost pair is swapped while its two keys differ.
static sort_range_t sort_ordered_range(ko_obj_t *head, ko_obj_t *tail, ko_obj_t key_fn,
                                       ko_obj_t keep) {
    sort_order_t o;
    if (!sort_scan(head, tail, key_fn, &o)) {
        return SORT_RANGE_PARTITION;
    }
    if (keep == ko_const_false) {
        if (o.down) {
            return SORT_RANGE_DONE;
        }
        for (ko_obj_t *i = head, *j = tail; i < j; ++i, --j) {
            // The key of the left item first, on every target.
            ko_obj_t ki = sort_key(key_fn, i[0]);
            ko_obj_t kj = sort_key(key_fn, j[0]);
            if (sort_less(ki, kj) != ko_const_true) {
                break;
            }
            ko_obj_t x = i[0];
            i[0] = j[0];
            j[0] = x;
        }
        return SORT_RANGE_DONE;
    }
    if (o.up && o.down) {
        return SORT_RANGE_ALL_EQUAL;
    }
    if (o.up) {
        if (o.tie) {
            ko_obj_t *run = head;
            ko_obj_t run_key = sort_key(key_fn, head[0]);
            for (ko_obj_t *p = head + 1; p <= tail + 1; ++p) {
                ko_obj_t k = p <= tail ? sort_key(key_fn, p[0]) : KO_OBJ_NULL;
                if (p > tail || sort_less(run_key, k) == ko_const_true) {
                    list_quicksort(run, p - 1, key_fn, keep, false);
                    run = p;
                    run_key = k;
                }
            }
        }
        return SORT_RANGE_DONE;
    }
    if (!o.tie) {
        for (ko_obj_t *i = head, *j = tail; i < j; ++i, --j) {
            ko_obj_t x = i[0];
            i[0] = j[0];
            j[0] = x;
        }
        return SORT_RANGE_DONE;
    }
    return SORT_RANGE_PARTITION;
}

// Quicksort of head..tail (both inclusive) with the last item of each range as pivot. The scan
// continues while LESS yields `keep` (True for ascending order, False for descending). Recursion
// goes into the smaller part and the loop continues with the larger, so the depth stays
// logarithmic; the stack check still guards against a hostile key function. A range already in
// order, or in reverse order, is finished without partitioning (see sort_ordered_range); the
// parts of a range of equal keys are not examined again.
static void list_quicksort(ko_obj_t *head, ko_obj_t *tail, ko_obj_t key_fn, ko_obj_t keep,
                           bool look_for_order) {
    ko_cstack_check();
    while (head < tail) {
        if (look_for_order) {
            sort_range_t r = sort_ordered_range(head, tail, key_fn, keep);
            if (r == SORT_RANGE_DONE) {
                return;
            }
            look_for_order = r != SORT_RANGE_ALL_EQUAL;
        }
        ko_obj_t *h = head - 1;
        ko_obj_t *t = tail;
        ko_obj_t v = sort_key(key_fn, tail[0]);
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_less(sort_key(key_fn, h[0]), v) == keep);
            do {
                --t;
            } while (h < t && sort_less(v, sort_key(key_fn, t[0])) == keep);
            if (h >= t) {
                break;
            }
            ko_obj_t x = h[0];
            h[0] = t[0];
            t[0] = x;
        }
        ko_obj_t x = h[0];
        h[0] = tail[0];
        tail[0] = x;
        if (t - head < tail - h - 1) {
            list_quicksort(head, t, key_fn, keep, look_for_order);
            head = h + 1;
        } else {
            list_quicksort(h + 1, tail, key_fn, keep, look_for_order);
            tail = t;
        }
    }
}

// While the sort runs, the list is left empty and the item array is held here, so a key function
// or comparison that changes the list cannot move the array under the sort. The array comes back
// to the list whether the sort ends normally or by an exception.
struct list_sort_state_t {
    ko_obj_list_t *list;
    ko_obj_t *items;
    size_t len;
    size_t alloc;
};

static void list_sort_detach(list_sort_state_t *st, ko_obj_list_t *list) {
    st->list = list;
    st->items = list->items;
    st->len = list->len;
    st->alloc = list->alloc;
    list->items = m_new0(ko_obj_t, LIST_MIN_ALLOC);
    list->alloc = LIST_MIN_ALLOC;
    list->len = 0;
}

// Puts the sorted array back; reports whether the list was left as the sort found it.
static bool list_sort_restore(list_sort_state_t *st) {
    ko_obj_list_t *list = st->list;
    bool untouched = list->len == 0;
    list->items = st->items;
    list->len = st->len;
    list->alloc = st->alloc;
    return untouched;
}

// Sorts the detached array under a handler; returns what was raised, or null.
static void *list_sort_run(list_sort_state_t *st, ko_obj_t key_fn, ko_obj_t keep) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        list_quicksort(st->items, st->items + st->len - 1, key_fn, keep, true);
        nlr_pop();
        return nullptr;
    }
    return nlr.ret_val;
}

ko_obj_t ko_obj_list_sort(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    enum { ARG_key, ARG_reverse };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_key, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_reverse, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t vals[KO_ARRAY_SIZE(allowed_args)];
    ko_arg_parse_all(n_args - 1, args + 1, kwargs, KO_ARRAY_SIZE(allowed_args), allowed_args, vals);

    ko_obj_list_t *self = native_list(args[0]);
    if (self->len < 2) {
        return ko_const_none;
    }
    ko_obj_t key_fn = vals[ARG_key].u_obj == ko_const_none ? KO_OBJ_NULL : vals[ARG_key].u_obj;
    ko_obj_t keep = vals[ARG_reverse].u_bool ? ko_const_false : ko_const_true;

    list_sort_state_t st;
    list_sort_detach(&st, self);
    void *exc = list_sort_run(&st, key_fn, keep);
    bool untouched = list_sort_restore(&st);
    if (exc != nullptr) {
        nlr_jump(exc);
    }
    if (!untouched) {
        ko_raise_ValueError(KO_ERROR_TEXT("list modified during sort"));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, ko_obj_list_sort);

// ---------------------------------------------------------------------------------------------
// The type

static const ko_rom_map_elem_t list_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_PTR(&ko_list_append_obj)},
    {KO_ROM_QSTR(KO_QSTR_clear), KO_ROM_PTR(&list_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_PTR(&list_copy_obj)},
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&list_count_obj)},
    {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_PTR(&list_extend_obj)},
    {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_PTR(&list_index_obj)},
    {KO_ROM_QSTR(KO_QSTR_insert), KO_ROM_PTR(&list_insert_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&list_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&list_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_reverse), KO_ROM_PTR(&list_reverse_obj)},
    {KO_ROM_QSTR(KO_QSTR_sort), KO_ROM_PTR(&list_sort_obj)},
};
static KO_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_list, KO_QSTR_list, KO_TYPE_FLAG_PRINT_JSON, make_new,
                         ko_obj_list_make_new, print, list_print, unary_op, list_unary_op,
                         binary_op, list_binary_op, subscr, list_subscr, iter, list_getiter,
                         locals_dict, &list_locals_dict);
