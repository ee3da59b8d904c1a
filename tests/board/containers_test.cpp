// Lists, tuples, dicts, sets and ranges on the board itself (Thumb code, the board's heap and
// stack): the storage policies, the sort's exception path through non-local return, slot-order
// iteration, the set algebra, range iteration at the end of the machine word and the printed
// forms must come out as on the host.
#include "board_core.h"
#include "board_test.h"

#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/stack.h"

namespace {

// The text also stays in board_text, and printed_as relies on that when it prints a mismatch after
// calling this.
const char *repr(ko_obj_t o) {
    return board_text_of(o, PRINT_REPR);
}
bool printed_as(ko_obj_t o, const char *want) {
    bool same = strcmp(repr(o), want) == 0;
    if (!same) {
        board_test_print("    got ");
        board_test_print(board_text);
        board_test_print(" want ");
        board_test_print(want);
        board_test_print("\r\n");
    }
    return same;
}

// There is no range check here, so callers pass values that fit a small int. The range test builds
// its 31-bit bounds with ko_obj_new_int instead.
ko_obj_t I(ko_int_t v) {
    return KO_OBJ_NEW_SMALL_INT(v);
}
ko_obj_list_t *L(ko_obj_t o) {
    return (ko_obj_list_t *)KO_OBJ_TO_PTR(o);
}

// Starts from an empty list and appends, so the storage has the capacity that append growth gives,
// not an exact fit.
ko_obj_t list_of(const ko_int_t *vals, size_t n) {
    ko_obj_t l = ko_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; i++) {
        ko_obj_list_append(l, I(vals[i]));
    }
    return l;
}

// ko_load_method fills dest[0] and dest[1] with the method and its self, and the arguments follow
// from dest[2]. The six slots therefore allow at most four arguments. With n of 0, args is not
// read and may be null.
ko_obj_t call_method(ko_obj_t self, qstr name, size_t n, const ko_obj_t *args) {
    ko_obj_t dest[6];
    ko_load_method(self, name, dest);
    for (size_t i = 0; i < n; i++) {
        dest[2 + i] = args[i];
    }
    return ko_call_method_n_kw(n, 0, dest);
}

// The type of what fun(arg) raised, or null when it returned.
const ko_obj_type_t *raised_type(void (*fun)(ko_obj_t), ko_obj_t arg) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and returns again with a nonzero value when fun raises.
    // Only the normal path pops, because the raise has already unlinked the buffer.
    if (nlr_push(&nlr) == 0) {
        fun(arg);
        nlr_pop();
        return nullptr;
    }
    return ko_obj_get_type(KO_OBJ_FROM_PTR(nlr.ret_val));
}

int key_calls;
ko_obj_t failing_key(ko_obj_t x) {
    // Exactly the fifth call after key_calls is set to 0 raises. A start far below zero keeps the
    // count from reaching 5, and the function is then a plain identity key.
    if (++key_calls == 5) {
        ko_raise_type(&ko_type_ValueError);
    }
    return x;
}
KO_DEFINE_CONST_FUN_OBJ_1(failing_key_obj, failing_key);

void sort_with_key(ko_obj_t l) {
    ko_obj_t args[3] = {l, KO_OBJ_NEW_QSTR(KO_QSTR_key), KO_OBJ_FROM_PTR(&failing_key_obj)};
    ko_map_t kw;
    // A map entry is a key followed by its value, so args[1] and args[2] already form a table of
    // one entry. The map borrows them, so args must outlive the call.
    ko_map_init_fixed_table(&kw, 1, args + 1);
    ko_obj_list_sort(1, args, &kw);
}

} // namespace

BOARD_TEST(list_grows_by_doubling_and_shrinks_by_halves) {
    board_core_up();
    ko_obj_t l = ko_obj_new_list(0, nullptr);
    size_t seen[8];
    size_t n_seen = 0;
    for (int i = 0; i < 33; i++) {
        ko_obj_list_append(l, I(i));
        // Records a capacity only when it differs from the last one seen. The 33 appends pass
        // through 4, 8, 16, 32 and 64, the last step coming with item 33, so five entries are
        // kept.
        if (n_seen == 0 || seen[n_seen - 1] != L(l)->alloc) {
            seen[n_seen++] = L(l)->alloc;
        }
    }
    BT_CHECK_EQ(n_seen, 5u);
    BT_CHECK_EQ(seen[0], 4u);
    BT_CHECK_EQ(seen[4], 64u);
    // Popping one item at a time makes the list shrink step by step: seven items must end in 8
    // slots, and an empty list must still keep 4.
    while (L(l)->len > 7) {
        call_method(l, KO_QSTR_pop, 0, nullptr);
    }
    BT_CHECK_EQ(L(l)->alloc, 8u);
    while (L(l)->len > 0) {
        call_method(l, KO_QSTR_pop, 0, nullptr);
    }
    BT_CHECK_EQ(L(l)->alloc, 4u);
    // Spare slots must be null. A stale object pointer left in one would keep that object alive
    // through a collection.
    for (size_t i = 0; i < L(l)->alloc; i++) {
        BT_CHECK(L(l)->items[i] == KO_OBJ_NULL);
    }
    board_core_down();
}

