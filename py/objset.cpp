// The set type: a ko_set_t held inline, with printing, membership, the comparison operators, the
// set algebra as operators and methods, and iteration in slot order from the caller's buffer.
// There is no frozenset; the methods accept only objects of exact type set as their receiver.
#include <cstring>

#include "py/print.h"
#include "py/runtime.h"

// Wraps a hash table as a set object and builds the whole algebra from a few table lookups with
// different modes: find, add, remove or toggle. Methods check their receiver and then accept any
// iterable as the other operand, while the operators insist on a set on the right and forward to
// the same functions. Operations that return a new set first copy the receiver or fill a fresh
// set, so the operands keep their contents; the in-place ones change the receiver's table
// directly. Ordering and equality all reduce to one subset test, with the operands swapped for the
// superset direction.
struct ko_obj_set_t {
    ko_obj_base_t base;
    ko_set_t set;
};

// Keeps a pointer to the set object, not to its table, so a table replaced during the walk is
// picked up at the next step.
struct ko_obj_set_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_set_t *set;
    size_t cur; // next slot to examine
};
// set_getiter overlays this struct on the caller's buffer, so it must fit.
static_assert(sizeof(ko_obj_set_it_t) <= sizeof(ko_obj_iter_buf_t));

static inline ko_obj_set_t *as_set(ko_obj_t o) {
    return (ko_obj_set_t *)KO_OBJ_TO_PTR(o);
}

// The test is for the exact type, so an instance of a subclass does not count as a set here.
static bool is_set(ko_obj_t o) {
    return ko_obj_is_exact_type(o, &ko_type_set);
}

// The receiver of a method taken from the class may be anything: only a set is acted on.
static ko_obj_set_t *set_self(ko_obj_t o) {
    if (!is_set(o)) {
        ko_arg_error_terse_mismatch();
    }
    return as_set(o);
}

// Takes the type as a parameter so that construction can pass on the one it was called with; n is
// the number of items the table should be prepared for.
static ko_obj_set_t *set_new(const ko_obj_type_t *type, size_t n) {
    ko_obj_set_t *o = ko_obj_malloc(ko_obj_set_t, type);
    ko_set_init(&o->set, n);
    return o;
}

static ko_obj_t set_it_iternext(ko_obj_t self_in) {
    ko_obj_set_it_t *self = (ko_obj_set_it_t *)KO_OBJ_TO_PTR(self_in);
    ko_set_t *set = &self->set->set;
    // alloc and table are read afresh: the set may have changed since the last step
    for (size_t i = self->cur; i < set->alloc; i++) {
        if (ko_set_slot_is_filled(set, i)) {
            // Stores the slot after this one before returning, so the next call does not give the
            // same item again.
            self->cur = i + 1;
            return set->table[i];
        }
    }
    self->cur = set->alloc;
    return KO_OBJ_STOP_ITERATION;
}

// A null buffer means the caller has no room for the iterator, so one is allocated. Otherwise the
// iterator lives in the caller's buffer and is valid only as long as that buffer.
static ko_obj_t set_getiter(ko_obj_t set_in, ko_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ko_obj_iter_buf_t);
    }
    ko_obj_set_it_t *o = (ko_obj_set_it_t *)iter_buf;
    // The iterator type is a shared one, so the step function has to be stored in the object next
    // to it.
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = set_it_iternext;
    o->set = as_set(set_in);
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

