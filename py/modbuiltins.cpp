// The builtins module: the names every program sees without an import. The module and its table
// are constant data; stores into the module go to the override dict in the interpreter state.
#include "genhdr/kversion.generated.h"
#include "extmod/vfs.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"

#include <cmath>

// ---------------------------------------------------------------------------------------------
// Simple functions

static ko_obj_t ko_builtin_abs(ko_obj_t o_in) { return ko_unary_op(KO_UNARY_OP_ABS, o_in); }
// Wraps the C function in a constant function object. The suffix of the macro name fixes the arity
// (0 to 3 arguments, a range, or keywords), so the C functions here index args without checking
// its length. The module table at the end of the file points at these objects, not at the C
// functions.
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_abs_obj, ko_builtin_abs);

// Stops at the first false item and leaves the rest of the iterator unconsumed. An empty iterable
// never enters the loop body and gives True.
static ko_obj_t ko_builtin_all(ko_obj_t o_in) {
    // Working space for the iterator, kept in this frame. The iterator may live inside it, so
    // iterable must not be stored or returned beyond this call.
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(o_in, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_STOP_ITERATION) {
        if (!ko_obj_is_true(item)) {
            return ko_const_false;
        }
    }
    return ko_const_true;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_all_obj, ko_builtin_all);

// The mirror of all(): stops at the first true item, and an empty iterable gives False.
static ko_obj_t ko_builtin_any(ko_obj_t o_in) {
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(o_in, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_STOP_ITERATION) {
        if (ko_obj_is_true(item)) {
            return ko_const_true;
        }
    }
    return ko_const_false;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_any_obj, ko_builtin_any);

// Calls str.format with the interned text {:#b} as self and the number as the one argument,
// because the % operator that hex() and oct() rely on has no binary conversion. The # asks for the
// prefix, so 5 gives 0b101.
static ko_obj_t ko_builtin_bin(ko_obj_t o_in) {
    ko_obj_t args[] = {KO_OBJ_NEW_QSTR(KO_QSTR__brace_open__colon__hash_b_brace_close_), o_in};
    return ko_call_function_n_kw(KO_OBJ_FROM_PTR(&str_format_obj), 2, 0, args);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_bin_obj, ko_builtin_bin);

static ko_obj_t ko_builtin_callable(ko_obj_t o_in) { return ko_obj_new_bool(ko_obj_is_callable(o_in)); }
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_callable_obj, ko_builtin_callable);

static ko_obj_t ko_builtin_chr(ko_obj_t o_in) {
    // The cast to unsigned lets one comparison reject both ends of the range: -1 becomes the
    // largest ko_uint_t value, which is above 0x10ffff like any other value that is too large.
    ko_uint_t c = (ko_uint_t)ko_obj_get_int(o_in);
    if (c >= 0x110000) {
        ko_raise_ValueError(KO_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes are enough because UTF-8 needs at most four for a code point below 0x110000. The
    // buffer is fixed and cannot grow, so the range check has to come first. No terminator is
    // stored; the length is passed on instead.
    VSTR_FIXED(buf, 4);
    vstr_add_char(&buf, (uint32_t)c);
    return ko_obj_new_str_via_qstr(buf.buf, buf.len);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_chr_obj, ko_builtin_chr);

// Builds the list in one of two ways. Without an argument it reads the keys of the local
// namespace; with one it probes the object with every interned name, so the cost grows with the
// number of interned strings and not with the size of the object.
static ko_obj_t ko_builtin_dir(size_t n_args, const ko_obj_t *args) {
    ko_obj_t dir = ko_obj_new_list(0, nullptr);
    if (n_args == 0) {
        // The names of the current local namespace, in slot order.
        ko_map_t *map = &ko_locals_get()->map;
        // Filled slots can be scattered through the table, so the walk runs to alloc and skips the
        // empty ones.
        for (size_t i = 0; i < map->alloc; i++) {
            if (ko_map_slot_is_filled(map, i)) {
                ko_obj_list_append(dir, map->table[i].key);
            }
        }
    } else {
        // Every name some interned string spells, in id order, that the object answers to.
        size_t total = QSTR_TOTAL();
        // Ids 0 and 1 are not probed. The total is read once before the loop, so a name interned
        // while the loop runs is not visited.
        for (size_t q = 2; q < total; q++) {
            // Cleared afresh for each name: a dest[0] that is still null after the lookup is the
            // only sign that the object has no such attribute, and a leftover value would list a
            // name wrongly.
            ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
            ko_load_method_protected(args[0], q, dest, true);
            if (dest[0] != KO_OBJ_NULL) {
                ko_obj_list_append(dir, KO_OBJ_NEW_QSTR(q));
            }
        }
    }
    return dir;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_dir_obj, 0, 1, ko_builtin_dir);

static ko_obj_t ko_builtin_divmod(ko_obj_t o1_in, ko_obj_t o2_in) {
    return ko_binary_op(KO_BINARY_OP_DIVMOD, o1_in, o2_in);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_divmod_obj, ko_builtin_divmod);

static ko_obj_t ko_builtin_hash(ko_obj_t o_in) { return ko_unary_op(KO_UNARY_OP_HASH, o_in); }
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_hash_obj, ko_builtin_hash);

// Evaluates the interned format %#x with the modulo operator, as a program would write it; the #
// adds the prefix, so 255 gives 0xff. oct() works the same way with %#o.
static ko_obj_t ko_builtin_hex(ko_obj_t o_in) {
    return ko_binary_op(KO_BINARY_OP_MODULO, KO_OBJ_NEW_QSTR(KO_QSTR__percent__hash_x), o_in);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_hex_obj, ko_builtin_hex);

static ko_obj_t ko_builtin_oct(ko_obj_t o_in) {
    return ko_binary_op(KO_BINARY_OP_MODULO, KO_OBJ_NEW_QSTR(KO_QSTR__percent__hash_o), o_in);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_oct_obj, ko_builtin_oct);

static ko_obj_t ko_builtin_id(ko_obj_t o_in) { return ko_obj_id(o_in); }
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_id_obj, ko_builtin_id);

