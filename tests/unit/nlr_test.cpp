// Non-local return: jumps across native frames, nested handlers, unwind callbacks, the value
// stack rewound by a jump, callee-saved registers restored, and the machine-stack limit.
#include <string>
#include <vector>

#include "tests/unit/objcore_support.h"

using namespace objcore_test;

namespace {

class NlrTest : public CoreTest {};

__attribute__((noinline)) void jump_from_depth(int depth, void *val) {
    if (depth == 0) {
        nlr_jump(val);
    }
    jump_from_depth(depth - 1, val);
    __asm__ volatile("" ::: "memory"); // not a tail call: every level keeps its frame
}

TEST_F(NlrTest, JumpFromDeepFramesReturnsOneWithTheValue) {
    for (int depth : {0, 1, 7, 200}) {
        nlr_buf_t outer;
        ASSERT_EQ(nlr_push(&outer), 0u);
        nlr_buf_t nlr;
        void *val = (void *)(uintptr_t)(0x1000 + depth * 16);
        volatile int returns = 0; // changed after nlr_push: must live in memory
        unsigned r = nlr_push(&nlr);
        returns = returns + 1;
        if (r == 0) {
            EXPECT_EQ(KO_STATE_THREAD(nlr_top), &nlr);
            jump_from_depth(depth, val);
            ADD_FAILURE() << "jump returned";
        }
        EXPECT_EQ(r, 1u);
        EXPECT_EQ(returns, 2);
        EXPECT_EQ(nlr.ret_val, val);
        EXPECT_EQ(KO_STATE_THREAD(nlr_top), &outer) << "the handler is removed by the jump";
        nlr_pop();
        EXPECT_EQ(KO_STATE_THREAD(nlr_top), nullptr);
    }
}

TEST_F(NlrTest, NestedHandlersAndReraise) {
    std::vector<int> trace;
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            trace.push_back(1);
            nlr_jump((void *)0x40);
        } else {
            trace.push_back(2);
            EXPECT_EQ(inner.ret_val, (void *)0x40);
            EXPECT_EQ(KO_STATE_THREAD(nlr_top), &outer);
            nlr_jump(inner.ret_val); // re-raise after clean-up
        }
        ADD_FAILURE() << "not reached";
        nlr_pop();
    } else {
        trace.push_back(3);
        EXPECT_EQ(outer.ret_val, (void *)0x40);
    }
    EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(KO_STATE_THREAD(nlr_top), nullptr);

    // A handler popped on the normal path is no longer a target.
    nlr_buf_t a;
    ASSERT_EQ(nlr_push(&a), 0u);
    nlr_buf_t b;
    if (nlr_push(&b) == 0) {
        nlr_pop();
    }
    EXPECT_EQ(KO_STATE_THREAD(nlr_top), &a);
    nlr_pop();
}

std::vector<int> callback_log;

struct numbered_node_t {
    nlr_jump_callback_node_t node; // first, so the callback can cast back
    int number;
};

void log_callback(void *ctx) {
    callback_log.push_back(((numbered_node_t *)ctx)->number);
}

__attribute__((noinline)) void register_and_jump(int n) {
    numbered_node_t node = {{nullptr, nullptr}, n};
    nlr_push_jump_callback(&node.node, log_callback);
    if (n < 3) {
        register_and_jump(n + 1);
    }
    nlr_jump((void *)0x10);
}

TEST_F(NlrTest, UnwindCallbacksInsideTheRegionRunNewestFirst) {
    callback_log.clear();
    numbered_node_t outside = {{nullptr, nullptr}, 0};
    nlr_push_jump_callback(&outside.node, log_callback);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        register_and_jump(1);
        nlr_pop();
    }
    EXPECT_EQ(callback_log, (std::vector<int>{3, 2, 1})) << "the older callback does not run";
    EXPECT_EQ(KO_STATE_THREAD(nlr_jump_callback_top), &outside.node);

    nlr_pop_jump_callback(false);
    EXPECT_EQ(callback_log.size(), 3u);
    EXPECT_EQ(KO_STATE_THREAD(nlr_jump_callback_top), nullptr);

    nlr_push_jump_callback(&outside.node, log_callback);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(callback_log.back(), 0) << "popping with true runs it";
}

// A node and a handler in the same frame: their address order is the compiler's choice, so only
// the order of registration may decide. Both layouts are forced here.
TEST_F(NlrTest, CallbacksInTheHandlersFrameFollowRegistrationOrder) {
    callback_log.clear();
    struct {
        numbered_node_t before; // lower address than the handler, registered before it
        nlr_buf_t nlr;
        numbered_node_t after; // higher address, registered inside the region
    } frame = {{{nullptr, nullptr}, 1}, {}, {{nullptr, nullptr}, 2}};
    nlr_push_jump_callback(&frame.before.node, log_callback);
    if (nlr_push(&frame.nlr) == 0) {
        nlr_push_jump_callback(&frame.after.node, log_callback);
        nlr_jump((void *)0x10);
    }
    EXPECT_EQ(callback_log, (std::vector<int>{2}))
        << "only the callback registered inside the region";
    EXPECT_EQ(KO_STATE_THREAD(nlr_jump_callback_top), &frame.before.node);
    nlr_pop_jump_callback(false);
}

