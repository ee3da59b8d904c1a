// The supervisor's two questions to the collected heap.
// PLACEHOLDER answers until the interpreter sets up its heap (see interpreter.cpp): no heap
// exists between or during passes yet, so nothing is on it and nothing needs marking. They
// become gc_ptr_on_heap(ptr) and gc_collect_root(&ptr, 1).
#include "supervisor/shared/gc_hooks.h"

bool supervisor_ptr_on_gc_heap(const void *) { return false; }
void supervisor_gc_mark_root(void *) {}
