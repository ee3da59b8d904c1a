// The processor and reset calls of the microcontroller module, the same on every port of this
// board: a fixed clock, no sensors, a one-byte id, and resets through the port layer (which on
// the board only halts, as it has no reset request).
#include "shared-bindings/microcontroller/__init__.h"

#include <cmath>

#include "kohalport.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

namespace {
bool next_reset_to_bootloader;
const uint8_t processor_uid[] = KESTREL_PROCESSOR_UID;
} // namespace

void common_hal_mcu_delay_us(uint32_t us) {
    ko_hal_delay_us(us);
}

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    switch (runmode) {
        case RUNMODE_UF2:
        case RUNMODE_BOOTLOADER: next_reset_to_bootloader = true; break;
        case RUNMODE_SAFE_MODE: safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC); break;
        case RUNMODE_NORMAL: break;
    }
}

void common_hal_mcu_reset(void) {
    filesystem_flush();
    if (next_reset_to_bootloader) reset_to_bootloader();
    reset_cpu();
}

uint32_t common_hal_mcu_processor_get_frequency(void) {
    return 100000000;
}
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    return RESET_REASON_POWER_ON;
}
float common_hal_mcu_processor_get_temperature(void) {
    return NAN;
}
float common_hal_mcu_processor_get_voltage(void) {
    return NAN;
}
uint32_t common_hal_mcu_processor_get_uid(uint8_t *raw_id) {
    for (uint32_t i = 0; i < sizeof processor_uid; ++i)
        raw_id[i] = processor_uid[i];
    return sizeof processor_uid;
}
