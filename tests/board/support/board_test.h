// On-board tests: a test image runs on the virtual board and reports over the UART.
//
// Each tests/board/NAME_test.cpp becomes build/board-tests/NAME_test.elf (the board's reset
// entry and port, the firmware library, and the main of this support code in place of the run
// loop). ctest runs it under build/kestrel-sim; the image prints one line per test and a closing
// "N passed, M failed" line, then ends the run with `bkpt 0`, its status in r0 (0 = all passed).
//
//   #include "board_test.h"
//   BOARD_TEST(port_heap_is_above_static_data) {
//       BT_CHECK(port_heap_get_bottom() >= &_ebss);
//       BT_CHECK_EQ(port_stack_get_top(), (uint32_t *)0x20020000);
//   }
//
// Nothing of the supervisor is set up before the tests run: a test initialises what it needs
// (port_heap_init(), stack_init(), ...). Output goes straight to the UART, so it works before
// the console exists. Run one by hand with: build/kestrel-sim build/board-tests/NAME_test.elf
#pragma once

#include <cstdint>

struct board_test_case {
    const char *name;
    void (*body)(void);
    board_test_case *next;
};

// Adds a test to the list run by the support main (from a static constructor).
struct board_test_registrar {
    explicit board_test_registrar(board_test_case *c);
};

// Records a failed check of the running test and prints where.
void board_test_fail(const char *file, int line, const char *what);
// Prints text and numbers on the UART.
void board_test_print(const char *text);
void board_test_print_hex(uint32_t value);

#define BOARD_TEST(name)                                                                           \
    static void name##_body(void);                                                                 \
    static board_test_case name##_case = {#name, name##_body, nullptr};                            \
    static board_test_registrar name##_registrar(&name##_case);                                    \
    static void name##_body(void)

#define BT_CHECK(cond)                                                                             \
    do {                                                                                           \
        if (!(cond)) board_test_fail(__FILE__, __LINE__, #cond);                                   \
    } while (0)

// The operands are held in a lambda's own frame, so the check is safe in functions that use
// non-local return (no local is live across nlr_push).
#define BT_CHECK_EQ(a, b)                                                                          \
    [&]() __attribute__((noinline)) {                                                              \
        auto bt_a_ = (a);                                                                          \
        auto bt_b_ = (b);                                                                          \
        if (!(bt_a_ == bt_b_)) {                                                                   \
            board_test_fail(__FILE__, __LINE__, #a " == " #b);                                     \
            board_test_print("    left 0x");                                                       \
            board_test_print_hex((uint32_t)(uintptr_t)bt_a_);                                      \
            board_test_print(", right 0x");                                                        \
            board_test_print_hex((uint32_t)(uintptr_t)bt_b_);                                      \
            board_test_print("\r\n");                                                              \
        }                                                                                          \
    }                                                                                              \
    ()
