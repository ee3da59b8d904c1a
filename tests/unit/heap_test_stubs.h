// Weak stand-ins for functions of other parts of the core that the heap's code reaches only
// through paths its tests never take (raising, lists, tuples, exceptions, class instances),
// and empty records for the types those parts define.
// They let the heap tests link while those parts are still being built; each aborts if it is
// ever called. A real definition in an object the test pulls in anyway wins over these. The
// on-board heap test uses them too.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "py/obj.h"
#include "py/objstr.h"
#include "py/runtime.h"

#define KO_TEST_WEAK __attribute__((weak))

[[noreturn]] inline void heap_test_unreachable(const char *what) {
#if defined(KESTREL_NATIVE)
    fprintf(stderr, "heap test stub called: %s\n", what);
    abort();
#else
    (void)what; // on the board: an undefined instruction, which the simulator reports
    __builtin_trap();
#endif
}
#define HEAP_TEST_STUB(sig) KO_TEST_WEAK sig { heap_test_unreachable(#sig); }

HEAP_TEST_STUB(ko_obj_t ko_obj_cast_to_native_base(ko_obj_t, ko_const_obj_t))
HEAP_TEST_STUB(void ko_obj_exception_add_traceback(ko_obj_t, qstr, size_t, qstr))
HEAP_TEST_STUB(void ko_obj_exception_get_traceback(ko_obj_t, size_t *, size_t **))
HEAP_TEST_STUB(ko_obj_t ko_obj_exception_get_value(ko_obj_t))
HEAP_TEST_STUB(bool ko_obj_exception_match(ko_obj_t, ko_const_obj_t))
HEAP_TEST_STUB(ko_obj_t ko_obj_instance_getiter(ko_obj_t, ko_obj_iter_buf_t *))
HEAP_TEST_STUB(bool ko_obj_is_exception_instance(ko_obj_t))
HEAP_TEST_STUB(bool ko_obj_is_exception_type(ko_obj_t))
HEAP_TEST_STUB(bool ko_obj_is_subclass_fast(ko_const_obj_t, ko_const_obj_t))
HEAP_TEST_STUB(ko_obj_t ko_obj_list_append(ko_obj_t, ko_obj_t))
HEAP_TEST_STUB(void ko_obj_list_get(ko_obj_t, size_t *, ko_obj_t **))
HEAP_TEST_STUB(ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *, ko_rom_error_text_t))
HEAP_TEST_STUB(ko_obj_t ko_obj_new_getitem_iter(ko_obj_t *, ko_obj_iter_buf_t *))
HEAP_TEST_STUB(ko_obj_t ko_obj_new_list(size_t, ko_obj_t *))
HEAP_TEST_STUB(ko_obj_t ko_obj_new_tuple(size_t, const ko_obj_t *))
HEAP_TEST_STUB(const ko_obj_t *ko_obj_property_get(ko_obj_t, size_t *))
HEAP_TEST_STUB(void ko_obj_slice_indices(ko_obj_t, ko_int_t, ko_bound_slice_t *))
HEAP_TEST_STUB(void ko_obj_tuple_get(ko_obj_t, size_t *, ko_obj_t **))
HEAP_TEST_STUB(void ko_raise_AttributeError(ko_rom_error_text_t))
HEAP_TEST_STUB(void ko_raise_IndexError_varg(ko_rom_error_text_t, ...))
HEAP_TEST_STUB(void ko_raise_NotImplementedError(ko_rom_error_text_t))
HEAP_TEST_STUB(void ko_raise_OSError(int))
HEAP_TEST_STUB(void ko_raise_TypeError(ko_rom_error_text_t))
HEAP_TEST_STUB(void ko_raise_TypeError_int_conversion(ko_const_obj_t))
HEAP_TEST_STUB(void ko_raise_TypeError_varg(ko_rom_error_text_t, ...))
HEAP_TEST_STUB(void ko_raise_ValueError(ko_rom_error_text_t))
HEAP_TEST_STUB(void ko_raise_ZeroDivisionError(void))
HEAP_TEST_STUB(void ko_raise_msg(const ko_obj_type_t *, ko_rom_error_text_t))
HEAP_TEST_STUB(void ko_raise_msg_varg(const ko_obj_type_t *, ko_rom_error_text_t, ...))
HEAP_TEST_STUB(void ko_raise_type(const ko_obj_type_t *))
HEAP_TEST_STUB(void ko_raise_type_arg(const ko_obj_type_t *, ko_obj_t))
HEAP_TEST_STUB(bool ko_seq_cmp_bytes(ko_binary_op_t, const uint8_t *, size_t, const uint8_t *, size_t))
HEAP_TEST_STUB(bool ko_seq_get_fast_slice_indexes(ko_uint_t, ko_obj_t, ko_bound_slice_t *))

// An empty type record under the name of a type that is not built yet.
#define HEAP_TEST_TYPE_STUB(var)                                                                   \
    extern const ko_obj_full_type_t<0> var##_heap_stub_ asm(#var) KO_TEST_WEAK = {                 \
        {&ko_type_type}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {nullptr}};

HEAP_TEST_TYPE_STUB(ko_type_IndexError)
HEAP_TEST_TYPE_STUB(ko_type_KeyError)
HEAP_TEST_TYPE_STUB(ko_type_MemoryError)
HEAP_TEST_TYPE_STUB(ko_type_NotImplementedError)
HEAP_TEST_TYPE_STUB(ko_type_OSError)
HEAP_TEST_TYPE_STUB(ko_type_OverflowError)
HEAP_TEST_TYPE_STUB(ko_type_RuntimeError)
HEAP_TEST_TYPE_STUB(ko_type_StopIteration)
HEAP_TEST_TYPE_STUB(ko_type_SyntaxError)
HEAP_TEST_TYPE_STUB(ko_type_UnicodeError)
HEAP_TEST_TYPE_STUB(ko_type_ValueError)
HEAP_TEST_TYPE_STUB(ko_type_classmethod)
HEAP_TEST_TYPE_STUB(ko_type_dict)
HEAP_TEST_TYPE_STUB(ko_type_list)
HEAP_TEST_TYPE_STUB(ko_type_property)
HEAP_TEST_TYPE_STUB(ko_type_slice)
HEAP_TEST_TYPE_STUB(ko_type_staticmethod)
HEAP_TEST_TYPE_STUB(ko_type_tuple)
HEAP_TEST_TYPE_STUB(ko_type_type)

extern const ko_obj_fun_builtin_fixed_t ko_builtin_next_obj KO_TEST_WEAK = {{&ko_type_fun_builtin_1},
                                                                         {nullptr}};
