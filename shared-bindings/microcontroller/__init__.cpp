// The microcontroller module: the processor object, microsecond delays, the nestable interrupt
// mask, the choice of what the next reset starts, the reset itself, and the enumerations
// ResetReason and RunMode.
#include "shared-bindings/microcontroller/__init__.h"

#include <cmath>

#include "py/enum.h"
#include "py/objarray.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

// ---- enumerations ----

extern const ko_obj_type_t mcu_reset_reason_type;
// The enumeration values name their type, and the type's locals dictionary lists the values.
// Declaring the types first breaks that circle.
extern const ko_obj_type_t mcu_runmode_type;

// Each line ties a Python name to the number that the hardware layer reports. The numbers come
// from mcu_reset_reason_t in the header.
KR_ENUM_VALUE(mcu_reset_reason_type, POWER_ON, RESET_REASON_POWER_ON);
KR_ENUM_VALUE(mcu_reset_reason_type, BROWNOUT, RESET_REASON_BROWNOUT);
KR_ENUM_VALUE(mcu_reset_reason_type, SOFTWARE, RESET_REASON_SOFTWARE);
KR_ENUM_VALUE(mcu_reset_reason_type, DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM);
KR_ENUM_VALUE(mcu_reset_reason_type, RESET_PIN, RESET_REASON_RESET_PIN);
KR_ENUM_VALUE(mcu_reset_reason_type, WATCHDOG, RESET_REASON_WATCHDOG);
KR_ENUM_VALUE(mcu_reset_reason_type, UNKNOWN, RESET_REASON_UNKNOWN);
KR_ENUM_VALUE(mcu_reset_reason_type, RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);

// These entries make the values attributes of the type, as in
// microcontroller.ResetReason.WATCHDOG. A new reason takes three matching additions: the constant
// in the header, a KR_ENUM_VALUE above and an entry here.
static const ko_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, POWER_ON),
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, BROWNOUT),
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, SOFTWARE),
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, DEEP_SLEEP_ALARM),
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, RESET_PIN),
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, WATCHDOG),
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, UNKNOWN),
    KR_ENUM_MAP_ENTRY(mcu_reset_reason_type, RESCUE_DEBUG),
};
static KO_DEFINE_CONST_DICT(mcu_reset_reason_locals, mcu_reset_reason_locals_table);

// Serves both ResetReason and RunMode: the helper gets the module name from here and has the value
// itself in self_in.
static void mcu_enum_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    kr_enum_obj_print_helper(KO_QSTR_microcontroller, print, self_in, kind);
}

KO_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, KO_QSTR_ResetReason, KO_TYPE_FLAG_NONE, print,
                         mcu_enum_print, locals_dict, &mcu_reset_reason_locals);

// Here the numbers travel the other way: a script picks a value, and mcu_on_next_reset hands its
// number to the hardware layer.
KR_ENUM_VALUE(mcu_runmode_type, UF2, RUNMODE_UF2);
KR_ENUM_VALUE(mcu_runmode_type, NORMAL, RUNMODE_NORMAL);
KR_ENUM_VALUE(mcu_runmode_type, SAFE_MODE, RUNMODE_SAFE_MODE);
KR_ENUM_VALUE(mcu_runmode_type, BOOTLOADER, RUNMODE_BOOTLOADER);

static const ko_rom_map_elem_t mcu_runmode_locals_table[] = {
    KR_ENUM_MAP_ENTRY(mcu_runmode_type, UF2),
    KR_ENUM_MAP_ENTRY(mcu_runmode_type, NORMAL),
    KR_ENUM_MAP_ENTRY(mcu_runmode_type, SAFE_MODE),
    KR_ENUM_MAP_ENTRY(mcu_runmode_type, BOOTLOADER),
};
static KO_DEFINE_CONST_DICT(mcu_runmode_locals, mcu_runmode_locals_table);

KO_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, KO_QSTR_RunMode, KO_TYPE_FLAG_NONE, print,
                         mcu_enum_print, locals_dict, &mcu_runmode_locals);

// ---- the processor ----

