// The runtime operations: names, attributes, operators, calls, iteration, raising, and the
// argument binding of built-in functions. The interpreter loop calls these for every step that
// depends on the type of a value; built-in types and modules call them too.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/pystack.h"
#include "py/stackctrl.h"
#include "py/state.h"

// ---------------------------------------------------------------------------------------------
// Argument binding (py/argcheck.cpp)

enum {
    KO_ARG_BOOL = 0x001,
    KO_ARG_INT = 0x002,
    KO_ARG_OBJ = 0x003,
    KO_ARG_KIND_MASK = 0x0ff,
    KO_ARG_REQUIRED = 0x100,
    KO_ARG_KW_ONLY = 0x200,
};

union ko_arg_val_t {
    bool u_bool;
    ko_int_t u_int;
    ko_obj_t u_obj;
    ko_rom_obj_t u_rom_obj;
};

struct ko_arg_t {
    uint16_t qst;
    uint16_t flags;
    ko_arg_val_t defval;
};

void ko_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
static inline void ko_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max,
                                    bool takes_kw) {
    ko_arg_check_num_sig(n_args, n_kw, KO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}
void ko_arg_parse_all(size_t n_pos, const ko_obj_t *pos, ko_map_t *kws, size_t n_allowed,
                      const ko_arg_t *allowed, ko_arg_val_t *out_vals);
void ko_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ko_obj_t *args, size_t n_allowed,
                               const ko_arg_t *allowed, ko_arg_val_t *out_vals);
ko_int_t ko_arg_validate_int_min(ko_int_t i, ko_int_t min, qstr arg_name);
ko_int_t ko_arg_validate_int_range(ko_int_t i, ko_int_t min, ko_int_t max, qstr arg_name);
ko_int_t ko_arg_validate_length(ko_int_t len, ko_int_t required, qstr arg_name);
ko_int_t ko_arg_validate_index_range(ko_int_t index, ko_int_t min, ko_int_t max, qstr arg_name);
ko_obj_t ko_arg_validate_type(ko_obj_t obj, const ko_obj_type_t *type, qstr arg_name);
[[noreturn]] void ko_arg_error_invalid(qstr arg_name);
[[noreturn]] void ko_arg_error_terse_mismatch(void);

// The native object of exactly `type` that o is, or that stands behind o when o is an instance of
// a Python subclass of `type`; anything else raises the argument mismatch TypeError. Methods that
// can be reached through their class (list.append(5, 1)) check their receiver with it.
static inline ko_obj_t ko_obj_native_of(ko_obj_t o, const ko_obj_type_t *type) {
    if (ko_obj_is_exact_type(o, type)) {
        return o;
    }
    if (ko_obj_is_obj(o) && ko_obj_is_instance_type(ko_obj_get_type(o))) {
        ko_obj_t native = ko_obj_cast_to_native_base(o, KO_OBJ_FROM_PTR(type));
        if (ko_obj_is_exact_type(native, type)) {
            return native;
        }
    }
    ko_arg_error_terse_mismatch();
}

// ---------------------------------------------------------------------------------------------
// Interpreter lifetime and pending work (py/runtime.cpp, py/vm.cpp)

void ko_init(void);
void ko_deinit(void);

enum ko_handle_pending_behaviour_t : int {
    KO_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    KO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};
// Takes the exception posted in the pending slot, if any, and raises it (behaviour 1) or drops it
// (behaviour 2). Interpreter polling points call it after running the background callbacks.
void ko_handle_pending_internal(ko_handle_pending_behaviour_t behaviour);
// A polling point: run queued background callbacks, then raise a pending exception.
void ko_handle_pending(bool raise_exc);
void ko_sched_keyboard_interrupt(void);
// Supplied by the supervisor: runs every queued background callback.
void background_callback_run_all(void);
// Supplied by the supervisor: the head of its callback queue, null when nothing is queued.
extern struct background_callback_t *background_callback_queue_head;

