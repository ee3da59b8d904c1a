// The REPL driver's entries that the run loop calls, and the outcome of running a program.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Result codes: a run yields exactly one of the first four; the flags are ORed in.
enum {
    PYEXEC_NORMAL_EXIT = 0,
    PYEXEC_UNHANDLED_EXCEPTION = 1,
    PYEXEC_KEYBOARD_INTERRUPT = 128 + 2,
    PYEXEC_FORCED_EXIT = 0x100,
    PYEXEC_EXCEPTION = 0x200,
    PYEXEC_RELOAD = 0x800,
};

struct pyexec_result_t {
    int return_code;
    ko_obj_t exception;          // what ended the run, or NULL
    int exception_line;          // line of its first traceback entry; -1 none; 0 normal end
    char exception_filename[33]; // file of that entry, at most 32 characters, NUL-terminated
};

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
extern uint8_t pyexec_mode_kind;

// Runs one file; fills `result` and returns its result code.
int pyexec_file(const char *filename, pyexec_result_t *result);
// The prompts: return 0 when switched to the other mode, else a forced exit or a reload.
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);

struct ko_print_t;
// Whether typed input needs another line before it can run.
bool ko_repl_continue_with_input(const char *input);
// Tab completion of the name before the cursor: 0 nothing, (size_t)-1 a list was printed,
// else the number of bytes at *compl_str to insert.
size_t ko_repl_autocomplete(const char *str, size_t len, const ko_print_t *print,
                            const char **compl_str);
