// Interned strings: the built-in ids, lookup in the sorted pool, run-time interning with its pool
// growth and shared text chunks, the length limit, the hash, reset and out-of-memory behaviour.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/objcore_support.h"

using namespace objcore_test;

namespace {

class QstrTest : public CoreTest {
  protected:
    // Interns under a handler; KO_QSTRnull and the exception when it raised.
    qstr intern(const std::string &s, ko_obj_t *exc = nullptr) {
        qstr q = KO_QSTRnull;
        ko_obj_t e = raised_by([&] { q = qstr_from_strn(s.data(), s.size()); });
        if (exc != nullptr) {
            *exc = e;
        }
        return q;
    }
};

TEST_F(QstrTest, BuiltinIds) {
    struct Case {
        const char *text;
        qstr id;
    } cases[] = {
        {"", 1},
        {"__dir__", 2},
        {"\n", 3},
        {" ", 4},
        {"<module>", 7},
        {"append", 60},
        {"koru", 115},
        {"utf-8", 161},
        {"<setcomp>", 170},
        {"__sub__", 186},
        {"%#o", 187},
        {"/lib", 189},
        {"{:#b}", 500},
        {"pystack exhausted", KO_QSTR_pystack_space_exhausted},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qstr_find_strn(c.text, strlen(c.text)), c.id) << c.text;
    }
    EXPECT_EQ((unsigned)KO_QSTR_pystack_space_exhausted, 406u);
    EXPECT_EQ((unsigned)KO_QSTRnumber_of, 501u);
    EXPECT_EQ(QSTR_TOTAL(), 501u);
}

// Every built-in name is found under its own id: catches a pool that is not really sorted or a
// bisection that misses the first or last entry.
TEST_F(QstrTest, EveryBuiltinNameRoundTrips) {
    for (qstr q = 2; q < KO_QSTRnumber_of; q++) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        ASSERT_EQ(len, qstr_len(q));
        ASSERT_EQ(strlen(qstr_str(q)), len) << q;
        ASSERT_EQ(qstr_find_strn((const char *)data, len), q) << qstr_str(q);
    }
}

TEST_F(QstrTest, PrefixesOfSortedEntries) {
    const char *absent[] = {"app",    "appen", "appendx", "%",  "%#", "{",
                            "{:#b}x", "a",     "zzz",     "__", "~"};
    for (const char *s : absent) {
        EXPECT_EQ(qstr_find_strn(s, strlen(s)), (qstr)KO_QSTRnull) << s;
    }
    // Only the first len bytes of the argument count.
    EXPECT_EQ(qstr_find_strn("mathx", 4), (qstr)KO_QSTR_math);
    EXPECT_EQ(qstr_find_strn("anything", 0), (qstr)KO_QSTR_);
}

TEST_F(QstrTest, RunTimeIdsStartAt501AndAreStable) {
    EXPECT_EQ(intern("append"), (qstr)KO_QSTR_append);
    EXPECT_EQ(intern("app"), 501u);
    EXPECT_EQ(intern("frobnicate"), 502u);
    EXPECT_EQ(intern("app"), 501u);
    EXPECT_EQ(qstr_find_strn("app", 3), 501u);
    EXPECT_STREQ(qstr_str(502), "frobnicate");
    EXPECT_EQ(qstr_len(502), 10u);
}

TEST_F(QstrTest, PoolGrowthDoublesFrom20) {
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(intern("name" + std::to_string(i)), 501u + i);
    }
    const qstr_pool_t *first = KO_STATE_VM(last_pool);
    EXPECT_EQ(first->alloc, 20u);
    EXPECT_EQ(first->total_prev_len, 501u);
    EXPECT_EQ(first->len, 20u);

    EXPECT_EQ(intern("name20"), 521u);
    const qstr_pool_t *second = KO_STATE_VM(last_pool);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(second->total_prev_len, 521u);
    EXPECT_FALSE(second->is_sorted);

    for (int i = 21; i < 61; i++) {
        ASSERT_EQ(intern("name" + std::to_string(i)), 501u + i);
    }
    EXPECT_EQ(KO_STATE_VM(last_pool)->alloc, 80u);
    EXPECT_EQ(KO_STATE_VM(last_pool)->total_prev_len, 561u);
    // Everything stays reachable and findable after a collection.
    gc_collect();
    for (int i = 0; i < 61; i++) {
        std::string s = "name" + std::to_string(i);
        ASSERT_EQ(qstr_find_strn(s.data(), s.size()), 501u + i) << s;
        ASSERT_STREQ(qstr_str(501 + i), s.c_str());
    }
}

