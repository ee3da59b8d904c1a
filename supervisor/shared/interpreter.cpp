// The interpreter side of the run loop: setting up and tearing down one interpreter, the
// collection roots, and the start-up report. Calls into parts of the core that are not built
// yet are PLACEHOLDERS, marked below with the real call that replaces them.
#include "supervisor/shared/interpreter.h"

#include <cstddef>
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "genhdr/kversion.generated.h"
#include "kohalport.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "shared-bindings/busio/UART.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/os/__init__.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"
#include "supervisor/shared/boot_output.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"

void interpreter_stack_init(void *top, size_t limit) {
    ko_stack_ctrl_init();
    ko_stack_set_top(top);
    ko_stack_set_limit(limit);
}

void interpreter_readline_init(void) {
    readline_init0();
}

void interpreter_init(void *pystack, size_t pystack_size, void *heap, size_t heap_size) {
    ko_pystack_init(pystack, static_cast<uint8_t *>(pystack) + pystack_size);
    gc_init(heap, static_cast<uint8_t *>(heap) + heap_size);
    ko_init();
    ko_obj_t path = KO_STATE_VM(sys_mutable)[KO_SYS_MUTABLE_PATH];
    ko_obj_list_set_len(path, 0);
    ko_obj_list_append(path, KO_OBJ_NEW_QSTR(KO_QSTR_));
    ko_obj_list_append(path, KO_OBJ_NEW_QSTR(KO_QSTR__slash_));
    ko_obj_list_append(path, KO_OBJ_NEW_QSTR(KO_QSTR__slash_lib));
    ko_obj_list_set_len(ko_sys_argv_obj(), 0);
    interpreter_chdir("/");
}

void interpreter_chdir(const char *path) {
    // The run loop has no handler around it: a directory that cannot be entered leaves the
    // current directory at the path attempted, as os.chdir does, rather than resetting the board.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir(path);
        nlr_pop();
    }
}

bool interpreter_is_reload_exception(ko_obj_t exception) {
    return exception == KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception));
}

char *interpreter_traceback_text(ko_obj_t exception) {
    // Measured first, so the block is exactly the text's size and nothing of it lives on the
    // collected heap, which is about to go. Printing runs Python code (an exception's __str__)
    // that may itself raise: then no text is kept, rather than the board resetting.
    size_t length = 0;
    char *volatile text = nullptr; // volatile: it must survive a jump back to nlr_push
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_print_t counter = {&length, ko_print_count_strn};
        ko_obj_print_exception(&counter, exception);
        text = static_cast<char *>(port_malloc(length + 1, false));
        if (text) {
            vstr_t vstr;
            vstr_init_fixed_buf(&vstr, length + 1, text);
            ko_print_t into = {&vstr, [](void *data, const char *str, size_t len) {
                                   vstr_t *v = static_cast<vstr_t *>(data);
                                   size_t room = v->alloc - 1 - v->len; // keep room for the NUL
                                   if (len > room) len = room;
                                   std::memcpy(v->buf + v->len, str, len);
                                   v->len += len;
                               }};
            ko_obj_print_exception(&into, exception);
            text[vstr.len] = 0;
        }
        nlr_pop();
    } else if (text) {
        port_free(text);
        text = nullptr;
    }
    return text;
}
void interpreter_reset_hardware(void) {
    reset_board_buses();
    reset_port();
    reset_board();
}
namespace {

// Unmounts `m`; when its umount() raises, the record is unlinked all the same.
void umount_quietly(ko_vfs_mount_t *m) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_vfs_umount(m->obj);
        nlr_pop();
        return;
    }
    for (ko_vfs_mount_t **link = &KO_STATE_VM(vfs_mount_table); *link; link = &(*link)->next) {
        if (*link == m) {
            *link = m->next;
            break;
        }
    }
}

ko_vfs_mount_t *first_heap_mount() {
    for (ko_vfs_mount_t *m = KO_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (gc_ptr_on_heap(m)) return m;
    }
    return nullptr;
}

} // namespace

