// PLACEHOLDER until the collected heap exists: no pointer is on it and nothing is marked.
// The heap's issue replaces these bodies with gc_ptr_on_heap and gc_collect_root.
#include "supervisor/shared/gc_hooks.h"

bool supervisor_ptr_on_gc_heap(const void *) { return false; }
void supervisor_gc_mark_root(void *) {}