// Texts are packed into chunks. A chunk that cannot grow in place (here the first pool sits right
// after it) is shrunk to what it holds and a new chunk is started; one with free blocks after it
// grows in place.
TEST_F(QstrTest, TextsShareChunks) {
    qstr a = intern("alpha_");
    qstr b = intern("beta_");
    EXPECT_EQ(qstr_str(b), qstr_str(a) + 7) << "consecutive texts are packed with their NULs";
    const char *first = KO_STATE_VM(qstr_last_chunk);
    EXPECT_EQ(first, qstr_str(a)) << "a chunk starts with its first text";
    EXPECT_EQ(KO_STATE_VM(qstr_last_alloc), 128u);

    std::vector<std::string> names;
    size_t used_before_switch = 0;
    int i = 0;
    while (KO_STATE_VM(qstr_last_chunk) == first && i < 10) {
        used_before_switch = KO_STATE_VM(qstr_last_used);
        names.push_back("a_rather_long_name_for_filling_" + std::to_string(i++));
        intern(names.back());
    }
    ASSERT_NE(KO_STATE_VM(qstr_last_chunk), first) << "the first chunk was blocked by the pool";
    EXPECT_EQ(gc_nbytes(first), (used_before_switch + 15) / 16 * 16) << "shrunk to its used bytes";

    const char *second = KO_STATE_VM(qstr_last_chunk);
    while (KO_STATE_VM(qstr_last_alloc) <= 128 && i < 18) {
        names.push_back("a_rather_long_name_for_filling_" + std::to_string(i++));
        intern(names.back());
    }
    EXPECT_EQ(KO_STATE_VM(qstr_last_chunk), second) << "grown in place";
    EXPECT_GT(KO_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_LE(KO_STATE_VM(qstr_last_used), KO_STATE_VM(qstr_last_alloc));

    gc_collect();
    EXPECT_STREQ(qstr_str(a), "alpha_");
    for (size_t k = 0; k < names.size(); k++) {
        EXPECT_EQ(qstr_find_strn(names[k].data(), names[k].size()), 503 + k) << names[k];
    }
}

TEST_F(QstrTest, LengthLimit) {
    ko_obj_t exc = KO_OBJ_NULL;
    qstr q = intern(std::string(255, 'x'), &exc);
    EXPECT_EQ(exc, KO_OBJ_NULL);
    EXPECT_EQ(qstr_len(q), 255u);

    size_t total = QSTR_TOTAL();
    intern(std::string(256, 'y'), &exc);
    EXPECT_EQ(describe(exc), "RuntimeError: name too long");
    EXPECT_EQ(QSTR_TOTAL(), total) << "nothing is stored";
}

TEST_F(QstrTest, Hash) {
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"", 0), 5381u);
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"a", 1), 0xb5c4u);
    EXPECT_EQ(qstr_hash(KO_QSTR_), 5381u);
    // Bytes are unsigned.
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"\xff", 1), ((5381u * 33) ^ 0xffu) & 0xffff);

    // Find a three-byte text whose raw 16-bit hash is 0: it must come out as 1.
    bool found = false;
    for (unsigned c0 = 0; c0 < 256 && !found; c0++) {
        for (unsigned c1 = 0; c1 < 256 && !found; c1++) {
            uint32_t h = (((5381u * 33) ^ c0) * 33 ^ c1) * 33;
            if ((h & 0xff00) == 0) {
                uint8_t t[3] = {(uint8_t)c0, (uint8_t)c1, (uint8_t)(h & 0xff)};
                found = true;
                EXPECT_EQ(qstr_compute_hash(t, 3), 1u);
            }
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(QstrTest, ResetForgetsRunTimeNames) {
    EXPECT_EQ(intern("ephemeral"), 501u);
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("ephemeral", 9), (qstr)KO_QSTRnull);
    EXPECT_EQ(QSTR_TOTAL(), 501u);
    EXPECT_EQ(KO_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(intern("other"), 501u) << "ids are reused after a reset";
    EXPECT_EQ(qstr_find_strn("append", 6), (qstr)KO_QSTR_append);
}

TEST_F(QstrTest, OutOfMemoryKeepsStateConsistent) {
    intern("before");
    gc_lock();
    ko_obj_t exc = KO_OBJ_NULL;
    // Needs a new chunk: the current one cannot grow while the heap is locked.
    intern(std::string(200, 'z'), &exc);
    gc_unlock();
    // With the heap locked even the message cannot be allocated: the emergency record is used.
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(QSTR_TOTAL(), 502u);
    EXPECT_EQ(qstr_find_strn("before", 6), 501u);
    EXPECT_EQ(intern("after"), 502u);
    EXPECT_STREQ(qstr_str(502), "after");
}

// Interning until the heap (and the port heap it grows from) is exhausted: the error is a
// MemoryError, every name interned before it still resolves, before and after a collection, and
// the chunk being filled, if any, is a live block.
TEST_F(QstrTest, InterningUntilMemoryRunsOut) {
    ko_obj_t exc = KO_OBJ_NULL;
    int n = 0;
    char name[40];
    while (exc == KO_OBJ_NULL && n < 200000) {
        snprintf(name, sizeof(name), "exhaust_the_heap_with_name_%06d", n);
        intern(name, &exc);
        if (exc == KO_OBJ_NULL) {
            n++;
        }
    }
    ASSERT_NE(exc, KO_OBJ_NULL) << "the heap never ran out";
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(QSTR_TOTAL(), 501u + n) << "the failed name took no id";
    if (KO_STATE_VM(qstr_last_chunk) != nullptr) {
        EXPECT_NE(gc_nbytes(KO_STATE_VM(qstr_last_chunk)), 0u);
    }
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < n; i += 97) {
            snprintf(name, sizeof(name), "exhaust_the_heap_with_name_%06d", i);
            ASSERT_EQ(qstr_find_strn(name, strlen(name)), 501u + i) << name << " pass " << pass;
        }
        gc_collect();
    }
}

} // namespace
