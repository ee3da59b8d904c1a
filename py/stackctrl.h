// Machine-stack depth checking: runaway recursion becomes RuntimeError, while enough stack remains
// below the limit to raise and report it.
#pragma once

#include <cstddef>

#include "py/state.h"

void ko_stack_ctrl_init(void);
void ko_stack_set_top(void *top);
size_t ko_stack_usage(void);
void ko_stack_set_limit(size_t limit);
void ko_stack_check(void);
#define ko_cstack_check() ko_stack_check()

// The same check written into the caller, for the call path: the stack pointer is read directly
// instead of through the address of a local in a called function.
[[noreturn]] void ko_raise_recursion_depth(void);
static inline __attribute__((always_inline)) void ko_stack_check_inline(void) {
    char *sp;
#if defined(__thumb__)
    __asm__ volatile("mov %0, sp" : "=l"(sp));
#elif defined(__i386__)
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
#else
    sp = (char *)__builtin_frame_address(0);
#endif
    if ((size_t)(KO_STATE_THREAD(stack_top) - sp) >= KO_STATE_THREAD(stack_limit)) {
        ko_raise_recursion_depth();
    }
}
