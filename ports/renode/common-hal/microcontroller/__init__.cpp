// Processor-wide calls of the board: nestable interrupt masking with PRIMASK.
#include "shared-bindings/microcontroller/__init__.h"

#include <cstdint>

namespace {
uint32_t nesting_count;
}

void common_hal_mcu_disable_interrupts(void) {
    __asm__ volatile("cpsid i" ::: "memory");
    ++nesting_count;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) return; // unbalanced enable: nothing to undo
    if (--nesting_count == 0) __asm__ volatile("cpsie i" ::: "memory");
}
