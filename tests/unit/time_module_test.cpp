// Native tests of time.sleep: it waits through the supervisor's delay, so queued background
// work runs while a program sleeps, and an exception posted meanwhile (a reload, a keyboard
// interrupt) ends the sleep and is raised from it.
#include <gtest/gtest.h>

#include "py/objmodule.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "tests/unit/objcore_support.h"

namespace {

class TimeModule : public objcore_test::CoreTest {};

ko_obj_t time_attr(qstr name) {
    return ko_load_attr(KO_OBJ_FROM_PTR(&ko_module_time), name);
}

uint64_t now_ms() {
    return port_get_raw_ticks(nullptr) * 1000 / 1024;
}

TEST_F(TimeModule, SleepRunsBackgroundWork) {
    static int runs;
    runs = 0;
    background_callback_t cb{};
    background_callback_add(
        &cb, [](void *) { runs++; }, nullptr);
    uint64_t t0 = now_ms();
    ko_obj_t exc = objcore_test::raised_by(
        [] { ko_call_function_1(time_attr(KO_QSTR_sleep), ko_obj_new_float(0.05f)); });
    EXPECT_EQ(exc, KO_OBJ_NULL);
    EXPECT_EQ(runs, 1);
    EXPECT_GE(now_ms() - t0, 49u);
}

TEST_F(TimeModule, PendingExceptionEndsTheSleepAndIsRaised) {
    ko_obj_t pending = ko_obj_new_exception(&ko_type_KeyboardInterrupt);
    KO_STATE_THREAD(ko_pending_exception) = pending;
    uint64_t t0 = now_ms();
    ko_obj_t exc = objcore_test::raised_by(
        [] { ko_call_function_1(time_attr(KO_QSTR_sleep), KO_OBJ_NEW_SMALL_INT(30)); });
    EXPECT_EQ(exc, pending);
    EXPECT_LT(now_ms() - t0, 1000u); // not the 30 seconds asked for
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_NULL);
}

} // namespace