static ko_obj_t processor_get_frequency(ko_obj_t) {
    // The frequency is a uint32_t, and the unsigned constructor keeps values of 2^31 and above
    // from turning negative.
    return ko_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
static KO_DEFINE_CONST_FUN_OBJ_1(processor_get_frequency_obj, processor_get_frequency);
// Makes the getter readable as the plain attribute cpu.frequency. No setter is supplied; the other
// processor properties are built the same way.
static KO_PROPERTY_GETTER(processor_frequency_obj, &processor_get_frequency_obj);

static ko_obj_t processor_get_reset_reason(ko_obj_t) {
    // Turns the reported number back into its enumeration value: 5 gives ResetReason.WATCHDOG.
    return kr_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
static KO_DEFINE_CONST_FUN_OBJ_1(processor_get_reset_reason_obj, processor_get_reset_reason);
static KO_PROPERTY_GETTER(processor_reset_reason_obj, &processor_get_reset_reason_obj);

// A sensor that is not there answers NaN, which Python sees as None.
static ko_obj_t float_or_none(float value) {
    // NaN equals nothing, itself included, so it has to be found with isnan and not with ==. A
    // reading of 0.0 is genuine and stays a float.
    return std::isnan(value) ? ko_const_none : ko_obj_new_float(value);
}

static ko_obj_t processor_get_temperature(ko_obj_t) {
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
static KO_DEFINE_CONST_FUN_OBJ_1(processor_get_temperature_obj, processor_get_temperature);
static KO_PROPERTY_GETTER(processor_temperature_obj, &processor_get_temperature_obj);

static ko_obj_t processor_get_voltage(ko_obj_t) {
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
static KO_DEFINE_CONST_FUN_OBJ_1(processor_get_voltage_obj, processor_get_voltage);
static KO_PROPERTY_GETTER(processor_voltage_obj, &processor_get_voltage_obj);

static ko_obj_t processor_get_uid(ko_obj_t) {
    // The hardware call is not told the size of this array, so a processor's id must fit in 16
    // bytes; raise the number here before supporting a longer one.
    uint8_t raw[16];
    uint32_t n = common_hal_mcu_processor_get_uid(raw);
    // The array is not initialised, so only the n bytes reported as written may be used.
    return ko_obj_new_bytearray(n, raw);
}
static KO_DEFINE_CONST_FUN_OBJ_1(processor_get_uid_obj, processor_get_uid);
static KO_PROPERTY_GETTER(processor_uid_obj, &processor_get_uid_obj);

static const ko_rom_map_elem_t processor_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_frequency), KO_ROM_PTR(&processor_frequency_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset_reason), KO_ROM_PTR(&processor_reset_reason_obj)},
    {KO_ROM_QSTR(KO_QSTR_temperature), KO_ROM_PTR(&processor_temperature_obj)},
    {KO_ROM_QSTR(KO_QSTR_uid), KO_ROM_PTR(&processor_uid_obj)},
    {KO_ROM_QSTR(KO_QSTR_voltage), KO_ROM_PTR(&processor_voltage_obj)},
};
static KO_DEFINE_CONST_DICT(processor_locals, processor_locals_table);

extern const ko_obj_type_t mcu_processor_type;
// The locals of this type are all property objects, and the flag marks the type as having such
// accessors. The type is given no make_new.
KO_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, KO_QSTR_Processor, KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         locals_dict, &processor_locals);

// The instance behind microcontroller.cpu. It holds nothing but its type, because the getters
// ignore self and ask the hardware layer on each read.
static const ko_obj_base_t mcu_processor_obj = {&mcu_processor_type};

// ---- module functions ----

static ko_obj_t mcu_delay_us(ko_obj_t delay) {
    common_hal_mcu_delay_us((uint32_t)ko_obj_get_int(delay));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

static ko_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

// No nesting count is kept at this level, so a script that disables twice must enable twice, with
// try/finally if the code in between may raise.
static ko_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static ko_obj_t mcu_on_next_reset(ko_obj_t run_mode) {
    // The number comes from one of the RunMode values above, so the cast below stays inside
    // mcu_runmode_t: RunMode.BOOTLOADER arrives as 3. Nothing restarts here; the choice waits for
    // the next reset.
    int mode = kr_enum_get_value(&mcu_runmode_type, run_mode, KO_QSTR_run_mode);
    common_hal_mcu_on_next_reset((mcu_runmode_t)mode);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// There is no return statement because common_hal_mcu_reset is declared noreturn. Without that
// attribute, running off the end would be undefined behaviour.
static ko_obj_t mcu_reset(void) {
    common_hal_mcu_reset();
}
static KO_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// ---- microcontroller.pin ----

static const ko_rom_map_elem_t mcu_pin_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_pin)},
    {KO_ROM_QSTR(KO_QSTR_GPIO0), KO_ROM_PTR(&pin_GPIO0)},
    {KO_ROM_QSTR(KO_QSTR_GPIO1), KO_ROM_PTR(&pin_GPIO1)},
};
static KO_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);

// Pin.cpp searches these globals by object address to find a pin's processor name, both for
// printing and for the "in use" error. A new pin object therefore needs an entry in the table
// above, or it has no name to show.
const ko_obj_module_t mcu_pin_module = {{&ko_type_module}, (ko_obj_dict_t *)&mcu_pin_globals};

// cpu is the ready-made processor object and Processor its type. nvm and watchdog are bound to
// None, so a script can test for them without catching AttributeError.
static const ko_rom_map_elem_t mcu_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_microcontroller)},
    {KO_ROM_QSTR(KO_QSTR_cpu), KO_ROM_PTR(&mcu_processor_obj)},
    {KO_ROM_QSTR(KO_QSTR_delay_us), KO_ROM_PTR(&mcu_delay_us_obj)},
    {KO_ROM_QSTR(KO_QSTR_disable_interrupts), KO_ROM_PTR(&mcu_disable_interrupts_obj)},
    {KO_ROM_QSTR(KO_QSTR_enable_interrupts), KO_ROM_PTR(&mcu_enable_interrupts_obj)},
    {KO_ROM_QSTR(KO_QSTR_on_next_reset), KO_ROM_PTR(&mcu_on_next_reset_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset), KO_ROM_PTR(&mcu_reset_obj)},
    {KO_ROM_QSTR(KO_QSTR_nvm), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_watchdog), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_ResetReason), KO_ROM_PTR(&mcu_reset_reason_type)},
    {KO_ROM_QSTR(KO_QSTR_RunMode), KO_ROM_PTR(&mcu_runmode_type)},
    {KO_ROM_QSTR(KO_QSTR_Pin), KO_ROM_PTR(&mcu_pin_type)},
    {KO_ROM_QSTR(KO_QSTR_Processor), KO_ROM_PTR(&mcu_processor_type)},
    {KO_ROM_QSTR(KO_QSTR_pin), KO_ROM_PTR(&mcu_pin_module)},
};
static KO_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

extern const ko_obj_module_t ko_module_microcontroller;
const ko_obj_module_t ko_module_microcontroller = {{&ko_type_module},
                                                   (ko_obj_dict_t *)&mcu_module_globals};
