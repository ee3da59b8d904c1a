// Classes and instances: the type `type`, classes defined in Python, their instances, attribute
// lookup across bases, special methods wired to the type slots, super, and the subclass tests.
//
// A class made at run time is a type record on the heap whose slots all point to the instance_*
// functions below; those look the Python-level special method up and, when the class has a native
// base that implements the operation instead, delegate to the native object kept in the
// instance's subobj word. Lookup is depth first, left to right, with no linearisation.
#include "py/objtype.h"

#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// Gives classes written in Python, and their instances, their behaviour on top of type records
// with slots. ko_builtin___build_class__ runs a class body and calls the metaclass, which for
// plain classes leads to ko_obj_new_type. Instance operations then search with
// ko_obj_class_lookup, whose dest pair stays null for a miss, holds the sentinel when a native
// base has the slot, and otherwise holds the value found and its self, if bound. A sentinel is
// carried out on the native object in subobj[0], which is a placeholder until the base's
// constructor has run. Accessor flags set at class creation decide whether attribute access looks
// for descriptors.
static ko_obj_t static_class_method_make_new(const ko_obj_type_t *self, size_t n_args, size_t n_kw,
                                             const ko_obj_t *args);

// ---------------------------------------------------------------------------------------------
// Instances

// The native base a class derives from (counting through Python bases), and how many there are.
static int instance_count_native_bases(const ko_obj_type_t *type, const ko_obj_type_t **last_native_base) {
    int count = 0;
    for (;;) {
        // object is native too but brings no data of its own, so it does not count.
        if (type == &ko_type_object) {
            return count;
        }
        // The first native type met ends this branch; its own native ancestors are not looked at.
        if (!ko_obj_is_instance_type(type)) {
            *last_native_base = type;
            return count + 1;
        }
        if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return count;
        }
        const void *parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
        // The parent slot holds the base itself when there is one and the bases tuple when there
        // are several. The first word of the object tells which.
        if (((const ko_obj_base_t *)parent)->type == &ko_type_tuple) {
            const ko_obj_tuple_t *parent_tuple = (const ko_obj_tuple_t *)parent;
            const ko_obj_t *item = parent_tuple->items;
            // A Python class stores a tuple just for two or more bases, so len - 1 cannot wrap
            // here. Bases before the last are counted by recursion and the last by going round the
            // loop: class C(A, dict), with A pure Python, counts 0 for A and 1 for dict.
            const ko_obj_t *top = item + parent_tuple->len - 1;
            for (; item < top; ++item) {
                count += instance_count_native_bases((const ko_obj_type_t *)KO_OBJ_TO_PTR(*item),
                                                     last_native_base);
            }
            type = (const ko_obj_type_t *)KO_OBJ_TO_PTR(*item);
        } else {
            type = (const ko_obj_type_t *)parent;
        }
    }
}

// Called as super().__init__(...) to create the native part of an instance.
static ko_obj_t native_base_init_wrapper(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args) {
    // args[0] is the instance, and the rest goes to the native constructor. The result takes the
    // place of whatever subobj[0] held, so a second call replaces the first native object.
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(args[0]);
    const ko_obj_type_t *native_base = nullptr;
    // The wrapper is one shared function object without state, so the native base is worked out
    // from the instance's class on each call.
    instance_count_native_bases(self->base.type, &native_base);
    size_t n_kw = kw_args == nullptr ? 0 : kw_args->used;
    // The keyword pairs of a fixed map are the words right after the positional arguments.
    self->subobj[0] = KO_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args + 1);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);

static ko_obj_instance_t *ko_obj_new_instance(const ko_obj_type_t *cls, const ko_obj_type_t *native_base) {
    // Without a native base the block has no subobj word at all. Code that reads subobj[0] must
    // therefore know first that the class has a native base.
    size_t num_native_fields = native_base == nullptr ? 0 : 1;
    ko_obj_instance_t *o = ko_obj_malloc_var(ko_obj_instance_t, subobj, ko_obj_t, num_native_fields, cls);
    // An empty member map, as ko_map_init(&o->members, 0) makes it: the block comes zeroed, so
    // only the flag that all (no) keys are names needs setting.
    o->members.all_keys_are_qstrs = 1;
    if (num_native_fields > 0) {
        // The placeholder marks a native part that is not there yet. Comparing with the address of
        // this one function object tells it from a real native object.
        o->subobj[0] = KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
    }
    return o;
}

void ko_obj_assert_native_inited(ko_obj_t native_object) {
    if (native_object == KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj)) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// The native part of an instance, which must exist by now.
static ko_obj_t instance_native(const ko_obj_instance_t *self) {
    ko_obj_assert_native_inited(self->subobj[0]);
    return self->subobj[0];
}

// The same test without raising, for the class lookup, which passes over a part that is not built
// yet.
static bool instance_native_pending(const ko_obj_instance_t *self) {
    return self->subobj[0] == KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
}

// Makes an instance from native code without running a Python __new__ or __init__. With no
// arguments the placeholder stays in a class with a native base, and the native part must still be
// created before it is used.
ko_obj_t ko_obj_new_instance_of(const ko_obj_type_t *cls, size_t n_args, const ko_obj_t *args) {
    ko_assert(ko_obj_is_instance_type(cls));
    const ko_obj_type_t *native_base = nullptr;
    instance_count_native_bases(cls, &native_base);
    ko_obj_instance_t *o = ko_obj_new_instance(cls, native_base);
    if (native_base != nullptr && n_args > 0) {
        o->subobj[0] = KO_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, 0, args);
    }
    return KO_OBJ_FROM_PTR(o);
}

// A native method fetched through its class (dict.get, str.lower) is called with its receiver as
// the first argument, and the native code assumes that receiver has the class's layout. Such a
// method is handed out wrapped in this check, which refuses any other first argument.
struct checked_method_t {
    ko_obj_base_t base;
    const ko_obj_type_t *type; // the native class the method belongs to
    ko_obj_t fun;
};

static ko_obj_t checked_method_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    checked_method_t *self = (checked_method_t *)KO_OBJ_TO_PTR(self_in);
    // A call without arguments has no receiver, so it fails as well. The test goes through Python
    // bases, so an instance of a subclass of the native class passes.
    if (n_args == 0 || !ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(args[0])),
                                                KO_OBJ_FROM_PTR(self->type))) {
        ko_arg_error_terse_mismatch(); // the receiver is not of the method's class
    }
    return ko_call_function_n_kw(self->fun, n_args, n_kw, args);
}

static void checked_method_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    checked_method_t *self = (checked_method_t *)KO_OBJ_TO_PTR(self_in);
    // Prints the wrapped function, so the wrapper does not show in the output.
    ko_obj_print_helper(print, self->fun, kind);
}

// A const object at this scope has internal linkage in C++ unless it is declared extern
// beforehand.
extern const ko_obj_type_t ko_type_checked_method;
KO_DEFINE_CONST_OBJ_TYPE(ko_type_checked_method, KO_QSTR_function, KO_TYPE_FLAG_NONE, call,
                         checked_method_call, print, checked_method_print);

static ko_obj_t checked_method_new(const ko_obj_type_t *type, ko_obj_t fun) {
    checked_method_t *o = ko_obj_malloc(checked_method_t, &ko_type_checked_method);
    o->type = type;
    o->fun = fun;
    return KO_OBJ_FROM_PTR(o);
}

// A lookup request: walk the classes for `attr`; a native base that implements the slot at
// slot_offset answers KO_OBJ_SENTINEL in dest[0].
struct class_lookup_data {
    // The instance searched for, null while no instance exists yet (the search for __new__), or
    // the class itself under a cast when is_type is set.
    ko_obj_instance_t *obj;
    qstr attr;
    // Byte offset of a slot within the type record; 0 turns the native slot test off.
    size_t slot_offset;
    // Two words for the answer, both null on entry.
    ko_obj_t *dest;
    // Set for access through a class: no instance is bound, and the native part is not consulted.
    bool is_type;
};

static bool type_has_slot_at(const ko_obj_type_t *type, size_t slot_offset) {
    // Either flag is enough to say that the type can be iterated, whatever the slot byte holds.
    if (slot_offset == KO_OBJ_TYPE_OFFSETOF_SLOT(iter) &&
        (type->flags & (KO_TYPE_FLAG_ITER_IS_ITERNEXT | KO_TYPE_FLAG_ITER_IS_CUSTOM))) {
        return true;
    }
    // A slot is marked in the type record by one byte, with zero for unset, so it can be tested by
    // offset without knowing its function type.
    return *((const uint8_t *)type + slot_offset) != 0;
}

