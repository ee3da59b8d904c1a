// The console as the wire sees it: line ends through both layers, the status line's escape
// sequences and its console switch, and the safe-mode explanation.
#include <gtest/gtest.h>

#include "console_capture.h"
#include "genhdr/kversion.generated.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/translate.h"

// The run loop's record of the file being run, which the status line shows.
extern const char *_current_executing_filename;

namespace {

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        console_output_of([] { serial_early_init(); }); // the set-up line and first-write wait
    }
};

TEST_F(ConsoleTest, LineEndsOnTheWire) {
    struct Case {
        bool cooked;
        std::string in, wire;
    } cases[] = {
        {true, "a\nb\n", "a\r\nb\r\n"},
        {true, "\n\n", "\r\n\r\n"},
        {true, "x\r\ny", "x\r\ny"},
        {false, "a\nb", "a\r\nb"},           // raw writes are converted at the bottom
        {false, "a\r\nb\r\n", "a\r\nb\r\n"}, // already converted: unchanged
        {false, "\r", "\r"},
    };
    for (const auto &c : cases) {
        std::string out = console_output_of([&] {
            if (c.cooked)
                ko_hal_stdout_tx_strn_cooked(c.in.data(), c.in.size());
            else
                ko_hal_stdout_tx_strn(c.in.data(), c.in.size());
        });
        EXPECT_EQ(out, c.wire) << c.in;
    }
    // A "\r" ending one write and the "\n" starting the next make one line end.
    EXPECT_EQ(console_output_of([] {
                  ko_hal_stdout_tx_str("a\r");
                  ko_hal_stdout_tx_str("\nb");
              }),
              "a\r\nb");
}

TEST_F(ConsoleTest, CompressedTextsAreCooked) {
    EXPECT_EQ(
        console_output_of([] { serial_write_compressed(KO_ERROR_TEXT("\nCode done running.\n")); }),
        "\r\nCode done running.\r\n");
}

TEST_F(ConsoleTest, StatusLineAndItsConsoleSwitch) {
    supervisor_status_bar_init();
    _current_executing_filename = "test.py";
    const std::string line =
        std::string("\033]0;\xF0\x9F\x90\x8D") + "test.py | " + KORU_GIT_TAG + "\033\\";
    EXPECT_EQ(console_output_of([] { supervisor_status_bar_update(); }), line);
    // Turning the console flag off clears the title once and writes nothing more.
    EXPECT_EQ(console_output_of([] { supervisor_status_bar_set_console(false); }), "\033]0;\033\\");
    EXPECT_EQ(console_output_of([] { supervisor_status_bar_update(); }), "");
    // Back on: cleared (a line was written before) and written again at once.
    EXPECT_EQ(console_output_of([] { supervisor_status_bar_set_console(true); }),
              "\033]0;\033\\" + line);
    // While suspended an update waits for the resume and the next background pass.
    supervisor_status_bar_suspend();
    EXPECT_EQ(console_output_of([] { supervisor_status_bar_update(); }), "");
    supervisor_status_bar_resume();
    EXPECT_EQ(console_output_of([] { background_callback_run_all(); }), line);
    EXPECT_EQ(console_output_of([] { background_callback_run_all(); }), "");
    _current_executing_filename = nullptr;
    EXPECT_EQ(console_output_of([] { supervisor_status_bar_update(); }),
              std::string("\033]0;\xF0\x9F\x90\x8D") + "Done | " + KORU_GIT_TAG + "\033\\");
}

TEST_F(ConsoleTest, SafeModeExplanation) {
    EXPECT_EQ(console_output_of([] { print_safe_mode_message(SAFE_MODE_NONE); }), "");
    std::string fs = console_output_of([] { print_safe_mode_message(SAFE_MODE_NO_KESTRELFS); });
    EXPECT_EQ(fs.rfind("\r\nYou are in safe mode because:\r\n", 0), 0u) << fs;
    EXPECT_NE(fs.find("filesystem"), std::string::npos) << fs;
    EXPECT_EQ(fs.find("crashed hard"), std::string::npos) << fs;
    EXPECT_TRUE(fs.size() > 34 &&
                fs.compare(fs.size() - 34, 34, "\r\nPress reset to exit safe mode.\r\n") == 0)
        << fs;
    // Crash reasons, including values past the table, get the crash block and the issue line.
    for (int reason :
         {(int)SAFE_MODE_HARD_FAULT, (int)SAFE_MODE_MANUAL, (int)SAFE_MODE_SDK_FATAL_ERROR, 99}) {
        std::string out = console_output_of([&] { print_safe_mode_message((safe_mode_t)reason); });
        EXPECT_NE(out.find("Kestrel core code crashed hard. Whoops!\r\n"), std::string::npos)
            << reason;
        EXPECT_NE(out.find("\r\nPlease file an issue with your program at "), std::string::npos)
            << reason;
    }
}

} // namespace
