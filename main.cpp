// Entry and run loop of the firmware: the boot sequence, then for ever one pass per interpreter
// lifetime, either running the main program (and waiting for a key) or offering the prompt.
// Also the hooks the core needs from the supervisor: the collection entry, the fatal paths.
#include <cstring>

#include "kohalport.h"
#include "py/gc.h"
#include "py/koconfig.h"
#include "py/nlr.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/interpreter.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_loop.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/stack.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/translate.h"
#include "supervisor/shared/workflow.h"

#ifndef KESTREL_MAIN_ATTRIBUTE
#define KESTREL_MAIN_ATTRIBUTE
#endif

// Brings the board up, then alternates between the main program and the prompt, giving each its
// own interpreter. start_ko and cleanup_after_vm bracket every such lifetime and own the two
// port-heap buffers it runs in. maybe_run_list leaves its outcome in _exec_result, which its
// callers read to choose what follows and must clear of its exception once the interpreter is
// gone. run_code_py tells main whether to run the program again or go to run_repl, whose exit code
// in turn decides whether the program gets another pass.
supervisor_next_code_info_t *next_code_configuration;
// Outcome of the latest maybe_run_list call. The return code stays valid after the interpreter is
// torn down, the exception object does not.
pyexec_result_t _exec_result;
// NULL while nothing runs; supervisor_execution_status then reports the last outcome instead.
const char *_current_executing_filename;
// Text on the port heap, so it outlives the interpreter that raised the exception.
// cleanup_after_vm frees and replaces it.
char *prev_traceback_string;
bool _vm_is_running;

