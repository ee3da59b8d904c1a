// The collected heap: areas of 16-byte blocks, each described by an allocation table (two bits
// per block) and two bit tables (finaliser present; contents to be scanned). Mark and sweep with
// conservative roots; the heap grows by areas taken from the port heap and returns emptied ones.
//
// Invariants kept by every operation:
// - In each area no free block lies below `gc_last_free_atb_index` * 4 (the single-block search
//   resumes there); an area whose index is at its end has no free block at all.
// - Every area before `gc_last_free_area` in the list has no free block, so searches may start
//   at `gc_last_free_area`.
// - Every block above `gc_last_used_block` is free.
// - The byte after each allocation table (the gap byte) stays 0, so counting the tails of the
//   last allocation of an area stops there without a bounds test.

#include <cstring>

#include "py/gc.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/safe_mode.h"

#include "lib/poison.h"

// Under the address checker (host test builds only) the stack scan skips the red zones the
// checker puts between locals: they hold no live data, only stale words of dead frames. Free
// blocks and the slack after each allocation's requested size are marked untouchable there, so
// that an overflow into a neighbouring block is reported; the collector's own scan reads whole
// blocks and goes unchecked.
#if defined(KO_ADDRESS_CHECKED)
#define GC_STACK_REDZONES (1)
#endif

#define BYTES_PER_BLOCK      (KORU_BYTES_PER_GC_BLOCK)
#define WORDS_PER_BLOCK      (BYTES_PER_BLOCK / sizeof(uintptr_t))
#define BLOCKS_PER_ATB       (4)
#define BLOCKS_PER_FTB       (8)
#define BLOCKS_PER_CTB       (8)
#define ALLOC_TABLE_GAP_BYTE (1)

// Two bits per block in the allocation table, lowest block in the lowest bits.
#define AT_FREE (0)
#define AT_HEAD (1)
#define AT_TAIL (2)
#define AT_MARK (3)

#define ATB_SHIFT(block)          (((block)&3) * 2)
#define ATB_BYTE(area, block)     ((area)->gc_alloc_table_start[(block) / BLOCKS_PER_ATB])
#define ATB_GET_KIND(area, block) ((ATB_BYTE(area, block) >> ATB_SHIFT(block)) & 3)
#define ATB_ANY_TO_FREE(area, block)                                                               \
    (ATB_BYTE(area, block) &= (uint8_t) ~(AT_MARK << ATB_SHIFT(block)))
#define ATB_FREE_TO_HEAD(area, block)                                                              \
    (ATB_BYTE(area, block) |= (uint8_t)(AT_HEAD << ATB_SHIFT(block)))
#define ATB_FREE_TO_TAIL(area, block)                                                              \
    (ATB_BYTE(area, block) |= (uint8_t)(AT_TAIL << ATB_SHIFT(block)))
#define ATB_HEAD_TO_MARK(area, block)                                                              \
    (ATB_BYTE(area, block) |= (uint8_t)(AT_MARK << ATB_SHIFT(block)))
#define ATB_MARK_TO_HEAD(area, block)                                                              \
    (ATB_BYTE(area, block) &= (uint8_t) ~(AT_TAIL << ATB_SHIFT(block)))

// One bit per block in the finaliser and collect tables.
#define BIT_BYTE(table, block) ((table)[(block) / 8])
#define BIT_MASK(block)        ((uint8_t)(1u << ((block)&7)))
#define FTB_GET(area, block)                                                                       \
    ((BIT_BYTE((area)->gc_finaliser_table_start, block) & BIT_MASK(block)) != 0)
#define FTB_SET(area, block) (BIT_BYTE((area)->gc_finaliser_table_start, block) |= BIT_MASK(block))
#define FTB_CLEAR(area, block)                                                                     \
    (BIT_BYTE((area)->gc_finaliser_table_start, block) &= (uint8_t)~BIT_MASK(block))
#define CTB_GET(area, block)                                                                       \
    ((BIT_BYTE((area)->gc_collect_table_start, block) & BIT_MASK(block)) != 0)
#define CTB_SET(area, block) (BIT_BYTE((area)->gc_collect_table_start, block) |= BIT_MASK(block))
#define CTB_CLEAR(area, block)                                                                     \
    (BIT_BYTE((area)->gc_collect_table_start, block) &= (uint8_t)~BIT_MASK(block))

#define BLOCK_FROM_PTR(area, ptr)                                                                  \
    (((uintptr_t)(ptr) - (uintptr_t)(area)->gc_pool_start) / BYTES_PER_BLOCK)
#define PTR_FROM_BLOCK(area, block) ((void *)((area)->gc_pool_start + (block)*BYTES_PER_BLOCK))

static inline size_t area_num_blocks(const ko_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

static inline bool gc_collecting() {
    return (KO_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) != 0;
}

// Where multi-block searches may begin. A first-fit search for n blocks that found its run
// starting in ATB byte i (or found none: i is the end) shows that every run of n or more free
// blocks starts in byte i or later. Allocating never makes a longer run, and freeing blocks
// makes or lengthens only the run that holds them, so the statement stays true when the hint
// is lowered to the byte where that run starts (gc_note_freed); a search for n or more blocks
// may start at the hint and still finds exactly the first fit. Hints are kept per area and
// request size, the few most recent: building a long string by pieces asks for ever longer
// runs from a filling heap, and growing tables ask for runs of two and three blocks in turn.
namespace {
struct search_hint {
    const ko_state_mem_area_t *area; // null: unused
    size_t n_blocks;                 // the hint holds for searches of at least this many blocks
    size_t atb_index;                // where they may begin
};
constexpr size_t n_search_hints = 4;
search_hint search_hints[n_search_hints];
size_t next_search_hint;

void forget_search_hints(const ko_state_mem_area_t *area) {
    for (auto &h : search_hints) {
        if (area == nullptr || h.area == area) {
            h.area = nullptr;
        }
    }
}

// Blocks of `area` were freed, and the run of free blocks that holds them starts at run_start
// and is run_len blocks long.
void lower_search_hints(const ko_state_mem_area_t *area, size_t run_start, size_t run_len) {
    for (auto &h : search_hints) {
        if (h.area == area && h.n_blocks <= run_len && h.atb_index > run_start / BLOCKS_PER_ATB) {
            h.atb_index = run_start / BLOCKS_PER_ATB;
        }
    }
}

// Where a search of `area` for n_blocks may begin: the furthest hint that holds for it, or 0.
size_t search_hint_start(const ko_state_mem_area_t *area, size_t n_blocks) {
    size_t start = 0;
    for (const auto &h : search_hints) {
        if (h.area == area && h.n_blocks <= n_blocks && h.atb_index > start) {
            start = h.atb_index;
        }
    }
    return start;
}

void note_search(const ko_state_mem_area_t *area, size_t n_blocks, size_t atb_index) {
    search_hint *h = nullptr;
    for (auto &e : search_hints) {
        if (e.area == area && e.n_blocks == n_blocks) {
            h = &e;
        }
    }
    if (h == nullptr) {
        h = &search_hints[next_search_hint];
        next_search_hint = (next_search_hint + 1) % n_search_hints;
    }
    *h = {area, n_blocks, atb_index};
}
} // namespace

// Allocations whose finaliser bit is set, in all areas: a collection with none skips the scan.
static size_t gc_finaliser_count;

// Lays out an area over [start, end): tables from the start, the pool of 4A blocks in the last
// 64A bytes, so that pool blocks are 16-byte aligned whatever the alignment of start.
static void gc_setup_area(ko_state_mem_area_t *area, uint8_t *start, uint8_t *end) {
    end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t total = (size_t)(end - start);
    // Per allocation-table byte: 4 blocks of pool, the byte itself and half a byte of each of
    // the two bit tables, i.e. 66 bytes; taking T - 1 leaves room for the gap byte.
    size_t atb_len = (total - 1) * 8 / 528;
    size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    size_t ctb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_CTB - 1) / BLOCKS_PER_CTB;

    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + ALLOC_TABLE_GAP_BYTE;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    uint8_t *next_table = area->gc_collect_table_start + ctb_len;
    area->gc_pool_end = end;
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    ko_assert(area->gc_pool_start >= next_table);
    memset(start, 0, (size_t)(next_table - start));
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    forget_search_hints(area); // a new area may sit where an old one was
    ko_poison(area->gc_pool_start, (size_t)(end - area->gc_pool_start));
}

