// Processor-wide calls of the native port: the host has no interrupts to mask, but the nesting
// is kept so that unbalanced use shows up the same way as on the board.
#include "shared-bindings/microcontroller/__init__.h"

#include <cstdint>

namespace {
uint32_t nesting_count;
}

void common_hal_mcu_disable_interrupts(void) {
    ++nesting_count;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count > 0) --nesting_count;
}
