// The millisecond clock over the board's tick counter, delays that keep background work going,
// and the count of users of the periodic tick.
#pragma once

#include <cstdint>

uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);

void ko_hal_delay_ms(uint32_t ms);
void ko_hal_delay_us(uint32_t us);
