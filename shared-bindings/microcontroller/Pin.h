// microcontroller.Pin: the board's named pins (constant objects) and the checks that the bus
// constructors apply to pin arguments.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct mcu_pin_obj_t {
    ko_obj_base_t base; // mcu_pin_type
    uint8_t number;
};

extern const ko_obj_type_t mcu_pin_type;
extern const mcu_pin_obj_t pin_GPIO0, pin_GPIO1;
// The module microcontroller.pin and the globals of the board module, where pins find their
// names for printing.
extern const ko_obj_module_t mcu_pin_module;
extern const ko_obj_dict_t board_module_globals;

// The object must be a Pin, else the type error naming `arg_name`.
const mcu_pin_obj_t *validate_obj_is_pin(ko_obj_t obj, qstr arg_name);
// A Pin that is not in use ("%q in use" otherwise).
const mcu_pin_obj_t *validate_obj_is_free_pin(ko_obj_t obj, qstr arg_name);
// As above; None gives NULL (no pin).
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ko_obj_t obj, qstr arg_name);
void assert_pin_free(const mcu_pin_obj_t *pin);
[[noreturn]] void raise_ValueError_invalid_pins(void);

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void reset_all_pins(void);
