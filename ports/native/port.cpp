// The native port's port layer: the board's behaviour with host stand-ins. The port heap is a
// static array of the board's size, and the machine stack is the host's own stack, measured
// from where the process started, with the board's size, so the stack checks behave as on the
// board.
#include "supervisor/port.h"

#include <cstdlib>
#include <unistd.h>

#include "host_console.h"
#include "supervisor/shared/background_callback.h"

namespace {

// The board's port heap: from the end of its static data to the bottom of its stack.
constexpr size_t port_heap_bytes = 0x20019C00 - 0x2000095C;
#if defined(__SANITIZE_ADDRESS__)
// Instrumented frames are several times larger (red zones between locals), so the same Python
// depth needs a proportionally larger machine stack.
constexpr size_t stack_bytes = 4 * 25600;
#else
constexpr size_t stack_bytes = 25600;
#endif

alignas(16) uint32_t port_heap[port_heap_bytes / 4];
uint32_t *stack_top;
uint32_t saved_word;
bool tick_enabled;
bool wake_requested;

// Records the top of the machine stack from a frame that runs before main. The margin keeps
// main's own frame below the recorded top whichever way the start code nests its calls.
void record_stack_top(int, char **, char **) {
    volatile uint32_t here = 0;
    uintptr_t top = ((uintptr_t)&here + 1024 + 15) & ~(uintptr_t)15;
    stack_top = reinterpret_cast<uint32_t *>(top);
}
__attribute__((section(".init_array"),
               used)) void (*const record_stack_top_entry)(int, char **,
                                                           char **) = record_stack_top;

} // namespace

safe_mode_t port_init(void) {
    saved_word = host_initial_saved_word(); // survives a restart, like the board's RAM word
    return SAFE_MODE_NONE;
}
void reset_port(void) {}
void reset_board(void) {}
void board_init(void) {}
void port_boot_info(void) {}
void port_background_task(void) {}
void port_gc_collect(void) {}
void port_wake_main_task(void) {}

// The board spins for ever here; on the host the process ends with a report instead, or starts
// again from power-on with --on-reset restart.
void reset_cpu(void) {
    host_reset(saved_word);
}
void port_halt(void) {
    host_halt("the board halted (crashed again in safe mode)");
}
void reset_to_bootloader(void) {
    reset_cpu();
}

uint32_t *port_stack_get_top(void) {
    return stack_top;
}
uint32_t *port_stack_get_limit(void) {
    return stack_top - stack_bytes / 4;
}
uint32_t *port_heap_get_bottom(void) {
    return port_heap;
}
uint32_t *port_heap_get_top(void) {
    return port_heap + port_heap_bytes / 4;
}

void port_set_saved_word(uint32_t value) {
    saved_word = value;
}
uint32_t port_get_saved_word(void) {
    return saved_word;
}
uint32_t host_current_saved_word(void) {
    return saved_word;
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint32_t count = host_tick_counter();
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
    (void)background_callback_pending();
}
bool port_boot_button_pressed(void) {
    return false;
}

uint8_t *port_internal_flash_base(void) {
    return host_flash();
}