static ko_obj_t ko_builtin_len(ko_obj_t o_in) { return ko_obj_len(o_in); }
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_len_obj, ko_builtin_len);

// Passes no iterator buffer, unlike the loops in this file, because the iterator is returned to
// the program and must outlive this frame.
static ko_obj_t ko_builtin_iter(ko_obj_t o_in) { return ko_getiter(o_in, nullptr); }
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_iter_obj, ko_builtin_iter);

// Steps the iterator once and turns the end sentinel KO_OBJ_STOP_ITERATION into a StopIteration
// exception. The sentinel is internal and must not reach a program as a value.
static ko_obj_t ko_builtin_next(ko_obj_t o) {
    ko_obj_t ret;
    const ko_obj_type_t *type;
    // The type pointer is assigned inside the condition, after ko_obj_is_obj has shown that the
    // value really is a pointer to an object. Only the branch taken when both tests hold may use
    // it.
    if (ko_obj_is_obj(o) && ((type = ((const ko_obj_base_t *)KO_OBJ_TO_PTR(o))->type)->flags &
                             KO_TYPE_FLAG_ITER_IS_STREAM) == KO_TYPE_FLAG_ITER_IS_ITERNEXT) {
        // An iterator with a next function of its own (generators, the built-in iterators) is
        // stepped directly, as ko_iternext_allow_raise would.
        KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
        ret = ((ko_fun_1_t)KO_OBJ_TYPE_GET_SLOT(type, iter))(o);
    } else {
        ret = ko_iternext_allow_raise(o);
    }
    if (ret == KO_OBJ_STOP_ITERATION) {
        // The argument comes from the thread state, where an iterator can leave the value it
        // finished with. That is why the direct path above clears the field before stepping:
        // otherwise a value left by an earlier iterator would be attached to this exception.
        ko_raise_StopIteration(KO_STATE_THREAD(stop_iteration_arg));
    }
    return ret;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_next_obj, ko_builtin_next);

// Counts characters for a str but bytes for other data. A str holding only U+00E9 is two bytes
// long yet one character, and gives 233. A str of any other length skips the else branch, which
// belongs to the outer test, and ends at the TypeError.
static ko_obj_t ko_builtin_ord(ko_obj_t o_in) {
    size_t len;
    const uint8_t *str = (const uint8_t *)ko_obj_str_get_data(o_in, &len);
    if (ko_obj_is_str(o_in)) {
        if (utf8_charlen(str, len) == 1) {
            return KO_OBJ_NEW_SMALL_INT(utf8_get_char(str));
        }
    } else if (len == 1) {
        return KO_OBJ_NEW_SMALL_INT(str[0]);
    }
    ko_raise_TypeError(KO_ERROR_TEXT("ord expects a character"));
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_ord_obj, ko_builtin_ord);

// Three arguments are allowed by the registered range so that the call reaches this function and
// fails with NotImplementedError, not with an argument count error.
static ko_obj_t ko_builtin_pow(size_t n_args, const ko_obj_t *args) {
    if (n_args == 3) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("3-arg pow() not supported"));
    }
    return ko_binary_op(KO_BINARY_OP_POWER, args[0], args[1]);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_pow_obj, 2, 3, ko_builtin_pow);

// Prints the object in repr form into a growing buffer instead of the console: vstr_init_print
// ties print to vstr, so everything the print helper writes is collected there and then becomes
// the string. The 16 is only the starting size.
static ko_obj_t ko_builtin_repr(ko_obj_t o_in) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ko_obj_print_helper(&print, o_in, PRINT_REPR);
    return ko_obj_new_str_from_vstr(&vstr);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_repr_obj, ko_builtin_repr);

// Returns the namespace dict itself with no copy made here, so a store into the result is a store
// into the namespace. locals() does the same with the local namespace.
static ko_obj_t ko_builtin_globals(void) { return KO_OBJ_FROM_PTR(ko_globals_get()); }
KO_DEFINE_CONST_FUN_OBJ_0(ko_builtin_globals_obj, ko_builtin_globals);

