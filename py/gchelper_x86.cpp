// Register capture for the conservative stack scan on the native -m32 port: stores the
// callee-saved registers of the i386 calling convention and returns the stack pointer, so
// that a pointer held only in a register is found among the scanned stack words.

#include "py/gc.h"

#if defined(__i386__)

// Layout of regs: ebx, esi, edi, ebp, then the stack pointer of the caller; the other slots
// are left as they are. Naked, so the compiler saves nothing of its own before the stores.
extern "C" __attribute__((naked)) uintptr_t gc_helper_get_regs_and_sp(uintptr_t * /* regs */) {
    asm("movl 4(%esp), %eax\n"
        "movl %ebx, 0(%eax)\n"
        "movl %esi, 4(%eax)\n"
        "movl %edi, 8(%eax)\n"
        "movl %ebp, 12(%eax)\n"
        "leal 4(%esp), %edx\n"
        "movl %edx, 16(%eax)\n"
        "movl %edx, %eax\n"
        "ret\n");
}

#endif
