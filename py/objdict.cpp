// The dict type and its three views: construction, printing, membership, equality, subscripts,
// the methods, iteration in slot order, and the native interface the interpreter uses to build
// and change dicts (displays, comprehensions, name tables, keyword arguments).
#include "py/objdict.h"

#include <cstring>

#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// Layers Python's dict operations over ko_map_t, which does the searching: code here picks a
// lookup kind, then reads or fills the value of the element returned. Functions that change an
// existing dict check its fixed flag first. The constructor fills its dict through dict_update,
// and get, pop and setdefault share one helper. Printing, equality, iterators and views walk the
// table with ko_dict_iter_next, which resumes from a slot number instead of a saved element, so a
// walk can go on after the table has moved. Views and iterators hold the dict itself and so show
// its current contents.
const ko_obj_dict_t ko_const_empty_dict_obj = {{&ko_type_dict}, {1, 1, 1, 0, 0, nullptr}};

// A plain cast with no type check: the caller must know that the object is a native dict. Use
// native_dict where an instance of a derived class may arrive.
static inline ko_obj_dict_t *as_dict(ko_obj_t o) {
    return (ko_obj_dict_t *)KO_OBJ_TO_PTR(o);
}

// Every operation works on the native dict part of its first operand, so it also serves instances
// of Python classes derived from dict; anything else is refused.
static ko_obj_dict_t *native_dict(ko_obj_t o) {
    return as_dict(ko_obj_native_of(o, &ko_type_dict));
}

// Call this before the map is touched, so that a refused change leaves the dict as it was.
void ko_ensure_not_fixed(const ko_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        ko_raise_type(&ko_type_TypeError);
    }
}