static ko_obj_t ko_builtin_locals(void) { return KO_OBJ_FROM_PTR(ko_locals_get()); }
KO_DEFINE_CONST_FUN_OBJ_0(ko_builtin_locals_obj, ko_builtin_locals);

// Adds from left to right with the running value as the left operand, so the type of the start
// value decides which addition is tried first. An empty iterable returns the start value
// unchanged, or 0 if none was given.
static ko_obj_t ko_builtin_sum(size_t n_args, const ko_obj_t *args) {
    ko_obj_t value = n_args == 1 ? KO_OBJ_NEW_SMALL_INT(0) : args[1];
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(args[0], &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_STOP_ITERATION) {
        value = ko_binary_op(KO_BINARY_OP_ADD, value, item);
    }
    return value;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_sum_obj, 1, 2, ko_builtin_sum);

// Builds a new list from the iterable through the list constructor and sorts that list in place,
// so the argument itself is not reordered. The keywords are handed unread to the list sort, which
// is where they are interpreted.
static ko_obj_t ko_builtin_sorted(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    if (n_args > 1) {
        ko_raise_TypeError(KO_ERROR_TEXT("must use keyword argument for key function"));
    }
    ko_obj_t self = KO_OBJ_TYPE_GET_SLOT(&ko_type_list, make_new)(&ko_type_list, 1, 0, args);
    ko_obj_list_sort(1, &self, kwargs);
    return self;
}
KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_sorted_obj, 1, ko_builtin_sorted);

// ---------------------------------------------------------------------------------------------
// Attributes

static ko_obj_t ko_builtin_getattr(size_t n_args, const ko_obj_t *args) {
    qstr attr = ko_obj_str_get_qstr(args[1]);
    ko_obj_t dest[2];
    // With a default, both slots must be null before the protected lookup, since a null dest[0]
    // afterwards means the attribute is absent. Without a default, ko_load_method is relied on to
    // raise for a missing name, so its result is not tested.
    if (n_args > 2) {
        dest[0] = dest[1] = KO_OBJ_NULL;
        ko_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == KO_OBJ_NULL) {
            return args[2];
        }
    } else {
        ko_load_method(args[0], attr, dest);
    }
    // A lookup can yield a method and its self as two separate values, which spares an allocation
    // when the method is called at once. Here the result leaves as one object, so the pair is
    // joined into a bound method. A null dest[1] means that dest[0] is already the complete value.
    if (dest[1] != KO_OBJ_NULL) {
        return ko_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_getattr_obj, 2, 3, ko_builtin_getattr);

static ko_obj_t ko_builtin_setattr(ko_obj_t base, ko_obj_t attr, ko_obj_t value) {
    ko_store_attr(base, ko_obj_str_get_qstr(attr), value);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_3(ko_builtin_setattr_obj, ko_builtin_setattr);

// Uses the same protected lookup as getattr() with a default, but reports only whether dest[0] was
// filled. The attribute is really looked up, so code behind it, such as a property getter, may
// run.
static ko_obj_t ko_builtin_hasattr(ko_obj_t object_in, ko_obj_t attr_in) {
    qstr attr = ko_obj_str_get_qstr(attr_in);
    ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_load_method_protected(object_in, attr, dest, false);
    return ko_obj_new_bool(dest[0] != KO_OBJ_NULL);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_hasattr_obj, ko_builtin_hasattr);

// ---------------------------------------------------------------------------------------------
// min, max, round

static ko_obj_t ko_builtin_min_max(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs, ko_binary_op_t op) {
    // Shared by min() and max(), which differ only in the comparison passed as op. For max(3, 7,
    // 7), 3 is taken first, 7 replaces it because 7 > 3 holds, and the second 7 does not because 7
    // > 7 is false.
    ko_map_elem_t *key_elem = ko_map_lookup(kwargs, KO_OBJ_NEW_QSTR(KO_QSTR_key), KO_MAP_LOOKUP);
    ko_obj_t key_fn = key_elem == nullptr ? KO_OBJ_NULL : key_elem->value;
    ko_obj_t best_key = KO_OBJ_NULL;
    ko_obj_t best_obj = KO_OBJ_NULL;

    // Handles one candidate. The key is computed once per item and kept beside the best item, so
    // the key function is not called again for later comparisons. A null best_obj means nothing
    // has been seen yet, and the first item is then taken without a comparison.
    auto consider = [&](ko_obj_t item) {
        ko_obj_t key = key_fn == KO_OBJ_NULL ? item : ko_call_function_1_hot(key_fn, item);
        // Only the object True replaces the best item, so ties keep the earliest.
        if (best_obj == KO_OBJ_NULL || ko_binary_op(op, key, best_key) == ko_const_true) {
            best_key = key;
            best_obj = item;
        }
    };

    // A single argument is taken as an iterable; two or more are the candidates themselves. Only
    // the iterable can be empty, so the default keyword is looked up in this branch alone. The
    // registration demands at least one argument, which means the other branch always sees two or
    // more and sets best_obj.
    if (n_args == 1) {
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iterable = ko_getiter(args[0], &iter_buf);
        ko_obj_t item;
        while ((item = ko_iternext(iterable)) != KO_OBJ_STOP_ITERATION) {
            consider(item);
        }
        if (best_obj == KO_OBJ_NULL) {
            ko_map_elem_t *default_elem =
                ko_map_lookup(kwargs, KO_OBJ_NEW_QSTR(KO_QSTR_default), KO_MAP_LOOKUP);
            if (default_elem != nullptr) {
                best_obj = default_elem->value;
            } else {
                ko_raise_ValueError(KO_ERROR_TEXT("arg is an empty sequence"));
            }
        }
    } else {
        for (size_t i = 0; i < n_args; i++) {
            consider(args[i]);
        }
    }
    return best_obj;
}

static ko_obj_t ko_builtin_max(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    return ko_builtin_min_max(n_args, args, kwargs, KO_BINARY_OP_MORE);
}
KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_max_obj, 1, ko_builtin_max);

