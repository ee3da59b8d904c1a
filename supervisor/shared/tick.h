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

// The conversions, for the clock and for tests.
// Ticks of 1/1024 s to milliseconds, rounding down.
constexpr uint64_t supervisor_ticks_to_ms(uint64_t ticks) {
    return ticks * 1000 >> 10;
}
// The length of a delay of `ms` in subticks (1/32768 s), rounding down.
constexpr uint64_t supervisor_ms_to_subticks(uint32_t ms) {
    return (uint64_t)ms * 32768 / 1000;
}
// supervisor.ticks_ms(): the count starts 65536 ms below its wrap point 2^29, so that programs
// meet the wrap after 65.536 s of uptime, and then every 2^29 ms.
constexpr uint32_t supervisor_ticks_ms_wrapped(uint64_t ms) {
    return (uint32_t)((ms + 0x1FFF0000u) % (1u << 29));
}