ko_map_elem_t *ko_dict_iter_next(ko_obj_dict_t *dict, size_t *cur) {
    // The size and table are read afresh: the dict may have grown since the last step. An
    // ordered table holds its live elements in slots 0 .. used-1; beyond them lie spare room and
    // removed elements.
    ko_map_t *map = &dict->map;
    size_t max = map->is_ordered ? map->used : map->alloc;
    // The cursor is the next slot to look at and must start at 0. In a hash table of 5 slots with
    // 0 and 3 filled, successive calls return slot 0 (cursor 1), slot 3 (cursor 4), then nullptr
    // (cursor 5).
    for (size_t i = *cur; i < max; i++) {
        if (ko_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = max;
    // The cursor now rests at the bound, so further calls give nullptr again unless the dict grows
    // in the meantime.
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The native interface

void ko_obj_dict_init(ko_obj_dict_t *dict, size_t n_args) {
    // The caller supplies the storage of the dict object; only its type word and map are set up
    // here.
    dict->base.type = &ko_type_dict;
    ko_map_init(&dict->map, n_args);
}

// n_args is passed to the map as its initial size, which lets a caller that knows the element
// count allocate room up front.
ko_obj_t ko_obj_new_dict(size_t n_args) {
    ko_obj_dict_t *o = ko_obj_malloc(ko_obj_dict_t, &ko_type_dict);
    ko_map_init(&o->map, n_args);
    return KO_OBJ_FROM_PTR(o);
}

size_t ko_obj_dict_len(ko_obj_t self_in) {
    // The used count covers live elements only, so no scan is needed.
    return as_dict(self_in)->map.used;
}

ko_obj_t ko_obj_dict_store(ko_obj_t self_in, ko_obj_t key, ko_obj_t value) {
    ko_obj_dict_t *self = as_dict(self_in);
    ko_ensure_not_fixed(self);
    // The lookup returns the element already holding the key or a newly added one, so one
    // assignment serves both overwriting and inserting.
    ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

ko_obj_t ko_obj_dict_delete(ko_obj_t self_in, ko_obj_t key) {
    ko_obj_dict_t *self = as_dict(self_in);
    ko_ensure_not_fixed(self);
    // The element returned has already been removed from the map, but its value is still in place
    // and is cleared below.
    ko_map_elem_t *elem = ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        ko_raise_type_arg(&ko_type_KeyError, key);
    }
    elem->value = KO_OBJ_NULL; // a removed slot must not keep its value alive
    return self_in;
}

// A missing key raises KeyError here; the Python-level get method, which falls back to a default,
// goes through dict_get_helper instead.
ko_obj_t ko_obj_dict_get(ko_obj_t self_in, ko_obj_t key) {
    ko_map_elem_t *elem = ko_map_lookup(&as_dict(self_in)->map, key, KO_MAP_LOOKUP);
    if (elem == nullptr) {
        ko_raise_type_arg(&ko_type_KeyError, key);
    }
    return elem->value;
}

// A copy keeps the source's slot layout (and so its iteration order): the table is copied as one
// block, deleted markers included, with no rehash.
ko_obj_t ko_obj_dict_copy(ko_obj_t self_in) {
    ko_obj_dict_t *self = native_dict(self_in);
    ko_obj_dict_t *other = as_dict(ko_obj_new_dict(0));
    // The copy takes the native type of the source, not always plain dict. For an instance of a
    // derived class that is the type of its native part.
    other->base.type = self->base.type;
    other->map.alloc = self->map.alloc;
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    // A copy can be changed even when its source is fixed.
    other->map.is_fixed = 0;
    other->map.is_ordered = self->map.is_ordered;
    if (self->map.alloc > 0) {
        // A hash table may carry one more element, its reach (py/map.cpp).
        size_t elems =
            self->map.alloc + (!self->map.is_ordered && ko_hash_table_has_reach(self->map.alloc));
        // The extra element must be copied with the slots. A hash table of n slots that has a
        // reach takes n + 1 elements, while an ordered table takes exactly n.
        other->map.table = m_new(ko_map_elem_t, elems);
        memcpy(other->map.table, self->map.table, elems * sizeof(ko_map_elem_t));
    }
    // The copy's keys did not come through the map's add path, which is what keeps records of
    // names absent from a map true: drop any left for this address by a dead map.
    ko_map_forget_absent(&other->map);
    return KO_OBJ_FROM_PTR(other);
}

// ---------------------------------------------------------------------------------------------
// Type slots

static ko_obj_t dict_update(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs);

ko_obj_t ko_obj_dict_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                              const ko_obj_t *args) {
    // At most one positional argument, plus any number of keywords.
    ko_arg_check_num(n_args, n_kw, 0, 1, true);
    ko_obj_t dict_out = ko_obj_new_dict(0);
    as_dict(dict_out)->base.type = type;
    if (n_args > 0 || n_kw > 0) {
        // With keywords alone the second entry is null, but dict_update is then told of one
        // argument and does not read it.
        ko_obj_t args2[2] = {dict_out, n_args > 0 ? args[0] : KO_OBJ_NULL};
        ko_map_t kwargs;
        // The keyword pairs follow the positional arguments in args; they are wrapped as a map in
        // place so that dict_update can walk them.
        ko_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        dict_update(n_args + 1, args2, &kwargs);
    }
    return dict_out;
}

static void dict_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_dict_t *self = as_dict(self_in);
    bool first = true;
    ko_print_str(print, "{");
    size_t cur = 0;
    ko_map_elem_t *next;
    // Each step goes back through the cursor, because printing an element can run code that
    // reallocates the table and leaves the old `next` pointing at stale storage.
    while ((next = ko_dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            ko_print_str(print, ", ");
        }
        first = false;
        ko_obj_t value = next->value; // printing the key may change the dict
        ko_obj_print_helper(print, next->key, PRINT_REPR);
        ko_print_str(print, ": ");
        ko_obj_print_helper(print, value, PRINT_REPR);
    }
    ko_print_str(print, "}");
}

static ko_obj_t dict_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_dict_t *self = as_dict(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->map.used != 0);
        case KO_UNARY_OP_LEN: return KO_OBJ_NEW_SMALL_INT(self->map.used);
        default: return KO_OBJ_NULL; // unhashable
    }
}

// Operators other than membership and equality yield KO_OBJ_NULL, meaning that dict does not
// handle them.
static ko_obj_t dict_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_dict_t *o = as_dict(lhs_in);
    switch (op) {
        case KO_BINARY_OP_CONTAINS:
            return ko_obj_new_bool(ko_map_lookup(&o->map, rhs_in, KO_MAP_LOOKUP) != nullptr);
        case KO_BINARY_OP_EQUAL: {
            // Only an object whose type is exactly dict can compare equal here; every other right
            // operand gives False.
            if (!ko_obj_is_exact_type(rhs_in, &ko_type_dict)) {
                return ko_const_false;
            }
            ko_obj_dict_t *rhs = as_dict(rhs_in);
            // Equal counts make a one-way check enough: if each key on the left is found on the
            // right and the sizes match, the right side has no key left over. {'a': 1} and {'a':
            // 1, 'b': 2} already differ here.
            if (o->map.used != rhs->map.used) {
                return ko_const_false;
            }
            // Dicts that hold themselves compare by recursion.
            ko_cstack_check();
            size_t cur = 0;
            ko_map_elem_t *next;
            while ((next = ko_dict_iter_next(o, &cur)) != nullptr) {
                // Read before the lookup, since comparing keys may run code that changes this dict
                // and makes `next` stale.
                ko_obj_t value = next->value;
                ko_map_elem_t *elem = ko_map_lookup(&rhs->map, next->key, KO_MAP_LOOKUP);
                if (elem == nullptr || !ko_obj_equal(value, elem->value)) {
                    return ko_const_false;
                }
            }
            return ko_const_true;
        }
        default: return KO_OBJ_NULL;
    }
}

