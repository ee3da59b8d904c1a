// The runtime operations: names, attributes, operators with their small-int fast paths, calls,
// iteration, unpacking, imports, and the interpreter start-up. Everything here works on values
// and reports failure by raising; none of it keeps state outside ko_state_ctx.
#include "py/runtime.h"

#include "py/objdict.h"
#include "py/print.h"

// ---------------------------------------------------------------------------------------------
// Start-up

void ko_init(void) {
    // Order matters in two places: the name tables exist before __name__ is stored in dict_main,
    // and dict_main is initialised before it becomes the current locals and globals.
    qstr_init();
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    // Both exception objects are built in place inside the state, so neither needs a heap
    // allocation at the moment it is raised.
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_kbd_exception), &ko_type_KeyboardInterrupt);
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_reload_exception), &ko_type_ReloadException);
    KO_STATE_VM(ko_optimise_value) = 0;

    ko_obj_dict_init(&KO_STATE_VM(ko_loaded_modules_dict), 3);
    ko_obj_dict_init(&KO_STATE_VM(dict_main), 1);
    ko_obj_dict_store(KO_OBJ_FROM_PTR(&KO_STATE_VM(dict_main)), KO_OBJ_NEW_QSTR(KO_QSTR___name__),
                      KO_OBJ_NEW_QSTR(KO_QSTR___main__));
    // Null means that nothing overrides the builtins. load_global and load_global_uncached test
    // for exactly this before they use or record a cached builtin, so the pointer must be set
    // before the first name lookup.
    KO_STATE_VM(ko_module_builtins_override_dict) = nullptr;
    KO_STATE_VM(cwd_path) = KO_OBJ_NULL; // the current directory is set by the first os.chdir

    // Locals and globals are the same dict at the top level. ko_load_name compares the two
    // pointers and skips the locals lookup when they match.
    ko_locals_set(&KO_STATE_VM(dict_main));
    ko_globals_set(&KO_STATE_VM(dict_main));

    ko_obj_t path = ko_obj_new_list(0, nullptr);
    ko_obj_list_append(path, KO_OBJ_NEW_QSTR(KO_QSTR_));
    KO_STATE_VM(sys_mutable)[KO_SYS_MUTABLE_PATH] = path;
    ko_obj_list_init(ko_sys_argv_obj(), 0);
}

void ko_deinit(void) {}

// ---------------------------------------------------------------------------------------------
// Names

