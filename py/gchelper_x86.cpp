// Register capture for the conservative stack scan on the native -m32 port: stores the
// callee-saved registers of the i386 calling convention and returns the stack pointer, so
// that a pointer held only in a register is found among the scanned stack words; and the
// allocation entries, which leave the caller's registers on the stack for a collection the
// allocation may run (see py/gc.h).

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

// Both entries push ebp, edi, esi and ebx (the callee-saved registers) below the return address,
// take that stack pointer as the scan start and pass the arguments on, keeping the stack 16-byte
// aligned at the call as the calling convention wants. The arguments stay in the caller's frame,
// above the scan start, so gc_realloc's pointer is scanned.
__attribute__((naked)) void *gc_alloc(size_t /* n_bytes */, unsigned int /* alloc_flags */) {
    asm("pushl %ebp\n"
        "pushl %edi\n"
        "pushl %esi\n"
        "pushl %ebx\n"
        "movl %esp, %eax\n"
        "subl $12, %esp\n"
        "movl 32(%esp), %ecx\n"
        "movl %ecx, 0(%esp)\n"
        "movl 36(%esp), %ecx\n"
        "movl %ecx, 4(%esp)\n"
        "movl %eax, 8(%esp)\n"
        "call gc_alloc_from\n"
        "addl $12, %esp\n"
        "popl %ebx\n"
        "popl %esi\n"
        "popl %edi\n"
        "popl %ebp\n"
        "ret\n");
}

__attribute__((naked)) void *gc_realloc(void * /* ptr */, size_t /* n_bytes */,
                                        bool /* allow_move */) {
    asm("pushl %ebp\n"
        "pushl %edi\n"
        "pushl %esi\n"
        "pushl %ebx\n"
        "movl %esp, %eax\n"
        "subl $28, %esp\n"
        "movl 48(%esp), %ecx\n"
        "movl %ecx, 0(%esp)\n"
        "movl 52(%esp), %ecx\n"
        "movl %ecx, 4(%esp)\n"
        "movl 56(%esp), %ecx\n"
        "movl %ecx, 8(%esp)\n"
        "movl %eax, 12(%esp)\n"
        "call gc_realloc_from\n"
        "addl $28, %esp\n"
        "popl %ebx\n"
        "popl %esi\n"
        "popl %edi\n"
        "popl %ebp\n"
        "ret\n");
}

#endif
