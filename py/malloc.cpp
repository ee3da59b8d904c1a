// The allocation front end over the collected heap: the raising and the _maybe forms, scanned
// and unscanned memory, finalisers, and the MemoryError texts. All memory comes back zeroed.

#include "py/gc.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/runtime.h"

[[noreturn]] void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        ko_raise_msg(&ko_type_MemoryError,
                     KO_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    ko_raise_msg_varg(&ko_type_MemoryError,
                      KO_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      (unsigned int)num_bytes);
}

// Every request the short path of one block did not serve: gc_alloc, and the error when asked.
__attribute__((noinline)) static void *m_malloc_general(size_t num_bytes, unsigned int gc_flags,
                                                        uint8_t flags) {
    if (num_bytes == 0) {
        return nullptr;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    if (ptr == nullptr && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    unsigned int gc_flags = 0;
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *ptr = gc_alloc_block_maybe(num_bytes, gc_flags); // null for 0 bytes
    return ptr != nullptr ? ptr : m_malloc_general(num_bytes, gc_flags, flags);
}

// The two most common requests take the short path before anything else.
void *m_malloc(size_t num_bytes) {
    void *ptr = gc_alloc_block_maybe(num_bytes, 0);
    return ptr != nullptr ? ptr
                          : m_malloc_general(num_bytes, 0, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc0(size_t num_bytes) {
    return m_malloc(num_bytes); // memory always comes zeroed
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_COLLECT);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes,
                           M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}
