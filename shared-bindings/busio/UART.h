// The hardware calls behind busio.UART, which every port's common-hal provides. The console
// UART of the supervisor is one such object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/UART.h"

void common_hal_busio_uart_construct(busio_uart_obj_t *self, const void *tx, const void *rx,
                                     const void *rts, const void *cts, const void *rs485_dir,
                                     bool rs485_invert, uint32_t baudrate, uint8_t bits, int parity,
                                     uint8_t stop, float timeout, uint16_t receiver_buffer_size,
                                     uint8_t *receiver_buffer, bool sigint_enabled);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len,
                                   int *errcode);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);
