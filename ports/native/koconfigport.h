// Settings of the native port.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
// Instrumented code has much larger frames: raising and reporting an exception at the stack
// limit needs more room below it than on the board, or it reaches the stack guard.
#define KESTRELFS_EXCEPTION_STACK_SIZE (4096)
#endif

// Constant and initialised tables lie in the image below its zeroed data; everything built at
// run time (the port heap, the stack) lies above.
#include <cstdint>
extern "C" char __bss_start[];
#define KORU_PTR_IS_STATIC(p) ((uintptr_t)(p) < (uintptr_t)__bss_start)
