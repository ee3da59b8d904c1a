// The collected heap: mark and sweep over 16-byte blocks with conservative root scanning.
// See py/gc.cpp for the table layout and invariants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/koconfig.h"

#define GC_ALLOC_FLAG_HAS_FINALISER (1)
#define GC_ALLOC_FLAG_DO_NOT_COLLECT (2)

// gc_lock_depth: bit 0 is set while a collection runs, the bits above count explicit locks.
#define GC_COLLECT_FLAG     (1)
#define GC_LOCK_DEPTH_SHIFT (1)

// One heap area: tables, then the 16-byte aligned pool of blocks.
struct ko_state_mem_area_t {
    ko_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

void gc_init(void *start, void *end);
void gc_deinit(void);

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);
bool gc_alloc_possible(void);
bool gc_ptr_on_heap(const void *ptr);

// The full collection: supplied by the supervisor, which knows the roots.
void gc_collect(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
// Stores the callee-saved registers, r12 and sp in regs and returns the stack pointer.
extern "C" uintptr_t gc_helper_get_regs_and_sp(uintptr_t *regs);
// Marks everything the processor registers and the machine stack (from the current stack
// pointer up to KO_STATE_THREAD(stack_top)) point at: step 2 of every collection.
void gc_collect_regs_and_stack(void);

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
// The short path of gc_alloc for a request of one block without a finaliser: the block gc_alloc
// would hand out, or null when the request must take gc_alloc (which cannot then do better
// without searching further or collecting). Never collects.
void *gc_alloc_block_maybe(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
// Leaves the allocation at ptr out of the collector's scans from now on (it holds no pointers).
void gc_set_no_scan(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

// The bodies of gc_alloc and gc_realloc. On the processors with a register-capture helper the
// two public entries are small assembly stubs: they push the caller's callee-saved registers
// (and gc_realloc's pointer argument), then call these with the stack pointer below them. A
// collection run by that allocation scans the machine stack from there up instead of from its
// own stack pointer: the caller's registers are among the scanned words, and the frames of the
// allocator and the collector, which hold no live pointer of the program but many stale words
// of earlier calls, are left out. scan_from 0 scans from the collector's own stack pointer.
extern "C" void *gc_alloc_from(size_t n_bytes, unsigned int alloc_flags, uintptr_t scan_from);
extern "C" void *gc_realloc_from(void *ptr, size_t n_bytes, bool allow_move, uintptr_t scan_from);

// Bits of KO_STATE_MEM(gc_scrub_pending): the stack clearing due at the next polling point, the
// one due from inside the call that made a large block, a hold on the first while a frame that
// is returning runs its polling point (that frame is dead only once it has returned, so the
// clearing waits for its caller's next polling point), and the mark that it has waited once
// (a native caller, such as a sort calling a key function, has no polling point of its own:
// the next return then clears).
#define GC_SCRUB_AT_POLL  (1)
#define GC_SCRUB_IN_CALL  (2)
#define GC_SCRUB_HELD     (4)
#define GC_SCRUB_DEFERRED (8)

// Called at polling points, where the interpreter sits at a shallow depth: when a large block
// was handed out since the last call, clears the whole dead part of the machine stack below, so
// that stale copies of pointers left there by finished calls cannot keep dead objects alive in a
// later collection (which would scan them as parts of new frames).
void gc_scrub_stale_stack(void);
// The same clearing from deeper in a call, for code that has just made or filled a large block
// through many calls (each of which may leave the block's pointers, or its end, in the stack
// below): done once per large block, keeping the request for the next polling point.
void gc_scrub_below_caller(void);
// The clearing, unconditionally: after a collection (whose frames read every live pointer)
// and before a freshly compiled program runs (the compiler's frames go deep).
void gc_scrub_dead_stack(void);

void gc_info(gc_info_t *info);
size_t gc_get_max_new_split(void); // supplied by the supervisor
void gc_dump_info(void);
