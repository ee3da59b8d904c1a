// The board's UART object: one data register, polled. A write sends the low byte; a read
// returns the next received byte (consuming it) or 0xFFFFFFFF when nothing has arrived.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct busio_uart_obj_t {
    ko_obj_base_t base;    // the console's UART is static and never seen by Python: no type
    uint32_t pending_char; // a byte already taken from the data register, or 0xFFFFFFFF
};
