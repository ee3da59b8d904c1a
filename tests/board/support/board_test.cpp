// Support main of the on-board tests: runs every registered test in order of registration,
// prints the results on the UART and ends the simulator run with the overall status.
#include "board_test.h"

namespace {

volatile uint32_t *const uart_data = reinterpret_cast<volatile uint32_t *>(0x40000004);
// Zero-initialised before any static constructor runs, so registrars in other files can append in
// whatever order they are constructed.
board_test_case *first, *last;
bool current_failed;

void print_uint(uint32_t v) {
    char buf[11];
    // Digits come out lowest first, so 407 is stored as 7, 0, 4 and sent from the end; the
    // do-while makes 0 print one digit.
    int n = 0;
    do {
        buf[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *uart_data = (uint8_t)buf[--n];
}

[[noreturn]] void end_run(uint32_t status) {
    // The status has to be in r0 when bkpt executes; the loop repeats the breakpoint if execution
    // resumes.
    register uint32_t r0 __asm__("r0") = status;
    for (;;)
        __asm__ volatile("bkpt 0" : : "r"(r0));
}

} // namespace

board_test_registrar::board_test_registrar(board_test_case *c) {
    if (last)
        last->next = c;
    else
        first = c;
    last = c;
}

void board_test_print(const char *text) {
    while (*text)
        *uart_data = (uint8_t)*text++;
}

void board_test_print_hex(uint32_t value) {
    // Goes from the top nibble down and keeps leading zeros: 0x2a prints as 0000002a.
    for (int shift = 28; shift >= 0; shift -= 4)
        *uart_data = (uint8_t) "0123456789abcdef"[(value >> shift) & 15];
}

void board_test_fail(const char *file, int line, const char *what) {
    // Only marks the test; its body runs on, so several failed checks still count as one failed
    // test in main.
    current_failed = true;
    board_test_print("  ");
    board_test_print(file);
    board_test_print(":");
    print_uint((uint32_t)line);
    board_test_print(": check failed: ");
    board_test_print(what);
    board_test_print("\r\n");
}

extern "C" int main(void) {
    uint32_t passed = 0, failed = 0;
    for (board_test_case *c = first; c; c = c->next) {
        current_failed = false;
        c->body();
        board_test_print(current_failed ? "FAIL " : "ok   ");
        board_test_print(c->name);
        board_test_print("\r\n");
        if (current_failed)
            ++failed;
        else
            ++passed;
    }
    print_uint(passed);
    board_test_print(" passed, ");
    print_uint(failed);
    board_test_print(" failed\r\n");
    end_run(failed ? 1 : 0);
}