void gc_init(void *start, void *end) {
    gc_setup_area(&KO_STATE_MEM(area), (uint8_t *)start, (uint8_t *)end);
    gc_finaliser_count = 0;
    KO_STATE_THREAD(gc_lock_depth) = 0;
    KO_STATE_MEM(gc_last_free_area) = &KO_STATE_MEM(area);
    KO_STATE_MEM(gc_auto_collect_enabled) = 1;
    KO_STATE_MEM(gc_stack_overflow) = 0;
}

void gc_lock() {
    KO_STATE_THREAD(gc_lock_depth) += 1 << GC_LOCK_DEPTH_SHIFT;
}

void gc_unlock() {
    KO_STATE_THREAD(gc_lock_depth) -= 1 << GC_LOCK_DEPTH_SHIFT;
}

bool gc_is_locked() {
    return KO_STATE_THREAD(gc_lock_depth) != 0;
}

bool gc_alloc_possible() {
    return KO_STATE_MEM(area).gc_pool_start != nullptr;
}

// The area after the first whose pool holds p, or null.
static ko_state_mem_area_t *gc_get_ptr_added_area(uintptr_t p) {
    for (ko_state_mem_area_t *area = KO_STATE_MEM(area).next; area != nullptr; area = area->next) {
        if (p - (uintptr_t)area->gc_pool_start <
            (uintptr_t)(area->gc_pool_end - area->gc_pool_start)) {
            return area;
        }
    }
    return nullptr;
}

// The area whose pool holds ptr, or null. Only block-aligned words can point at a block start.
// Called for every word the collector scans, so the common cases are decided inline.
static inline __attribute__((always_inline)) ko_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    if ((p & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    ko_state_mem_area_t *area = &KO_STATE_MEM(area);
    if (p - (uintptr_t)area->gc_pool_start < (uintptr_t)(area->gc_pool_end - area->gc_pool_start)) {
        return area;
    }
    return area->next == nullptr ? nullptr : gc_get_ptr_added_area(p);
}

bool gc_ptr_on_heap(const void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        if (p >= (uintptr_t)area->gc_pool_start && p < (uintptr_t)area->gc_pool_end) {
            return true;
        }
    }
    return false;
}

// ---- Marking ----

// Number of blocks of the allocation whose head is `block`: the head and its tails, whole table
// bytes of four tails at a time (the gap byte, 0, ends the last allocation of the area).
static size_t gc_alloc_blocks(const ko_state_mem_area_t *area, size_t block) {
    size_t b = block + 1;
    for (; (b & 3) != 0; b++) {
        if (ATB_GET_KIND(area, b) != AT_TAIL) {
            return b - block;
        }
    }
    const uint8_t *atb = area->gc_alloc_table_start;
    while (atb[b / BLOCKS_PER_ATB] == 0xaa) {
        b += BLOCKS_PER_ATB;
    }
    while (ATB_GET_KIND(area, b) == AT_TAIL) {
        b++;
    }
    return b - block;
}

// The span of addresses that holds every pool, fixed while a collection marks (areas are added
// only by allocation and given back only by the sweep): most words that are not pointers into
// the heap, such as the type pointer at the start of every object, fail this one test.
static uintptr_t gc_heap_lo;
static uintptr_t gc_heap_span;

static void gc_note_heap_span() {
    uintptr_t lo = (uintptr_t)KO_STATE_MEM(area).gc_pool_start;
    uintptr_t hi = (uintptr_t)KO_STATE_MEM(area).gc_pool_end;
    for (ko_state_mem_area_t *area = KO_STATE_MEM(area).next; area != nullptr; area = area->next) {
        if ((uintptr_t)area->gc_pool_start < lo) {
            lo = (uintptr_t)area->gc_pool_start;
        }
        if ((uintptr_t)area->gc_pool_end > hi) {
            hi = (uintptr_t)area->gc_pool_end;
        }
    }
    gc_heap_lo = lo;
    gc_heap_span = hi - lo;
}

// gc_get_ptr_area for the collector's scans, with the span test first.
static inline __attribute__((always_inline)) ko_state_mem_area_t *gc_mark_ptr_area(const void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    if ((p & (BYTES_PER_BLOCK - 1)) != 0 || p - gc_heap_lo >= gc_heap_span) {
        return nullptr;
    }
    ko_state_mem_area_t *area = &KO_STATE_MEM(area);
    if (p - (uintptr_t)area->gc_pool_start < (uintptr_t)(area->gc_pool_end - area->gc_pool_start)) {
        return area;
    }
    return gc_get_ptr_added_area(p);
}

// While an allocation runs its collection: where its entry left the caller's registers (see
// gc_alloc_from), else 0.
static uintptr_t gc_scan_from;

// ---- Root tracing (a debugging aid, off unless built with GC_DEBUG_ROOTS=1) ----
//
// A collection run by a failed allocation remembers, for each large block it marks, the root
// word whose scan first reached it and where that word lies: the state record, a frame on the
// value stack (slot against the frame's saved sp), the allocation entry's saved registers or a
// native frame (with the code addresses just above the word, to be mapped with the ELF's
// symbols: the first is the return address pushed by the frame that owns the word), and keeps
// a copy of the stack words from the scan start up. The next collection prints those of the
// blocks that it finds unreachable (garbage that was kept alive) with the stack words up to a
// little above the root, so that the frame holding it can be told from the return addresses.
#ifndef GC_DEBUG_ROOTS
#define GC_DEBUG_ROOTS (0)
#endif
#if GC_DEBUG_ROOTS
#include "py/objfun.h"
#if defined(__i386__)
extern "C" char __executable_start[], etext[];
#define GC_DBG_IS_CODE(w)  ((w) >= (uintptr_t)__executable_start && (w) < (uintptr_t)etext)
#define GC_DBG_ENTRY_WORDS (4) // ebp, edi, esi, ebx pushed by the entry stub
#else
#define GC_DBG_IS_CODE(w)  (((w)&1) != 0 && (w) < 0x80000)
#define GC_DBG_ENTRY_WORDS (10) // r8-r11, r0, r4-r7, lr pushed by the entry stub
#endif
namespace {
struct gc_dbg_record {
    void *block;
    size_t n_bytes;
    void **root;     // null: a background callback's data pointer
    uintptr_t value; // the root word's contents
    size_t value_bytes;
    uintptr_t value_w0, value_w1; // its first words (an object's type)
    const char *region;
    intptr_t offset; // bytes from the region's start (C stack: from the scan start)
    intptr_t frame_slot, frame_sp, frame_n_state, frame_ip; // value-stack frames only
    uintptr_t code[3];
};
constexpr size_t gc_dbg_max = 16;
gc_dbg_record gc_dbg_records[gc_dbg_max];
size_t gc_dbg_count;
constexpr size_t gc_dbg_stack_words = 192;
uintptr_t gc_dbg_stack[gc_dbg_stack_words]; // the machine stack from the scan start up
size_t gc_dbg_stack_len;
uintptr_t gc_dbg_stack_from;

KO_NO_ADDRESS_CHECK void gc_dbg_start() {
    gc_dbg_count = 0;
    uintptr_t top = (uintptr_t)KO_STATE_THREAD(stack_top);
    gc_dbg_stack_from = gc_scan_from;
    gc_dbg_stack_len = (top - gc_scan_from) / sizeof(uintptr_t);
    if (gc_dbg_stack_len > gc_dbg_stack_words) {
        gc_dbg_stack_len = gc_dbg_stack_words;
    }
    for (size_t i = 0; i < gc_dbg_stack_len; i++) { // stack words: no checked copy
        gc_dbg_stack[i] = ((const uintptr_t *)gc_scan_from)[i];
    }
}
void **gc_dbg_root; // the root word being scanned
} // namespace

