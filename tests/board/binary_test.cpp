// The binary-value layer, the storage of the buffer types and the calendar on the board itself
// (soft-float, Thumb): every half-precision pattern converts back to itself, every day from
// 2000 to 2099 converts both ways, appends grow an array in place, and the cost of an append and
// of an item read is printed in instructions (virtual clock: 100 million instructions per second).
#include "board_test.h"

#include <cstring>

#include "py/binary.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/qstr.h"
#include "py/state.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"

namespace {

uint8_t *heap_block;
constexpr size_t heap_size = 16384;

void fresh_heap() {
    if (heap_block == nullptr) {
        port_heap_init();
        heap_block = (uint8_t *)port_malloc(heap_size, false);
    } else {
        gc_deinit();
    }
    memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    KO_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
    KO_STATE_THREAD(stack_limit) = 16384;
    qstr_init();
    gc_init(heap_block, heap_block + heap_size);
}

uint64_t subticks_now() {
    uint8_t sub;
    uint64_t ticks = port_get_raw_ticks(&sub);
    return ticks * 32 + sub;
}

void report(const char *what, uint64_t subticks, uint32_t n) {
    board_test_print("    ");
    board_test_print(what);
    board_test_print(": ");
    board_test_print_hex((uint32_t)(subticks * 100000000ull / 32768 / n));
    board_test_print(" instructions (hex)\r\n");
}

} // namespace

BOARD_TEST(half_precision_round_trips_every_pattern) {
    uint32_t bad = 0;
    for (uint32_t h = 0; h < 0x10000; h++) {
        if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0) {
            continue; // NaNs keep being NaNs, not their payload
        }
        if (ko_binary_float_to_half(ko_binary_half_to_float((uint16_t)h)) != h) {
            bad++;
        }
    }
    BT_CHECK_EQ(bad, 0u);
    BT_CHECK_EQ(ko_binary_float_to_half(65520.0f), 0x7c00);
    BT_CHECK_EQ(ko_binary_float_to_half(0x1p-25f), 0x0001);
}

BOARD_TEST(calendar_converts_every_day_both_ways) {
    uint32_t bad = 0;
    timeutils_struct_time_t prev;
    timeutils_seconds_since_1970_to_struct_time(946684800u - 86400u, &prev);
    for (uint32_t t = 946684800u; t < 4102444800u; t += 86400u) {
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(t + 59, &tm);
        if (timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                         tm.tm_sec) != t + 59 ||
            tm.tm_wday != (prev.tm_wday + 1) % 7 || tm.tm_sec != 59) {
            bad++;
        }
        prev = tm;
    }
    BT_CHECK_EQ(bad, 0u);
    BT_CHECK_EQ(prev.tm_year, 2099);
    BT_CHECK_EQ(prev.tm_yday, 365);
}

BOARD_TEST(appends_grow_in_place_and_cost) {
    fresh_heap();
    gc_info_t before, after;
    gc_info(&before);
    ko_obj_array_t *a = array_new('b', 0);
    ko_obj_t self = KO_OBJ_FROM_PTR(a);
    ko_obj_array_append(self, KO_OBJ_NEW_SMALL_INT(0));
    void *first = a->items;
    uint64_t t0 = subticks_now();
    for (int i = 1; i < 4000; i++) {
        ko_obj_array_append(self, KO_OBJ_NEW_SMALL_INT(i & 63));
    }
    uint64_t t1 = subticks_now();
    gc_info(&after);
    BT_CHECK(a->items == first);
    BT_CHECK_EQ(a->len, 4000u);
    BT_CHECK(after.used - before.used <= 4000u + 16 + 16);
    report("array('b').append", t1 - t0, 3999);
    volatile int32_t sum = 0;
    t0 = subticks_now();
    for (size_t i = 0; i < 4000; i++) {
        sum = sum + KO_OBJ_SMALL_INT_VALUE(ko_binary_get_val_array('b', a->items, i));
    }
    t1 = subticks_now();
    report("item read of array('b')", t1 - t0, 4000);
    BT_CHECK(sum != 0);
}
