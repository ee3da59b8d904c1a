// Micro-benchmark of the collected heap on the native port: allocation with the collections it
// triggers, a full collection over a live object graph, and mixed-size churn. It prints
// figures and checks nothing about time. Run it with
//   cmake --build build/host --target gc_bench && build/benchmarks/gc_bench
// The on-board counterpart, in instructions, is the last case of tests/board/heap_test.cpp.

#include <chrono>
#include <cstdio>
#include <cstring>
#include "py/gc.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "tests/unit/thread_stack.h"

namespace {

alignas(16) uint8_t heap_mem[8192];

double now_ns() {
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void fresh_heap() {
    gc_deinit();
    memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    KO_STATE_THREAD(stack_top) = thread_stack_top();
    gc_init(heap_mem, heap_mem + sizeof(heap_mem));
}

// Garbage of one block each: the heap fills and collects over and over.
void bench_small_garbage() {
    fresh_heap();
    const int n = 2000000;
    double t0 = now_ns();
    for (int i = 0; i < n; i++) {
        void **p = (void **)gc_alloc(16, 0);
        p[0] = p;
    }
    double t1 = now_ns();
    std::printf("one-block garbage:     %7.1f ns per allocation (collections included)\n",
                (t1 - t0) / n);
}

// Allocation with a third of the heap live: single-block searches resume where they stopped.
__attribute__((noinline)) void *build_list(size_t n) {
    void **head = nullptr;
    for (size_t i = 0; i < n; i++) {
        void **node = (void **)gc_alloc(16, 0);
        node[0] = head;
        head = node;
    }
    return head;
}

void bench_collect_live_graph() {
    fresh_heap();
    void *volatile list = build_list(160); // 160 live blocks of 496
    const int n = 20000;
    double t0 = now_ns();
    for (int i = 0; i < n; i++) {
        gc_collect();
    }
    double t1 = now_ns();
    std::printf("gc_collect, 160 live:  %7.1f us per collection\n", (t1 - t0) / n / 1000);

    t0 = now_ns();
    const int m = 2000000;
    for (int i = 0; i < m; i++) {
        gc_alloc(16, 0);
    }
    t1 = now_ns();
    std::printf("one-block, 1/3 live:   %7.1f ns per allocation (collections included)\n",
                (t1 - t0) / m);
    (void)list;
}

// Mixed sizes of 1 to 8 blocks, some kept for a while in a ring of roots.
void bench_mixed() {
    fresh_heap();
    void *volatile ring[32] = {};
    uint32_t x = 12345;
    const int n = 1000000;
    double t0 = now_ns();
    for (int i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        size_t bytes = 16 * (1 + ((x >> 16) & 7));
        void *p = gc_alloc(bytes, (x & 0x100) ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0);
        ring[i & 31] = p;
    }
    double t1 = now_ns();
    gc_info_t info;
    gc_info(&info);
    std::printf("mixed 1-8 blocks:      %7.1f ns per allocation (heap at the end: %u bytes)\n",
                (t1 - t0) / n, (unsigned)info.total);
    (void)ring;
}

} // namespace

int main() {
    port_heap_init();
    bench_small_garbage();
    bench_collect_live_graph();
    bench_mixed();
    gc_deinit();
    return 0;
}
