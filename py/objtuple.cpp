// The tuple type: construction, printing, hashing, comparison, concatenation and repetition,
// subscripts, iteration in the caller's buffer, and the count and index methods.
#include "py/objtuple.h"

#include <cstring>

#include "py/print.h"
#include "py/runtime.h"

// Implements tuples as a length and an inline array in one block. Slots that build a result get
// their block from ko_obj_new_tuple, which with a null source hands back items for the caller to
// fill. Length zero gives this shared constant, which must be neither written nor freed. Operands
// and receivers that may be instances of a Python subclass pass through ko_obj_tuple_native, while
// printing, hashing and iteration take the tuple layout for granted.
const ko_obj_tuple_t ko_const_empty_tuple_obj = {{&ko_type_tuple}, 0, {}};

static inline ko_obj_tuple_t *as_tuple(ko_obj_t o) {
    return (ko_obj_tuple_t *)KO_OBJ_TO_PTR(o);
}

ko_obj_t ko_obj_new_tuple(size_t n, const ko_obj_t *items) {
    if (n == 0) {
        return ko_const_empty_tuple;
    }
    // Dividing the limit keeps the test itself from wrapping. A wrapped byte count would allocate
    // a small block, and the copy would run past its end.
    if (n > (SIZE_MAX - sizeof(ko_obj_tuple_t)) / sizeof(ko_obj_t)) {
        m_malloc_fail(SIZE_MAX); // the byte count itself would overflow
    }
    ko_obj_tuple_t *o = ko_obj_malloc_var(ko_obj_tuple_t, items, ko_obj_t, n, &ko_type_tuple);
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(ko_obj_t));
    }
    return KO_OBJ_FROM_PTR(o);
}

// Hands out a pointer to the inline items, not a copy. There is no type check: an instance of a
// Python subclass must be cast to its native tuple first.
void ko_obj_tuple_get(ko_obj_t self_in, size_t *len, ko_obj_t **items) {
    ko_obj_tuple_t *self = as_tuple(self_in);
    *len = self->len;
    *items = self->items;
}

// Frees the block at once, so the caller must hold the last reference. The empty tuple is a
// constant outside the heap and is left alone.
void ko_obj_tuple_del(ko_obj_t self_in) {
    if (self_in != ko_const_empty_tuple) {
        m_free(KO_OBJ_TO_PTR(self_in));
    }
}

ko_obj_tuple_t *ko_obj_tuple_native(ko_obj_t o) {
    if (ko_obj_is_tuple_compatible(o)) {
        return as_tuple(o);
    }
    if (ko_obj_is_obj(o) && ko_obj_is_instance_type(ko_obj_get_type(o))) {
        // Gives null when the class does not derive from tuple, and raises when super().__init__()
        // has not yet created the native part.
        ko_obj_t native = ko_obj_cast_to_native_base(o, KO_OBJ_FROM_PTR(&ko_type_tuple));
        if (native != KO_OBJ_NULL && ko_obj_is_tuple_compatible(native)) {
            return as_tuple(native);
        }
    }
    return nullptr;
}

// The receiver of a method, which may have been taken from the class and given anything.
static ko_obj_tuple_t *tuple_self(ko_obj_t o) {
    ko_obj_tuple_t *t = ko_obj_tuple_native(o);
    if (t == nullptr) {
        ko_arg_error_terse_mismatch();
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// Type slots

ko_obj_t ko_obj_tuple_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ko_obj_t *args) {
    KO_UNUSED(type);
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ko_const_empty_tuple;
    }
    // Sharing is fine for an immutable object. The test is exact, so a named tuple or a subclass
    // instance is copied into a plain tuple instead.
    if (ko_obj_is_exact_type(args[0], &ko_type_tuple)) {
        return args[0];
    }
    // Collect into a temporary array that doubles when full, then copy it into one block.
    size_t alloc = 4;
    size_t len = 0;
    ko_obj_t *items = m_new(ko_obj_t, alloc);
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(args[0], &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        if (len >= alloc) {
            // The fifth item causes the first doubling, from 4 to 8. alloc changes after the call,
            // which needs both the old and the new count.
            items = m_renew(ko_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    ko_obj_t tuple = ko_obj_new_tuple(len, items);
    // Freed by its allocated count, not by the number of items in use.
    m_del(ko_obj_t, items, alloc);
    return tuple;
}

void ko_obj_tuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_tuple_t *o = as_tuple(o_in);
    ko_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ko_print_str(print, ", ");
        }
        ko_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    // One item needs the trailing comma: (1) would read back as a plain number.
    ko_print_str(print, o->len == 1 ? ",)" : ")");
}

ko_obj_t ko_obj_tuple_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_tuple_t *self = as_tuple(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->len != 0);
        case KO_UNARY_OP_LEN: return KO_OBJ_NEW_SMALL_INT(self->len);
        case KO_UNARY_OP_HASH: {
            // Nested tuples hash by recursion: stop a deep one before the stack runs out.
            ko_cstack_check();
            ko_uint_t hash = (ko_uint_t)&ko_const_empty_tuple_obj;
            for (size_t i = 0; i < self->len; i++) {
                // A sum that ignores order: (1, 2) and (2, 1) hash alike, and equality tells them
                // apart.
                hash += KO_OBJ_SMALL_INT_VALUE(ko_unary_op(KO_UNARY_OP_HASH, self->items[i]));
            }
            return KO_OBJ_NEW_SMALL_INT(hash);
        }
        default: return KO_OBJ_NULL;
    }
}

