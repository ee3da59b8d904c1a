// What the supervisor asks of the collected heap without depending on its internals.
#pragma once

// True when `ptr` points into the collected heap of the running interpreter.
bool supervisor_ptr_on_gc_heap(const void *ptr);
// Marks `ptr` (which may point anywhere) as a root during a collection.
void supervisor_gc_mark_root(void *ptr);
