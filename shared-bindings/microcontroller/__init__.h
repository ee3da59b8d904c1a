// Processor-wide hardware calls of the microcontroller module that the supervisor also uses.
#pragma once

// Nestable interrupt masking: interrupts come back on when every disable has been matched.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
