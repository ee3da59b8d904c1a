// Exception objects and traceback records.
//
// An exception is three words: its type, its argument tuple (never null: the shared empty tuple
// when there are no arguments) and its traceback (the shared empty traceback until a frame adds an
// entry). There is no chaining. A traceback holds entries of three words each, appended as the
// exception leaves frames, innermost first: file qstr, line number, block-name qstr (0 for none).
//
// Creation never fails for lack of memory: it falls back to the emergency exception and traceback
// records kept in the interpreter state, to the empty argument tuple, to an empty or truncated
// message. Tracebacks grow one entry at a time and silently stop growing when memory runs out.
//
// A class written in Python that derives from an exception type keeps a native exception record
// as its native object; ko_obj_exception_get_native finds it.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/state.h"

#define TRACEBACK_ENTRY_LEN (3)

struct ko_obj_tuple_t;

struct ko_obj_traceback_t {
    ko_obj_base_t base;
    size_t alloc : (8 * sizeof(size_t) / 2); // words allocated in data
    size_t len : (8 * sizeof(size_t) / 2);   // words used, a multiple of TRACEBACK_ENTRY_LEN
    size_t *data;
};

struct ko_obj_exception_t {
    ko_obj_base_t base;
    ko_obj_tuple_t *args;
    ko_obj_traceback_t *traceback;
};

// The preallocated records in the state record are opaque word arrays of the right size.
static_assert(sizeof(ko_obj_exception_t) <= sizeof(ko_state_exception_storage_t));
static_assert(sizeof(ko_obj_traceback_t) <=
              sizeof(((ko_state_vm_t *)nullptr)->ko_emergency_traceback_obj));

extern const ko_obj_type_t ko_type_traceback;
extern const ko_obj_traceback_t ko_const_empty_traceback_obj;
// Thrown into generators by close(); never gains traceback entries, its attributes are read-only.
extern const ko_obj_exception_t ko_const_GeneratorExit_obj;
#define ko_const_GeneratorExit (KO_OBJ_FROM_PTR(&ko_const_GeneratorExit_obj))

// The three slots every built-in exception type shares.
ko_obj_t ko_obj_exception_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ko_obj_t *args);
void ko_obj_exception_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
void ko_obj_exception_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);

ko_obj_t ko_obj_new_exception_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt,
                                        va_list args);

bool ko_obj_is_native_exception_instance(ko_obj_t self_in);
// The native record of an exception instance (itself, or the native object of a Python subclass).
ko_obj_exception_t *ko_obj_exception_get_native(ko_obj_t self_in);
