// Native tests of the binary-value layer, the storage rules of the buffer types and the
// calendar arithmetic: what Python code cannot observe (where storage lives, how it grows) and
// exhaustive sweeps that would be slow at the prompt.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

#include "py/binary.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "shared/timeutils/timeutils.h"
#include "tests/unit/objcore_support.h"

namespace {

// Checks how array storage grows and moves on a test heap, how C values convert to and from packed
// bytes, and how dates turn into seconds and back. The storage tests append through the runtime
// call and then read the record's fields directly through A, so they depend on the allocator as
// well as on the array code. The conversion tests walk tables of literal results or sweep a whole
// range. The calendar tests run outside this fixture and touch no heap.
class Binary : public objcore_test::CoreTestOn<64 * 1024, 256 * 1024> {};

// Unwraps without checking the type, so pass it only array, bytearray or memoryview objects.
ko_obj_array_t *A(ko_obj_t o) {
    return (ko_obj_array_t *)KO_OBJ_TO_PTR(o);
}

size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

TEST_F(Binary, AppendsGrowByEightItemsInPlace) {
    ko_obj_array_t *a = array_new('b', 0);
    int growths = 0;
    void *first = nullptr;
    for (int i = 0; i < 9; i++) {
        // Read before the append changes it: zero means this append has to grow the storage, which
        // happens at i = 0 and i = 8.
        size_t free_before = a->free;
        ko_obj_array_append(KO_OBJ_FROM_PTR(a), KO_OBJ_NEW_SMALL_INT(i));
        if (free_before == 0) {
            growths++;
            // Growth adds eight slots and the new item takes one.
            EXPECT_EQ(a->free, 7u) << i;
            if (first == nullptr) {
                first = a->items;
            }
        }
    }
    EXPECT_EQ(growths, 2);
    EXPECT_EQ(a->len, 9u);
    EXPECT_EQ(a->items, first); // nothing followed the storage: it grew where it was
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(((int8_t *)a->items)[i], i);
    }
}

TEST_F(Binary, TenThousandByteItemsTakeAboutTenKilobytes) {
    size_t before = heap_used();
    ko_obj_t a = KO_OBJ_FROM_PTR(array_new('b', 0));
    void *first = nullptr;
    for (int i = 0; i < 10000; i++) {
        // The remainder keeps each value in 0 to 99, inside the signed byte that 'b' stores.
        ko_obj_array_append(a, KO_OBJ_NEW_SMALL_INT(i % 100));
        if (first == nullptr) {
            first = A(a)->items;
        }
    }
    size_t used = heap_used() - before;
    EXPECT_EQ(A(a)->items, first); // every growth was in place
    EXPECT_GE(used, 10000u);
    // 10000 items are exactly 1250 growths of eight, so no spare slots remain to be counted here.
    EXPECT_LE(used, 10000u + 16 + 16 + 8); // the items, the record, rounding to blocks
}

TEST_F(Binary, MovedStorageStaysReadableThroughAView) {
    ko_obj_t b = ko_obj_new_bytearray(4, "abcd");
    ko_obj_t view_args[1] = {b};
    ko_obj_t view =
        KO_OBJ_TYPE_GET_SLOT(&ko_type_memoryview, make_new)(&ko_type_memoryview, 1, 0, view_args);
    void *old = A(b)->items;
    // Blocks allocated right after the storage force the next growth to move it.
    for (int i = 0; i < 8; i++) {
        m_malloc(16);
    }
    for (int i = 0; i < 40; i++) {
        ko_obj_array_append(b, KO_OBJ_NEW_SMALL_INT('z'));
    }
    EXPECT_NE(A(b)->items, old);
    EXPECT_GT(gc_nbytes(old), 0u); // the old block was left to the collector, not freed
    EXPECT_EQ(memcmp(A(view)->items, "abcd", 4), 0);
    EXPECT_EQ(memcmp(A(b)->items, "abcdzz", 6), 0);
}

