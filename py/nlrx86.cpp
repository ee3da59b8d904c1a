// Non-local return on 32-bit x86 (the native port, built with -m32): saving and reloading the
// return address, the callee-saved registers ebp, ebx, edi, esi and the stack pointer.
//
// Record words used: regs[0] return address, [1] ebp, [2] esp at the call (pointing at the
// return address), [3] ebx, [4] edi, [5] esi. The record starts with prev and ret_val, so regs
// begins 8 bytes in.
#include "py/nlr.h"

#if defined(__i386__)

static_assert(offsetof(nlr_buf_t, regs) == 8, "the offsets below assume regs at byte 8");

// nlr_push(nlr): stores the context, then tail-calls nlr_push_tail with the same argument, whose
// 0 becomes the first result. The second result (1) comes from nlr_jump_restore.
extern "C" __attribute__((naked, used)) unsigned int nlr_push(nlr_buf_t *) {
    __asm__ volatile("movl 4(%esp), %edx   \n" // nlr
                     "movl (%esp), %eax    \n" // return address
                     "movl %eax, 8(%edx)   \n"
                     "movl %ebp, 12(%edx)  \n"
                     "movl %esp, 16(%edx)  \n"
                     "movl %ebx, 20(%edx)  \n"
                     "movl %edi, 24(%edx)  \n"
                     "movl %esi, 28(%edx)  \n"
                     "jmp nlr_push_tail    \n");
}

extern "C" __attribute__((naked, noreturn, used)) void nlr_jump_restore(nlr_buf_t *) {
    __asm__ volatile(
        "movl 4(%esp), %edx   \n" // top
        "movl 28(%edx), %esi  \n"
        "movl 24(%edx), %edi  \n"
        "movl 20(%edx), %ebx  \n"
        "movl 12(%edx), %ebp  \n"
        "movl 16(%edx), %esp  \n"
        // The slot at esp may have been reused since; return as the original ret would have.
        "addl $4, %esp        \n"
        "movl $1, %eax        \n"
        "jmp *8(%edx)         \n");
}

#endif
