// Status LEDs: this board has none, so the hooks do nothing and the brightness reads 0.
#pragma once

#include <cstdint>

void init_rxtx_leds(void);
void toggle_rx_led(void);
void toggle_tx_led(void);
uint8_t get_status_brightness(void);
