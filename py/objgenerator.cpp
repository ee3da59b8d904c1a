// Generators: a generator function's call makes a generator object holding a whole frame, which
// each resumption (iteration, send, throw, close) runs until the next yield or the end.
#include "py/objfun.h"

#include "py/print.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------------------------
// Generator functions

static ko_obj_t gen_wrap_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // The call only binds the arguments; no bytecode of the function runs until the first
    // resumption, in gen_resume.
    ko_obj_fun_bc_t *self_fun = (ko_obj_fun_bc_t *)KO_OBJ_TO_PTR(self_in);
    size_t n_state, state_size;
    // The frame's size depends on the function, so it is read from the bytecode and added to the
    // allocation: object and frame form one block.
    ko_decode_codestate_size(self_fun->bytecode, &n_state, &state_size);
    ko_obj_gen_instance_t *o = (ko_obj_gen_instance_t *)ko_obj_malloc_helper(
        sizeof(ko_obj_gen_instance_t) + state_size, &ko_type_gen_instance);
    // pend_exc doubles as the run state: None means idle, KO_OBJ_NULL means the body is executing,
    // and another value is an exception waiting for the next resumption.
    o->pend_exc = ko_const_none;
    o->code_state.fun_bc = self_fun;
    o->code_state.n_state = (uint16_t)n_state;
    // Setup receives neither the function nor the slot count as arguments, so both must already be
    // stored in code_state.
    ko_setup_code_state(&o->code_state, n_args, n_kw, args);
    return KO_OBJ_FROM_PTR(o);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_gen_wrap, KO_QSTR_generator, KO_TYPE_FLAG_BINDS_SELF, call,
                         gen_wrap_call);

// ---------------------------------------------------------------------------------------------
// Generator instances

