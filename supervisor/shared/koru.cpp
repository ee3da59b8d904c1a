// Console input for the interpreter: wait for one character while keeping background work and
// pending exceptions (a reload request) moving, and the stdio readiness query.
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/pending.h"
#include "supervisor/shared/serial.h"

constexpr uintptr_t KO_STREAM_POLL_RD = 1;

int ko_hal_stdin_rx_chr(void) {
    while (!serial_bytes_available()) {
        background_callback_run_all();
        supervisor_handle_pending();
    }
    return (unsigned char)serial_read();
}

uintptr_t ko_hal_stdio_poll(uintptr_t flags) {
    return (flags & KO_STREAM_POLL_RD) && serial_bytes_available() ? KO_STREAM_POLL_RD : 0;
}