// One slot serves three requests, told apart by value: KO_OBJ_SENTINEL loads, KO_OBJ_NULL deletes,
// and anything else is stored under index.
static ko_obj_t dict_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    ko_obj_dict_t *self = native_dict(self_in);
    if (value == KO_OBJ_SENTINEL) {
        ko_map_elem_t *elem = ko_map_lookup(&self->map, index, KO_MAP_LOOKUP);
        if (elem == nullptr) {
            ko_raise_type_arg(&ko_type_KeyError, index);
        }
        return elem->value;
    }
    // Loads have returned by now, so fixed dicts can still be read; only deletes and stores are
    // refused.
    ko_ensure_not_fixed(self);
    if (value == KO_OBJ_NULL) {
        ko_map_elem_t *elem = ko_map_lookup(&self->map, index, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (elem == nullptr) {
            ko_raise_type_arg(&ko_type_KeyError, index);
        }
        elem->value = KO_OBJ_NULL; // a removed slot must not keep its value alive
    } else {
        ko_map_lookup(&self->map, index, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return ko_const_none;
}

// The dict iterator, in the caller's buffer.
static_assert(sizeof(ko_obj_dict_view_it_t) <= sizeof(ko_obj_iter_buf_t));

static ko_obj_t dict_view_it_iternext(ko_obj_t self_in) {
    ko_obj_dict_view_it_t *self = (ko_obj_dict_view_it_t *)KO_OBJ_TO_PTR(self_in);
    // The iterator records a dict and a slot number but no size, so changing the dict between
    // steps raises no error: the walk simply continues from the cursor over whatever the table
    // then holds.
    ko_map_elem_t *next = ko_dict_iter_next(as_dict(self->dict), &self->cur);
    if (next == nullptr) {
        return KO_OBJ_STOP_ITERATION;
    }
    switch (self->kind) {
        case KO_DICT_VIEW_KEYS: return next->key;
        case KO_DICT_VIEW_VALUES: return next->value;
        default: {
            // An items step builds a new tuple each time, so the pair handed out does not follow
            // later changes to the dict.
            ko_obj_t items[2] = {next->key, next->value};
            return ko_obj_new_tuple(2, items);
        }
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_dict_view_it, KO_QSTR_iterator, KO_TYPE_FLAG_ITER_IS_ITERNEXT,
                         iter, dict_view_it_iternext);

static ko_obj_t dict_iter_in_buf(ko_obj_t dict, ko_dict_view_kind_t kind,
                                 ko_obj_iter_buf_t *iter_buf) {
    // A caller without a buffer gets one from the heap; otherwise the iterator lives in the
    // caller's buffer and is valid only as long as that buffer.
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ko_obj_iter_buf_t);
    }
    ko_obj_dict_view_it_t *o = (ko_obj_dict_view_it_t *)iter_buf;
    o->base.type = &ko_type_dict_view_it;
    o->kind = kind;
    o->dict = dict;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

// Iterating a dict directly is the same as iterating its keys view.
static ko_obj_t dict_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    return dict_iter_in_buf(self_in, KO_DICT_VIEW_KEYS, iter_buf);
}

// ---------------------------------------------------------------------------------------------
// Methods

static ko_obj_t dict_clear(ko_obj_t self_in) {
    ko_obj_dict_t *self = native_dict(self_in);
    // A fixed dict is refused even when it is already empty.
    ko_ensure_not_fixed(self);
    ko_map_clear(&self->map);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static KO_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, ko_obj_dict_copy);

// A plain dict whatever the class it is reached through: a dict object cannot carry a Python
// class as its type.
static ko_obj_t dict_fromkeys(size_t n_args, const ko_obj_t *args) {
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(args[1], &iter_buf);
    ko_obj_t value = n_args == 2 ? ko_const_none : args[2];
    // The length is only a hint for the initial size. A three-item list gives 3; an object without
    // a length, or with one that is zero or not a small int, leaves presize at 0 and the map grows
    // as keys arrive.
    ko_obj_t len = ko_obj_len_maybe(args[1]);
    size_t presize = 0;
    if (len != KO_OBJ_NULL && ko_obj_is_small_int(len) && KO_OBJ_SMALL_INT_VALUE(len) > 0) {
        presize = KO_OBJ_SMALL_INT_VALUE(len);
    }
    ko_obj_t self_out = ko_obj_new_dict(presize);
    ko_obj_t next;
    while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        // Repeated keys fall on the same element, and all keys share the one value object: after
        // fromkeys('ab', []), appending through 'a' is visible through 'b'.
        ko_map_lookup(&as_dict(self_out)->map, next, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return self_out;
}
// The counts include the class in args[0], so the iterable is args[1] and a given default is
// args[2].
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static KO_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, KO_ROM_PTR(&dict_fromkeys_fun_obj));

// get, setdefault and pop: one lookup of the given kind, then the default rules.
static ko_obj_t dict_get_helper(size_t n_args, const ko_obj_t *args, ko_map_lookup_kind_t kind) {
    ko_obj_dict_t *self = native_dict(args[0]);
    // Decided by the kind of lookup, not its outcome: on a fixed dict setdefault fails even if the
    // key is present, and pop fails even if a default is given.
    if (kind != KO_MAP_LOOKUP) {
        ko_ensure_not_fixed(self);
    }
    ko_map_elem_t *elem = ko_map_lookup(&self->map, args[1], kind);
    // A non-null element is not enough to mean "found": setdefault's lookup adds a missing key,
    // and that new element is recognised by its null value.
    if (elem != nullptr && elem->value != KO_OBJ_NULL) {
        ko_obj_t value = elem->value;
        if (kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // The key is already removed; clearing the value as well keeps the old slot from
            // holding a reference.
            elem->value = KO_OBJ_NULL;
        }
        return value;
    }
    ko_obj_t value;
    // Two arguments are the dict and the key, so no default was given: pop raises KeyError, while
    // get and setdefault use None.
    if (n_args == 2) {
        if (kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            ko_raise_type_arg(&ko_type_KeyError, args[1]);
        }
        value = ko_const_none;
    } else {
        value = args[2];
    }
    // This lookup kind returns an element even for a missing key, so elem can be used here. On an
    // empty dict setdefault('a', 5) stores and returns 5; a later setdefault('a', 7) finds that 5
    // and returns it above.
    if (kind == KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        elem->value = value;
    }
    return value;
}

static ko_obj_t dict_get(size_t n_args, const ko_obj_t *args) {
    return dict_get_helper(n_args, args, KO_MAP_LOOKUP);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static ko_obj_t dict_pop(size_t n_args, const ko_obj_t *args) {
    return dict_get_helper(n_args, args, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static ko_obj_t dict_setdefault(size_t n_args, const ko_obj_t *args) {
    return dict_get_helper(n_args, args, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static ko_obj_t dict_popitem(ko_obj_t self_in) {
    ko_obj_dict_t *self = native_dict(self_in);
    ko_ensure_not_fixed(self);
    size_t cur = 0;
    // Starting from cursor 0 picks the first live element in slot order.
    ko_map_elem_t *next = ko_dict_iter_next(self, &cur);
    if (next == nullptr) {
        ko_raise_msg_varg(&ko_type_KeyError, KO_ERROR_TEXT("pop from empty %q"), KO_QSTR_dict);
    }
    // Both words are saved first, because either removal below overwrites the slot.
    ko_obj_t items[2] = {next->key, next->value};
    // Iteration over an ordered table stops at the used count. With three elements, marking slot 0
    // deleted and lowering the count to 2 would leave slot 2 out of reach.
    if (self->map.is_ordered) {
        // a marker inside an ordered table would hide its last element: let the map close the gap
        ko_map_lookup(&self->map, items[0], KO_MAP_LOOKUP_REMOVE_IF_FOUND)->value = KO_OBJ_NULL;
    } else {
        // This branch bypasses the map's own removal, so the live count has to be lowered by hand
        // along with marking the slot.
        self->map.used -= 1;
        next->key = KO_OBJ_SENTINEL; // deleted
        next->value = KO_OBJ_NULL;
    }
    return ko_obj_new_tuple(2, items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static ko_obj_t dict_update(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    ko_obj_dict_t *self = native_dict(args[0]);
    ko_ensure_not_fixed(self);
    // The positional count includes the dict itself, so update takes at most one source. A null
    // kwargs counts as no keywords.
    ko_arg_check_num_sig(n_args, kwargs == nullptr ? 0 : kwargs->used,
                         KO_OBJ_FUN_MAKE_SIG(1, 2, true));
    if (n_args == 2) {
        ko_obj_t other = args[1];
        if (ko_obj_is_dict_or_ordereddict(other)) {
            // Updating a dict from itself changes nothing, so it is skipped, which also avoids
            // storing into the table being walked.
            if (as_dict(other) != self) {
                size_t cur = 0;
                ko_map_elem_t *elem;
                while ((elem = ko_dict_iter_next(as_dict(other), &cur)) != nullptr) {
                    // Taken before the lookup, which may run key comparison code that changes the
                    // source dict.
                    ko_obj_t value = elem->value;
                    ko_map_lookup(&self->map, elem->key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                        value;
                }
            }
        } else {
            // A sequence of pairs: each item must yield exactly a key and a value.
            ko_obj_iter_buf_t iter_buf;
            // Pairs are stored as they are read, so when a later item is malformed the error
            // leaves the earlier pairs in the dict.
            ko_obj_t iter = ko_getiter(other, &iter_buf);
            ko_obj_t next;
            while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
                ko_obj_iter_buf_t inner_buf;
                ko_obj_t inner = ko_getiter(next, &inner_buf);
                // Up to three steps are taken, the third only to prove that the item has ended; an
                // iterator that has stopped is not asked again. 'ab' gives key 'a', value 'b' and
                // a stop, and is accepted; 'a' lacks a value and 'abc' yields a third item, so
                // both raise ValueError.
                ko_obj_t key = ko_iternext(inner);
                ko_obj_t value =
                    key == KO_OBJ_STOP_ITERATION ? KO_OBJ_STOP_ITERATION : ko_iternext(inner);
                ko_obj_t stop =
                    value == KO_OBJ_STOP_ITERATION ? KO_OBJ_STOP_ITERATION : ko_iternext(inner);
                if (key == KO_OBJ_STOP_ITERATION || value == KO_OBJ_STOP_ITERATION ||
                    stop != KO_OBJ_STOP_ITERATION) {
                    ko_raise_ValueError(KO_ERROR_TEXT("dict update sequence has wrong length"));
                }
                ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
    // Keywords are applied last and so win over the positional source: update({'a': 1}, a=2)
    // leaves 'a' at 2.
    if (kwargs != nullptr) {
        // Scans every allocated slot and skips the unfilled ones, so the keywords need not be
        // packed together.
        for (size_t i = 0; i < kwargs->alloc; i++) {
            if (ko_map_slot_is_filled(kwargs, i)) {
                ko_map_lookup(&self->map, kwargs->table[i].key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)
                    ->value = kwargs->table[i].value;
            }
        }
    }
    return ko_const_none;
}
// The minimum of 1 is the dict itself; keywords arrive as a map in the third parameter.
static KO_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

// ---------------------------------------------------------------------------------------------
// Views

static const char *const ko_dict_view_names[] = {"dict_items", "dict_keys", "dict_values"};

// Stores a reference to the dict and copies no elements, so a view taken before a change shows the
// dict as it is after it. dict must be a native dict, because the view's operations use it without
// a check.
static ko_obj_t dict_view_new(ko_obj_t dict, ko_dict_view_kind_t kind) {
    ko_obj_dict_view_t *o = ko_obj_malloc(ko_obj_dict_view_t, &ko_type_dict_view);
    o->dict = dict;
    o->kind = kind;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t dict_view_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_dict_view_t *self = (ko_obj_dict_view_t *)KO_OBJ_TO_PTR(self_in);
    // The iterator is set on the underlying dict, not on the view, and takes over the view's kind.
    return dict_iter_in_buf(self->dict, self->kind, iter_buf);
}

static void dict_view_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_obj_dict_view_t *self = (ko_obj_dict_view_t *)KO_OBJ_TO_PTR(self_in);
    bool first = true;
    // The kind is used directly as the index, so the order of the names must match the values of
    // ko_dict_view_kind_t.
    ko_print_str(print, ko_dict_view_names[self->kind]);
    ko_print_str(print, "([");
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = dict_view_getiter(self_in, &iter_buf);
    ko_obj_t next;
    // The iterator was made just above and its type is known, so its step function is called
    // directly. A keys view of {'a': 1, 'b': 2} in slot order a, b prints as dict_keys(['a',
    // 'b']).
    while ((next = dict_view_it_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        if (!first) {
            ko_print_str(print, ", ");
        }
        first = false;
        ko_obj_print_helper(print, next, PRINT_REPR);
    }
    ko_print_str(print, "])");
}

static ko_obj_t dict_view_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_dict_view_t *self = (ko_obj_dict_view_t *)KO_OBJ_TO_PTR(self_in);
    // Only a values view is hashable, by its own address. Keys and items views pass the request on
    // to dict_unary_op, which leaves it unanswered.
    if (op == KO_UNARY_OP_HASH && self->kind == KO_DICT_VIEW_VALUES) {
        return KO_OBJ_NEW_SMALL_INT((ko_uint_t)self_in); // identity
    }
    // Length and truth are those of the dict at the time of the call.
    return dict_unary_op(op, self->dict);
}

static ko_obj_t dict_view_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_dict_view_t *self = (ko_obj_dict_view_t *)KO_OBJ_TO_PTR(lhs_in);
    // Membership in a keys view is a single map lookup instead of a walk.
    if (op == KO_BINARY_OP_CONTAINS && self->kind == KO_DICT_VIEW_KEYS) {
        return dict_binary_op(op, self->dict, rhs_in);
    }
    // values and items membership falls back to iterating the view
    return KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_dict_view, KO_QSTR_dict_view, KO_TYPE_FLAG_NONE, print,
                         dict_view_print, unary_op, dict_view_unary_op, binary_op,
                         dict_view_binary_op, iter, dict_view_getiter);

static ko_obj_t dict_items(ko_obj_t self_in) {
    // Unwraps first, so a view made from an instance of a derived class refers to its native dict
    // part.
    return dict_view_new(KO_OBJ_FROM_PTR(native_dict(self_in)), KO_DICT_VIEW_ITEMS);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static ko_obj_t dict_keys(ko_obj_t self_in) {
    return dict_view_new(KO_OBJ_FROM_PTR(native_dict(self_in)), KO_DICT_VIEW_KEYS);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static ko_obj_t dict_values(ko_obj_t self_in) {
    return dict_view_new(KO_OBJ_FROM_PTR(native_dict(self_in)), KO_DICT_VIEW_VALUES);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// ---------------------------------------------------------------------------------------------
// The type

static const ko_rom_map_elem_t dict_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_clear), KO_ROM_PTR(&dict_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_PTR(&dict_copy_obj)},
    {KO_ROM_QSTR(KO_QSTR_fromkeys), KO_ROM_PTR(&dict_fromkeys_obj)},
    {KO_ROM_QSTR(KO_QSTR_get), KO_ROM_PTR(&dict_get_obj)},
    {KO_ROM_QSTR(KO_QSTR_items), KO_ROM_PTR(&dict_items_obj)},
    {KO_ROM_QSTR(KO_QSTR_keys), KO_ROM_PTR(&dict_keys_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&dict_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_popitem), KO_ROM_PTR(&dict_popitem_obj)},
    {KO_ROM_QSTR(KO_QSTR_setdefault), KO_ROM_PTR(&dict_setdefault_obj)},
    {KO_ROM_QSTR(KO_QSTR_update), KO_ROM_PTR(&dict_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_values), KO_ROM_PTR(&dict_values_obj)},
    {KO_ROM_QSTR(KO_QSTR___getitem__), KO_ROM_PTR(&ko_op_getitem_obj)},
    {KO_ROM_QSTR(KO_QSTR___setitem__), KO_ROM_PTR(&ko_op_setitem_obj)},
    {KO_ROM_QSTR(KO_QSTR___delitem__), KO_ROM_PTR(&ko_op_delitem_obj)},
};
static KO_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// The slots for printing, unary and binary operators cast their operand without a check, while
// subscripts and the named methods unwrap instances of derived classes themselves. Keep that
// difference in mind when calling one from another.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_dict, KO_QSTR_dict, KO_TYPE_FLAG_PRINT_JSON, make_new,
                         ko_obj_dict_make_new, print, dict_print, unary_op, dict_unary_op,
                         binary_op, dict_binary_op, subscr, dict_subscr, iter, dict_getiter,
                         locals_dict, &dict_locals_dict);
