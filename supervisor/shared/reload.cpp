// Reload requests and auto-reload. Nothing in this system records an auto-reload trigger (there
// is no file-change source), so a trigger stays 0 and the auto-reload paths never fire; the
// readiness rule is kept so that a trigger source can be added.
#include "supervisor/shared/reload.h"

#include "py/koconfig.h"
#include "supervisor/shared/reload_hooks.h"
#include "supervisor/shared/tick.h"

namespace {
supervisor_run_reason_t _run_reason;
bool autoreload_enabled;
uint32_t autoreload_suspended;
uint32_t last_autoreload_trigger; // ms; 0 = no trigger
} // namespace

supervisor_run_reason_t supervisor_get_run_reason(void) {
    return _run_reason;
}
void supervisor_set_run_reason(supervisor_run_reason_t reason) {
    _run_reason = reason;
}

void reload_initiate(supervisor_run_reason_t run_reason) {
    supervisor_set_run_reason(run_reason);
    supervisor_post_reload_exception();
}

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}
void autoreload_disable(void) {
    autoreload_enabled = false;
}
bool autoreload_is_enabled(void) {
    return autoreload_enabled;
}
void autoreload_suspend(uint32_t mask) {
    autoreload_suspended |= mask;
}
void autoreload_resume(uint32_t mask) {
    autoreload_suspended &= ~mask;
}
bool autoreload_pending(void) {
    return last_autoreload_trigger != 0;
}
void autoreload_reset(void) {
    last_autoreload_trigger = 0;
}

void autoreload_trigger(void) {
    uint32_t now = supervisor_ticks_ms32();
    last_autoreload_trigger = now ? now : 1; // 0 means "no trigger"
}

bool autoreload_ready(void) {
    if (last_autoreload_trigger == 0 || autoreload_suspended != 0) return false;
    return autoreload_elapsed_ms(last_autoreload_trigger, supervisor_ticks_ms32()) >
           KESTRELFS_AUTORELOAD_DELAY_MS;
}
