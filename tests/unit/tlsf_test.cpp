// The port heap's allocator: blocks stay inside the pool and apart, freed neighbours merge, a
// fragmented pool cannot serve a request larger than its largest hole, and the largest-free
// query names a request that succeeds while anything bigger fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/poison.h"
#include "lib/tlsf/tlsf.h"

namespace {

struct walk_result {
    size_t blocks = 0, free_blocks = 0, largest_free = 0, total = 0;
};

walk_result walk(tlsf_t pool) {
    walk_result r;
    tlsf_walk(
        pool,
        [](void *, size_t size, bool used, void *user) {
            auto *w = static_cast<walk_result *>(user);
            ++w->blocks;
            w->total += size;
            if (!used) {
                ++w->free_blocks;
                w->largest_free = std::max(w->largest_free, size);
            }
        },
        &r);
    return r;
}

size_t largest_free_request(tlsf_t pool) {
    return tlsf_fit_size(walk(pool).largest_free);
}

class TlsfTest : public ::testing::Test {
  protected:
    alignas(8) uint8_t mem[64 * 1024];
    tlsf_t pool = nullptr;
    void SetUp() override {
        ko_unpoison(mem, sizeof mem);
        std::memset(mem, 0xa5, sizeof mem);
        pool = tlsf_init(mem, sizeof mem);
        ASSERT_NE(pool, nullptr);
    }
    // The pool's marks for the address checker must not outlive the fixture's memory.
    void TearDown() override { ko_unpoison(mem, sizeof mem); }
};

TEST_F(TlsfTest, FreshPoolIsOneFreeBlock) {
    walk_result w = walk(pool);
    EXPECT_EQ(w.blocks, 1u);
    EXPECT_EQ(w.free_blocks, 1u);
    EXPECT_GT(w.largest_free, sizeof mem - 2048);
}

TEST_F(TlsfTest, BlocksAreAlignedInsideThePoolAndDisjoint) {
    struct span {
        uint8_t *p;
        size_t n;
    };
    std::vector<span> spans;
    for (size_t size : {1u, 7u, 8u, 9u, 100u, 128u, 129u, 1000u, 4096u, 8192u, 3u}) {
        uint8_t *p = static_cast<uint8_t *>(tlsf_alloc(pool, size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ((uintptr_t)p % 8, 0u) << size;
        EXPECT_GE(tlsf_block_size(p), size);
        std::memset(p, (int)size, size); // must not disturb the pool's own records
        spans.push_back({p, size});
    }
    for (const auto &a : spans) {
        EXPECT_GE(a.p, mem);
        EXPECT_LE(a.p + a.n, mem + sizeof mem);
        for (const auto &b : spans) {
            if (&a != &b) {
                EXPECT_TRUE(a.p + a.n <= b.p || b.p + b.n <= a.p);
            }
        }
    }
    for (const auto &a : spans) {
        for (size_t i = 0; i < a.n; ++i)
            ASSERT_EQ(a.p[i], (uint8_t)a.n);
        tlsf_free(pool, a.p);
    }
    EXPECT_EQ(walk(pool).blocks, 1u);
}

TEST_F(TlsfTest, FreedNeighboursMergeInAnyOrder) {
    // Free the middle one last, first or in between: the pool always returns to one block.
    const int orders[][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}, {0, 1, 2}};
    for (const auto &order : orders) {
        void *p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = tlsf_alloc(pool, 1000);
        for (int i : order)
            tlsf_free(pool, p[i]);
        EXPECT_EQ(walk(pool).free_blocks, 2u); // the three merged, the tail beyond p[3]
        tlsf_free(pool, p[3]);
        EXPECT_EQ(walk(pool).blocks, 1u);
    }
}

TEST_F(TlsfTest, FragmentedPoolServesOnlyWhatAHoleHolds) {
    std::vector<void *> blocks;
    for (void *p; (p = tlsf_alloc(pool, 2000)) != nullptr;)
        blocks.push_back(p);
    ASSERT_GT(blocks.size(), 20u);
    // Free every other block: lots of free memory, but in 2000-byte holes.
    for (size_t i = 0; i < blocks.size(); i += 2)
        tlsf_free(pool, blocks[i]);
    walk_result w = walk(pool);
    EXPECT_GT(w.total - (w.blocks - w.free_blocks) * 2000, 20000u);
    EXPECT_EQ(tlsf_alloc(pool, 4000), nullptr);
    void *fits = tlsf_alloc(pool, largest_free_request(pool));
    EXPECT_NE(fits, nullptr);
    tlsf_free(pool, fits);
    // Freeing the rest joins everything again.
    for (size_t i = 1; i < blocks.size(); i += 2)
        tlsf_free(pool, blocks[i]);
    EXPECT_EQ(walk(pool).blocks, 1u);
    EXPECT_NE(tlsf_alloc(pool, 40000), nullptr);
}

TEST_F(TlsfTest, LargestFreeQueryIsExact) {
    // In many pool shapes, the answer succeeds and one aligned step more fails.
    for (size_t hole : {16u, 120u, 128u, 1000u, 5000u, 20000u, 60000u}) {
        SetUp();
        void *a = tlsf_alloc(pool, hole);
        void *wall = tlsf_alloc(pool, 16);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(wall, nullptr);
        void *rest = tlsf_alloc(pool, largest_free_request(pool)); // fill the tail
        ASSERT_NE(rest, nullptr) << hole;
        tlsf_free(pool, a); // now the hole is the largest free block
        size_t fit = largest_free_request(pool);
        EXPECT_GE(fit, hole - hole / 16 - 8) << hole; // within one size class of the hole
        EXPECT_EQ(tlsf_alloc(pool, fit + 8), nullptr) << hole;
        void *p = tlsf_alloc(pool, fit);
        EXPECT_NE(p, nullptr) << hole;
    }
}

TEST(TlsfEdgeTest, TooSmallRangeAndOddRequests) {
    alignas(8) uint8_t small[64];
    EXPECT_EQ(tlsf_init(small, sizeof small), nullptr);
    alignas(8) static uint8_t mem[4096];
    tlsf_t pool = tlsf_init(mem + 3, sizeof mem - 3); // unaligned start is aligned up
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(tlsf_alloc(pool, 0), nullptr);
    EXPECT_EQ(tlsf_alloc(pool, (size_t)-1), nullptr);
    EXPECT_EQ(tlsf_alloc(pool, 8192), nullptr);
    tlsf_free(pool, nullptr);
    EXPECT_EQ(tlsf_fit_size(0), 0u);
}

} // namespace
