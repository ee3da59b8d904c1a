// Weak stand-ins for the class machinery, which the string and stream tests reach only through
// paths they never take (the runtime's instance branches) or through records they never read
// (the type of type records). They let those tests link while classes are still being built; a
// real definition in an object the test pulls in wins over these.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "py/obj.h"
#include "py/runtime.h"

#define STR_TEST_WEAK __attribute__((weak))

[[noreturn]] inline void str_test_unreachable(const char *what) {
    fprintf(stderr, "string test stand-in called: %s\n", what);
    abort();
}
#define STR_TEST_ABSENT(sig)                                                                       \
    STR_TEST_WEAK sig {                                                                            \
        str_test_unreachable(#sig);                                                                \
    }

// No value in these tests is an instance of a Python class, so there is never a native base.
STR_TEST_WEAK ko_obj_t ko_obj_cast_to_native_base(ko_obj_t, ko_const_obj_t) {
    return KO_OBJ_NULL;
}
// Only the built-in single-inheritance chains exist.
STR_TEST_WEAK bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo) {
    for (const ko_obj_type_t *t = (const ko_obj_type_t *)object; t != nullptr;) {
        if (t == classinfo) {
            return true;
        }
        if (!KO_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        t = (const ko_obj_type_t *)KO_OBJ_TYPE_GET_SLOT(t, parent);
    }
    return false;
}
STR_TEST_ABSENT(ko_obj_t ko_obj_instance_getiter(ko_obj_t, ko_obj_iter_buf_t *))
STR_TEST_ABSENT(const ko_obj_t *ko_obj_property_get(ko_obj_t, size_t *))

#define STR_TEST_TYPE(var)                                                                         \
    extern const ko_obj_full_type_t<0> var##_str_test_stub_ asm(#var)                              \
        STR_TEST_WEAK = {{&ko_type_type}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {nullptr}};

STR_TEST_TYPE(ko_type_type)
STR_TEST_TYPE(ko_type_classmethod)
STR_TEST_TYPE(ko_type_staticmethod)
STR_TEST_TYPE(ko_type_property)
