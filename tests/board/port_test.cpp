// The board port on the board itself: the memory layout of the image, the port heap over the
// free RAM, the stack guard, the tick counter and the console UART's look-ahead.
#include "board_test.h"

#include "shared-bindings/busio/UART.h"
#include "supervisor/port.h"
#include "supervisor/shared/stack.h"
#include "supervisor/shared/tick.h"

extern "C" uint32_t _ebss[], _sdata[], _edata[], _sidata[];

namespace {
// The vector table sits at address 0, which C++ does not let us read through a plain pointer.
const uint32_t *vector_table() {
    const uint32_t *p;
    __asm__("movs %0, #0" : "=l"(p));
    return p;
}

uint32_t initialised_word = 0x12345678; // must arrive through the reset entry's copy
uint32_t zeroed_word;
} // namespace

BOARD_TEST(reset_entry_sets_up_static_data) {
    BT_CHECK_EQ(initialised_word, 0x12345678u);
    BT_CHECK_EQ(zeroed_word, 0u);
    const uint32_t *vt = vector_table();
    BT_CHECK_EQ(vt[0], 0x20020000u); // initial stack pointer
    BT_CHECK((vt[1] & 1) == 1);      // the reset entry, in Thumb state
    for (int i = 2; i < 17; ++i)
        BT_CHECK_EQ(vt[i], 0u);
}

BOARD_TEST(memory_regions_follow_the_board_layout) {
    BT_CHECK_EQ(port_stack_get_top(), reinterpret_cast<uint32_t *>(0x20020000));
    BT_CHECK_EQ(port_stack_get_limit(), reinterpret_cast<uint32_t *>(0x20019C00));
    BT_CHECK_EQ(port_heap_get_top(), port_stack_get_limit());
    BT_CHECK(port_heap_get_bottom() >= _ebss);
    BT_CHECK(reinterpret_cast<uintptr_t>(port_heap_get_bottom()) -
                 reinterpret_cast<uintptr_t>(_ebss) <
             8);
    BT_CHECK((uint32_t)port_internal_flash_base() == 0x10000000u);
}

BOARD_TEST(port_heap_serves_blocks_from_its_region) {
    port_heap_init();
    size_t before = port_heap_get_largest_free_size();
    BT_CHECK(before > 64 * 1024);
    board_test_print("  largest free port-heap block at boot: 0x");
    board_test_print_hex((uint32_t)before);
    board_test_print(" bytes\r\n");
    uint8_t *a = static_cast<uint8_t *>(port_malloc(8192, false));
    uint8_t *b = static_cast<uint8_t *>(port_malloc(2048, false));
    BT_CHECK(a && b);
    BT_CHECK(a >= reinterpret_cast<uint8_t *>(port_heap_get_bottom()));
    BT_CHECK(b + 2048 <= reinterpret_cast<uint8_t *>(port_heap_get_top()));
    BT_CHECK(port_heap_get_largest_free_size() < before);
    BT_CHECK(port_malloc(before + 8, false) == nullptr);
    port_free(a);
    port_free(b);
    BT_CHECK_EQ(port_heap_get_largest_free_size(), before);
    void *all = port_malloc(before, false);
    BT_CHECK(all != nullptr);
    port_free(all);
}

BOARD_TEST(stack_guard_detects_an_overwrite) {
    stack_init();
    BT_CHECK_EQ(*port_stack_get_limit(), stack_guard_word);
    BT_CHECK(stack_ok());
    *port_stack_get_limit() = 0;
    BT_CHECK(!stack_ok());
    stack_init();
    BT_CHECK(stack_ok());
}

BOARD_TEST(tick_counter_advances_and_delays_wait) {
    uint8_t sub = 0;
    uint64_t t0 = port_get_raw_ticks(&sub);
    BT_CHECK(sub < 32);
    uint64_t ms0 = supervisor_ticks_ms64();
    ko_hal_delay_ms(100);
    uint64_t ms1 = supervisor_ticks_ms64();
    BT_CHECK(ms1 - ms0 >= 99); // 100 ms is 3276 whole subticks, a little under 100 ms
    BT_CHECK(ms1 - ms0 < 110);
    BT_CHECK(port_get_raw_ticks(nullptr) > t0);
}

BOARD_TEST(uart_reports_nothing_without_input) {
    busio_uart_obj_t uart;
    common_hal_busio_uart_construct(&uart, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                    115200, 8, 0, 1, 1.0f, 0, nullptr, false);
    BT_CHECK_EQ(uart.pending_char, 0xffffffffu);
    uint8_t c;
    int err = 0;
    BT_CHECK_EQ(common_hal_busio_uart_read(&uart, &c, 1, &err), 0u);
}
