// The rainbowio module: colorwheel(n), a position on the colour wheel as 0xRRGGBB.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/__init__.h"

// Exposes a single function as a module. The position is read as a float, so fractional values are
// accepted, and a colour of 24 bits fits a small integer, which needs no heap object. The wheel
// arithmetic itself is in shared_module_rainbowio_colorwheel.
static ko_obj_t rainbowio_colorwheel(ko_obj_t n) {
    return KO_OBJ_NEW_SMALL_INT(shared_module_rainbowio_colorwheel(ko_obj_get_float(n)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const ko_rom_map_elem_t rainbowio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_rainbowio)},
    {KO_ROM_QSTR(KO_QSTR_colorwheel), KO_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static KO_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

const ko_obj_module_t ko_module_rainbowio = {{&ko_type_module},
                                             (ko_obj_dict_t *)&rainbowio_module_globals};
