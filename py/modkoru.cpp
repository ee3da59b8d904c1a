// The koru module: const(), which returns its argument (the parser folds constant definitions).
#include "py/objmodule.h"
#include "py/runtime.h"

static const ko_rom_map_elem_t ko_module_koru_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_koru)},
    {KO_ROM_QSTR(KO_QSTR_const), KO_ROM_PTR(&ko_identity_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_koru_globals, ko_module_koru_globals_table);

const ko_obj_module_t ko_module_koru = {{&ko_type_module}, (ko_obj_dict_t *)&ko_module_koru_globals};
