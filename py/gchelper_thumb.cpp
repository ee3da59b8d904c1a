// Register capture for the conservative stack scan on the Cortex-M0+ (ARMv6-M Thumb): stores
// the callee-saved registers r4-r11, the intra-call scratch register r12 and the stack pointer
// into a ten-word array and returns the stack pointer.

#include "py/gc.h"

#if defined(__thumb__) && defined(__ARM_ARCH_6M__)

// ARMv6-M can store only r0-r7 directly, so each high register goes through r1 first. r1 is
// an argument register, free to use. Naked: no prologue, so sp is the caller's sp.
extern "C" __attribute__((naked)) uintptr_t gc_helper_get_regs_and_sp(uintptr_t * /* regs */) {
    asm("str r4, [r0, #0]\n"
        "str r5, [r0, #4]\n"
        "str r6, [r0, #8]\n"
        "str r7, [r0, #12]\n"
        "mov r1, r8\n"
        "str r1, [r0, #16]\n"
        "mov r1, r9\n"
        "str r1, [r0, #20]\n"
        "mov r1, r10\n"
        "str r1, [r0, #24]\n"
        "mov r1, r11\n"
        "str r1, [r0, #28]\n"
        "mov r1, r12\n"
        "str r1, [r0, #32]\n"
        "mov r1, sp\n"
        "str r1, [r0, #36]\n"
        "mov r0, sp\n"
        "bx lr\n");
}

#endif