// A global name the cache could not answer: globals, then the builtins (the override dict that
// `builtins.x = ...` makes first, then the constant table). What is found is remembered, a
// builtin together with its absence from globals.
static __attribute__((noinline)) ko_obj_t load_global_uncached(ko_map_t *globals, ko_obj_t name) {
    // Globals are searched first so that a module can shadow a builtin. A hit records its slot,
    // which lets the next load_global of the same name return without a map lookup.
    ko_map_elem_t *elem = ko_map_lookup(globals, name, KO_MAP_LOOKUP);
    if (elem != nullptr) {
        ko_map_remember_name(globals, elem);
        return elem->value;
    }
    // A hit in the override dict is returned without being remembered. The cache has a form for a
    // slot in globals and a form for a constant builtin, and this value is neither.
    if (KO_STATE_VM(ko_module_builtins_override_dict) != nullptr) {
        elem = ko_map_lookup(&KO_STATE_VM(ko_module_builtins_override_dict)->map, name,
                             KO_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    elem = ko_map_lookup((ko_map_t *)&ko_module_builtins_globals.map, name, KO_MAP_LOOKUP);
    if (elem == nullptr) {
        ko_raise_msg(&ko_type_NameError, KO_ERROR_TEXT("name not defined"));
    }
    // The record says both that the name is absent from globals and that the constant table
    // answers for it. That second half holds only while there is no override dict, so nothing is
    // recorded once one exists.
    if (KO_STATE_VM(ko_module_builtins_override_dict) == nullptr) {
        ko_map_remember_absent(globals, name, elem);
    }
    return elem->value;
}

// Answers from the name cache where it can and otherwise calls load_global_uncached. An entry is a
// hint, not a promise: each hit is checked against the live table before its value is used, so an
// entry whose slot now holds another key falls through to the full lookup.
static inline __attribute__((always_inline)) ko_obj_t load_global(qstr qst) {
    ko_map_t *globals = &ko_globals_get()->map;
    ko_obj_t name = KO_OBJ_NEW_QSTR(qst);
    const ko_map_name_cache_entry_t &e = ko_map_name_cache_slot(globals, name);
    // The entry's map word is either the address of globals, with pos as a slot index, or that
    // address with its lowest bit set, with pos as a pointer to the builtin's element. This relies
    // on map addresses being even.
    if (e.map == (uintptr_t)globals) {
        // The table may have been replaced by a smaller one since the position was recorded, so
        // the index is checked against alloc before the slot is read. The key comparison then
        // catches a slot that has been given to another name.
        if (e.pos < globals->alloc && !globals->is_ordered) {
            const ko_map_elem_t *elem = &globals->table[e.pos];
            if (elem->key == name) {
                return elem->value;
            }
        }
    } else if (e.map == ((uintptr_t)globals | 1)) {
        // Absent from globals (see ko_map_remember_absent for when that record holds), found
        // in the constant builtins, which nothing overrides.
        const ko_map_elem_t *elem = (const ko_map_elem_t *)e.pos;
        // The key check guards against another name sharing this cache slot. The override test is
        // repeated here because the dict can be created after the record was made, and from then
        // on the constant table no longer has the last word.
        if (elem->key == name && globals->all_keys_are_qstrs && !globals->is_ordered &&
            KO_STATE_VM(ko_module_builtins_override_dict) == nullptr) {
            return elem->value;
        }
    }
    return load_global_uncached(globals, name);
}

ko_obj_t ko_load_global(qstr qst) {
    return load_global(qst);
}

ko_obj_t ko_load_name(qstr qst) {
    // In a class body, for example, locals and globals are different dicts, and a name missing
    // from locals is then looked up as a global. When they are the same dict, load_global alone
    // covers both steps.
    if (ko_locals_get() != ko_globals_get()) {
        ko_map_elem_t *elem =
            ko_map_lookup(&ko_locals_get()->map, KO_OBJ_NEW_QSTR(qst), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return load_global(qst);
}

ko_obj_t ko_load_build_class(void) {
    // An override of __build_class__ takes precedence, as for other builtins. Without one the
    // built-in object is returned directly, with no search of the constant table.
    if (KO_STATE_VM(ko_module_builtins_override_dict) != nullptr) {
        ko_map_elem_t *elem = ko_map_lookup(&KO_STATE_VM(ko_module_builtins_override_dict)->map,
                                            KO_OBJ_NEW_QSTR(KO_QSTR___build_class__), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return KO_OBJ_FROM_PTR(&ko_builtin___build_class___obj);
}

// Store into a name table: a name already there, found through the cache, takes the value in
// place; anything else goes through the dict (which refuses a fixed table), and where the name
// now is is remembered.
static inline __attribute__((always_inline)) void store_in_names(ko_obj_dict_t *dict, qstr qst,
                                                                ko_obj_t obj) {
    ko_obj_t name = KO_OBJ_NEW_QSTR(qst);
    ko_map_elem_t *elem = ko_map_cached_name(&dict->map, name);
    // A cached position in a fixed table must not be written through, so that case also takes the
    // slow path, where ko_ensure_not_fixed deals with it before anything changes.
    if (elem == nullptr || dict->map.is_fixed) {
        ko_ensure_not_fixed(dict);
        // Adding a name can make the table grow and move, so the element pointer is taken from
        // this lookup and its position is remembered afterwards. The value is filled in below, for
        // a new name and an old one alike.
        elem = ko_map_lookup(&dict->map, name, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        ko_map_remember_name(&dict->map, elem);
    }
    elem->value = obj;
}

void ko_store_name(qstr qst, ko_obj_t obj) {
    store_in_names(ko_locals_get(), qst, obj);
}

void ko_delete_name(qstr qst) {
    ko_obj_dict_delete(KO_OBJ_FROM_PTR(ko_locals_get()), KO_OBJ_NEW_QSTR(qst));
}

void ko_store_global(qstr qst, ko_obj_t obj) {
    store_in_names(ko_globals_get(), qst, obj);
}

void ko_delete_global(qstr qst) {
    ko_obj_dict_delete(KO_OBJ_FROM_PTR(ko_globals_get()), KO_OBJ_NEW_QSTR(qst));
}

// ---------------------------------------------------------------------------------------------
// Operators

[[noreturn]] static void raise_unsupported_operator(void) {
    ko_raise_TypeError(KO_ERROR_TEXT("unsupported type for operator"));
}

// Whether the string slot handles this heap object (str and bytes carry a stored hash).
static bool is_str_or_bytes_obj(ko_obj_t o) {
    return ko_obj_is_obj(o) && ko_obj_is_str_or_bytes(o);
}

// Tries the cases from cheapest to most general: not, small ints, string hashes, then the type's
// unary_op slot. A slot that returns KO_OBJ_NULL declines the operation, and the defaults after it
// decide between a fallback answer and a TypeError.
ko_obj_t ko_unary_op(ko_unary_op_t op, ko_obj_t arg) {
    // Handled before the type dispatch, so a unary_op slot is not asked for NOT through this
    // function; truth is decided by ko_obj_is_true and then inverted.
    if (op == KO_UNARY_OP_NOT) {
        return ko_obj_new_bool(!ko_obj_is_true(arg));
    }
    if (ko_obj_is_small_int(arg)) {
        ko_int_t val = KO_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case KO_UNARY_OP_BOOL: return ko_obj_new_bool(val != 0);
            // A small int is its own hash, its own positive and its own integer conversion, so the
            // argument goes back unchanged.
            case KO_UNARY_OP_HASH:
            case KO_UNARY_OP_POSITIVE:
            case KO_UNARY_OP_INT_MAYBE: return arg;
            case KO_UNARY_OP_NEGATIVE:
            case KO_UNARY_OP_ABS:
                if (op == KO_UNARY_OP_ABS && val >= 0) {
                    return arg;
                }
                // -KO_SMALL_INT_MIN does not fit a small int
                if (val == KO_SMALL_INT_MIN) {
                    return ko_obj_new_int(-val);
                }
                return KO_OBJ_NEW_SMALL_INT(-val);
            // ~val is -val - 1, which maps the small-int range onto itself, so no overflow check
            // is needed: ~5 is -6, and the largest value becomes the smallest.
            case KO_UNARY_OP_INVERT: return KO_OBJ_NEW_SMALL_INT(~val);
            default: ko_assert(!"unary op on small int"); return KO_OBJ_NULL;
        }
    }
    if (op == KO_UNARY_OP_HASH && ko_obj_is_qstr(arg)) {
        return KO_OBJ_NEW_SMALL_INT(qstr_hash(KO_OBJ_QSTR_VALUE(arg)));
    }
    if (op == KO_UNARY_OP_HASH && is_str_or_bytes_obj(arg)) {
        return KO_OBJ_NEW_SMALL_INT(ko_obj_str_get_hash(arg));
    }
    const ko_obj_type_t *type = ko_obj_get_type(arg);
    if (KO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        ko_obj_t result = KO_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != KO_OBJ_NULL) {
            return result;
        }
    } else if (op == KO_UNARY_OP_HASH) {
        // Objects without operators hash by identity.
        return KO_OBJ_NEW_SMALL_INT((ko_uint_t)arg);
    }
    // An object whose type does not define truth counts as true.
    if (op == KO_UNARY_OP_BOOL) {
        return ko_const_true;
    }
    // The MAYBE operations are questions rather than demands: KO_OBJ_NULL tells the caller that
    // the object has no such conversion, and the caller chooses what to do about it.
    if (op == KO_UNARY_OP_INT_MAYBE || op == KO_UNARY_OP_FLOAT_MAYBE) {
        return KO_OBJ_NULL;
    }
    raise_unsupported_operator();
}

// Returns true when x * y does not fit 32 signed bits, and leaves *res untouched in that case. The
// test divides the limit by one factor instead of multiplying first, since signed overflow is
// undefined in C++. For example, with x = 65536 and y = 32768, max / y is 65535, x is larger, and
// overflow is reported.
bool ko_mul_ko_int_t_overflow(ko_int_t x, ko_int_t y, ko_int_t *res) {
    if (x == 0) {
        *res = 0;
        return false;
    }
    const ko_int_t max = 0x7fffffff;
    const ko_int_t min = -max - 1;
    if (x > 0) {
        if (y > 0) {
            if (x > max / y) {
                return true;
            }
        } else if (y < min / x) {
            return true;
        }
    } else {
        if (y > 0) {
            if (x < min / y) {
                return true;
            }
        } else if (y != 0 && y < max / x) {
            // Both factors are negative here, so the product is positive and max is the limit.
            // With x = -1 and y = min, max / x is -max, y is below it, and the one unrepresentable
            // product is caught. A zero y is excluded first because its product always fits.
            return true;
        }
    }
    *res = x * y;
    return false;
}

// The same operation done by the int type on arbitrary-precision values.
static ko_obj_t int_binary_op_big(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    return KO_OBJ_TYPE_GET_SLOT(&ko_type_int, binary_op)(op, lhs, rhs);
}

// Both operands must be small ints. Results that may leave the small-int range go through
// ko_obj_new_int, and those that may not even fit ko_int_t are handed to int_binary_op_big with
// the original objects.
static ko_obj_t small_int_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    ko_int_t x = KO_OBJ_SMALL_INT_VALUE(lhs);
    ko_int_t y = KO_OBJ_SMALL_INT_VALUE(rhs);
    // Ints are immutable, so x += y is the same as x + y. The subtraction of enum values works
    // because the in-place operators are laid out in the same order as the plain ones; a new
    // operator must be added to both groups at the same position.
    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
        op = (ko_binary_op_t)(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case KO_BINARY_OP_LESS: return ko_obj_new_bool(x < y);
        case KO_BINARY_OP_MORE: return ko_obj_new_bool(x > y);
        case KO_BINARY_OP_LESS_EQUAL: return ko_obj_new_bool(x <= y);
        case KO_BINARY_OP_MORE_EQUAL: return ko_obj_new_bool(x >= y);
        // Or, xor and and of two sign-extended small ints stay within the small-int range, so the
        // result can be tagged without a check.
        case KO_BINARY_OP_OR: return KO_OBJ_NEW_SMALL_INT(x | y);
        case KO_BINARY_OP_XOR: return KO_OBJ_NEW_SMALL_INT(x ^ y);
        case KO_BINARY_OP_AND: return KO_OBJ_NEW_SMALL_INT(x & y);
        case KO_BINARY_OP_LSHIFT:
            if (y < 0) {
                ko_raise_ValueError(KO_ERROR_TEXT("negative shift count"));
            }
            // The limits are shifted right instead of x being shifted left, so the check itself
            // cannot overflow. For y = 4, x must lie between KO_SMALL_INT_MIN >> 4 and
            // KO_SMALL_INT_MAX >> 4. The shift is then done on the unsigned value, which is well
            // defined for a negative x. Counts above 31 go to the big-integer path.
            if (y <= 31 && x <= (KO_SMALL_INT_MAX >> y) && x >= (KO_SMALL_INT_MIN >> y)) {
                return KO_OBJ_NEW_SMALL_INT((ko_int_t)((ko_uint_t)x << y));
            }
            return int_binary_op_big(op, lhs, rhs);
        case KO_BINARY_OP_RSHIFT:
            if (y < 0) {
                ko_raise_ValueError(KO_ERROR_TEXT("negative shift count"));
            }
            // Shifting a 32-bit value by 32 or more is undefined in C++. A count of 31 already
            // leaves just the sign, so clamping gives the mathematically right answer: 5 >> 40 is
            // 0 and -5 >> 40 is -1.
            if (y > 31) {
                y = 31;
            }
            return KO_OBJ_NEW_SMALL_INT(x >> y);
        case KO_BINARY_OP_ADD: return ko_obj_new_int(x + y);
        case KO_BINARY_OP_SUBTRACT: return ko_obj_new_int(x - y);
        case KO_BINARY_OP_MULTIPLY: {
            ko_int_t res;
            if (ko_mul_ko_int_t_overflow(x, y, &res)) {
                return int_binary_op_big(op, lhs, rhs);
            }
            return ko_obj_new_int(res);
        }
        case KO_BINARY_OP_FLOOR_DIVIDE:
        case KO_BINARY_OP_MODULO:
        case KO_BINARY_OP_DIVMOD: {
            if (y == 0) {
                ko_raise_ZeroDivisionError();
            }
            // Floor semantics: the remainder takes the sign of the divisor.
            ko_int_t q = x / y, r = x % y;
            // C++ division truncates towards zero, so the pair is corrected when the remainder is
            // non-zero and its sign differs from the divisor's. For -7 and 2, q = -3 and r = -1
            // become -4 and 1; for 7 and -2, q = -3 and r = 1 become -4 and -1. For -7 and -2 the
            // signs agree and nothing changes.
            if (r != 0 && ((r < 0) != (y < 0))) {
                q -= 1;
                r += y;
            }
            if (op == KO_BINARY_OP_FLOOR_DIVIDE) {
                // The quotient can exceed the small-int range by one, when the smallest small int
                // is divided by -1, so it is not tagged directly. The remainder is smaller in
                // magnitude than the divisor and can be.
                return ko_obj_new_int(q);
            }
            if (op == KO_BINARY_OP_MODULO) {
                return KO_OBJ_NEW_SMALL_INT(r);
            }
            ko_obj_t tuple[2] = {ko_obj_new_int(q), KO_OBJ_NEW_SMALL_INT(r)};
            return ko_obj_new_tuple(2, tuple);
        }
        case KO_BINARY_OP_TRUE_DIVIDE:
            if (y == 0) {
                ko_raise_ZeroDivisionError();
            }
            return ko_obj_new_float((ko_float_t)x / (ko_float_t)y);
        case KO_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, so the base is converted and the float code
            // takes over.
            if (y < 0) {
                return ko_obj_float_binary_op(op, (ko_float_t)x, rhs);
            }
            // Exponentiation by squaring: ans collects the powers of base that match the set bits
            // of y. For 3 ** 5, ans becomes 3, base goes to 9 and then 81, and ans ends as 3 * 81
            // = 243. On any overflow the partial result is dropped and the whole power is
            // recomputed from lhs and rhs as big integers.
            ko_int_t ans = 1;
            ko_int_t base = x;
            while (y != 0) {
                if (y & 1) {
                    if (ko_mul_ko_int_t_overflow(ans, base, &ans)) {
                        return int_binary_op_big(op, lhs, rhs);
                    }
                    // Leaving at the last bit avoids one more squaring that nobody needs. That
                    // squaring could overflow and send a result that fits to the big-integer path.
                    if (y == 1) {
                        break;
                    }
                }
                y >>= 1;
                if (ko_mul_ko_int_t_overflow(base, base, &base)) {
                    return int_binary_op_big(op, lhs, rhs);
                }
            }
            return ko_obj_new_int(ans);
        }
        default: raise_unsupported_operator();
    }
}

// Membership in a list or tuple, scanned in place in the order its iterator would give. The
// length and items are read again after each equality test that may run an __eq__, which may
// change the list.
__attribute__((noinline)) static bool seq_contains(ko_obj_t seq, bool is_list, ko_obj_t value) {
    // The index i is shared with the inner loop, which runs over small ints without reloading
    // anything. Searching for 3 in [1, 2, x], the inner loop passes indices 0 and 1, stops at x,
    // and ko_obj_equal compares x. Only then are the length and items fetched again.
    for (size_t i = 0;; i++) {
        size_t len;
        ko_obj_t *items;
        if (is_list) {
            ko_obj_list_get(seq, &len, &items);
        } else {
            ko_obj_tuple_get(seq, &len, &items);
        }
        if (ko_obj_is_small_int(value)) {
            // A small int equals another small int only when the words are the same, and
            // comparing them runs no code.
            for (; i < len && ko_obj_is_small_int(items[i]); i++) {
                if (items[i] == value) {
                    return true;
                }
            }
        }
        // This also covers a list that an __eq__ has shortened: the fresh length is compared
        // before items[i] is read.
        if (i >= len) {
            return false;
        }
        if (ko_obj_equal(items[i], value)) {
            return true;
        }
    }
}

// Operators that do not depend on the left type come first (equality, identity, exception
// matching), then the small-int fast paths, then the type's binary_op slot. KO_OBJ_NULL from the
// slot means the type declines, after which the in-place and membership fallbacks are tried before
// a TypeError is raised.
ko_obj_t ko_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    if (op == KO_BINARY_OP_EQUAL || op == KO_BINARY_OP_NOT_EQUAL) {
        return ko_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KO_BINARY_OP_IS) {
        return ko_obj_new_bool(lhs == rhs);
    }
    if (op == KO_BINARY_OP_EXCEPTION_MATCH) {
        if (ko_obj_is_exception_type(rhs)) {
            return ko_obj_new_bool(ko_obj_exception_match(lhs, rhs));
        }
        if (ko_obj_is_exact_type(rhs, &ko_type_tuple)) {
            size_t n;
            ko_obj_t *items;
            ko_obj_tuple_get(rhs, &n, &items);
            // The whole tuple is validated before any matching. Otherwise a bad entry would be
            // reported or not depending on whether an earlier entry happened to match: with
            // (ValueError, 3) the TypeError is raised even for a ValueError.
            for (size_t i = 0; i < n; i++) {
                if (!ko_obj_is_exception_type(items[i])) {
                    raise_unsupported_operator();
                }
            }
            for (size_t i = 0; i < n; i++) {
                if (ko_obj_exception_match(lhs, items[i])) {
                    return ko_const_true;
                }
            }
            return ko_const_false;
        }
        raise_unsupported_operator();
    }

    if (ko_obj_is_small_int(lhs)) {
        if (ko_obj_is_small_int(rhs)) {
            return small_int_binary_op(op, lhs, rhs);
        }
        if (ko_obj_is_float(rhs)) {
            ko_obj_t res = ko_obj_float_binary_op(op, (ko_float_t)KO_OBJ_SMALL_INT_VALUE(lhs), rhs);
            // The float code returns KO_OBJ_NULL for an operator it does not implement. The null
            // must be turned into an exception here, because callers of ko_binary_op expect a real
            // object.
            if (res == KO_OBJ_NULL) {
                raise_unsupported_operator();
            }
            return res;
        }
    }

    if (op == KO_BINARY_OP_IN) {
        // The container decides membership.
        ko_obj_t tmp = lhs;
        // From here on lhs is the container and rhs the value sought, so the type looked up below
        // is the container's. The fallback at the end relies on the same swapped order.
        lhs = rhs;
        rhs = tmp;
        op = KO_BINARY_OP_CONTAINS;
    }

    const ko_obj_type_t *type = ko_obj_get_type(lhs);
    if (KO_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        ko_obj_t res = KO_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
        if (res != KO_OBJ_NULL) {
            // A large result (a repeated sequence, say) leaves pointers into the heap in the
            // dead frames just below; they are cleared before later calls build frames over them.
            if (KO_STATE_MEM(gc_scrub_pending) & GC_SCRUB_IN_CALL) {
                gc_scrub_below_caller();
            }
            return res;
        }
        // A type without its own in-place form gets the plain operator: x += y becomes x + y, and
        // the caller stores the new object. The type has already had its chance at the in-place
        // form above, so a mutable type can still update itself.
        if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
            ko_binary_op_t plain = (ko_binary_op_t)(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
            res = KO_OBJ_TYPE_GET_SLOT(type, binary_op)(plain, lhs, rhs);
            if (res != KO_OBJ_NULL) {
                return res;
            }
        }
    }

    if (op == KO_BINARY_OP_CONTAINS) {
        // Membership by iteration, for containers without their own test.
        bool is_list = ko_obj_is_exact_type(lhs, &ko_type_list);
        if (is_list || ko_obj_is_exact_type(lhs, &ko_type_tuple)) {
            return ko_obj_new_bool(seq_contains(lhs, is_list, rhs));
        }
        // The iterator may live in this stack buffer, which saves a heap allocation. That is sound
        // because the iterator is not used after this function returns.
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iter = ko_getiter(lhs, &iter_buf);
        ko_obj_t next;
        while ((next = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
            if (ko_obj_equal(next, rhs)) {
                return ko_const_true;
            }
        }
        return ko_const_false;
    }
    raise_unsupported_operator();
}

// ---------------------------------------------------------------------------------------------
// Calls

ko_obj_t ko_call_function_0(ko_obj_t fun) { return ko_call_function_n_kw(fun, 0, 0, nullptr); }

ko_obj_t ko_call_function_1(ko_obj_t fun, ko_obj_t arg) {
    return ko_call_function_n_kw(fun, 1, 0, &arg);
}

ko_obj_t ko_call_function_2(ko_obj_t fun, ko_obj_t arg1, ko_obj_t arg2) {
    ko_obj_t args[2] = {arg1, arg2};
    return ko_call_function_n_kw(fun, 2, 0, args);
}

// Every call ends here. args holds n_args positional values followed by n_kw pairs of name and
// value, so n_args + 2 * n_kw words in all; the type's call slot interprets them.
ko_obj_t ko_call_function_n_kw(ko_obj_t fun_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const ko_obj_type_t *type = ko_obj_get_type(fun_in);
    if (KO_OBJ_TYPE_HAS_SLOT(type, call)) {
        return KO_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    ko_raise_TypeError(KO_ERROR_TEXT("object not callable"));
}

// Takes the layout ko_load_method leaves: args[0] is the function, args[1] is self or KO_OBJ_NULL,
// and the arguments start at args[2]. With a self and two arguments, the call passes three values
// starting at args + 1; without one, it passes two starting at args + 2. Nothing is copied.
ko_obj_t ko_call_method_n_kw(size_t n_args, size_t n_kw, const ko_obj_t *args) {
    int adjust = (args[1] == KO_OBJ_NULL) ? 0 : 1;
    return ko_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// For callers whose self does not sit directly before the arguments. The words are copied into one
// block with self in front, because the call slot expects a contiguous array. Keyword pairs are
// counted twice in n_words, as each is a name and a value.
ko_obj_t ko_call_method_self_n_kw(ko_obj_t meth, ko_obj_t self, size_t n_args, size_t n_kw,
                                  const ko_obj_t *args) {
    size_t n_words = n_args + 2 * n_kw;
    ko_obj_t *array = (ko_obj_t *)ko_pystack_alloc(sizeof(ko_obj_t) * (1 + n_words));
    array[0] = self;
    memcpy(array + 1, args, n_words * sizeof(ko_obj_t));
    ko_obj_t res = ko_call_function_n_kw(meth, n_args + 1, n_kw, array);
    ko_pystack_free(array);
    return res;
}

// The argument array of a call with * and ** arguments, built at the top of the pystack so that
// it can grow in place.
struct call_args_t {
    ko_obj_t *args;
    size_t alloc;
    size_t len;
};

// Makes room for extra more words. Growth doubles the block, or goes straight to the needed size
// if that is larger: with alloc = 4 and len = 4, one more word gives 8 and ten more give 14. It
// works only while the array is the newest pystack block, so whatever runs between two pushes must
// release its own pystack blocks first.
static void call_args_ensure(call_args_t *a, size_t extra) {
    if (a->len + extra <= a->alloc) {
        return;
    }
    size_t new_alloc = a->alloc * 2;
    if (new_alloc < a->len + extra) {
        new_alloc = a->len + extra;
    }
    // The array is the newest pystack allocation: freeing it and taking a larger block at the
    // same address keeps its contents.
    ko_pystack_free(a->args);
    ko_obj_t *grown = (ko_obj_t *)ko_pystack_alloc(new_alloc * sizeof(ko_obj_t));
    ko_assert(grown == a->args);
    a->alloc = new_alloc;
}

static void call_args_push(call_args_t *a, ko_obj_t o) {
    call_args_ensure(a, 1);
    a->args[a->len++] = o;
}

// Flattens a call with * and ** arguments into one plain array and calls with it. For f(1, *t,
// k=2), n_args_n_kw is 0x102 and args holds f, 1, t, k, 2 and a small-int bitmap with the value 2,
// whose bit 1 marks t as the starred argument. A ** argument appears as a pair whose name is
// KO_OBJ_NULL.
ko_obj_t ko_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ko_obj_t *args) {
    ko_obj_t fun = *args++;
    ko_obj_t self = KO_OBJ_NULL;
    if (have_self) {
        self = *args++;
    }
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    ko_uint_t star_args = (ko_uint_t)KO_OBJ_SMALL_INT_VALUE(args[n_args + 2 * n_kw]);

    // Estimate the final size so that the array rarely has to grow.
    size_t n_alloc = (have_self ? 1 : 0) + n_args + 2 * n_kw;
    for (size_t i = 0; i < n_args; i++) {
        if (star_args & (1u << i)) {
            ko_obj_t len = ko_obj_len_maybe(args[i]);
            // The starred argument was already counted as one word, so its length replaces that
            // one: f(1, *t) with three items in t gives 2 + 3 - 1 = 4. An iterable without a known
            // length keeps its single word, and the array grows as its items arrive.
            if (len != KO_OBJ_NULL) {
                n_alloc += KO_OBJ_SMALL_INT_VALUE(len);
                n_alloc -= 1;
            }
        }
    }
    for (size_t i = 0; i < n_kw; i++) {
        ko_obj_t key = args[n_args + 2 * i];
        ko_obj_t value = args[n_args + 2 * i + 1];
        if (key == KO_OBJ_NULL && ko_obj_is_dict_or_ordereddict(value)) {
            size_t len = ko_obj_dict_len(value);
            n_alloc += 2 * len;
            n_alloc -= 2;
        }
    }
    // A call such as f(*()) comes to 1 + 0 - 1 = 0 words, and this keeps the block from being
    // empty.
    if (n_alloc == 0) {
        n_alloc = 1;
    }

    call_args_t a;
    a.args = (ko_obj_t *)ko_pystack_alloc(n_alloc * sizeof(ko_obj_t));
    a.alloc = n_alloc;
    a.len = 0;
    if (self != KO_OBJ_NULL) {
        a.args[a.len++] = self;
    }

    // Without starred arguments the positional values are copied in one go; the estimate above
    // already counted each of them, so no room check is needed.
    if (star_args == 0) {
        memcpy(a.args + a.len, args, n_args * sizeof(ko_obj_t));
        a.len += n_args;
    } else {
        for (size_t i = 0; i < n_args; i++) {
            ko_obj_t arg = args[i];
            if (!(star_args & (1u << i))) {
                call_args_push(&a, arg);
            } else if (ko_obj_is_tuple_compatible(arg) || ko_obj_is_exact_type(arg, &ko_type_list)) {
                size_t len;
                ko_obj_t *items;
                ko_obj_get_array(arg, &len, &items);
                call_args_ensure(&a, len);
                memcpy(a.args + a.len, items, len * sizeof(ko_obj_t));
                a.len += len;
            } else {
                ko_obj_iter_buf_t iter_buf;
                ko_obj_t iterable = ko_getiter(arg, &iter_buf);
                ko_obj_t item;
                while ((item = ko_iternext(iterable)) != KO_OBJ_STOP_ITERATION) {
                    call_args_push(&a, item);
                }
            }
        }
    }
    // Fixes the border between positional and keyword words. All positional arguments must be in
    // the array by now, since what follows is read as name and value pairs.
    size_t pos_args_len = a.len;

    call_args_ensure(&a, 2 * n_kw);
    for (size_t i = 0; i < n_kw; i++) {
        ko_obj_t key = args[n_args + 2 * i];
        ko_obj_t value = args[n_args + 2 * i + 1];
        if (key != KO_OBJ_NULL) {
            call_args_push(&a, key);
            call_args_push(&a, value);
        } else if (ko_obj_is_dict_or_ordereddict(value)) {
            ko_map_t *map = ko_obj_dict_get_map(value);
            for (size_t j = 0; j < map->alloc; j++) {
                if (ko_map_slot_is_filled(map, j)) {
                    ko_obj_t k = map->table[j].key;
                    // Keyword names are passed as qstrs, so a key that is an ordinary string
                    // object is interned before it goes into the array.
                    if (!ko_obj_is_qstr(k)) {
                        k = ko_obj_str_intern_checked(k);
                    }
                    call_args_push(&a, k);
                    call_args_push(&a, map->table[j].value);
                }
            }
        } else {
            // A general mapping: iterate its keys() and index it.
            ko_obj_t dest[3];
            ko_load_method(value, KO_QSTR_keys, dest);
            ko_obj_t iterable = ko_getiter(ko_call_method_n_kw(0, 0, dest), nullptr);
            ko_obj_t k;
            while ((k = ko_iternext(iterable)) != KO_OBJ_STOP_ITERATION) {
                ko_obj_t interned = ko_obj_is_qstr(k) ? k : ko_obj_str_intern_checked(k);
                call_args_push(&a, interned);
                ko_load_method(value, KO_QSTR___getitem__, dest);
                // The mapping is indexed with its own key k, not with the interned copy that is
                // passed as the keyword name. The slot is filled after ko_load_method, which sets
                // up the first two words of dest.
                dest[2] = k;
                call_args_push(&a, ko_call_method_n_kw(1, 0, dest));
            }
        }
    }

    // The keyword count is recomputed from the array, because one ** argument may have expanded to
    // any number of pairs, including none.
    ko_obj_t res = ko_call_function_n_kw(fun, pos_args_len, (a.len - pos_args_len) / 2, a.args);
    ko_pystack_free(a.args);
    return res;
}

// Calls fun and contains whatever it raises: the exception is printed and KO_OBJ_NULL returned, so
// callers must test for null before using the result. nlr_pop has to run before the normal return,
// since the handler record lives in this stack frame.
ko_obj_t ko_call_function_1_protected(ko_obj_t fun, ko_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t ret = ko_call_function_1(fun, arg);
        nlr_pop();
        return ret;
    }
    ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
    return KO_OBJ_NULL;
}

ko_obj_t ko_call_function_2_protected(ko_obj_t fun, ko_obj_t arg1, ko_obj_t arg2) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t ret = ko_call_function_2(fun, arg1, arg2);
        nlr_pop();
        return ret;
    }
    ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
    return KO_OBJ_NULL;
}

// ---------------------------------------------------------------------------------------------
// Attributes

void ko_convert_member_lookup(ko_obj_t self, const ko_obj_type_t *type, ko_obj_t member,
                              ko_obj_t *dest) {
    // Small ints, qstrs and other values that are not heap objects have no type word to inspect
    // and cannot bind. In the branches that do not bind, dest[1] is left as it was, so the caller
    // must have set it to KO_OBJ_NULL beforehand, as ko_load_method_maybe does.
    if (!ko_obj_is_obj(member)) {
        dest[0] = member;
        return;
    }
    const ko_obj_type_t *m_type = ((ko_obj_base_t *)KO_OBJ_TO_PTR(member))->type;
    if (m_type->flags & KO_TYPE_FLAG_BINDS_SELF) {
        if ((m_type->flags & KO_TYPE_FLAG_BUILTIN_FUN) && (type->flags & KO_TYPE_FLAG_INSTANCE_TYPE)) {
            // A native function stored in a Python class is not a method of its instances.
            dest[0] = member;
        } else {
            dest[0] = member;
            dest[1] = self;
        }
    } else if (m_type == &ko_type_staticmethod) {
        dest[0] = (ko_obj_t)((ko_rom_obj_static_class_method_t *)KO_OBJ_TO_PTR(member))->fun;
    } else if (m_type == &ko_type_classmethod) {
        // The class passed on is self when self is itself a class, and otherwise the type of self,
        // so C.make() and C().make() both receive C. Without a self, the type given by the caller
        // stands.
        if (self != KO_OBJ_NULL) {
            const ko_obj_type_t *self_type = ko_obj_get_type(self);
            type = self_type == &ko_type_type ? (const ko_obj_type_t *)KO_OBJ_TO_PTR(self) : self_type;
        }
        dest[0] = (ko_obj_t)((ko_rom_obj_static_class_method_t *)KO_OBJ_TO_PTR(member))->fun;
        dest[1] = KO_OBJ_FROM_PTR(type);
    } else if (m_type == &ko_type_property && !(type->flags & KO_TYPE_FLAG_INSTANCE_TYPE) &&
               self != KO_OBJ_NULL) {
        // A property of a native type is read on the spot: the getter runs, and its result goes
        // into dest[0] as a plain value without a self. The getter may raise, so a lookup can fail
        // with exceptions other than AttributeError. For instance types the property object itself
        // is handed back by the last branch.
        size_t n;
        const ko_obj_t *proxy = ko_obj_property_get(member, &n);
        if (proxy[0] == ko_const_none) {
            ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = ko_call_function_n_kw(proxy[0], 1, 0, &self);
    } else {
        dest[0] = member;
    }
}

// Reports the result in two words. dest[0] is KO_OBJ_NULL when nothing was found; otherwise it is
// the value, and dest[1] is either KO_OBJ_NULL or the self to put before the arguments. This pair
// can go straight to ko_call_method_n_kw, which avoids creating a bound method for each call.
void ko_load_method_maybe(ko_obj_t obj, qstr attr, ko_obj_t *dest) {
    dest[0] = KO_OBJ_NULL;
    dest[1] = KO_OBJ_NULL;
    const ko_obj_type_t *type = ko_obj_get_type(obj);

    // Native iterators keep their next function in the iter slot rather than in a dict, so
    // __next__ is answered with the generic next builtin bound to the object.
    if (attr == KO_QSTR___next__ && (type->flags & (KO_TYPE_FLAG_ITER_IS_ITERNEXT | KO_TYPE_FLAG_ITER_IS_CUSTOM))) {
        dest[0] = KO_OBJ_FROM_PTR(&ko_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, attr)) {
        KO_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // KO_OBJ_SENTINEL in dest[1] is the attr slot's way of asking for the ordinary search in
        // locals_dict. Any other value makes the slot's answer final, including not found. The
        // marker must be cleared before the search, or it would be taken for a self.
        if (dest[1] != KO_OBJ_SENTINEL) {
            return;
        }
        dest[1] = KO_OBJ_NULL;
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        ko_map_t *locals_map = &KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        ko_map_elem_t *elem = ko_map_lookup(locals_map, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            if (ko_obj_is_exact_type(elem->value, &ko_type_property) &&
                !(type->flags & KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
                return;
            }
            ko_convert_member_lookup(obj, type, elem->value, dest);
        }
    }
}

void ko_load_method(ko_obj_t base, qstr attr, ko_obj_t *dest) {
    ko_load_method_maybe(base, attr, dest);
    if (dest[0] == KO_OBJ_NULL) {
        ko_raise_AttributeError(KO_ERROR_TEXT("no such attribute"));
    }
}

// Unlike ko_load_method, this returns one object, so a function and its self have to be wrapped in
// a bound method. Plain values come back as they are.
ko_obj_t ko_load_attr(ko_obj_t base, qstr attr) {
    ko_obj_t dest[2];
    ko_load_method(base, attr, dest);
    if (dest[1] == KO_OBJ_NULL) {
        return dest[0];
    }
    return ko_obj_new_bound_meth(dest[0], dest[1]);
}

// Like ko_load_method_maybe, but a raised AttributeError is reported as not found. With
// catch_all_exc set, every exception is treated so; without it, the others are raised again for
// the caller's handler.
void ko_load_method_protected(ko_obj_t obj, qstr attr, ko_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        // A lookup that raised part way (a property getter, say) found nothing.
        dest[0] = dest[1] = KO_OBJ_NULL;
        if (!catch_all_exc &&
            !ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(KO_OBJ_FROM_PTR(nlr.ret_val))),
                                     KO_OBJ_FROM_PTR(&ko_type_AttributeError))) {
            nlr_jump(nlr.ret_val);
        }
    }
}