KO_NO_ADDRESS_CHECK static void gc_dbg_note(ko_state_mem_area_t *area, size_t block) {
    if (gc_scan_from == 0 || gc_dbg_count == gc_dbg_max) {
        return;
    }
    size_t n_bytes = gc_alloc_blocks(area, block) * BYTES_PER_BLOCK;
    if (n_bytes < 512) {
        return;
    }
    gc_dbg_record &r = gc_dbg_records[gc_dbg_count++];
    memset(&r, 0, sizeof(r));
    r.block = PTR_FROM_BLOCK(area, block);
    r.n_bytes = n_bytes;
    r.root = gc_dbg_root;
    r.frame_slot = r.frame_sp = r.frame_n_state = r.frame_ip = -1;
    uintptr_t w = (uintptr_t)gc_dbg_root;
    uintptr_t st_lo = (uintptr_t)&KO_STATE_THREAD(dict_locals);
    uintptr_t st_hi = (uintptr_t)&KO_STATE_VM(qstr_last_chunk);
    uintptr_t ps_lo = (uintptr_t)KO_STATE_THREAD(pystack_start);
    uintptr_t ps_hi = (uintptr_t)KO_STATE_THREAD(pystack_cur);
    uintptr_t top = (uintptr_t)KO_STATE_THREAD(stack_top);
    if (gc_dbg_root == nullptr) {
        r.region = "callback data";
        return;
    }
    r.value = *(uintptr_t *)gc_dbg_root;
    r.value_bytes = gc_nbytes((void *)r.value);
    if (r.value_bytes != 0) {
        r.value_w0 = ((uintptr_t *)r.value)[0];
        r.value_w1 = ((uintptr_t *)r.value)[1];
    }
    if (w >= st_lo && w < st_hi) {
        r.region = "state record";
        r.offset = (intptr_t)(w - st_lo);
    } else if (w >= ps_lo && w < ps_hi) {
        r.region = "value stack";
        r.offset = (intptr_t)(w - ps_lo);
        // The frame: the nearest word below that points at a bytecode function object and is
        // followed by a plausible saved sp.
        for (uintptr_t f = w & ~(uintptr_t)3; f >= ps_lo; f -= sizeof(uintptr_t)) {
            ko_code_state_t *cs = (ko_code_state_t *)f;
            uintptr_t fun = (uintptr_t)cs->fun_bc;
            if (fun == 0 || (fun & 3) != 0 || !gc_ptr_on_heap((void *)fun) ||
                ((ko_obj_base_t *)fun)->type != &ko_type_fun_bc) {
                continue;
            }
            uintptr_t state0 = (uintptr_t)&cs->state[0];
            if ((uintptr_t)cs->sp + sizeof(ko_obj_t) < state0 ||
                (uintptr_t)cs->sp >= state0 + cs->n_state * sizeof(ko_obj_t)) {
                continue;
            }
            r.frame_slot = (intptr_t)(w - state0) / (intptr_t)sizeof(ko_obj_t);
            r.frame_sp =
                ((intptr_t)(uintptr_t)cs->sp - (intptr_t)state0) / (intptr_t)sizeof(ko_obj_t);
            r.frame_n_state = cs->n_state;
            r.frame_ip = cs->ip - cs->fun_bc->bytecode;
            r.offset = (intptr_t)(f - ps_lo);
            break;
        }
    } else if (w >= gc_scan_from && w < gc_scan_from + GC_DBG_ENTRY_WORDS * sizeof(uintptr_t)) {
        r.region = "entry registers";
        r.offset = (intptr_t)(w - gc_scan_from);
    } else if (w >= gc_scan_from && w < top) {
        r.region = "machine stack";
        r.offset = (intptr_t)(w - gc_scan_from);
        size_t n = 0;
        for (uintptr_t *p = (uintptr_t *)w + 1; p < (uintptr_t *)top && n < 3; p++) {
            if (GC_DBG_IS_CODE(*p)) {
                r.code[n++] = *p;
            }
        }
    } else {
        r.region = "other";
    }
}

// At the end of a later collection's marking: the remembered blocks that are still unmarked.
static void gc_dbg_report() {
    for (size_t i = 0; i < gc_dbg_count; i++) {
        const gc_dbg_record &r = gc_dbg_records[i];
        ko_state_mem_area_t *area = gc_get_ptr_area(r.block);
        if (area == nullptr || ATB_GET_KIND(area, BLOCK_FROM_PTR(area, r.block)) != AT_HEAD) {
            continue;
        }
        ko_printf(&ko_plat_print,
                  "gc-root: %p (%u bytes) kept by word %p = %p in %s +%d (slot %d sp %d n_state "
                  "%d ip %d) code %p %p %p\n",
                  r.block, (unsigned)r.n_bytes, (void *)r.root, (void *)r.value, r.region,
                  (int)r.offset, (int)r.frame_slot, (int)r.frame_sp, (int)r.frame_n_state,
                  (int)r.frame_ip, (void *)r.code[0], (void *)r.code[1], (void *)r.code[2]);
        ko_printf(&ko_plat_print, "  root value: %u bytes, words %p %p\n", (unsigned)r.value_bytes,
                  (void *)r.value_w0, (void *)r.value_w1);
        if (r.region[0] == 'm' || r.region[0] == 'e') {
            size_t end = (size_t)r.offset / sizeof(uintptr_t) + 40;
            for (size_t j = 0; j < end && j < gc_dbg_stack_len; j++) {
                uintptr_t v = gc_dbg_stack[j];
                ko_printf(&ko_plat_print, "  +%u %p%s%s\n", (unsigned)(j * sizeof(uintptr_t)),
                          (void *)v, GC_DBG_IS_CODE(v) ? " code" : "",
                          j * sizeof(uintptr_t) == (size_t)r.offset ? " <== root" : "");
            }
        }
    }
    gc_dbg_count = 0;
}
#define GC_DBG_ROOT(p)    (gc_dbg_root = (p))
#define GC_DBG_NOTE(a, b) gc_dbg_note(a, b)
#define GC_DBG_START()    (gc_scan_from != 0 ? gc_dbg_start() : (void)0)
#define GC_DBG_REPORT()   (gc_scan_from == 0 ? gc_dbg_report() : (void)0)
#else
#define GC_DBG_ROOT(p)    ((void)0)
#define GC_DBG_NOTE(a, b) ((void)0)
#define GC_DBG_START()    ((void)0)
#define GC_DBG_REPORT()   ((void)0)
#endif