// Searches type and then its bases, stopping at the first hit. At each class the order is the
// native slot, the class dictionary, the attributes of the native part, then the parents. A miss
// leaves dest null, so a caller may change attr or slot_offset and search again with the same
// request.
static void ko_obj_class_lookup(class_lookup_data *lookup, const ko_obj_type_t *type) {
    // The recursion below takes any value in dest[0] as a hit, so a leftover from an earlier
    // search would end this one at the wrong place.
    ko_assert(lookup->dest[0] == KO_OBJ_NULL);
    ko_assert(lookup->dest[1] == KO_OBJ_NULL);
    for (;;) {
        // Python classes are left out because ko_obj_new_type fills their slots with the instance
        // functions: they would report a hit every time, and the operation would call itself.
        if (lookup->slot_offset != 0 && !ko_obj_is_instance_type(type)) {
            if (type_has_slot_at(type, lookup->slot_offset)) {
                // Decided before the dictionary is read, so a native type's slot wins over a
                // method of the same name in its dictionary.
                lookup->dest[0] = KO_OBJ_SENTINEL;
                return;
            }
        }

        if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ko_map_t *locals_map = &KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            ko_map_elem_t *elem = ko_map_lookup_name(locals_map, KO_OBJ_NEW_QSTR(lookup->attr));
            if (elem != nullptr) {
                if (lookup->is_type) {
                    // Class-level access: functions unbound, class methods bound to the class.
                    const ko_obj_type_t *org_type = (const ko_obj_type_t *)lookup->obj;
                    // org_type is the class the attribute was asked of, not the one it was found
                    // in: a class method inherited from A and called as B.make() gets B.
                    ko_convert_member_lookup(KO_OBJ_NULL, org_type, elem->value, lookup->dest);
                    // Wraps just a built-in function that the conversion left as it was and
                    // without a self. A value that was bound or unwrapped has changed dest and
                    // passes by. object is left out, as any receiver is an object.
                    if (!ko_obj_is_instance_type(type) && type != &ko_type_object && lookup->dest[1] == KO_OBJ_NULL &&
                        lookup->dest[0] == elem->value && ko_obj_is_obj(elem->value) &&
                        (ko_obj_get_type(elem->value)->flags & KO_TYPE_FLAG_BUILTIN_FUN)) {
                        lookup->dest[0] = checked_method_new(type, elem->value);
                    }
                } else if (ko_obj_is_exact_type(elem->value, &ko_type_property)) {
                    lookup->dest[0] = elem->value; // the caller applies it
                } else {
                    // A method of a native base binds to the native object, not the instance.
                    ko_obj_t self = KO_OBJ_FROM_PTR(lookup->obj);
                    if (lookup->obj != nullptr && !ko_obj_is_instance_type(type) && type != &ko_type_object) {
                        // For a class deriving from dict, self becomes the dict in subobj[0]. This
                        // raises when that word is still the placeholder.
                        self = instance_native(lookup->obj);
                    }
                    ko_convert_member_lookup(self, type, elem->value, lookup->dest);
                }
                return;
            }
        }

        // An instance whose native base has the attribute.
        if (lookup->obj != nullptr && !lookup->is_type && !ko_obj_is_instance_type(type) &&
            type != &ko_type_object && !instance_native_pending(lookup->obj)) {
            // Asks the native object itself, which may serve attributes that are not in its type's
            // dictionary. The test above skips a part still pending instead of raising, so that
            // __init__ can be looked up before the native part exists.
            ko_load_method_maybe(lookup->obj->subobj[0], lookup->attr, lookup->dest);
            if (lookup->dest[0] != KO_OBJ_NULL) {
                return;
            }
        }

        if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (((const ko_obj_base_t *)parent)->type == &ko_type_tuple) {
            const ko_obj_tuple_t *parent_tuple = (const ko_obj_tuple_t *)parent;
            const ko_obj_t *item = parent_tuple->items;
            const ko_obj_t *top = item + parent_tuple->len - 1;
            for (; item < top; ++item) {
                const ko_obj_type_t *base = (const ko_obj_type_t *)KO_OBJ_TO_PTR(*item);
                // object may stand anywhere among the bases and is passed over, so it cannot end
                // the search before the bases that follow it.
                if (base == &ko_type_object) {
                    continue;
                }
                ko_obj_class_lookup(lookup, base);
                if (lookup->dest[0] != KO_OBJ_NULL) {
                    return;
                }
            }
            type = (const ko_obj_type_t *)KO_OBJ_TO_PTR(*item);
        } else {
            type = (const ko_obj_type_t *)parent;
        }
        // Reaching object counts as a miss. Its own dictionary is searched just when a lookup
        // starts there, as super_attr does at its end.
        if (type == &ko_type_object) {
            return;
        }
    }
}

// Printing as str tries __str__ and then __repr__, while other kinds try __repr__ alone. A native
// base that can print answers with the sentinel and prints its native part; without any answer the
// class name and address are written.
static void instance_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    qstr meth = (kind == PRINT_STR) ? KO_QSTR___str__ : KO_QSTR___repr__;
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    class_lookup_data lookup = {self, meth, KO_OBJ_TYPE_OFFSETOF_SLOT(print), member, false};
    ko_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == KO_OBJ_NULL && kind == PRINT_STR) {
        lookup.attr = KO_QSTR___repr__;
        // The first search would have returned the sentinel for a native base with a print slot,
        // so the second needs the method name alone.
        lookup.slot_offset = 0;
        ko_obj_class_lookup(&lookup, self->base.type);
    }

    if (member[0] == KO_OBJ_SENTINEL) {
        instance_native(self); // there must be a native part to print
        // The native exception knows just its own type, so the name of the Python class is written
        // here first, except for str, which leaves the name out.
        if (ko_obj_is_native_exception_instance(self->subobj[0])) {
            if (kind != PRINT_STR) {
                ko_print_str(print, qstr_str(self->base.type->name));
            }
            ko_obj_print_helper(print, self->subobj[0], (ko_print_kind_t)(kind | PRINT_EXC_SUBCLASS));
        } else {
            ko_obj_print_helper(print, self->subobj[0], kind);
        }
        return;
    }
    if (member[0] != KO_OBJ_NULL) {
        ko_obj_t r = ko_call_function_1(member[0], self_in);
        // The method's answer is text ready to show, so it is printed as str; as repr it would
        // come out in quotes.
        ko_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    ko_printf(print, "<%q object at %p>", self->base.type->name, self);
}

// Creating an instance of a class that derives from `object` through Python classes with a
// single base each (or has no base at all) needs none of the general lookup: no native base can
// answer for __new__ or hold methods, so __new__ and __init__ are whatever the walk of the
// chain's dictionaries finds first, in chain order. One walk looks for both names: between the
// two general lookups only the instance's allocation happens, and no Python code runs there
// (only native objects have finalisers), so no class dictionary can change in between.
struct plain_creation_t {
    const ko_obj_type_t *init_class; // where __init__ was found, or null
    ko_obj_t init;                   // its value
};

// The walk: false when the chain is of another kind or some class of it has __new__ (the
// general creation then does it all).
static bool plain_creation_lookup(const ko_obj_type_t *type, plain_creation_t *found) {
    const ko_obj_t name_new = KO_OBJ_NEW_QSTR(KO_QSTR___new__);
    const ko_obj_t name_init = KO_OBJ_NEW_QSTR(KO_QSTR___init__);
    found->init_class = nullptr;
    for (;;) {
        if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ko_map_t *map = &KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            // Small tables are scanned slot by slot. Comparing keys as plain words works because
            // they are all qstrs, where equal names are the same word; other tables go through the
            // general map lookup.
            if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc - 1 < 6) {
                // A small table of names: each slot compared with both (a key is stored once).
                for (ko_map_elem_t *e = map->table, *top = e + map->alloc; e < top; e++) {
                    if (e->key == name_new) {
                        // Any __new__ on the chain ends the walk, even after an __init__ was
                        // found, as the general creation has to call it.
                        return false;
                    }
                    // The first hit in chain order stays, so a base cannot replace its subclass's
                    // __init__. The walk goes on regardless, because a base may still have
                    // __new__.
                    if (e->key == name_init && found->init_class == nullptr) {
                        found->init_class = type;
                        found->init = e->value;
                    }
                }
            } else {
                if (ko_map_lookup(map, name_new, KO_MAP_LOOKUP) != nullptr) {
                    return false;
                }
                ko_map_elem_t *e;
                if (found->init_class == nullptr &&
                    (e = ko_map_lookup(map, name_init, KO_MAP_LOOKUP)) != nullptr) {
                    found->init_class = type;
                    found->init = e->value;
                }
            }
        }
        if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return true;
        }
        const ko_obj_type_t *parent = (const ko_obj_type_t *)KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent == &ko_type_object) {
            return true;
        }
        // The parent word may be a bases tuple under a cast, so just its type word is read before
        // this test. Several bases, or a native one, need the general creation.
        if (parent->base.type == &ko_type_tuple || !ko_obj_is_instance_type(parent)) {
            return false;
        }
        type = parent;
    }
}

