// Time base. A tick is 1/1024 s and a subtick 1/32 of a tick; delays count in subticks so that
// short waits are not rounded to whole ticks.
#include "supervisor/shared/tick.h"

#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/pending.h"

namespace {
// Number of users that need the periodic tick; the port is called only when the count leaves or
// returns to zero.
int tick_enable_count;

uint64_t now_subticks() {
    uint8_t sub = 0;
    uint64_t ticks = port_get_raw_ticks(&sub);
    // The subtick fills the low five bits: 3 ticks and 5 subticks give 101.
    return (ticks << 5) | sub;
}
} // namespace

uint64_t supervisor_ticks_ms64(void) {
    return supervisor_ticks_to_ms(port_get_raw_ticks(nullptr));
}
uint32_t supervisor_ticks_ms32(void) {
    return (uint32_t)supervisor_ticks_ms64();
}

void supervisor_enable_tick(void) {
    if (tick_enable_count++ == 0) port_enable_tick();
}

void supervisor_disable_tick(void) {
    // A surplus disable is ignored, which keeps the count from going negative.
    if (tick_enable_count == 0) return;
    if (--tick_enable_count == 0) port_disable_tick();
}

void ko_hal_delay_ms(uint32_t ms) {
    uint64_t start = now_subticks();
    uint64_t duration = supervisor_ms_to_subticks(ms);
    uint64_t end = start + duration;
    int64_t remaining = (int64_t)duration;
    while (remaining > 0 && !supervisor_exception_pending()) {
        background_callback_run_all();
        // Background work may have raised an exception; checking before the sleep lets the delay
        // end promptly.
        if (supervisor_exception_pending()) break;
        remaining = (int64_t)(end - now_subticks());
        // Sleeps in whole ticks and polls the rest: 10 ms is 327 subticks, so 10 ticks of sleep
        // leave about 7 to poll.
        if (remaining >= 32) {
            port_interrupt_after_ticks((uint32_t)(remaining / 32));
            port_idle_until_interrupt();
        }
        // Measured again after the sleep; the signed result goes negative on an overrun and ends
        // the loop.
        remaining = (int64_t)(end - now_subticks());
    }
}

void ko_hal_delay_us(uint32_t) {}
