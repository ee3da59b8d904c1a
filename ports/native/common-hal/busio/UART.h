// The native port's UART object: the host console (host_console.h), read one byte ahead just
// like the board's data register.
#pragma once

#include <cstdint>

struct busio_uart_obj_t {
    // Placeholder for the object header until the object model exists: the type is set when
    // busio.UART objects are built.
    const void *base;
    uint32_t pending_char; // a byte already taken from the data register, or 0xFFFFFFFF
};