// Calls an __init__ (or __new__, `is_new`) found as dest (function, and self or null) with the
// call's arguments after self. With arguments, the array with self (and, for __init__, the
// function) in front is a heap block, freed after the call.
static ko_obj_t call_with_self(const ko_obj_t *dest, size_t n_args, size_t n_kw,
                               const ko_obj_t *args, bool is_new) {
    // A null self means that nothing is to be bound, as with a static method, so the arguments go
    // through unchanged.
    if (dest[1] == KO_OBJ_NULL) {
        return ko_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    if (n_args == 0 && n_kw == 0) {
        // self already sits in memory at dest[1] and can serve as an argument array of one, with
        // no block to allocate.
        return ko_call_function_n_kw(dest[0], 1, 0, &dest[1]);
    }
    // A keyword takes two words, name and value. Two positional arguments and one keyword make 4
    // words, and for __init__ the lead adds 2, so 6 are allocated.
    size_t n_words = n_args + 2 * n_kw;
    // The two calls want different layouts: ko_call_function_n_kw gets the function separately and
    // self as first argument, while ko_call_method_n_kw finds function and self at the front of
    // the array.
    size_t lead = is_new ? 1 : 2;
    ko_obj_t *args2 = m_new(ko_obj_t, lead + n_words);
    memcpy(args2, is_new ? &dest[1] : dest, lead * sizeof(ko_obj_t));
    memcpy(args2 + lead, args, n_words * sizeof(ko_obj_t));
    ko_obj_t ret = is_new ? ko_call_function_n_kw(dest[0], n_args + 1, n_kw, args2)
                          : ko_call_method_n_kw(n_args, n_kw, args2);
    m_del(ko_obj_t, args2, lead + n_words);
    return ret;
}

// Instances of a class on a plain chain with no Python __new__: the steps of the general
// creation below, with the lookups' answers in `found`.
static ko_obj_t plain_instance_make_new(const ko_obj_type_t *self, const plain_creation_t *found,
                                        size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // The plain size, without a subobj word, is right because the walk has ruled out a native
    // base.
    ko_obj_instance_t *o =
        (ko_obj_instance_t *)ko_obj_malloc_helper(sizeof(ko_obj_instance_t), self);
    o->members.all_keys_are_qstrs = 1; // an empty member map, as ko_map_init makes it
    ko_obj_t self_in = KO_OBJ_FROM_PTR(o);
    if (found->init_class == nullptr) {
        return self_in;
    }
    ko_obj_t value = found->init;
    ko_obj_t ret;
    if (ko_obj_is_obj(value) && ((ko_obj_base_t *)KO_OBJ_TO_PTR(value))->type == &ko_type_fun_bc) {
        // The usual __init__, a Python function: bound to the instance and called.
        if (n_args == 0 && n_kw == 0) {
            // The address of the local self_in stands for an argument array of one word.
            ret = KO_OBJ_TYPE_GET_SLOT(&ko_type_fun_bc, call)(value, 1, 0, &self_in);
        } else {
            // The same pair a lookup would give for a bound method: the function, then its self.
            ko_obj_t init_fn[2] = {value, self_in};
            ret = call_with_self(init_fn, n_args, n_kw, args, false);
        }
    } else {
        // Anything else, converted as the general lookup does (a property is handed out as it is).
        ko_obj_t init_fn[2] = {value, KO_OBJ_NULL};
        if (!ko_obj_is_exact_type(value, &ko_type_property)) {
            // Passes the class where __init__ was found, as ko_obj_class_lookup passes the class
            // it has reached.
            ko_convert_member_lookup(self_in, found->init_class, value, init_fn);
        }
        ret = call_with_self(init_fn, n_args, n_kw, args, false);
    }
    if (ret != ko_const_none) {
        ko_raise_TypeError(KO_ERROR_TEXT("__init__() should return None"));
    }
    return self_in;
}

// Creates an instance in a fixed order: __new__, then __init__, then the native part if it is
// still missing. A Python __init__ therefore gets the chance to build the native part with
// arguments of its own choice.
ko_obj_t ko_obj_instance_make_new(const ko_obj_type_t *self, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_assert(ko_obj_is_instance_type(self));

    plain_creation_t found;
    // found may be used just when this returns true; a false answer can leave it half filled.
    if (plain_creation_lookup(self, &found)) {
        return plain_instance_make_new(self, &found, n_args, n_kw, args);
    }

    // A Python __new__ may return an object of another class, which is then not initialised.
    ko_obj_t init_fn[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    // There is no instance yet, so obj is null, which also keeps the search away from any native
    // part. Asking for the make_new slot lets a native base answer with the sentinel.
    class_lookup_data lookup = {nullptr, KO_QSTR___new__, KO_OBJ_TYPE_OFFSETOF_SLOT(make_new), init_fn, false};
    ko_obj_class_lookup(&lookup, self);

    const ko_obj_type_t *native_base = nullptr;
    ko_obj_t new_ret;
    // Neither answer is a Python __new__, so the instance is allocated here, with room for a
    // native part if the class has a native base.
    if (init_fn[0] == KO_OBJ_SENTINEL || init_fn[0] == KO_OBJ_NULL) {
        int num_native_bases = instance_count_native_bases(self, &native_base);
        ko_assert(num_native_bases < 2);
        (void)num_native_bases;
        new_ret = KO_OBJ_FROM_PTR(ko_obj_new_instance(self, native_base));
    } else {
        // __new__(cls, args...)
        ko_obj_t new_fn[2] = {init_fn[0], KO_OBJ_FROM_PTR(self)};
        // new_fn carries the class in the place of self, so __new__ gets it as first argument. The
        // function itself comes unbound from the lookup, because ko_obj_new_type wraps a plain
        // __new__ as a static method.
        new_ret = call_with_self(new_fn, n_args, n_kw, args, true);
        if (ko_obj_get_type(new_ret) != self) {
            return new_ret;
        }
        // The other branch gets native_base along with the count; here it is still needed for the
        // last step.
        instance_count_native_bases(self, &native_base);
    }

    ko_obj_instance_t *o = (ko_obj_instance_t *)KO_OBJ_TO_PTR(new_ret);

    // The same pair takes the second answer, and the lookup demands that both words be null.
    init_fn[0] = init_fn[1] = KO_OBJ_NULL;
    lookup.obj = o;
    lookup.attr = KO_QSTR___init__;
    // With the slot test off, a native base cannot answer for __init__ with the sentinel, which
    // call_with_self would then try to call.
    lookup.slot_offset = 0;
    ko_obj_class_lookup(&lookup, self);
    if (init_fn[0] != KO_OBJ_NULL) {
        if (call_with_self(init_fn, n_args, n_kw, args, false) != ko_const_none) {
            ko_raise_TypeError(KO_ERROR_TEXT("__init__() should return None"));
        }
    }

    // The native part, when __init__ did not create it through super().__init__.
    if (native_base != nullptr && o->subobj[0] == KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj)) {
        // Reached when there is no __init__ or it did not call super().__init__(). The native
        // constructor then gets the arguments of the call itself: for class D(dict) without
        // __init__, D(a=1) builds the dict from a=1.
        o->subobj[0] = KO_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return KO_OBJ_FROM_PTR(o);
}

// Unary and binary operators that reach Python methods (the rest exist only in native bases).
static qstr unary_op_method_name(ko_unary_op_t op) {
    switch (op) {
        case KO_UNARY_OP_BOOL: return KO_QSTR___bool__;
        case KO_UNARY_OP_LEN: return KO_QSTR___len__;
        case KO_UNARY_OP_HASH: return KO_QSTR___hash__;
        case KO_UNARY_OP_INT_MAYBE: return KO_QSTR___int__;
        case KO_UNARY_OP_FLOAT_MAYBE: return KO_QSTR___float__;
        default: return KO_QSTRnull;
    }
}

static qstr binary_op_method_name(ko_binary_op_t op) {
    switch (op) {
        case KO_BINARY_OP_LESS: return KO_QSTR___lt__;
        case KO_BINARY_OP_MORE: return KO_QSTR___gt__;
        case KO_BINARY_OP_EQUAL: return KO_QSTR___eq__;
        case KO_BINARY_OP_LESS_EQUAL: return KO_QSTR___le__;
        case KO_BINARY_OP_MORE_EQUAL: return KO_QSTR___ge__;
        case KO_BINARY_OP_NOT_EQUAL: return KO_QSTR___ne__;
        case KO_BINARY_OP_INPLACE_ADD: return KO_QSTR___iadd__;
        case KO_BINARY_OP_INPLACE_SUBTRACT: return KO_QSTR___isub__;
        case KO_BINARY_OP_ADD: return KO_QSTR___add__;
        case KO_BINARY_OP_SUBTRACT: return KO_QSTR___sub__;
        case KO_BINARY_OP_CONTAINS: return KO_QSTR___contains__;
        // Without a name here, an operator such as * on an instance works through a native base or
        // not at all.
        default: return KO_QSTRnull;
    }
}

// A unary operation delegated to the native part. The general operation knows only the bytecode
// operators, bool and hash for small ints, so the other requests are answered here for them.
static ko_obj_t native_unary_op(ko_unary_op_t op, ko_obj_t native) {
    if (op == KO_UNARY_OP_FLOAT_MAYBE) {
        // The native types answer this for other values, not for themselves (float, int).
        ko_float_t f;
        // A value without a float form gives null, so the caller can tell it from a result.
        return ko_obj_get_float_maybe(native, &f) ? ko_obj_new_float(f) : KO_OBJ_NULL;
    }
    // These requests have no meaning for an integer and are answered with null here, since
    // ko_unary_op does not know them for small ints.
    if (ko_obj_is_small_int(native)) {
        switch (op) {
            case KO_UNARY_OP_LEN:
            case KO_UNARY_OP_COMPLEX_MAYBE:
            case KO_UNARY_OP_SIZEOF: return KO_OBJ_NULL;
            default: break;
        }
    } else if (op == KO_UNARY_OP_LEN) {
        return ko_obj_len_maybe(native);
    }
    return ko_unary_op(op, native);
}

// Answers from the native part, from a Python method, or from the defaults at the end. Python
// results are brought into the form that callers expect before they are handed on.
static ko_obj_t instance_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    qstr op_name = unary_op_method_name(op);
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    class_lookup_data lookup = {self, op_name, KO_OBJ_TYPE_OFFSETOF_SLOT(unary_op), member, false};
    if (op_name != KO_QSTRnull) {
        ko_obj_class_lookup(&lookup, self->base.type);
    } else {
        // No Python method: only a native base can implement it.
        const ko_obj_type_t *native_base = nullptr;
        if (instance_count_native_bases(self->base.type, &native_base) > 0) {
            // Setting the sentinel by hand sends the request down the same path as a slot found by
            // the lookup.
            member[0] = KO_OBJ_SENTINEL;
        }
    }
    if (member[0] == KO_OBJ_SENTINEL) {
        return native_unary_op(op, instance_native(self));
    }
    if (member[0] != KO_OBJ_NULL) {
        ko_obj_t val = ko_call_function_1(member[0], self_in);
        switch (op) {
            case KO_UNARY_OP_BOOL:
                // Callers read only True and False here; any other answer counts by its truth.
                return ko_obj_new_bool(ko_obj_is_true(val));
            case KO_UNARY_OP_LEN: {
                // Callers take the answer as a small, non-negative length.
                ko_int_t len = ko_obj_get_int(val);
                if (len < 0) {
                    ko_raise_ValueError(KO_ERROR_TEXT("__len__() should return >= 0"));
                }
                if (!KO_SMALL_INT_FITS(len)) {
                    ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("overflow converting long int to machine word"));
                }
                return KO_OBJ_NEW_SMALL_INT(len);
            }
            case KO_UNARY_OP_HASH:
                // Truncated, not range-checked: a __hash__ may return an integer of any size, and
                // equal values still give equal results after the cut.
                return KO_OBJ_NEW_SMALL_INT(ko_obj_get_int_truncated(val));
            case KO_UNARY_OP_INT_MAYBE:
                // __int__ must give an integer; a str, for one, raises here instead of reaching
                // code that computes with it.
                if (!ko_obj_is_int(val)) {
                    ko_raise_type(&ko_type_TypeError);
                }
                return val;
            default: return val;
        }
    }
    if (op == KO_UNARY_OP_LEN && member[0] == KO_OBJ_NULL) {
        // A native base that measures its length without a slot (bytes).
        const ko_obj_type_t *native_base = nullptr;
        if (instance_count_native_bases(self->base.type, &native_base) > 0) {
            return ko_obj_len_maybe(instance_native(self));
        }
    }
    if (op == KO_UNARY_OP_HASH) {
        // Identity hash, unless the class defines equality without a hash.
        lookup.attr = KO_QSTR___eq__;
        lookup.slot_offset = 0;
        // member is null at this point, so it can take this answer too. A hit falls through to
        // null, which makes the instance unhashable, as Python has it for a class with __eq__ and
        // no __hash__: objects that compare equal would otherwise hash by address and differ.
        ko_obj_class_lookup(&lookup, self->base.type);
        if (member[0] == KO_OBJ_NULL) {
            // The address fits the default in which an instance equals nothing but itself.
            return KO_OBJ_NEW_SMALL_INT((ko_uint_t)self_in);
        }
    }
    return KO_OBJ_NULL;
}

