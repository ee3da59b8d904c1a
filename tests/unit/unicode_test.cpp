// UTF-8 walking and validation, and the ASCII character classes.
#include <gtest/gtest.h>

#include <string>

#include "py/misc.h"
#include "py/unicode.h"

namespace {

// Checks the UTF-8 helpers on byte strings and the unichar helpers on bare code points. The byte
// tests pass a pointer from U together with an explicit size, so a sequence can be cut short by
// its length alone. That pointer borrows the string's storage and lasts only while the string
// lives unchanged.
const uint8_t *U(const std::string &s) {
    return (const uint8_t *)s.data();
}

TEST(Utf8, CheckAcceptsWellFormedSequencesOnly) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"a\xc3\xa9z", true},       // 2-byte
        {"\xe2\x82\xac", true},     // 3-byte
        {"\xf0\x9f\x98\x80", true}, // 4-byte
        {"\xc0\x80", true},         // overlong forms are not rejected
        {"\xed\xa0\x80", true},     // nor surrogates
        {"\x80", false},            // continuation with no lead
        {"a\xbf", false},
        {"\xc3", false}, // ends inside a character
        {"\xe2\x82", false},
        {"\xf0\x9f\x98", false},
        {"\xc3z", false}, // lead followed by a non-continuation byte
        {"\xe2\x82z", false},
        {"\xf8\x80\x80\x80\x80", false}, // no byte above 0xf7
        {"\xff", false},
        {"\xc3\xa9\xa9", false}, // one continuation too many
    };
    for (const auto &c : cases) {
        // The failure message gives the size because the text itself may not be printable UTF-8.
        // Rows are built from C literals, so a NUL inside one would cut it short.
        EXPECT_EQ(utf8_check(U(c.text), c.text.size()), c.ok)
            << "text of " << c.text.size() << " bytes";
    }
}

TEST(Utf8, WalkingCountsCharacterStarts) {
    // The characters take 1, 2, 3, 4 and 1 bytes, 11 in all. A hex escape takes in every hex digit
    // after it, so a letter from a to f could not directly follow \x80 as z does.
    const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"; // a é € 😀 z
    const uint8_t *p = U(s);
    EXPECT_EQ(utf8_charlen(p, s.size()), 5u);
    EXPECT_EQ(utf8_charlen(p, 0), 0u);
    // Each offset is the sum of the widths before it: 1 + 2 + 3 puts the 4-byte character at 6.
    // Its code comes from the payload bits, as c3 a9 gives (3 << 6) | 0x29 = 0xe9.
    struct Step {
        size_t offset;
        unichar code;
    } steps[] = {{0, 'a'}, {1, 0xe9}, {3, 0x20ac}, {6, 0x1f600}, {10, 'z'}};
    const uint8_t *q = p;
    size_t index = 0;
    for (const auto &st : steps) {
        EXPECT_EQ(q - p, (ptrdiff_t)st.offset);
        EXPECT_EQ(utf8_get_char(q), st.code) << "at byte " << st.offset;
        // The index counts characters, not bytes: byte 6 is index 3.
        EXPECT_EQ(utf8_ptr_to_index(p, q), index);
        q = utf8_next_char(q);
        ++index;
    }
    EXPECT_EQ(q, p + s.size());
}

// The rows probe range edges: '@' and '[' adjoin 'A' and 'Z', and 'g' is the first letter past the
// hex digits.
TEST(Unichar, ClassesAreAsciiOnly) {
    struct Case {
        unichar c;
        bool space, alpha, digit, xdigit, upper, lower, ident;
    } cases[] = {
        {' ', 1, 0, 0, 0, 0, 0, 0},  {'\t', 1, 0, 0, 0, 0, 0, 0},   {'\v', 1, 0, 0, 0, 0, 0, 0},
        {'\f', 1, 0, 0, 0, 0, 0, 0}, {'\r', 1, 0, 0, 0, 0, 0, 0},   {'\n', 1, 0, 0, 0, 0, 0, 0},
        {'a', 0, 1, 0, 1, 0, 1, 1},  {'F', 0, 1, 0, 1, 1, 0, 1},    {'g', 0, 1, 0, 0, 0, 1, 1},
        {'Z', 0, 1, 0, 0, 1, 0, 1},  {'0', 0, 0, 1, 1, 0, 0, 1},    {'9', 0, 0, 1, 1, 0, 0, 1},
        {'_', 0, 0, 0, 0, 0, 0, 1},  {'@', 0, 0, 0, 0, 0, 0, 0},    {'[', 0, 0, 0, 0, 0, 0, 0},
        {0x7f, 0, 0, 0, 0, 0, 0, 0}, {0xa0, 0, 0, 0, 0, 0, 0, 0},   {0xe9, 0, 0, 0, 0, 0, 0, 0},
        {0xc9, 0, 0, 0, 0, 0, 0, 0}, {0x3000, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Comparing with a bool means a predicate must yield exactly 0 or 1, not just any nonzero
        // value.
        EXPECT_EQ(unichar_isspace(c.c), c.space) << c.c;
        EXPECT_EQ(unichar_isalpha(c.c), c.alpha) << c.c;
        EXPECT_EQ(unichar_isdigit(c.c), c.digit) << c.c;
        EXPECT_EQ(unichar_isxdigit(c.c), c.xdigit) << c.c;
        EXPECT_EQ(unichar_isupper(c.c), c.upper) << c.c;
        EXPECT_EQ(unichar_islower(c.c), c.lower) << c.c;
        EXPECT_EQ(unichar_isident(c.c), c.ident) << c.c;
    }
}

TEST(Unichar, CaseChangesAsciiLettersOnly) {
    EXPECT_EQ(unichar_toupper('a'), (unichar)'A');
    EXPECT_EQ(unichar_toupper('z'), (unichar)'Z');
    EXPECT_EQ(unichar_toupper('A'), (unichar)'A');
    // '{' directly follows 'z', so a range check one too wide would change it.
    EXPECT_EQ(unichar_toupper('{'), (unichar)'{');
    EXPECT_EQ(unichar_toupper(0xe9), (unichar)0xe9);
    EXPECT_EQ(unichar_tolower('Q'), (unichar)'q');
    EXPECT_EQ(unichar_tolower('@'), (unichar)'@');
    EXPECT_EQ(unichar_tolower(0xc9), (unichar)0xc9);
}

TEST(Unichar, HexDigitValues) {
    const char *digits = "0123456789abcdef";
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(unichar_xdigit_value(digits[i]), i);
        // toupper leaves 0 to 9 alone, so only the letters gain a second case here.
        EXPECT_EQ(unichar_xdigit_value(toupper(digits[i])), i);
    }
}

} // namespace