static ko_obj_t ko_builtin_min(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    return ko_builtin_min_max(n_args, args, kwargs, KO_BINARY_OP_LESS);
}
KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_min_obj, 1, ko_builtin_min);

static ko_obj_t ko_builtin_round(size_t n_args, const ko_obj_t *args) {
    ko_obj_t o_in = args[0];
    // Integers are rounded with integer operations alone, so large values lose no digits to a
    // float. With no digit count, or one that is zero or positive, an integer is already exact and
    // is returned as it is.
    if (ko_obj_is_int(o_in)) {
        if (n_args <= 1) {
            return o_in;
        }
        ko_int_t num_dig = ko_obj_get_int(args[1]);
        if (num_dig >= 0) {
            return o_in;
        }
        // Round to a multiple of m = 10 ** -ndigits, ties to the even multiple.
        ko_obj_t mult = ko_binary_op(KO_BINARY_OP_POWER, KO_OBJ_NEW_SMALL_INT(10), KO_OBJ_NEW_SMALL_INT(-num_dig));
        // The division is exact, since mult is a power of ten of at least 10 and therefore even. A
        // remainder equal to half_mult is then a true tie.
        ko_obj_t half_mult = ko_binary_op(KO_BINARY_OP_FLOOR_DIVIDE, mult, KO_OBJ_NEW_SMALL_INT(2));
        ko_obj_t modulo = ko_binary_op(KO_BINARY_OP_MODULO, o_in, mult);
        // The multiple at or below the input, because the modulo takes the sign of the positive
        // mult. For 27 and -1 digits, modulo is 7 and rounded is 20; for -27, modulo is 3 and
        // rounded is -30. Negative values therefore need no separate case.
        ko_obj_t rounded = ko_binary_op(KO_BINARY_OP_SUBTRACT, o_in, modulo);
        if (ko_obj_is_true(ko_binary_op(KO_BINARY_OP_MORE, half_mult, modulo))) {
            return rounded;
        }
        if (ko_obj_is_true(ko_binary_op(KO_BINARY_OP_MORE, modulo, half_mult))) {
            return ko_binary_op(KO_BINARY_OP_ADD, rounded, mult);
        }
        // Reached only on a tie. The parity of the quotient tells whether the lower multiple is
        // the even one: 25 gives quotient 2, so 20 stays; 35 gives 3, so 30 moves up to 40; -25
        // gives -3, which is odd, so -30 moves up to -20.
        ko_obj_t quotient = ko_binary_op(KO_BINARY_OP_FLOOR_DIVIDE, o_in, mult);
        ko_obj_t odd = ko_binary_op(KO_BINARY_OP_AND, quotient, KO_OBJ_NEW_SMALL_INT(1));
        return ko_obj_is_true(odd) ? ko_binary_op(KO_BINARY_OP_ADD, rounded, mult) : rounded;
    }
    // Floats are scaled, rounded to a whole number and scaled back: 3.14159 with 2 digits becomes
    // 314.159, then 314, then 3.14. In the default rounding mode nearbyintf sends ties to the even
    // side, so 2.5 gives 2. With a digit count the result stays a float; without one it is an int.
    ko_float_t val = ko_obj_get_float(o_in);
    if (n_args > 1) {
        ko_int_t num_dig = ko_obj_get_int(args[1]);
        ko_float_t mult = powf(10.0f, (ko_float_t)num_dig);
        return ko_obj_new_float(nearbyintf(val * mult) / mult);
    }
    return ko_obj_new_int_from_float(nearbyintf(val));
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_round_obj, 1, 2, ko_builtin_round);

// ---------------------------------------------------------------------------------------------
// print, input, __repl_print__

