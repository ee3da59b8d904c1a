// The string builder and formatted printing: growth rule, UTF-8 appends, cutting and inserting,
// padding from constant runs (with digit grouping), ko_printf directives, the snprintf sink,
// and the integer and float formatters behind %-formatting.

#include "tests/unit/thread_stack.h"
#include <gtest/gtest.h>
#include <pthread.h>
#include <cmath>
#include <cstdio>
#include <string>

#include "py/gc.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Handed to gc_init afresh by each SetUp, so nothing a test allocates carries over to the next.
// Text that a test wants to keep past vstr_clear has to be copied out, as the helpers below do
// with std::string.
alignas(16) uint8_t heap_mem[16384];


class Printing : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing has to come first: it gives each test a blank interpreter state, and a later
        // memset would wipe out what the following lines set up.
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        KO_STATE_THREAD(stack_top) = thread_stack_top();
        qstr_init();
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
    }
    void TearDown() override { gc_deinit(); }
};

// Copies exactly len bytes, so the builder needs no terminating NUL. Calling
// vstr_null_terminated_str here instead could enlarge the buffer and upset the tests that check
// alloc.
std::string str(const vstr_t &v) {
    return std::string(v.buf, v.len);
}

// ---- String builder ----

TEST_F(Printing, BuilderGrowsByRequestPlusSlack) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u) << "room for at least one byte";
    vstr_clear(&v);

    // {initial room, bytes held, bytes appended, room after}
    struct {
        // The expected rooms follow one rule: if the bytes fit, nothing changes; otherwise take
        // len + extra + 16 and go to the next multiple of 8 strictly above it. 8 + 1 + 16 = 25
        // gives 32, and 30 + 10 + 16 = 56 is already a multiple, yet gives 64. In the second row 7
        // + 1 just fills the 8 bytes, so the room stays at 8.
        size_t alloc, len, extra, new_alloc;
    } cases[] = {{8, 8, 1, 32}, {8, 7, 1, 8}, {1, 1, 1, 24}, {32, 30, 10, 64}, {16, 0, 17, 40}};
    for (auto &c : cases) {
        vstr_init(&v, c.alloc);
        std::string held(c.len, 'h');
        // In each row len is no larger than alloc, so this append fits the initial room and any
        // growth seen afterwards comes from the second append alone.
        vstr_add_strn(&v, held.data(), held.size());
        std::string more(c.extra, 'm');
        vstr_add_strn(&v, more.data(), more.size());
        EXPECT_EQ(v.alloc, c.new_alloc) << c.alloc << "/" << c.len << " + " << c.extra;
        EXPECT_EQ(str(v), held + more);
        vstr_clear(&v);
    }
}

TEST_F(Printing, BuilderAppendsCodePointsAsUtf8) {
    struct {
        // The rows sit on the edges between encoded lengths: 0x7f is the last one-byte code, 0x80
        // the first of two bytes, 0x7ff the last of two, 0xffff the last of three, 0x10ffff the
        // largest code point. For 0xe9 the top bits give 0xc0 | 3 = 0xc3 and the low six give 0x80
        // | 0x29 = 0xa9. The expected bytes are a C string, so code point 0 could not be tested
        // this way.
        uint32_t c;
        const char *bytes;
    } cases[] = {{0x41, "A"},
                 {0x7f, "\x7f"},
                 {0x80, "\xc2\x80"},
                 {0xe9, "\xc3\xa9"},
                 {0x7ff, "\xdf\xbf"},
                 {0x20ac, "\xe2\x82\xac"},
                 {0xffff, "\xef\xbf\xbf"},
                 {0x1f600, "\xf0\x9f\x98\x80"},
                 {0x10ffff, "\xf4\x8f\xbf\xbf"}};
    for (auto &c : cases) {
        vstr_t v;
        // Room for one byte means that each longer sequence also has to grow the buffer while
        // being appended.
        vstr_init(&v, 1);
        vstr_add_char(&v, c.c);
        EXPECT_EQ(str(v), c.bytes) << std::hex << c.c;
        vstr_clear(&v);
    }
}

