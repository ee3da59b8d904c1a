// Non-local return on ARMv6-M Thumb (the board's Cortex-M0+): saving and reloading the return
// address, the callee-saved registers r4-r11 and the stack pointer.
//
// ARMv6-M loads and stores only low registers (r0-r7) with offsets, so r8-r11, sp and lr pass
// through r1. Record words used: regs[0] lr (the return address, Thumb bit set), [1..8] r4-r11,
// [9] sp. The record starts with prev and ret_val, so regs begins 8 bytes in.
#include "py/nlr.h"

#if defined(__thumb__)

static_assert(offsetof(nlr_buf_t, regs) == 8, "the offsets below assume regs at byte 8");

// nlr_push(nlr) with nlr in r0: stores the context, then tail-calls nlr_push_tail(nlr) through a
// register (a plain Thumb branch reaches only 2 KiB), whose 0 becomes the first result.
extern "C" __attribute__((naked, used)) unsigned int nlr_push(nlr_buf_t *nlr) {
    (void)nlr;
    __asm__ volatile("str r4, [r0, #12]    \n"
                     "str r5, [r0, #16]    \n"
                     "str r6, [r0, #20]    \n"
                     "str r7, [r0, #24]    \n"
                     "mov r1, r8           \n"
                     "str r1, [r0, #28]    \n"
                     "mov r1, r9           \n"
                     "str r1, [r0, #32]    \n"
                     "mov r1, r10          \n"
                     "str r1, [r0, #36]    \n"
                     "mov r1, r11          \n"
                     "str r1, [r0, #40]    \n"
                     "mov r1, sp           \n"
                     "str r1, [r0, #44]    \n"
                     "mov r1, lr           \n"
                     "str r1, [r0, #8]     \n"
                     "ldr r1, 1f           \n"
                     "bx r1                \n" // lr still holds our caller's return address
                     ".align 2             \n"
                     "1: .word nlr_push_tail \n");
}

// nlr_jump_restore(top) with top in r0: reloads the context and returns 1 from its nlr_push.
extern "C" __attribute__((naked, noreturn, used)) void nlr_jump_restore(nlr_buf_t *top) {
    (void)top;
    __asm__ volatile("ldr r1, [r0, #28]    \n"
                     "mov r8, r1           \n"
                     "ldr r1, [r0, #32]    \n"
                     "mov r9, r1           \n"
                     "ldr r1, [r0, #36]    \n"
                     "mov r10, r1          \n"
                     "ldr r1, [r0, #40]    \n"
                     "mov r11, r1          \n"
                     "ldr r1, [r0, #44]    \n"
                     "mov sp, r1           \n"
                     "ldr r4, [r0, #12]    \n"
                     "ldr r5, [r0, #16]    \n"
                     "ldr r6, [r0, #20]    \n"
                     "ldr r7, [r0, #24]    \n"
                     "ldr r1, [r0, #8]     \n"
                     "movs r0, #1          \n"
                     "bx r1                \n");
}

#endif
