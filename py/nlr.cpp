// Non-local return, the portable part: linking handlers, unwind callbacks and the jump's
// book-keeping. Saving and reloading the processor context is per target (py/nlrthumb.cpp,
// py/nlrx86.cpp).
#include "py/nlr.h"

#include "py/state.h"

#if defined(__SANITIZE_ADDRESS__)
// The address checker must forget the poisoned frames a jump leaves behind.
extern "C" void __asan_handle_no_return(void);
#endif

// Called by the target's nlr_push once the context is saved; its 0 is nlr_push's first result.
unsigned int nlr_push_tail(nlr_buf_t *nlr) {
    nlr->prev = KO_STATE_THREAD(nlr_top);
    nlr->pystack = KO_STATE_THREAD(pystack_cur);
    nlr->callback_top = KO_STATE_THREAD(nlr_jump_callback_top);
    KO_STATE_THREAD(nlr_top) = nlr;
    return 0;
}

void nlr_pop(void) {
    KO_STATE_THREAD(nlr_top) = KO_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = KO_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    KO_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *top = KO_STATE_THREAD(nlr_jump_callback_top);
    KO_STATE_THREAD(nlr_jump_callback_top) = top->prev;
    if (run_callback) {
        top->fun(top);
    }
}

// Runs, newest first, the callbacks registered since the handler was installed. Callbacks are
// strictly nested inside handlers, so they are exactly those above the top recorded by nlr_push.
void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    nlr_jump_callback_node_t *top;
    while ((top = KO_STATE_THREAD(nlr_jump_callback_top)) != nullptr && top != nlr->callback_top) {
        KO_STATE_THREAD(nlr_jump_callback_top) = top->prev;
        top->fun(top);
    }
}

extern "C" [[noreturn]] void nlr_jump(void *val) {
    nlr_buf_t *top = KO_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    KO_STATE_THREAD(pystack_cur) = (uint8_t *)top->pystack;
    KO_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
    nlr_jump_restore(top);
}