// Marks the heads reachable from the marked block `block`, iteratively. A newly marked child
// that may hold pointers goes onto the fixed mark stack (pure data is only marked). When the
// stack is full, the scan of the current block is set aside (where it stopped and where the
// block ends, in a small static array), the child is scanned at once, the stack drained
// and the set-aside scan resumed: a block of many children, such as a long list, does not
// overflow the stack however long it is, while a long chain uses one stack entry. Only when
// the set-aside array is full too does a child stay marked but unscanned, and the overflow
// flag makes the end of collection rescan every marked block.
#define GC_MARK_SET_ASIDE (8)
KO_NO_ADDRESS_CHECK static void gc_mark_subtree(ko_state_mem_area_t *area, size_t block) {
    if (!CTB_GET(area, block)) { // blocks of pure data are neither counted nor scanned
        return;
    }
    // Not in this frame: the end of a block is often the start of the next one, and a copy
    // left in the dead stack would be taken for a root by a later collection's stack scan.
    static void **aside_from[GC_MARK_SET_ASIDE];
    static void **aside_end[GC_MARK_SET_ASIDE];
    size_t n_aside = 0;
    size_t sp = 0;
    for (;;) {
        size_t n_blocks = gc_alloc_blocks(area, block);
        ko_assert(block + n_blocks <= area_num_blocks(area));
        void **ptrs = (void **)PTR_FROM_BLOCK(area, block);
        void **end = ptrs + n_blocks * WORDS_PER_BLOCK;
        for (;;) {
            while (ptrs < end) {
                void *p = *ptrs++;
                ko_state_mem_area_t *child_area = gc_mark_ptr_area(p);
                if (child_area == nullptr) {
                    continue;
                }
                size_t child = BLOCK_FROM_PTR(child_area, p);
                if (ATB_GET_KIND(child_area, child) != AT_HEAD) {
                    continue;
                }
                ATB_HEAD_TO_MARK(child_area, child);
                GC_DBG_NOTE(child_area, child);
                if (!CTB_GET(child_area, child)) {
                    continue;
                }
                if (sp < KORU_ALLOC_GC_STACK_SIZE) {
                    KO_STATE_MEM(gc_area_stack)[sp] = child_area;
                    KO_STATE_MEM(gc_block_stack)[sp] = child;
                    sp++;
                } else if (n_aside < GC_MARK_SET_ASIDE) {
                    if (ptrs < end) {
                        aside_from[n_aside] = ptrs;
                        aside_end[n_aside] = end;
                        n_aside++;
                    }
                    area = child_area;
                    block = child;
                    goto scan_block;
                } else {
                    KO_STATE_MEM(gc_stack_overflow) = 1;
                }
            }
            if (sp > 0) {
                break;
            }
            if (n_aside == 0) {
                return;
            }
            n_aside--;
            ptrs = aside_from[n_aside];
            end = aside_end[n_aside];
        }
        sp--;
        area = KO_STATE_MEM(gc_area_stack)[sp];
        block = KO_STATE_MEM(gc_block_stack)[sp];
    scan_block:;
    }
}

// Out of line, so that the frames of the stack scan stay small: their own unwritten slots are
// among the words the scan reads.
__attribute__((noinline)) static void gc_mark(void *ptr) {
    ko_state_mem_area_t *area = gc_mark_ptr_area(ptr);
    if (area == nullptr) {
        return;
    }
    size_t block = BLOCK_FROM_PTR(area, ptr);
    if (ATB_GET_KIND(area, block) == AT_HEAD) {
        ATB_HEAD_TO_MARK(area, block);
        GC_DBG_NOTE(area, block);
        gc_mark_subtree(area, block);
    }
}

void gc_collect_start() {
    ko_assert((KO_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) == 0);
    KO_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    KO_STATE_MEM(gc_stack_overflow) = 0;
    gc_note_heap_span();
    GC_DBG_START();

    // The root stretch of the state record, then the live part of the value stack.
    void **roots = (void **)(void *)&KO_STATE_THREAD(dict_locals);
    void **roots_end = (void **)(void *)&KO_STATE_VM(qstr_last_chunk);
    gc_collect_root(roots, (size_t)(roots_end - roots));
    if (KO_STATE_THREAD(pystack_start) != nullptr) {
        void **ps = (void **)(void *)KO_STATE_THREAD(pystack_start);
        void **ps_end = (void **)(void *)KO_STATE_THREAD(pystack_cur);
        gc_collect_root(ps, (size_t)(ps_end - ps));
    }
}

// Conservative: reads whole stack words, padding included, which the address checker must allow.
__attribute__((no_sanitize_address)) void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uintptr_t p = (uintptr_t)ptrs[i];
        if ((p & (BYTES_PER_BLOCK - 1)) == 0 && p - gc_heap_lo < gc_heap_span) {
            GC_DBG_ROOT(&ptrs[i]);
            gc_mark(ptrs[i]);
        }
    }
}

void gc_collect_ptr(void *ptr) {
    GC_DBG_ROOT(nullptr);
    gc_mark(ptr);
}

// Kept out of line so that the saved registers sit in a frame below every caller's frame. Not
// instrumented for addresses: red zones around the register array would hold stale words that
// nothing overwrites, and the scan would take them for live pointers.

__attribute__((noinline, no_sanitize_address)) void gc_collect_regs_and_stack() {
    uintptr_t regs[10] = {}; // the helper may leave some slots unwritten
    uintptr_t sp = gc_helper_get_regs_and_sp(regs);
    ko_assert(sp <= (uintptr_t)regs);
    if (gc_scan_from != 0) {
        sp = gc_scan_from; // the registers of interest are saved there
    }
    uintptr_t top = (uintptr_t)KO_STATE_THREAD(stack_top);
    if (top > sp) {
#if defined(GC_STACK_REDZONES)
        for (void **p = (void **)sp; p < (void **)top; p++) {
            if (!__asan_address_is_poisoned(p)) {
                GC_DBG_ROOT(p);
                gc_mark(*p);
            }
        }
#else
        gc_collect_root((void **)sp, (top - sp) / sizeof(uintptr_t));
#endif
    }
}

// ---- End of collection ----

static void gc_deal_with_stack_overflow() {
    while (KO_STATE_MEM(gc_stack_overflow)) {
        KO_STATE_MEM(gc_stack_overflow) = 0;
        for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
            size_t n = area_num_blocks(area);
            for (size_t block = 0; block < n; block++) {
                if (ATB_GET_KIND(area, block) == AT_MARK) {
                    gc_mark_subtree(area, block);
                }
            }
        }
    }
}

// Calls the `__del__` of every unreachable object that has one. The heap is locked (the
// collecting flag is set), so a finaliser cannot allocate.
static void gc_run_finalisers() {
    if (gc_finaliser_count == 0) {
        return; // no finaliser bit set anywhere
    }
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        ko_assert(area->gc_last_used_block <= area_num_blocks(area));
        size_t end = (area->gc_last_used_block / BLOCKS_PER_FTB + 1) * BLOCKS_PER_FTB;
        if (end > area_num_blocks(area)) {
            end = area_num_blocks(area);
        }
        for (size_t block = 0; block < end; block++) {
            if ((block & 7) == 0 && BIT_BYTE(area->gc_finaliser_table_start, block) == 0) {
                block += 7; // no finaliser among these eight blocks
                continue;
            }
            if (!FTB_GET(area, block) || ATB_GET_KIND(area, block) != AT_HEAD) {
                continue;
            }
            ko_obj_base_t *obj = (ko_obj_base_t *)PTR_FROM_BLOCK(area, block);
            if (obj->type != nullptr) {
                ko_obj_t dest[2];
                ko_load_method_maybe(KO_OBJ_FROM_PTR(obj), KO_QSTR___del__, dest);
                if (dest[0] != KO_OBJ_NULL) {
                    ko_call_function_1_protected(dest[0], dest[1]);
                }
            }
            FTB_CLEAR(area, block);
            gc_finaliser_count--;
        }
    }
}

