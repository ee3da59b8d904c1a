// Stack guard. The guard word lies below the deepest legitimate frame, so it is read and written
// through a volatile pointer; the address checker is told that this is intended.
#include "supervisor/shared/stack.h"

#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

#if defined(__ARM_ARCH_6M__)
// Until stack_init, a word that never holds the guard: every check takes the full call.
static const uint32_t no_guard_yet = 0;
volatile uint32_t *stack_guard_at = const_cast<uint32_t *>(&no_guard_yet);
#endif

__attribute__((no_sanitize_address)) void stack_init(void) {
    *reinterpret_cast<volatile uint32_t *>(port_stack_get_limit()) = stack_guard_word;
#if defined(__ARM_ARCH_6M__)
    stack_guard_at = reinterpret_cast<volatile uint32_t *>(port_stack_get_limit());
#endif
}

__attribute__((no_sanitize_address)) bool stack_ok(void) {
    return *reinterpret_cast<volatile uint32_t *>(port_stack_get_limit()) == stack_guard_word;
}

void assert_heap_ok_call(void) {
    if (!stack_ok()) reset_into_safe_mode(SAFE_MODE_STACK_OVERFLOW);
}