TEST_F(NlrTest, JumpRewindsTheValueStack) {
    uint8_t *before = KO_STATE_THREAD(pystack_cur);
    void *kept = nullptr;
    ASSERT_EQ(raised_by([&] { kept = ko_pystack_alloc(24); }), KO_OBJ_NULL);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_pystack_alloc(100);
        ko_pystack_alloc(1);
        nlr_jump((void *)0x20);
    }
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), before + 24) << "only what the region took is released";
    ko_pystack_free(kept);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), before);
}

TEST_F(NlrTest, ValueStackRoundsAndRefusesWhatDoesNotFit) {
    struct Case {
        size_t request;
        size_t taken;
    } cases[] = {{1, 8}, {8, 8}, {9, 16}, {0, 0}, {2047, 2048}};
    for (const auto &c : cases) {
        ko_pystack_free_all();
        ASSERT_EQ(raised_by([&] { ko_pystack_alloc(c.request); }), KO_OBJ_NULL) << c.request;
        EXPECT_EQ(ko_pystack_usage(), c.taken) << c.request;
    }
    ko_pystack_free_all();
    EXPECT_EQ(ko_pystack_limit(), 2048u);
    for (size_t request : {2049u, 4096u, (size_t)-1, (size_t)-8}) {
        ko_pystack_free_all();
        ko_pystack_alloc(8);
        ko_obj_t exc = raised_by([&] { ko_pystack_alloc(request); });
        EXPECT_EQ(describe(exc), "RuntimeError: pystack exhausted") << request;
        EXPECT_EQ(ko_pystack_usage(), 8u) << "nothing is allocated";
    }
}

// A block above the fill pointer was never handed out: freeing it is a firmware fault, caught by
// the assertion, which resets the board (the native port exits with the halted status).
TEST_F(NlrTest, FreeingAboveTheFillPointerFailsTheAssertion) {
    ko_pystack_free_all();
    void *a = nullptr;
    ASSERT_EQ(raised_by([&] { a = ko_pystack_alloc(16); }), KO_OBJ_NULL);
    EXPECT_EXIT(ko_pystack_free((uint8_t *)a + 24), testing::ExitedWithCode(3), "");
    ko_pystack_free(a);
    EXPECT_EQ(ko_pystack_usage(), 0u);
}

// Values live across nlr_push in callee-saved registers or in the frame must be intact after a
// jump from a function that clobbers every callee-saved register.
__attribute__((noinline)) void clobber_and_jump(void) {
#if defined(__i386__)
    __asm__ volatile(
        "movl $0x11111111, %%ebx\n movl $0x22222222, %%esi\n movl $0x33333333, %%edi\n" ::
            : "ebx", "esi", "edi");
#endif
    nlr_jump((void *)0x30);
}

__attribute__((noinline)) uint32_t sum_across_jump(uint32_t seed) {
    uint32_t a = seed * 3, b = seed ^ 0x5a5a5a5a, c = seed + 77, d = seed * seed, e = ~seed;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        clobber_and_jump();
    }
    return a + b + c + d + e;
}

TEST_F(NlrTest, CalleeSavedRegistersAreRestored) {
    for (uint32_t seed : {1u, 0xdeadbeefu, 12345u}) {
        nlr_buf_t guard;
        ASSERT_EQ(nlr_push(&guard), 0u);
        uint32_t expect = seed * 3 + (seed ^ 0x5a5a5a5a) + (seed + 77) + seed * seed + ~seed;
        EXPECT_EQ(sum_across_jump(seed), expect);
        nlr_pop();
    }
}

__attribute__((noinline)) int recurse_checked(int depth) {
    volatile char pad[64];
    pad[0] = (char)depth;
    if (depth < 0) {
        return 0; // never: keeps the compiler from calling this endless
    }
    ko_cstack_check();
    return recurse_checked(depth + 1) + pad[0];
}

TEST_F(NlrTest, StackLimitRaisesAndTheInterpreterContinues) {
    ko_stack_ctrl_init();
    size_t usage_at_start = ko_stack_usage();
    EXPECT_LT(usage_at_start, 256u);
    ko_stack_set_limit(16 * 1024);
    ko_obj_t exc = raised_by([] { recurse_checked(0); });
    EXPECT_EQ(describe(exc), "RuntimeError: maximum recursion depth exceeded");
    EXPECT_EQ(KO_STATE_THREAD(nlr_top), nullptr);
    // The stack is usable again at once.
    exc = raised_by([] { ko_cstack_check(); });
    EXPECT_EQ(exc, KO_OBJ_NULL);
    ko_stack_set_top(thread_stack_top());
    ko_stack_set_limit(1024 * 1024);
}

} // namespace