// Stores an attribute, or deletes it when value is KO_OBJ_NULL. The attr slot is told that this is
// not a load by KO_OBJ_SENTINEL in dest[0], and it confirms success by setting that word to
// KO_OBJ_NULL. Anything left unconfirmed ends in the AttributeError below.
void ko_store_attr(ko_obj_t base, qstr attr, ko_obj_t value) {
    const ko_obj_type_t *type = ko_obj_get_type(base);
    if (KO_OBJ_TYPE_HAS_SLOT(type, attr)) {
        ko_obj_t dest[2] = {KO_OBJ_SENTINEL, value};
        KO_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == KO_OBJ_NULL) {
            return;
        }
    } else if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        ko_map_t *locals_map = &KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        ko_map_elem_t *elem = ko_map_lookup(locals_map, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP);
        if (elem != nullptr && ko_obj_is_exact_type(elem->value, &ko_type_property)) {
            // The property's functions are ordered getter, setter, deleter. The count n is checked
            // before each access, because the array may be shorter than three; a missing entry and
            // None are treated alike, as an attribute that cannot be set or deleted.
            size_t n;
            const ko_obj_t *proxy = ko_obj_property_get(elem->value, &n);
            if (value == KO_OBJ_NULL) {
                if (n >= 3 && proxy[2] != ko_const_none) {
                    ko_call_function_n_kw(proxy[2], 1, 0, &base);
                    return;
                }
            } else if (n >= 2 && proxy[1] != ko_const_none) {
                ko_obj_t args[2] = {base, value};
                ko_call_function_n_kw(proxy[1], 2, 0, args);
                return;
            }
        }
    }
    ko_raise_AttributeError(KO_ERROR_TEXT("no such attribute"));
}

