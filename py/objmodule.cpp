// Module objects: printing, attribute access (with the builtins override and the sys delegation),
// creation of modules for imported files, and the table of built-in modules.
#include "py/objmodule.h"

#include "py/emitglue.h"
#include "py/print.h"
#include "py/runtime.h"

// Printing, loading and storing attributes all work on a module's globals dict. Modules come from
// two places: ko_module_get_builtin finds constant ones in two fixed tables, while
// ko_obj_new_module finds or registers writable ones in the loaded-modules dict of the interpreter
// state. Attribute access reports through dest: a load that succeeds fills dest[0], and a store or
// delete done here clears it. Because a fixed table can't be written, stores into builtins go to
// an override dict, which loads then consult first, and those into sys go to ko_module_sys_attr.
static void module_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_module_t *self = (ko_obj_module_t *)KO_OBJ_TO_PTR(self_in);
    const char *module_name = "";
    ko_map_elem_t *elem = ko_map_lookup(&self->globals->map, KO_OBJ_NEW_QSTR(KO_QSTR___name__), KO_MAP_LOOKUP);
    if (elem != nullptr) {
        module_name = ko_obj_str_get_str(elem->value);
    }
    elem = ko_map_lookup(&self->globals->map, KO_OBJ_NEW_QSTR(KO_QSTR___file__), KO_MAP_LOOKUP);
    if (elem != nullptr) {
        ko_printf(print, "<module '%s' from '%s'>", module_name, ko_obj_str_get_str(elem->value));
        return;
    }
    ko_printf(print, "<module '%s'>", module_name);
}

// On entry dest[0] null asks for a load. Otherwise dest[1] is the value to store, or null to
// delete the name. A load that finds nothing leaves dest[0] null.
static void module_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_module_t *self = (ko_obj_module_t *)KO_OBJ_TO_PTR(self_in);
    if (dest[0] == KO_OBJ_NULL) {
        // Load. Names stored into builtins live in the override dict, which hides the table
        // just as it does for global lookup; otherwise a stored name could not be read back.
        ko_map_elem_t *elem = nullptr;
        // The override dict is created by the first store into builtins, so until then it is null
        // and there is nothing to consult.
        if (self == &ko_module_builtins && KO_STATE_VM(ko_module_builtins_override_dict) != nullptr) {
            elem = ko_map_lookup(&KO_STATE_VM(ko_module_builtins_override_dict)->map,
                                 KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP);
        }
        if (elem == nullptr) {
            elem = ko_map_lookup(&self->globals->map, KO_OBJ_NEW_QSTR(attr), KO_MAP_LOOKUP);
        }
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        // The globals lookup has already failed here, so if the name wanted is __getattr__ itself,
        // looking for the hook would only fail again.
        if (attr != KO_QSTR___getattr__) {
            elem = ko_map_lookup(&self->globals->map, KO_OBJ_NEW_QSTR(KO_QSTR___getattr__), KO_MAP_LOOKUP);
            if (elem != nullptr) {
                // The hook is a plain function in the module's globals: it gets the name alone,
                // without the module, and what it returns becomes the attribute's value.
                dest[0] = ko_call_function_1(elem->value, KO_OBJ_NEW_QSTR(attr));
                return;
            }
        }
        if (self == &ko_module_sys) {
            ko_module_sys_attr(self_in, attr, dest);
        }
        return;
    }

    // Store or delete.
    ko_obj_dict_t *dict = self->globals;
    // Only a fixed table needs redirecting. The globals of a module made by ko_obj_new_module are
    // an ordinary dict and are changed in place below.
    if (dict->map.is_fixed) {
        if (self == &ko_module_builtins) {
            // Stores into builtins go to the override dict, which global lookup consults first.
            if (KO_STATE_VM(ko_module_builtins_override_dict) == nullptr) {
                KO_STATE_VM(ko_module_builtins_override_dict) =
                    (ko_obj_dict_t *)KO_OBJ_TO_PTR(ko_obj_new_dict(1));
            }
            dict = KO_STATE_VM(ko_module_builtins_override_dict);
        } else if (self == &ko_module_sys) {
            ko_module_sys_attr(self_in, attr, dest);
            return;
        } else {
            // Here dest[0] keeps its non-null value, which sets a refusal apart from a completed
            // store.
            return; // other built-in modules refuse
        }
    }
    if (dest[1] == KO_OBJ_NULL) {
        ko_obj_dict_delete(KO_OBJ_FROM_PTR(dict), KO_OBJ_NEW_QSTR(attr));
    } else {
        ko_obj_dict_store(KO_OBJ_FROM_PTR(dict), KO_OBJ_NEW_QSTR(attr), dest[1]);
    }
    // Marks the store or delete as done. Without it the request would look just like a refused
    // one.
    dest[0] = KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_module, KO_QSTR_module, KO_TYPE_FLAG_NONE, print, module_print,
                         attr, module_attr);

// The caller must pass a module, as the type is not checked. Constant modules and those in a
// module context both work, because the context begins with the module.
ko_obj_dict_t *ko_obj_module_get_globals(ko_obj_t self_in) {
    return ((ko_obj_module_t *)KO_OBJ_TO_PTR(self_in))->globals;
}

