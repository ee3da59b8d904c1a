// Module objects and the table of modules built into the firmware.
//
// A module is a base and a globals dict that always holds __name__. Built-in modules are constant
// objects whose globals are fixed, ordered tables in flash; modules loaded from files are
// allocated as a module context so that compiled code can keep its constant tables beside them.
#pragma once

#include "py/obj.h"

extern const ko_map_t ko_builtin_module_map;
extern const ko_map_t ko_builtin_extensible_module_map;

// The module registered under `module_name` in sys.modules, or a new one registered there.
ko_obj_t ko_obj_new_module(qstr module_name);
// A built-in module by name (from the extensible table when `extensible`), or null.
ko_obj_t ko_module_get_builtin(qstr module_name, bool extensible);

// Loads or stores `attr` in modules whose state lives in native arrays: `keys` is a list of qstrs
// ended by 0, `values` the words they name. A name not in the list leaves dest unchanged.
void ko_module_generic_attr(qstr attr, ko_obj_t *dest, const uint16_t *keys, ko_obj_t *values);

// Constant module objects.
extern const ko_obj_module_t ko_module_builtins;
extern const ko_obj_module_t ko_module_sys;
extern const ko_obj_module_t ko_module_gc;
extern const ko_obj_module_t ko_module_koru;
extern const ko_obj_module_t ko_module_collections;
extern const ko_obj_module_t ko_module___main__;
extern const ko_obj_module_t ko_module_array;     // py/objarray.cpp
extern const ko_obj_module_t ko_module_math;      // shared-bindings/math
extern const ko_obj_module_t ko_module_rainbowio; // shared-bindings/rainbowio
extern const ko_obj_module_t ko_module_struct;    // shared-bindings/struct
extern const ko_obj_module_t ko_module_time;      // shared-bindings/time
extern const ko_obj_module_t os_module;           // shared-bindings/os

// The sys module's delegation for names that live in the interpreter state (sys.path).
void ko_module_sys_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);

// Built-in functions that other files define for the builtins table.
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin___import___obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_compile_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_eval_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_exec_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_builtin_isinstance_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_builtin_issubclass_obj);

#define KO_REGISTER_MODULE_ENTRY(name, module) \
    {KO_ROM_QSTR(name), KO_ROM_PTR(&(module))}
