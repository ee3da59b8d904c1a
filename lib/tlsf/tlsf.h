// A Two-Level Segregated Fit allocator over one memory range: constant-time allocation and
// freeing of a few large, long-lived blocks (the port heap).
//
// Layout. The range starts with the control record (bitmaps and free-list heads); the rest is a
// chain of blocks, each an 8-byte header {previous block in memory, payload size | free flag}
// followed by its payload, ending in a zero-size used sentinel. Payloads are 8-byte aligned
// and their sizes multiples of 8. A free block's payload holds its free-list links.
//
// Invariants. No two free blocks are neighbours (freeing merges them). Every free block is on
// the list of its size class: sizes below 128 have one class per 8 bytes; above, each power of
// two is cut into 16 equal classes, up to payloads of 128 KiB. A request is rounded up to the start
// of the next class before searching, so any block on a list at or above that class fits without
// walking a list.
#pragma once

#include <cstddef>
#include <cstdint>

struct tlsf_control;
typedef tlsf_control *tlsf_t;

// Builds a pool over [mem, mem + bytes). Returns NULL when the range is too small.
tlsf_t tlsf_init(void *mem, size_t bytes);
// A block of at least `size` bytes, 8-byte aligned, or NULL.
void *tlsf_alloc(tlsf_t pool, size_t size);
// Returns a block; NULL is ignored.
void tlsf_free(tlsf_t pool, void *ptr);
// Payload size of an allocated block.
size_t tlsf_block_size(const void *ptr);
// Calls `visit(payload, size, used, user)` for every block of the pool, in address order.
void tlsf_walk(tlsf_t pool, void (*visit)(void *ptr, size_t size, bool used, void *user),
               void *user);
// The largest request that a free block of `block_size` payload bytes can satisfy.
size_t tlsf_fit_size(size_t block_size);
// Bytes a pool spends on its control record and sentinel.
size_t tlsf_overhead(void);