ko_obj_t ko_obj_tuple_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    ko_obj_tuple_t *o = as_tuple(lhs);
    switch (op) {
        case KO_BINARY_OP_ADD:
        case KO_BINARY_OP_INPLACE_ADD: {
            ko_obj_tuple_t *p = ko_obj_tuple_native(rhs);
            // The tuple layout is not enough for joining: the operand's type must also derive from
            // tuple. The comparisons below ask for the layout alone.
            if (p == nullptr || !ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(rhs)),
                                                         KO_OBJ_FROM_PTR(&ko_type_tuple))) {
                return KO_OBJ_NULL;
            }
            ko_obj_tuple_t *s = as_tuple(ko_obj_new_tuple(o->len + p->len, nullptr));
            // Two empty operands give the shared constant, which is returned before anything is
            // copied into it.
            if (s->len == 0) {
                return KO_OBJ_FROM_PTR(s);
            }
            memcpy(s->items, o->items, o->len * sizeof(ko_obj_t));
            // The second copy starts where the first ended: for (1, 2) + (3,) the 3 goes to index
            // 2.
            memcpy(s->items + o->len, p->items, p->len * sizeof(ko_obj_t));
            return KO_OBJ_FROM_PTR(s);
        }
        case KO_BINARY_OP_MULTIPLY:
        case KO_BINARY_OP_INPLACE_MULTIPLY: {
            ko_int_t n;
            if (!ko_obj_get_int_maybe(rhs, &n)) {
                return KO_OBJ_NULL;
            }
            // As in Python, a count of zero or below gives the empty tuple; this also keeps n
            // positive for the length computed next.
            if (n <= 0 || o->len == 0) {
                return ko_const_empty_tuple;
            }
            ko_obj_tuple_t *s = as_tuple(ko_obj_new_tuple(ko_seq_multiply_len(o->len, n), nullptr));
            ko_seq_multiply(o->items, sizeof(ko_obj_t), o->len, n, s->items);
            return KO_OBJ_FROM_PTR(s);
        }
        case KO_BINARY_OP_EQUAL:
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_MORE_EQUAL: {
            ko_obj_tuple_t *p = ko_obj_tuple_native(rhs);
            if (p == nullptr) {
                return KO_OBJ_NULL;
            }
            return ko_obj_new_bool(ko_seq_cmp_objs(op, o->items, o->len, p->items, p->len));
        }
        default: return KO_OBJ_NULL;
    }
}

ko_obj_t ko_obj_tuple_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL; // tuples are immutable
    }
    ko_obj_tuple_t *self = ko_obj_tuple_native(self_in);
    if (self == nullptr) {
        return KO_OBJ_NULL;
    }
    if (ko_obj_is_type(index, &ko_type_slice)) {
        ko_bound_slice_t b;
        if (!ko_seq_get_fast_slice_indexes(self->len, index, &b)) {
            ko_raise_NotImplementedError(
                KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // Needs stop not below start, or the unsigned length would wrap. Equal bounds give the
        // shared empty tuple.
        return ko_obj_new_tuple(b.stop - b.start, self->items + b.start);
    }
    return self->items[ko_get_index(&ko_type_tuple, self->len, index, false)];
}

// The iterator: the polymorphic iterator record in the caller's buffer.
struct ko_obj_tuple_it_t {
    ko_obj_base_t base;
    // The type and this step function lead the record, as they do in the str iterator, so that one
    // iterator type can drive both.
    ko_fun_1_t iternext;
    ko_obj_tuple_t *tuple;
    size_t cur;
};
// The record is laid over the caller's buffer: a field too many must fail the build, not overwrite
// the caller's memory.
static_assert(sizeof(ko_obj_tuple_it_t) <= sizeof(ko_obj_iter_buf_t));

static ko_obj_t tuple_it_iternext(ko_obj_t self_in) {
    ko_obj_tuple_it_t *self = (ko_obj_tuple_it_t *)KO_OBJ_TO_PTR(self_in);
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return KO_OBJ_STOP_ITERATION;
}

ko_obj_t ko_obj_tuple_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    // A null buffer asks for a heap record. Otherwise the iterator is valid just as long as the
    // caller's buffer is.
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ko_obj_iter_buf_t);
    }
    ko_obj_tuple_it_t *o = (ko_obj_tuple_it_t *)iter_buf;
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = tuple_it_iternext;
    o->tuple = as_tuple(o_in);
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// Methods

static ko_obj_t tuple_count(ko_obj_t self_in, ko_obj_t value) {
    ko_obj_tuple_t *self = tuple_self(self_in);
    return ko_seq_count_obj(self->items, self->len, value);
}
static KO_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static ko_obj_t tuple_index(size_t n_args, const ko_obj_t *args) {
    ko_obj_tuple_t *self = tuple_self(args[0]);
    return ko_seq_index_obj(self->items, self->len, n_args, args);
}
// Two to four arguments: the tuple, the value sought, and an optional start and stop.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const ko_rom_map_elem_t tuple_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&tuple_count_obj)},
    {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_PTR(&tuple_index_obj)},
};
KO_DEFINE_CONST_DICT(ko_tuple_locals_dict, tuple_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_tuple, KO_QSTR_tuple, KO_TYPE_FLAG_PRINT_JSON, make_new,
                         ko_obj_tuple_make_new, print, ko_obj_tuple_print, unary_op,
                         ko_obj_tuple_unary_op, binary_op, ko_obj_tuple_binary_op, subscr,
                         ko_obj_tuple_subscr, iter, ko_obj_tuple_getiter, locals_dict,
                         &ko_tuple_locals_dict);
