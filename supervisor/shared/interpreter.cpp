// The interpreter side of the run loop.
// PLACEHOLDERS, until the interpreter core links as a whole: the bodies below do only what the
// supervisor can do without it (the heap areas are taken and given back by the run loop; the
// interpreter itself is not set up). Each is replaced by the real calls named beside it.
#include "supervisor/shared/interpreter.h"

#include <cstring>

#include "supervisor/shared/serial.h"

void interpreter_stack_init(void *, size_t) {}          // ko_stack_ctrl_init, set_top, set_limit
void interpreter_readline_init(void) {}                 // readline_init0
void interpreter_init(void *, size_t, void *, size_t) {} // ko_pystack_init, gc_init, ko_init, sys.path
void interpreter_chdir(const char *) {}                 // common_hal_os_chdir

bool interpreter_is_reload_exception(ko_obj_t) { return false; }
char *interpreter_traceback_text(ko_obj_t) { return nullptr; } // counted ko_obj_print_exception
void interpreter_reset_hardware(void) {}                // reset_board_buses, reset_port, reset_board
void interpreter_unmount_heap_mounts(void) {}           // ko_vfs_umount of gc-heap mounts
void interpreter_deinit(void) {}                        // qstr_reset, gc_deinit
void interpreter_reset_pins(void) {}                    // reset_all_pins

bool interpreter_file_is_regular(const char *) { return false; } // ko_import_stat == FILE
bool interpreter_has_mounts(void) { return false; }
void interpreter_boot_report_start(void) {}
void interpreter_print_boot_header(void) {}
void interpreter_boot_report_finish(void) {}

void interpreter_write_failure_status(const pyexec_result_t &) {}
void interpreter_collect_roots(void) {}

void interpreter_print_assertion(const char *file, int line, const char *expr) {
    // Plain writes: an assertion may fail where formatted printing cannot be trusted.
    char num[12];
    int n = 0;
    unsigned v = line < 0 ? 0u : (unsigned)line;
    do {
        num[sizeof num - 1 - ++n] = (char)('0' + v % 10);
        v /= 10;
    } while (v && n < 10);
    num[sizeof num - 1] = 0;
    ko_hal_stdout_tx_strn_cooked("Assertion '", 11);
    ko_hal_stdout_tx_strn_cooked(expr, std::strlen(expr));
    ko_hal_stdout_tx_strn_cooked("' failed, at file ", 18);
    ko_hal_stdout_tx_strn_cooked(file, std::strlen(file));
    ko_hal_stdout_tx_strn_cooked(":", 1);
    ko_hal_stdout_tx_strn_cooked(num + sizeof num - 1 - n, (size_t)n);
    ko_hal_stdout_tx_strn_cooked("\n", 1);
}