// ---------------------------------------------------------------------------------------------
// Iteration

// The iterator of a type: its own next function, or the generic stream line iterator.
static ko_fun_1_t type_get_iternext(const ko_obj_type_t *type) {
    // The stream value is a mask that includes the ITERNEXT bit, so it is compared as a whole and
    // tested first. In the other order a stream type would match the ITERNEXT test, and its iter
    // slot would be called as a next function.
    if ((type->flags & KO_TYPE_FLAG_ITER_IS_STREAM) == KO_TYPE_FLAG_ITER_IS_STREAM) {
        return ko_stream_unbuffered_iter;
    }
    if (type->flags & KO_TYPE_FLAG_ITER_IS_ITERNEXT) {
        return (ko_fun_1_t)KO_OBJ_TYPE_GET_SLOT(type, iter);
    }
    if (type->flags & KO_TYPE_FLAG_ITER_IS_CUSTOM) {
        return ((const ko_getiter_iternext_custom_t *)KO_OBJ_TYPE_GET_SLOT(type, iter))->iternext;
    }
    return nullptr;
}

// Returns an iterator for o_in or raises TypeError. A caller that passes iter_buf must keep it
// alive as long as the iterator, since the iterator may be built inside it; with a null iter_buf,
// space is taken from the heap when it is needed.
ko_obj_t ko_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    ko_assert(o_in != KO_OBJ_NULL);
    const ko_obj_type_t *type = ko_obj_get_type(o_in);

    // These types are their own iterators, so the object itself is returned and the buffer stays
    // unused.
    if ((type->flags & KO_TYPE_FLAG_ITER_IS_STREAM) == KO_TYPE_FLAG_ITER_IS_ITERNEXT ||
        (type->flags & KO_TYPE_FLAG_ITER_IS_STREAM) == KO_TYPE_FLAG_ITER_IS_STREAM) {
        return o_in;
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, iter)) {
        ko_getiter_fun_t getiter;
        if (type->flags & KO_TYPE_FLAG_ITER_IS_CUSTOM) {
            getiter = ((const ko_getiter_iternext_custom_t *)KO_OBJ_TYPE_GET_SLOT(type, iter))->getiter;
        } else {
            getiter = (ko_getiter_fun_t)KO_OBJ_TYPE_GET_SLOT(type, iter);
        }
        if (iter_buf == nullptr && getiter != ko_obj_instance_getiter) {
            iter_buf = m_new_obj(ko_obj_iter_buf_t);
        }
        ko_obj_t iter = getiter(o_in, iter_buf);
        // A null result does not fail yet: the object may still support __getitem__, which is
        // tried next.
        if (iter != KO_OBJ_NULL) {
            return iter;
        }
    }

    // An object with __getitem__ iterates by index.
    ko_obj_t dest[2];
    ko_load_method_maybe(o_in, KO_QSTR___getitem__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(ko_obj_iter_buf_t);
        }
        return ko_obj_new_getitem_iter(dest, iter_buf);
    }
    ko_raise_TypeError(KO_ERROR_TEXT("object not iterable"));
}

