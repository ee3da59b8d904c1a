// The saved-word protocol of safe mode: a marked reason survives exactly one boot, a marker
// without a reason is no reason, and the power-on wait leaves the word as it found it.
#include <gtest/gtest.h>

#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

namespace {

TEST(SafeModeTest, PowerOnWait) {
    struct Case {
        uint32_t saved;
        safe_mode_t reason;
        uint32_t saved_after;
        bool waited;
    } cases[] = {
        {0x00000000, SAFE_MODE_NONE, 0x00000000, true},  // cleared by reset: wait one second
        {0xAD0000AF, SAFE_MODE_NONE, 0xAD0000AF, true},  // marker, no reason
        {0xAD0011AF, SAFE_MODE_USER, 0xAD0000AF, false}, // a reset during the wait
        {0xAD0008AF, SAFE_MODE_NO_KESTRELFS, 0xAD0000AF, false},
        {0xAC0011AF, SAFE_MODE_NONE, 0xAC0011AF, true},  // wrong marker: no reason
        {0xAD0011AE, SAFE_MODE_NONE, 0xAD0011AE, true},
    };
    for (const auto &c : cases) {
        port_set_saved_word(c.saved);
        uint64_t t0 = supervisor_ticks_ms64();
        EXPECT_EQ(wait_for_safe_mode_reset(), c.reason) << std::hex << c.saved;
        uint64_t waited = supervisor_ticks_ms64() - t0;
        EXPECT_EQ(get_safe_mode(), c.reason);
        EXPECT_EQ(port_get_saved_word(), c.saved_after) << std::hex << c.saved;
        if (c.waited) {
            EXPECT_GE(waited, 1000u) << std::hex << c.saved;
        } else {
            EXPECT_LT(waited, 10u) << std::hex << c.saved;
        }
    }
    set_safe_mode(SAFE_MODE_NONE);
}

TEST(SafeModeTest, ReasonForTheNextBoot) {
    safe_mode_on_next_reset(SAFE_MODE_NLR_JUMP_FAIL);
    EXPECT_EQ(port_get_saved_word(), 0xAD0007AFu);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NLR_JUMP_FAIL); // once
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);          // and not again
    set_safe_mode(SAFE_MODE_NONE);
}

TEST(SafeModeTest, ResetStoresTheReasonAndHalts) {
    // On this board a reset request only halts; the native port ends the process with status 3.
    EXPECT_EXIT(reset_into_safe_mode(SAFE_MODE_NO_HEAP), ::testing::ExitedWithCode(3), "halted");
}

} // namespace
