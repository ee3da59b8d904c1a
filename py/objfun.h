// Function objects made at run time and the frame in which bytecode runs.
//
// A frame (ko_code_state_t) is the five fixed words below followed by `state`: n_state words
// holding the locals (local i is state[n_state - 1 - i]) and, growing upward from state[0], the
// value stack; directly behind `state` lie the exception-handler entries. Ordinary calls take
// frames from the pystack and release them on return; generators keep theirs inside the
// generator object on the heap.
#pragma once

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/obj.h"
#include "py/pystack.h"
#include "py/state.h"

// One entry of a frame's exception-handler stack.
struct ko_exc_stack_t {
    const uint8_t *handler; // handler code of the protected block
    ko_obj_t *val_sp;       // value-stack pointer at entry, tag bits in its two low bits
    ko_obj_t prev_exc;      // the exception the handler is handling, or null
};

#define KO_TAGPTR_PTR(x)         ((void *)((uintptr_t)(x) & ~((uintptr_t)3)))
#define KO_TAGPTR_TAG0(x)        ((uintptr_t)(x) & 1)
#define KO_TAGPTR_TAG1(x)        (((uintptr_t)(x) & 2) >> 1)
#define KO_TAGPTR_MAKE(ptr, tag) ((void *)((uintptr_t)(ptr) | (tag)))

struct ko_obj_fun_bc_t;

struct ko_code_state_t {
    ko_obj_fun_bc_t *fun_bc;
    const uint8_t *ip; // null marks a finished generator
    ko_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx; // 0: no active handler; else 1-based index of the innermost one
    union {
        // The globals dictionary current when the frame was entered, restored on exit.
        ko_obj_dict_t *old_globals;
        // A frame the interpreter entered itself for a call from its own loop (py/vm.cpp)
        // holds the calling frame here instead: such a frame is never part of a heap object,
        // and its caller's globals are found from the caller.
        ko_code_state_t *caller;
    };
    ko_obj_t state[];
};
static_assert(sizeof(ko_code_state_t) == 5 * sizeof(void *), "the frame header is five words");

#define KO_CODE_STATE_EXC_SP_IDX_FROM_PTR(exc_stack, exc_sp) ((exc_sp) + 1 - (exc_stack))
#define KO_CODE_STATE_EXC_SP_IDX_TO_PTR(exc_stack, exc_sp_idx) ((exc_stack) + (exc_sp_idx) - 1)

// A bytecode function: its module context, the raw codes of nested functions, the function
// block, then the positional defaults and (with keyword-only defaults) their dict.
struct ko_obj_fun_bc_t {
    ko_obj_base_t base;
    const ko_module_context_t *context;
    ko_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    ko_obj_t extra_args[];
};

struct ko_obj_closure_t {
    ko_obj_base_t base;
    ko_obj_t fun;
    size_t n_closed;
    ko_obj_t closed[];
};

struct ko_obj_cell_t {
    ko_obj_base_t base;
    ko_obj_t obj; // null: unbound
};

struct ko_obj_bound_meth_t {
    ko_obj_base_t base;
    ko_obj_t meth;
    ko_obj_t self;
};

// A generator holds its whole frame.
struct ko_obj_gen_instance_t {
    ko_obj_base_t base;
    ko_obj_t pend_exc; // None idle, null running, an exception after pend_throw
    ko_code_state_t code_state;
};

// Scope flags in the signature of a function block.
#define KO_SCOPE_FLAG_GENERATOR   (0x01)
#define KO_SCOPE_FLAG_VARKEYWORDS (0x02)
#define KO_SCOPE_FLAG_VARARGS     (0x04)
#define KO_SCOPE_FLAG_DEFKWARGS   (0x08)

ko_obj_t ko_obj_new_fun_bc(const ko_obj_t *def_args, const uint8_t *code,
                           const ko_module_context_t *context, ko_raw_code_t *const *child_table);
ko_obj_t ko_obj_new_closure(ko_obj_t fun, size_t n_closed, const ko_obj_t *closed);
qstr ko_obj_fun_get_name(ko_const_obj_t fun);

// ko_call_function_1 for native callers that call one function many times (see objfun.cpp).
ko_obj_t ko_call_function_1_hot(ko_obj_t fun, ko_obj_t arg);

// Binds a call's arguments into a frame whose fun_bc and n_state are set.
void ko_setup_code_state(ko_code_state_t *code_state, size_t n_args, size_t n_kw, const ko_obj_t *args);