void interpreter_unmount_heap_mounts(void) {
    // Mounts a program made live on the collected heap, which is about to go. (No module mounts
    // anything on this board, but the layer keeps its general shape.)
    for (ko_vfs_mount_t *m; (m = first_heap_mount()) != nullptr;) {
        umount_quietly(m);
    }
    ko_vfs_mount_t *last = KO_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    KO_STATE_VM(vfs_cur) = last;
}

void interpreter_deinit(void) {
    qstr_reset();
    gc_deinit();
}

void interpreter_reset_pins(void) {
    reset_all_pins();
}

bool interpreter_file_is_regular(const char *name) {
    return ko_vfs_import_stat(name) == KO_IMPORT_STAT_FILE;
}
bool interpreter_has_mounts(void) {
    return KO_STATE_VM(vfs_mount_table) != nullptr;
}
namespace {
vstr_t *boot_report; // the report being collected; boot_output lets go of it when it is full
} // namespace

void interpreter_boot_report_start(void) {
    boot_report = vstr_new(boot_output_limit);
    boot_output = boot_report;
    fs_user_mount_t *vfs = filesystem_kestrelfs();
    if (vfs) filesystem_set_ignore_write_protection(vfs, true);
}

void interpreter_print_boot_header(void) {
    ko_printf(&ko_plat_print, "%s\nBoard ID:%s\n",
              "Norvane Kestrel " KORU_GIT_TAG " on " KORU_BUILD_DATE "; " KESTREL_BOARD_NAME
              " with " KESTREL_PROCESSOR_NAME,
              KESTRELFS_BOARD_ID);
    static const uint8_t uid[] = KESTREL_PROCESSOR_UID;
    ko_printf(&ko_plat_print, "UID:");
    for (uint8_t byte : uid)
        ko_printf(&ko_plat_print, "%02X", byte);
    ko_printf(&ko_plat_print, "\n");
}

void interpreter_boot_report_finish(void) {
    vstr_t *report = boot_report;
    boot_output = nullptr;
    boot_report = nullptr;
    fs_user_mount_t *vfs = filesystem_kestrelfs();
    if (vfs == nullptr || report == nullptr) return;
    // The flash is spared when the report is what the file already holds.
    FATFS *fs = &vfs->fatfs;
    FIL fp;
    bool same = false;
    if (f_open(fs, &fp, KESTRELFS_BOOT_OUTPUT_FILE, FA_READ) == FR_OK) {
        char *old = static_cast<char *>(m_malloc_maybe(report->len + 1));
        UINT got = 0;
        same = old != nullptr && f_read(&fp, old, report->len + 1, &got) == FR_OK &&
               got == report->len && std::memcmp(old, report->buf, report->len) == 0;
        f_close(&fp);
    }
    if (!same) {
        ko_hal_delay_ms(1000);
        if (f_open(fs, &fp, KESTRELFS_BOOT_OUTPUT_FILE, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            UINT put = 0;
            f_write(&fp, report->buf, report->len, &put); // errors are ignored: boot goes on
            f_close(&fp);
        }
        filesystem_flush();
    }
    filesystem_set_ignore_write_protection(vfs, false);
}

void interpreter_write_failure_status(const pyexec_result_t &result) {
    // Console only, like the rest of the status line.
    static const ko_print_t console_only = {nullptr, [](void *, const char *str, size_t len) {
                                                serial_write_substring(str, (uint32_t)len);
                                            }};
    ko_printf(&console_only, "%d@%s %q", result.exception_line, result.exception_filename,
              ko_obj_get_type_qstr(result.exception));
}

static_assert(offsetof(ko_state_vm_t, qstr_last_chunk) ==
                      offsetof(ko_state_vm_t, vfs_mount_table) + sizeof(void *) &&
                  offsetof(ko_state_vm_t, qstr_last_used) ==
                      offsetof(ko_state_vm_t, vfs_mount_table) + 3 * sizeof(void *),
              "the four supervisor roots are consecutive words");

void interpreter_collect_roots(void) {
    // The mount-table head and the interned-string chunk being filled (pointer, sizes).
    gc_collect_root(reinterpret_cast<void **>(&KO_STATE_VM(vfs_mount_table)), 4);
    // The start-up report lives on the collected heap but is reached only from here.
    gc_collect_root(reinterpret_cast<void **>(&boot_report), 1);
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
