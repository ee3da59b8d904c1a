// The console's first-write wait on the board: the first write after power-on and the first
// after serial_init wait 50 ms, other writes do not.
#include "board_test.h"

#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"

BOARD_TEST(first_write_waits_50_ms) {
    uint64_t t0 = supervisor_ticks_ms64();
    serial_early_init(); // writes "Serial console setup"
    uint64_t t1 = supervisor_ticks_ms64();
    serial_write("[x]\n");
    uint64_t t2 = supervisor_ticks_ms64();
    serial_init();
    serial_write("[y]\n");
    uint64_t t3 = supervisor_ticks_ms64();
    BT_CHECK(t1 - t0 >= 49);
    BT_CHECK(t1 - t0 < 60);
    BT_CHECK(t2 - t1 < 5);
    BT_CHECK(t3 - t2 >= 49);
}

BOARD_TEST(write_disable_swallows_console_output) {
    serial_early_init();
    bool was = serial_console_write_disable(true);
    BT_CHECK(!was);
    BT_CHECK_EQ(serial_write_substring("hidden\n", 7), 7u); // reported as written
    BT_CHECK(serial_console_write_disable(was));
    BT_CHECK(serial_connected());
    BT_CHECK_EQ(serial_bytes_available(), 0u);
    BT_CHECK_EQ((uint8_t)serial_read(), 0xffu);
}
