// Console line-end conversion, alone and in its two layers (cooked output over the UART
// writer): every "\n" reaches the wire as exactly "\r\n".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "supervisor/shared/line_ends.h"

namespace {

std::string convert(const std::string &in, bool prev_cr = false, int *runs = nullptr) {
    std::string out;
    int n = 0;
    line_ends_convert(
        in.data(), in.size(),
        [&](const char *s, size_t len) {
            out.append(s, len);
            ++n;
        },
        prev_cr);
    if (runs) *runs = n;
    return out;
}

TEST(LineEndsTest, Table) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a\n", "a\r\n"},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\nb", "a\r\nb"},
        {"\r\n\r\n", "\r\n\r\n"},
        {"a\rb\n", "a\rb\r\n"},
        {"\r", "\r"},
        {"x\n\r\ny\n", "x\r\n\r\ny\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convert(c.in), c.out) << c.in;
}

TEST(LineEndsTest, RunsEndBeforeTheNewline) {
    int runs = 0;
    EXPECT_EQ(convert("ab\ncd", false, &runs), "ab\r\ncd");
    EXPECT_EQ(runs, 3); // "ab", "\r", "\ncd"
}

TEST(LineEndsTest, CarriageReturnOfThePreviousWriteCounts) {
    EXPECT_EQ(convert("\nx", true), "\nx");
    EXPECT_EQ(convert("\nx", false), "\r\nx");
}

TEST(LineEndsTest, TwoLayersGiveOneCarriageReturn) {
    // The cooked layer converts each text on its own and hands its runs down; the bottom layer
    // remembers the last byte it sent.
    for (const char *text : {"a\nb\n", "\n\n\n", "x\r\ny\n", "Code done running.\n"}) {
        std::string wire;
        bool last_cr = false;
        auto bottom = [&](const char *s, size_t n) {
            wire += convert(std::string(s, n), last_cr);
            if (n) last_cr = s[n - 1] == '\r';
        };
        line_ends_convert(text, std::strlen(text), bottom);
        EXPECT_EQ(wire, convert(text)) << text;
    }
}

} // namespace
