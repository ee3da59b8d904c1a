// The value stack (pystack): a region allocated last-in-first-out for frames and temporary arrays.
// A non-local return rewinds it to where it stood when the handler was installed.
#pragma once

#include <cstddef>

void ko_pystack_init(void *start, void *end);
void *ko_pystack_alloc(size_t n_bytes);
void ko_pystack_free(void *ptr);
void ko_pystack_free_all(void);
size_t ko_pystack_usage(void);
size_t ko_pystack_limit(void);