static ko_obj_t ko_builtin_print(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // These names index the parsed args array, so their order must match the rows of allowed_args
    // below.
    enum { ARG_sep, ARG_end, ARG_flush };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_sep, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR__space_)}},
        {KO_QSTR_end, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR__0x0a_)}},
        {KO_QSTR_flush, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[KO_ARRAY_SIZE(allowed_args)];
    // Passes zero positional arguments to the parser: the positional values are what gets printed,
    // and only the keywords are parsed here.
    ko_arg_parse_all(0, nullptr, kw_args, KO_ARRAY_SIZE(allowed_args), allowed_args, args);

    size_t sep_len, end_len;
    // Both texts are fetched before the first value is printed and are written with explicit
    // lengths, so they may contain zero bytes. The separator goes before every value but the
    // first, and the end text is written even when there are no values.
    const char *sep_data = ko_obj_str_get_data(args[ARG_sep].u_obj, &sep_len);
    const char *end_data = ko_obj_str_get_data(args[ARG_end].u_obj, &end_len);
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            ko_plat_print.print_strn(ko_plat_print.data, sep_data, sep_len);
        }
        ko_obj_print_helper(&ko_plat_print, pos_args[i], PRINT_STR);
    }
    ko_plat_print.print_strn(ko_plat_print.data, end_data, end_len);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_print_obj, 0, ko_builtin_print);

// Prints the prompt itself, in str form, and gives readline an empty one, so the prompt may be any
// printable object. The two control-key results become exceptions; otherwise the collected line is
// returned as a str.
static ko_obj_t ko_builtin_input(size_t n_args, const ko_obj_t *args) {
    if (n_args == 1) {
        ko_obj_print_helper(&ko_plat_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    if (ret == 3) { // Ctrl-C
        ko_raise_type(&ko_type_KeyboardInterrupt);
    }
    // Ctrl-D counts as end of input only when nothing has been typed. With text on the line this
    // test fails and the text is returned like a finished line.
    if (ret == 4 && line.len == 0) { // Ctrl-D on an empty line
        ko_raise_type(&ko_type_EOFError);
    }
    return ko_obj_new_str_from_vstr(&line);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_input_obj, 0, 1, ko_builtin_input);

// Echoes the value of an expression typed at the prompt. None prints nothing and leaves _ as it
// was, so a call without a result does not wipe out the previous value. The store comes after the
// printing, so if printing raises, _ keeps its old value too.
static ko_obj_t ko_builtin___repl_print__(ko_obj_t o) {
    if (o != ko_const_none) {
        ko_obj_print_helper(&ko_plat_print, o, PRINT_REPR);
        ko_print_str(&ko_plat_print, "\n");
        // The last echoed value is reachable as _ through the builtins override.
        ko_store_attr(KO_OBJ_FROM_PTR(&ko_module_builtins), KO_QSTR__, o);
    }
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin___repl_print___obj, ko_builtin___repl_print__);

// ---------------------------------------------------------------------------------------------
// help

static void ko_help_add_from_map(ko_obj_t list, const ko_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (ko_map_slot_is_filled(map, i)) {
            ko_obj_list_append(list, map->table[i].key);
        }
    }
}

// Merges the names from both tables of built-in modules into one list, sorts it, and prints it in
// four columns that read downwards.
static void ko_help_print_modules(void) {
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    ko_help_add_from_map(list, &ko_builtin_module_map);
    ko_help_add_from_map(list, &ko_builtin_extensible_module_map);
    // An empty keyword map gives the plain ascending order. The cast only satisfies the parameter
    // type; the shared map is constant and must not be written.
    ko_obj_list_sort(1, &list, (ko_map_t *)&ko_const_empty_map);

    size_t len;
    ko_obj_t *items;
    ko_obj_list_get(list, &len, &items);
    const size_t columns = 4;
    const int column_width = 18;
    // Rounds up so that a partly filled set of columns still gets its rows: 10 names give (10 + 3)
    // / 4 = 3 rows, and an empty list gives none.
    size_t rows = (len + columns - 1) / columns;
    for (size_t row = 0; row < rows; row++) {
        // Names of a row that are below len; after every one but the last, pad to the column.
        size_t last = row;
        // Finds the final index printed on this row, so that no padding trails it. With 10 names
        // in 3 rows, row 0 holds 0, 3, 6 and 9, so last is 9; row 1 holds 1, 4 and 7, since 10 is
        // out of range, so last is 7.
        for (size_t col = 0; col < columns; col++) {
            if (row + col * rows < len) {
                last = row + col * rows;
            }
        }
        for (size_t i = row; i < len; i += rows) {
            size_t name_len;
            const char *name = ko_obj_str_get_data(items[i], &name_len);
            ko_plat_print.print_strn(ko_plat_print.data, name, name_len);
            if (i != last) {
                // The width is counted in characters, not bytes, so that names outside ASCII still
                // line up.
                int gap = column_width - (int)utf8_charlen((const uint8_t *)name, name_len);
                // A name that fills its column or overruns it is padded to the next column
                // boundary. A name of 20 characters gives a gap of -2, which becomes 16, for 36
                // characters in all; one of exactly 18 gets 18 spaces, so two names never touch.
                while (gap <= 0) {
                    gap += column_width;
                }
                while (gap-- > 0) {
                    ko_print_str(&ko_plat_print, " ");
                }
            }
        }
        ko_print_str(&ko_plat_print, "\n");
    }
    // The message text is stored compressed, so it goes through the %S conversion and not through
    // ko_print_str, which takes a plain string.
    ko_printf(&ko_plat_print, "%S", KO_ERROR_TEXT("Plus any modules on the filesystem\n"));
}

// Has three forms: a welcome text without an argument, the module list for the string modules, and
// otherwise a description of the object followed by the names and values found in its table.
static ko_obj_t ko_builtin_help(size_t n_args, const ko_obj_t *args) {
    if (n_args == 0) {
        ko_cprintf(&ko_plat_print,
                   KO_ERROR_TEXT("Welcome to Norvane Kestrel %s!\n\n"
                                 "Visit kestrel.norvane.dev to learn more about programming the "
                                 "board.\n\n"
                                 "To list built-in modules type `help(\"modules\")`.\n"),
                   KORU_GIT_TAG);
        return ko_const_none;
    }
    ko_obj_t obj = args[0];
    // Compares the object word with the interned string and not the characters, so no string type
    // check is needed before it and any kind of object may be passed.
    if (obj == KO_OBJ_NEW_QSTR(KO_QSTR_modules)) {
        ko_help_print_modules();
        return ko_const_none;
    }
    ko_print_str(&ko_plat_print, "object ");
    ko_obj_print_helper(&ko_plat_print, obj, PRINT_STR);
    ko_printf(&ko_plat_print, " is of type %q\n", ko_obj_get_type_qstr(obj));

    // Chooses the table to list: a module shows its globals, a type shows its own locals, and any
    // other object shows the locals of its type. An instance and its class therefore list the same
    // names. A type without a locals_dict slot leaves map null, and only the type line is printed.
    ko_map_t *map = nullptr;
    if (ko_obj_is_exact_type(obj, &ko_type_module)) {
        map = &ko_obj_module_get_globals(obj)->map;
    } else {
        const ko_obj_type_t *type =
            ko_obj_is_exact_type(obj, &ko_type_type) ? (const ko_obj_type_t *)KO_OBJ_TO_PTR(obj)
                                                     : ko_obj_get_type(obj);
        if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            map = &KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        }
    }
    if (map != nullptr) {
        for (size_t i = 0; i < map->alloc; i++) {
            if (ko_map_slot_is_filled(map, i)) {
                ko_print_str(&ko_plat_print, "  ");
                ko_obj_print_helper(&ko_plat_print, map->table[i].key, PRINT_STR);
                ko_print_str(&ko_plat_print, " -- ");
                ko_obj_print_helper(&ko_plat_print, map->table[i].value, PRINT_STR);
                ko_print_str(&ko_plat_print, "\n");
            }
        }
    }
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_help_obj, 0, 1, ko_builtin_help);