// One resumption, expanded into each caller so that the constant arguments of iteration fold.
static inline __attribute__((always_inline)) ko_vm_return_kind_t
gen_resume(ko_obj_gen_instance_t *self, ko_obj_t send_value, ko_obj_t throw_value,
           ko_obj_t *ret_val) {
    // Generators that iterate other generators nest C calls, so the depth is checked before any
    // field changes.
    ko_stack_check_inline();
    // A null ip marks a finished generator. It reports a normal end with None whatever is passed
    // in, so a further send raises StopIteration and close returns None.
    if (self->code_state.ip == nullptr) {
        *ret_val = ko_const_none;
        return KO_VM_RETURN_NORMAL;
    }
    // Re-entry, as when the body calls next on its own generator. The test must precede the store
    // through sp below, which would overwrite a slot of the running frame.
    if (self->pend_exc == KO_OBJ_NULL) {
        ko_raise_ValueError(KO_ERROR_TEXT("generator already executing"));
    }
    // An exception left by pend_throw wins over the caller's throw_value, even over the
    // GeneratorExit of close.
    if (self->pend_exc != ko_const_none) {
        throw_value = self->pend_exc;
    }
    // With sp just below the first slot the value stack is empty. After a yield, sp points at the
    // yielded value's slot, and the value stored there becomes the result of the yield expression.
    if (self->code_state.sp == self->code_state.state - 1) {
        // Not started yet: there is no yield to receive a value.
        if (send_value != ko_const_none && send_value != KO_OBJ_NULL) {
            // Raised while pend_exc is still untouched, so the generator stays idle and can be
            // started afterwards.
            ko_raise_TypeError(KO_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *self->code_state.sp = send_value;
    }

    // From here to the reset below the generator counts as running. No nlr handler guards this
    // stretch: the state is restored because ko_execute_bytecode reports an exception as a return
    // kind.
    self->pend_exc = KO_OBJ_NULL;
    // Global names in the body must resolve in the function's own module, not the resumer's, so
    // the caller's globals are set aside for this step.
    self->code_state.old_globals = ko_globals_get();
    ko_globals_set(self->code_state.fun_bc->context->module.globals);
    ko_vm_return_kind_t ret_kind = ko_execute_bytecode(&self->code_state, throw_value);
    ko_globals_set(self->code_state.old_globals);
    self->pend_exc = ko_const_none;

    switch (ret_kind) {
        case KO_VM_RETURN_NORMAL:
            // Clearing ip ends the generator for good, as in the exception case; later resumptions
            // take the early exit at the top.
            self->code_state.ip = nullptr;
            *ret_val = *self->code_state.sp;
            break;
        // The slot is reset to None once the value is handed out, so the suspended frame does not
        // hold on to it there.
        case KO_VM_RETURN_YIELD:
            *ret_val = *self->code_state.sp;
            *self->code_state.sp = ko_const_none;
            break;
        case KO_VM_RETURN_EXCEPTION:
        default:
            self->code_state.ip = nullptr;
            *ret_val = self->code_state.state[0];
            // A StopIteration escaping the body would look like a normal end to the caller, so it
            // or a subclass of it is replaced.
            if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(*ret_val)),
                                        KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
                *ret_val = ko_obj_new_exception_msg(&ko_type_RuntimeError,
                                                    KO_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return ret_kind;
}

ko_vm_return_kind_t ko_obj_gen_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value,
                                      ko_obj_t *ret_val) {
    return gen_resume((ko_obj_gen_instance_t *)KO_OBJ_TO_PTR(self_in), send_value, throw_value,
                      ret_val);
}

// Runs one step and turns the outcome into a value, an exception, or (for iteration) the
// exhaustion marker with the return value in stop_iteration_arg.
static ko_obj_t gen_resume_and_raise(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value,
                                     bool raise_stop_iteration) {
    ko_obj_t ret;
    switch (ko_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case KO_VM_RETURN_NORMAL:
        default:
            // A plain return gives a StopIteration without a value; after "return 5" it carries 5.
            if (ret == ko_const_none) {
                ret = KO_OBJ_NULL;
            }
            if (raise_stop_iteration) {
                ko_raise_StopIteration(ret);
            }
            KO_STATE_THREAD(stop_iteration_arg) = ret;
            return KO_OBJ_STOP_ITERATION;
        case KO_VM_RETURN_YIELD: return ret;
        case KO_VM_RETURN_EXCEPTION: nlr_raise(ret);
    }
}

// Iteration (the iter slot): the next value, or the exhaustion marker with the return value
// in stop_iteration_arg, as gen_resume_and_raise gives them, with the one call of the resume.
static ko_obj_t gen_instance_iternext(ko_obj_t self_in) {
    ko_obj_t ret;
    ko_vm_return_kind_t kind = gen_resume((ko_obj_gen_instance_t *)KO_OBJ_TO_PTR(self_in),
                                          ko_const_none, KO_OBJ_NULL, &ret);
    if (kind == KO_VM_RETURN_YIELD) {
        return ret;
    }
    if (kind == KO_VM_RETURN_EXCEPTION) {
        nlr_raise(ret);
    }
    KO_STATE_THREAD(stop_iteration_arg) = ret == ko_const_none ? KO_OBJ_NULL : ret;
    return KO_OBJ_STOP_ITERATION;
}

static ko_obj_t gen_instance_send(ko_obj_t self_in, ko_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, KO_OBJ_NULL, true);
}
static KO_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

static ko_obj_t gen_instance_throw(size_t n_args, const ko_obj_t *args) {
    // throw(type[, value[, traceback]]): the value, when given and not None, is what is thrown.
    ko_obj_t exc = args[1];
    if (n_args > 2 && args[2] != ko_const_none) {
        exc = args[2];
    }
    // If the body catches the exception and yields again, that value is the result of throw.
    return gen_resume_and_raise(args[0], ko_const_none, exc, true);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static ko_obj_t gen_instance_close(ko_obj_t self_in) {
    ko_obj_t ret;
    // GeneratorExit surfaces at the suspended yield, which lets the body's finally blocks run.
    // Letting it escape, returning, or having finished earlier all count as closed; a different
    // exception goes on to the caller.
    switch (ko_obj_gen_resume(self_in, ko_const_none, ko_const_GeneratorExit, &ret)) {
        case KO_VM_RETURN_YIELD:
            ko_raise_RuntimeError(KO_ERROR_TEXT("generator ignored GeneratorExit"));
        case KO_VM_RETURN_EXCEPTION:
            if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(ret)),
                                        KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
                return ko_const_none;
            }
            nlr_raise(ret);
        default: return ko_const_none;
    }
}
static KO_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static ko_obj_t gen_instance_pend_throw(ko_obj_t self_in, ko_obj_t exc_in) {
    ko_obj_gen_instance_t *self = (ko_obj_gen_instance_t *)KO_OBJ_TO_PTR(self_in);
    // While the body runs, pend_exc is the running mark: storing here would erase it, and the
    // reset in gen_resume would then drop the exception.
    if (self->pend_exc == KO_OBJ_NULL) {
        ko_raise_ValueError(KO_ERROR_TEXT("generator already executing"));
    }
    // The replaced value is returned, so pend_throw(e) on an idle generator gives None, and a
    // following pend_throw(None) cancels e and returns it.
    ko_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static KO_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static void gen_instance_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_gen_instance_t *self = (ko_obj_gen_instance_t *)KO_OBJ_TO_PTR(self_in);
    ko_printf(print, "<generator object '%q' at %p>", ko_obj_fun_get_name(self->code_state.fun_bc),
              self_in);
}

static const ko_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&gen_instance_close_obj)},
    {KO_ROM_QSTR(KO_QSTR_send), KO_ROM_PTR(&gen_instance_send_obj)},
    {KO_ROM_QSTR(KO_QSTR_throw), KO_ROM_PTR(&gen_instance_throw_obj)},
    {KO_ROM_QSTR(KO_QSTR_pend_throw), KO_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static KO_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_gen_instance, KO_QSTR_generator, KO_TYPE_FLAG_ITER_IS_ITERNEXT, print,
                         gen_instance_print, iter, gen_instance_iternext, locals_dict,
                         &gen_instance_locals_dict);
