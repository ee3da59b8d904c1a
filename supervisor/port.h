// The port layer: what the supervisor asks of a board, and the port heap built over it.
// Each port (ports/renode for the board, ports/native for the host) implements the first group;
// supervisor/shared/port.cpp implements the port heap on our TLSF allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// ---- implemented by the port ----
safe_mode_t port_init(void);
void reset_port(void);
void reset_board(void);
void board_init(void);
void port_boot_info(void);
void port_background_task(void);
void port_gc_collect(void);
void port_wake_main_task(void);
[[noreturn]] void reset_cpu(void);
[[noreturn]] void reset_to_bootloader(void);
// Stops for good without a reset (a second crash in safe mode): the board spins in a loop of its
// own, which a simulator that restarts on reset requests still reports as a halt.
[[noreturn]] void port_halt(void);

// The machine stack: [limit, top). The lowest word holds the stack guard.
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);
// The port heap region: [bottom, top), between the static data and the stack.
uint32_t *port_heap_get_bottom(void);
uint32_t *port_heap_get_top(void);

// One word for passing a safe-mode reason to the next boot (cleared by reset on this board).
void port_set_saved_word(uint32_t value);
uint32_t port_get_saved_word(void);

// Ticks of 1/1024 s; `subticks` (when given) receives the 1/32 tick fraction.
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick(void);
void port_disable_tick(void);
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt(void);
bool port_boot_button_pressed(void);

// Start of the 512 KiB filesystem flash as this port sees it (0x10000000 on the board).
uint8_t *port_internal_flash_base(void);

// ---- the port heap (supervisor/shared/port.cpp) ----
void port_heap_init(void);
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);
