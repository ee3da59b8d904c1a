// The stack guard: a marker word at the lowest address of the machine stack. A stack that grew
// past its limit has overwritten it.
#pragma once

#include <cstdint>

constexpr uint32_t stack_guard_word = 0x017829EF;

void stack_init(void);
bool stack_ok(void);
// Resets into safe mode (stack overflow) when the guard is broken.
void assert_heap_ok_call(void);

#if defined(__ARM_ARCH_6M__)
// The guard word's address once stack_init has written it (the stack's limit does not move);
// before, a word that never holds it. The interpreter's fast subscripts check the guard inline.
extern volatile uint32_t *stack_guard_at;
static inline __attribute__((always_inline)) void assert_heap_ok(void) {
    if (*stack_guard_at != stack_guard_word) {
        assert_heap_ok_call();
    }
}
#else
static inline void assert_heap_ok(void) {
    assert_heap_ok_call();
}
#endif
