// The run loop's calls into the interpreter core and the filesystem, gathered in one place so
// that main.cpp reads as the boot sequence and run loop alone.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "shared/runtime/pyexec.h"

// start_ko: machine-stack limits, line-editor history, value stack, first heap area, runtime.
void interpreter_stack_init(void *top, size_t limit);
void interpreter_readline_init(void);
void interpreter_init(void *pystack, size_t pystack_size, void *heap, size_t heap_size);
void interpreter_chdir(const char *path);

// cleanup_after_vm.
bool interpreter_is_reload_exception(ko_obj_t exception);
// The printed traceback of `exception` in a port-heap block of exactly its size, or NULL.
char *interpreter_traceback_text(ko_obj_t exception);
void interpreter_reset_hardware(void); // buses, port, board
void interpreter_unmount_heap_mounts(void);
void interpreter_deinit(void); // interned strings of the run, the collected heap
void interpreter_reset_pins(void);

// Lists of programs and the start-up report.
bool interpreter_file_is_regular(const char *name);
bool interpreter_has_mounts(void);
void interpreter_boot_report_start(void);
void interpreter_print_boot_header(void);
void interpreter_boot_report_finish(void);

// Status line after a failed program: "%d@%s %q".
void interpreter_write_failure_status(const pyexec_result_t &result);
// Collection roots of the supervisor and interpreter state.
void interpreter_collect_roots(void);
// "Assertion '%s' failed, at file %s:%d\n".
void interpreter_print_assertion(const char *file, int line, const char *expr);