// Frees unreachable allocations, turns marks back into heads, lowers each area's highest used
// block, and gives emptied added areas back to the port heap.
static void gc_sweep() {
    ko_state_mem_area_t *prev = nullptr;
    ko_state_mem_area_t *area = &KO_STATE_MEM(area);
    while (area != nullptr) {
        ko_state_mem_area_t *next = area->next;
        bool free_tail = false;
        bool any_used = false;
        size_t last_used = 0;
        for (size_t block = 0; block <= area->gc_last_used_block; block++) {
            if ((block & 3) == 0) {
                // Whole table bytes of one kind: four free blocks, four tails, four marks.
                uint8_t a = ATB_BYTE(area, block);
                if (a == 0) {
                    free_tail = false;
                    block += 3;
                    continue;
                }
                if (a == 0xaa && block + 3 <= area->gc_last_used_block) {
                    if (free_tail) {
                        ATB_BYTE(area, block) = 0; // the tails of a freed allocation
                        ko_poison(PTR_FROM_BLOCK(area, block), 4 * BYTES_PER_BLOCK);
                    } else {
                        last_used = block + 3;
                    }
                    block += 3;
                    continue;
                }
                if (a == 0xff && block + 3 <= area->gc_last_used_block) {
                    ATB_BYTE(area, block) = 0x55; // four reachable heads
                    free_tail = false;
                    any_used = true;
                    last_used = block + 3;
                    block += 3;
                    continue;
                }
                unsigned hi = (a >> 1) & 0x55u; // per block: the high bit of its kind
                unsigned lo = a & 0x55u;        // and the low one
                if ((hi & ~lo) == 0 && block + 3 <= area->gc_last_used_block) {
                    // No tails among the four: each mark becomes a head, each head free.
                    unsigned marks = hi & lo;
#if defined(KO_ADDRESS_CHECKED)
                    for (size_t j = 0; j < BLOCKS_PER_ATB; j++) {
                        if (((a >> (2 * j)) & 3) == AT_HEAD) {
                            ko_poison(PTR_FROM_BLOCK(area, block + j), BYTES_PER_BLOCK);
                        }
                    }
#endif
                    ATB_BYTE(area, block) = (uint8_t)marks;
                    if (marks != 0) {
                        any_used = true;
                        last_used = block + (marks >= 0x40   ? 3
                                             : marks >= 0x10 ? 2
                                             : marks >= 0x04 ? 1
                                                             : 0);
                    }
                    free_tail = (a >> 6) == AT_HEAD; // the last block's tails start the next byte
                    block += 3;
                    continue;
                }
            }
            switch (ATB_GET_KIND(area, block)) {
                case AT_HEAD:
                    ATB_ANY_TO_FREE(area, block);
                    ko_poison(PTR_FROM_BLOCK(area, block), BYTES_PER_BLOCK);
                    free_tail = true;
                    break;
                case AT_TAIL:
                    if (free_tail) {
                        ATB_ANY_TO_FREE(area, block);
                        ko_poison(PTR_FROM_BLOCK(area, block), BYTES_PER_BLOCK);
                    } else {
                        last_used = block;
                    }
                    break;
                case AT_MARK:
                    ATB_MARK_TO_HEAD(area, block);
                    free_tail = false;
                    any_used = true;
                    last_used = block;
                    break;
                default: free_tail = false; break;
            }
        }
        area->gc_last_used_block = last_used;
        if (!any_used && prev != nullptr) {
            prev->next = next;
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
    }
}

void gc_collect_end() {
    gc_deal_with_stack_overflow();
    GC_DBG_REPORT();
    gc_run_finalisers();
    gc_sweep();
    forget_search_hints(nullptr);
    KO_STATE_MEM(gc_last_free_area) = &KO_STATE_MEM(area);
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    KO_STATE_THREAD(gc_lock_depth) &= (uint16_t)~GC_COLLECT_FLAG;
}

void gc_deinit() {
    if (!gc_alloc_possible()) {
        return;
    }
    // A collection with nothing marked: every finaliser runs, every block and added area goes.
    ko_assert((KO_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) == 0);
    KO_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    KO_STATE_MEM(gc_stack_overflow) = 0;
    gc_note_heap_span();
    gc_collect_end();
    memset(&KO_STATE_MEM(area), 0, sizeof(KO_STATE_MEM(area)));
    // Without a heap an allocation must take the outside-the-interpreter path rather than
    // search an empty first area and then grow a heap that no longer exists.
    KO_STATE_MEM(gc_last_free_area) = nullptr;
}

// ---- Stale stack words ----

// A conservative scan takes every word of a live frame for a possible pointer, also the slots a
// function has not written yet: those still hold whatever an earlier call at the same depth left
// there (an argument passed on, a spilled register, a record of the compiler), however long ago
// and however deep that call went. Such a word can keep a large dead block alive exactly when an
// allocation fails and the collection should find it free. So the whole dead part of the stack,
// down to the bottom of the region, is cleared after each large allocation (at the next polling
// point, and once from inside the call that made the block), after a collection run for a large
// request or by gc.collect(), and before a compiled program starts: no depth is assumed, so a
// frame built later inherits no pointer from before the clearing, whatever the frame layouts.
// Small blocks are not worth the stores.
#define GC_SCRUB_MIN_BYTES (1024)

// The polling points drain the background-callback queue only when it is not empty, so a
// pending clearing is queued there as a callback of its own.
static background_callback_t gc_scrub_callback;

static void gc_scrub_callback_fun(void *) {
    uint16_t pending = KO_STATE_MEM(gc_scrub_pending);
    if ((pending & GC_SCRUB_AT_POLL) &&
        (pending & (GC_SCRUB_HELD | GC_SCRUB_DEFERRED)) == GC_SCRUB_HELD) {
        // Queued again for the next polling point (the queue being run was detached first).
        KO_STATE_MEM(gc_scrub_pending) = (uint16_t)(pending | GC_SCRUB_DEFERRED);
        background_callback_add(&gc_scrub_callback, gc_scrub_callback_fun, nullptr);
        return;
    }
    gc_scrub_stale_stack();
}

static inline void gc_note_large(size_t n_bytes) {
    if (n_bytes >= GC_SCRUB_MIN_BYTES) {
        uint16_t pending = KO_STATE_MEM(gc_scrub_pending);
        if (!(pending & GC_SCRUB_AT_POLL)) {
            background_callback_add(&gc_scrub_callback, gc_scrub_callback_fun, nullptr);
        }
        KO_STATE_MEM(gc_scrub_pending) =
            (uint16_t)((pending & GC_SCRUB_HELD) | GC_SCRUB_AT_POLL | GC_SCRUB_IN_CALL);
    }
}

// The stack pointer of the calling function.
static inline __attribute__((always_inline)) uintptr_t gc_current_sp() {
    uintptr_t sp;
#if defined(__arm__) || defined(__thumb__)
    __asm__ volatile("mov %0, sp" : "=r"(sp));
#elif defined(__i386__)
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
#else
    volatile uintptr_t here = 0;
    sp = (uintptr_t)&here - 64; // below this frame's locals, whatever the layout
#endif
    return sp;
}

// Not inlined, so that its frame is the lowest live one, and a leaf: it clears only below its
// own stack pointer, read after its prologue has saved the registers it uses (every one of its
// frame's words is written, so the frame holds nothing older than the call), where nothing
// lives while it runs, down to the bottom of the stack that programs may use (never into the
// reserve for reporting an overflow, nor the guard word below the deepest legitimate frame,
// should a host's limit reach past it). Whatever a call it makes leaves below is cleared after.
KO_NO_ADDRESS_CHECK __attribute__((noinline)) static void gc_scrub_below_sp() {
    uintptr_t sp = gc_current_sp() & ~(uintptr_t)3;
    uintptr_t top = (uintptr_t)KO_STATE_THREAD(stack_top);
    if (top == 0 || sp > top) {
        return;
    }
    uintptr_t low = (top - KO_STATE_THREAD(stack_limit) + 3) & ~(uintptr_t)3;
    uintptr_t guard = (uintptr_t)port_stack_get_limit(); // the overflow guard word stays
    if (low <= guard && guard < sp) {
        low = guard + sizeof(uint32_t);
    }
    if (low >= sp) {
        return;
    }
#if defined(__thumb__) && defined(__ARM_ARCH_6M__)
    // Most of the stack is cleared on each call, so by multiple stores: 96 bytes per four of six
    // words, then 16 bytes per store, from the last whole group of 16 bytes above the bottom up
    // to the top; the few bytes below that group stay as they are.
    uintptr_t from = sp - ((sp - low) & ~(uintptr_t)15);
    uintptr_t wide_end = sp - 96; // a group of 96 bytes may start at or below this
    register uintptr_t z0 __asm__("r1") = 0;
    register uintptr_t z1 __asm__("r2") = 0;
    register uintptr_t z2 __asm__("r3") = 0;
    register uintptr_t z3 __asm__("r4") = 0;
    register uintptr_t z4 __asm__("r5") = 0;
    register uintptr_t z5 __asm__("r6") = 0;
    if (sp - from >= 96) {
        __asm__ volatile("1:\n"
                         "stmia %0!, {r1, r2, r3, r4, r5, r6}\n"
                         "stmia %0!, {r1, r2, r3, r4, r5, r6}\n"
                         "stmia %0!, {r1, r2, r3, r4, r5, r6}\n"
                         "stmia %0!, {r1, r2, r3, r4, r5, r6}\n"
                         "cmp %0, %1\n"
                         "bls 1b\n"
                         : "+l"(from)
                         : "h"(wide_end), "l"(z0), "l"(z1), "l"(z2), "l"(z3), "l"(z4), "l"(z5)
                         : "cc", "memory");
    }
    while (from < sp) {
        __asm__ volatile("stmia %0!, {r1, r2, r3, r4}\n"
                         : "+l"(from)
                         : "l"(z0), "l"(z1), "l"(z2), "l"(z3)
                         : "memory");
    }
#else
    uintptr_t from = low;
#if !defined(KO_ADDRESS_CHECKED)
    // On hosts the stack is larger: the library's clearing does the bulk, up to a margin above
    // sp that holds its own frame; the word loop does the margin after it has returned. (The
    // address checker would refuse the library call over the dead frames it still marks.)
    constexpr uintptr_t margin = 512;
    if (sp - low > margin) {
        from = sp - margin;
        memset((void *)low, 0, from - low);
    }
#endif
    for (volatile uintptr_t *p = (volatile uintptr_t *)from; p < (volatile uintptr_t *)sp; p++) {
        *p = 0;
    }
#endif
}

void gc_scrub_stale_stack(void) {
    uint16_t pending = KO_STATE_MEM(gc_scrub_pending);
    if ((pending & (GC_SCRUB_AT_POLL | GC_SCRUB_IN_CALL)) != 0 &&
        (pending & (GC_SCRUB_HELD | GC_SCRUB_DEFERRED)) != GC_SCRUB_HELD) {
        KO_STATE_MEM(gc_scrub_pending) = (uint16_t)(pending & GC_SCRUB_HELD);
        gc_scrub_below_sp();
    }
}

void gc_scrub_below_caller(void) {
    if (KO_STATE_MEM(gc_scrub_pending) & GC_SCRUB_IN_CALL) {
        KO_STATE_MEM(gc_scrub_pending) &= (uint16_t)~GC_SCRUB_IN_CALL;
        gc_scrub_below_sp();
    }
}

void gc_scrub_dead_stack(void) {
    gc_scrub_below_sp();
}

// ---- Allocation ----

// Bytes of port heap an area needs for nb blocks: pool, tables, the area record, the gap byte
// and alignment slack.
static size_t gc_area_bytes_for_blocks(size_t nb) {
    size_t nb4 = (nb + 3) & ~(size_t)3;
    size_t bytes = BYTES_PER_BLOCK * nb4 + nb4 / BLOCKS_PER_ATB + 2 * ((nb4 + 7) / 8) + 68;
    return bytes & ~(size_t)(BYTES_PER_BLOCK - 1);
}

static bool gc_try_add_area(size_t n_blocks) {
    size_t needed = gc_area_bytes_for_blocks(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (needed > avail) {
        return false;
    }
    size_t total_blocks = 0;
    ko_state_mem_area_t *last = nullptr;
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        total_blocks += area_num_blocks(area);
        last = area;
    }
    size_t size = gc_area_bytes_for_blocks(total_blocks);
    if (size < needed) {
        size = needed;
    }
    if (size > avail) {
        size = avail;
    }
    ko_state_mem_area_t *area = (ko_state_mem_area_t *)port_malloc(size, false);
    if (area == nullptr) {
        return false;
    }
    gc_setup_area(area, (uint8_t *)(area + 1), (uint8_t *)area + size);
    last->next = area;
    return true;
}

// The first free block among the four of an allocation-table byte (4: none), in flash.
static constexpr struct first_free_t {
    uint8_t j[256];
    constexpr first_free_t() : j() {
        for (unsigned a = 0; a < 256; a++) {
            j[a] = 4;
            for (unsigned k = 0; k < BLOCKS_PER_ATB; k++) {
                if (((a >> (2 * k)) & 3) == AT_FREE) {
                    j[a] = (uint8_t)k;
                    break;
                }
            }
        }
    }
} first_free;

// The runs of free blocks in an allocation-table byte, for the first-fit search, in flash: the
// free blocks at its start (bits 0-2: 0 to 4), at its end when not all are free (bits 3-4),
// and the longest run that does not start at its first block (bits 5-6; it may be the end).
static constexpr struct free_runs_t {
    uint8_t e[256];
    constexpr free_runs_t() : e() {
        for (unsigned a = 0; a < 256; a++) {
            unsigned lead = 0, trail = 0, mid = 0, run = 0;
            while (lead < BLOCKS_PER_ATB && ((a >> (2 * lead)) & 3) == AT_FREE) {
                lead++;
            }
            for (unsigned k = lead; k < BLOCKS_PER_ATB; k++) {
                run = ((a >> (2 * k)) & 3) == AT_FREE ? run + 1 : 0;
                mid = run > mid ? run : mid;
            }
            trail = lead == BLOCKS_PER_ATB ? 0 : run;
            e[a] = (uint8_t)(lead | trail << 3 | mid << 5);
        }
    }
} free_runs;

// First-fit search for n_blocks free blocks from `gc_last_free_area`; returns the area and the
// end block of the run, or null.
static ko_state_mem_area_t *gc_find_free(size_t n_blocks, size_t *end_block) {
    for (ko_state_mem_area_t *area = KO_STATE_MEM(gc_last_free_area); area != nullptr;
         area = area->next) {
        size_t n_free = 0;
        size_t atb_len = area->gc_alloc_table_byte_len;
        size_t start = area->gc_last_free_atb_index;
        if (n_blocks > 1) {
            size_t hint = search_hint_start(area, n_blocks);
            if (hint > start) {
                start = hint;
            }
        }
        // n_free counts the free blocks just before table byte i; it is below n_blocks.
        for (size_t i = start; i < atb_len; i++) {
            uint8_t a = area->gc_alloc_table_start[i];
            unsigned e = free_runs.e[a];
            unsigned lead = e & 7;
            size_t end;
            if (e == 0) { // no free block among these four
                n_free = 0;
                continue;
            }
            if (n_free + lead >= n_blocks) {
                end = i * BLOCKS_PER_ATB + (n_blocks - n_free) - 1; // the run reaches n here
            } else if (lead == BLOCKS_PER_ATB) {
                n_free += BLOCKS_PER_ATB;
                continue;
            } else if ((e >> 5) >= n_blocks) {
                // A run inside this byte reaches n: the first such, block by block.
                n_free = 0;
                size_t j = lead + 1;
                for (;; j++) {
                    if (((a >> (j * 2)) & 3) != AT_FREE) {
                        n_free = 0;
                    } else if (++n_free >= n_blocks) {
                        break;
                    }
                }
                end = i * BLOCKS_PER_ATB + j;
            } else {
                n_free = (e >> 3) & 3;
                continue;
            }
            *end_block = end;
            if (n_blocks > 1) {
                note_search(area, n_blocks, (end + 1 - n_blocks) / BLOCKS_PER_ATB);
            }
            return area;
        }
        if (n_blocks == 1) {
            area->gc_last_free_atb_index = atb_len;
        } else {
            note_search(area, n_blocks, atb_len);
        }
    }
    return nullptr;
}

// Hands out the run of n_blocks free blocks of `area` that ends at end_block: marks it, zeroes it
// and sets its table bits.
static inline __attribute__((always_inline)) void *gc_alloc_claim(ko_state_mem_area_t *area,
                                                                 size_t end_block, size_t n_blocks,
                                                                 size_t n_bytes,
                                                                 unsigned int alloc_flags) {
    size_t start_block = end_block - n_blocks + 1;
    if (n_blocks == 1) {
        KO_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    }
    if (area->gc_last_used_block < end_block) {
        area->gc_last_used_block = end_block;
    }
    ATB_FREE_TO_HEAD(area, start_block);
    for (size_t b = start_block + 1; b <= end_block; b++) {
        ATB_FREE_TO_TAIL(area, b);
    }
    void *ret = PTR_FROM_BLOCK(area, start_block);
    ko_unpoison(ret, n_blocks * BYTES_PER_BLOCK);
    if (n_blocks <= 2) {
        // Most requests are one or two blocks: plain stores cost less than the call.
        uintptr_t *w = (uintptr_t *)ret;
        w[0] = w[1] = w[2] = w[3] = 0;
        if (n_blocks == 2) {
            w[4] = w[5] = w[6] = w[7] = 0;
        }
    } else {
        memset(ret, 0, n_blocks * BYTES_PER_BLOCK);
    }
    ko_poison((uint8_t *)ret + n_bytes, n_blocks * BYTES_PER_BLOCK - n_bytes);
    uint8_t mask = BIT_MASK(start_block);
    uint8_t *ftb = &BIT_BYTE(area->gc_finaliser_table_start, start_block);
    uint8_t *ctb = &BIT_BYTE(area->gc_collect_table_start, start_block);
    bool had_finaliser = (*ftb & mask) != 0; // never, for a free block; counted anyway
    bool has_finaliser = (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0;
    gc_finaliser_count += (size_t)has_finaliser - (size_t)had_finaliser;
    *ftb = has_finaliser ? (uint8_t)(*ftb | mask) : (uint8_t)(*ftb & ~mask);
    *ctb = (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) ? (uint8_t)(*ctb & ~mask)
                                                         : (uint8_t)(*ctb | mask);
    gc_note_large(n_bytes);
    return ret;
}

// The most common request, one block without a finaliser, when the area where searches begin
// has a free block at or after its resume index: claimed exactly as the general path below
// would claim it (the same block, the same table bits), but with nothing else to do. No
// collection can run here, so callers reach it without the entry that saves their registers.
// Null when the request needs the general path, which then finds the answer itself.
void *gc_alloc_block_maybe(size_t n_bytes, unsigned int alloc_flags) {
    ko_state_mem_area_t *area = KO_STATE_MEM(gc_last_free_area);
    // One test for the size (1 to 16 bytes) and for the finaliser flag.
    static_assert(GC_ALLOC_FLAG_HAS_FINALISER == 1);
    if (((n_bytes - 1) | ((alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) << 4)) >= BYTES_PER_BLOCK ||
        KO_STATE_THREAD(gc_lock_depth) != 0 || area == nullptr) {
        return nullptr;
    }
    uint8_t *atb = area->gc_alloc_table_start;
    size_t atb_len = area->gc_alloc_table_byte_len;
    size_t i = area->gc_last_free_atb_index;
    unsigned j;
    for (;; i++) {
        if (i >= atb_len) {
            return nullptr;
        }
        j = first_free.j[atb[i]];
        if (j < BLOCKS_PER_ATB) {
            break;
        }
    }
    size_t block = i * BLOCKS_PER_ATB + j;
    unsigned mask = BIT_MASK(block);
    size_t bit_byte = block / 8;
    if ((area->gc_finaliser_table_start[bit_byte] & mask) != 0) {
        return nullptr; // a stray finaliser bit: the general path keeps the count right
    }
    uint8_t *ctb = &area->gc_collect_table_start[bit_byte];
    unsigned c = *ctb | mask;
    if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
        c ^= mask;
    }
    *ctb = (uint8_t)c;
    atb[i] = (uint8_t)(atb[i] | (AT_HEAD << (2 * j)));
    area->gc_last_free_atb_index = (block + 1) / BLOCKS_PER_ATB;
    if (area->gc_last_used_block < block) {
        area->gc_last_used_block = block;
    }
    uintptr_t *w = (uintptr_t *)PTR_FROM_BLOCK(area, block);
    ko_unpoison(w, BYTES_PER_BLOCK);
    w[0] = w[1] = w[2] = w[3] = 0;
    ko_poison((uint8_t *)w + n_bytes, BYTES_PER_BLOCK - n_bytes);
    return w;
}

void *gc_alloc_from(size_t n_bytes, unsigned int alloc_flags, uintptr_t scan_from) {
    size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (n_blocks == 1 && KO_STATE_THREAD(gc_lock_depth) == 0 &&
        KO_STATE_MEM(gc_last_free_area) != nullptr) {
        // The common request, one block, searched in the first area of the general search
        // exactly as that search would (first free block from the area's resume index).
        ko_state_mem_area_t *area = KO_STATE_MEM(gc_last_free_area);
        const uint8_t *atb = area->gc_alloc_table_start;
        size_t atb_len = area->gc_alloc_table_byte_len;
        for (size_t i = area->gc_last_free_atb_index; i < atb_len; i++) {
            unsigned a = atb[i];
            if (((a | (a >> 1)) & 0x55) != 0x55) {
                size_t j = (a & 0x03) == 0 ? 0 : (a & 0x0c) == 0 ? 1 : (a & 0x30) == 0 ? 2 : 3;
                return gc_alloc_claim(area, i * BLOCKS_PER_ATB + j, 1, n_bytes, alloc_flags);
            }
        }
    }
    if (n_blocks == 0 || gc_is_locked()) {
        return nullptr;
    }
    if (KO_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !KO_STATE_MEM(gc_auto_collect_enabled);
    bool added = false;
    size_t end_block = 0;
    ko_state_mem_area_t *area;
    for (;;) {
        area = gc_find_free(n_blocks, &end_block);
        if (area != nullptr) {
            break;
        }
        if (!collected) {
            gc_scan_from = scan_from;
            gc_collect();
            gc_scan_from = 0;
            if (n_bytes >= GC_SCRUB_MIN_BYTES) {
                // The collector's frames just ended below this one: what they read stays there,
                // and a large request that fails next would be judged by a scan that sees it.
                gc_scrub_below_sp();
            }
            collected = true;
        } else if (!added && gc_try_add_area(n_blocks)) {
            added = true;
        } else {
            return nullptr;
        }
    }

    return gc_alloc_claim(area, end_block, n_blocks, n_bytes, alloc_flags);
}

// Bookkeeping shared by every path that frees blocks of `area`, after blocks block to end - 1
// were freed.
static void gc_note_freed(ko_state_mem_area_t *area, size_t block, size_t end) {
    // The freed blocks join the free blocks around them into one run: only the hints of
    // requests that run can serve move back, to where it starts. A long run around them is not
    // followed to its ends (the area's hints are dropped instead).
    constexpr size_t follow = 16;
    size_t run_start = block;
    while (run_start > 0 && block - run_start <= follow &&
           ATB_GET_KIND(area, run_start - 1) == AT_FREE) {
        run_start--;
    }
    size_t run_end = end;
    size_t n_blocks = area_num_blocks(area);
    while (run_end < n_blocks && run_end - end <= follow &&
           ATB_GET_KIND(area, run_end) == AT_FREE) {
        run_end++;
    }
    if (block - run_start > follow || run_end - end > follow) {
        forget_search_hints(area);
    } else {
        lower_search_hints(area, run_start, run_end - run_start);
    }
    if (area != KO_STATE_MEM(gc_last_free_area)) {
        KO_STATE_MEM(gc_last_free_area) = &KO_STATE_MEM(area);
    }
    if (block / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
}

void gc_free(void *ptr) {
    if ((KO_STATE_THREAD(gc_lock_depth) >> GC_LOCK_DEPTH_SHIFT) != 0 || ptr == nullptr) {
        return;
    }
    ko_state_mem_area_t *area = gc_get_ptr_area(ptr);
    ko_assert(area != nullptr);
    size_t block = BLOCK_FROM_PTR(area, ptr);
    ko_assert(ATB_GET_KIND(area, block) == AT_HEAD ||
              (ATB_GET_KIND(area, block) == AT_MARK && gc_collecting()));
    if (FTB_GET(area, block)) {
        FTB_CLEAR(area, block);
        gc_finaliser_count--;
    }
    ATB_ANY_TO_FREE(area, block);
    size_t b = block + 1;
    for (; ATB_GET_KIND(area, b) == AT_TAIL; b++) {
        ATB_ANY_TO_FREE(area, b);
    }
    gc_note_freed(area, block, b);
    ko_poison(ptr, (b - block) * BYTES_PER_BLOCK);
}

size_t gc_nbytes(const void *ptr) {
    ko_state_mem_area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        return 0;
    }
    size_t block = BLOCK_FROM_PTR(area, ptr);
    if (ATB_GET_KIND(area, block) != AT_HEAD && ATB_GET_KIND(area, block) != AT_MARK) {
        return 0;
    }
    return gc_alloc_blocks(area, block) * BYTES_PER_BLOCK;
}

// Stops the collector from scanning the allocation that starts at ptr, a block that has come to
// hold only data (the text of a finished string builder). Nothing happens for a pointer that
// is not the start of an allocation.
void gc_set_no_scan(void *ptr) {
    ko_state_mem_area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        return;
    }
    size_t block = BLOCK_FROM_PTR(area, ptr);
    if (ATB_GET_KIND(area, block) == AT_HEAD) {
        CTB_CLEAR(area, block);
    }
}

// Leaves the first n_bytes of the n_blocks at ptr open to the program and the rest marked as
// slack (for the address checker only; see lib/poison.h).
static void gc_mark_requested(void *ptr, size_t n_bytes, size_t n_blocks) {
    ko_unpoison(ptr, n_bytes);
    ko_poison((uint8_t *)ptr + n_bytes, n_blocks * BYTES_PER_BLOCK - n_bytes);
}

void *gc_realloc_from(void *ptr, size_t n_bytes, bool allow_move, uintptr_t scan_from) {
    if (ptr == nullptr) {
        return gc_alloc_from(n_bytes, 0, scan_from);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (gc_is_locked()) {
        return nullptr;
    }
    ko_state_mem_area_t *area = gc_get_ptr_area(ptr);
    ko_assert(area != nullptr);
    size_t block = BLOCK_FROM_PTR(area, ptr);
    ko_assert(ATB_GET_KIND(area, block) == AT_HEAD);

    size_t new_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (new_blocks == 0) {
        return nullptr; // the size wrapped round: no such request can be met
    }
    size_t n_blocks = gc_alloc_blocks(area, block);
    size_t max_block = area_num_blocks(area);
    size_t n_free = 0;
    for (size_t b = block + n_blocks; n_blocks + n_free < new_blocks && b < max_block; b++) {
        if (ATB_GET_KIND(area, b) != AT_FREE) {
            break;
        }
        n_free++;
    }

    if (new_blocks == n_blocks) {
        gc_mark_requested(ptr, n_bytes, n_blocks);
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; b++) {
            ATB_ANY_TO_FREE(area, b);
        }
        gc_note_freed(area, block + new_blocks, block + n_blocks);
        gc_mark_requested(ptr, n_bytes, n_blocks);
        return ptr;
    }
    if (n_blocks + n_free >= new_blocks) {
        for (size_t b = block + n_blocks; b < block + new_blocks; b++) {
            ATB_FREE_TO_TAIL(area, b);
        }
        if (area->gc_last_used_block < block + new_blocks - 1) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        ko_unpoison(ptr, new_blocks * BYTES_PER_BLOCK);
        memset((uint8_t *)ptr + n_blocks * BYTES_PER_BLOCK, 0,
               (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        gc_mark_requested(ptr, n_bytes, new_blocks);
        gc_note_large(n_bytes);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned int flags = 0;
    if (FTB_GET(area, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!CTB_GET(area, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *new_ptr = gc_alloc_from(n_bytes, flags, scan_from);
    if (new_ptr == nullptr) {
        return nullptr;
    }
    ko_unpoison(ptr, n_blocks * BYTES_PER_BLOCK); // the slack is copied too
    memcpy(new_ptr, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    return new_ptr;
}

#if !defined(__i386__) && !(defined(__thumb__) && defined(__ARM_ARCH_6M__))
// No entry stubs for this processor: a collection scans from its own stack pointer.
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    return gc_alloc_from(n_bytes, alloc_flags, 0);
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    return gc_realloc_from(ptr, n_bytes, allow_move, 0);
}
#endif

// ---- Statistics ----

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (ko_state_mem_area_t *area = &KO_STATE_MEM(area); area != nullptr; area = area->next) {
        size_t n = area_num_blocks(area);
        info->total += (size_t)(area->gc_pool_end - area->gc_pool_start);
        size_t run_free = 0;
        size_t run_alloc = 0;
        for (size_t block = 0; block <= n; block++) {
            // Block n is the gap byte: a free block that ends the last run.
            unsigned kind = block < n ? ATB_GET_KIND(area, block) : AT_FREE;
            if (kind == AT_FREE && block < n) {
                info->free++;
                run_free++;
                if (run_free > info->max_free) {
                    info->max_free = run_free;
                }
            } else if (kind != AT_FREE) {
                run_free = 0;
                info->used++;
            }
            if (kind != AT_TAIL && run_alloc != 0) {
                if (run_alloc == 1) {
                    info->num_1block++;
                } else if (run_alloc == 2) {
                    info->num_2block++;
                }
                if (run_alloc > info->max_block) {
                    info->max_block = run_alloc;
                }
                run_alloc = 0;
            }
            if (kind == AT_HEAD || kind == AT_MARK) {
                run_alloc = 1;
            } else if (kind == AT_TAIL) {
                run_alloc++;
            }
        }
    }
    info->used *= BYTES_PER_BLOCK;
    info->free *= BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}

void gc_dump_info() {
    gc_info_t info;
    gc_info(&info);
    ko_printf(&ko_plat_print, "GC: total: %u, used: %u, free: %u, max new split: %u\n",
              (unsigned)info.total, (unsigned)info.used, (unsigned)info.free,
              (unsigned)info.max_new_split);
    ko_printf(&ko_plat_print,
              " No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n",
              (unsigned)info.num_1block, (unsigned)info.num_2block, (unsigned)info.max_block,
              (unsigned)info.max_free);
}