// The frame of a call of `self` with these arguments: allocated on the pystack and bound, ready
// for ko_execute_bytecode (globals are not touched). Raises "pystack exhausted" and the
// argument-binding errors; a raise leaves the frame to the non-local return, which rewinds the
// pystack. Shared by the call slot of bytecode functions and the interpreter's own calls.
ko_code_state_t *ko_fun_bc_frame_general(ko_obj_fun_bc_t *self, size_t n_args, size_t n_kw,
                                         const ko_obj_t *args);
// The common call: a one-byte signature (at most 16 state words, at most one handler, at most 3
// positional parameters, no flags, keyword-only parameters or defaults), exactly the positional
// arguments and no keywords, and a one-byte size field without cells.
static inline bool ko_fun_bc_call_is_common(const ko_obj_fun_bc_t *self, size_t n_args) {
    const uint8_t *ip = self->bytecode;
    // n_args of 128 to 131 must not meet the continuation bit of a longer signature.
    return n_args <= 3 && (ip[0] & 0x83) == n_args && (ip[1] & 0x81) == 0;
}

// The frame of a common call whose positional arguments are the n_prefix values at prefix (the
// cells of a closure) followed by the n_args values at args. The signature bits are read here
// directly and the arguments bound as the general binding would.
__attribute__((always_inline)) static inline ko_code_state_t *
ko_fun_bc_frame_common(ko_obj_fun_bc_t *self, size_t n_prefix, const ko_obj_t *prefix,
                       size_t n_args, const ko_obj_t *args) {
    const uint8_t *ip = self->bytecode;
    unsigned z = ip[0], sizes = ip[1];
    size_t n_state = ((z >> 3) & 0xf) + 1;
    size_t size = sizeof(ko_code_state_t) + n_state * sizeof(ko_obj_t);
    if (z & 4) {
        size += sizeof(ko_exc_stack_t);
    }
    size = KO_ALIGN(size, (size_t)KORU_PYSTACK_ALIGN);
    uint8_t *cur = KO_STATE_THREAD(pystack_cur);
    if (size > (size_t)(KO_STATE_THREAD(pystack_end) - cur)) {
        cur = (uint8_t *)ko_pystack_alloc(size); // raises
    }
    KO_STATE_THREAD(pystack_cur) = cur + size;
    ko_code_state_t *code_state = (ko_code_state_t *)cur;
    code_state->fun_bc = self;
    code_state->ip = ip + 2 + (sizes >> 1);
    code_state->sp = &code_state->state[0] - 1;
    code_state->n_state = (uint16_t)n_state;
    code_state->exc_sp_idx = 0;
    // Local i is state[n_state - 1 - i].
    ko_obj_t *top = &code_state->state[n_state];
    for (size_t i = 0; i < n_prefix; i++) {
        *--top = prefix[i];
    }
    switch (n_args) {
        case 3: top[-3] = args[2]; [[fallthrough]];
        case 2: top[-2] = args[1]; [[fallthrough]];
        case 1: top[-1] = args[0]; [[fallthrough]];
        default: break;
    }
    for (ko_obj_t *p = code_state->state, *end = top - n_args; p < end; p++) {
        *p = KO_OBJ_NULL;
        __asm__("" ::: "memory"); // a few words: not worth a call to memset
    }
    return code_state;
}

__attribute__((always_inline)) static inline ko_code_state_t *
ko_fun_bc_frame_new(ko_obj_fun_bc_t *self, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    if (n_kw != 0 || !ko_fun_bc_call_is_common(self, n_args)) {
        return ko_fun_bc_frame_general(self, n_args, n_kw, args);
    }
    return ko_fun_bc_frame_common(self, 0, nullptr, n_args, args);
}

// Runs a frame prepared by ko_setup_code_state (or left by a yield); py/vm.cpp. The caller makes
// the module globals of the frame's function current first, and restores its own afterwards.
ko_vm_return_kind_t ko_execute_bytecode(ko_code_state_t *code_state, ko_obj_t inject_exc);

// Decodes the state size (in words) and exception-stack depth of a function block.
static inline void ko_decode_codestate_size(const uint8_t *bytecode, size_t *n_state, size_t *state_size) {
    const uint8_t *ip = bytecode;
    ko_bc_prelude_sig_t sig = ko_bc_prelude_sig_decode(&ip);
    *n_state = sig.n_state;
    *state_size = sig.n_state * sizeof(ko_obj_t) + sig.n_exc_stack * sizeof(ko_exc_stack_t);
}
