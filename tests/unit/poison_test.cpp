// In the sanitized build both heaps mark for the address checker everything a program may not
// touch: free blocks, the slack after each request, the port heap's block headers. An access
// one byte past a request is then reported instead of silently hitting the neighbouring block.
// In other builds there is nothing to check and the tests are skipped.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/poison.h"
#include "lib/tlsf/tlsf.h"
#include "py/gc.h"
#include "py/qstr.h"
#include "py/state.h"
#include "tests/unit/thread_stack.h"

#if defined(KO_ADDRESS_CHECKED)
#define NEEDS_CHECKER()
#else
#define NEEDS_CHECKER() GTEST_SKIP() << "the address checker is not in this build"
#endif

namespace {

// Whether the address checker would report an access to the byte at p.
bool poisoned(const void *p) {
#if defined(KO_ADDRESS_CHECKED)
    return __asan_address_is_poisoned(p);
#else
    (void)p;
    return false;
#endif
}
// Whether every byte of [p, p + n) is open to the program.
bool open_range(const void *p, size_t n) {
#if defined(KO_ADDRESS_CHECKED)
    return __asan_region_is_poisoned(const_cast<void *>(p), n) == nullptr;
#else
    (void)p, (void)n;
    return true;
#endif
}

alignas(16) uint8_t heap_mem[8192];

class GcPoison : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        KO_STATE_THREAD(stack_top) = thread_stack_top();
        KO_STATE_THREAD(stack_limit) = 1024 * 1024;
        qstr_init();
        gc_init(heap_mem, heap_mem + sizeof heap_mem);
    }
    void TearDown() override {
        gc_deinit();
        ko_unpoison(heap_mem, sizeof heap_mem);
    }
};

TEST_F(GcPoison, FreshPoolIsClosed) {
    NEEDS_CHECKER();
    const ko_state_mem_area_t &a = KO_STATE_MEM(area);
    EXPECT_TRUE(poisoned(a.gc_pool_start));
    EXPECT_TRUE(poisoned(a.gc_pool_end - 1));
    EXPECT_FALSE(poisoned(a.gc_alloc_table_start)) << "the tables are the collector's own";
}

TEST_F(GcPoison, RequestIsOpenAndSlackClosed) {
    NEEDS_CHECKER();
    for (size_t n : {1u, 7u, 15u, 16u, 17u, 100u, 1000u}) {
        uint8_t *p = (uint8_t *)gc_alloc(n, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(open_range(p, n)) << n;
        size_t end = (n + 15) / 16 * 16;
        if (end > n) {
            EXPECT_TRUE(poisoned(p + n)) << "slack after " << n;
            EXPECT_TRUE(poisoned(p + end - 1)) << "slack after " << n;
        }
        gc_free(p);
        EXPECT_TRUE(poisoned(p)) << "freed block of " << n;
    }
}

TEST_F(GcPoison, ReallocMovesTheBoundary) {
    NEEDS_CHECKER();
    struct Step {
        size_t to;
    } steps[] = {{20}, {40}, {44}, {10}, {16}, {3}, {200}};
    uint8_t *p = (uint8_t *)gc_alloc(20, 0);
    uint8_t *blocker = (uint8_t *)gc_alloc(16, 0); // makes the growth to 200 move the block
    for (const Step &s : steps) {
        uint8_t *q = (uint8_t *)gc_realloc(p, s.to, true);
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(open_range(q, s.to)) << s.to;
        if (s.to % 16 != 0) {
            EXPECT_TRUE(poisoned(q + s.to)) << s.to;
        }
        if (q != p) {
            EXPECT_TRUE(poisoned(p)) << "the block moved away from";
        }
        p = q;
    }
    (void)blocker;
}

// Allocations kept only as numbers that are not block-aligned, so nothing roots them (unless
// a stale copy of the pointer lingers on the stack).
__attribute__((noinline)) void make_garbage(uintptr_t (&hidden)[8]) {
    for (uintptr_t &h : hidden) {
        h = (uintptr_t)gc_alloc(48, 0) + 1;
    }
}

TEST_F(GcPoison, SweptGarbageIsClosed) {
    NEEDS_CHECKER();
    uintptr_t hidden[8];
    make_garbage(hidden);
    gc_collect();
    int swept = 0;
    for (uintptr_t h : hidden) {
        uint8_t *p = (uint8_t *)(h - 1);
        if (gc_nbytes(p) == 0) {
            swept++;
            EXPECT_TRUE(poisoned(p));
            EXPECT_TRUE(poisoned(p + 47));
        }
    }
    EXPECT_GT(swept, 4);
}

TEST_F(GcPoison, OverflowIsReported) {
    NEEDS_CHECKER();
    uint8_t *p = (uint8_t *)gc_alloc(20, 0);
    EXPECT_DEATH(p[20] = 1, "use-after-poison");
}

alignas(8) uint8_t pool_mem[4096];

TEST(TlsfPoison, HeadersFreeBlocksAndSlackAreClosed) {
    NEEDS_CHECKER();
    tlsf_t pool = tlsf_init(pool_mem, sizeof pool_mem);
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(poisoned(pool_mem)) << "control record";
    for (size_t n : {1u, 8u, 13u, 64u, 300u}) {
        uint8_t *p = (uint8_t *)tlsf_alloc(pool, n);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(open_range(p, n)) << n;
        EXPECT_TRUE(poisoned(p - 1)) << "header before a block of " << n;
        EXPECT_TRUE(poisoned(p + tlsf_block_size(p) - 1 + (n % 8 == 0 ? 1 : 0)))
            << "slack or next header after " << n;
        tlsf_free(pool, p);
        EXPECT_TRUE(poisoned(p)) << "freed block of " << n;
    }
    uint8_t *p = (uint8_t *)tlsf_alloc(pool, 13);
    EXPECT_DEATH(p[13] = 1, "use-after-poison");
    ko_unpoison(pool_mem, sizeof pool_mem);
}

} // namespace
