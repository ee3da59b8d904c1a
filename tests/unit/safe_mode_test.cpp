// The saved-word protocol of safe mode: a marked reason survives exactly one boot, a marker
// without a reason is no reason, and the power-on wait leaves the word as it found it.
#include <gtest/gtest.h>

#include <string>

#include "console_capture.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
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
        {0xAC0011AF, SAFE_MODE_NONE, 0xAC0011AF, true}, // wrong marker: no reason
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

TEST(SafeModeTest, SecondCrashInSafeModeHaltsWithoutAReset) {
    // Crash-class reasons in crash-class safe mode stop the board; brown-out on either side
    // still resets.
    set_safe_mode(SAFE_MODE_NO_HEAP);
    EXPECT_EXIT(reset_into_safe_mode(SAFE_MODE_HARD_FAULT), ::testing::ExitedWithCode(3),
                "crashed again");
    set_safe_mode(SAFE_MODE_BROWNOUT);
    EXPECT_EXIT(reset_into_safe_mode(SAFE_MODE_HARD_FAULT), ::testing::ExitedWithCode(3),
                "reset requested");
    set_safe_mode(SAFE_MODE_NONE);
}

TEST(SafeModeTest, MessageLayout) {
    console_output_of([] { serial_early_init(); });
    const std::string head = "\r\nYou are in safe mode because:\r\n";
    const std::string crash = "Kestrel core code crashed hard. Whoops!\r\n";
    const std::string issue = "\r\nPlease file an issue with your program at "
                              "https://github.com/norvane/kestrel/issues.";
    const std::string tail = "\r\nPress reset to exit safe mode.\r\n";
    const std::string fallback = "Unknown reason.\r\n";
    struct Case {
        safe_mode_t reason;
        bool crash_block;
        bool fallback_line;
    } cases[] = {
        {SAFE_MODE_BROWNOUT, false, false},
        {SAFE_MODE_FLASH_WRITE_FAIL, true, false},
        {SAFE_MODE_GC_ALLOC_OUTSIDE_VM, true, false},
        {SAFE_MODE_HARD_FAULT, true, false},
        {SAFE_MODE_INTERRUPT_ERROR, true, false},
        {SAFE_MODE_MANUAL, true, true},
        {SAFE_MODE_NLR_JUMP_FAIL, true, false},
        {SAFE_MODE_NO_KESTRELFS, false, false},
        {SAFE_MODE_NO_HEAP, true, false},
        {SAFE_MODE_PROGRAMMATIC, false, false},
        {SAFE_MODE_SAFEMODE_PY_ERROR, false, false},
        {SAFE_MODE_SDK_FATAL_ERROR, true, false},
        {SAFE_MODE_STACK_OVERFLOW, false, false},
        {SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO, false, false},
        {SAFE_MODE_USB_TOO_MANY_ENDPOINTS, false, false},
        {SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES, false, false},
        {SAFE_MODE_USER, false, false},
        {SAFE_MODE_WATCHDOG, false, false},
        {(safe_mode_t)19, true, true},
        {(safe_mode_t)200, true, true},
    };
    EXPECT_EQ(console_output_of([] { print_safe_mode_message(SAFE_MODE_NONE); }), "");
    std::string lines[256];
    for (const auto &c : cases) {
        std::string out = console_output_of([&] { print_safe_mode_message(c.reason); });
        SCOPED_TRACE(std::to_string(c.reason) + ": " + out);
        ASSERT_EQ(out.compare(0, head.size(), head), 0);
        ASSERT_GT(out.size(), head.size() + tail.size());
        ASSERT_EQ(out.compare(out.size() - tail.size(), tail.size(), tail), 0);
        std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
        if (c.crash_block) {
            ASSERT_EQ(middle.compare(0, crash.size(), crash), 0);
            ASSERT_GT(middle.size(), crash.size() + issue.size());
            ASSERT_EQ(middle.compare(middle.size() - issue.size(), issue.size(), issue), 0);
            middle = middle.substr(crash.size(), middle.size() - crash.size() - issue.size());
        }
        // One line of text of the reason's own.
        EXPECT_EQ(middle.find("\r\n"), middle.size() - 2);
        EXPECT_EQ(middle == fallback, c.fallback_line);
        lines[c.reason] = middle;
    }
    // Every reason with a line of its own says something different.
    for (const auto &a : cases) {
        for (const auto &b : cases) {
            if (a.reason < b.reason && !a.fallback_line && !b.fallback_line) {
                EXPECT_NE(lines[a.reason], lines[b.reason]) << a.reason << " " << b.reason;
            }
        }
    }
}

} // namespace
