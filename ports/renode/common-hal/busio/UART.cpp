// Console UART driver of the board: byte-at-a-time writes to the data register and a one-byte
// look-ahead (`pending_char`) so that "is anything there?" can be answered without losing it.
#include "shared-bindings/busio/UART.h"

#include "py/runtime.h"

namespace {

constexpr uint32_t no_char = 0xffffffffu;
volatile uint32_t *const uart_data = reinterpret_cast<volatile uint32_t *>(0x40000004);

} // namespace

void common_hal_busio_uart_construct(busio_uart_obj_t *self, const void *, const void *,
                                     const void *, const void *, const void *, bool, uint32_t,
                                     uint8_t, int, uint8_t, float, uint16_t, uint8_t *, bool) {
    self->pending_char = no_char;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *, const uint8_t *data, size_t len, int *) {
    for (size_t i = 0; i < len; ++i)
        *uart_data = data[i];
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    if (self->pending_char != no_char) return 1;
    self->pending_char = *uart_data;
    return self->pending_char != no_char;
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *) {
    size_t n = 0;
    while (self->pending_char != no_char && n < len) {
        data[n++] = (uint8_t)self->pending_char;
        self->pending_char = *uart_data;
    }
    return n;
}

// Programs cannot have the data register: it is the console's. Every UART they make says it is
// deinitialised; behind that the calls answer as an idle device would.
bool common_hal_busio_uart_deinited(busio_uart_obj_t *) {
    return true;
}
void common_hal_busio_uart_deinit(busio_uart_obj_t *) {}
uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *) {
    return 0;
}
void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *, uint32_t) {
    ko_raise_type(&ko_type_NotImplementedError);
}
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *) {
    return 0.0f;
}
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *, float) {}
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    self->pending_char = no_char;
}
bool common_hal_busio_uart_ready_to_tx(busio_uart_obj_t *) {
    return true;
}
