// The supervisor's view of the collected heap: whether a pointer lies in it, and marking a root
// during a collection.
#include "supervisor/shared/gc_hooks.h"

#include "py/gc.h"

bool supervisor_ptr_on_gc_heap(const void *ptr) { return gc_ptr_on_heap(ptr); }
void supervisor_gc_mark_root(void *ptr) { gc_collect_ptr(ptr); }
