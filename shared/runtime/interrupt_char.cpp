// Interrupt character and the "is an interruption pending" query of the printing code.
#include "shared/runtime/interrupt_char.h"

#include "supervisor/shared/pending.h"

int ko_interrupt_char = -1;

void ko_hal_set_interrupt_char(int c) {
    ko_interrupt_char = c;
}

bool ko_hal_is_interrupted(void) {
    return supervisor_exception_pending();
}
