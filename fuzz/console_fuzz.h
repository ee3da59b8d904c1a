// Harness shared by the console fuzz targets: the input is what a host types or sends on the
// serial console, fed to the prompts of a fresh interpreter (made as the run loop makes one:
// value stack and first heap area from the port heap). The prompts are left and entered again
// as the run loop does (Ctrl-A, Ctrl-B, Ctrl-D, a reload); the run ends when the input is used
// up. Typed programs run, but only for a bounded number of polling points. Anything that
// crashes, trips a sanitizer, fails an assertion or ends in safe mode is a finding.
//
// The console input routine is this harness's own: it is linked in place of the supervisor's.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "py/nlr.h"
#include "py/state.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/interpreter.h"
#include "supervisor/shared/serial.h"
#include "tests/unit/thread_stack.h"

namespace console_fuzz {

inline const uint8_t *input;
inline size_t input_len, input_pos;
inline jmp_buf done;   // the end of one input: the interpreter's frames are left behind
inline unsigned polls; // polling points passed by the current input
inline constexpr unsigned max_polls = 20000;
inline background_callback_t poll_counter;

// Queued again at every polling point, so that it sees each of them; a program that runs too
// long is abandoned there. Nothing in the frames jumped over has a destructor.
inline void count_poll(void *) {
    if (++polls > max_polls) {
        longjmp(done, 1);
    }
    background_callback_add(&poll_counter, count_poll, nullptr);
}

// Runs the prompts over `data`, starting with the raw prompt when `raw`.
inline void run(const uint8_t *data, size_t size, bool raw) {
    static char *stack_top = thread_stack_top();
    static bool booted = false;
    if (!booted) {
        // Console output goes nowhere; the fuzzer reports on stderr.
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
        port_heap_init();
        serial_early_init();
        booted = true;
    }
    input = data;
    input_len = size;
    input_pos = 0;
    polls = 0;

    memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    interpreter_stack_init(stack_top, 256 * 1024);
    interpreter_readline_init();
    void *pystack = port_malloc(2048, false);
    void *heap = port_malloc(8192, false);
    interpreter_init(pystack, 2048, heap, 8192);
    background_callback_add(&poll_counter, count_poll, nullptr);
    pyexec_mode_kind = raw ? PYEXEC_MODE_RAW_REPL : PYEXEC_MODE_FRIENDLY_REPL;
    if (setjmp(done) == 0) {
        for (;;) {
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                pyexec_raw_repl();
            } else {
                pyexec_friendly_repl();
            }
        }
    }
    background_callback_reset();
    KO_STATE_THREAD(gc_lock_depth) = 0; // the jump may have left a collection or a lock open
    interpreter_deinit();
    port_free(heap);
    port_free(pystack);
}

} // namespace console_fuzz

// Console input: the next byte of the fuzz input; past its end the run is over.
int ko_hal_stdin_rx_chr(void) {
    if (console_fuzz::input_pos >= console_fuzz::input_len) {
        longjmp(console_fuzz::done, 1);
    }
    return console_fuzz::input[console_fuzz::input_pos++];
}

uintptr_t ko_hal_stdio_poll(uintptr_t flags) {
    return (flags & 1) && console_fuzz::input_pos < console_fuzz::input_len ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*callback)(const uint8_t *data, size_t size));

int main(int argc, char **argv) {
    return LLVMFuzzerRunDriver(&argc, &argv, LLVMFuzzerTestOneInput);
}
