// The interpreter side of the run loop: setting up and tearing down one interpreter, the
// collection roots, and the start-up report. Calls into parts of the core that are not built
// yet are PLACEHOLDERS, marked below with the real call that replaces them.
#include "supervisor/shared/interpreter.h"

#include <cstddef>
#include <cstring>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/shared/boot_output.h"
#include "supervisor/shared/serial.h"

void interpreter_stack_init(void *top, size_t limit) {
    ko_stack_ctrl_init();
    ko_stack_set_top(top);
    ko_stack_set_limit(limit);
}

void interpreter_readline_init(void) {} // PLACEHOLDER: readline_init0

void interpreter_init(void *pystack, size_t pystack_size, void *heap, size_t heap_size) {
    ko_pystack_init(pystack, static_cast<uint8_t *>(pystack) + pystack_size);
    gc_init(heap, static_cast<uint8_t *>(heap) + heap_size);
    qstr_init();
    // PLACEHOLDER: ko_init(); sys.path := ["", "/", "/lib"]; sys.argv := []; chdir("/").
}

void interpreter_chdir(const char *) {} // PLACEHOLDER: common_hal_os_chdir

// PLACEHOLDER: exception == &KO_STATE_VM(ko_reload_exception) once ko_init makes it.
bool interpreter_is_reload_exception(ko_obj_t) { return false; }
// PLACEHOLDER: ko_obj_print_exception counted, then printed into a port-heap block.
char *interpreter_traceback_text(ko_obj_t) { return nullptr; }
void interpreter_reset_hardware(void) {}      // PLACEHOLDER: reset_board_buses, reset_port, reset_board
void interpreter_unmount_heap_mounts(void) {} // PLACEHOLDER: ko_vfs_umount of gc-heap mounts

void interpreter_deinit(void) {
    qstr_reset();
    gc_deinit();
}

void interpreter_reset_pins(void) {} // PLACEHOLDER: reset_all_pins

bool interpreter_file_is_regular(const char *name) {
    return ko_vfs_import_stat(name) == KO_IMPORT_STAT_FILE;
}
bool interpreter_has_mounts(void) { return KO_STATE_VM(vfs_mount_table) != nullptr; }
void interpreter_boot_report_start(void) {}  // PLACEHOLDER: boot_output := vstr_new(512)
void interpreter_print_boot_header(void) {}  // PLACEHOLDER: banner, board id, UID
void interpreter_boot_report_finish(void) {} // PLACEHOLDER: compare and write /boot_out.txt

void interpreter_write_failure_status(const pyexec_result_t &) {} // PLACEHOLDER: "%d@%s %q"

static_assert(offsetof(ko_state_vm_t, qstr_last_chunk) ==
                  offsetof(ko_state_vm_t, vfs_mount_table) + sizeof(void *) &&
              offsetof(ko_state_vm_t, qstr_last_used) ==
                  offsetof(ko_state_vm_t, vfs_mount_table) + 3 * sizeof(void *),
              "the four supervisor roots are consecutive words");

void interpreter_collect_roots(void) {
    // The mount-table head and the interned-string chunk being filled (pointer, sizes).
    gc_collect_root(reinterpret_cast<void **>(&KO_STATE_VM(vfs_mount_table)), 4);
}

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
