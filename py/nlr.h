// Non-local return: how every raised exception travels.
//
// nlr_push saves the execution context in a handler record on the native stack and returns 0;
// a later nlr_jump(val) to it unwinds any number of native frames at once and makes that nlr_push
// return a second time, with 1 and ret_val = val. Handlers form a stack through prev. Unwind
// callbacks registered in deeper frames run during the jump; the value stack (pystack) is rewound
// to where it was when the handler was installed. Native frames that a jump passes are not
// unwound: nothing with a destructor may live in them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/koconfig.h"

struct nlr_jump_callback_node_t;

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;
    void *regs[KORU_NLR_NUM_REGS]; // return address, callee-saved registers, stack pointer
    void *pystack;
    // The unwind-callback top when the handler was installed: a jump runs exactly the callbacks
    // registered since. (Comparing node and handler addresses cannot tell the order of two
    // records in the same native frame.)
    nlr_jump_callback_node_t *callback_top;
};
typedef void (*nlr_jump_callback_fun_t)(void *ctx);

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// A callback node carrying one function and its argument.
struct nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    void (*func)(void *);
    void *arg;
};

extern "C" {
// Returns 0 when installing, 1 when a jump arrives. Must be inlined into the caller's frame
// semantics: the caller's frame must stay live until nlr_pop.
__attribute__((returns_twice)) unsigned int nlr_push(nlr_buf_t *nlr);
unsigned int nlr_push_tail(nlr_buf_t *top);
void nlr_pop(void);
[[noreturn]] void nlr_jump(void *val);
[[noreturn]] void nlr_jump_fail(void *val); // supplied by the supervisor
// Per target (py/nlrthumb.cpp, py/nlrx86.cpp): reloads the context saved by nlr_push into top,
// so that nlr_push returns 1 in the frame that installed top.
[[noreturn]] void nlr_jump_restore(nlr_buf_t *top);
}

#define nlr_raise(val) nlr_jump(KO_OBJ_TO_PTR(val))

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);
