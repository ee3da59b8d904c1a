// Stand-ins for the parts of the core that the container types raise through or consult
// (exceptions, classes), so that the container tests run on the real heap, maps and non-local
// return before those parts exist. Weak: the real definitions win once the core library provides
// them in an object the test pulls in.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"

// Raises and inspects simple exception records so that container code can fail and be caught in a
// test. The raising helpers with bodies of their own build a ko_ct_exception_t through
// ko_ct_new_exception and hand it to nlr_raise, which jumps to the innermost handler; the
// exception queries later read that record back. Class queries compare type addresses and follow
// parent slots. Functions declared through KO_CT_ABSENT do not raise: they print their name and
// abort the process.
#define KO_CT_WEAK __attribute__((weak))

// An exception as raised by the stand-ins: its type, its message and its argument.
struct ko_ct_exception_t {
    ko_obj_base_t base;
    ko_rom_error_text_t msg;
    ko_obj_t arg;
};

// The message pointer is stored, not copied, so the text has to outlive the exception. KO_OBJ_NULL
// as arg records that the exception carries no argument.
static inline ko_obj_t ko_ct_new_exception(const ko_obj_type_t *type, ko_rom_error_text_t msg,
                                           ko_obj_t arg) {
    ko_ct_exception_t *e = (ko_ct_exception_t *)m_malloc(sizeof(ko_ct_exception_t));
    e->base.type = type;
    e->msg = msg;
    e->arg = arg;
    return KO_OBJ_FROM_PTR(e);
}

KO_CT_WEAK ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *type, ko_rom_error_text_t msg) {
    return ko_ct_new_exception(type, msg, KO_OBJ_NULL);
}
KO_CT_WEAK void ko_raise_msg(const ko_obj_type_t *type, ko_rom_error_text_t msg) {
    nlr_raise(ko_ct_new_exception(type, msg, KO_OBJ_NULL));
}
// The variable arguments are never read: the message kept is the format itself, so a format such
// as "%d items" stays as those characters.
KO_CT_WEAK void ko_raise_msg_varg(const ko_obj_type_t *type, ko_rom_error_text_t fmt, ...) {
    nlr_raise(ko_ct_new_exception(type, fmt, KO_OBJ_NULL));
}
KO_CT_WEAK void ko_raise_type(const ko_obj_type_t *type) {
    ko_raise_msg(type, nullptr);
}
// Here the argument takes the place of a message; ko_obj_exception_get_value hands it back
// unchanged.
KO_CT_WEAK void ko_raise_type_arg(const ko_obj_type_t *type, ko_obj_t arg) {
    nlr_raise(ko_ct_new_exception(type, nullptr, arg));
}
KO_CT_WEAK void ko_raise_TypeError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_TypeError, msg);
}
KO_CT_WEAK void ko_raise_ValueError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_ValueError, msg);
}
KO_CT_WEAK void ko_raise_AttributeError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_AttributeError, msg);
}
KO_CT_WEAK void ko_raise_NotImplementedError(ko_rom_error_text_t msg) {
    ko_raise_msg(&ko_type_NotImplementedError, msg);
}
KO_CT_WEAK void ko_raise_TypeError_varg(ko_rom_error_text_t fmt, ...) {
    ko_raise_msg(&ko_type_TypeError, fmt);
}
KO_CT_WEAK void ko_raise_ValueError_varg(ko_rom_error_text_t fmt, ...) {
    ko_raise_msg(&ko_type_ValueError, fmt);
}
KO_CT_WEAK void ko_raise_IndexError_varg(ko_rom_error_text_t fmt, ...) {
    ko_raise_msg(&ko_type_IndexError, fmt);
}
KO_CT_WEAK void ko_raise_ZeroDivisionError(void) {
    ko_raise_msg(&ko_type_ZeroDivisionError, nullptr);
}
KO_CT_WEAK void ko_raise_TypeError_int_conversion(ko_const_obj_t) {
    ko_raise_msg(&ko_type_TypeError, nullptr);
}
// False even for the records built above, so code that asks this before treating an object as an
// exception takes its other branch.
KO_CT_WEAK bool ko_obj_is_exception_instance(ko_obj_t) {
    return false;
}
KO_CT_WEAK bool ko_obj_is_exception_type(ko_obj_t) {
    return false;
}
// Only the exact type matches. An exception whose type merely derives from the one asked for is no
// match, because the parent chain is not followed here.
KO_CT_WEAK bool ko_obj_exception_match(ko_obj_t exc, ko_const_obj_t type) {
    return ko_obj_get_type(exc) == type;
}
// The cast is unchecked: exc must be a record made by ko_ct_new_exception. Without an argument the
// result is KO_OBJ_NULL, not None.
KO_CT_WEAK ko_obj_t ko_obj_exception_get_value(ko_obj_t exc) {
    return ((ko_ct_exception_t *)KO_OBJ_TO_PTR(exc))->arg;
}
KO_CT_WEAK void ko_obj_exception_add_traceback(ko_obj_t, qstr, size_t, qstr) {}
// Both outputs are set, so a caller that loops over n entries does nothing and never reads the
// null pointer.
KO_CT_WEAK void ko_obj_exception_get_traceback(ko_obj_t, size_t *n, size_t **values) {
    *n = 0;
    *values = nullptr;
}

