// The board's UART object: one data register, polled. A write sends the low byte; a read
// returns the next received byte (consuming it) or 0xFFFFFFFF when nothing has arrived.
#pragma once

#include <cstdint>

struct busio_uart_obj_t {
    // Placeholder for the object header until the object model exists: the type is set when
    // busio.UART objects are built.
    const void *base;
    uint32_t pending_char; // a byte already taken from the data register, or 0xFFFFFFFF
};
