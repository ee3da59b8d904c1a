// PLACEHOLDER until the interpreter state and its pending-exception handling exist: nothing is
// ever pending. The bytecode interpreter's issue replaces these with reads of
// ko_pending_exception and KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS.
#include "supervisor/shared/pending.h"

#include "supervisor/shared/background_callback.h"

bool supervisor_exception_pending(void) { return false; }
void supervisor_handle_pending(void) { background_callback_run_all(); }
