// The serial console: the UART driver's supervisor side (construction, line-end conversion,
// the first-write wait, the write-disable switches) and the interpreter's standard I/O hooks.
#pragma once

#include <cstddef>
#include <cstdint>

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
char serial_read(void);
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

struct ko_print_t;
// A printer that writes to the console UART once it is constructed.
extern const ko_print_t console_uart_print;

// Writes straight to the console UART, converting line ends; the bottom of every console write.
void console_uart_write(const char *text, size_t length);

// Interpreter hooks (supervisor/shared/koru.cpp and shared/runtime/stdout_helpers.cpp).
int ko_hal_stdin_rx_chr(void);
size_t ko_hal_stdout_tx_strn(const char *str, size_t len);
void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len);
void ko_hal_stdout_tx_str(const char *str);
uintptr_t ko_hal_stdio_poll(uintptr_t flags);
