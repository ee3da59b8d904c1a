// The top of the calling thread's machine stack, for code run on the host. The collector scans
// the stack from the current frame up to the top it is given, and the recursion check measures
// depth from it, so it must be the thread's real top for every caller's frame to be included.
#pragma once

#include <pthread.h>

#include <cstddef>

inline char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}