TEST_F(Printing, BuilderCutsAndInserts) {
    struct {
        // A count that runs past the end is trimmed: position 4 with 5 bytes removes just "ef". A
        // position equal to the length, as in {6, 1}, removes nothing, and so does a count of
        // zero.
        size_t pos, n;
        const char *result;
    } cuts[] = {{1, 2, "adef"},   {4, 5, "abcd"}, {4, 2, "abcd"},
                {6, 1, "abcdef"}, {0, 6, ""},     {0, 0, "abcdef"}};
    for (auto &c : cuts) {
        vstr_t v;
        vstr_init(&v, 4);
        vstr_add_str(&v, "abcdef");
        vstr_cut_out_bytes(&v, c.pos, c.n);
        EXPECT_EQ(str(v), c.result) << c.pos << "," << c.n;
        vstr_clear(&v);
    }

    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "ace");
    // The text goes from "ace" to "abce", then "abcde", then "abcdef". Positions refer to the text
    // as it stands after the previous insertion, so reordering these calls changes the result.
    // 0x164 keeps its low byte 0x64, which is 'd'.
    vstr_ins_byte(&v, 1, 'b');
    vstr_ins_char(&v, 3, 0x164); // low byte only: 'd'
    vstr_ins_byte(&v, 100, 'f'); // past the end: appended
    EXPECT_EQ(str(v), "abcdef");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(str(v), "abcd");
    // Four bytes are left and ten are asked for. The length must stop at zero, since an unsigned
    // subtraction would wrap to a huge value.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(Printing, NullTerminationAddsExactlyOneByteWhenFull) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "abcd");
    // Four bytes fill the room of four, so the NUL needs a fifth. It is gained without the slack
    // that ordinary appends add, hence 5 and not a larger rounded size.
    char *s = vstr_null_terminated_str(&v);
    EXPECT_STREQ(s, "abcd");
    EXPECT_EQ(v.alloc, 5u);
    EXPECT_EQ(v.len, 4u) << "the NUL is not counted";
    // Extending adds to the room, not to the text: 5 + 3 = 8, and the returned pointer is the old
    // end of the room, index 5. The length stays 4, so a caller who fills the new bytes must
    // account for them itself. The comparison reads v.buf after the call because growth may move
    // the buffer.
    char *p = vstr_extend(&v, 3);
    EXPECT_EQ(p, v.buf + 5);
    EXPECT_EQ(v.alloc, 8u);
    EXPECT_EQ(v.len, 4u);
    vstr_clear(&v);
}

TEST_F(Printing, FixedBufferRefusesToGrow) {
    char buf[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    vstr_add_str(&v, "abc");
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Three of the four bytes are taken, so two more cannot fit. The append must fail as a
        // whole, not write the 'd' for which there is still space.
        vstr_add_str(&v, "de");
        // FAIL returns from the test function, so the handler has to be popped first; otherwise
        // the chain would still point at nlr in a dead stack frame.
        nlr_pop();
        FAIL() << "growth of a fixed buffer must raise";
    } else {
        EXPECT_EQ(ko_obj_get_type((ko_obj_t)nlr.ret_val), &ko_type_RuntimeError);
    }
    EXPECT_EQ(str(v), "abc") << "nothing written";
    EXPECT_EQ(v.buf, buf);
    vstr_clear(&v);
}

TEST_F(Printing, ImpossibleGrowthRaisesMemoryErrorAndKeepsTheText) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_str(&v, "abc");
    char *buf = v.buf;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // With three bytes held, the sum is the largest size_t minus 5, which still fits. It is
        // the 16 bytes of slack on top that wrap, so a check on the plain sum alone would miss
        // this case.
        vstr_add_len(&v, ~(size_t)0 - 8); // the new size would wrap round
        nlr_pop();
        FAIL() << "growth past the largest size must raise";
    } else {
        EXPECT_EQ(ko_obj_get_type((ko_obj_t)nlr.ret_val), &ko_type_MemoryError);
    }
    EXPECT_EQ(str(v), "abc");
    // The builder must still hold its old buffer after the failure; text and pointer are both
    // usable and can be cleared normally.
    EXPECT_EQ(v.buf, buf);
    vstr_clear(&v);
}

TEST_F(Printing, BuilderSinkAppends) {
    vstr_t v;
    ko_print_t print;
    // Ties print to v, so v has to outlive each use of print. The initial room of 2 is less than
    // the output, which makes the sink grow the builder as it prints.
    vstr_init_print(&v, 2, &print);
    EXPECT_EQ(ko_printf(&print, "%s=%d;", "x", 12), 5);
    ko_printf(&print, "%q", (qstr)KO_QSTR_None);
    EXPECT_EQ(str(v), "x=12;None");
    vstr_clear(&v);
}

// ---- Padding ----