static ko_obj_t instance_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_instance_t *lhs = (ko_obj_instance_t *)KO_OBJ_TO_PTR(lhs_in);
    qstr op_name = binary_op_method_name(op);
    // The third word holds the right operand, so that the lookup's function and self and this
    // operand form one array for ko_call_method_n_kw.
    ko_obj_t dest[3] = {KO_OBJ_NULL, KO_OBJ_NULL, KO_OBJ_NULL};
    class_lookup_data lookup = {lhs, op_name, KO_OBJ_TYPE_OFFSETOF_SLOT(binary_op), dest, false};
    if (op_name != KO_QSTRnull) {
        ko_obj_class_lookup(&lookup, lhs->base.type);
    } else {
        const ko_obj_type_t *native_base = nullptr;
        if (instance_count_native_bases(lhs->base.type, &native_base) > 0) {
            dest[0] = KO_OBJ_SENTINEL;
        }
    }
    if (dest[0] == KO_OBJ_SENTINEL) {
        // rhs_in is passed on as it is. When it is an instance too, the native operation has to
        // find the native part itself, as ko_obj_tuple_binary_op does with ko_obj_tuple_native.
        return ko_binary_op(op, instance_native(lhs), rhs_in);
    }
    if (dest[0] != KO_OBJ_NULL) {
        dest[2] = rhs_in;
        ko_obj_t res = ko_call_method_n_kw(1, 0, dest);
        if (op == KO_BINARY_OP_CONTAINS) {
            // The in operator yields True or False, so any other answer of __contains__ counts by
            // its truth.
            return ko_obj_new_bool(ko_obj_is_true(res));
        }
        return res;
    }
    return KO_OBJ_NULL;
}

// Attribute names that must not fall back to __getattr__.
static bool is_getattr_exempt(qstr attr) {
    // __getattr__ is itself loaded through the instance, so without the first name a class lacking
    // it would recurse without end. The other names are probed on values to learn whether they are
    // descriptors, and a catch-all __getattr__ must not claim them.
    return attr == KO_QSTR___getattr__ || attr == KO_QSTR___set_name__ || attr == KO_QSTR___get__ ||
           attr == KO_QSTR___set__ || attr == KO_QSTR___delete__;
}