TEST_F(Binary, HalfPrecisionRoundTripsEveryPattern) {
    // The counter is 32 bits wide because a 16-bit one would wrap after 0xffff and never end the
    // loop.
    for (uint32_t h = 0; h < 0x10000; h++) {
        // All exponent bits set with a non-zero fraction is a NaN; 0x7c00 itself is infinity and
        // takes the exact round trip below.
        bool is_nan = (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
        ko_float_t f = ko_binary_half_to_float((uint16_t)h);
        if (is_nan) {
            EXPECT_TRUE(std::isnan(f)) << h;
            continue;
        }
        ASSERT_EQ(ko_binary_float_to_half(f), h) << std::hex << h;
    }
}

// Ties go up, not to even: 1 + 2^-11 lies halfway between 0x3c00 and 0x3c01, and the odd 0x3c01 is
// expected. A tie can also carry into the exponent: 0x1.ffcp-15 is half a step below the smallest
// normal value and becomes 0x0400.
TEST_F(Binary, HalfPrecisionNarrowingRoundsHalfUp) {
    struct {
        float f;
        uint16_t h;
    } cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},
        {1e9f, 0x7c00},
        {INFINITY, 0x7c00},
        {-INFINITY, 0xfc00},
        {NAN, 0x7e00},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {0x1p-24f, 0x0001},
        {0x1p-25f, 0x0001},
        {0x1.8p-25f, 0x0001},
        {0x1p-26f, 0x0000},
        {0x1p-14f, 0x0400},
        {0x1.ffcp-15f, 0x0400},
        {1.0f + 0x1p-11f, 0x3c01},
        {1.0f + 0x1p-12f, 0x3c00},
        {0x1.ffep-1f, 0x3c00},
        {1e-30f, 0x0000},
    };
    for (auto &c : cases) {
        EXPECT_EQ(ko_binary_float_to_half(c.f), c.h) << c.f;
    }
}

TEST_F(Binary, IntegersInEitherOrder) {
    // The first two bytes read low byte first give 0x8001, or 32769; as a signed 16-bit value that
    // is 32769 - 65536 = -32767. Read high byte first they give 0x0180, whose top bit is clear, so
    // it stays positive.
    const uint8_t src[8] = {0x01, 0x80, 0xff, 0x7f, 0x00, 0x10, 0xfe, 0xff};
    struct {
        size_t size;
        bool is_signed, big;
        long long want;
    } cases[] = {
        {1, true, false, 1},
        {2, false, false, 0x8001},
        {2, true, false, -32767},
        {2, true, true, 0x0180},
        {4, false, true, 0x0180ff7f},
        {4, true, false, 0x7fff8001},
        {8, true, false, (long long)0xfffe10007fff8001ull},
        {3, true, true, 0x0180ff},
    };
    for (auto &c : cases) {
        EXPECT_EQ(ko_binary_get_int(c.size, c.is_signed, c.big, src), c.want) << c.size;
    }
    uint8_t out[4] = {0, 0, 0, 0};
    // The value is wider than three bytes: its top byte 0x11 is dropped and out[3] stays
    // untouched.
    ko_binary_set_int(3, true, out, 0x11223344);
    EXPECT_EQ(memcmp(out, "\x22\x33\x44\x00", 4), 0);
    ko_binary_set_int(2, false, out, 0xabcd);
    EXPECT_EQ(memcmp(out, "\xcd\xab\x44\x00", 4), 0);
}

TEST_F(Binary, SizesAndAlignment) {
    struct {
        char prefix, code;
        size_t size, align;
    } cases[] = {
        {'@', 'b', 1, 1},
        {'@', 'H', 2, 2},
        {'@', 'e', 2, 2},
        {'@', 'l', 4, 4},
        {'@', 'f', 4, 4},
        {'@', 'q', 8, 8},
        {'@', 'd', 8, 8},
        {'<', 'd', 8, 1},
        {'>', 'i', 4, 1},
        {'<', 'x', 1, 1},
        {'@', BYTEARRAY_TYPECODE, 1, 1},
    };
    for (auto &c : cases) {
        // Cleared for each row, so a call that left the alignment unwritten could not pass on the
        // previous row's value.
        size_t align = 0;
        EXPECT_EQ(ko_binary_get_size(c.prefix, c.code, &align), c.size) << c.code;
        EXPECT_EQ(align, c.align) << c.prefix << c.code;
    }
    for (char bad : {'s', 'c', '?', 'P', 'n', 'z'}) {
        // Any exception passes, as only its presence is compared and not its type.
        EXPECT_NE(objcore_test::raised_by([&] { ko_binary_get_size('@', bad, nullptr); }),
                  KO_OBJ_NULL)
            << bad;
    }
    EXPECT_NE(objcore_test::raised_by([] { ko_binary_get_size('=', 'i', nullptr); }), KO_OBJ_NULL);
}

