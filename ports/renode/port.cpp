// The board's port layer: almost everything is a no-op on this virtual board, which has no
// clocks to start, no pins to reset and no interrupts. Devices are read and written directly.
#include "supervisor/port.h"

#include "supervisor/shared/background_callback.h"

extern "C" uint32_t _port_heap_bottom[], _stack_limit[], _stack_top[];

namespace {

volatile uint32_t *const tick_counter = reinterpret_cast<volatile uint32_t *>(0x40001000);
uint8_t *const internal_flash = reinterpret_cast<uint8_t *>(0x10000000);

// Kept out of the zeroed data, so that it survives a reset that keeps the RAM (the simulator's
// reset button or --on-reset restart). The reset entry does not touch it; at power-on the RAM
// reads as zeros, and garbage would carry no reason either, as a reason needs its marker.
__attribute__((section(".noinit"))) uint32_t saved_word;
bool tick_enabled; // recorded only; nothing on this board reads it
bool wake_requested;

} // namespace

safe_mode_t port_init(void) {
    return SAFE_MODE_NONE;
}
void reset_port(void) {}
void reset_board(void) {}
void board_init(void) {}
void port_boot_info(void) {}
void port_background_task(void) {}
void port_gc_collect(void) {}
void port_wake_main_task(void) {}

// The board offers no reset request: spin where the simulator can see it (a branch to itself).
void reset_cpu(void) {
    for (;;) {
        __asm__ volatile("1: b 1b");
    }
}
void reset_to_bootloader(void) {
    reset_cpu();
}
// Not a reset request: a loop of its own, so that a simulator watching for reset_cpu's loop
// reports this one as a halt.
void port_halt(void) {
    for (;;) {
        __asm__ volatile("1: b 1b");
    }
}

uint32_t *port_stack_get_limit(void) {
    return _stack_limit;
}
uint32_t *port_stack_get_top(void) {
    return _stack_top;
}
uint32_t *port_heap_get_bottom(void) {
    return _port_heap_bottom;
}
uint32_t *port_heap_get_top(void) {
    return _stack_limit;
}

void port_set_saved_word(uint32_t value) {
    saved_word = value;
}
uint32_t port_get_saved_word(void) {
    return saved_word;
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint32_t count = *tick_counter;
    if (subticks) *subticks = (uint8_t)(count & 0x1f);
    return count / 32;
}

void port_enable_tick(void) {
    tick_enabled = true;
}
void port_disable_tick(void) {
    tick_enabled = false;
}
void port_interrupt_after_ticks(uint32_t) {
    wake_requested = false;
}

void port_idle_until_interrupt(void) {
    // Nothing can wake the board but polling: look at the queue and return at once.
    __asm__ volatile("cpsid i" ::: "memory");
    (void)background_callback_pending();
    __asm__ volatile("cpsie i" ::: "memory");
}

bool port_boot_button_pressed(void) {
    return false;
}

uint8_t *port_internal_flash_base(void) {
    return internal_flash;
}
