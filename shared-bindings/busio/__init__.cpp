// The busio module: UART, and I2C and SPI, which this board does not have (their constructors
// raise NotImplementedError).
#include "py/runtime.h"
#include "shared-bindings/busio/UART.h"

// Fills the busio module's name table. I2C and SPI are there as real types, so looking them up
// succeeds, and it is calling either one that reaches the shared make_new below, which ignores its
// arguments and raises.
static ko_obj_t busio_absent_make_new(const ko_obj_type_t *, size_t, size_t, const ko_obj_t *) {
    ko_raise_type(&ko_type_NotImplementedError);
}

KO_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KO_QSTR_I2C, KO_TYPE_FLAG_NONE, make_new,
                         busio_absent_make_new);
KO_DEFINE_CONST_OBJ_TYPE(busio_spi_type, KO_QSTR_SPI, KO_TYPE_FLAG_NONE, make_new,
                         busio_absent_make_new);

extern const ko_obj_type_t busio_i2c_type;
extern const ko_obj_type_t busio_spi_type;

static const ko_rom_map_elem_t busio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_busio)},
    {KO_ROM_QSTR(KO_QSTR_I2C), KO_ROM_PTR(&busio_i2c_type)},
    {KO_ROM_QSTR(KO_QSTR_SPI), KO_ROM_PTR(&busio_spi_type)},
    {KO_ROM_QSTR(KO_QSTR_UART), KO_ROM_PTR(&busio_uart_type)},
};
static KO_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

// A const object at namespace scope is local to its source file in C++ unless it was first
// declared extern, so this line must stay ahead of the definition.
extern const ko_obj_module_t ko_module_busio;
const ko_obj_module_t ko_module_busio = {{&ko_type_module}, (ko_obj_dict_t *)&busio_module_globals};
