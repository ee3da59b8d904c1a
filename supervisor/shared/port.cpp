// The port heap: one TLSF pool over the RAM between the static data and the machine stack. It
// serves the supervisor's long-lived blocks and every interpreter's heap areas and value stack.
#include "supervisor/port.h"

#include "lib/tlsf/tlsf.h"

namespace {
tlsf_t heap;

void note_largest_free(void *, size_t size, bool used, void *user) {
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) *largest = size;
}
} // namespace

void port_heap_init(void) {
    uint8_t *bottom = reinterpret_cast<uint8_t *>(port_heap_get_bottom());
    uint8_t *top = reinterpret_cast<uint8_t *>(port_heap_get_top());
    heap = tlsf_init(bottom, (size_t)(top - bottom));
}

void *port_malloc(size_t size, bool) {
    return tlsf_alloc(heap, size);
}

void port_free(void *ptr) {
    tlsf_free(heap, ptr);
}

size_t port_heap_get_largest_free_size(void) {
    size_t largest = 0;
    tlsf_walk(heap, note_largest_free, &largest);
    return tlsf_fit_size(largest);
}
