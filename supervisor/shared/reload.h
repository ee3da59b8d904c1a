// Run reasons, reload requests and the auto-reload state the run loop consults.
#pragma once

#include <cstdint>

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 1,
    AUTORELOAD_SUSPEND_BLE = 2,
    AUTORELOAD_SUSPEND_USB = 4,
    AUTORELOAD_SUSPEND_WEB = 8,
};

supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t reason);

void reload_initiate(supervisor_run_reason_t run_reason);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
bool autoreload_pending(void);
bool autoreload_ready(void);
void autoreload_reset(void);
// Records an auto-reload trigger now (nothing in this system calls it: there is no source of
// file changes; a source would).
void autoreload_trigger(void);

// Milliseconds from a trigger to `now` on the wrapping 32-bit clock; a reload is ready once
// this exceeds KESTRELFS_AUTORELOAD_DELAY_MS.
constexpr uint32_t autoreload_elapsed_ms(uint32_t trigger, uint32_t now) {
    return trigger > now ? now - trigger - 1 : now - trigger;
}
