// Stand-ins for the parts of the runtime the number types raise through and build results with
// (exceptions and tuples), for testing on the real heap and non-local return, on the host and
// on the board. Weak: the real
// definitions win once the core library provides them in an object the test pulls in.
#pragma once

#include <cstdarg>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"

#define KO_TEST_WEAK __attribute__((weak))

// An exception as raised by the stand-ins: its type and its (compressed) message.
struct ko_test_exception_t {
    ko_obj_base_t base;
    ko_rom_error_text_t msg;
};

KO_TEST_WEAK ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *exc_type,
                                               ko_rom_error_text_t msg) {
    ko_test_exception_t *e = (ko_test_exception_t *)m_malloc(sizeof(ko_test_exception_t));
    e->base.type = exc_type;
    e->msg = msg;
    return KO_OBJ_FROM_PTR(e);
}
KO_TEST_WEAK void ko_obj_exception_add_traceback(ko_obj_t, qstr, size_t, qstr) {}
KO_TEST_WEAK void ko_raise_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg) {
    nlr_raise(ko_obj_new_exception_msg(exc_type, msg));
}
KO_TEST_WEAK void ko_raise_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...) {
    nlr_raise(ko_obj_new_exception_msg(exc_type, fmt));
}
KO_TEST_WEAK void ko_raise_type(const ko_obj_type_t *exc_type) {
    ko_raise_msg(exc_type, nullptr);
}
KO_TEST_WEAK void ko_raise_ValueError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_ValueError, msg);
}
KO_TEST_WEAK void ko_raise_TypeError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_TypeError, msg);
}
KO_TEST_WEAK void ko_raise_ZeroDivisionError(void) {
    ko_raise_msg(&ko_type_ZeroDivisionError, nullptr);
}
KO_TEST_WEAK void ko_raise_TypeError_int_conversion(ko_const_obj_t) {
    ko_raise_msg(&ko_type_TypeError, nullptr);
}

// Tuples: the length then the items.
struct ko_test_tuple_t {
    ko_obj_base_t base;
    size_t len;
    ko_obj_t items[];
};
KO_TEST_WEAK ko_obj_t ko_obj_new_tuple(size_t n, const ko_obj_t *items) {
    ko_test_tuple_t *t =
        (ko_test_tuple_t *)m_malloc(sizeof(ko_test_tuple_t) + n * sizeof(ko_obj_t));
    t->base.type = &ko_type_tuple;
    t->len = n;
    for (size_t i = 0; i < n; ++i) {
        t->items[i] = items[i];
    }
    return KO_OBJ_FROM_PTR(t);
}
KO_TEST_WEAK void ko_obj_tuple_get(ko_obj_t self_in, size_t *len, ko_obj_t **items) {
    ko_test_tuple_t *t = (ko_test_tuple_t *)KO_OBJ_TO_PTR(self_in);
    *len = t->len;
    *items = t->items;
}

// The tests keep every object they make alive by themselves; no collection runs.
KO_TEST_WEAK void gc_collect(void) {}

