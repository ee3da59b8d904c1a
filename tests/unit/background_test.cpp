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

// Counts the calls of `requeue`, which is queued with a null data pointer and so has no counter of
// its own. The test that uses it sets it to zero first.
int runs;
// Has static storage because it is still queued when a drain returns; a record on a test's stack
// would leave a dangling entry behind.
background_callback_t requeuing;

void count(void *data) {
    ++*static_cast<int *>(data);
}
// Queues its own record again while it is being run. A drain that went on until the queue was
// empty would never return with this callback.
void requeue(void *) {
    ++runs;
    background_callback_add(&requeuing, requeue, nullptr);
}

// Joins ticks and subticks into one number so that times can be subtracted. There are 32 subticks
// to a tick and 32768 to a second: tick 3, subtick 4 gives 3 * 32 + 4 = 100.
uint64_t now_subticks() {
    uint8_t sub;
    uint64_t t = port_get_raw_ticks(&sub);
    return t << 5 | sub;
}

TEST(BackgroundTest, QueuedTwiceRunsOnce) {
    int n = 0;
    background_callback_t cb{};
    background_callback_add(&cb, count, &n);
    // Adding a record that is already waiting must not queue it a second time, so the drain below
    // calls `count` once and n is 1.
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
    // The last run of `requeue` has put the record back, so it is still queued here. Clearing the
    // function also ends the cycle of requeuing.
    requeuing.fun = nullptr; // a record without a function runs nothing
    background_callback_run_all();
    EXPECT_EQ(runs, 3);
}

TEST(BackgroundTest, OrderIsQueueOrder) {
    // Static because `mark` must convert to a plain function pointer, which a lambda with captures
    // cannot do. It is cleared first in case the test is repeated in one process.
    static std::string order;
    order.clear();
    background_callback_t a{}, b{}, c{};
    auto mark = [](void *d) { order += *static_cast<const char *>(d); };
    static const char A = 'a', B = 'b', C = 'c';
    // Queued as b, a, c, so neither the order of declaration nor that of the letters would pass by
    // accident. The records are on the stack and must be drained before the test returns.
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
    // 100 ms is 3276.8 subticks, rounded down to 3276. Only a lower bound is checked, as a wait
    // may run longer.
    EXPECT_GE(now_subticks() - t2, 3276u);
}

TEST(DelayTest, PendingExceptionCutsTheWaitShort) {
    static int dummy;
    // Only the address of `dummy` matters: it makes the pending exception non-null. A full wait
    // would take 32768 subticks, far above the 2 allowed below.
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&dummy);
    uint64_t t0 = now_subticks();
    ko_hal_delay_ms(1000);
    EXPECT_LE(now_subticks() - t0, 2u);
    EXPECT_NE(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_NULL); // left for the poll point
    // The pending exception is shared state; left set, it would cut short the delays of later
    // tests.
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
        // The comparison is strict: with the trigger at 1, a clock of 751 gives 750 ms and is not
        // ready, while 752 gives 751 and is.
        EXPECT_EQ(autoreload_elapsed_ms(c.trigger, c.now) > KESTRELFS_AUTORELOAD_DELAY_MS, c.ready)
            << c.trigger << " " << c.now;
    }
    // Across the wrap the result is now + (0xffffffff - trigger) = 16 + 255 = 271. A plain 32-bit
    // subtraction gives 272 and would fail here, and also in the 495 row above.
    EXPECT_EQ(autoreload_elapsed_ms(0xffffff00u, 0x10), 0x10u + 0xffu);
}

TEST(TickTest, Conversions) {
    struct Case {
        uint64_t ticks, ms;
    } to_ms[] = {
        {0, 0},
        {1, 0},
        {2, 1},
        {1023, 999},
        {1024, 1000},
        {1025, 1000},
        {(1ull << 32), 4194304000ull},
        {(1ull << 40) + 512, 1073741824500ull}, // past the 32-bit counter: 64-bit arithmetic
    };
    // 1024 ticks make 1000 ms, rounded down: 2 ticks are 1.95 ms and give 1.
    for (const auto &c : to_ms)
        EXPECT_EQ(supervisor_ticks_to_ms(c.ticks), c.ms) << c.ticks;
    struct Delay {
        uint32_t ms;
        uint64_t subticks;
    } delays[] = {{0, 0},       {1, 32},       {2, 65},
                  {999, 32735}, {1000, 32768}, {0xffffffffu, 140737488322ull}};
    // ms * 32768 / 1000, rounded down: 2 ms is 65.536 and gives 65. The largest argument needs a
    // 64-bit product.
    for (const auto &d : delays)
        EXPECT_EQ(supervisor_ms_to_subticks(d.ms), d.subticks) << d.ms;
    struct Wrap {
        uint64_t ms;
        uint32_t ticks_ms;
    } wraps[] = {
        {0, 536805376},     // just below 2^29 at power-on
        {65535, 536870911}, // the last value before the wrap
        {65536, 0},         // wraps after 65.536 s
        {65537, 1},
        {65536 + (1u << 29), 0}, // and then every 2^29 ms
        {(1ull << 40), (uint32_t)(((1ull << 40) + 0x1FFF0000) % (1u << 29))},
    };
    // The result is (ms + 0x1FFF0000) modulo 2^29. Adding 65536 to 0x1FFF0000 gives exactly 2^29,
    // hence the 0 in that row.
    for (const auto &w : wraps)
        EXPECT_EQ(supervisor_ticks_ms_wrapped(w.ms), w.ticks_ms) << w.ms;
}

TEST(AutoreloadTest, NoTriggerNothingReady) {
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    // A suspended reload stays pending but must not become ready. The resume below names the same
    // reason, so the suspension does not carry over to other tests.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
}

} // namespace