BOARD_TEST(slices_load_store_and_delete) {
    board_core_up();
    const ko_int_t five[] = {0, 1, 2, 3, 4};
    ko_obj_t l = list_of(five, 5);
    ko_obj_t none = ko_const_none;
    // The third argument of ko_obj_subscr picks the operation: the sentinel loads, null deletes
    // and any other object is stored. With open bounds and step -2 the slice starts at the last
    // item, giving 4, 2, 0.
    BT_CHECK(printed_as(ko_obj_subscr(l, ko_obj_new_slice(none, none, I(-2)), KO_OBJ_SENTINEL),
                        "[4, 2, 0]"));
    const ko_int_t two[] = {7, 8};
    // The slice 1:1 is empty, so storing into it removes nothing and inserts 7 and 8 before index
    // 1.
    ko_obj_subscr(l, ko_obj_new_slice(I(1), I(1), none), list_of(two, 2));
    BT_CHECK(printed_as(l, "[0, 7, 8, 1, 2, 3, 4]"));
    // Removes indexes 1 to 4, which hold 7, 8, 1 and 2, and the tail has to move down over them.
    ko_obj_subscr(l, ko_obj_new_slice(I(1), I(5), none), KO_OBJ_NULL);
    BT_CHECK(printed_as(l, "[0, 3, 4]"));
    // Source and destination are the same list here, so the store must not lose items by
    // overwriting what it still has to read.
    ko_obj_subscr(l, ko_obj_new_slice(none, none, none), l);
    BT_CHECK(printed_as(l, "[0, 3, 4]"));
    board_core_down();
}

BOARD_TEST(sort_keeps_every_item_when_the_key_raises) {
    board_core_up();
    const ko_int_t vals[] = {9, 3, 7, 1, 8, 2, 6};
    ko_obj_t l = list_of(vals, 7);
    key_calls = 0;
    // The list has seven items, so a raise in the fifth key call interrupts the sort before every
    // key is known.
    BT_CHECK(raised_type(sort_with_key, l) == &ko_type_ValueError);
    BT_CHECK_EQ(L(l)->len, 7u);
    // The order after a failed sort is left open, so only the content is checked: 9 + 3 + 7 + 1 +
    // 8 + 2 + 6 = 36. The values are distinct, so one item replaced by a copy of another would
    // change the sum.
    ko_int_t sum = 0;
    for (size_t i = 0; i < L(l)->len; i++) {
        sum += KO_OBJ_SMALL_INT_VALUE(L(l)->items[i]);
    }
    BT_CHECK_EQ(sum, 36);
    // Seven more key calls bring the counter only to -993, so this sort runs to its end.
    key_calls = -1000;
    sort_with_key(l);
    BT_CHECK(printed_as(l, "[1, 2, 3, 6, 7, 8, 9]"));
    board_core_down();
}

BOARD_TEST(dicts_and_sets_iterate_in_slot_order) {
    board_core_up();
    ko_obj_t d = ko_obj_new_dict(0);
    // 5 is stored before 1, yet 1 must print first, which shows that insertion order plays no
    // part.
    ko_obj_dict_store(d, I(5), I(50));
    ko_obj_dict_store(d, I(1), I(10));
    BT_CHECK(printed_as(d, "{1: 10, 5: 50}"));
    BT_CHECK(
        printed_as(call_method(d, KO_QSTR_items, 0, nullptr), "dict_items([(1, 10), (5, 50)])"));
    ko_obj_t c = ko_obj_dict_copy(d);
    BT_CHECK(printed_as(call_method(c, KO_QSTR_popitem, 0, nullptr), "(1, 10)"));
    BT_CHECK(printed_as(c, "{5: 50}"));
    ko_obj_t items[3] = {I(3), I(1), I(2)};
    ko_obj_t a = ko_obj_new_set(3, items);
    // Skips the first element, so b is {1, 2}, a proper subset of a.
    ko_obj_t b = ko_obj_new_set(2, items + 1);
    BT_CHECK(printed_as(a, "{3, 1, 2}")); // 3 slots: 3 % 3 = 0, 1, 2
    BT_CHECK(printed_as(ko_binary_op(KO_BINARY_OP_SUBTRACT, a, b), "{3}"));
    BT_CHECK(ko_binary_op(KO_BINARY_OP_LESS, b, a) == ko_const_true);
    // Both operands are the same set, so it is changed while it is also the source. Every item
    // cancels itself and nothing may remain.
    ko_binary_op(KO_BINARY_OP_INPLACE_XOR, a, a);
    BT_CHECK(printed_as(a, "set()"));
    board_core_down();
}