// Parts of the core the number types reach only through other types' records (str and bytes
// methods, exceptions, classes). They exist here so the test links; none of them is called.
[[noreturn]] static inline void ko_test_not_built(const char *what) {
    (void)what; // visible in the debugger's backtrace
    __builtin_trap();
}
#define KO_TEST_ABSENT(ret, name, ...)                                                             \
    KO_TEST_WEAK ret name(__VA_ARGS__) {                                                           \
        ko_test_not_built(#name);                                                                  \
    }
KO_TEST_ABSENT(ko_obj_t, ko_obj_cast_to_native_base, ko_obj_t, ko_const_obj_t)
KO_TEST_ABSENT(void, ko_obj_exception_get_traceback, ko_obj_t, size_t *, size_t **)
KO_TEST_ABSENT(ko_obj_t, ko_obj_exception_get_value, ko_obj_t)
KO_TEST_ABSENT(bool, ko_obj_exception_match, ko_obj_t, ko_const_obj_t)
KO_TEST_ABSENT(ko_obj_t, ko_obj_instance_getiter, ko_obj_t, ko_obj_iter_buf_t *)
KO_TEST_ABSENT(bool, ko_obj_is_exception_instance, ko_obj_t)
KO_TEST_ABSENT(bool, ko_obj_is_exception_type, ko_obj_t)
KO_TEST_ABSENT(bool, ko_obj_is_subclass_fast, ko_const_obj_t, ko_const_obj_t)
KO_TEST_ABSENT(ko_obj_t, ko_obj_list_append, ko_obj_t, ko_obj_t)
KO_TEST_ABSENT(void, ko_obj_list_get, ko_obj_t, size_t *, ko_obj_t **)
KO_TEST_ABSENT(ko_obj_t, ko_obj_new_getitem_iter, ko_obj_t *, ko_obj_iter_buf_t *)
KO_TEST_ABSENT(ko_obj_t, ko_obj_new_list, size_t, ko_obj_t *)
KO_TEST_ABSENT(const ko_obj_t *, ko_obj_property_get, ko_obj_t, size_t *)
KO_TEST_ABSENT(void, ko_obj_slice_indices, ko_obj_t, ko_int_t, ko_bound_slice_t *)
KO_TEST_ABSENT(void, ko_raise_AttributeError, ko_rom_error_text_t)
KO_TEST_ABSENT(void, ko_raise_IndexError_varg, ko_rom_error_text_t, ...)
KO_TEST_ABSENT(void, ko_raise_NotImplementedError, ko_rom_error_text_t)
KO_TEST_ABSENT(void, ko_raise_OSError, int)
KO_TEST_ABSENT(void, ko_raise_TypeError_varg, ko_rom_error_text_t, ...)
KO_TEST_ABSENT(void, ko_raise_type_arg, const ko_obj_type_t *, ko_obj_t)
KO_TEST_ABSENT(bool, ko_seq_cmp_bytes, ko_binary_op_t, const uint8_t *, size_t, const uint8_t *,
               size_t)
KO_TEST_ABSENT(bool, ko_seq_get_fast_slice_indexes, ko_uint_t, ko_obj_t, ko_bound_slice_t *)
KO_TEST_ABSENT(void, nlr_jump_fail, void *)
extern KO_TEST_WEAK const ko_obj_fun_builtin_fixed_t ko_builtin_next_obj;
const ko_obj_fun_builtin_fixed_t ko_builtin_next_obj = {{nullptr}, {nullptr}};

// Type records that only need to exist (and be told apart by address).
#define KO_TEST_TYPE(name)                                                                         \
    extern KO_TEST_WEAK const ko_obj_full_type_t<0> name##_test_ asm(#name);                       \
    const ko_obj_full_type_t<0> name##_test_ asm(#name) = {                                        \
        {nullptr}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {nullptr}};
KO_TEST_TYPE(ko_type_IndexError)
KO_TEST_TYPE(ko_type_KeyError)
KO_TEST_TYPE(ko_type_MemoryError)
KO_TEST_TYPE(ko_type_NotImplementedError)
KO_TEST_TYPE(ko_type_OSError)
KO_TEST_TYPE(ko_type_OverflowError)
KO_TEST_TYPE(ko_type_RuntimeError)
KO_TEST_TYPE(ko_type_StopIteration)
KO_TEST_TYPE(ko_type_SyntaxError)
KO_TEST_TYPE(ko_type_TypeError)
KO_TEST_TYPE(ko_type_UnicodeError)
KO_TEST_TYPE(ko_type_ValueError)
KO_TEST_TYPE(ko_type_ZeroDivisionError)
KO_TEST_TYPE(ko_type_classmethod)
KO_TEST_TYPE(ko_type_dict)
KO_TEST_TYPE(ko_type_list)
KO_TEST_TYPE(ko_type_property)
KO_TEST_TYPE(ko_type_slice)
KO_TEST_TYPE(ko_type_staticmethod)
KO_TEST_TYPE(ko_type_tuple)
KO_TEST_TYPE(ko_type_type)