// Ends an iteration in one of two ways, and the caller must be ready for both: native iterators
// return KO_OBJ_STOP_ITERATION, while a __next__ method lets its StopIteration exception through.
// This saves setting up an exception handler; ko_iternext does that work and reports both endings
// alike.
ko_obj_t ko_iternext_allow_raise(ko_obj_t o_in) {
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    if ((type->flags & KO_TYPE_FLAG_ITER_IS_STREAM) == KO_TYPE_FLAG_ITER_IS_ITERNEXT) {
        // The common kind, every built-in iterator and generators: the slot is the function.
        KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
        return ((ko_fun_1_t)KO_OBJ_TYPE_GET_SLOT(type, iter))(o_in);
    }
    ko_fun_1_t iternext = type_get_iternext(type);
    if (iternext != nullptr) {
        KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
        return iternext(o_in);
    }
    ko_obj_t dest[2];
    ko_load_method_maybe(o_in, KO_QSTR___next__, dest);
    if (dest[0] == KO_OBJ_NULL) {
        ko_raise_TypeError(KO_ERROR_TEXT("object not an iterator"));
    }
    return ko_call_method_n_kw(0, 0, dest);
}

ko_obj_t ko_iternext(ko_obj_t o_in) {
    ko_stack_check_inline();
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    if ((type->flags & KO_TYPE_FLAG_ITER_IS_STREAM) == KO_TYPE_FLAG_ITER_IS_ITERNEXT) {
        // The argument is cleared before every native step, so that a value left by an earlier
        // iterator is not mistaken for this one's return value when ko_resume reads it.
        KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
        return ((ko_fun_1_t)KO_OBJ_TYPE_GET_SLOT(type, iter))(o_in);
    }
    ko_fun_1_t iternext = type_get_iternext(type);
    if (iternext != nullptr) {
        KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
        return iternext(o_in);
    }
    ko_obj_t dest[2];
    ko_load_method_maybe(o_in, KO_QSTR___next__, dest);
    if (dest[0] == KO_OBJ_NULL) {
        ko_raise_TypeError(KO_ERROR_TEXT("object not an iterator"));
    }
    // A __next__ written in Python signals its end by raising. The exception is caught here, its
    // value saved in stop_iteration_arg, and the sentinel returned; any other exception is raised
    // again.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t ret = ko_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return ret;
    }
    ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
    if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)),
                                KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
        KO_STATE_THREAD(stop_iteration_arg) = ko_obj_exception_get_value(exc);
        return KO_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