std::string capture_strn(const char *s, unsigned flags, char fill, int width, int *written) {
    vstr_t v;
    ko_print_t print;
    vstr_init_print(&v, 8, &print);
    *written = ko_print_strn(&print, s, strlen(s), flags, fill, width);
    // The text is copied before vstr_clear gives up the buffer.
    std::string out = str(v);
    vstr_clear(&v);
    return out;
}

constexpr unsigned SEP(char c) {
    // The separator travels in the upper bits of the flags word, so it can be combined with the
    // PF_FLAG bits by |. Converting to unsigned before the shift keeps a high bit from landing in
    // a sign bit.
    return (unsigned)c << PF_FLAG_SEP_POS;
}

TEST_F(Printing, PaddingTable) {
    struct {
        // An odd remainder when centring goes to the right: width 7 leaves 5 spaces, 2 before and
        // 3 after. A fill of '\0' means spaces, and a width below the length cuts nothing. Zero
        // fill with a separator continues the grouping, by three for ',' and by four for '_' in
        // these rows. If the result would start with a separator, one more digit is added: "1,234"
        // at width 8 would be ",001,234", so it becomes the nine characters "0,001,234".
        const char *s;
        unsigned flags;
        char fill;
        int width;
        const char *out;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", PF_FLAG_LEFT_ADJUST, ' ', 5, "ab   "},
        {"ab", PF_FLAG_CENTER_ADJUST, ' ', 7, "  ab   "},
        {"ab", PF_FLAG_CENTER_ADJUST, ' ', 6, "  ab  "},
        {"ab", 0, '\0', 4, "  ab"},
        {"ab", 0, '*', 4, "**ab"},
        {"abc", 0, ' ', 2, "abc"},
        {"", 0, ' ', 3, "   "},
        {"12", 0, '0', 20, "00000000000000000012"},
        {"x", 0, ' ', 40, "                                       x"},
        {"1,234", SEP(','), '0', 10, "00,001,234"},
        {"1,234", SEP(','), '0', 8, "0,001,234"},
        {"1,234", SEP(','), '0', 14, "00,000,001,234"},
        {"1_abcd", SEP('_'), '0', 10, "0_0001_abcd"},
        {"1_abcd", SEP('_'), '0', 13, "000_0001_abcd"},
        {"1,234", SEP(','), ' ', 8, "   1,234"},
    };
    for (auto &c : cases) {
        int written;
        std::string out = capture_strn(c.s, c.flags, c.fill, c.width, &written);
        EXPECT_EQ(out, c.out) << '"' << c.s << "\" width " << c.width;
        EXPECT_EQ(written, (int)out.size()) << '"' << c.s << "\" width " << c.width;
    }
}

// ---- ko_printf and the snprintf sink ----

std::string fmt(const char *f, ...) {
    // Results must stay below 128 bytes and contain no NUL, because the returned count is checked
    // against strlen. A truncated result would fail that check.
    char buf[128];
    va_list ap;
    va_start(ap, f);
    int n = ko_vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    EXPECT_EQ((size_t)n, strlen(buf)) << f;
    return buf;
}