// Every day from 2000 to 2099: the date advances by one day, the weekday by one, the day of the
// year restarts on January 1, and the seconds convert back.
TEST(Calendar, EveryDayOfTheCentury) {
    timeutils_struct_time_t prev;
    // Starts from the last day of 1999, so the first pass of the loop already has a day to compare
    // with.
    timeutils_seconds_since_1970_to_struct_time(946684800u - 86400u, &prev);
    EXPECT_EQ(prev.tm_year, 1999);
    EXPECT_EQ(prev.tm_mon, 12);
    EXPECT_EQ(prev.tm_mday, 31);
    EXPECT_EQ(prev.tm_yday, 365);
    int days = 0;
    // The end bound, the first second of 2100, still fits in 32 bits, so adding a day never wraps
    // t.
    for (uint32_t t = 946684800u; t < 4102444800u; t += 86400u, days++) {
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(t + 3723, &tm); // 01:02:03 into the day
        ASSERT_EQ(tm.tm_hour, 1);
        ASSERT_EQ(tm.tm_min, 2);
        ASSERT_EQ(tm.tm_sec, 3);
        ASSERT_EQ(tm.tm_wday, (prev.tm_wday + 1) % 7) << t;
        if (tm.tm_mday == 1) {
            ASSERT_EQ(prev.tm_mday, timeutils_days_in_month(prev.tm_year, prev.tm_mon)) << t;
            ASSERT_EQ(tm.tm_mon, prev.tm_mon % 12 + 1) << t;
        } else {
            ASSERT_EQ(tm.tm_mday, prev.tm_mday + 1) << t;
            ASSERT_EQ(tm.tm_mon, prev.tm_mon) << t;
        }
        if (tm.tm_mon == 1 && tm.tm_mday == 1) {
            ASSERT_EQ(tm.tm_year, prev.tm_year + 1);
            ASSERT_EQ(tm.tm_yday, 1);
            ASSERT_EQ(prev.tm_yday, timeutils_is_leap_year(prev.tm_year) ? 366 : 365);
        } else {
            ASSERT_EQ(tm.tm_year, prev.tm_year);
            ASSERT_EQ(tm.tm_yday, prev.tm_yday + 1);
        }
        ASSERT_EQ(timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, 1, 2, 3),
                  t + 3723);
        prev = tm;
    }
    // 100 * 365 days plus 25 leap days, for 2000 through 2096.
    EXPECT_EQ(days, 36525);
    EXPECT_EQ(prev.tm_year, 2099);
}

TEST(Calendar, NormalisingCarriesAndBorrows) {
    struct {
        int64_t year, mon, mday, hour, min, sec;
        int64_t want_year, want_mon, want_mday, want_hour, want_min, want_sec;
    } cases[] = {
        {2020, 13, 1, 0, 0, 0, 2021, 1, 1, 0, 0, 0},
        {2021, 3, 0, 0, 0, 0, 2021, 2, 28, 0, 0, 0},
        {2020, 3, 0, 0, 0, 0, 2020, 2, 29, 0, 0, 0},
        {2001, 1, 1, 0, 0, -1, 2000, 12, 31, 23, 59, 59},
        {2000, 1, 1, 0, 0, 86400, 2000, 1, 2, 0, 0, 0},
        {2000, 0, 1, 0, 0, 0, 1999, 12, 1, 0, 0, 0},
        {2000, -11, 1, 0, 0, 0, 1999, 1, 1, 0, 0, 0},
        {2000, 1, 1461 * 10 + 1, 0, 0, 0, 2040, 1, 1, 0, 0, 0},
        {2010, 1, -365, 0, 0, 0, 2008, 12, 31, 0, 0, 0},
        {2000, 2, 30, 25, 61, 61, 2000, 3, 2, 2, 2, 1},
        {2050, 6, 15, -48, 0, 0, 2050, 6, 13, 0, 0, 0},
    };
    for (auto &c : cases) {
        int64_t year = c.year;
        // The normalised year comes back through the pointer, hence the copy. For 30 February 2000
        // at 25:61:61, the seconds leave 1 and carry a minute, the minutes leave 2 and carry an
        // hour, the hours leave 2 and carry a day, and day 31 of a 29-day month is 2 March.
        uint32_t got = timeutils_mktime_1970(&year, c.mon, c.mday, c.hour, c.min, c.sec);
        EXPECT_EQ(year, c.want_year) << c.year << "-" << c.mon << "-" << c.mday;
        EXPECT_EQ(got, timeutils_seconds_since_1970((uint32_t)c.want_year, (uint32_t)c.want_mon,
                                                    (uint32_t)c.want_mday, (uint32_t)c.want_hour,
                                                    (uint32_t)c.want_min, (uint32_t)c.want_sec))
            << c.year << "-" << c.mon << "-" << c.mday;
    }
    // A huge day count takes a handful of steps, not one per month.
    int64_t year = 2000;
    // The result is ignored because so many seconds cannot fit in 32 bits; at about 365.24 days a
    // year, the year comes out near 5.48 million.
    timeutils_mktime_1970(&year, 1, 2000000000, 0, 0, 0);
    EXPECT_GT(year, 5000000);
}

} // namespace
