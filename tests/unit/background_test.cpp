// Background callbacks, delays and auto-reload timing.
#include <gtest/gtest.h>

#include <string>

#include "py/koconfig.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

namespace {

int runs;
background_callback_t requeuing;

void count(void *data) {
    ++*static_cast<int *>(data);
}
void requeue(void *) {
    ++runs;
    background_callback_add(&requeuing, requeue, nullptr);
}

uint64_t now_subticks() {
    uint8_t sub;
    uint64_t t = port_get_raw_ticks(&sub);
    return t << 5 | sub;
}

TEST(BackgroundTest, QueuedTwiceRunsOnce) {
    int n = 0;
    background_callback_t cb{};
    background_callback_add(&cb, count, &n);
    background_callback_add(&cb, count, &n);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(n, 1);
}

TEST(BackgroundTest, SelfQueuingRunsOncePerDrain) {
    runs = 0;
    background_callback_add(&requeuing, requeue, nullptr);
    background_callback_run_all();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(runs, 2);
    background_callback_reset(); // not on the collected heap: stays queued
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(runs, 3);
    requeuing.fun = nullptr; // a record without a function runs nothing
    background_callback_run_all();
    EXPECT_EQ(runs, 3);
}

TEST(BackgroundTest, OrderIsQueueOrder) {
    static std::string order;
    order.clear();
    background_callback_t a{}, b{}, c{};
    auto mark = [](void *d) { order += *static_cast<const char *>(d); };
    static const char A = 'a', B = 'b', C = 'c';
    background_callback_add(&b, mark, (void *)&B);
    background_callback_add(&a, mark, (void *)&A);
    background_callback_add(&c, mark, (void *)&C);
    background_callback_run_all();
    EXPECT_EQ(order, "bac");
}

TEST(DelayTest, WaitsWholeSubticks) {
    uint64_t t0 = now_subticks();
    ko_hal_delay_ms(0);
    uint64_t t1 = now_subticks();
    EXPECT_LE(t1 - t0, 2u); // the two clock reads only
    ko_hal_delay_ms(1);
    uint64_t t2 = now_subticks();
    EXPECT_GE(t2 - t1, 32u); // 32768 / 1000 rounded down
    ko_hal_delay_ms(100);
    EXPECT_GE(now_subticks() - t2, 3276u);
}

TEST(DelayTest, PendingExceptionCutsTheWaitShort) {
    static int dummy;
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&dummy);
    uint64_t t0 = now_subticks();
    ko_hal_delay_ms(1000);
    EXPECT_LE(now_subticks() - t0, 2u);
    EXPECT_NE(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_NULL); // left for the poll point
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
}

TEST(AutoreloadTest, ReadyAfterTheDelay) {
    struct Case {
        uint32_t trigger, now;
        bool ready;
    } cases[] = {
        {1, 752, true},
        {1, 751, false},
        {1000, 1750, false},
        {1000, 1751, true},
        {0xffffff00u, 496, true},  // the clock wrapped: 496 + 255 = 751 ms later
        {0xffffff00u, 495, false}, // 750 ms: not yet
    };
    for (const auto &c : cases) {
        EXPECT_EQ(autoreload_elapsed_ms(c.trigger, c.now) > KESTRELFS_AUTORELOAD_DELAY_MS, c.ready)
            << c.trigger << " " << c.now;
    }
    EXPECT_EQ(autoreload_elapsed_ms(0xffffff00u, 0x10), 0x10u + 0xffu);
}

TEST(AutoreloadTest, NoTriggerNothingReady) {
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
}

} // namespace
