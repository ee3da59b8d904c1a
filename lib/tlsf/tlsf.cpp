// Two-Level Segregated Fit allocator; see tlsf.h for the layout and invariants.
//
// In the sanitized host builds everything but the payload bytes a caller asked for is marked
// untouchable: the control record, block headers, free payloads and the slack after each
// request. The allocator's own functions read those and go unchecked.
#include "tlsf.h"

#include "lib/poison.h"

namespace {

// Hands out 8-byte aligned blocks from one memory range in constant time, by finding a fitting
// free list through two levels of bitmaps. mapping turns a size into a list position for insert,
// remove and find, so a block's size must not change while it is on a list. tlsf_alloc takes a
// block off its list and puts back what it does not need; tlsf_free merges a block with its free
// neighbours before listing it. Both rely on prev_phys and size_flags to reach the blocks on
// either side.
constexpr unsigned align_log2 = 3;
constexpr size_t align = size_t{1} << align_log2;
constexpr unsigned sl_log2 = 4; // 16 classes per power of two
constexpr unsigned sl_count = 1u << sl_log2;
constexpr unsigned fl_shift = sl_log2 + align_log2; // sizes below 2^7 are "small"
constexpr size_t small_limit = size_t{1} << fl_shift;
constexpr unsigned fl_top = 16; // the largest class holds sizes below 2^17: all of RAM
constexpr unsigned fl_count = fl_top - fl_shift + 2;
// Works out to 131064, the largest multiple of 8 that still maps to the last class.
constexpr size_t max_block = (size_t{2} << fl_top) - align;

// Sizes are multiples of 8, so the low bits of size_flags are free to carry this.
constexpr size_t free_flag = 1;

struct block {
    block *prev_phys; // the block just below in memory (NULL for the first)
    size_t size_flags;
    // Free blocks only (these overlay the payload):
    block *next_free;
    block *prev_free;
};
constexpr size_t header_bytes = 2 * sizeof(void *) > align ? 2 * sizeof(void *) : align;
// A payload must have room for the two list links once its block is freed.
constexpr size_t min_payload = 2 * sizeof(void *) > align ? 2 * sizeof(void *) : align;
static_assert(header_bytes % align == 0);

KO_NO_ADDRESS_CHECK size_t size_of(const block *b) {
    return b->size_flags & ~(align - 1);
}
KO_NO_ADDRESS_CHECK bool is_free(const block *b) {
    return b->size_flags & free_flag;
}
KO_NO_ADDRESS_CHECK void *payload(block *b) {
    return reinterpret_cast<uint8_t *>(b) + header_bytes;
}
KO_NO_ADDRESS_CHECK block *from_payload(const void *p) {
    return reinterpret_cast<block *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(p)) -
                                     header_bytes);
}
KO_NO_ADDRESS_CHECK block *next_phys(block *b) {
    return reinterpret_cast<block *>(reinterpret_cast<uint8_t *>(b) + header_bytes + size_of(b));
}

// Index of the highest set bit, 7 for 200. Zero has no defined result; the callers pass at least
// 128.
KO_NO_ADDRESS_CHECK unsigned fls(size_t v) {
    return (unsigned)(sizeof(unsigned long) * 8 - 1) - (unsigned)__builtin_clzl(v);
}

// For 200 the top bit is 7, so sl is (200 >> 3) ^ 16 = 9 and fl is 1. The XOR strips the leading
// one bit and leaves the four bits below it.
KO_NO_ADDRESS_CHECK void mapping(size_t size, unsigned &fl, unsigned &sl) {
    if (size < small_limit) {
        fl = 0;
        sl = (unsigned)(size / align);
    } else {
        unsigned top = fls(size);
        sl = (unsigned)(size >> (top - sl_log2)) ^ sl_count;
        fl = top - fl_shift + 1;
    }
}

// Lowest size of class (fl, sl).
KO_NO_ADDRESS_CHECK size_t class_start(unsigned fl, unsigned sl) {
    if (fl == 0) return sl * align;
    unsigned top = fl + fl_shift - 1;
    return (size_t{1} << top) + (size_t)sl * (size_t{1} << (top - sl_log2));
}

// Adds one less than the class width, so that mapping lands on a class whose smallest block fits.
// 1000 becomes 1031 and is searched from class 1024, while 992, already a class start, becomes
// 1023 and stays in class 992.
KO_NO_ADDRESS_CHECK size_t round_request(size_t size) {
    if (size >= small_limit) size += (size_t{1} << (fls(size) - sl_log2)) - 1;
    return size;
}

KO_NO_ADDRESS_CHECK size_t adjust(size_t size) {
    size = (size + align - 1) & ~(align - 1);
    return size < min_payload ? min_payload : size;
}

} // namespace

struct tlsf_control {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[fl_count];
    block *heads[fl_count][sl_count];
    block *first;
};

