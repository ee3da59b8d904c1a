// The interpreter state record: all global state of the interpreter in one place.
//
// Three parts, in this order: thread (the running thread's stacks, namespaces and handlers), vm
// (interned strings, preallocated exceptions, module tables, ...) and mem (the collected heap).
// The stretch from thread.dict_locals up to, not including, vm.qstr_last_chunk holds only object
// pointers and is scanned word by word as garbage-collection roots: keep every root field inside
// it and every non-pointer field outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/qstr.h"

#define KO_SYS_MUTABLE_PATH (0)
#define KO_SYS_MUTABLE_NUM  (1)
#define KORU_READLINE_HISTORY_SIZE (8)

struct ko_obj_exception_t;
struct ko_obj_traceback_t;
struct ko_vfs_mount_t;

// The exception record and the traceback record that MemoryError uses when no memory is left.
// Their full definitions live in py/objexcept.h; here they are opaque word arrays of fixed size.
struct ko_state_exception_storage_t {
    ko_obj_t words[6];
};

struct ko_state_thread_t {
    char *stack_top;     // machine stack start (it grows down)
    size_t stack_limit;  // usable bytes
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth; // bit 0: collecting; above: lock count

    // ---- garbage-collection roots start here ----
    ko_obj_dict_t *dict_locals;
    ko_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile ko_obj_t ko_pending_exception; // may be written from outside the interpreter
    ko_obj_t stop_iteration_arg;
};

struct ko_state_vm_t {
    const qstr_pool_t *last_pool;

    ko_state_exception_storage_t ko_emergency_exception_obj;
    ko_obj_t ko_emergency_traceback_obj[6];
    ko_state_exception_storage_t ko_kbd_exception;
    ko_state_exception_storage_t ko_reload_exception;

    ko_obj_dict_t ko_loaded_modules_dict;
    ko_obj_dict_t dict_main;
    ko_obj_dict_t *ko_module_builtins_override_dict;
    ko_obj_t cwd_path;
    const char *readline_hist[KORU_READLINE_HISTORY_SIZE];
    ko_obj_t ko_sys_argv_obj_storage[4]; // a list record (py/objlist.h) living in the state
    ko_obj_t board_uart_bus;
    ko_obj_t sys_mutable[KO_SYS_MUTABLE_NUM];
    ko_vfs_mount_t *vfs_cur;
    ko_vfs_mount_t *vfs_mount_table;
    // ---- garbage-collection roots end here ----

    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    unsigned ko_optimise_value;
};

struct ko_state_mem_t {
    ko_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[KORU_ALLOC_GC_STACK_SIZE];
    ko_state_mem_area_t *gc_area_stack[KORU_ALLOC_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    uint16_t gc_scrub_pending; // a large block was handed out since the last stack scrub
    ko_state_mem_area_t *gc_last_free_area;
};

struct ko_state_ctx_t {
    ko_state_thread_t thread;
    ko_state_vm_t vm;
    ko_state_mem_t mem;
};

extern ko_state_ctx_t ko_state_ctx;

#define KO_STATE_THREAD(x) (ko_state_ctx.thread.x)
#define KO_STATE_VM(x)     (ko_state_ctx.vm.x)
#define KO_STATE_MEM(x)    (ko_state_ctx.mem.x)

// The root stretch scanned by the collector.
#define KO_STATE_ROOTS_START ((void **)&ko_state_ctx.thread.dict_locals)
#define KO_STATE_ROOTS_END   ((void **)&ko_state_ctx.vm.qstr_last_chunk)
