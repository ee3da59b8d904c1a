// The supervisor's side of the pending-exception slot of the interpreter state: asking whether
// something is pending, handling it at a polling point, and posting the reload request.
#include "supervisor/shared/pending.h"

#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload_hooks.h"

bool supervisor_exception_pending(void) {
    return KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL;
}

void supervisor_handle_pending(void) {
    ko_handle_pending(true);
}

void supervisor_post_reload_exception(void) {
    common_hal_mcu_disable_interrupts();
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception));
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}
