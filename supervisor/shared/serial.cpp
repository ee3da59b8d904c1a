// Console on the board's UART. Every byte the system prints ends here; line ends are converted
// once more at this level so that raw writes reach the terminal as "\r\n" too.
#include "supervisor/shared/serial.h"

#include <cstring>

#include "py/print.h"
#include "shared-bindings/busio/UART.h"
#include "supervisor/shared/line_ends.h"
#include "supervisor/shared/tick.h"

namespace {

bool _serial_console_early_inited;
bool _first_write_done;
bool _serial_console_write_disabled;
bool _serial_display_write_disabled;
bool last_sent_cr; // the last byte sent to the UART was "\r"
busio_uart_obj_t console_uart;
uint8_t console_uart_rx_buf[64];

void uart_write_raw(const char *text, size_t length) {
    int err = 0;
    common_hal_busio_uart_write(&console_uart, reinterpret_cast<const uint8_t *>(text), length,
                                &err);
}

void console_uart_print_strn(void *, const char *str, size_t len) {
    console_uart_write(str, len);
}

} // namespace

// Prints straight to the console UART: no boot-report capture, no write-disable switch.
const ko_print_t console_uart_print = {nullptr, console_uart_print_strn};

void console_uart_write(const char *text, size_t length) {
    if (!_serial_console_early_inited || length == 0) return;
    if (!_first_write_done) {
        // Gives a terminal that has just opened the line time to settle.
        _first_write_done = true;
        ko_hal_delay_ms(50);
    }
    // Line by line: each chunk ends just after a "\n" or at the end of the text.
    while (length > 0) {
        const char *nl = static_cast<const char *>(std::memchr(text, '\n', length));
        size_t chunk = nl ? (size_t)(nl - text) + 1 : length;
        line_ends_convert(text, chunk, uart_write_raw, last_sent_cr);
        last_sent_cr = text[chunk - 1] == '\r';
        text += chunk;
        length -= chunk;
    }
}

void serial_early_init(void) {
    if (_serial_console_early_inited) return;
    // Pins GPIO0 (tx) and GPIO1 (rx), 115200 8N1, 1 s timeout, Ctrl-C detection: this board's
    // driver takes note of none of them.
    common_hal_busio_uart_construct(&console_uart, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    false, 115200, 8, 0, 1, 1.0f, sizeof console_uart_rx_buf,
                                    console_uart_rx_buf, true);
    _serial_console_early_inited = true;
    ko_print_str(&console_uart_print, "Serial console setup\n");
}

void serial_init(void) {
    _first_write_done = false;
}

bool serial_connected(void) {
    return true;
}

uint32_t serial_bytes_available(void) {
    if (!_serial_console_early_inited) return 0;
    return common_hal_busio_uart_rx_characters_available(&console_uart);
}

char serial_read(void) {
    if (!serial_bytes_available()) return (char)0xff;
    uint8_t c = 0;
    int err = 0;
    common_hal_busio_uart_read(&console_uart, &c, 1, &err);
    return (char)c;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0 || _serial_console_write_disabled) return length;
    console_uart_write(text, length);
    return length;
}

void serial_write(const char *text) {
    serial_write_substring(text, (uint32_t)std::strlen(text));
}

bool serial_console_write_disable(bool disabled) {
    bool was = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return was;
}

bool serial_display_write_disable(bool disabled) {
    bool was = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return was;
}