// A second call with the same name returns the same object with its globals as they stand, so
// names stored earlier survive.
ko_obj_t ko_obj_new_module(qstr module_name) {
    ko_map_t *loaded_modules_map = &KO_STATE_VM(ko_loaded_modules_dict).map;
    // The lookup adds a missing name with a null value, so null below means the entry is new. The
    // element points into the map's own table: nothing may add to that map before el->value is
    // set, since growth could move the table.
    ko_map_elem_t *el =
        ko_map_lookup(loaded_modules_map, KO_OBJ_NEW_QSTR(module_name), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (el->value != KO_OBJ_NULL) {
        return el->value;
    }
    // A module context: the module, then the constant tables compiled code may attach.
    ko_module_context_t *o = m_new_obj(ko_module_context_t);
    o->module.base.type = &ko_type_module;
    o->module.globals = (ko_obj_dict_t *)KO_OBJ_TO_PTR(ko_obj_new_dict(1));
    // __name__ is stored before the module is registered, because module_print and other users of
    // the globals expect to find it.
    ko_obj_dict_store(KO_OBJ_FROM_PTR(o->module.globals), KO_OBJ_NEW_QSTR(KO_QSTR___name__),
                      KO_OBJ_NEW_QSTR(module_name));
    el->value = KO_OBJ_FROM_PTR(o);
    return el->value;
}

// The two arrays run in parallel, keys[i] naming values[i], and the search is linear. The list
// must end with KO_QSTRnull, as nothing else stops the loop. A match on a store writes the word
// and clears dest[0] to report success, following the same protocol as module_attr.
void ko_module_generic_attr(qstr attr, ko_obj_t *dest, const uint16_t *keys, ko_obj_t *values) {
    for (size_t i = 0; keys[i] != KO_QSTRnull; ++i) {
        if (attr == keys[i]) {
            if (dest[0] == KO_OBJ_NULL) {
                dest[0] = values[i];
            } else {
                values[i] = dest[1];
                dest[0] = KO_OBJ_NULL;
            }
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Small built-in modules and the module tables

// __main__ names the running program's own globals, which live in the interpreter state.
const ko_obj_module_t ko_module___main__ = {{&ko_type_module}, &KO_STATE_VM(dict_main)};

// Importing __future__ succeeds, but the module holds nothing beyond its name.
static const ko_rom_map_elem_t ko_module___future___globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR___future__)},
};
static KO_DEFINE_CONST_DICT(ko_module___future___globals, ko_module___future___globals_table);
const ko_obj_module_t ko_module___future__ = {{&ko_type_module}, (ko_obj_dict_t *)&ko_module___future___globals};

// The board's modules (shared-bindings/).
extern const ko_obj_module_t ko_module_board;
extern const ko_obj_module_t ko_module_busio;
extern const ko_obj_module_t ko_module_microcontroller;
extern const ko_obj_module_t ko_module_supervisor;

static const ko_rom_map_elem_t ko_builtin_module_table[] = {
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_builtins, ko_module_builtins),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_board, ko_module_board),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_busio, ko_module_busio),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_microcontroller, ko_module_microcontroller),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_supervisor, ko_module_supervisor),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_gc, ko_module_gc),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_math, ko_module_math),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_koru, ko_module_koru),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_rainbowio, ko_module_rainbowio),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_struct, ko_module_struct),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_sys, ko_module_sys),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_time, ko_module_time),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR___future__, ko_module___future__),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR___main__, ko_module___main__),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_os, os_module),
};
KO_DEFINE_CONST_MAP(ko_builtin_module_map, ko_builtin_module_table);

// Names here are not found by a plain lookup. The caller has to ask with extensible true, which
// lets it try these modules at a different point from the others.
static const ko_rom_map_elem_t ko_builtin_extensible_module_table[] = {
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_array, ko_module_array),
    KO_REGISTER_MODULE_ENTRY(KO_QSTR_collections, ko_module_collections),
};
KO_DEFINE_CONST_MAP(ko_builtin_extensible_module_map, ko_builtin_extensible_module_table);

ko_obj_t ko_module_get_builtin(qstr module_name, bool extensible) {
    const ko_map_t *map = extensible ? &ko_builtin_extensible_module_map : &ko_builtin_module_map;
    ko_map_elem_t *elem = ko_map_lookup((ko_map_t *)map, KO_OBJ_NEW_QSTR(module_name), KO_MAP_LOOKUP);
    if (elem == nullptr) {
        // usys is accepted as another name for sys, though only when the main table is searched.
        // This path returns before the __init__ step below.
        if (!extensible && module_name == KO_QSTR_usys) {
            return KO_OBJ_FROM_PTR(&ko_module_sys);
        }
        return KO_OBJ_NULL;
    }
    // A built-in module may set itself up on every import through an __init__ function.
    ko_obj_t dest[2];
    // dest[0] stays null when the module has no __init__. Otherwise the function is called without
    // arguments and its result is ignored.
    ko_load_method_maybe(elem->value, KO_QSTR___init__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        ko_call_method_n_kw(0, 0, dest);
    }
    return elem->value;
}