// Classes: only native types exist here, so a native base is the object itself or nothing, and
// subclassing is the chain of parent slots.
KO_CT_WEAK ko_obj_t ko_obj_cast_to_native_base(ko_obj_t obj, ko_const_obj_t type) {
    return ko_obj_get_type(obj) == type ? obj : KO_OBJ_NULL;
}
KO_CT_WEAK bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo) {
    // The walk starts at object itself, so a type counts as its own subclass, and ends at the
    // first type with no parent. classinfo is compared by address as one type.
    for (const ko_obj_type_t *t = (const ko_obj_type_t *)object; t != nullptr;
         t = (const ko_obj_type_t *)KO_OBJ_TYPE_GET_SLOT_OR_NULL(t, parent)) {
        if (t == classinfo) {
            return true;
        }
    }
    return false;
}

// Being noreturn lets the non-void functions made by KO_CT_ABSENT end without a return statement.
// abort bypasses nlr, so a test cannot catch this as an exception.
[[noreturn]] static inline void ko_ct_not_built(const char *what) {
    fprintf(stderr, "not built yet: %s\n", what);
    abort();
}
#define KO_CT_ABSENT(ret, name, ...)                                                               \
    KO_CT_WEAK ret name(__VA_ARGS__) {                                                             \
        ko_ct_not_built(#name);                                                                    \
    }
KO_CT_ABSENT(ko_obj_t, ko_obj_instance_getiter, ko_obj_t, ko_obj_iter_buf_t *)
KO_CT_ABSENT(const ko_obj_t *, ko_obj_property_get, ko_obj_t, size_t *)
KO_CT_ABSENT(ko_obj_t, ko_obj_new_bound_meth, ko_obj_t, ko_obj_t)
KO_CT_ABSENT(void, ko_raise_OSError, int)
KO_CT_ABSENT(void, nlr_jump_fail, void *)
extern KO_CT_WEAK const ko_obj_fun_builtin_fixed_t ko_builtin_next_obj;
// A const at namespace scope has internal linkage in C++; the extern declaration before it gives
// it external linkage and the weak attribute.
const ko_obj_fun_builtin_fixed_t ko_builtin_next_obj = {{nullptr}, {nullptr}};

// Type records that only need to exist (and be told apart by address).
#define KO_CT_TYPE(name, q)                                                                        \
    extern KO_CT_WEAK const ko_obj_full_type_t<0> name##_ct_ asm(#name);                           \
    const ko_obj_full_type_t<0> name##_ct_ asm(#name) = {{nullptr}, 0, q, 0, 0, 0, 0, 0,           \
                                                         0,         0, 0, 0, 0, 0, 0, {nullptr}};
// The asm label gives each record the plain linker name while its C++ name ends in _ct_, so it can
// be defined with another C++ type than the one the plain name is declared with.
KO_CT_TYPE(ko_type_AttributeError, KO_QSTR_AttributeError)
KO_CT_TYPE(ko_type_IndexError, KO_QSTR_IndexError)
KO_CT_TYPE(ko_type_KeyError, KO_QSTR_KeyError)
KO_CT_TYPE(ko_type_MemoryError, KO_QSTR_MemoryError)
KO_CT_TYPE(ko_type_NotImplementedError, KO_QSTR_NotImplementedError)
KO_CT_TYPE(ko_type_OSError, KO_QSTR_OSError)
KO_CT_TYPE(ko_type_OverflowError, KO_QSTR_OverflowError)
KO_CT_TYPE(ko_type_RuntimeError, KO_QSTR_RuntimeError)
KO_CT_TYPE(ko_type_StopIteration, KO_QSTR_StopIteration)
KO_CT_TYPE(ko_type_SyntaxError, KO_QSTR_SyntaxError)
KO_CT_TYPE(ko_type_TypeError, KO_QSTR_TypeError)
KO_CT_TYPE(ko_type_UnicodeError, KO_QSTR_UnicodeError)
KO_CT_TYPE(ko_type_ValueError, KO_QSTR_ValueError)
KO_CT_TYPE(ko_type_ZeroDivisionError, KO_QSTR_ZeroDivisionError)
KO_CT_TYPE(ko_type_classmethod, KO_QSTR_classmethod)
KO_CT_TYPE(ko_type_property, KO_QSTR_property)
KO_CT_TYPE(ko_type_staticmethod, KO_QSTR_staticmethod)
KO_CT_TYPE(ko_type_type, KO_QSTR_type)
