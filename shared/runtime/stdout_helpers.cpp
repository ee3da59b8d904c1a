// The interpreter's console output: raw writes (which also feed the start-up report) and cooked
// writes, which turn "\n" into "\r\n" first.
#include "supervisor/shared/boot_output.h"
#include "supervisor/shared/line_ends.h"
#include "supervisor/shared/serial.h"

#include <cstring>

size_t ko_hal_stdout_tx_strn(const char *str, size_t len) {
    boot_output_capture(str, len);
    serial_write_substring(str, (uint32_t)len);
    return len;
}

void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    line_ends_convert(str, len, [](const char *run, size_t n) { ko_hal_stdout_tx_strn(run, n); });
}

void ko_hal_stdout_tx_str(const char *str) {
    ko_hal_stdout_tx_strn(str, std::strlen(str));
}
