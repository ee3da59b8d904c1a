// Weak stand-ins for the class machinery (type objects, subclass tests, native bases) and the few
// other records the object-core tests reach before those parts exist. A real definition in the
// core library wins over each of these. The subclass test follows single parents, which is all
// the built-in exception types use. Used by the unit tests and the on-board test.
#pragma once

#include "py/obj.h"

#define OBJCORE_TEST_WEAK __attribute__((weak))

#if defined(__thumb__)
[[noreturn]] inline void objcore_test_unreachable(const char *) {
    __builtin_trap();
}
#else
#include <cstdio>
#include <cstdlib>
[[noreturn]] inline void objcore_test_unreachable(const char *what) {
    fprintf(stderr, "object-core test stand-in called: %s\n", what);
    abort();
}
#endif
#define OBJCORE_TEST_STUB(sig)                                                                     \
    OBJCORE_TEST_WEAK sig {                                                                        \
        objcore_test_unreachable(#sig);                                                            \
    }

OBJCORE_TEST_WEAK bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo) {
    for (const ko_obj_type_t *t = (const ko_obj_type_t *)object; t != nullptr;
         t = (const ko_obj_type_t *)KO_OBJ_TYPE_GET_SLOT_OR_NULL(t, parent)) {
        if (t == classinfo) {
            return true;
        }
    }
    return false;
}
OBJCORE_TEST_WEAK ko_obj_t ko_obj_cast_to_native_base(ko_obj_t, ko_const_obj_t) {
    return KO_OBJ_NULL;
}
OBJCORE_TEST_STUB(bool ko_obj_instance_is_callable(ko_obj_t))
OBJCORE_TEST_STUB(ko_obj_t ko_obj_instance_getiter(ko_obj_t, ko_obj_iter_buf_t *))
OBJCORE_TEST_STUB(const ko_obj_t *ko_obj_property_get(ko_obj_t, size_t *))

#define OBJCORE_TEST_TYPE_STUB(var, name)                                                          \
    extern const ko_obj_full_type_t<0> var##_objcore_stub_ asm(#var) OBJCORE_TEST_WEAK = {         \
        {&ko_type_type}, 0, name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {nullptr}};

OBJCORE_TEST_TYPE_STUB(ko_type_type, KO_QSTR_type)
OBJCORE_TEST_TYPE_STUB(ko_type_classmethod, KO_QSTR_classmethod)
OBJCORE_TEST_TYPE_STUB(ko_type_staticmethod, KO_QSTR_staticmethod)
OBJCORE_TEST_TYPE_STUB(ko_type_property, KO_QSTR_property)

extern const ko_obj_fun_builtin_fixed_t ko_builtin_next_obj OBJCORE_TEST_WEAK = {
    {&ko_type_fun_builtin_1}, {nullptr}};
