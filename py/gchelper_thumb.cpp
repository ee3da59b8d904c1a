// Register capture for the conservative stack scan on the Cortex-M0+ (ARMv6-M Thumb): stores
// the callee-saved registers r4-r11, the intra-call scratch register r12 and the stack pointer
// into a ten-word array and returns the stack pointer; and the allocation entries, which leave
// the caller's registers on the stack for a collection the allocation may run (see py/gc.h).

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

// Pushed: r0 (gc_realloc's pointer; for gc_alloc the size, which also keeps sp 8-byte aligned),
// r4-r7 and lr, then r8-r11 through r4-r7. The callee preserves r4-r11, so after the call the
// high registers still hold their values and only the low ones are popped back.
#define GC_ENTRY_SAVE                                                                              \
    "push {r0, r4, r5, r6, r7, lr}\n"                                                              \
    "mov r4, r8\n"                                                                                 \
    "mov r5, r9\n"                                                                                 \
    "mov r6, r10\n"                                                                                \
    "mov r7, r11\n"                                                                                \
    "push {r4, r5, r6, r7}\n"
#define GC_ENTRY_RESTORE                                                                           \
    "add sp, #16\n"                                                                                \
    "pop {r1, r4, r5, r6, r7, pc}\n"

__attribute__((naked)) void *gc_alloc(size_t /* n_bytes */, unsigned int /* alloc_flags */) {
    asm(GC_ENTRY_SAVE "mov r2, sp\n"
                      "bl gc_alloc_from\n" GC_ENTRY_RESTORE);
}

__attribute__((naked)) void *gc_realloc(void * /* ptr */, size_t /* n_bytes */,
                                        bool /* allow_move */) {
    asm(GC_ENTRY_SAVE "mov r3, sp\n"
                      "bl gc_realloc_from\n" GC_ENTRY_RESTORE);
}

#endif