TEST_F(Printing, PrintfDirectives) {
    struct {
        // Each string is rendered while the table is being built, inside the test body, so SetUp
        // has already prepared the names that %q looks up. It is a std::string because the buffer
        // in fmt is gone once fmt returns.
        std::string got;
        const char *want;
    } cases[] = {
        {fmt("%5s|", "ab"), "   ab|"},
        {fmt("%-5s|", "ab"), "ab   |"},
        {fmt("%.3s", "abcdef"), "abc"},
        {fmt("%.*s", 2, "abcdef"), "ab"},
        {fmt("%.*s", -4, "abcdef"), ""},
        {fmt("%s", (const char *)nullptr), "(null)"},
        {fmt("%q", (qstr)KO_QSTR_None), "None"},
        {fmt("%.3q", (qstr)KO_QSTR_append), "app"},
        {fmt("%5q|", (qstr)KO_QSTR_None), " None|"},
        {fmt("%d %d %d", 0, -1, 2147483647), "0 -1 2147483647"},
        {fmt("%d", (int)0x80000000), "-2147483648"},
        {fmt("%05d", -42), "-0042"},
        {fmt("%05d", 42), "00042"},
        {fmt("%5d|%-5d|", -42, 42), "  -42|42   |"},
        {fmt("%+d % d %+d", 5, 5, -5), "+5  5 -5"},
        {fmt("%u", 4294967295u), "4294967295"},
        {fmt("%x %X %04x", 255u, 255u, 10u), "ff FF 000a"},
        {fmt("%lu %ld", 7ul, -7l), "7 -7"},
        {fmt("%c%c", 'o', 0x16b), "ok"},
        {fmt("%b %b %6b|", 1, 0, 1), "true false   true|"},
        {fmt("%p", (void *)0x1234), "0x1234"},
        {fmt("%P", (void *)0xabcd), "0xABCD"},
        {fmt("100%%"), "100%"},
        {fmt("end%"), "end"},
        {fmt("%f", 1.5), "1.500000"},
        {fmt("%.2f|%6.1f|%-6.1f|", 3.14159, 2.5, 2.5), "3.14|   2.5|2.5   |"},
        {fmt("%g %G", 0.0001, 1e20), "0.0001 1E+20"},
        {fmt("%e", 1000.0), "1.000000e+03"},
        {fmt("%s=%d", "a", 1), "a=1"},
    };
    // Some rows differ on purpose from the C library: a negative precision prints no text, where C
    // would ignore it, and %b prints a truth value as a word. A lone % at the end is dropped. %c
    // keeps the low byte, so 0x16b becomes 0x6b, 'k'. The most negative int is included because
    // its magnitude does not fit an int.
    for (auto &c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(Printing, CompressedMessagesPrintLikeStrings) {
    EXPECT_EQ(fmt("[%S]", KO_ERROR_TEXT("memory allocation failed, heap is locked")),
              "[memory allocation failed, heap is locked]");
    // Precision counts characters of the readable text, not of its stored form.
    EXPECT_EQ(fmt("%.6S", KO_ERROR_TEXT("memory allocation failed, heap is locked")), "memory");
    vstr_t v;
    ko_print_t print;
    vstr_init_print(&v, 8, &print);
    // Here the format itself is the compressed message, and the directives in it are still
    // expanded: "index" in place of %q, then 13 more characters, 18 in all.
    int n = ko_cprintf(&print, KO_ERROR_TEXT("%q out of range"), (qstr)KO_QSTR_index);
    EXPECT_EQ(str(v), "index out of range");
    EXPECT_EQ(n, 18);
    vstr_clear(&v);
}

TEST_F(Printing, SnprintfTruncatesAndCountsEverything) {
    struct {
        // The size includes the terminating NUL: 4 leaves three characters, 7 holds all six, and 1
        // holds the NUL alone. The return value is 6 throughout, the length the full text needs,
        // so a caller detects truncation by a result not below the size.
        size_t size;
        const char *out;
    } cases[] = {{4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {1, ""}, {100, "abcdef"}};
    for (auto &c : cases) {
        char buf[100];
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(ko_snprintf(buf, c.size, "%s%s", "abc", "def"), 6) << c.size;
        EXPECT_STREQ(buf, c.out) << c.size;
        // The byte at index size must still be the 'x' from memset. The 100-byte row has no such
        // byte inside buf, so there index 99 is compared with itself.
        EXPECT_EQ(buf[c.size < 100 ? c.size : 99], c.size < 100 ? 'x' : buf[99])
            << "nothing past the buffer";
    }
    char untouched = 'x';
    // With size 0 not even the NUL may be written, yet the full length is still returned.
    EXPECT_EQ(ko_snprintf(&untouched, 0, "abcdef"), 6);
    EXPECT_EQ(untouched, 'x');
}

TEST_F(Printing, CountingSink) {
    size_t count = 0;
    // The sink keeps no text and adds each piece's length to count. Padding is counted too: 3 + 1
    // + 5 + 1 + 6 = 16, where the 5 is the padded number.
    ko_print_t counter = {&count, ko_print_count_strn};
    int n = ko_printf(&counter, "%s:%5d:%q", "abc", 7, (qstr)KO_QSTR_append);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(count, 16u);
}

// ---- Integer and float formatters ----

std::string print_int(ko_obj_t x, unsigned base, int base_char, unsigned flags, char fill,
                      int width, int prec) {
    vstr_t v;
    ko_print_t print;
    vstr_init_print(&v, 8, &print);
    // The returned count is checked against the bytes that reached the sink, so a sign, prefix or
    // pad that is printed but not counted shows up in whichever row uses it.
    int n = ko_print_ko_int(&print, x, base, base_char, flags, fill, width, prec);
    std::string out = str(v);
    EXPECT_EQ(n, (int)out.size()) << out;
    vstr_clear(&v);
    return out;
}

TEST_F(Printing, IntegerFormatterTable) {
    // Two to the 40th does not fit in 32 bits, so the rows using these values show that digits,
    // prefix and padding also work beyond that range.
    ko_obj_t big = ko_obj_new_int_from_ll(1LL << 40);
    ko_obj_t neg_big = ko_obj_new_int_from_ll(-(1LL << 40));
    struct {
        ko_obj_t x;
        unsigned base;
        // base_char sets the case of the digits and the prefix letter. prec is a minimum number of
        // digits, not counting sign or prefix: -42 with 5 gives "-00042". PF_FLAG_PAD_AFTER_SIGN
        // puts the fill behind sign and prefix, so 0xff at width 8 becomes "0x0000ff". With
        // grouping the width may be exceeded by one: 1234567 at 12 would start with a comma, so it
        // comes out as 13 characters.
        int base_char;
        unsigned flags;
        char fill;
        int width, prec;
        const char *out;
    } cases[] = {
        {KO_OBJ_NEW_SMALL_INT(255), 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0xff"},
        {KO_OBJ_NEW_SMALL_INT(255), 16, 'A', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0XFF"},
        {KO_OBJ_NEW_SMALL_INT(15), 8, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER, ' ', 0,
         0, "0o17"},
        {KO_OBJ_NEW_SMALL_INT(15), 8, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "017"},
        {KO_OBJ_NEW_SMALL_INT(5), 2, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0b101"},
        {KO_OBJ_NEW_SMALL_INT(-5), 2, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "-0b101"},
        {KO_OBJ_NEW_SMALL_INT(42), 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0, "+42"},
        {KO_OBJ_NEW_SMALL_INT(42), 10, 'a', PF_FLAG_SPACE_SIGN, ' ', 0, 0, " 42"},
        {KO_OBJ_NEW_SMALL_INT(-42), 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0, "-42"},
        {KO_OBJ_NEW_SMALL_INT(-42), 10, 'a', 0, ' ', 6, 0, "   -42"},
        {KO_OBJ_NEW_SMALL_INT(-42), 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 6, 0, "-00042"},
        {KO_OBJ_NEW_SMALL_INT(42), 10, 'a', 0, '0', 6, 0, "000042"},
        {KO_OBJ_NEW_SMALL_INT(42), 10, 'a', 0, '0', 3, 5, "00042"},
        {KO_OBJ_NEW_SMALL_INT(42), 10, 'a', 0, ' ', 8, 5, "   00042"},
        {KO_OBJ_NEW_SMALL_INT(42), 10, 'a', PF_FLAG_LEFT_ADJUST, ' ', 8, 5, "00042   "},
        {KO_OBJ_NEW_SMALL_INT(-42), 10, 'a', 0, ' ', 0, 5, "-00042"},
        {KO_OBJ_NEW_SMALL_INT(255), 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 4, "0x00ff"},
        {KO_OBJ_NEW_SMALL_INT(255), 16, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_PAD_AFTER_SIGN, '0', 8,
         0, "0x0000ff"},
        {KO_OBJ_NEW_SMALL_INT(1234567), 10, 'a', SEP(','), ' ', 0, 0, "1,234,567"},
        {KO_OBJ_NEW_SMALL_INT(1234567), 10, 'a', SEP(',') | PF_FLAG_PAD_AFTER_SIGN, '0', 12, 0,
         "0,001,234,567"},
        {KO_OBJ_NEW_SMALL_INT(0), 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0x0"},
        {big, 10, 'a', 0, ' ', 0, 0, "1099511627776"},
        {big, 16, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_SIGN, ' ', 0, 0, "+0x10000000000"},
        {neg_big, 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 16, 0, "-001099511627776"},
        {ko_const_true, 10, 'a', 0, ' ', 3, 0, "  1"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(print_int(c.x, c.base, c.base_char, c.flags, c.fill, c.width, c.prec), c.out);
    }
}

std::string print_float(ko_float_t f, char fmt, unsigned flags, char fill, int width, int prec) {
    vstr_t v;
    ko_print_t print;
    vstr_init_print(&v, 8, &print);
    int n = ko_print_float(&print, f, fmt, flags, fill, width, prec);
    std::string out = str(v);
    EXPECT_EQ(n, (int)out.size()) << out;
    vstr_clear(&v);
    return out;
}

TEST_F(Printing, FloatFormatterTable) {
    struct {
        // PF_FLAG_ALWAYS_DECIMAL adds ".0" when the text would otherwise look like an integer;
        // "1.5", "1e+20" and "nan" stay as they are. PF_FLAG_ADD_PERCENT appends the sign without
        // scaling, so 2.5 gives "2.5%" and the caller must multiply by 100 beforehand. An
        // upper-case letter also gives "INF" and "E".
        ko_float_t f;
        char fmt;
        unsigned flags;
        char fill;
        int width, prec;
        const char *out;
    } cases[] = {
        {1.0f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 6, "1.0"},
        {1.5f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 6, "1.5"},
        {1e20f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 6, "1e+20"},
        {1e20f, 'G', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 6, "1E+20"},
        {INFINITY, 'F', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 6, "INF"},
        {NAN, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, 6, "nan"},
        {2.5f, 'f', PF_FLAG_ADD_PERCENT, ' ', 0, 1, "2.5%"},
        {-1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 7, 1, "-0001.5"},
        {1.5f, 'f', PF_FLAG_SHOW_SIGN, ' ', 6, 1, "  +1.5"},
        {1.5f, 'f', PF_FLAG_SPACE_SIGN, ' ', 0, 1, " 1.5"},
        {1.5f, 'f', PF_FLAG_LEFT_ADJUST, ' ', 6, 1, "1.5   "},
    };
    for (auto &c : cases) {
        EXPECT_EQ(print_float(c.f, c.fmt, c.flags, c.fill, c.width, c.prec), c.out);
    }
}

// Where ko_printf's directives mean what the C library's mean (no precision on integers), both
// must print the same text, for many random values and widths.
TEST_F(Printing, IntegerAndStringDirectivesMatchTheCLibrary) {
    // A fixed seed gives the same cases on each run of a build, so a failure can be reproduced.
    // Adding or removing a draw shifts all cases after it.
    uint32_t seed = 7;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so eight are dropped before
        // the remainder is taken. That leaves 24 bits, enough for the largest n used, 1 << 16.
        return (seed >> 8) % n;
    };
    const char *const flag_sets[] = {"", "-", "+", " ", "0", "+0", " 0", "-+", "- ", "-0", "0-+"};
    const char *const texts[] = {"", "a", "hello", "a longer piece of text"};
    for (int i = 0; i < 3000; i++) {
        char fmt[32];
        const char *flags = flag_sets[rnd(KO_ARRAY_SIZE(flag_sets))];
        int width = (int)rnd(3) == 0 ? 0 : (int)rnd(20);
        char conv = "duxXsc"[rnd(6)];
        if (conv == 's' && rnd(2) == 0) {
            // Builds the directive as text: flags "-", width 12 and precision 3 give "[%-12.3s]".
            // Precision is tried on strings alone, since on integers the two printers differ.
            snprintf(fmt, sizeof(fmt), "[%%%s%d.%d%c]", flags, width, (int)rnd(8), conv);
        } else {
            snprintf(fmt, sizeof(fmt), "[%%%s%d%c]", flags, width, conv);
        }
        if ((conv == 's' || conv == 'c') && strchr(flags, '0') != nullptr) {
            continue; // zero fill of text is undefined in C
        }
        char want[96];
        char got[96];
        // Two 16-bit draws form a full 32-bit pattern. The cast binds before the shift, so the
        // sign is kept and shifting by 0 to 30 yields small magnitudes as well as large ones.
        // Negative values also reach %u and %x, where they test patterns with the top bit set.
        int32_t v = (int32_t)((rnd(1u << 16) << 16) ^ rnd(1u << 16)) >> rnd(31);
        int n_want, n_got;
        if (conv == 's') {
            const char *t = texts[rnd(KO_ARRAY_SIZE(texts))];
            n_want = snprintf(want, sizeof(want), fmt, t);
            n_got = ko_snprintf(got, sizeof(got), fmt, t);
        } else if (conv == 'c') {
            int c = 'A' + (int)rnd(26);
            n_want = snprintf(want, sizeof(want), fmt, c);
            n_got = ko_snprintf(got, sizeof(got), fmt, c);
        } else {
            n_want = snprintf(want, sizeof(want), fmt, v);
            n_got = ko_snprintf(got, sizeof(got), fmt, v);
        }
        // For %s and %c the value in the message was drawn but not printed; the format and the two
        // strings tell what failed.
        ASSERT_STREQ(got, want) << fmt << " of " << v;
        ASSERT_EQ(n_got, n_want) << fmt;
    }
}

} // namespace
