// Marks memory that no program may touch (free blocks, the slack after an allocation) for the
// address checker of the sanitized host builds, and gives it back when it is handed out. Both
// heaps are static arrays the checker knows nothing about: without these marks an overflow from
// one block into the next goes unseen. Outside the sanitized builds every mark is a no-op.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KO_ADDRESS_CHECKED (1)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KO_ADDRESS_CHECKED (1)
#endif
#endif

#if defined(KO_ADDRESS_CHECKED)
#include <sanitizer/asan_interface.h>
// For code that reads heap memory for its own bookkeeping (the collector's scan, the allocator's
// block headers), never on behalf of a program.
#define KO_NO_ADDRESS_CHECK __attribute__((no_sanitize_address))
inline void ko_poison(const void *p, size_t n) {
    __asan_poison_memory_region(p, n);
}
inline void ko_unpoison(const void *p, size_t n) {
    __asan_unpoison_memory_region(p, n);
}
#else
#define KO_NO_ADDRESS_CHECK
inline void ko_poison(const void *, size_t) {}
inline void ko_unpoison(const void *, size_t) {}
#endif