// Looks in the instance's own members, then in the classes, then asks __getattr__. A member
// therefore hides anything of the same name in the class.
static void ko_obj_instance_load_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    ko_map_elem_t *elem = ko_map_lookup(&self->members, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP);
    if (elem != nullptr) {
        // dest[1] stays null, so a function stored on the instance itself is called without a
        // self.
        dest[0] = elem->value;
        return;
    }
    class_lookup_data lookup = {self, attr, 0, dest, false};
    ko_obj_class_lookup(&lookup, self->base.type);
    ko_obj_t member = dest[0];
    if (member != KO_OBJ_NULL) {
        // The flag is off while no descriptor has been seen in the class or its Python bases.
        // Plain methods and values then leave here without a probe for __get__.
        if (!(self->base.type->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
            return;
        }
        if (ko_obj_is_exact_type(member, &ko_type_property)) {
            // The three words are getter, setter and deleter, in that order, with None for one
            // that was not given.
            const ko_obj_t *proxy = ko_obj_property_get(member, nullptr);
            if (proxy[0] == ko_const_none) {
                ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute"));
            }
            // The lookup sets dest[0] alone for a property, so dest[1] is null and the getter's
            // result is not taken for a bound method.
            dest[0] = ko_call_function_n_kw(proxy[0], 1, 0, &self_in);
            return;
        }
        // A descriptor: member.__get__(self, type of self).
        ko_obj_t attr_get_method[4];
        ko_load_method_maybe(member, KO_QSTR___get__, attr_get_method);
        if (attr_get_method[0] != KO_OBJ_NULL) {
            attr_get_method[2] = self_in;
            attr_get_method[3] = KO_OBJ_FROM_PTR(ko_obj_get_type(self_in));
            dest[0] = ko_call_method_n_kw(2, 0, attr_get_method);
        }
        // Without __get__ dest keeps what the lookup put there, such as a function with its self.
        return;
    }

    if (!is_getattr_exempt(attr)) {
        ko_obj_t dest2[3] = {KO_OBJ_NULL, KO_OBJ_NULL, KO_OBJ_NULL};
        ko_load_method_maybe(self_in, KO_QSTR___getattr__, dest2);
        // If there is no __getattr__ either, dest stays null and the caller learns that the
        // attribute does not exist.
        if (dest2[0] != KO_OBJ_NULL) {
            dest2[2] = KO_OBJ_NEW_QSTR(attr);
            dest[0] = ko_call_method_n_kw(1, 0, dest2);
        }
    }
}

// A null value means delete. False means that nothing was stored or deleted, which
// ko_obj_instance_attr passes on by leaving dest[0] as it was.
static bool ko_obj_instance_store_attr(ko_obj_t self_in, qstr attr, ko_obj_t value) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    // The class has to be searched just when it can hold accessors; otherwise the store goes
    // straight to the members.
    if (self->base.type->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) {
        ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
        class_lookup_data lookup = {self, attr, 0, member, false};
        ko_obj_class_lookup(&lookup, self->base.type);
        if (member[0] != KO_OBJ_NULL) {
            if (ko_obj_is_exact_type(member[0], &ko_type_property)) {
                const ko_obj_t *proxy = ko_obj_property_get(member[0], nullptr);
                if (value == KO_OBJ_NULL) {
                    // A missing deleter or setter refuses the request. Going on to the members
                    // instead would store an entry that hides the property from later loads.
                    if (proxy[2] == ko_const_none) {
                        return false;
                    }
                    ko_call_function_n_kw(proxy[2], 1, 0, &self_in);
                } else {
                    if (proxy[1] == ko_const_none) {
                        return false;
                    }
                    ko_obj_t args[2] = {self_in, value};
                    ko_call_function_n_kw(proxy[1], 2, 0, args);
                }
                return true;
            }
            // Room for a method, its self, the instance and the value; a delete uses the first
            // three.
            ko_obj_t dest[4];
            if (value == KO_OBJ_NULL) {
                ko_load_method_maybe(member[0], KO_QSTR___delete__, dest);
                if (dest[0] != KO_OBJ_NULL) {
                    dest[2] = self_in;
                    ko_call_method_n_kw(1, 0, dest);
                    return true;
                }
            } else {
                // A class value without __set__ does not block the store: it falls through to the
                // members, so an instance attribute can hide a method of the same name.
                ko_load_method_maybe(member[0], KO_QSTR___set__, dest);
                if (dest[0] != KO_OBJ_NULL) {
                    dest[2] = self_in;
                    dest[3] = value;
                    ko_call_method_n_kw(2, 0, dest);
                    return true;
                }
            }
        }
    }
    if (value == KO_OBJ_NULL) {
        ko_map_elem_t *elem = ko_map_lookup(&self->members, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (elem == nullptr) {
            return false;
        }
        elem->value = KO_OBJ_NULL; // a removed slot must not keep its value alive
        return true;
    }
    ko_map_lookup(&self->members, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

// Load, store and delete share dest. A null dest[0] asks for a load; otherwise dest[1] is the
// value to store, or null to delete, and success is reported by setting dest[0] to null.
void ko_obj_instance_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] == KO_OBJ_NULL) {
        ko_obj_instance_load_attr(self_in, attr, dest);
    } else if (attr == KO_QSTR___traceback__ && ko_obj_is_exception_instance(self_in)) {
        // The traceback lives in the native exception part, which prints it; a member of the
        // same name would only hide it.
        ko_obj_t native = KO_OBJ_FROM_PTR(ko_obj_exception_get_native(self_in));
        // dest is handed over unchanged, so the native attr slot sees the same store request and
        // reports in the same way.
        KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(native), attr)(native, attr, dest);
    } else if (ko_obj_instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = KO_OBJ_NULL;
    }
}

static ko_obj_t instance_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    // index and value already stand where ko_call_method_n_kw expects the arguments, behind the
    // function and self that the lookup fills in.
    ko_obj_t member[4] = {KO_OBJ_NULL, KO_OBJ_NULL, index, value};
    class_lookup_data lookup = {self, KO_QSTRnull, KO_OBJ_TYPE_OFFSETOF_SLOT(subscr), member, false};
    // The value selects the operation: null deletes, the sentinel reads and anything else is
    // stored.
    if (value == KO_OBJ_NULL) {
        lookup.attr = KO_QSTR___delitem__;
    } else if (value == KO_OBJ_SENTINEL) {
        lookup.attr = KO_QSTR___getitem__;
    } else {
        lookup.attr = KO_QSTR___setitem__;
    }
    ko_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == KO_OBJ_SENTINEL) {
        // The native slot gets the native part: not every native subscript casts its operand
        // (range, bytes), and reading the instance record as theirs would go wrong.
        ko_obj_t native = instance_native(self);
        return KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(native), subscr)(native, index, value);
    }
    if (member[0] != KO_OBJ_NULL) {
        // Just a store passes the value along; for the other two the fourth word is a marker and
        // must not reach Python code.
        size_t n_args = value == KO_OBJ_NULL || value == KO_OBJ_SENTINEL ? 1 : 2;
        ko_obj_t ret = ko_call_method_n_kw(n_args, 0, member);
        // Store and delete answer None whatever the method returned, because null would mean that
        // subscripts are not supported.
        return value == KO_OBJ_SENTINEL ? ret : ko_const_none;
    }
    return KO_OBJ_NULL;
}

static ko_obj_t ko_obj_instance_get_call(ko_obj_t self_in, ko_obj_t *member) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    class_lookup_data lookup = {self, KO_QSTR___call__, KO_OBJ_TYPE_OFFSETOF_SLOT(call), member, false};
    ko_obj_class_lookup(&lookup, self->base.type);
    return member[0];
}

bool ko_obj_instance_is_callable(ko_obj_t self_in) {
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    // The sentinel counts as callable too: the native base has a call slot and the call goes to
    // the native part.
    return ko_obj_instance_get_call(self_in, member) != KO_OBJ_NULL;
}

ko_obj_t ko_obj_instance_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_obj_t call = ko_obj_instance_get_call(self_in, member);
    if (call == KO_OBJ_NULL) {
        ko_raise_TypeError(KO_ERROR_TEXT("object not callable"));
    }
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    if (call == KO_OBJ_SENTINEL) {
        // Raises when the native part does not exist yet, before any argument is used.
        return ko_call_function_n_kw(instance_native(self), n_args, n_kw, args);
    }
    return ko_call_method_self_n_kw(member[0], self_in, n_args, n_kw, args);
}