BOARD_TEST(range_stops_at_the_end_of_the_machine_word) {
    board_core_up();
    // The values are 0x7fffff00 and 0x7fffff80. One more step of 0x80 would give 0x80000000, which
    // wraps to a negative number in a signed 32-bit word and would look smaller than the stop.
    ko_obj_t args[3] = {ko_obj_new_int(0x7fffff00), ko_obj_new_int(0x7fffffff), I(0x80)};
    ko_obj_t r = KO_OBJ_TYPE_GET_SLOT(&ko_type_range, make_new)(&ko_type_range, 3, 0, args);
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(r, &buf);
    // The iterator is built inside buf rather than on the heap, so buf has to live as long as the
    // iteration.
    BT_CHECK(it == KO_OBJ_FROM_PTR(&buf));
    int n = 0;
    // The limit of 10 ends the loop with a failed check, not a hang, should the iteration wrap
    // round.
    while (n < 10 && ko_iternext(it) != KO_OBJ_STOP_ITERATION) {
        n++;
    }
    BT_CHECK_EQ(n, 2);
    BT_CHECK(printed_as(r, "range(2147483392, 2147483647, 128)"));
    board_core_down();
}

namespace {

volatile uint32_t *const tick_counter = reinterpret_cast<volatile uint32_t *>(0x40001000);
uint32_t instructions_since(uint32_t start) {
    // The unsigned difference stays right when the counter wraps once. The product needs 64 bits,
    // since 43 ticks times 100000000 already exceeds 32 bits. Ten ticks give 30517 instructions,
    // so one tick, about 3051, is the finest step measured.
    return (uint32_t)((uint64_t)(*tick_counter - start) * 100000000 / 32768);
}

void report(const char *what, uint32_t instructions, uint32_t per) {
    char line[96];
    snprintf(line, sizeof(line), "  %s: about %lu instructions each\r\n", what,
             (unsigned long)(instructions / per));
    board_test_print(line);
}

alignas(16) uint8_t big_heap[32 * 1024];

} // namespace

// What the common operations cost on this core (under the simulator's virtual clock).
BOARD_TEST(costs_of_the_common_operations) {
    board_core_up();
    gc_deinit();
    // The heap is swapped before the list is made, since objects created in the earlier heap would
    // not belong to this one. The list's item block alone grows to 1024 slots.
    gc_init(big_heap, big_heap + sizeof(big_heap));
    const int n = 1000;
    ko_obj_t l = ko_obj_new_list(0, nullptr);
    uint32_t t = *tick_counter;
    for (int i = 0; i < n; i++) {
        // 1009 is prime and i stays below it, so the 1000 values are distinct. They begin 0, 856,
        // 703, 550, which gives the sort below unordered input.
        ko_obj_list_append(l, I((i * 7919) % 1009));
    }
    report("list append (1000 items)", instructions_since(t), n);

    ko_obj_iter_buf_t buf;
    t = *tick_counter;
    ko_obj_t it = ko_getiter(l, &buf);
    int count = 0;
    while (ko_iternext(it) != KO_OBJ_STOP_ITERATION) {
        count++;
    }
    report("list iteration step", instructions_since(t), n);
    BT_CHECK_EQ(count, n);

    t = *tick_counter;
    ko_obj_list_sort(1, &l, nullptr);
    report("sort of 1000 small ints, per item", instructions_since(t), n);
    BT_CHECK(KO_OBJ_SMALL_INT_VALUE(L(l)->items[0]) <= KO_OBJ_SMALL_INT_VALUE(L(l)->items[1]));

    ko_obj_t d = ko_obj_new_dict(0);
    t = *tick_counter;
    for (int i = 0; i < 500; i++) {
        ko_obj_dict_store(d, I(i * 3), I(i));
    }
    report("dict store of a new int key (500 keys)", instructions_since(t), 500);
    t = *tick_counter;
    // Uses the same multiples of 3 that were stored above, so each lookup is a hit.
    for (int i = 0; i < 500; i++) {
        ko_obj_dict_get(d, I(i * 3));
    }
    report("dict lookup of an int key", instructions_since(t), 500);

    ko_obj_t s = ko_obj_new_set(0, nullptr);
    t = *tick_counter;
    for (int i = 0; i < 500; i++) {
        ko_obj_set_store(s, I(i));
    }
    report("set add of a new int (500 items)", instructions_since(t), 500);
    board_core_down();
}