// Advances an iterator or generator by sending a value or throwing an exception into it; exactly
// one of the two must be given. The result says whether *ret_val is a yielded value, the final
// value or an exception to raise. Generators have their own resume, and everything else is driven
// through its next function or its __next__, send, close and throw methods.
ko_vm_return_kind_t ko_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value,
                              ko_obj_t *ret_val) {
    ko_assert((send_value != KO_OBJ_NULL) ^ (throw_value != KO_OBJ_NULL));
    const ko_obj_type_t *type = ko_obj_get_type(self_in);

    if (type == &ko_type_gen_instance) {
        return ko_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }

    ko_fun_1_t iternext = type_get_iternext(type);
    // Sending None is the same as asking for the next item, so a native iterator can serve it
    // without having a send method. At the end, the value left in stop_iteration_arg becomes the
    // result, or None if there is none.
    if (iternext != nullptr && send_value == ko_const_none) {
        KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
        ko_obj_t ret = iternext(self_in);
        if (ret != KO_OBJ_STOP_ITERATION) {
            *ret_val = ret;
            return KO_VM_RETURN_YIELD;
        }
        ko_obj_t arg = KO_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg == KO_OBJ_NULL ? ko_const_none : arg;
        return KO_VM_RETURN_NORMAL;
    }

    ko_obj_t dest[3];
    // An exception raised by __next__, StopIteration included, propagates from this call; it is
    // not turned into a return kind here.
    if (send_value == ko_const_none) {
        ko_load_method_maybe(self_in, KO_QSTR___next__, dest);
        if (dest[0] != KO_OBJ_NULL) {
            *ret_val = ko_call_method_n_kw(0, 0, dest);
            return KO_VM_RETURN_YIELD;
        }
    }

    if (send_value != KO_OBJ_NULL) {
        ko_load_method(self_in, KO_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = ko_call_method_n_kw(1, 0, dest);
        return KO_VM_RETURN_YIELD;
    }

    ko_assert(throw_value != KO_OBJ_NULL);
    // GeneratorExit asks the iterator to finish, so close() is called and the result counts as a
    // normal return. Other exceptions go to throw(), whose result counts as a yielded value.
    if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(throw_value)),
                                KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
        ko_load_method_maybe(self_in, KO_QSTR_close, dest);
        if (dest[0] != KO_OBJ_NULL) {
            *ret_val = ko_call_method_n_kw(0, 0, dest);
            return KO_VM_RETURN_NORMAL;
        }
    } else {
        ko_load_method_maybe(self_in, KO_QSTR_throw, dest);
        if (dest[0] != KO_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = ko_call_method_n_kw(1, 0, dest);
            return KO_VM_RETURN_YIELD;
        }
    }

    // The object has no method to receive the exception, so it goes back to the caller. A
    // StopIteration is replaced by a RuntimeError, because the caller could otherwise take it for
    // the ordinary end of the iteration.
    if (ko_obj_exception_match(throw_value, KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
        *ret_val = ko_obj_new_exception_msg(&ko_type_RuntimeError,
                                            KO_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = ko_make_raise_obj(throw_value);
    }
    return KO_VM_RETURN_EXCEPTION;
}

// ---------------------------------------------------------------------------------------------
// Unpacking

[[noreturn]] static void raise_unpack_count(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("wrong number of values to unpack"));
}

