// The native port's stand-in for the board's devices: the console on stdin/stdout (raw mode on a
// terminal, Ctrl-] quits; from a pipe or file the run ends once the input is used up and the
// firmware sits polling), the tick clock (real or virtual) and the flash image file.
#pragma once

#include <cstdint>

// Options, read from the command line before main runs.
struct host_options {
    const char *flash_file; // NULL: erased flash that lasts for this run only
    bool real_clock;
    double timeout_s;
    bool restart_on_reset; // --on-reset restart: a reset request starts the board again
};
extern host_options host_opts;

// Next received byte, or -1 when none is there now (the board's empty data register).
int host_console_read(void);
void host_console_write(const uint8_t *data, uint32_t len);
// Sends what is buffered (each write goes out before host_console_write returns).
void host_console_flush(void);
// The 32-bit subtick counter of the board.
uint32_t host_tick_counter(void);
// The 512 KiB flash, mapped from the image file when one was given.
uint8_t *host_flash(void);
// Flushes everything and ends the process with `status`.
[[noreturn]] void host_exit(int status);
// The board stops for good: a report on stderr, exit status 3.
[[noreturn]] void host_halt(const char *why);
// A reset request: halts, or with --on-reset restart runs the program again from the start with
// the flash, the console input and `saved_word` kept.
[[noreturn]] void host_reset(uint32_t saved_word);
// The reset button (Ctrl-T on a terminal, SIGUSR1): starts the board again whatever --on-reset
// says, keeping what host_reset keeps.
[[noreturn]] void host_restart(uint32_t saved_word);
// The port's saved word now (ports/native/port.cpp).
uint32_t host_current_saved_word(void);
// The saved word at power-on: 0, or what the process before a restart left in it.
uint32_t host_initial_saved_word(void);
