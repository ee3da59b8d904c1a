// Build-time configuration of the interpreter core: every KORU_* and KESTRELFS_* constant.
// A port may add its own settings in koconfigport.h (found on the include path); the values
// here are those of this system and are not meant to be changed per build.
#pragma once

#include <cstddef>
#include <cstdint>

#if __has_include("koconfigport.h")
#include "koconfigport.h"
#endif

// Value word: only representation C exists (31-bit small ints, floats in the word).
#define KORU_OBJ_REPR_A          (0)
#define KORU_OBJ_REPR_B          (1)
#define KORU_OBJ_REPR_C          (2)
#define KORU_OBJ_REPR_D          (3)
#define KORU_OBJ_REPR            (KORU_OBJ_REPR_C)
#define KORU_OBJ_IMMEDIATE_OBJS  (1)

#define KORU_FLOAT_IMPL_FLOAT    (1)
#define KORU_FLOAT_IMPL          (KORU_FLOAT_IMPL_FLOAT)

// Error messages are the short generic forms.
#define KORU_ERROR_REPORTING_TERSE (1)
#define KORU_ERROR_REPORTING       (KORU_ERROR_REPORTING_TERSE)

// Interned strings.
#define KORU_QSTR_BYTES_IN_LEN         (1)
#define KORU_QSTR_BYTES_IN_HASH        (0)
#define KORU_ALLOC_QSTR_ENTRIES_INIT   (10)
#define KORU_ALLOC_QSTR_CHUNK_INIT     (128)

// Collected heap.
#define KORU_BYTES_PER_GC_BLOCK        (16)
#define KORU_ALLOC_GC_STACK_SIZE       (64)

// Non-local return: saved context words on this processor (return address, eight callee-saved
// registers, stack pointer).
#define KORU_NLR_NUM_REGS              (10)

// Stack checking.
#define KORU_STACK_CHECK               (1)
#define KORU_STACK_CHECK_MARGIN        (0)
#define KORU_PYSTACK_ALIGN             (8)

// Interpreter loop dispatch through a table of labels.
#ifndef KORU_OPT_COMPUTED_GOTO
#define KORU_OPT_COMPUTED_GOTO         (1)
#endif

// Whether the port's background task (port_background_task) does any work. When it does not,
// polling points drain the background-callback queue only when something is queued.
#ifndef KORU_PORT_HAS_BACKGROUND_TASK
#define KORU_PORT_HAS_BACKGROUND_TASK  (0)
#endif

// Whether p lies in the image's constant or initialised data, where no table is ever built at
// run time (so a fixed ordered table there holds each key once).
#ifndef KORU_PTR_IS_STATIC
#define KORU_PTR_IS_STATIC(p) (false)
#endif

// Supervisor sizes shared by the core and the run loop.
#define KESTRELFS_HEAP_START_SIZE        (8192)
#define KESTRELFS_PYSTACK_SIZE           (2048)
#define KESTRELFS_DEFAULT_STACK_SIZE     (24576)
#ifndef KESTRELFS_EXCEPTION_STACK_SIZE
#define KESTRELFS_EXCEPTION_STACK_SIZE   (1024)
#endif
#define KESTRELFS_BOOT_OUTPUT_FILE       "/boot_out.txt"
#define KESTRELFS_BOARD_ID               "renode_cortex_m0plus"
#define KESTRELFS_AUTORELOAD_DELAY_MS    (750)

// Debug assertions in the core; they call the supervisor's failed-assertion hook.
#ifndef KORU_DEBUG
#define KORU_DEBUG (0)
#endif

typedef float ko_float_t;
typedef intptr_t ko_int_t;   // signed machine word
typedef uintptr_t ko_uint_t; // unsigned machine word
typedef long long ko_longint_impl_t;

static_assert(sizeof(void *) == 4, "the value word is a 32-bit machine word: build with -m32");