namespace {

// Order is priority: the first name that exists is run and the others are ignored.
constexpr const char *supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
constexpr const char *boot_py_filenames[] = {"boot.py", "boot.txt"};
constexpr const char *safemode_py_filenames[] = {"safemode.py", "safemode.txt"};
constexpr const char *repl_py_filenames[] = {"repl.py"};
// Terminal sequence that erases the current line and moves the cursor back to its start.
constexpr const char *line_clear = "\033[2K\033[0G";

void *_heap;
void *_pystack;

// Runs the first listed file that exists. When none does, it returns false and leaves a return
// code of 0, which run_code_py treats like a successful run.
template <size_t N> bool maybe_run_list(const char *const (&filenames)[N]) {
    _exec_result.return_code = 0;
    _exec_result.exception = KO_OBJ_NULL;
    _exec_result.exception_line = 0;
    const char *found = nullptr;
    for (const char *name : filenames) {
        if (interpreter_file_is_regular(name)) {
            found = name;
            break;
        }
    }
    _current_executing_filename = found;
    if (!found) return false;
    serial_write(line_clear);
    ko_hal_stdout_tx_str(found);
    serial_write_compressed(KO_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

// To be called after cleanup_after_vm, which still needs the exception to make the traceback text.
void clear_exec_exception() {
    _exec_result.exception = KO_OBJ_NULL;
}

} // namespace

// Begins an interpreter lifetime. Each call must be matched by cleanup_after_vm, or the two
// buffers allocated here are lost at the next start.
void start_ko(void) {
    supervisor_workflow_reset();
    // The interpreter is told of a smaller stack than there is, which keeps
    // KESTRELFS_EXCEPTION_STACK_SIZE bytes in reserve.
    interpreter_stack_init(port_stack_get_top(), (size_t)((uint8_t *)port_stack_get_top() -
                                                          (uint8_t *)port_stack_get_limit()) -
                                                     KESTRELFS_EXCEPTION_STACK_SIZE);
    filesystem_flush();
    interpreter_readline_init();
    _pystack = port_malloc(KESTRELFS_PYSTACK_SIZE, false);
    _heap = port_malloc(KESTRELFS_HEAP_START_SIZE, false);
    if (!_pystack || !_heap) reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    interpreter_init(_pystack, KESTRELFS_PYSTACK_SIZE, _heap, KESTRELFS_HEAP_START_SIZE);
    _vm_is_running = true;
}

// Ends an interpreter lifetime. KO_OBJ_SENTINEL keeps the stored traceback, KO_OBJ_NULL or a
// reload exception clears it, and any other exception replaces it. The text has to be made first,
// while the interpreter and its heap still exist.
void cleanup_after_vm(ko_obj_t exception) {
    if (exception != KO_OBJ_SENTINEL) {
        // The new text is made before the old one goes: the exception may carry the str that
        // get_previous_traceback() made over the old text (its characters are that block).
        char *text = nullptr;
        if (exception != KO_OBJ_NULL && !interpreter_is_reload_exception(exception)) {
            text = interpreter_traceback_text(exception);
        }
        port_free(prev_traceback_string);
        prev_traceback_string = text;
    }
    interpreter_reset_hardware();
    filesystem_flush();
    _vm_is_running = false;
    interpreter_unmount_heap_mounts();
    background_callback_reset();
    interpreter_deinit();
    // Only after interpreter_deinit, since the interpreter works in these two buffers until then.
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;
    interpreter_reset_pins();
    supervisor_workflow_reset();
}

void supervisor_execution_status(void) {
    if (_current_executing_filename) {
        serial_write(_current_executing_filename);
    } else if ((_exec_result.return_code & PYEXEC_EXCEPTION) && _exec_result.exception) {
        interpreter_write_failure_status(_exec_result);
    } else {
        serial_write_compressed(KO_ERROR_TEXT("Done"));
    }
}

namespace {

void run_safemode_py(safe_mode_t safe_mode) {
    // Runs only for a safe mode that was not asked for by the user, and only when there is a
    // filesystem to read from.
    if (safe_mode == SAFE_MODE_NONE || safe_mode == SAFE_MODE_USER || !filesystem_present()) return;
    start_ko();
    maybe_run_list(safemode_py_filenames);
    // Must be checked before clear_exec_exception below. main reads the safe mode afresh for the
    // later stages, so they see the new reason.
    if (_exec_result.exception != KO_OBJ_NULL && _exec_result.exception != KO_OBJ_SENTINEL) {
        set_safe_mode(SAFE_MODE_SAFEMODE_PY_ERROR);
    }
    cleanup_after_vm(_exec_result.exception);
    clear_exec_exception();
}

void run_boot_py(safe_mode_t safe_mode) {
    // start_ko would only attempt the same allocations again.
    if (safe_mode == SAFE_MODE_NO_HEAP) return;
    start_ko();
    // In other safe modes the interpreter is still started and torn down, but no boot file runs.
    if (filesystem_present() && safe_mode == SAFE_MODE_NONE && interpreter_has_mounts()) {
        supervisor_status_bar_suspend();
        interpreter_boot_report_start();
        interpreter_print_boot_header();
        port_boot_info();
        maybe_run_list(boot_py_filenames);
        interpreter_boot_report_finish();
        supervisor_status_bar_resume();
    }
    cleanup_after_vm(_exec_result.exception);
    clear_exec_exception();
}

// One main-program pass including the wait for a key; true: run the main program again now.
bool run_code_py(safe_mode_t safe_mode) {
    // Collects what happened in this pass, to be matched against the options of
    // next_code_configuration at the end. The newly-set bit is in it from the start, so a record
    // not yet used by a run is kept.
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    uint8_t next_code_options = 0;
    bool printed_press_any_key = false;
    bool skip_repl = false;
    bool skip_wait = false;
    // In safe mode, or with an auto-reload pending, nothing runs: straight to the wait.
    bool run_program = safe_mode == SAFE_MODE_NONE;
    if (run_program) {
        filesystem_flush();
        run_program = !autoreload_pending();
    }
    if (run_program) {
        start_ko();
        if (next_code_configuration) {
            // Marks the record as used. If the program installs another one, that one carries the
            // bit again and survives this pass.
            next_code_configuration->options &= ~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            // Copied because the program may replace the record while it runs; the decisions below
            // belong to the options this run started with.
            next_code_options = next_code_configuration->options;
            const char *name = next_code_configuration->filename;
            // An empty name means the record only carries options, and the usual files are run.
            if (name[0] != 0) {
                if (next_code_configuration->working_directory) {
                    interpreter_chdir(next_code_configuration->working_directory);
                }
                const char *one[] = {name};
                if (!maybe_run_list(one)) {
                    ko_hal_stdout_tx_str(name);
                    serial_write_compressed(KO_ERROR_TEXT(" not found.\n"));
                    maybe_run_list(supported_filenames);
                }
            } else {
                maybe_run_list(supported_filenames);
            }
        } else {
            maybe_run_list(supported_filenames);
        }
        int rc = _exec_result.return_code;
        if ((rc & PYEXEC_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(
                KO_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            serial_write_compressed(KO_ERROR_TEXT("\nCode done running.\n"));
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        clear_exec_exception();
        if (rc & PYEXEC_RELOAD) {
            // After an auto-reload the program does not restart at once: the loop below waits
            // until autoreload_ready agrees. Any other reload reason restarts it immediately.
            skip_repl = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
            situation =
                SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
        } else if (rc != 0) {
            skip_repl = next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
            situation =
                SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
        } else {
            skip_repl = next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
            situation =
                SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
        }
        // A forced exit overrides the reload options and goes to the prompt without waiting for a
        // key.
        if (rc & PYEXEC_FORCED_EXIT) {
            skip_repl = false;
            skip_wait = true;
        } else if (skip_repl) {
            skip_wait = true;
        }
    }

    // Left in two ways: an auto-reload becomes ready, or a key arrives. Background work keeps
    // running meanwhile.
    while (!skip_wait) {
        background_callback_run_all();
        if (autoreload_ready()) {
            // Added to the bits already there, so a record that is sticky for either the program's
            // outcome or the reload is kept.
            situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            autoreload_reset();
            skip_repl = true;
            break;
        }
        // With a reload pending, input stays unread, so a key press cannot divert the restart to
        // the prompt.
        if (serial_connected() && serial_bytes_available() && !autoreload_pending()) {
            // Takes the byte out of the input, so the key that opens the prompt is not also typed
            // into it.
            char c = serial_read();
            // 4 is CTRL-D, which runs the program again; any other key leads to the prompt.
            if (c == 4) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                skip_repl = true;
            } else {
                skip_repl = false;
            }
            break;
        }
        if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
            ko_hal_stdout_tx_str(line_clear);
            if (autoreload_is_enabled()) {
                serial_write_compressed(KO_ERROR_TEXT(
                    "Auto-reload is on. Simply save files over USB to run them or enter REPL to "
                    "disable.\n"));
            } else {
                serial_write_compressed(KO_ERROR_TEXT("Auto-reload is off.\n"));
            }
            if (safe_mode != SAFE_MODE_NONE) {
                serial_write_compressed(
                    KO_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
            }
            print_safe_mode_message(safe_mode);
            serial_write("\r\n");
            serial_write_compressed(
                KO_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
            printed_press_any_key = true;
        }
        // Forgotten on disconnect, so a terminal that connects later gets the message too.
        printed_press_any_key = printed_press_any_key && serial_connected();
        port_idle_until_interrupt();
    }

    // Drops the record unless one of its options matches what happened. One with only the
    // sticky-on-error option survives a failed run, but is freed after a successful one.
    if (next_code_configuration && (situation & next_code_configuration->options) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    return skip_repl;
}

// Runs one prompt session in an interpreter of its own, with auto-reload suspended from start to
// teardown so that saved files do not interrupt it.
int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_ko();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) maybe_run_list(repl_py_filenames);
    int exit_code;
    // Read after repl.py has had its turn, so a mode change made there takes effect in this
    // session.
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel keeps the main program's traceback available after a prompt session.
    cleanup_after_vm(KO_OBJ_SENTINEL);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

} // namespace

extern "C" KESTREL_MAIN_ATTRIBUTE int main(void) {
    // A reason reported here is kept: the wait for a user reset below is skipped once a safe mode
    // is set.
    set_safe_mode(port_init());
    interpreter_reset_pins();
    // Has to come before anything that uses port_malloc, start_ko included.
    port_heap_init();
    serial_early_init();
    ko_hal_stdout_tx_str(line_clear);
    if (get_safe_mode() == SAFE_MODE_NONE) set_safe_mode(wait_for_safe_mode_reset());
    stack_init();
    supervisor_status_bar_init();
    // A volume that cannot be brought up does not stop the boot; it goes on in safe mode, where
    // the main program is not run.
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_KESTRELFS);
    }
    reset_port();
    reset_board();
    board_init();
    ko_hal_stdout_tx_str(line_clear);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) autoreload_enable();
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(false);
    run_safemode_py(get_safe_mode());
    run_boot_py(get_safe_mode());
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    // These starting values make the first pass run the main program, as after a reload, but
    // without the soft reboot message.
    int exit_code = PYEXEC_FORCED_EXIT;
    bool skip_repl = true;
    bool simulate_reset = true;
    for (;;) {
        if (exit_code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            if (!simulate_reset) serial_write_compressed(KO_ERROR_TEXT("soft reboot\n"));
            simulate_reset = false;
            // A host using the raw prompt goes straight back to it, without the main program
            // running in between.
            if (pyexec_mode_kind != PYEXEC_MODE_RAW_REPL)
                skip_repl = run_code_py(get_safe_mode());
            else
                skip_repl = false;
        }
        // exit_code is unchanged, so the test above holds again and the next pass reruns the
        // program.
        if (skip_repl) continue;
        exit_code = run_repl(get_safe_mode());
        // If the session ended with neither a forced exit nor a reload, the next pass skips the
        // program and opens the prompt again.
        skip_repl = false;
    }
}

// The collection entry: registers and stack, then the supervisor's roots.
void gc_collect(void) {
    // All marking must happen between start and end. An object reachable only from a root that is
    // not visited here would be freed while still in use.
    gc_collect_start();
    gc_collect_regs_and_stack();
    interpreter_collect_roots();
    port_gc_collect();
    background_callback_gc_collect();
    gc_collect_end();
}

// The collector's limit when it wants to add another heap area, which has to come from the port
// heap in one piece.
size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

// Reached when an exception is raised with no handler left to catch it, so there is nowhere to
// return to.
void nlr_jump_fail(void *) {
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

// The C library's hook for a failed assert. The message goes out first, before the reset ends the
// session.
extern "C" void __assert_func(const char *file, int line, const char *, const char *expr) {
    interpreter_print_assertion(file, line, expr);
    reset_into_safe_mode(SAFE_MODE_HARD_FAULT);
}
