// Stand-ins for the heap and the supervisor hooks, so the number code can be tested on its own.
// They are weak: when the core library provides the real functions in an object the test pulls in
// anyway, the real ones win.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "py/misc.h"

#define KO_TEST_WEAK __attribute__((weak))

KO_TEST_WEAK void *m_malloc(size_t n) {
    return calloc(1, n ? n : 1);
}
KO_TEST_WEAK void *m_malloc0(size_t n) {
    return calloc(1, n ? n : 1);
}
KO_TEST_WEAK void *m_malloc_without_collect(size_t n) {
    return calloc(1, n ? n : 1);
}
KO_TEST_WEAK void *m_realloc(void *p, size_t n) {
    return realloc(p, n ? n : 1);
}
KO_TEST_WEAK void m_free(void *p) {
    free(p);
}

static unsigned ko_test_background_runs;
KO_TEST_WEAK void background_callback_run_all(void) {
    ++ko_test_background_runs;
}

extern "C" KO_TEST_WEAK void __assert_func(const char *file, int line, const char *func,
                                           const char *expr) {
    fprintf(stderr, "assertion failed: %s at %s:%d (%s)\n", expr, file, line, func);
    abort();
}
