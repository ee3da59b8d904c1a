// The stack guard: a marker word at the lowest address of the machine stack. A stack that grew
// past its limit has overwritten it.
#pragma once

#include <cstdint>

constexpr uint32_t stack_guard_word = 0x017829EF;

void stack_init(void);
bool stack_ok(void);
// Resets into safe mode (stack overflow) when the guard is broken.
void assert_heap_ok(void);
