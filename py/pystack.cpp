// The value stack: a bump allocator over a region the supervisor hands over at interpreter start.
// Blocks are freed in reverse order; a non-local return rewinds the fill pointer by itself.
#include "py/pystack.h"

#include "py/runtime.h"
#include "py/state.h"

void ko_pystack_init(void *start, void *end) {
    KO_STATE_THREAD(pystack_start) = (uint8_t *)start;
    KO_STATE_THREAD(pystack_end) = (uint8_t *)end;
    KO_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *ko_pystack_alloc(size_t n_bytes) {
    size_t n = KO_ALIGN(n_bytes, (size_t)KORU_PYSTACK_ALIGN);
    uint8_t *cur = KO_STATE_THREAD(pystack_cur);
    // Compared as a remaining size: cur + n could wrap for a huge request.
    if (n < n_bytes || n > (size_t)(KO_STATE_THREAD(pystack_end) - cur)) {
        ko_raise_type_arg(&ko_type_RuntimeError, KO_OBJ_NEW_QSTR(KO_QSTR_pystack_space_exhausted));
    }
    KO_STATE_THREAD(pystack_cur) = cur + n;
    return cur;
}

void ko_pystack_free(void *ptr) {
    ko_assert((uint8_t *)ptr >= KO_STATE_THREAD(pystack_start));
    ko_assert((uint8_t *)ptr <= KO_STATE_THREAD(pystack_cur));
    KO_STATE_THREAD(pystack_cur) = (uint8_t *)ptr;
}

void ko_pystack_free_all(void) {
    KO_STATE_THREAD(pystack_cur) = KO_STATE_THREAD(pystack_start);
}

size_t ko_pystack_usage(void) {
    return (size_t)(KO_STATE_THREAD(pystack_cur) - KO_STATE_THREAD(pystack_start));
}

size_t ko_pystack_limit(void) {
    return (size_t)(KO_STATE_THREAD(pystack_end) - KO_STATE_THREAD(pystack_start));
}
