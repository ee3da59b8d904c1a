// The prompt's pure helpers: the rule that decides whether typed input needs another line, and
// the editor's cursor-left sequences as the terminal receives them.
#include <gtest/gtest.h>

#include <string>

#include "console_capture.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"

namespace {

TEST(ReplContinueTest, Table) {
    struct Case {
        const char *input;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},              // a compound statement asks for its body
        {"if x:\n    pass", true},    // ... and for more after it
        {"if x:\n    pass\n", false}, // until an empty line ends it
        {"ifx = 1", false},           // a word merely starting with a keyword
        {"if(x): pass", true},        // a keyword followed by a non-identifier character
        {"while", true},              // a keyword alone
        {"@dec", true},
        {"class C: pass", true},
        {"classy = 2", false},
        {"f(1,", true}, // open brackets of each kind
        {"[1,", true},
        {"{1:", true},
        {"f(1)]", false}, // more closing than opening is not open
        {"'abc", false},  // an open plain string: the compiler reports it
        {"\"abc", false},
        {"'''abc", true}, // an open triple-quoted string
        {"\"\"\"a\nb", true},
        {"'''a'''", false},
        {"'''a\"\"\"'", true},      // other quotes inside a triple string are ordinary
        {"x = '(' + \"[\"", false}, // brackets inside strings do not count
        {"x = '\\'('", false},      // an escaped quote inside a string
        {"'a\\\\'(", true},         // an escaped backslash does not hide the closing quote
        {"x = 1 + \\", true},       // a final backslash
        {"s = 'a\\", true},         // ... also inside an open plain string
        {"for i in x:\n", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ko_repl_continue_with_input(c.input), c.more) << "input: " << c.input;
    }
}

TEST(ReadlineTest, CursorBack) {
    console_output_of([] { serial_early_init(); });
    struct Case {
        size_t n;
        std::string wire;
    } cases[] = {
        {0, ""},
        {1, "\b"},
        {4, "\b\b\b\b"},
        {5, "\033[5D"},
        {1000, "\033[1000D"},
        {123456, "\033[123456D"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(console_output_of([&] { ko_hal_move_cursor_back(c.n); }), c.wire)
            << "n = " << c.n;
    }
}

} // namespace
