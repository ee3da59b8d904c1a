// The hardware calls behind busio.UART, which every port's common-hal provides, and the Python
// type. The console UART of the supervisor is one such object, without a type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/UART.h"

// Parity settings (busio.UART.Parity members, or none).
enum busio_uart_parity_t : uint8_t {
    BUSIO_UART_PARITY_NONE = 0,
    BUSIO_UART_PARITY_EVEN = 1,
    BUSIO_UART_PARITY_ODD = 2,
};

extern const ko_obj_type_t busio_uart_type;

void common_hal_busio_uart_construct(busio_uart_obj_t *self, const void *tx, const void *rx,
                                     const void *rts, const void *cts, const void *rs485_dir,
                                     bool rs485_invert, uint32_t baudrate, uint8_t bits, int parity,
                                     uint8_t stop, float timeout, uint16_t receiver_buffer_size,
                                     uint8_t *receiver_buffer, bool sigint_enabled);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len,
                                   int *errcode);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);

// The program-side calls. Every UART of this board reports itself deinitialised (its one data
// register belongs to the console), so the binding stops at its check before reaching the rest.
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
void common_hal_busio_uart_deinit(busio_uart_obj_t *self);
uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self);
void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate);
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float timeout);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
bool common_hal_busio_uart_ready_to_tx(busio_uart_obj_t *self);

// The board's default UART (board.UART()) and its release at the end of a run.
ko_obj_t common_hal_board_create_uart(int instance);
void reset_board_buses(void);
