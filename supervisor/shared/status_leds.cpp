// Status LEDs of a board that has none.
#include "supervisor/shared/status_leds.h"

void init_rxtx_leds(void) {}
void toggle_rx_led(void) {}
void toggle_tx_led(void) {}
uint8_t get_status_brightness(void) {
    return 0;
}