// ---------------------------------------------------------------------------------------------
// The module table

static const ko_rom_map_elem_t ko_module_builtins_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_builtins)},

    {KO_ROM_QSTR(KO_QSTR___build_class__), KO_ROM_PTR(&ko_builtin___build_class___obj)},
    {KO_ROM_QSTR(KO_QSTR___import__), KO_ROM_PTR(&ko_builtin___import___obj)},
    {KO_ROM_QSTR(KO_QSTR___repl_print__), KO_ROM_PTR(&ko_builtin___repl_print___obj)},

    {KO_ROM_QSTR(KO_QSTR_bool), KO_ROM_PTR(&ko_type_bool)},
    {KO_ROM_QSTR(KO_QSTR_bytes), KO_ROM_PTR(&ko_type_bytes)},
    {KO_ROM_QSTR(KO_QSTR_bytearray), KO_ROM_PTR(&ko_type_bytearray)},
    {KO_ROM_QSTR(KO_QSTR_dict), KO_ROM_PTR(&ko_type_dict)},
    {KO_ROM_QSTR(KO_QSTR_enumerate), KO_ROM_PTR(&ko_type_enumerate)},
    {KO_ROM_QSTR(KO_QSTR_filter), KO_ROM_PTR(&ko_type_filter)},
    {KO_ROM_QSTR(KO_QSTR_float), KO_ROM_PTR(&ko_type_float)},
    {KO_ROM_QSTR(KO_QSTR_int), KO_ROM_PTR(&ko_type_int)},
    {KO_ROM_QSTR(KO_QSTR_list), KO_ROM_PTR(&ko_type_list)},
    {KO_ROM_QSTR(KO_QSTR_map), KO_ROM_PTR(&ko_type_map)},
    {KO_ROM_QSTR(KO_QSTR_memoryview), KO_ROM_PTR(&ko_type_memoryview)},
    {KO_ROM_QSTR(KO_QSTR_object), KO_ROM_PTR(&ko_type_object)},
    {KO_ROM_QSTR(KO_QSTR_property), KO_ROM_PTR(&ko_type_property)},
    {KO_ROM_QSTR(KO_QSTR_range), KO_ROM_PTR(&ko_type_range)},
    {KO_ROM_QSTR(KO_QSTR_reversed), KO_ROM_PTR(&ko_type_reversed)},
    {KO_ROM_QSTR(KO_QSTR_set), KO_ROM_PTR(&ko_type_set)},
    {KO_ROM_QSTR(KO_QSTR_slice), KO_ROM_PTR(&ko_type_slice)},
    {KO_ROM_QSTR(KO_QSTR_str), KO_ROM_PTR(&ko_type_str)},
    {KO_ROM_QSTR(KO_QSTR_super), KO_ROM_PTR(&ko_type_super)},
    {KO_ROM_QSTR(KO_QSTR_tuple), KO_ROM_PTR(&ko_type_tuple)},
    {KO_ROM_QSTR(KO_QSTR_type), KO_ROM_PTR(&ko_type_type)},
    {KO_ROM_QSTR(KO_QSTR_zip), KO_ROM_PTR(&ko_type_zip)},
    {KO_ROM_QSTR(KO_QSTR_classmethod), KO_ROM_PTR(&ko_type_classmethod)},
    {KO_ROM_QSTR(KO_QSTR_staticmethod), KO_ROM_PTR(&ko_type_staticmethod)},

    {KO_ROM_QSTR(KO_QSTR_Ellipsis), KO_ROM_PTR(&ko_const_ellipsis_obj)},

    {KO_ROM_QSTR(KO_QSTR_abs), KO_ROM_PTR(&ko_builtin_abs_obj)},
    {KO_ROM_QSTR(KO_QSTR_all), KO_ROM_PTR(&ko_builtin_all_obj)},
    {KO_ROM_QSTR(KO_QSTR_any), KO_ROM_PTR(&ko_builtin_any_obj)},
    {KO_ROM_QSTR(KO_QSTR_bin), KO_ROM_PTR(&ko_builtin_bin_obj)},
    {KO_ROM_QSTR(KO_QSTR_callable), KO_ROM_PTR(&ko_builtin_callable_obj)},
    {KO_ROM_QSTR(KO_QSTR_compile), KO_ROM_PTR(&ko_builtin_compile_obj)},
    {KO_ROM_QSTR(KO_QSTR_chr), KO_ROM_PTR(&ko_builtin_chr_obj)},
    {KO_ROM_QSTR(KO_QSTR_dir), KO_ROM_PTR(&ko_builtin_dir_obj)},
    {KO_ROM_QSTR(KO_QSTR_divmod), KO_ROM_PTR(&ko_builtin_divmod_obj)},
    {KO_ROM_QSTR(KO_QSTR_eval), KO_ROM_PTR(&ko_builtin_eval_obj)},
    {KO_ROM_QSTR(KO_QSTR_exec), KO_ROM_PTR(&ko_builtin_exec_obj)},
    {KO_ROM_QSTR(KO_QSTR_getattr), KO_ROM_PTR(&ko_builtin_getattr_obj)},
    {KO_ROM_QSTR(KO_QSTR_setattr), KO_ROM_PTR(&ko_builtin_setattr_obj)},
    {KO_ROM_QSTR(KO_QSTR_globals), KO_ROM_PTR(&ko_builtin_globals_obj)},
    {KO_ROM_QSTR(KO_QSTR_hasattr), KO_ROM_PTR(&ko_builtin_hasattr_obj)},
    {KO_ROM_QSTR(KO_QSTR_hash), KO_ROM_PTR(&ko_builtin_hash_obj)},
    {KO_ROM_QSTR(KO_QSTR_help), KO_ROM_PTR(&ko_builtin_help_obj)},
    {KO_ROM_QSTR(KO_QSTR_hex), KO_ROM_PTR(&ko_builtin_hex_obj)},
    {KO_ROM_QSTR(KO_QSTR_id), KO_ROM_PTR(&ko_builtin_id_obj)},
    {KO_ROM_QSTR(KO_QSTR_input), KO_ROM_PTR(&ko_builtin_input_obj)},
    {KO_ROM_QSTR(KO_QSTR_isinstance), KO_ROM_PTR(&ko_builtin_isinstance_obj)},
    {KO_ROM_QSTR(KO_QSTR_issubclass), KO_ROM_PTR(&ko_builtin_issubclass_obj)},
    {KO_ROM_QSTR(KO_QSTR_iter), KO_ROM_PTR(&ko_builtin_iter_obj)},
    {KO_ROM_QSTR(KO_QSTR_len), KO_ROM_PTR(&ko_builtin_len_obj)},
    {KO_ROM_QSTR(KO_QSTR_locals), KO_ROM_PTR(&ko_builtin_locals_obj)},
    {KO_ROM_QSTR(KO_QSTR_max), KO_ROM_PTR(&ko_builtin_max_obj)},
    {KO_ROM_QSTR(KO_QSTR_min), KO_ROM_PTR(&ko_builtin_min_obj)},
    {KO_ROM_QSTR(KO_QSTR_next), KO_ROM_PTR(&ko_builtin_next_obj)},
    {KO_ROM_QSTR(KO_QSTR_oct), KO_ROM_PTR(&ko_builtin_oct_obj)},
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&ko_builtin_open_obj)},
    {KO_ROM_QSTR(KO_QSTR_ord), KO_ROM_PTR(&ko_builtin_ord_obj)},
    {KO_ROM_QSTR(KO_QSTR_pow), KO_ROM_PTR(&ko_builtin_pow_obj)},
    {KO_ROM_QSTR(KO_QSTR_print), KO_ROM_PTR(&ko_builtin_print_obj)},
    {KO_ROM_QSTR(KO_QSTR_repr), KO_ROM_PTR(&ko_builtin_repr_obj)},
    {KO_ROM_QSTR(KO_QSTR_round), KO_ROM_PTR(&ko_builtin_round_obj)},
    {KO_ROM_QSTR(KO_QSTR_sorted), KO_ROM_PTR(&ko_builtin_sorted_obj)},
    {KO_ROM_QSTR(KO_QSTR_sum), KO_ROM_PTR(&ko_builtin_sum_obj)},

    {KO_ROM_QSTR(KO_QSTR_BaseException), KO_ROM_PTR(&ko_type_BaseException)},
    {KO_ROM_QSTR(KO_QSTR_ArithmeticError), KO_ROM_PTR(&ko_type_ArithmeticError)},
    {KO_ROM_QSTR(KO_QSTR_AssertionError), KO_ROM_PTR(&ko_type_AssertionError)},
    {KO_ROM_QSTR(KO_QSTR_AttributeError), KO_ROM_PTR(&ko_type_AttributeError)},
    {KO_ROM_QSTR(KO_QSTR_EOFError), KO_ROM_PTR(&ko_type_EOFError)},
    {KO_ROM_QSTR(KO_QSTR_Exception), KO_ROM_PTR(&ko_type_Exception)},
    {KO_ROM_QSTR(KO_QSTR_GeneratorExit), KO_ROM_PTR(&ko_type_GeneratorExit)},
    {KO_ROM_QSTR(KO_QSTR_ImportError), KO_ROM_PTR(&ko_type_ImportError)},
    {KO_ROM_QSTR(KO_QSTR_IndentationError), KO_ROM_PTR(&ko_type_IndentationError)},
    {KO_ROM_QSTR(KO_QSTR_IndexError), KO_ROM_PTR(&ko_type_IndexError)},
    {KO_ROM_QSTR(KO_QSTR_KeyboardInterrupt), KO_ROM_PTR(&ko_type_KeyboardInterrupt)},
    {KO_ROM_QSTR(KO_QSTR_ReloadException), KO_ROM_PTR(&ko_type_ReloadException)},
    {KO_ROM_QSTR(KO_QSTR_KeyError), KO_ROM_PTR(&ko_type_KeyError)},
    {KO_ROM_QSTR(KO_QSTR_LookupError), KO_ROM_PTR(&ko_type_LookupError)},
    {KO_ROM_QSTR(KO_QSTR_MemoryError), KO_ROM_PTR(&ko_type_MemoryError)},
    {KO_ROM_QSTR(KO_QSTR_NameError), KO_ROM_PTR(&ko_type_NameError)},
    {KO_ROM_QSTR(KO_QSTR_NotImplementedError), KO_ROM_PTR(&ko_type_NotImplementedError)},
    {KO_ROM_QSTR(KO_QSTR_OSError), KO_ROM_PTR(&ko_type_OSError)},
    {KO_ROM_QSTR(KO_QSTR_TimeoutError), KO_ROM_PTR(&ko_type_TimeoutError)},
    {KO_ROM_QSTR(KO_QSTR_ConnectionError), KO_ROM_PTR(&ko_type_ConnectionError)},
    {KO_ROM_QSTR(KO_QSTR_BrokenPipeError), KO_ROM_PTR(&ko_type_BrokenPipeError)},
    {KO_ROM_QSTR(KO_QSTR_OverflowError), KO_ROM_PTR(&ko_type_OverflowError)},
    {KO_ROM_QSTR(KO_QSTR_RuntimeError), KO_ROM_PTR(&ko_type_RuntimeError)},
    {KO_ROM_QSTR(KO_QSTR_StopIteration), KO_ROM_PTR(&ko_type_StopIteration)},
    {KO_ROM_QSTR(KO_QSTR_SyntaxError), KO_ROM_PTR(&ko_type_SyntaxError)},
    {KO_ROM_QSTR(KO_QSTR_SystemExit), KO_ROM_PTR(&ko_type_SystemExit)},
    {KO_ROM_QSTR(KO_QSTR_TypeError), KO_ROM_PTR(&ko_type_TypeError)},
    {KO_ROM_QSTR(KO_QSTR_UnicodeError), KO_ROM_PTR(&ko_type_UnicodeError)},
    {KO_ROM_QSTR(KO_QSTR_ValueError), KO_ROM_PTR(&ko_type_ValueError)},
    {KO_ROM_QSTR(KO_QSTR_ZeroDivisionError), KO_ROM_PTR(&ko_type_ZeroDivisionError)},
};

// Makes the table above into a constant dict. A new builtin needs a row there as well as its
// function object, since the row is what ties the name to the object.
KO_DEFINE_CONST_DICT(ko_module_builtins_globals, ko_module_builtins_globals_table);

// The cast drops const only because the module structure holds a plain dict pointer. The dict
// stays read-only data, so code that stores into this module has to take the path to the override
// dict, as the store of _ in __repl_print__ does through ko_store_attr.
const ko_obj_module_t ko_module_builtins = {{&ko_type_module},
                                            (ko_obj_dict_t *)&ko_module_builtins_globals};
