// The collections module: namedtuple only.
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

// The constant table backs a constant dict, which the module object takes as its globals, so each
// row becomes a module attribute.
static const ko_rom_map_elem_t ko_module_collections_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_collections)},
    {KO_ROM_QSTR(KO_QSTR_namedtuple), KO_ROM_PTR(&ko_namedtuple_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_collections_globals, ko_module_collections_globals_table);

// The cast drops const, yet the dict must never be written through this pointer.
const ko_obj_module_t ko_module_collections = {{&ko_type_module},
                                               (ko_obj_dict_t *)&ko_module_collections_globals};
