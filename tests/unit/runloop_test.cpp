// One interpreter per pass: building and tearing it down gives every byte of the port heap
// back, and the traceback text of the exception that ended a run outlives the pass.
#include <gtest/gtest.h>

#include <cstring>

#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "py/nlr.h"
#include "py/stackctrl.h"
#include "supervisor/shared/run_loop.h"
#include "supervisor/shared/stack.h"

namespace {

class RunLoopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { port_heap_init(); }
};

TEST_F(RunLoopTest, PassesGiveThePortHeapBack) {
    size_t before = port_heap_get_largest_free_size();
    for (int pass = 0; pass < 50; ++pass) {
        start_ko();
        EXPECT_TRUE(_vm_is_running);
        // Something for the collector to hold and drop.
        for (int i = 0; i < 20; ++i)
            ko_obj_new_list(0, nullptr);
        cleanup_after_vm(KO_OBJ_NULL);
        EXPECT_FALSE(_vm_is_running);
        ASSERT_EQ(port_heap_get_largest_free_size(), before) << "pass " << pass;
    }
}

TEST_F(RunLoopTest, SysPathOfAFreshInterpreter) {
    start_ko();
    ko_obj_t path = KO_STATE_VM(sys_mutable)[KO_SYS_MUTABLE_PATH];
    size_t n = 0;
    ko_obj_t *items = nullptr;
    ko_obj_get_array(path, &n, &items);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(items[0], KO_OBJ_NEW_QSTR(KO_QSTR_));
    EXPECT_EQ(items[1], KO_OBJ_NEW_QSTR(KO_QSTR__slash_));
    EXPECT_EQ(items[2], KO_OBJ_NEW_QSTR(KO_QSTR__slash_lib));
    ko_obj_get_array(ko_sys_argv_obj(), &n, &items);
    EXPECT_EQ(n, 0u);
    cleanup_after_vm(KO_OBJ_NULL);
}

TEST_F(RunLoopTest, TracebackTextOutlivesThePass) {
    size_t before = port_heap_get_largest_free_size();
    start_ko();
    ko_obj_t exc = ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("bad value"));
    cleanup_after_vm(exc);
    ASSERT_NE(prev_traceback_string, nullptr);
    EXPECT_STREQ(prev_traceback_string, "ValueError: bad value\n");
    EXPECT_LT(port_heap_get_largest_free_size(), before); // the text lives in the port heap

    // A prompt pass (sentinel) keeps it; a normal end drops it.
    start_ko();
    cleanup_after_vm(KO_OBJ_SENTINEL);
    EXPECT_STREQ(prev_traceback_string, "ValueError: bad value\n");
    start_ko();
    cleanup_after_vm(KO_OBJ_NULL);
    EXPECT_EQ(prev_traceback_string, nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), before);
}

TEST_F(RunLoopTest, ReloadLeavesNoTraceback) {
    start_ko();
    cleanup_after_vm(KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception)));
    EXPECT_EQ(prev_traceback_string, nullptr);
}

// Burns about 200 bytes of machine stack per level until the stack check raises.
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[200];
    frame[0] = (char)depth;
    ko_stack_check();
    if (depth > 1000000) return 0; // never reached: the check raises long before
    return recurse(depth + 1) + frame[0];
}

TEST_F(RunLoopTest, StackLimitStopsRecursionAboveTheGuard) {
    // The board's geometry on the host stack: 25600 bytes with the guard word at the bottom;
    // the check fires 1024 bytes above it, so the guard survives.
    // (The sanitized build scales the stack by four for its larger frames.)
#if defined(__SANITIZE_ADDRESS__)
    constexpr uintptr_t board_stack_bytes = 4 * 25600u;
#else
    constexpr uintptr_t board_stack_bytes = 25600u;
#endif
    stack_init();
    ASSERT_EQ((uintptr_t)port_stack_get_top() - (uintptr_t)port_stack_get_limit(),
              board_stack_bytes);
    start_ko();
    nlr_buf_t nlr;
    bool raised = false;
    if (nlr_push(&nlr) == 0) {
        recurse(0);
        nlr_pop();
    } else {
        raised = true;
        EXPECT_TRUE(ko_obj_is_exception_instance(static_cast<ko_obj_t>(nlr.ret_val)));
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(stack_ok());
    cleanup_after_vm(KO_OBJ_NULL);
}

} // namespace
