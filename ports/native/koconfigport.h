// Settings of the native port.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
// Instrumented code has much larger frames: raising and reporting an exception at the stack
// limit needs more room below it than on the board, or it reaches the stack guard.
#define KESTRELFS_EXCEPTION_STACK_SIZE (4096)
#endif