// The interpreter's polling hook. A drain of an empty queue only runs the port's background
// task, which is empty on ports that leave KORU_PORT_HAS_BACKGROUND_TASK at 0, so such ports
// skip the call unless a callback is queued. A stack clearing due after a large allocation is
// done first and from here, so that no frame but the clearing's own (which has no unwritten
// slot) lies between the interpreter's frame and the cleared stack.
static inline void ko_run_background_tasks(void) {
#if KORU_PORT_HAS_BACKGROUND_TASK
    gc_scrub_stale_stack();
    background_callback_run_all();
#else
    if (background_callback_queue_head != nullptr) {
        if (KO_STATE_MEM(gc_scrub_pending) & GC_SCRUB_AT_POLL) {
            gc_scrub_stale_stack();
        }
        background_callback_run_all();
    }
#endif
}

// The polling hook of a frame that is returning: the same, but a stack clearing due waits for the
// caller's next polling point, where this frame and what it left are dead.
static inline void ko_run_background_tasks_at_return(void) {
#if !KORU_PORT_HAS_BACKGROUND_TASK
    if (background_callback_queue_head == nullptr) {
        return;
    }
#endif
    KO_STATE_MEM(gc_scrub_pending) |= GC_SCRUB_HELD;
    background_callback_run_all();
    KO_STATE_MEM(gc_scrub_pending) &= (uint16_t)~GC_SCRUB_HELD;
}

// sys.argv: a list record kept inside the state.
static inline ko_obj_t ko_sys_argv_obj(void) { return KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_sys_argv_obj_storage)); }

// Current namespaces.
static inline ko_obj_dict_t *ko_locals_get(void) { return KO_STATE_THREAD(dict_locals); }
static inline void ko_locals_set(ko_obj_dict_t *d) { KO_STATE_THREAD(dict_locals) = d; }
static inline ko_obj_dict_t *ko_globals_get(void) { return KO_STATE_THREAD(dict_globals); }
static inline void ko_globals_set(ko_obj_dict_t *d) { KO_STATE_THREAD(dict_globals) = d; }

ko_obj_t ko_load_name(qstr qst);
ko_obj_t ko_load_global(qstr qst);
ko_obj_t ko_load_build_class(void);
void ko_store_name(qstr qst, ko_obj_t obj);
void ko_store_global(qstr qst, ko_obj_t obj);
void ko_delete_name(qstr qst);
void ko_delete_global(qstr qst);

// Operators.
ko_obj_t ko_unary_op(ko_unary_op_t op, ko_obj_t arg);
ko_obj_t ko_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs);
// Hash of any value as a small int; raises TypeError "unhashable type" when it has none.
static inline ko_obj_t ko_obj_hash(ko_obj_t o) { return ko_unary_op(KO_UNARY_OP_HASH, o); }

// Calls.
ko_obj_t ko_call_function_0(ko_obj_t fun);
ko_obj_t ko_call_function_1(ko_obj_t fun, ko_obj_t arg);
ko_obj_t ko_call_function_2(ko_obj_t fun, ko_obj_t arg1, ko_obj_t arg2);
ko_obj_t ko_call_function_n_kw(ko_obj_t fun, size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_obj_t ko_call_method_n_kw(size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_obj_t ko_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ko_obj_t *args);
ko_obj_t ko_call_method_self_n_kw(ko_obj_t meth, ko_obj_t self, size_t n_args, size_t n_kw,
                                  const ko_obj_t *args);
ko_obj_t ko_call_function_1_protected(ko_obj_t fun, ko_obj_t arg);
ko_obj_t ko_call_function_2_protected(ko_obj_t fun, ko_obj_t arg1, ko_obj_t arg2);

// Attributes.
ko_obj_t ko_load_attr(ko_obj_t base, qstr attr);
void ko_load_method(ko_obj_t base, qstr attr, ko_obj_t *dest);
void ko_load_method_maybe(ko_obj_t base, qstr attr, ko_obj_t *dest);
void ko_load_method_protected(ko_obj_t obj, qstr attr, ko_obj_t *dest, bool catch_all_exc);
void ko_load_super_method(qstr attr, ko_obj_t *dest);
void ko_convert_member_lookup(ko_obj_t self, const ko_obj_type_t *type, ko_obj_t member, ko_obj_t *dest);
void ko_store_attr(ko_obj_t base, qstr attr, ko_obj_t val);

// Iteration. iter_buf may be null, or scratch space for a small iterator.
ko_obj_t ko_getiter(ko_obj_t o, ko_obj_iter_buf_t *iter_buf);
ko_obj_t ko_iternext_allow_raise(ko_obj_t o); // KO_OBJ_STOP_ITERATION when exhausted
ko_obj_t ko_iternext(ko_obj_t o);             // also catches a StopIteration raised by __next__

enum ko_vm_return_kind_t : int {
    KO_VM_RETURN_NORMAL,
    KO_VM_RETURN_YIELD,
    KO_VM_RETURN_EXCEPTION,
};
ko_vm_return_kind_t ko_obj_gen_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value,
                                      ko_obj_t *ret_val);
