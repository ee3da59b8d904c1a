// The run loop's state and entries (defined in main.cpp) that other parts of the supervisor
// read or set: the interpreter lifetime, the result of the last run, the next-code choice.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared/runtime/pyexec.h"

// Options of a next-code configuration.
enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32,
};

// The program to run next (supervisor.set_next_code_file). One port-heap block: this record,
// then the file name and its NUL, then the working directory and its NUL when there is one;
// freeing the block frees everything.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory; // NULL: stay in "/"
    const char *filename;          // "": the default list
};

extern supervisor_next_code_info_t *next_code_configuration;
extern pyexec_result_t _exec_result;
extern const char *_current_executing_filename;
// Printed traceback of the exception that ended the last program (port heap), or NULL.
extern char *prev_traceback_string;
extern bool _vm_is_running;

// Builds a fresh interpreter (value stack, first heap area, runtime).
void start_ko(void);
// Tears it down. `exception` ended the run (its traceback text is kept), or is NULL, or
// KO_OBJ_SENTINEL to keep the previous text.
void cleanup_after_vm(ko_obj_t exception);
