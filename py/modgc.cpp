// The gc module: collection on request, automatic collection on or off, and the heap's free
// and used byte counts. A constant module whose globals table lives in flash.

#include "py/gc.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/state.h"

static ko_obj_t gc_collect_fun(void) {
    // A finaliser that calls gc.collect() runs inside a collection: nothing more to do then.
    if ((KO_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) == 0) {
        gc_collect();
        gc_scrub_dead_stack(); // the collector's frames hold copies of the live pointers
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

static ko_obj_t gc_disable(void) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static ko_obj_t gc_enable(void) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 1;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static ko_obj_t gc_isenabled(void) {
    return KO_STATE_MEM(gc_auto_collect_enabled) ? ko_const_true : ko_const_false;
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free bytes of the heap plus what the port heap could still give it as a new area.
static ko_obj_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    return ko_obj_new_int_from_uint(info.free + info.max_new_split);
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

static ko_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return ko_obj_new_int_from_uint(info.used);
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const ko_rom_map_elem_t ko_module_gc_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_gc)},
    {KO_ROM_QSTR(KO_QSTR_collect), KO_ROM_PTR(&gc_collect_obj)},
    {KO_ROM_QSTR(KO_QSTR_disable), KO_ROM_PTR(&gc_disable_obj)},
    {KO_ROM_QSTR(KO_QSTR_enable), KO_ROM_PTR(&gc_enable_obj)},
    {KO_ROM_QSTR(KO_QSTR_isenabled), KO_ROM_PTR(&gc_isenabled_obj)},
    {KO_ROM_QSTR(KO_QSTR_mem_free), KO_ROM_PTR(&gc_mem_free_obj)},
    {KO_ROM_QSTR(KO_QSTR_mem_alloc), KO_ROM_PTR(&gc_mem_alloc_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_gc_globals, ko_module_gc_globals_table);

const ko_obj_module_t ko_module_gc = {{&ko_type_module}, (ko_obj_dict_t *)&ko_module_gc_globals};
