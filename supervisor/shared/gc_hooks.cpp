// The supervisor's two questions to the collected heap, answered by the heap itself.
#include "supervisor/shared/gc_hooks.h"

#include "py/gc.h"

bool supervisor_ptr_on_gc_heap(const void *ptr) {
    return gc_ptr_on_heap(ptr);
}
void supervisor_gc_mark_root(void *ptr) {
    gc_collect_root(&ptr, 1);
}