// Fills items back to front: a, b, c = (1, 2, 3) leaves 3, 2, 1. Tuples and lists are checked for
// length before anything is written, while an iterator may have filled part of items by the time
// the count proves wrong.
void ko_unpack_sequence(ko_obj_t seq_in, size_t num, ko_obj_t *items) {
    if (ko_obj_is_tuple_compatible(seq_in) || ko_obj_is_exact_type(seq_in, &ko_type_list)) {
        size_t seq_len;
        ko_obj_t *seq_items;
        ko_obj_get_array(seq_in, &seq_len, &seq_items);
        if (seq_len != num) {
            raise_unpack_count();
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(seq_in, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        ko_obj_t el = ko_iternext(iterable);
        if (el == KO_OBJ_STOP_ITERATION) {
            raise_unpack_count();
        }
        items[num - 1 - i] = el;
    }
    // One extra step detects surplus values. It also means that an endless iterator is advanced
    // just num + 1 times before the error.
    if (ko_iternext(iterable) != KO_OBJ_STOP_ITERATION) {
        raise_unpack_count();
    }
}

// Unpacks around a starred target. The low byte of num_in counts the targets before the star and
// the next byte those after it. As in ko_unpack_sequence, the order is reversed: a, *b, c = [1, 2,
// 3, 4] has num_in = 0x101 and leaves 4, [2, 3], 1.
void ko_unpack_ex(ko_obj_t seq_in, size_t num_in, ko_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    if (ko_obj_is_tuple_compatible(seq_in) || ko_obj_is_exact_type(seq_in, &ko_type_list)) {
        size_t seq_len;
        ko_obj_t *seq_items;
        ko_obj_get_array(seq_in, &seq_len, &seq_items);
        if (seq_len < num_left + num_right) {
            raise_unpack_count();
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[seq_len - 1 - i];
        }
        items[num_right] = ko_obj_new_list(seq_len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(seq_in, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        ko_obj_t item = ko_iternext(iterable);
        if (item == KO_OBJ_STOP_ITERATION) {
            raise_unpack_count();
        }
        items[num_left + num_right + 1 - 1 - i] = item;
    }
    // An iterator does not reveal its length, so everything after the left targets is collected
    // first, and the right targets are then taken from the end of the list. In the example above,
    // rest is [2, 3, 4], 4 moves to items[0], and the list is cut to [2, 3].
    ko_obj_t rest = ko_obj_new_list(0, nullptr);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_STOP_ITERATION) {
        ko_obj_list_append(rest, item);
    }
    size_t rest_len;
    ko_obj_t *rest_items;
    ko_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        raise_unpack_count();
    }
    items[num_right] = rest;
    for (size_t i = 0; i < num_right; i++) {
        items[num_right - 1 - i] = rest_items[rest_len - num_right + i];
    }
    // The list is shortened last, after the right-hand values have been copied out of its tail.
    ko_obj_list_set_len(rest, rest_len - num_right);
}

// ---------------------------------------------------------------------------------------------
// Imports

ko_obj_t ko_import_name(qstr name, ko_obj_t fromlist, ko_obj_t level) {
    ko_obj_t args[5];
    args[0] = KO_OBJ_NEW_QSTR(name);
    args[1] = KO_OBJ_FROM_PTR(ko_globals_get());
    args[2] = ko_const_none;
    args[3] = fromlist;
    args[4] = level;
    if (KO_STATE_VM(ko_module_builtins_override_dict) != nullptr) {
        ko_map_elem_t *elem = ko_map_lookup(&KO_STATE_VM(ko_module_builtins_override_dict)->map,
                                            KO_OBJ_NEW_QSTR(KO_QSTR___import__), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            return ko_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return ko_builtin___import___default(5, args);
}

ko_obj_t ko_import_from(ko_obj_t module, qstr name) {
    ko_obj_t dest[2];
    ko_load_method_maybe(module, name, dest);
    // A self means that the lookup found something to be bound, and an import has to yield a
    // single object.
    if (dest[1] != KO_OBJ_NULL) {
        return ko_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != KO_OBJ_NULL) {
        return dest[0];
    }
    // Not an attribute: in a package it may be a submodule not imported yet.
    ko_load_method_maybe(module, KO_QSTR___path__, dest);
    if (dest[0] == KO_OBJ_NULL) {
        ko_raise_msg_varg(&ko_type_ImportError, KO_ERROR_TEXT("can't import name %q"), name);
    }
    ko_obj_t pkg_name_obj = ko_load_attr(module, KO_QSTR___name__);
    size_t pkg_len;
    const char *pkg_name = ko_obj_str_get_data(pkg_name_obj, &pkg_len);
    size_t name_len;
    const char *name_str = (const char *)qstr_data(name, &name_len);
    // For package a.b and name c this is 3 + 1 + 1 = 5 bytes, a.b.c. There is no terminator, since
    // qstr_from_strn takes the length; the name is interned before the scratch buffer is released.
    size_t dot_len = pkg_len + 1 + name_len;
    char *dotted = (char *)ko_pystack_alloc(dot_len);
    memcpy(dotted, pkg_name, pkg_len);
    dotted[pkg_len] = '.';
    memcpy(dotted + pkg_len + 1, name_str, name_len);
    qstr dotted_q = qstr_from_strn(dotted, dot_len);
    ko_pystack_free(dotted);
    // The true fromlist makes the import return the submodule itself; without one, __import__
    // returns the top-level package. Level 0 makes the dotted name absolute.
    return ko_import_name(dotted_q, ko_const_true, KO_OBJ_NEW_SMALL_INT(0));
}

// Binds the module's names in the current locals, skipping those that begin with an underscore.
// The hash table is walked by slot, so empty slots have to be passed over.
void ko_import_all(ko_obj_t module) {
    ko_map_t *map = ko_obj_dict_get_map(KO_OBJ_FROM_PTR(ko_obj_module_get_globals(module)));
    for (size_t i = 0; i < map->alloc; i++) {
        if (ko_map_slot_is_filled(map, i)) {
            qstr name = ko_obj_str_get_qstr(map->table[i].key);
            if (*qstr_str(name) != '_') {
                ko_store_name(name, map->table[i].value);
            }
        }
    }
}
