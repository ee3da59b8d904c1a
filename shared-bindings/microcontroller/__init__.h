// The microcontroller module's hardware calls: processor-wide calls that the supervisor also
// uses (interrupt masking), the processor's properties, the resets.
#pragma once

#include <cstdint>

// Nestable interrupt masking: interrupts come back on when every disable has been matched.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);

// Run modes of microcontroller.on_next_reset.
enum mcu_runmode_t : uint8_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};

// Reset reasons as the processor reports them.
enum mcu_reset_reason_t : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

void common_hal_mcu_delay_us(uint32_t us);
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
[[noreturn]] void common_hal_mcu_reset(void);

uint32_t common_hal_mcu_processor_get_frequency(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
float common_hal_mcu_processor_get_temperature(void); // NaN: no sensor
float common_hal_mcu_processor_get_voltage(void);     // NaN: no sensor
// Copies the processor's unique id into `raw_id` (at least 1 byte) and returns its length.
uint32_t common_hal_mcu_processor_get_uid(uint8_t *raw_id);
