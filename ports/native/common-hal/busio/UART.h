// The native port's UART object: the host console (host_console.h), read one byte ahead just
// like the board's data register.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct busio_uart_obj_t {
    ko_obj_base_t base;    // the console's UART is static and never seen by Python: no type
    uint32_t pending_char; // a byte already taken from the data register, or 0xFFFFFFFF
};