ko_obj_t ko_obj_instance_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    class_lookup_data lookup = {self, KO_QSTR___iter__, KO_OBJ_TYPE_OFFSETOF_SLOT(iter), member, false};
    ko_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == KO_OBJ_NULL) {
        return KO_OBJ_NULL; // the runtime falls back to __getitem__
    }
    if (member[0] == KO_OBJ_SENTINEL) {
        const ko_obj_type_t *type = ko_obj_get_type(instance_native(self));
        // Such a type is its own iterator, so the native object is returned. instance_native has
        // already checked subobj[0], which is why it can be read directly from here on.
        if (type->flags & KO_TYPE_FLAG_ITER_IS_ITERNEXT) {
            return self->subobj[0];
        }
        if (iter_buf == nullptr) {
            // The native getiter writes its record into a buffer, so one is made on the heap when
            // the caller has none to lend.
            iter_buf = m_new_obj(ko_obj_iter_buf_t);
        }
        // With the custom flag the slot points to a record holding getiter and iternext; otherwise
        // it is the getiter function itself.
        ko_getiter_fun_t getiter = (type->flags & KO_TYPE_FLAG_ITER_IS_CUSTOM)
                                       ? ((const ko_getiter_iternext_custom_t *)KO_OBJ_TYPE_GET_SLOT(type, iter))->getiter
                                       : (ko_getiter_fun_t)KO_OBJ_TYPE_GET_SLOT(type, iter);
        return getiter(self->subobj[0], iter_buf);
    }
    return ko_call_method_n_kw(0, 0, member);
}

static ko_int_t instance_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    ko_obj_instance_t *self = (ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in);
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    class_lookup_data lookup = {self, KO_QSTR_, KO_OBJ_TYPE_OFFSETOF_SLOT(buffer), member, false};
    ko_obj_class_lookup(&lookup, self->base.type);
    // Just a native base can supply the memory, so the sentinel is the one answer acted on. The
    // slot is taken from the type of the native object and called with that object, not with the
    // instance.
    if (member[0] == KO_OBJ_SENTINEL) {
        const ko_obj_type_t *type = ko_obj_get_type(instance_native(self));
        return KO_OBJ_TYPE_GET_SLOT(type, buffer)(self->subobj[0], bufinfo, flags);
    }
    return 1; // no buffer
}

// Finds the native object behind self_in: itself on an exact type match, the native part for an
// instance of a Python subclass, and null for anything unrelated. It raises when the class fits
// but the native part has not been created.
ko_obj_t ko_obj_cast_to_native_base(ko_obj_t self_in, ko_const_obj_t native_type) {
    const ko_obj_type_t *self_type = ko_obj_get_type(self_in);
    if (KO_OBJ_FROM_PTR(self_type) == native_type) {
        return self_in;
    }
    // A native object of a different type gets null even if its type derives from native_type.
    // ko_obj_tuple_native tests the layout first for that reason, so named tuples do not end here.
    if (!ko_obj_is_instance_type(self_type) ||
        !ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(self_type), native_type)) {
        return KO_OBJ_NULL;
    }
    return instance_native((const ko_obj_instance_t *)KO_OBJ_TO_PTR(self_in));
}

// ---------------------------------------------------------------------------------------------
// The type `type`

static void type_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    const ko_obj_type_t *self = (const ko_obj_type_t *)KO_OBJ_TO_PTR(self_in);
    ko_printf(print, "<class '%q'>", self->name);
}

