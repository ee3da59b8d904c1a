// PLACEHOLDERS for the parts of the system the run loop calls that are not built yet. Each entry
// here is to be deleted by the issue that builds the real function; nothing else depends on
// this file. What each one does meanwhile:
//  - the filesystem (FAT volume on internal flash): absent; init reports failure-free absence;
//  - the REPL driver: pyexec_file finds no file (so no program runs); both prompts are a
//    "placeholder prompt" that reads one line and leaves as if Ctrl-D had been typed;
//  - the interpreter's lifetime: see interpreter.cpp.
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload_hooks.h"
#include "supervisor/shared/serial.h"

uint8_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

bool filesystem_init(bool, bool) { return true; }
void filesystem_flush(void) {}
bool filesystem_present(void) { return false; }
void filesystem_set_internal_concurrent_write_protection(bool) {}
void filesystem_set_internal_writable_by_usb(bool) {}

int pyexec_file(const char *, pyexec_result_t *result) {
    result->return_code = PYEXEC_NORMAL_EXIT;
    return 1;
}

// Reads up to the end of a line; Ctrl-D or the end of the line leaves the prompt.
static int placeholder_prompt(void) {
    ko_hal_stdout_tx_strn_cooked("placeholder prompt> ", 20);
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == 4 || c == '\r' || c == '\n') break;
    }
    ko_hal_stdout_tx_strn_cooked("\n", 1);
    return PYEXEC_FORCED_EXIT;
}

int pyexec_friendly_repl(void) { return placeholder_prompt(); }
int pyexec_raw_repl(void) { return placeholder_prompt(); }