namespace {

KO_NO_ADDRESS_CHECK void insert(tlsf_control *c, block *b) {
    unsigned fl, sl;
    mapping(size_of(b), fl, sl);
    block *head = c->heads[fl][sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head) head->prev_free = b;
    c->heads[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
    b->size_flags |= free_flag;
}

// The size must still be the one the block was inserted with, or the wrong list head and bitmap
// bits would be changed.
KO_NO_ADDRESS_CHECK void remove(tlsf_control *c, block *b) {
    unsigned fl, sl;
    mapping(size_of(b), fl, sl);
    if (b->prev_free)
        b->prev_free->next_free = b->next_free;
    else
        c->heads[fl][sl] = b->next_free;
    if (b->next_free) b->next_free->prev_free = b->prev_free;
    if (!c->heads[fl][sl]) {
        // A set bit promises a non-empty list, and find takes the head without checking it.
        c->sl_bitmap[fl] &= ~(1u << sl);
        if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
    }
    b->size_flags &= ~free_flag;
}

KO_NO_ADDRESS_CHECK block *find(tlsf_control *c, unsigned fl, unsigned sl) {
    // Rounding up can pass the last class: 131000 becomes 135095, which gives fl 11.
    if (fl >= fl_count) return nullptr;
    uint32_t sl_map = sl < 32 ? c->sl_bitmap[fl] & (~0u << sl) : 0;
    if (!sl_map) {
        // Nothing is left in this row, so the lowest occupied class of a higher row is taken; its
        // blocks are all larger.
        uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (!fl_map) return nullptr;
        fl = (unsigned)__builtin_ctz(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    return c->heads[fl][__builtin_ctz(sl_map)];
}

// Joins `b` with the block after it (which must be free and off its list).
KO_NO_ADDRESS_CHECK void absorb_next(block *b) {
    block *n = next_phys(b);
    b->size_flags += header_bytes + size_of(n);
    // The block after the joined pair must point back at b, or a later free would look for its
    // neighbour inside b's payload.
    next_phys(b)->prev_phys = b;
}

} // namespace

KO_NO_ADDRESS_CHECK tlsf_t tlsf_init(void *mem, size_t bytes) {
    uintptr_t start = ((uintptr_t)mem + align - 1) & ~(uintptr_t)(align - 1);
    uintptr_t end = ((uintptr_t)mem + bytes) & ~(uintptr_t)(align - 1);
    size_t control_bytes = (sizeof(tlsf_control) + align - 1) & ~(align - 1);
    // Two headers are counted, one for the first block and one for the sentinel.
    if (end < start || end - start < control_bytes + 2 * header_bytes + min_payload) return nullptr;
    tlsf_control *c = reinterpret_cast<tlsf_control *>(start);
    *c = tlsf_control{};
    block *b = reinterpret_cast<block *>(start + control_bytes);
    size_t size = end - (uintptr_t)b - 2 * header_bytes;
    if (size > max_block) size = max_block; // beyond the largest class: the rest stays unused
    b->prev_phys = nullptr;
    b->size_flags = size;
    block *sentinel = next_phys(b);
    sentinel->prev_phys = b;
    // Size zero ends tlsf_walk, and the clear free flag keeps tlsf_free from merging past the end.
    sentinel->size_flags = 0;
    c->first = b;
    insert(c, b);
    ko_poison(c, end - start);
    return c;
}

KO_NO_ADDRESS_CHECK void *tlsf_alloc(tlsf_t c, size_t size) {
    // Refusing oversized requests first also keeps the rounding in adjust from overflowing.
    if (!c || size == 0 || size > max_block) return nullptr;
    size_t requested = size;
    size = adjust(size);
    unsigned fl, sl;
    mapping(round_request(size), fl, sl);
    block *b = find(c, fl, sl);
    if (!b) return nullptr;
    remove(c, b);
    // Splits only when the rest can hold a header and a minimal payload; otherwise the caller gets
    // the whole block. With 8-byte headers, a request for 100 from a block of 1024 takes 104 and
    // leaves 912.
    if (size_of(b) >= size + header_bytes + min_payload) {
        size_t rest = size_of(b) - size - header_bytes;
        b->size_flags = size;
        block *r = next_phys(b);
        r->prev_phys = b;
        r->size_flags = rest;
        next_phys(r)->prev_phys = r;
        // The rest needs no merging, because the block after a free block is in use.
        insert(c, r);
    }
    ko_unpoison(payload(b), requested);
    return payload(b);
}

KO_NO_ADDRESS_CHECK void tlsf_free(tlsf_t c, void *ptr) {
    if (!c || !ptr) return;
    block *b = from_payload(ptr);
    // Done while the header still holds this block's own size, before merging changes it.
    ko_poison(ptr, size_of(b));
    block *n = next_phys(b);
    if (is_free(n)) {
        remove(c, n);
        absorb_next(b);
    }
    block *p = b->prev_phys;
    // b may already include its next neighbour here, so one more join covers all three. With
    // 8-byte headers, freeing 64 between free blocks of 32 and 128 gives 200, then 240.
    if (p && is_free(p)) {
        remove(c, p);
        absorb_next(p);
        b = p;
    }
    insert(c, b);
}

// Can exceed the requested size, through rounding or a rest too small to split off.
KO_NO_ADDRESS_CHECK size_t tlsf_block_size(const void *ptr) {
    return ptr ? size_of(from_payload(ptr)) : 0;
}

KO_NO_ADDRESS_CHECK void tlsf_walk(tlsf_t c, void (*visit)(void *, size_t, bool, void *),
                                   void *user) {
    if (!c) return;
    // The header of b is read again after visit returns, so the callback must not free or resize
    // blocks.
    for (block *b = c->first; size_of(b) != 0; b = next_phys(b)) {
        visit(payload(b), size_of(b), !is_free(b), user);
    }
}

// The class start is the answer because tlsf_alloc rounds up: a block of 1000 serves 992, but a
// request for 993 is searched from class 1024.
KO_NO_ADDRESS_CHECK size_t tlsf_fit_size(size_t block_size) {
    if (block_size < min_payload) return 0;
    if (block_size > max_block) block_size = max_block;
    unsigned fl, sl;
    mapping(block_size, fl, sl);
    return class_start(fl, sl);
}

KO_NO_ADDRESS_CHECK size_t tlsf_overhead(void) {
    return ((sizeof(tlsf_control) + align - 1) & ~(align - 1)) + 2 * header_bytes;
}