static ko_obj_t type_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    ko_arg_check_num(n_args, n_kw, 1, 3, false);
    switch (n_args) {
        // One argument asks for the class of an object, three create a class from name, bases and
        // dictionary.
        case 1: return KO_OBJ_FROM_PTR(ko_obj_get_type(args[0]));
        case 3:
            if (!ko_obj_is_str(args[0])) {
                ko_raise_type(&ko_type_TypeError);
            }
            return ko_obj_new_type(ko_obj_str_get_qstr(args[0]), args[1], args[2]);
        // Two arguments pass the range check above and are refused here.
        default: ko_raise_TypeError(KO_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

// Calling a class lands here. For a class made in Python the make_new slot leads to
// ko_obj_instance_make_new, for a native one to its own constructor.
static ko_obj_t type_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const ko_obj_type_t *self = (const ko_obj_type_t *)KO_OBJ_TO_PTR(self_in);
    if (!KO_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        ko_raise_TypeError(KO_ERROR_TEXT("can't create instance"));
    }
    return KO_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Tells whether a class attribute needs more than a plain load or store, which is what the
// accessor flag records. One of the three methods is enough: a value with just __set__ has to
// intercept stores.
static bool value_is_descriptor(ko_obj_t value) {
    if (ko_obj_is_exact_type(value, &ko_type_property)) {
        return true;
    }
    static const qstr accessors[] = {KO_QSTR___get__, KO_QSTR___set__, KO_QSTR___delete__};
    for (qstr q : accessors) {
        ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
        // The value can be any object, with attribute code of its own, so the probe uses the
        // protected load. dest is cleared before each probe so that an earlier one cannot count.
        ko_load_method_protected(value, q, dest, true);
        if (dest[0] != KO_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

static void type_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_type_t *self = (ko_obj_type_t *)KO_OBJ_TO_PTR(self_in);
    if (dest[0] == KO_OBJ_NULL) {
        // The class stands in for the instance and is_type is set, so functions come out unbound.
        // With offset 0 no native slot can answer.
        class_lookup_data lookup = {(ko_obj_instance_t *)self, attr, 0, dest, true};
        ko_obj_class_lookup(&lookup, self);
        return;
    }
    // Store or delete in the class dictionary; built-in types refuse.
    if (!KO_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    ko_obj_dict_t *locals_dict = KO_OBJ_TYPE_GET_SLOT(self, locals_dict);
    // A fixed map is a constant table and cannot be changed. Returning with dest[0] still set
    // tells the caller that the store failed.
    if (locals_dict->map.is_fixed) {
        return;
    }
    if (dest[1] == KO_OBJ_NULL) {
        ko_map_elem_t *elem =
            ko_map_lookup(&locals_dict->map, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (elem != nullptr) {
            elem->value = KO_OBJ_NULL; // a removed slot must not keep its value alive
            // Cleared just when the name was there, so deleting an unknown attribute is reported
            // as a failure.
            dest[0] = KO_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && value_is_descriptor(dest[1])) {
        // A subclass takes over the flag once, when it is created. Setting it afterwards would not
        // reach the subclasses, and their instances would treat the descriptor as a plain value.
        // Raising here also leaves the dictionary unchanged.
        if (self->flags & KO_TYPE_FLAG_IS_SUBCLASSED) {
            ko_raise_AttributeError(KO_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }
    ko_map_lookup(&locals_dict->map, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_type, KO_QSTR_type, KO_TYPE_FLAG_NONE, make_new, type_make_new, print,
                         type_print, call, type_call, attr, type_attr);

// Builds a class record: check the bases, allocate, fill the slots, scan the body's dictionary,
// check the native layout, adjust __new__, and then call the __set_name__ hooks. The hooks run
// Python code, so they come last, when the class is complete.
ko_obj_t ko_obj_new_type(qstr name, ko_obj_t bases_tuple, ko_obj_t locals_dict) {
    // The bases must be exactly a tuple, because the walks over parents recognise several bases by
    // comparing the type word with ko_type_tuple.
    if (!ko_obj_is_exact_type(bases_tuple, &ko_type_tuple) || !ko_obj_is_dict_or_ordereddict(locals_dict)) {
        ko_raise_type(&ko_type_TypeError);
    }
    size_t bases_len;
    ko_obj_t *bases_items;
    ko_obj_tuple_get(bases_tuple, &bases_len, &bases_items);

    // Python code may define __eq__ and __ne__ as it likes, even so that x == x is false. The
    // flags tell the comparison code which shortcuts it may not take for these instances.
    uint16_t base_flags = KO_TYPE_FLAG_EQ_NOT_REFLEXIVE | KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE |
                          KO_TYPE_FLAG_EQ_HAS_NEQ_TEST;
    for (size_t i = 0; i < bases_len; i++) {
        if (!ko_obj_is_exact_type(bases_items[i], &ko_type_type)) {
            ko_raise_type(&ko_type_TypeError);
        }
        ko_obj_type_t *t = (ko_obj_type_t *)KO_OBJ_TO_PTR(bases_items[i]);
        // Creating an instance calls the native base's make_new slot, so a type without one cannot
        // serve as a base.
        if (!KO_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            ko_raise_TypeError(KO_ERROR_TEXT("type isn't an acceptable base type"));
        }
        if (ko_obj_is_instance_type(t)) {
            // From now on type_attr refuses to give this base its first descriptor. Native bases
            // are skipped, as their records are constants.
            t->flags |= KO_TYPE_FLAG_IS_SUBCLASSED;
            base_flags |= t->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
        }
    }

    const void *base_protocol = nullptr;
    if (bases_len > 0) {
        // The protocol is taken over from the first base alone.
        base_protocol = KO_OBJ_TYPE_GET_SLOT_OR_NULL((const ko_obj_type_t *)KO_OBJ_TO_PTR(bases_items[0]), protocol);
    }
    // The slot pointers lie behind the record in the same block, so this count must cover the
    // highest index set below. Ten are fixed; a base adds index 10 and its protocol index 11,
    // which makes 12 in all.
    size_t n_slots = 10 + (bases_len > 0 ? 1 : 0) + (base_protocol != nullptr ? 1 : 0);
    ko_obj_type_t *o = (ko_obj_type_t *)m_malloc0(sizeof(ko_obj_type_t) + n_slots * sizeof(void *));
    o->base.type = &ko_type_type;
    o->flags = KO_TYPE_FLAG_INSTANCE_TYPE | base_flags;
    o->name = (uint16_t)name;
    KO_OBJ_TYPE_SET_SLOT(o, make_new, ko_obj_instance_make_new, 0);
    KO_OBJ_TYPE_SET_SLOT(o, print, instance_print, 1);
    KO_OBJ_TYPE_SET_SLOT(o, call, ko_obj_instance_call, 2);
    KO_OBJ_TYPE_SET_SLOT(o, unary_op, instance_unary_op, 3);
    KO_OBJ_TYPE_SET_SLOT(o, binary_op, instance_binary_op, 4);
    KO_OBJ_TYPE_SET_SLOT(o, attr, ko_obj_instance_attr, 5);
    KO_OBJ_TYPE_SET_SLOT(o, subscr, instance_subscr, 6);
    KO_OBJ_TYPE_SET_SLOT(o, iter, ko_obj_instance_getiter, 7);
    KO_OBJ_TYPE_SET_SLOT(o, buffer, instance_get_buffer, 8);
    // The dictionary of the class body is used itself, not copied, so the change made to __new__
    // through locals_map further down takes effect in the class.
    KO_OBJ_TYPE_SET_SLOT(o, locals_dict, KO_OBJ_TO_PTR(locals_dict), 9);
    if (bases_len > 0) {
        // One base is stored directly and several as the tuple, the two forms that each walk over
        // the parents tells apart.
        KO_OBJ_TYPE_SET_SLOT(o, parent, bases_len == 1 ? KO_OBJ_TO_PTR(bases_items[0]) : KO_OBJ_TO_PTR(bases_tuple), 10);
        if (base_protocol != nullptr) {
            KO_OBJ_TYPE_SET_SLOT(o, protocol, base_protocol, 11);
        }
    }

    // Descriptors switch on special accessors; __set_name__ calls happen once the class exists.
    ko_map_t *locals_map = ko_obj_dict_get_map(locals_dict);
    // Collected during the scan and called after it: a hook may add attributes to the class, which
    // would change the table while the loop goes through it.
    ko_obj_t set_name_list = KO_OBJ_NULL;
    for (size_t i = 0; i < locals_map->alloc; i++) {
        if (!ko_map_slot_is_filled(locals_map, i)) {
            continue;
        }
        ko_obj_t key = locals_map->table[i].key;
        ko_obj_t value = locals_map->table[i].value;
        if (!(o->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && value_is_descriptor(value)) {
            o->flags |= KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
        }
        ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
        ko_load_method_protected(value, KO_QSTR___set_name__, dest, true);
        if (dest[0] != KO_OBJ_NULL) {
            if (set_name_list == KO_OBJ_NULL) {
                set_name_list = ko_obj_new_list(0, nullptr);
            }
            // Each hook takes three entries: the function, its self and the attribute's name.
            ko_obj_list_append(set_name_list, dest[0]);
            ko_obj_list_append(set_name_list, dest[1]);
            ko_obj_list_append(set_name_list, key);
        }
    }

    const ko_obj_type_t *native_base = nullptr;
    // An instance has a single word for a native part, so class C(list, dict) is refused.
    if (instance_count_native_bases(o, &native_base) > 1) {
        ko_raise_TypeError(KO_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    // A plain function __new__ is a static method.
    ko_map_elem_t *elem = ko_map_lookup(locals_map, KO_OBJ_NEW_QSTR(KO_QSTR___new__), KO_MAP_LOOKUP);
    // As a plain function, __new__ would be bound by the lookup like any method. Wrapped, it comes
    // out as it is, and ko_obj_instance_make_new puts the class in front.
    if (elem != nullptr && ko_obj_is_fun(elem->value)) {
        elem->value = static_class_method_make_new(&ko_type_staticmethod, 1, 0, &elem->value);
    }

    if (set_name_list != KO_OBJ_NULL) {
        size_t n;
        ko_obj_t *items;
        ko_obj_list_get(set_name_list, &n, &items);
        for (size_t i = 0; i + 2 < n; i += 3) {
            // A method call with two arguments, __set_name__(owner, name), where the owner is the
            // new class.
            ko_obj_t call[4] = {items[i], items[i + 1], KO_OBJ_FROM_PTR(o), items[i + 2]};
            ko_call_method_n_kw(2, 0, call);
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// super

struct ko_obj_super_t {
    ko_obj_base_t base;
    // The class whose bases are searched; its own dictionary is skipped.
    ko_obj_t type;
    // The instance, or the class in a class method, that the methods found are bound to.
    ko_obj_t obj;
};

static void super_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_super_t *self = (ko_obj_super_t *)KO_OBJ_TO_PTR(self_in);
    ko_print_str(print, "<super: ");
    ko_obj_print_helper(print, self->type, PRINT_STR);
    ko_print_str(print, ", ");
    ko_obj_print_helper(print, self->obj, PRINT_STR);
    ko_print_str(print, ">");
}

static ko_obj_t super_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    // The compiler supplies both arguments for the zero-argument form.
    ko_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!ko_obj_is_exact_type(args[0], &ko_type_type)) {
        ko_raise_TypeError(KO_ERROR_TEXT("first argument to super() must be type"));
    }
    // In a class method the second argument is a class and is tested itself; for an instance its
    // type is tested.
    ko_obj_t obj_type = ko_obj_is_exact_type(args[1], &ko_type_type) ? args[1]
                                                                      : KO_OBJ_FROM_PTR(ko_obj_get_type(args[1]));
    // The lookup will read the object as an instance of a class derived from the first argument,
    // including its native part, so an unrelated object must be refused here.
    if (!ko_obj_is_subclass_fast(obj_type, args[0])) {
        ko_raise_type(&ko_type_TypeError);
    }
    ko_obj_super_t *o = ko_obj_malloc(ko_obj_super_t, &ko_type_super);
    o->type = args[0];
    o->obj = args[1];
    return KO_OBJ_FROM_PTR(o);
}

static void super_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        return; // only load
    }
    ko_obj_super_t *self = (ko_obj_super_t *)KO_OBJ_TO_PTR(self_in);
    const ko_obj_type_t *type = (const ko_obj_type_t *)KO_OBJ_TO_PTR(self->type);

    // super(C, cls) in a class method looks up at class level: nothing binds to a native part.
    bool obj_is_class = ko_obj_is_exact_type(self->obj, &ko_type_type);
    // For __init__ on an instance the make_new slot is asked for as well, so that a native base
    // answers with the sentinel. Other names use offset 0 and are found by name alone.
    class_lookup_data lookup = {(ko_obj_instance_t *)KO_OBJ_TO_PTR(self->obj), attr,
                                attr == KO_QSTR___init__ && !obj_is_class ? KO_OBJ_TYPE_OFFSETOF_SLOT(make_new) : 0,
                                dest, obj_is_class};

    // The search starts at the bases of the given class.
    if (KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (((const ko_obj_base_t *)parent)->type == &ko_type_tuple) {
            const ko_obj_tuple_t *parent_tuple = (const ko_obj_tuple_t *)parent;
            for (size_t i = 0; i < parent_tuple->len; i++) {
                const ko_obj_type_t *base = (const ko_obj_type_t *)KO_OBJ_TO_PTR(parent_tuple->items[i]);
                // object is left for the end, so it cannot answer before the bases listed after
                // it.
                if (base == &ko_type_object) {
                    continue;
                }
                ko_obj_class_lookup(&lookup, base);
                if (dest[0] != KO_OBJ_NULL) {
                    break;
                }
            }
        } else if (parent != &ko_type_object) {
            ko_obj_class_lookup(&lookup, (const ko_obj_type_t *)parent);
        }
    }
    if (dest[0] == KO_OBJ_NULL) {
        // object is native itself: with the make_new test still on, it could answer __init__ as if
        // it were a native base with data.
        lookup.slot_offset = 0;
        ko_obj_class_lookup(&lookup, &ko_type_object);
    }

    if (dest[0] == KO_OBJ_SENTINEL) {
        // super().__init__() of a native base creates the native part.
        dest[0] = KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
        // The instance becomes the first argument of the wrapper, which stores the new native
        // object in it.
        dest[1] = self->obj;
        return;
    }
    if (dest[0] == KO_OBJ_NULL) {
        return;
    }
    if (ko_obj_is_exact_type(dest[0], &ko_type_property)) {
        const ko_obj_t *proxy = ko_obj_property_get(dest[0], nullptr);
        if (proxy[0] == ko_const_none) {
            ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute"));
        }
        // The getter gets the original object, not the super object, so it sees the instance's own
        // attributes.
        dest[0] = ko_call_function_n_kw(proxy[0], 1, 0, &self->obj);
        dest[1] = KO_OBJ_NULL;
        return;
    }
    ko_obj_t get_method[4];
    ko_load_method_maybe(dest[0], KO_QSTR___get__, get_method);
    if (get_method[0] != KO_OBJ_NULL) {
        get_method[2] = self->obj;
        get_method[3] = KO_OBJ_FROM_PTR(ko_obj_get_type(self->obj));
        dest[0] = ko_call_method_n_kw(2, 0, get_method);
        // The result of __get__ is final; a self left in dest[1] would be passed to it as an extra
        // argument.
        dest[1] = KO_OBJ_NULL;
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_super, KO_QSTR_super, KO_TYPE_FLAG_NONE, make_new, super_make_new, print,
                         super_print, attr, super_attr);

void ko_load_super_method(qstr attr, ko_obj_t *dest) {
    // On entry dest[1] is the class and dest[2] the object; both are copied before dest receives
    // the answer. The super object can live on the stack because super_attr binds methods to obj,
    // so no pointer to it is left behind.
    ko_obj_super_t super = {{&ko_type_super}, dest[1], dest[2]};
    ko_load_method(KO_OBJ_FROM_PTR(&super), attr, dest);
}

// ---------------------------------------------------------------------------------------------
// Subclass tests

bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo) {
    for (;;) {
        // Tested first, so a class counts as a subclass of itself.
        if (object == classinfo) {
            return true;
        }
        if (!ko_obj_is_exact_type(object, &ko_type_type)) {
            return false;
        }
        const ko_obj_type_t *self = (const ko_obj_type_t *)object;
        // A class made without bases has no parent entry, so this walk does not lead it to object.
        // ko_obj_is_subclass covers that case with a test of its own.
        if (!KO_OBJ_TYPE_HAS_SLOT(self, parent)) {
            return false;
        }
        const void *parent = KO_OBJ_TYPE_GET_SLOT(self, parent);
        if (((const ko_obj_base_t *)parent)->type == &ko_type_tuple) {
            const ko_obj_tuple_t *parent_tuple = (const ko_obj_tuple_t *)parent;
            const ko_obj_t *item = parent_tuple->items;
            const ko_obj_t *top = item + parent_tuple->len - 1;
            // Earlier bases are searched by recursion, and the last one by going round the loop,
            // which saves stack on long chains of single bases.
            for (; item < top; ++item) {
                if (ko_obj_is_subclass_fast(*item, classinfo)) {
                    return true;
                }
            }
            object = *item;
        } else {
            object = parent;
        }
    }
}

static ko_obj_t ko_obj_is_subclass(ko_obj_t object, ko_obj_t classinfo) {
    size_t len;
    ko_obj_t *items;
    if (ko_obj_is_exact_type(classinfo, &ko_type_type)) {
        len = 1;
        // A single class is treated as an array of one, so both forms share the loop below.
        items = &classinfo;
    } else if (ko_obj_is_exact_type(classinfo, &ko_type_tuple)) {
        ko_obj_tuple_get(classinfo, &len, &items);
    } else {
        ko_raise_TypeError(KO_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        // Everything derives from object, including classes whose records do not say so. An empty
        // tuple runs no round and gives False.
        if (items[i] == KO_OBJ_FROM_PTR(&ko_type_object) || ko_obj_is_subclass_fast(object, items[i])) {
            return ko_const_true;
        }
    }
    return ko_const_false;
}

static ko_obj_t ko_builtin_issubclass(ko_obj_t object, ko_obj_t classinfo) {
    // Checked here and not in the shared function, because isinstance passes the type of its
    // object, which is a type already.
    if (!ko_obj_is_exact_type(object, &ko_type_type)) {
        ko_raise_TypeError(KO_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return ko_obj_is_subclass(object, classinfo);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_issubclass_obj, ko_builtin_issubclass);

static ko_obj_t ko_builtin_isinstance(ko_obj_t object, ko_obj_t classinfo) {
    return ko_obj_is_subclass(KO_OBJ_FROM_PTR(ko_obj_get_type(object)), classinfo);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_isinstance_obj, ko_builtin_isinstance);

// ---------------------------------------------------------------------------------------------
// Class creation

// The locals in force around a class body, put back however the body ends.
struct build_class_locals_node_t {
    // Stands first, so the address of the callback node is also that of the whole record, which
    // the restore function casts back.
    nlr_jump_callback_node_t callback;
    ko_obj_dict_t *locals;
};

static void build_class_restore_locals(void *ctx) {
    ko_locals_set(((build_class_locals_node_t *)ctx)->locals);
}

static ko_obj_t ko_builtin___build_class__(size_t n_args, const ko_obj_t *args) {
    // args[0] is the function that runs the class body, args[1] the name, and the rest are the
    // bases.
    ko_assert(2 <= n_args);
    // The body stores the class members into a fresh dict installed as locals. An exception in
    // the body must not leave that dict installed: the code after it would store its names there.
    build_class_locals_node_t node;
    node.locals = ko_locals_get();
    ko_obj_t class_locals = ko_obj_new_dict(0);
    // Registered before the new locals go in, so there is no moment at which an exception could
    // leave them in force.
    nlr_push_jump_callback(&node.callback, build_class_restore_locals);
    ko_locals_set((ko_obj_dict_t *)KO_OBJ_TO_PTR(class_locals));
    ko_obj_t cell = ko_call_function_0(args[0]);
    // Passing true runs the callback, so the normal end puts the old locals back by the same route
    // as an exception.
    nlr_pop_jump_callback(true);

    ko_obj_t meta;
    // Without bases the metaclass is type; otherwise the type of the first base decides.
    if (n_args == 2) {
        meta = KO_OBJ_FROM_PTR(&ko_type_type);
    } else {
        meta = KO_OBJ_FROM_PTR(ko_obj_get_type(args[2]));
    }
    ko_obj_t meta_args[3] = {args[1], ko_obj_new_tuple(n_args - 2, args + 2), class_locals};
    // With type as the metaclass this goes through type_call and type_make_new, whose
    // three-argument form reaches ko_obj_new_type.
    ko_obj_t new_class = ko_call_function_n_kw(meta, 3, 0, meta_args);

    // The __class__ cell of zero-argument super() gets the new class.
    if (cell != ko_const_none) {
        // The class exists just from here on, so the cell stays unset while the body and the
        // __set_name__ hooks run.
        ko_obj_cell_set(cell, new_class);
    }
    return new_class;
}
KO_DEFINE_CONST_FUN_OBJ_VAR(ko_builtin___build_class___obj, 2, ko_builtin___build_class__);

// ---------------------------------------------------------------------------------------------
// staticmethod and classmethod

static ko_obj_t static_class_method_make_new(const ko_obj_type_t *self, size_t n_args, size_t n_kw,
                                             const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    // self is the type being called, so one constructor serves both wrappers. They differ in the
    // type word alone, which tells the lookup whether to bind the class.
    ko_rom_obj_static_class_method_t *o = ko_obj_malloc(ko_rom_obj_static_class_method_t, self);
    o->fun = args[0];
    return KO_OBJ_FROM_PTR(o);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_staticmethod, KO_QSTR_staticmethod, KO_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_classmethod, KO_QSTR_classmethod, KO_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);