ko_vm_return_kind_t ko_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value, ko_obj_t *ret_val);

bool ko_mul_ko_int_t_overflow(ko_int_t x, ko_int_t y, ko_int_t *res);

void ko_unpack_sequence(ko_obj_t seq, size_t num, ko_obj_t *items);
void ko_unpack_ex(ko_obj_t seq, size_t num, ko_obj_t *items);

// Compiles source from a lexer and runs it in the given namespaces (both null: only compiles, and
// returns the module function). The previous namespaces are restored however it ends.
struct ko_lexer_t;
ko_obj_t ko_parse_compile_execute(ko_lexer_t *lex, int parse_input_kind, ko_obj_dict_t *globals,
                                  ko_obj_dict_t *locals);

// Import.
ko_obj_t ko_import_name(qstr name, ko_obj_t fromlist, ko_obj_t level);
ko_obj_t ko_import_from(ko_obj_t module, qstr name);
void ko_import_all(ko_obj_t module);

// ---------------------------------------------------------------------------------------------
// Raising (py/objexcept.cpp). None of these return.

ko_obj_t ko_make_raise_obj(ko_obj_t o);
ko_obj_t ko_obj_new_exception_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg);
void ko_obj_exception_add_traceback(ko_obj_t self_in, qstr file, size_t line, qstr block);
[[noreturn]] void ko_raise_msg(const ko_obj_type_t *exc_type, ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_msg_varg(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_msg_vlist(const ko_obj_type_t *exc_type, ko_rom_error_text_t fmt, va_list args);
[[noreturn]] void ko_raise_msg_str(const ko_obj_type_t *exc_type, const char *msg);
[[noreturn]] void ko_raise_type(const ko_obj_type_t *exc_type);
[[noreturn]] void ko_raise_type_arg(const ko_obj_type_t *exc_type, ko_obj_t arg);
[[noreturn]] void ko_raise_ValueError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_TypeError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_AttributeError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_RuntimeError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_ImportError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_IndexError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_NotImplementedError(ko_rom_error_text_t msg);
[[noreturn]] void ko_raise_TypeError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_ValueError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_IndexError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_NotImplementedError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_OverflowError_varg(ko_rom_error_text_t fmt, ...);
[[noreturn]] void ko_raise_StopIteration(ko_obj_t arg);
[[noreturn]] void ko_raise_OSError(int errno_);
[[noreturn]] void ko_raise_OSError_errno_str(int errno_, ko_obj_t str);
[[noreturn]] void ko_raise_ZeroDivisionError(void);
[[noreturn]] void ko_raise_recursion_depth(void);
[[noreturn]] void ko_raise_TypeError_int_conversion(ko_const_obj_t arg);

// Error numbers of OSError.
enum {
    KO_EPERM = 1,
    KO_ENOENT = 2,
    KO_EIO = 5,
    KO_EBADF = 9,
    KO_EAGAIN = 11,
    KO_ENOMEM = 12,
    KO_EACCES = 13,
    KO_EBUSY = 16,
    KO_EEXIST = 17,
    KO_ENODEV = 19,
    KO_ENOTDIR = 20,
    KO_EISDIR = 21,
    KO_EINVAL = 22,
    KO_EMFILE = 24,
    KO_ENOSPC = 28,
    KO_EROFS = 30,
    KO_ENOTEMPTY = 39,
    KO_ETIMEDOUT = 110,
};
