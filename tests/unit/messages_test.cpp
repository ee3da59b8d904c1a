// Compressed message texts: every message gathered from the sources decompresses back to its
// source text, and the code tables are a valid canonical code of at most 13 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/romtext.h"

namespace {

ko_rom_error_text_t record(size_t i) {
    return reinterpret_cast<ko_rom_error_text_t>(&ko_messages::blob[ko_messages::offset[i]]);
}

TEST(MessagesTest, EveryMessageDecompressesToItsText) {
    ASSERT_GT(ko_messages::count, 10u);
    for (size_t i = 0; i < ko_messages::count; ++i) {
        const char *plain = ko_messages::plain[i];
        ko_rom_error_text_t c = record(i);
        ASSERT_EQ(decompress_length(c), std::strlen(plain) + 1) << plain;
        std::string buf(decompress_length(c) + 8, '#');
        decompress(c, buf.data());
        EXPECT_STREQ(buf.c_str(), plain);
        EXPECT_EQ(buf[decompress_length(c)], '#') << "wrote past the text: " << plain;
    }
}

TEST(MessagesTest, MacroNamesTheRecordOfItsLiteral) {
    char buf[64];
    EXPECT_STREQ(decompress(KO_ERROR_TEXT("soft reboot\n"), buf), "soft reboot\n");
    EXPECT_STREQ(decompress(KO_ERROR_TEXT("Done"), buf), "Done");
}

TEST(MessagesTest, EmptyTextReadsNoCode) {
    // A record of length 0 followed by nothing readable still gives "".
    static const uint8_t empty[1] = {0};
    char buf[4] = "xyz";
    decompress(reinterpret_cast<ko_rom_error_text_t>(empty), buf);
    EXPECT_STREQ(buf, "");
}

TEST(MessagesTest, CodeTablesAreCanonicalAndComplete) {
    // Kraft sum over the lengths is exactly 1 for a complete code (or one 1-bit code).
    unsigned long long kraft = 0, symbols = 0;
    for (int len = 1; len <= 13; ++len) {
        kraft += (unsigned long long)ko_messages::lengths[len - 1] << (13 - len);
        symbols += ko_messages::lengths[len - 1];
    }
    EXPECT_EQ(symbols, ko_messages::value_count);
    if (symbols > 1) {
        EXPECT_EQ(kraft, 1ull << 13);
    }
    // Every symbol is a newline or printable ASCII, each once.
    bool seen[256] = {};
    for (size_t i = 0; i < ko_messages::value_count; ++i) {
        uint8_t v = ko_messages::values[i];
        EXPECT_TRUE(v == '\n' || (v >= 32 && v < 127)) << (int)v;
        EXPECT_FALSE(seen[v]) << (int)v;
        seen[v] = true;
    }
}

TEST(MessagesTest, CorruptRecordStopsInsideItsBuffer) {
    // All-ones bits run past the longest code: decoding must end, not run on.
    static const uint8_t bad[] = {5, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    decompress(reinterpret_cast<ko_rom_error_text_t>(bad), buf);
    EXPECT_LE(std::strlen(buf), 5u);
}

} // namespace