// Adds every item of an iterable.
static void set_add_all(ko_obj_set_t *self, ko_obj_t iterable) {
    // The iterator may live in this stack buffer, which is enough because it is not used after the
    // loop. Items equal to one already present are skipped, so the object stored first stays.
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(iterable, &iter_buf);
    ko_obj_t next;
    while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        ko_set_lookup(&self->set, next, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// ---------------------------------------------------------------------------------------------
// The native interface

ko_obj_t ko_obj_new_set(size_t n_args, ko_obj_t *items) {
    // The table is prepared for n_args items, though duplicates among them leave fewer: 1, 2, 2
    // ends with two entries.
    ko_obj_set_t *o = set_new(&ko_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        ko_set_lookup(&o->set, items[i], KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return KO_OBJ_FROM_PTR(o);
}

// Native counterpart of set_add: it goes through the same receiver check, so a non-set raises
// instead of being written to.
void ko_obj_set_store(ko_obj_t self_in, ko_obj_t item) {
    ko_set_lookup(&set_self(self_in)->set, item, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
// Type slots

static ko_obj_t set_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    // The number of items is unknown until the iterable has been walked, so the table starts with
    // no size request and grows as items are added.
    ko_obj_set_t *o = set_new(type, 0);
    if (n_args == 1) {
        set_add_all(o, args[0]);
    }
    return KO_OBJ_FROM_PTR(o);
}

static void set_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_set_t *self = as_set(self_in);
    // An empty set needs its own spelling, because {} is an empty dict in Python.
    if (self->set.used == 0) {
        ko_print_str(print, "set()");
        return;
    }
    bool first = true;
    ko_print_str(print, "{");
    for (size_t i = 0; i < self->set.alloc; i++) {
        if (ko_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                ko_print_str(print, ", ");
            }
            // Only filled slots count for the separator; testing the slot index instead would
            // print a leading comma whenever slot 0 is empty.
            first = false;
            ko_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    ko_print_str(print, "}");
}

static ko_obj_t set_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_set_t *self = as_set(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->set.used != 0);
        case KO_UNARY_OP_LEN: return KO_OBJ_NEW_SMALL_INT(self->set.used);
        default: return KO_OBJ_NULL; // unhashable
    }
}

// ---------------------------------------------------------------------------------------------
// The algebra

static ko_obj_t set_copy(ko_obj_t self_in) {
    // Copies the table slot for slot instead of adding the items again. This works because alloc
    // is copied too, so each item stays in the slot where a lookup in a table of that size expects
    // it.
    ko_obj_set_t *self = set_self(self_in);
    ko_obj_set_t *other = ko_obj_malloc(ko_obj_set_t, self->base.type);
    other->set.alloc = self->set.alloc;
    other->set.used = self->set.used;
    // A set without a table keeps a null pointer, and the copy then allocates nothing beyond the
    // object.
    other->set.table = nullptr;
    if (self->set.alloc > 0) {
        // A table may carry one more word, its reach (py/map.cpp).
        size_t words = self->set.alloc + ko_hash_table_has_reach(self->set.alloc);
        // The extra word must be copied along with the slots; with alloc words alone the copy
        // would lack its reach.
        other->set.table = m_new(ko_obj_t, words);
        memcpy(other->set.table, self->set.table, words * sizeof(ko_obj_t));
    }
    return KO_OBJ_FROM_PTR(other);
}
static KO_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static ko_obj_t set_add(ko_obj_t self_in, ko_obj_t item) {
    ko_set_lookup(&set_self(self_in)->set, item, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static ko_obj_t set_clear(ko_obj_t self_in) {
    ko_set_clear(&set_self(self_in)->set);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

// Ignores the lookup result, so an absent item is not an error; set_remove is the variant that
// raises.
static ko_obj_t set_discard(ko_obj_t self_in, ko_obj_t item) {
    ko_set_lookup(&set_self(self_in)->set, item, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

// Removes from self every item of each other in turn; self itself as an other empties the set.
static void set_diff_int(ko_obj_set_t *self, size_t n_others, const ko_obj_t *others) {
    for (size_t i = 0; i < n_others; i++) {
        // Walking the set while removing from it would change the table under the iterator, so
        // this case is answered directly by clearing. The loop then goes on to the remaining
        // operands.
        if (others[i] == KO_OBJ_FROM_PTR(self)) {
            ko_set_clear(&self->set);
            continue;
        }
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iter = ko_getiter(others[i], &iter_buf);
        ko_obj_t next;
        while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
            ko_set_lookup(&self->set, next, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
}

// The receiver is checked inside set_copy, so args[0] needs no check of its own. With no further
// arguments the result is a plain copy. For s.difference(s) the loop walks the original and
// empties the copy, so the special case of set_diff_int is not needed.
static ko_obj_t set_difference(size_t n_args, const ko_obj_t *args) {
    ko_obj_t copy = set_copy(args[0]);
    // The original's items may be removed from the copy, never the copy from itself.
    for (size_t i = 1; i < n_args; i++) {
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iter = ko_getiter(args[i], &iter_buf);
        ko_obj_t next;
        while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
            ko_set_lookup(&as_set(copy)->set, next, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
    return copy;
}
// The minimum of 1 is the receiver, which the function reads unconditionally.
static KO_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static ko_obj_t set_difference_update(size_t n_args, const ko_obj_t *args) {
    set_diff_int(set_self(args[0]), n_args - 1, args + 1);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

// The items of other that self contains (the objects kept are other's). In place, self takes
// over the new table.
static ko_obj_t set_intersect_int(ko_obj_t self_in, ko_obj_t other, bool update) {
    ko_obj_set_t *self = set_self(self_in);
    // A set intersected with itself is unchanged, so the in-place form has nothing to do, but the
    // other form must still return a separate object.
    if (self_in == other) {
        return update ? ko_const_none : set_copy(self_in);
    }
    // Results are gathered in a fresh set even for the in-place form. If walking other raises,
    // self has not been modified yet. For {1, 2, 3} and [2, 3, 4], 2 and 3 are found in self and
    // added, and 4 is dropped.
    ko_obj_set_t *out = set_new(&ko_type_set, 0);
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(other, &iter_buf);
    ko_obj_t next;
    while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        if (ko_set_lookup(&self->set, next, KO_MAP_LOOKUP) != KO_OBJ_NULL) {
            ko_set_lookup(&out->set, next, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (!update) {
        return KO_OBJ_FROM_PTR(out);
    }
    if (self->set.table != nullptr) {
        m_del(ko_obj_t, self->set.table, self->set.alloc);
    }
    // All three fields must move together, since alloc and used describe the table. out is not
    // used after this, which leaves self as the table's only user.
    self->set.alloc = out->set.alloc;
    self->set.used = out->set.used;
    self->set.table = out->set.table;
    return ko_const_none;
}

static ko_obj_t set_intersect(ko_obj_t self_in, ko_obj_t other) {
    return set_intersect_int(self_in, other, false);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_intersect_obj, set_intersect);

static ko_obj_t set_intersect_update(ko_obj_t self_in, ko_obj_t other) {
    return set_intersect_int(self_in, other, true);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_intersect_update_obj, set_intersect_update);

// Stops at the first shared item, so a one-shot iterator passed as other may be left partly
// consumed. An empty operand on either side gives True.
static ko_obj_t set_isdisjoint(ko_obj_t self_in, ko_obj_t other) {
    ko_obj_set_t *self = set_self(self_in);
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(other, &iter_buf);
    ko_obj_t next;
    while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        if (ko_set_lookup(&self->set, next, KO_MAP_LOOKUP) != KO_OBJ_NULL) {
            return ko_const_false;
        }
    }
    return ko_const_true;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

// Whether every item of self is in other (and, when proper, the two differ). Operands that are
// not sets are first made into temporary sets, whose tables are freed again.
static ko_obj_t set_issubset_internal(ko_obj_t self_in, ko_obj_t other_in, bool proper) {
    // These flags record which operands were replaced by temporaries, so that the cleanup at the
    // end never clears a set belonging to the caller.
    bool cleanup_self = false, cleanup_other = false;
    if (!is_set(self_in)) {
        // The argument is read through its own address before the variable is overwritten with the
        // new set.
        self_in = set_make_new(&ko_type_set, 1, 0, &self_in);
        cleanup_self = true;
    }
    if (!is_set(other_in)) {
        other_in = set_make_new(&ko_type_set, 1, 0, &other_in);
        cleanup_other = true;
    }
    ko_obj_set_t *self = as_set(self_in), *other = as_set(other_in);
    bool out = true;
    // Equal sizes rule out a proper subset without looking at any item. With different sizes the
    // loop decides alone: {1, 2} < {1} fails at 2, and {1} < {1, 2} finds its only item and holds.
    if (proper && self->set.used == other->set.used) {
        out = false;
    } else {
        ko_obj_iter_buf_t iter_buf;
        // self is known to be a set here, so the iterator functions are called directly instead of
        // through the generic iteration calls.
        ko_obj_t iter = set_getiter(self_in, &iter_buf);
        ko_obj_t next;
        while ((next = set_it_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
            if (ko_set_lookup(&other->set, next, KO_MAP_LOOKUP) == KO_OBJ_NULL) {
                out = false;
                break;
            }
        }
    }
    if (cleanup_self) {
        ko_set_clear(&self->set);
    }
    if (cleanup_other) {
        ko_set_clear(&other->set);
    }
    return ko_obj_new_bool(out);
}

static ko_obj_t set_issubset(ko_obj_t self_in, ko_obj_t other) {
    // The receiver is checked before the call because the helper turns any iterable into a set and
    // would accept a wrong receiver.
    return set_issubset_internal(KO_OBJ_FROM_PTR(set_self(self_in)), other, false);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

// a.issuperset(b) is answered as b being a subset of a, so here it is the argument that may become
// a temporary set.
static ko_obj_t set_issuperset(ko_obj_t self_in, ko_obj_t other) {
    return set_issubset_internal(other, KO_OBJ_FROM_PTR(set_self(self_in)), false);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static ko_obj_t set_pop(ko_obj_t self_in) {
    // A null result means that nothing could be removed, which is reported as KeyError.
    ko_obj_t obj = ko_set_remove_first(&set_self(self_in)->set);
    if (obj == KO_OBJ_NULL) {
        ko_raise_msg_varg(&ko_type_KeyError, KO_ERROR_TEXT("pop from empty %q"), KO_QSTR_set);
    }
    return obj;
}
static KO_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static ko_obj_t set_remove(ko_obj_t self_in, ko_obj_t item) {
    if (ko_set_lookup(&set_self(self_in)->set, item, KO_MAP_LOOKUP_REMOVE_IF_FOUND) ==
        KO_OBJ_NULL) {
        // The missing item itself becomes the argument of the KeyError.
        ko_raise_type_arg(&ko_type_KeyError, item);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static ko_obj_t set_symmetric_difference_update(ko_obj_t self_in, ko_obj_t other) {
    ko_obj_set_t *self = set_self(self_in);
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(other, &iter_buf);
    ko_obj_t next;
    while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        // One lookup toggles the item: present is removed, absent is added. For {1, 2} with {2,
        // 3}, 2 goes and 3 comes in, leaving {1, 3}.
        ko_set_lookup(&self->set, next, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj,
                                 set_symmetric_difference_update);

// Toggles on a copy, so s ^ s walks the unchanged original while the copy loses its items.
// set_copy checks the receiver.
static ko_obj_t set_symmetric_difference(ko_obj_t self_in, ko_obj_t other) {
    ko_obj_t self_out = set_copy(self_in);
    set_symmetric_difference_update(self_out, other);
    return self_out;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

// Starts from a copy of self, so where both sides hold equal items the object from self is the one
// kept.
static ko_obj_t set_union(ko_obj_t self_in, ko_obj_t other) {
    ko_obj_t self_out = set_copy(self_in);
    set_add_all(as_set(self_out), other);
    return self_out;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

// Operands are added one after the other, so items from earlier ones stay in the set if a later
// one raises. With no operands the call changes nothing.
static ko_obj_t set_update(size_t n_args, const ko_obj_t *args) {
    ko_obj_set_t *self = set_self(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        set_add_all(self, args[i]);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static ko_obj_t set_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    // This has to come before the check on rhs, because for a membership test rhs is the item
    // sought and need not be a set.
    if (op == KO_BINARY_OP_CONTAINS) {
        return ko_obj_new_bool(ko_set_lookup(&as_set(lhs)->set, rhs, KO_MAP_LOOKUP) != KO_OBJ_NULL);
    }
    // Operators are stricter than the methods: {1} | [2] is not handled here, while {1}.union([2])
    // works.
    if (!is_set(rhs)) {
        return KO_OBJ_NULL;
    }
    switch (op) {
        case KO_BINARY_OP_LESS: return set_issubset_internal(lhs, rhs, true);
        case KO_BINARY_OP_MORE: return set_issubset_internal(rhs, lhs, true);
        case KO_BINARY_OP_EQUAL:
            // Once the sizes match, being a subset is the same as being equal. {1, 2} and {2, 3}
            // pass this check and then fail because 1 is missing.
            if (as_set(lhs)->set.used != as_set(rhs)->set.used) {
                return ko_const_false;
            }
            return set_issubset_internal(lhs, rhs, false);
        case KO_BINARY_OP_LESS_EQUAL: return set_issubset_internal(lhs, rhs, false);
        case KO_BINARY_OP_MORE_EQUAL: return set_issubset_internal(rhs, lhs, false);
        case KO_BINARY_OP_INPLACE_OR: {
            ko_obj_t args[2] = {lhs, rhs};
            // The helpers for the in-place cases return None or nothing, so lhs is returned
            // explicitly as the operator's result.
            set_update(2, args);
            return lhs;
        }
        case KO_BINARY_OP_INPLACE_XOR: set_symmetric_difference_update(lhs, rhs); return lhs;
        case KO_BINARY_OP_INPLACE_AND: set_intersect_int(lhs, rhs, true); return lhs;
        // rhs is passed as an array of one operand. With s -= s it is the same object as lhs, and
        // set_diff_int clears the set.
        case KO_BINARY_OP_INPLACE_SUBTRACT: set_diff_int(as_set(lhs), 1, &rhs); return lhs;
        case KO_BINARY_OP_OR: return set_union(lhs, rhs);
        case KO_BINARY_OP_XOR: return set_symmetric_difference(lhs, rhs);
        case KO_BINARY_OP_AND: return set_intersect(lhs, rhs);
        case KO_BINARY_OP_SUBTRACT: {
            ko_obj_t args[2] = {lhs, rhs};
            return set_difference(2, args);
        }
        default: return KO_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// The type

static const ko_rom_map_elem_t set_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_add), KO_ROM_PTR(&set_add_obj)},
    {KO_ROM_QSTR(KO_QSTR_clear), KO_ROM_PTR(&set_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_PTR(&set_copy_obj)},
    {KO_ROM_QSTR(KO_QSTR_discard), KO_ROM_PTR(&set_discard_obj)},
    {KO_ROM_QSTR(KO_QSTR_difference), KO_ROM_PTR(&set_difference_obj)},
    {KO_ROM_QSTR(KO_QSTR_difference_update), KO_ROM_PTR(&set_difference_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_intersection), KO_ROM_PTR(&set_intersect_obj)},
    {KO_ROM_QSTR(KO_QSTR_intersection_update), KO_ROM_PTR(&set_intersect_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_isdisjoint), KO_ROM_PTR(&set_isdisjoint_obj)},
    {KO_ROM_QSTR(KO_QSTR_issubset), KO_ROM_PTR(&set_issubset_obj)},
    {KO_ROM_QSTR(KO_QSTR_issuperset), KO_ROM_PTR(&set_issuperset_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&set_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&set_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_symmetric_difference), KO_ROM_PTR(&set_symmetric_difference_obj)},
    {KO_ROM_QSTR(KO_QSTR_symmetric_difference_update),
     KO_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_union), KO_ROM_PTR(&set_union_obj)},
    {KO_ROM_QSTR(KO_QSTR_update), KO_ROM_PTR(&set_update_obj)},
    {KO_ROM_QSTR(KO_QSTR___contains__), KO_ROM_PTR(&ko_op_contains_obj)},
};
static KO_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Truth, length and the operators come from the slots, while named methods are found through the
// locals dict.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_set, KO_QSTR_set, KO_TYPE_FLAG_NONE, make_new, set_make_new, print,
                         set_print, unary_op, set_unary_op, binary_op, set_binary_op, iter,
                         set_getiter, locals_dict, &set_locals_dict);
