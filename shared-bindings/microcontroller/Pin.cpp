// microcontroller.Pin and the pin checks. A pin prints under the first name found for it: its
// board name (board.TX), else its processor name (microcontroller.pin.GPIO0).
#include "shared-bindings/microcontroller/Pin.h"

#include "py/objmodule.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// The name under which `dict` holds `pin`, or 0.
qstr name_in(const ko_obj_dict_t *dict, ko_obj_t pin) {
    const ko_map_t *map = &dict->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (map->table[i].value == pin) return KO_OBJ_QSTR_VALUE(map->table[i].key);
    }
    return 0;
}

void mcu_pin_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t) {
    qstr name = name_in(&board_module_globals, self_in);
    if (name) {
        ko_printf(print, "%q.%q", KO_QSTR_board, name);
        return;
    }
    name = name_in(mcu_pin_module.globals, self_in);
    ko_printf(print, "%q.%q.%q", KO_QSTR_microcontroller, KO_QSTR_pin, name);
}

} // namespace

KO_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, KO_QSTR_Pin, KO_TYPE_FLAG_NONE, print, mcu_pin_print);

const mcu_pin_obj_t pin_GPIO0 = {{&mcu_pin_type}, 0};
const mcu_pin_obj_t pin_GPIO1 = {{&mcu_pin_type}, 1};

const mcu_pin_obj_t *validate_obj_is_pin(ko_obj_t obj, qstr arg_name) {
    return (const mcu_pin_obj_t *)KO_OBJ_TO_PTR(ko_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

const mcu_pin_obj_t *validate_obj_is_free_pin(ko_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ko_obj_t obj, qstr arg_name) {
    if (obj == ko_const_none) return nullptr;
    return validate_obj_is_free_pin(obj, arg_name);
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    if (pin && !common_hal_mcu_pin_is_free(pin)) {
        qstr name = name_in(mcu_pin_module.globals, KO_OBJ_FROM_PTR(pin));
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q in use"), name);
    }
}

void raise_ValueError_invalid_pins(void) {
    ko_arg_error_invalid(KO_QSTR_pins);
}

// Nothing on this board claims a pin: the console's UART is the supervisor's own.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *) {
    return true;
}
void reset_all_pins(void) {}
