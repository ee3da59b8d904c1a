// Native tests of lists, tuples, dicts, sets, slices, ranges and the iterator types: the storage
// policies, the in-buffer iterators and the native interface that Python code cannot observe
// directly, and the refusal of receivers of the wrong type.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/shared/stack.h"
#include "tests/unit/objcore_support.h"

namespace {

class Containers : public objcore_test::CoreTestOn<64 * 1024, 256 * 1024> {};

// The value has to lie between KO_SMALL_INT_MIN and KO_SMALL_INT_MAX. Integers that may be larger
// go through ko_obj_new_int, as in the test of ranges near the end of the word.
ko_obj_t I(ko_int_t v) {
    return KO_OBJ_NEW_SMALL_INT(v);
}
ko_obj_t Q(qstr q) {
    return KO_OBJ_NEW_QSTR(q);
}
// Unpacks without checking the kind of object, so it is only for results known to be small ints;
// where a value may be larger the tests use ko_obj_get_int.
ko_int_t V(ko_obj_t o) {
    return KO_OBJ_SMALL_INT_VALUE(o);
}

using objcore_test::Capture;
using objcore_test::raised_by;

// A null result means that f returned normally. Compared with an expected type it simply fails the
// test, instead of asking for the type of KO_OBJ_NULL.
template <typename F> const ko_obj_type_t *raised_type(F f) {
    ko_obj_t exc = raised_by(f);
    return exc == KO_OBJ_NULL ? nullptr : ko_obj_get_type(exc);
}

std::string repr(ko_obj_t o) {
    return objcore_test::printed(o, PRINT_REPR);
}

// An unchecked cast to the raw list. Call it again after each change rather than keeping items,
// since growing or shrinking a list may move that array.
ko_obj_list_t *L(ko_obj_t o) {
    return (ko_obj_list_t *)KO_OBJ_TO_PTR(o);
}

// Appending one by one means that the slot count follows the growth policy, not the length: four
// items fill 4 slots, while five items sit in 8.
ko_obj_t list_of(std::initializer_list<ko_int_t> vals) {
    ko_obj_t l = ko_obj_new_list(0, nullptr);
    for (ko_int_t v : vals) {
        ko_obj_list_append(l, I(v));
    }
    return l;
}

// The iterator is built in buf on this stack frame and is dead once the function returns. Each
// item must be a small int because V unpacks it; a dict yields its keys, and an iterator object
// can be passed as well as a container.
std::vector<ko_int_t> ints_of(ko_obj_t seq) {
    std::vector<ko_int_t> out;
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(seq, &buf);
    ko_obj_t x;
    while ((x = ko_iternext(it)) != KO_OBJ_STOP_ITERATION) {
        out.push_back(V(x));
    }
    return out;
}

// A method called through its class, with the receiver given explicitly.
ko_obj_t class_method(const ko_obj_type_t *type, qstr name) {
    // Looks only in the type's own locals_dict, not in a parent, and the type must have that slot.
    // A missing name comes back as KO_OBJ_NULL, which the caller has to check before calling it.
    ko_map_elem_t *e =
        ko_map_lookup(&KO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, Q(name), KO_MAP_LOOKUP);
    return e == nullptr ? KO_OBJ_NULL : e->value;
}

ko_obj_t call_method(ko_obj_t self, qstr name, std::initializer_list<ko_obj_t> args) {
    // ko_load_method fills dest[0] and dest[1] with the function and its receiver, so arguments
    // start at dest[2], the layout that ko_call_method_n_kw expects. Eight entries leave room for
    // at most six arguments, and nothing here checks that limit.
    ko_obj_t dest[8];
    ko_load_method(self, name, dest);
    size_t n = 0;
    for (ko_obj_t a : args) {
        dest[2 + n++] = a;
    }
    return ko_call_method_n_kw(n, 0, dest);
}

// Calls a type's constructor slot directly, as calling the type object would.
ko_obj_t make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // Keyword arguments follow the positional ones as name and value pairs: with n_args 1 and n_kw
    // 1, args holds three objects. n_kw counts pairs, not objects.
    return KO_OBJ_TYPE_GET_SLOT(type, make_new)(type, n_args, n_kw, args);
}

ko_obj_t slice(ko_obj_t a, ko_obj_t b, ko_obj_t c) {
    return ko_obj_new_slice(a, b, c);
}
const ko_obj_t N = ko_const_none;

// ---------------------------------------------------------------------------------------------
// Lists

TEST_F(Containers, ListGrowsByDoublingFromFourSlots) {
    ko_obj_t l = ko_obj_new_list(0, nullptr);
    // A list made for no items still gets the minimum of four slots, so the first four appends
    // need no growth.
    EXPECT_EQ(L(l)->alloc, 4u);
    std::vector<size_t> allocs;
    // 33 is one more than 32, so the last append forces the step to 64. Only changes are recorded:
    // 4 at the first item, then 8, 16, 32 and 64 at the 5th, 9th, 17th and 33rd.
    for (int i = 0; i < 33; i++) {
        ko_obj_list_append(l, I(i));
        if (allocs.empty() || allocs.back() != L(l)->alloc) {
            allocs.push_back(L(l)->alloc);
        }
    }
    EXPECT_EQ(allocs, (std::vector<size_t>{4, 8, 16, 32, 64}));
    // the slots past len are null
    for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
        EXPECT_EQ(L(l)->items[i], KO_OBJ_NULL) << i;
    }
}

TEST_F(Containers, ListOfAListOrTupleIsSizedAsAppendingWouldGrowIt) {
    // list(x) copies a list or tuple in one piece; the result must be the list that appending the
    // items one by one makes, down to its slot count and the cleared slots past its end.
    for (int n = 0; n < 40; n++) {
        // Lengths 0 to 39 cross each growth step at 5, 9, 17 and 33 items, so a copy sized by its
        // exact length would differ from by_append at most lengths.
        ko_obj_t src = ko_obj_new_list(0, nullptr);
        ko_obj_t by_append = ko_obj_new_list(0, nullptr);
        for (int i = 0; i < n; i++) {
            ko_obj_list_append(src, I(i * 3));
            ko_obj_list_append(by_append, I(i * 3));
        }
        ko_obj_t tup = ko_obj_new_tuple(n, L(src)->items);
        // The tuple holds the same n items but has no spare slots to copy from, so the spare slots
        // in the result have to come from the constructor itself.
        for (ko_obj_t from : {src, tup}) {
            ko_obj_t l = make_new(&ko_type_list, 1, 0, &from);
            ASSERT_NE(l, from);
            ASSERT_EQ(L(l)->len, (size_t)n);
            EXPECT_EQ(L(l)->alloc, L(by_append)->alloc) << "n " << n;
            EXPECT_EQ(repr(l), repr(by_append));
            for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
                EXPECT_EQ(L(l)->items[i], KO_OBJ_NULL) << i;
            }
        }
    }
}

TEST_F(Containers, ListPopShrinksByHalvesButNotBelowFour) {
    ko_obj_t l = ko_obj_new_list(0, nullptr);
    for (int i = 0; i < 16; i++) {
        ko_obj_list_append(l, I(i));
    }
    ASSERT_EQ(L(l)->alloc, 16u);
    // The array halves once the items fill less than half of it. At 8 of 16 it stays, at 7 it
    // drops to 8; at 4 of 8 it stays, at 3 it drops to 4, and the minimum then holds down to an
    // empty list.
    struct {
        size_t len_after;
        size_t alloc_after;
    } steps[] = {{15, 16}, {8, 16}, {7, 8}, {4, 8}, {3, 4}, {0, 4}};
    for (auto s : steps) {
        // Popping runs until the length in the table, so each row continues from the state the row
        // before it left; the order of the rows matters.
        while (L(l)->len > s.len_after) {
            call_method(l, KO_QSTR_pop, {});
        }
        EXPECT_EQ(L(l)->alloc, s.alloc_after) << "len " << s.len_after;
        for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
            EXPECT_EQ(L(l)->items[i], KO_OBJ_NULL);
        }
    }
    EXPECT_EQ(raised_type([&] { call_method(l, KO_QSTR_pop, {}); }), &ko_type_IndexError);
}

TEST_F(Containers, ListExtendWithListSizesExactly) {
    ko_obj_t a = list_of({1, 2, 3, 4});
    ko_obj_t b = list_of({5, 6});
    call_method(a, KO_QSTR_extend, {b});
    // Four items held, two added and four spare slots give 10, where growth by doubling would have
    // given 8.
    EXPECT_EQ(L(a)->alloc, 4u + 2u + 4u);
    // The 12 resulting items do not fit the 10 slots, so the array that is both source and
    // destination must grow during the call. The source is the six items present at the start;
    // reading the length anew while copying would never finish.
    call_method(a, KO_QSTR_extend, {a}); // with itself
    EXPECT_EQ(ints_of(a), (std::vector<ko_int_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
}

TEST_F(Containers, ListSliceAssignment) {
    // Bounds are resolved against five items. -2 becomes 3, so three new items replace the last
    // two; 100 and 200 both clamp to 5, which makes the assignment an append. An empty source, as
    // in the first case, deletes the range.
    struct {
        ko_obj_t start, stop;
        std::vector<ko_int_t> items;
        std::vector<ko_int_t> expect;
    } cases[] = {
        {I(1), I(3), {}, {0, 3, 4}},
        {I(1), I(1), {7, 8}, {0, 7, 8, 1, 2, 3, 4}},
        {I(0), N, {9}, {9}},
        {I(-2), N, {5, 6, 7}, {0, 1, 2, 5, 6, 7}},
        {I(3), I(1), {9}, {0, 1, 2, 9, 3, 4}}, // stop below start: insertion point
        {I(100), I(200), {9}, {0, 1, 2, 3, 4, 9}},
    };
    for (auto &c : cases) {
        ko_obj_t l = list_of({0, 1, 2, 3, 4});
        ko_obj_t src = ko_obj_new_list(0, nullptr);
        for (ko_int_t v : c.items) {
            ko_obj_list_append(src, I(v));
        }
        // The last argument of ko_obj_subscr selects the operation: an ordinary object is stored,
        // KO_OBJ_NULL deletes and KO_OBJ_SENTINEL loads. The tests below rely on all three.
        ko_obj_subscr(l, slice(c.start, c.stop, N), src);
        EXPECT_EQ(ints_of(l), c.expect);
        EXPECT_EQ(L(l)->alloc >= L(l)->len, true);
        // Five appended items occupy 8 slots. Replacing 1:3 with nothing moves 3 and 4 down and
        // leaves three items, so slots 3 to 7 must all read null, including the two just vacated.
        for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
            EXPECT_EQ(L(l)->items[i], KO_OBJ_NULL);
        }
    }
}

TEST_F(Containers, ListSliceDeletion) {
    // With start 3 above stop 1 the range is empty and nothing is deleted, the counterpart of the
    // insertion point in slice assignment. -1 resolves to 4, so only the last item goes.
    struct {
        ko_obj_t start, stop;
        std::vector<ko_int_t> expect;
    } cases[] = {
        {I(1), I(3), {0, 3, 4}},
        {N, N, {}},
        {I(3), I(1), {0, 1, 2, 3, 4}},
        {I(-1), N, {0, 1, 2, 3}},
    };
    for (auto &c : cases) {
        ko_obj_t l = list_of({0, 1, 2, 3, 4});
        ko_obj_subscr(l, slice(c.start, c.stop, N), KO_OBJ_NULL);
        EXPECT_EQ(ints_of(l), c.expect);
        for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
            EXPECT_EQ(L(l)->items[i], KO_OBJ_NULL);
        }
    }
}

TEST_F(Containers, ListSliceAssignmentFromItself) {
    ko_obj_t l = list_of({1, 2, 3});
    // Making room moves 2 and 3 to slots 4 and 5 while the same list is the source. The values
    // inserted at slot 1 have to be the 1, 2, 3 from before the move, which gives 1, 1, 2, 3, 2,
    // 3.
    ko_obj_subscr(l, slice(I(1), I(1), N), l);
    EXPECT_EQ(ints_of(l), (std::vector<ko_int_t>{1, 1, 2, 3, 2, 3}));
    ko_obj_t m = list_of({1, 2, 3});
    // Here the replaced range covers the whole source, so clearing it before copying would lose
    // the items.
    ko_obj_subscr(m, slice(N, N, N), m);
    EXPECT_EQ(ints_of(m), (std::vector<ko_int_t>{1, 2, 3}));
}

TEST_F(Containers, ListSliceErrors) {
    ko_obj_t l = list_of({0, 1, 2});
    // Stepped slices are refused for storing and deleting only; loading through them works, as the
    // next test shows.
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(l, slice(N, N, I(2)), list_of({})); }),
              &ko_type_NotImplementedError);
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(l, slice(N, N, I(2)), KO_OBJ_NULL); }),
              &ko_type_NotImplementedError);
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(l, slice(I(0), I(1), N), I(5)); }),
              &ko_type_TypeError);
    // A zero step is an error for loads too, since the walk over the items would never advance.
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(l, slice(N, N, I(0)), KO_OBJ_SENTINEL); }),
              &ko_type_ValueError);
    // None of the refused operations may have changed the list on its way to the error.
    EXPECT_EQ(ints_of(l), (std::vector<ko_int_t>{0, 1, 2}));
}

TEST_F(Containers, ListSliceLoad) {
    // From 3 down to 0 by 2 the indices are 3 and 1; the next, -1, is past the stop. With the two
    // huge steps the second index already lies far outside the list, so only the starting item
    // remains: 4 going down, 0 going up.
    struct {
        ko_obj_t start, stop, step;
        std::vector<ko_int_t> expect;
    } cases[] = {
        {N, N, I(-1), {4, 3, 2, 1, 0}},
        {N, N, I(2), {0, 2, 4}},
        {I(3), I(0), I(-2), {3, 1}},
        {I(-100), I(100), N, {0, 1, 2, 3, 4}},
        {I(4), I(1), N, {}},
        {N, N, I(-1073741824), {4}},
        {N, N, I(1073741823), {0}},
    };
    ko_obj_t l = list_of({0, 1, 2, 3, 4});
    for (auto &c : cases) {
        EXPECT_EQ(ints_of(ko_obj_subscr(l, slice(c.start, c.stop, c.step), KO_OBJ_SENTINEL)),
                  c.expect);
    }
}

TEST_F(Containers, ListInsertClampsPosition) {
    ko_obj_t l = list_of({1, 2});
    // -100 clamps to the front and gives 0, 1, 2. Then 100 clamps to the end and adds 9. With four
    // items, -1 means position 3, so 5 goes in before the 9 and not after it.
    call_method(l, KO_QSTR_insert, {I(-100), I(0)});
    call_method(l, KO_QSTR_insert, {I(100), I(9)});
    call_method(l, KO_QSTR_insert, {I(-1), I(5)});
    EXPECT_EQ(ints_of(l), (std::vector<ko_int_t>{0, 1, 2, 5, 9}));
    EXPECT_EQ(raised_type([&] { call_method(l, KO_QSTR_insert, {N, I(1)}); }), &ko_type_TypeError);
}

ko_obj_t sort_with(ko_obj_t l, ko_obj_t key, bool reverse) {
    // args[0] is the list; the other four entries are two name and value pairs. The map is laid
    // directly over them with args + 1 as its table, so the array has to stay alive and unchanged
    // until the sort returns.
    ko_obj_t args[5] = {l, Q(KO_QSTR_key), key, Q(KO_QSTR_reverse), ko_obj_new_bool(reverse)};
    ko_map_t kw;
    ko_map_init_fixed_table(&kw, 2, args + 1);
    return ko_obj_list_sort(1, args, &kw);
}

// As a sort key this reverses the order: 1, 2, 3, 4 get the keys -1 to -4, so 4 comes first. It
// accepts small ints only.
ko_obj_t negate(ko_obj_t x) {
    return I(-V(x));
}
KO_DEFINE_CONST_FUN_OBJ_1(negate_obj, negate);

TEST_F(Containers, ListSort) {
    // The empty and single-item lists have nothing to compare. The cases with repeated values
    // check that equal items are neither lost nor able to keep the partitioning from ending, in
    // both directions.
    struct {
        std::vector<ko_int_t> in;
        ko_obj_t key;
        bool reverse;
        std::vector<ko_int_t> expect;
    } cases[] = {
        {{3, 1, 2}, N, false, {1, 2, 3}},
        {{3, 1, 2}, N, true, {3, 2, 1}},
        {{5, 1, 4, 1, 5, 9, 2, 6, 5, 3}, N, false, {1, 1, 2, 3, 4, 5, 5, 5, 6, 9}},
        {{1, 2, 3, 4}, KO_OBJ_FROM_PTR(&negate_obj), false, {4, 3, 2, 1}},
        {{}, N, false, {}},
        {{7}, N, false, {7}},
        {{2, 2, 2, 2, 1}, N, true, {2, 2, 2, 2, 1}},
    };
    for (auto &c : cases) {
        ko_obj_t l = ko_obj_new_list(0, nullptr);
        for (ko_int_t v : c.in) {
            ko_obj_list_append(l, I(v));
        }
        sort_with(l, c.key, c.reverse);
        EXPECT_EQ(ints_of(l), c.expect);
    }
    // a long run sorts and keeps every item
    ko_obj_t l = ko_obj_new_list(0, nullptr);
    // 503 is prime and does not divide 7919, so the 500 values are all different and well
    // scattered: i = 0, 1, 2 give 0, 374, 245.
    for (int i = 0; i < 500; i++) {
        ko_obj_list_append(l, I((i * 7919) % 503));
    }
    sort_with(l, N, false);
    std::vector<ko_int_t> got = ints_of(l);
    ASSERT_EQ(got.size(), 500u);
    for (size_t i = 1; i < got.size(); i++) {
        ASSERT_LE(got[i - 1], got[i]);
    }
}

// The key function receives just the item, so the list being sorted reaches it through this
// variable, which the test sets before it starts the sort.
ko_obj_t list_under_sort;
ko_obj_t clearing_key(ko_obj_t x) {
    // Adds an item to the list under sort on each call and returns x unchanged, so the order asked
    // for is still that of the values themselves.
    ko_obj_list_append(list_under_sort, I(99));
    return x;
}
KO_DEFINE_CONST_FUN_OBJ_1(clearing_key_obj, clearing_key);

TEST_F(Containers, ListSortSurvivesAKeyThatChangesTheList) {
    list_under_sort = list_of({3, 1, 2});
    EXPECT_EQ(
        raised_type([&] { sort_with(list_under_sort, KO_OBJ_FROM_PTR(&clearing_key_obj), false); }),
        &ko_type_ValueError);
    // The error comes with a usable list: the three items present when the sort began are back in
    // sorted order, and the 99s appended by the key function are gone.
    EXPECT_EQ(ints_of(list_under_sort), (std::vector<ko_int_t>{1, 2, 3}));
}

TEST_F(Containers, ListSortKeepsItemsWhenAComparisonFails) {
    ko_obj_t l = list_of({3, 1, 2});
    ko_obj_list_append(l, ko_const_none); // int < None is unsupported
    EXPECT_EQ(raised_type([&] { sort_with(l, N, false); }), &ko_type_TypeError);
    // The order after a failed comparison is left open. What matters is that leaving the sort by
    // an exception still keeps all four items.
    EXPECT_EQ(L(l)->len, 4u);
}

// ---------------------------------------------------------------------------------------------
// Receivers of another type are refused before they are read

TEST_F(Containers, MethodsRefuseReceiversOfAnotherType) {
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_t s = ko_obj_new_set(0, nullptr);
    ko_obj_t l = list_of({1});
    // The first entry of each args is the receiver. The table mixes small ints and an interned
    // string, which are no list or dict at all, with containers of a neighbouring type, whose
    // fields would be misread if the type were not checked.
    struct {
        const ko_obj_type_t *type;
        qstr method;
        std::vector<ko_obj_t> args;
    } cases[] = {
        {&ko_type_list, KO_QSTR_append, {I(5), I(1)}},
        {&ko_type_list, KO_QSTR_pop, {d}},
        {&ko_type_list, KO_QSTR_sort, {s}},
        {&ko_type_list, KO_QSTR_extend, {Q(KO_QSTR_key), l}},
        {&ko_type_tuple, KO_QSTR_count, {l, I(1)}},
        {&ko_type_dict, KO_QSTR_get, {I(1), I(2)}},
        {&ko_type_dict, KO_QSTR_update, {l, d}},
        {&ko_type_dict, KO_QSTR_keys, {s}},
        {&ko_type_dict, KO_QSTR_popitem, {l}},
        {&ko_type_set, KO_QSTR_add, {d, I(1)}},
        {&ko_type_set, KO_QSTR_pop, {l}},
        {&ko_type_set, KO_QSTR_union, {d, s}},
        {&ko_type_set, KO_QSTR_update, {l, s}},
        {&ko_type_set, KO_QSTR_intersection_update, {d, s}},
    };
    for (auto &c : cases) {
        // Fetching the function from the class skips the binding that call_method does; that is
        // what allows a receiver of any type to be passed.
        ko_obj_t fun = class_method(c.type, c.method);
        ASSERT_NE(fun, KO_OBJ_NULL) << qstr_str(c.method);
        EXPECT_EQ(raised_type([&] { ko_call_function_n_kw(fun, c.args.size(), 0, c.args.data()); }),
                  &ko_type_TypeError)
            << qstr_str(c.type->name) << "." << qstr_str(c.method);
    }
    // l and d served as wrong receivers in several cases, so a method that wrote before checking
    // the type would show here as a changed list or a non-empty dict.
    EXPECT_EQ(ints_of(l), (std::vector<ko_int_t>{1}));
    EXPECT_EQ(ko_obj_dict_len(d), 0u);
}

// ---------------------------------------------------------------------------------------------
// Iterators are built in the caller's buffer

TEST_F(Containers, IteratorsLiveInTheCallersBuffer) {
    ko_obj_t range_args[1] = {I(3)};
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, I(1), I(2));
    ko_obj_t set_items[2] = {I(1), I(2)};
    // The last entry is a view and not a container, so its iterator has to fit in the same buffer
    // while it walks the dict behind it.
    ko_obj_t objs[] = {
        list_of({1, 2}),
        ko_obj_new_tuple(2, set_items),
        d,
        ko_obj_new_set(2, set_items),
        make_new(&ko_type_range, 1, 0, range_args),
        call_method(d, KO_QSTR_values, {}),
    };
    for (ko_obj_t o : objs) {
        ko_obj_iter_buf_t buf;
        // Comparing the address with buf proves that the iterator is the caller's storage. It
        // follows that such an iterator must not be kept after the buffer goes out of scope.
        EXPECT_EQ(ko_getiter(o, &buf), KO_OBJ_FROM_PTR(&buf)) << ko_obj_get_type_str(o);
    }
}

TEST_F(Containers, ListIteratorSeesItemsAppendedDuringTheLoop) {
    ko_obj_t l = list_of({1, 2});
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(l, &buf);
    std::vector<ko_int_t> seen;
    ko_obj_t x;
    // The iterator has to check the current length at each step. 1 appends 3, 2 appends 4 and 3
    // appends 5; 4 and 5 append nothing, so the loop ends after five items.
    while ((x = ko_iternext(it)) != KO_OBJ_STOP_ITERATION) {
        seen.push_back(V(x));
        if (V(x) < 4) {
            ko_obj_list_append(l, I(V(x) + 2));
        }
    }
    EXPECT_EQ(seen, (std::vector<ko_int_t>{1, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------------------------------------
// Sequence helpers

TEST_F(Containers, SequenceComparison) {
    // The first differing pair decides the order, whatever the lengths: 1, 3 is more than 1, 2, 9
    // because 3 is more than 2. With no difference the shorter sequence is less. The same rows go
    // through the raw helper, lists and tuples.
    struct {
        ko_binary_op_t op;
        std::vector<ko_int_t> a, b;
        bool expect;
    } cases[] = {
        {KO_BINARY_OP_LESS, {1, 2}, {1, 2, 3}, true},
        {KO_BINARY_OP_LESS, {1, 2}, {1, 2}, false},
        {KO_BINARY_OP_LESS_EQUAL, {1, 2}, {1, 2}, true},
        {KO_BINARY_OP_MORE, {1, 2}, {1, 2}, false},
        {KO_BINARY_OP_MORE_EQUAL, {1, 2}, {1, 2}, true},
        {KO_BINARY_OP_MORE, {1, 3}, {1, 2, 9}, true},
        {KO_BINARY_OP_LESS, {}, {0}, true},
        {KO_BINARY_OP_EQUAL, {1, 2}, {1, 2}, true},
        {KO_BINARY_OP_EQUAL, {1, 2}, {1, 2, 3}, false},
        {KO_BINARY_OP_EQUAL, {1, 2}, {1, 3}, false},
    };
    for (auto &c : cases) {
        std::vector<ko_obj_t> a, b;
        for (ko_int_t v : c.a) {
            a.push_back(I(v));
        }
        for (ko_int_t v : c.b) {
            b.push_back(I(v));
        }
        EXPECT_EQ(ko_seq_cmp_objs(c.op, a.data(), a.size(), b.data(), b.size()), c.expect);
        ko_obj_t la = ko_obj_new_list(a.size(), a.data()), lb = ko_obj_new_list(b.size(), b.data());
        EXPECT_EQ(ko_binary_op(c.op, la, lb), ko_obj_new_bool(c.expect));
        ko_obj_t ta = ko_obj_new_tuple(a.size(), a.data()),
                 tb = ko_obj_new_tuple(b.size(), b.data());
        EXPECT_EQ(ko_binary_op(c.op, ta, tb), ko_obj_new_bool(c.expect));
    }
    EXPECT_TRUE(
        ko_seq_cmp_bytes(KO_BINARY_OP_LESS, (const uint8_t *)"ab", 2, (const uint8_t *)"abc", 3));
    // Two empty sequences are equal, so a strict comparison is false; no byte may be read for it.
    EXPECT_FALSE(
        ko_seq_cmp_bytes(KO_BINARY_OP_MORE, (const uint8_t *)"", 0, (const uint8_t *)"", 0));
}

TEST_F(Containers, SelfContainingListsCompareWithoutCrashing) {
    ko_obj_t a = list_of({}), b = list_of({});
    // Each list is its own only item, so comparing a with b leads back to comparing a with b. The
    // recursion has to be cut off as a RuntimeError before the native stack runs out.
    ko_obj_list_append(a, a);
    ko_obj_list_append(b, b);
    EXPECT_EQ(raised_type([&] { ko_obj_equal(a, b); }), &ko_type_RuntimeError);
}

// A value whose equality empties a list: the walks over that list must notice at once rather
// than go on over the array they started with.
ko_obj_t emptied_list;
// Counts equality calls so that a test can tell a walk that stopped after the first item from one
// that went on over old slots.
int emptying_calls;
ko_obj_t emptying_binary_op(ko_binary_op_t op, ko_obj_t, ko_obj_t) {
    // KO_OBJ_NULL reports an operation as unsupported. Equality answers true, so the result itself
    // gives the walk no reason to stop: only noticing that the list is now empty can end it.
    if (op != KO_BINARY_OP_EQUAL) {
        return KO_OBJ_NULL;
    }
    emptying_calls++;
    call_method(emptied_list, KO_QSTR_clear, {});
    return ko_const_true;
}
} // namespace
// Type records are defined at namespace scope, where their linker names live.
extern const ko_obj_type_t emptying_type;
// The flag is needed because these objects are compared with small ints, and equality between
// different types must still reach emptying_binary_op.
KO_DEFINE_CONST_OBJ_TYPE(emptying_type, KO_QSTR_key, KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, binary_op,
                         emptying_binary_op);
namespace {
// One static object stands for all twenty items, so clearing the list cannot free the object whose
// comparison is still running.
const ko_obj_base_t emptying_obj = {&emptying_type};

TEST_F(Containers, WalksOverAListStopWhenItsEqualityEmptiesIt) {
    // Has to run before each check, because every check leaves the list empty. Twenty items leave
    // plenty of old slots behind for a walk that fails to stop.
    auto fill = [] {
        emptied_list = list_of({});
        for (int i = 0; i < 20; i++) {
            ko_obj_list_append(emptied_list, KO_OBJ_FROM_PTR(&emptying_obj));
        }
        emptying_calls = 0;
    };
    ko_obj_t ints = list_of({});
    for (int i = 0; i < 20; i++) {
        ko_obj_list_append(ints, I(i));
    }
    fill();
    // The first pair compares equal and empties the list. That leaves no items against 20, so the
    // lists are unequal after a single call.
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_EQUAL, emptied_list, ints), ko_const_false);
    EXPECT_EQ(emptying_calls, 1);
    fill();
    // After the first equal pair the right-hand list is empty. The 20 ints are then the longer
    // sequence and therefore not less.
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_LESS, ints, emptied_list), ko_const_false);
    EXPECT_EQ(emptying_calls, 1);
    fill();
    // The first item had already matched when the list became empty, so it still counts; the other
    // 19 must not be looked at.
    EXPECT_EQ(call_method(emptied_list, KO_QSTR_count, {I(3)}), I(1));
    EXPECT_EQ(emptying_calls, 1);
    fill();
    // The position found is reported even though the list no longer has an item there.
    EXPECT_EQ(call_method(emptied_list, KO_QSTR_index, {I(3)}), I(0));
    EXPECT_EQ(L(emptied_list)->len, 0u);
}

TEST_F(Containers, SliceIndices) {
    // A resulting stop of -1 with a negative step means the place before the first item, not the
    // last item; resolving it a second time as an index would be wrong. For length 5, 10 clamps to
    // 4 and -10 to -1. A backward slice of an empty sequence starts at -1 too, so it visits
    // nothing.
    struct {
        ko_obj_t start, stop, step;
        ko_int_t len;
        ko_int_t e_start, e_stop, e_step;
    } cases[] = {
        {I(1), N, I(-1), 5, 1, -1, -1},        {N, N, N, 3, 0, 3, 1},
        {I(-100), I(100), N, 4, 0, 4, 1},      {N, N, I(-1), 0, -1, -1, -1},
        {I(-1), I(-100), I(-2), 5, 4, -1, -2}, {I(10), I(-10), I(-1), 5, 4, -1, -1},
        {I(-2), I(-1), N, 5, 3, 4, 1},
    };
    for (auto &c : cases) {
        ko_bound_slice_t b;
        ko_obj_slice_indices(slice(c.start, c.stop, c.step), c.len, &b);
        EXPECT_EQ(b.start, c.e_start);
        EXPECT_EQ(b.stop, c.e_stop);
        EXPECT_EQ(b.step, c.e_step);
    }
    EXPECT_EQ(raised_type([&] {
                  ko_bound_slice_t b;
                  ko_obj_slice_indices(slice(N, N, I(0)), 3, &b);
              }),
              &ko_type_ValueError);
}

TEST_F(Containers, RepetitionOverflowIsRefused) {
    ko_obj_t l = list_of({1, 2});
    // The largest small int is about half the largest word: two times it still fits, three times
    // does not. This is why the list of three meets the overflow check and the list of two only
    // the size check.
    ko_obj_t l3 = list_of({1, 2, 3});
    // the length leaves the machine word
    EXPECT_EQ(raised_type([&] { ko_binary_op(KO_BINARY_OP_MULTIPLY, l3, I(KO_SMALL_INT_MAX)); }),
              &ko_type_OverflowError);
    // the length fits, its size in bytes does not: refused before anything is written
    EXPECT_EQ(raised_type([&] { ko_binary_op(KO_BINARY_OP_MULTIPLY, l, I(KO_SMALL_INT_MAX)); }),
              &ko_type_MemoryError);
    ko_obj_t t2 = ko_obj_new_tuple(2, L(l)->items);
    EXPECT_EQ(raised_type([&] { ko_binary_op(KO_BINARY_OP_MULTIPLY, t2, I(KO_SMALL_INT_MAX)); }),
              &ko_type_MemoryError);
    // A negative count acts as zero. For a list that must be a new empty list, while a tuple gives
    // back the shared empty tuple.
    EXPECT_EQ(L(ko_binary_op(KO_BINARY_OP_MULTIPLY, l, I(-3)))->len, 0u);
    ko_obj_t t = ko_obj_new_tuple(2, L(l)->items);
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_MULTIPLY, t, I(0)), ko_const_empty_tuple);
}

// ---------------------------------------------------------------------------------------------
// Ranges

TEST_F(Containers, RangeNearTheEndOfTheMachineWordStops) {
    // The step past the last item leaves the machine word: the iteration must end there.
    ko_obj_t args[3] = {ko_obj_new_int(0x7fffff00), ko_obj_new_int(0x7fffffff), I(0x80)};
    // The items are 0x7fffff00 and 0x7fffff80; the next sum, 0x80000000, is beyond a signed 32-bit
    // word. If it wrapped to a negative number it would compare below the stop and the loop would
    // carry on.
    ko_obj_t r = make_new(&ko_type_range, 3, 0, args);
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(r, &buf);
    std::vector<ko_int_t> got;
    ko_obj_t x;
    // The limit of ten makes an iteration that fails to stop show up as a wrong result instead of
    // hanging the test.
    while (got.size() < 10 && (x = ko_iternext(it)) != KO_OBJ_STOP_ITERATION) {
        // ko_obj_get_int is used here and not V, as these values can be too large for a small int.
        got.push_back(ko_obj_get_int(x));
    }
    EXPECT_EQ(got, (std::vector<ko_int_t>{0x7fffff00, 0x7fffff80}));
}

TEST_F(Containers, RangeLengthAndSubscripts) {
    auto range = [](std::initializer_list<ko_int_t> a) {
        std::vector<ko_obj_t> args;
        for (ko_int_t v : a) {
            args.push_back(I(v));
        }
        return make_new(&ko_type_range, args.size(), 0, args.data());
    };
    // 10, 7, 4, 1 and 0, 3, 6, 9 make four items each: a partial last step still counts as one. A
    // range whose stop lies behind its start has length 0 and is false.
    struct {
        ko_obj_t r;
        ko_int_t len;
    } lens[] = {
        {range({10, 0, -3}), 4}, {range({5, 0}), 0}, {range({5}), 5}, {range({0, 10, 3}), 4}};
    for (auto &c : lens) {
        EXPECT_EQ(V(ko_obj_len(c.r)), c.len);
        EXPECT_EQ(ko_obj_is_true(c.r), c.len > 0);
    }
    ko_obj_t r = range({10});
    // Slicing a range gives something that iterates like a range: the reversed one starts at 9 and
    // includes 0, so its stop has to lie beyond 0.
    EXPECT_EQ(ints_of(ko_obj_subscr(r, slice(N, N, I(-1)), KO_OBJ_SENTINEL)),
              (std::vector<ko_int_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(ints_of(ko_obj_subscr(range({5}), slice(I(1), I(4), N), KO_OBJ_SENTINEL)),
              (std::vector<ko_int_t>{1, 2, 3}));
    // -1 picks the last item really reached, 9, and not the stop minus one step.
    EXPECT_EQ(V(ko_obj_subscr(range({0, 10, 3}), I(-1), KO_OBJ_SENTINEL)), 9);
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(r, I(10), KO_OBJ_SENTINEL); }), &ko_type_IndexError);
    EXPECT_EQ(raised_type([&] { range({1, 2, 0}); }), &ko_type_ValueError);
    // a length must be a small int
    ko_obj_t wide = range({KO_SMALL_INT_MIN, KO_SMALL_INT_MAX});
    // The span from the smallest to the largest small int is about twice KO_SMALL_INT_MAX, so the
    // length has no small int to represent it.
    EXPECT_EQ(raised_type([&] { ko_obj_len(wide); }), &ko_type_OverflowError);
    // Truth must not go through the length, or testing this range would raise the same
    // OverflowError.
    EXPECT_TRUE(ko_obj_is_true(wide));
}

// ---------------------------------------------------------------------------------------------
// Tuples

TEST_F(Containers, TuplesShareTheOneEmptyTupleAndHashByContents) {
    EXPECT_EQ(ko_obj_new_tuple(0, nullptr), ko_const_empty_tuple);
    EXPECT_EQ(make_new(&ko_type_tuple, 0, 0, nullptr), ko_const_empty_tuple);
    ko_obj_t empty = ko_const_empty_tuple;
    // Converting the empty tuple must also give the shared object, so code may recognise an empty
    // plain tuple by its address.
    EXPECT_EQ(make_new(&ko_type_tuple, 1, 0, &empty), ko_const_empty_tuple);
    ko_obj_t items[2] = {I(1), Q(KO_QSTR_key)};
    ko_obj_t a = ko_obj_new_tuple(2, items), b = ko_obj_new_tuple(2, items);
    EXPECT_NE(a, b);
    // a and b are separate objects with equal items, so they must hash alike to work as the same
    // dict key.
    EXPECT_EQ(ko_obj_hash(a), ko_obj_hash(b));
    EXPECT_EQ(repr(a), "(1, 'key')");
    EXPECT_EQ(repr(ko_obj_new_tuple(1, items)), "(1,)");
    ko_obj_t with_list[1] = {list_of({})};
    // Hashing a tuple hashes its items, so one unhashable item, here a list, makes the whole tuple
    // unhashable.
    EXPECT_EQ(raised_type([&] { ko_obj_hash(ko_obj_new_tuple(1, with_list)); }),
              &ko_type_TypeError);
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(a, slice(N, N, I(-1)), KO_OBJ_SENTINEL); }),
              &ko_type_NotImplementedError);
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(a, I(0), I(5)); }), &ko_type_TypeError);
}

TEST_F(Containers, NamedTuples) {
    // The names are ordinary interned strings; slice, start and stop have no special meaning to
    // the type made here.
    ko_obj_t fields[2] = {Q(KO_QSTR_start), Q(KO_QSTR_stop)};
    ko_obj_t type = KO_OBJ_FROM_PTR(ko_obj_new_namedtuple_type(KO_QSTR_slice, 2, fields));
    ko_obj_t args[3] = {Q(KO_QSTR_key), Q(KO_QSTR_stop), I(2)};
    // One positional and one keyword argument: 'key' fills start, the first field, and the pair
    // that follows sets stop to 2.
    ko_obj_t p = make_new((const ko_obj_type_t *)type, 1, 1, args);
    EXPECT_EQ(repr(p), "slice(start='key', stop=2)");
    EXPECT_EQ(ko_load_attr(p, KO_QSTR_stop), I(2));
    ko_obj_t as_tuple[2] = {Q(KO_QSTR_key), I(2)};
    // Equality with a plain tuple goes by the items and has to hold from both sides, whichever
    // operand's type handles the comparison.
    EXPECT_TRUE(ko_obj_equal(p, ko_obj_new_tuple(2, as_tuple)));
    EXPECT_TRUE(ko_obj_equal(ko_obj_new_tuple(2, as_tuple), p));
    EXPECT_EQ(call_method(p, KO_QSTR_index, {I(2)}), I(1));
    EXPECT_EQ(raised_type([&] { ko_store_attr(p, KO_QSTR_stop, I(3)); }), &ko_type_AttributeError);
    // start gets 1 by position and then 2 by name; a field given twice is refused. The next check
    // passes only the 1, which leaves stop without a value.
    ko_obj_t dup[3] = {I(1), Q(KO_QSTR_start), I(2)};
    EXPECT_EQ(raised_type([&] { make_new((const ko_obj_type_t *)type, 1, 1, dup); }),
              &ko_type_TypeError);
    EXPECT_EQ(raised_type([&] { make_new((const ko_obj_type_t *)type, 1, 0, dup); }),
              &ko_type_TypeError);
    // a single string is not a list of fields
    EXPECT_EQ(raised_type([&] {
                  ko_call_function_2(KO_OBJ_FROM_PTR(&ko_namedtuple_obj), Q(KO_QSTR_key),
                                     Q(KO_QSTR_start));
              }),
              &ko_type_TypeError);
    // no fields: an object of its own, not the constant empty tuple
    ko_obj_t none_type = KO_OBJ_FROM_PTR(ko_obj_new_namedtuple_type(KO_QSTR_key, 0, nullptr));
    ko_obj_t e = make_new((const ko_obj_type_t *)none_type, 0, 0, nullptr);
    // Sharing the constant would lose the type, and with it the name that repr prints in front of
    // the brackets.
    EXPECT_NE(e, ko_const_empty_tuple);
    EXPECT_EQ(repr(e), "key()");
}

const qstr rom_fields[2] = {KO_QSTR_name, KO_QSTR_version};
// The count must agree with both rom_fields and the values listed. The object is constant data, so
// reading it must behave exactly as for one built on the heap.
KO_DEFINE_ATTRTUPLE(rom_attrtuple, rom_fields, 2, KO_ROM_QSTR(KO_QSTR_koru), KO_ROM_INT(3));

TEST_F(Containers, AttributeTuples) {
    static const qstr fields[2] = {KO_QSTR_name, KO_QSTR_version};
    ko_obj_t items[2] = {Q(KO_QSTR_koru), I(3)};
    ko_obj_t t = ko_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(repr(t), "(name='koru', version=3)");
    EXPECT_EQ(ko_load_attr(t, KO_QSTR_version), I(3));
    EXPECT_EQ(ko_obj_subscr(t, I(0), KO_OBJ_SENTINEL), Q(KO_QSTR_koru));
    // Code that takes tuples must accept this type too, which is why indexing with 0 works beside
    // access by name.
    EXPECT_TRUE(ko_obj_is_tuple_compatible(t));
    // the constant form
    EXPECT_EQ(ko_load_attr(KO_OBJ_FROM_PTR(&rom_attrtuple), KO_QSTR_name), Q(KO_QSTR_koru));
    EXPECT_EQ(repr(KO_OBJ_FROM_PTR(&rom_attrtuple)), "(name='koru', version=3)");
    // Attributes can be read but not set, like the items of any tuple.
    EXPECT_EQ(raised_type([&] { ko_store_attr(t, KO_QSTR_name, I(1)); }), &ko_type_AttributeError);
}

// ---------------------------------------------------------------------------------------------
// Dicts

TEST_F(Containers, DictIteratesInSlotOrderAndCopiesKeepTheLayout) {
    ko_obj_t d = ko_obj_new_dict(0);
    for (ko_int_t k : {5, 1, 3}) {
        ko_obj_dict_store(d, I(k), I(k * 10));
    }
    ko_obj_dict_delete(d, I(1));
    // table of 4 slots: keys land at k mod 4
    EXPECT_EQ(ints_of(d), (std::vector<ko_int_t>{5, 3}));
    ko_obj_t c = ko_obj_dict_copy(d);
    ko_obj_dict_t *dd = (ko_obj_dict_t *)d, *cc = (ko_obj_dict_t *)c;
    ASSERT_EQ(cc->map.alloc, dd->map.alloc);
    // Deleting 1 leaves a hole in the table. The copy has to repeat the table slot by slot, hole
    // included, since inserting the keys afresh could change the order of iteration.
    for (size_t i = 0; i < dd->map.alloc; i++) {
        EXPECT_EQ(cc->map.table[i].key, dd->map.table[i].key) << i;
    }
    // Values come in the same slot order as the keys, so 5 and 3 give 50 and 30.
    EXPECT_EQ(ints_of(call_method(c, KO_QSTR_values, {})), (std::vector<ko_int_t>{50, 30}));
    EXPECT_TRUE(ko_obj_equal(c, d));
}

TEST_F(Containers, DictUpdateFromPairs) {
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_t pair[2] = {I(1), I(2)};
    ko_obj_t triple[3] = {I(1), I(2), I(3)};
    // The first element is a proper pair, the second has three items. The error is therefore met
    // halfway, after one entry is already stored.
    ko_obj_t seq = list_of({});
    ko_obj_list_append(seq, ko_obj_new_tuple(2, pair));
    ko_obj_list_append(seq, ko_obj_new_tuple(3, triple));
    ko_obj_t args[2] = {d, seq};
    ko_obj_t upd = class_method(&ko_type_dict, KO_QSTR_update);
    EXPECT_EQ(raised_type([&] { ko_call_function_n_kw(upd, 2, 0, args); }), &ko_type_ValueError);
    EXPECT_EQ(ko_obj_dict_len(d), 1u); // entries before the error stay
    EXPECT_EQ(ko_obj_dict_get(d, I(1)), I(2));
}

TEST_F(Containers, ConstantDictsRefuseChanges) {
    ko_obj_t d = ko_const_empty_dict;
    EXPECT_EQ(raised_type([&] { ko_obj_dict_store(d, I(1), I(2)); }), &ko_type_TypeError);
    EXPECT_EQ(raised_type([&] { ko_obj_subscr(d, I(1), I(2)); }), &ko_type_TypeError);
    EXPECT_EQ(raised_type([&] { call_method(d, KO_QSTR_setdefault, {I(1)}); }), &ko_type_TypeError);
    EXPECT_EQ(raised_type([&] { call_method(d, KO_QSTR_clear, {}); }), &ko_type_TypeError);
    // Only changes are refused: a lookup of a missing key still answers None.
    EXPECT_EQ(call_method(d, KO_QSTR_get, {I(1)}), ko_const_none);
    ko_obj_t c = ko_obj_dict_copy(d);
    ko_obj_dict_store(c, I(1), I(2)); // a copy is the caller's to change
    EXPECT_EQ(ko_obj_dict_len(c), 1u);
}

// A constant table: ordered and fixed, with qstr keys like every module table.
const ko_rom_map_elem_t const_table[] = {
    {KO_ROM_QSTR(KO_QSTR_key), KO_ROM_INT(10)},
    {KO_ROM_QSTR(KO_QSTR_start), KO_ROM_INT(20)},
    {KO_ROM_QSTR(KO_QSTR_stop), KO_ROM_INT(30)},
};
// The entries stay in the order written here, as the tests below expect from the first key to the
// last.
KO_DEFINE_CONST_DICT(const_dict, const_table);

TEST_F(Containers, CopiesOfConstantDictsStayConsistent) {
    ko_obj_t d = KO_OBJ_FROM_PTR(&const_dict);
    // Making a list from a dict collects its keys in table order, so the text shows both which
    // keys are left and where they stand.
    auto keys = [](ko_obj_t o) { return repr(ko_obj_list_make_new(&ko_type_list, 1, 0, &o)); };
    EXPECT_EQ(raised_type([&] { ko_obj_dict_delete(d, Q(KO_QSTR_key)); }), &ko_type_TypeError);
    EXPECT_EQ(keys(d), "['key', 'start', 'stop']");
    ko_obj_t c = ko_obj_dict_copy(d);
    // The copy inherits the order of the constant table, so removing the middle entry must leave
    // 'key' and 'stop' findable and in order.
    ko_obj_dict_delete(c, Q(KO_QSTR_start));
    EXPECT_EQ(keys(c), "['key', 'stop']");
    // popitem takes the first entry, 'key', and not the one added last.
    EXPECT_EQ(repr(call_method(c, KO_QSTR_popitem, {})), "('key', 10)");
    EXPECT_EQ(keys(c), "['stop']");
    EXPECT_EQ(ko_obj_dict_get(c, Q(KO_QSTR_stop)), I(30));
    // The int key is the first in this copy that is not a qstr, and it lands behind 'stop', so the
    // values read 30, 40.
    ko_obj_dict_store(c, I(4), I(40));
    EXPECT_EQ(ints_of(call_method(c, KO_QSTR_values, {})), (std::vector<ko_int_t>{30, 40}));
    // After all the changes to the copy the constant must be as before, which shows that the two
    // do not share a table.
    EXPECT_EQ(keys(d), "['key', 'start', 'stop']");
}

TEST_F(Containers, DictPopitemTakesTheLowestSlot) {
    ko_obj_t d = ko_obj_new_dict(0);
    // In a table of two slots 3 goes to slot 1 and 2 to slot 0, so the entry stored second is the
    // one taken first.
    ko_obj_dict_store(d, I(3), I(30));
    ko_obj_dict_store(d, I(2), I(20));
    ko_obj_t t = call_method(d, KO_QSTR_popitem, {});
    size_t n;
    ko_obj_t *items;
    ko_obj_tuple_get(t, &n, &items);
    EXPECT_EQ(items[0], I(2));
    EXPECT_EQ(items[1], I(20));
    call_method(d, KO_QSTR_popitem, {});
    EXPECT_EQ(raised_type([&] { call_method(d, KO_QSTR_popitem, {}); }), &ko_type_KeyError);
}

// ---------------------------------------------------------------------------------------------
// Sets

std::vector<ko_int_t> sorted_ints(ko_obj_t s) {
    // A set yields its items in slot order, which depends on the table size and on earlier
    // insertions; sorting makes results comparable with a fixed list.
    std::vector<ko_int_t> v = ints_of(s);
    std::sort(v.begin(), v.end());
    return v;
}

ko_obj_t set_of(std::initializer_list<ko_int_t> vals) {
    std::vector<ko_obj_t> items;
    for (ko_int_t v : vals) {
        items.push_back(I(v));
    }
    return ko_obj_new_set(items.size(), items.data());
}

TEST_F(Containers, SetAlgebra) {
    struct {
        ko_binary_op_t op;
        std::vector<ko_int_t> expect;
    } cases[] = {
        {KO_BINARY_OP_OR, {1, 2, 3, 4}},
        {KO_BINARY_OP_AND, {2, 3}},
        {KO_BINARY_OP_SUBTRACT, {1}},
        {KO_BINARY_OP_XOR, {1, 4}},
    };
    for (auto &c : cases) {
        // Both sets are made anew for each operator, since the in-place form below changes a.
        ko_obj_t a = set_of({1, 2, 3}), b = set_of({2, 3, 4});
        EXPECT_EQ(sorted_ints(ko_binary_op(c.op, a, b)), c.expect) << c.op;
        EXPECT_EQ(sorted_ints(a), (std::vector<ko_int_t>{1, 2, 3}));
        // Relies on each in-place operator standing exactly 13 places before its plain form in
        // ko_binary_op_t; inserting an operator between the two groups breaks this line. The
        // result must be a itself, changed, not a new set.
        ko_obj_t r = ko_binary_op((ko_binary_op_t)(c.op - 13), a, b); // in place
        EXPECT_EQ(r, a);
        EXPECT_EQ(sorted_ints(a), c.expect) << c.op;
    }
    // For sets the order operators mean inclusion: LESS is a proper subset, so a set is not less
    // than an equal one, while LESS_EQUAL accepts it. Insertion order does not affect equality.
    struct {
        ko_binary_op_t op;
        std::vector<ko_int_t> a, b;
        bool expect;
    } cmps[] = {
        {KO_BINARY_OP_LESS, {1, 2}, {1, 2}, false},
        {KO_BINARY_OP_LESS, {1}, {1, 2}, true},
        {KO_BINARY_OP_EQUAL, {1, 2}, {2, 1}, true},
        {KO_BINARY_OP_LESS_EQUAL, {1, 2}, {1, 2}, true},
        {KO_BINARY_OP_MORE, {1, 2}, {1}, true},
        {KO_BINARY_OP_MORE_EQUAL, {1}, {1, 2}, false},
        {KO_BINARY_OP_EQUAL, {1, 2}, {1, 3}, false},
    };
    for (auto &c : cmps) {
        ko_obj_t a = ko_obj_new_set(0, nullptr), b = ko_obj_new_set(0, nullptr);
        for (ko_int_t v : c.a) {
            ko_obj_set_store(a, I(v));
        }
        for (ko_int_t v : c.b) {
            ko_obj_set_store(b, I(v));
        }
        EXPECT_EQ(ko_binary_op(c.op, a, b), ko_obj_new_bool(c.expect)) << c.op;
    }
    // The operators want a set on both sides; the named methods accept other iterables, as
    // issubset does with a list below.
    EXPECT_EQ(raised_type([&] { ko_binary_op(KO_BINARY_OP_OR, set_of({1}), list_of({2})); }),
              &ko_type_TypeError);
}

TEST_F(Containers, SetSelfOperations) {
    struct {
        ko_binary_op_t op;
        std::vector<ko_int_t> expect;
    } cases[] = {
        {KO_BINARY_OP_INPLACE_SUBTRACT, {}},
        {KO_BINARY_OP_INPLACE_AND, {1, 2, 3}},
        {KO_BINARY_OP_INPLACE_XOR, {}},
        {KO_BINARY_OP_INPLACE_OR, {1, 2, 3}},
    };
    for (auto &c : cases) {
        ko_obj_t s = set_of({1, 2, 3});
        // Operand and target are the same set, so subtracting or toggling removes items from the
        // very table being walked. The table must neither skip an item nor be read after it has
        // changed shape.
        ko_binary_op(c.op, s, s);
        EXPECT_EQ(sorted_ints(s), c.expect) << c.op;
    }
    ko_obj_t s = set_of({1});
    // The argument is taken item by item and each one toggles membership: the first 2 is added,
    // the second removes it again, and only 1 is left.
    call_method(s, KO_QSTR_symmetric_difference_update, {list_of({2, 2})});
    EXPECT_EQ(sorted_ints(s), (std::vector<ko_int_t>{1}));
    EXPECT_EQ(repr(ko_obj_new_set(0, nullptr)), "set()");
    EXPECT_EQ(raised_type([&] { call_method(ko_obj_new_set(0, nullptr), KO_QSTR_pop, {}); }),
              &ko_type_KeyError);
    EXPECT_EQ(raised_type([&] { call_method(s, KO_QSTR_remove, {I(7)}); }), &ko_type_KeyError);
    EXPECT_EQ(raised_type([&] { ko_obj_hash(s); }), &ko_type_TypeError);
    EXPECT_EQ(call_method(s, KO_QSTR_issubset, {list_of({1, 2})}), ko_const_true);
    // Repeated items in the argument do not matter: the list 1, 1 is covered by a set that holds a
    // single 1.
    EXPECT_EQ(call_method(s, KO_QSTR_issuperset, {list_of({1, 1})}), ko_const_true);
    EXPECT_EQ(call_method(s, KO_QSTR_isdisjoint, {list_of({2})}), ko_const_true);
}

// ---------------------------------------------------------------------------------------------
// Error texts

std::string raised_text(void (*f)()) {
    // f is a plain function pointer, so the cases use lambdas without captures and each must build
    // its own objects.
    ko_obj_t exc = raised_by(f);
    if (exc == KO_OBJ_NULL) {
        // Differs from all the expected texts, so a case that fails to raise is reported as a
        // mismatch.
        return "(nothing raised)";
    }
    Capture c;
    // PRINT_EXC gives the type name, a colon and the message, the form the expected texts are
    // written in.
    ko_obj_print_helper(&c.print, exc, PRINT_EXC);
    return c.text;
}

TEST_F(Containers, ErrorTexts) {
    struct {
        void (*f)();
        const char *text;
    } cases[] = {
        {[] { call_method(list_of({}), KO_QSTR_pop, {}); }, "IndexError: pop from empty list"},
        {[] { call_method(list_of({1}), KO_QSTR_pop, {I(5)}); }, "IndexError: index out of range"},
        {[] { call_method(list_of({1}), KO_QSTR_index, {I(5)}); },
         "ValueError: object not in sequence"},
        {[] { ko_obj_subscr(list_of({1}), Q(KO_QSTR_key), KO_OBJ_SENTINEL); },
         "TypeError: indices must be integers"},
        {[] { call_method(ko_obj_new_dict(0), KO_QSTR_popitem, {}); },
         "KeyError: pop from empty dict"},
        {[] { call_method(ko_obj_new_set(0, nullptr), KO_QSTR_pop, {}); },
         "KeyError: pop from empty set"},
        {[] { ko_obj_subscr(ko_obj_new_dict(0), Q(KO_QSTR_key), KO_OBJ_SENTINEL); },
         "KeyError: key"},
        {[] {
             ko_obj_t a[3] = {I(0), I(1), I(0)};
             make_new(&ko_type_range, 3, 0, a);
         },
         "ValueError: range step cannot be zero"},
        {[] {
             ko_bound_slice_t b;
             ko_obj_slice_indices(slice(N, N, I(0)), 1, &b);
         },
         "ValueError: slice step cannot be zero"},
        {[] {
             // Three items times the largest small int leave the word, so the length check answers
             // here, before any size in bytes is worked out.
             ko_binary_op(KO_BINARY_OP_MULTIPLY, list_of({1, 2, 3}), I(KO_SMALL_INT_MAX));
         },
         "OverflowError: small int overflow"},
        {[] {
             ko_obj_t t = ko_obj_new_tuple(2, L(list_of({1, 2}))->items);
             ko_obj_subscr(t, slice(N, N, I(-1)), KO_OBJ_SENTINEL);
         },
         "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {[] {
             // The constructor gets a list whose single element has three items where a key and a
             // value are expected.
             ko_obj_t pairs = list_of({});
             ko_obj_list_append(pairs, list_of({1, 2, 3}));
             make_new(&ko_type_dict, 1, 0, &pairs);
         },
         "ValueError: dict update sequence has wrong length"},
        {[] { call_method(list_of({}), KO_QSTR_append, {}); },
         "TypeError: argument num/types mismatch"},
        {[] { make_new(&ko_type_slice, 0, 0, nullptr); }, "TypeError: argument num/types mismatch"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(raised_text(c.f), c.text);
    }
}

// ---------------------------------------------------------------------------------------------
// Printed forms

TEST_F(Containers, PrintedForms) {
    ko_obj_t d = ko_obj_new_dict(0);
    // 5 is stored before 1, so that the printed order shows the slots and not the order of
    // insertion.
    ko_obj_dict_store(d, I(5), Q(KO_QSTR_key));
    ko_obj_dict_store(d, I(1), list_of({}));
    ko_obj_t one[1] = {I(1)};
    ko_obj_t r3[3] = {I(0), I(10), I(2)};
    ko_obj_t five_one[2] = {I(5), I(1)};
    struct {
        ko_obj_t o;
        const char *text;
    } cases[] = {
        {list_of({}), "[]"},
        {list_of({1, 2}), "[1, 2]"},
        {ko_const_empty_tuple, "()"},
        {ko_obj_new_tuple(1, one), "(1,)"},
        {ko_obj_new_dict(0), "{}"},
        {d, "{1: [], 5: 'key'}"}, // slot order: 5 % 2 = 1, then 1 probes on to slot 0
        {call_method(d, KO_QSTR_keys, {}), "dict_keys([1, 5])"},
        {call_method(d, KO_QSTR_values, {}), "dict_values([[], 'key'])"},
        {call_method(d, KO_QSTR_items, {}), "dict_items([(1, []), (5, 'key')])"},
        {ko_obj_new_set(0, nullptr), "set()"},
        {ko_obj_new_set(2, five_one), "{1, 5}"},
        {make_new(&ko_type_range, 1, 0, one), "range(0, 1)"},
        {make_new(&ko_type_range, 3, 0, r3), "range(0, 10, 2)"},
        {slice(N, I(3), N), "slice(None, 3, None)"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(c.o), c.text);
    }
    // keys and values are printed as representations whatever the kind asked for
    Capture c;
    // PRINT_STR is asked for at the top, yet 'key' inside the dict keeps its quotes.
    ko_obj_print_helper(&c.print, d, PRINT_STR);
    EXPECT_EQ(c.text, "{1: [], 5: 'key'}");
}

// ---------------------------------------------------------------------------------------------
// The small iterator types

TEST_F(Containers, IteratorTypes) {
    ko_obj_t two[2] = {list_of({1, 2, 3}), list_of({10})};
    EXPECT_EQ(ints_of(make_new(&ko_type_zip, 0, 0, nullptr)), (std::vector<ko_int_t>{}));
    // zip ends with its shortest input. The second list has one item, so there is one tuple and
    // then the stop marker, although the first list has two items left.
    ko_obj_t z = make_new(&ko_type_zip, 2, 0, two);
    ko_obj_t first = ko_iternext(z);
    EXPECT_EQ(repr(first), "(1, 10)");
    EXPECT_EQ(ko_iternext(z), KO_OBJ_STOP_ITERATION);

    ko_obj_t rev_arg[1] = {list_of({1, 2, 3})};
    EXPECT_EQ(ints_of(make_new(&ko_type_reversed, 1, 0, rev_arg)),
              (std::vector<ko_int_t>{3, 2, 1}));

    // With None in place of a function the items themselves are tested for truth, so both zeros
    // are dropped.
    ko_obj_t filt[2] = {ko_const_none, list_of({0, 1, 0, 2})};
    EXPECT_EQ(ints_of(make_new(&ko_type_filter, 2, 0, filt)), (std::vector<ko_int_t>{1, 2}));

    ko_obj_t m[3] = {KO_OBJ_FROM_PTR(&negate_obj), list_of({1, 2, 3})};
    EXPECT_EQ(ints_of(make_new(&ko_type_map, 2, 0, m)), (std::vector<ko_int_t>{-1, -2, -3}));

    // The second argument is the number of the first item, so 7 comes out paired with 5. It is
    // accepted by position only: the same start given by keyword is a TypeError below.
    ko_obj_t en[2] = {list_of({7, 8}), I(5)};
    ko_obj_t e = make_new(&ko_type_enumerate, 2, 0, en);
    EXPECT_EQ(repr(ko_iternext(e)), "(5, 7)");
    ko_obj_t en_kw[3] = {list_of({7}), Q(KO_QSTR_start), I(5)};
    EXPECT_EQ(raised_type([&] { make_new(&ko_type_enumerate, 1, 1, en_kw); }), &ko_type_TypeError);
}

// Holds a bool that chooses what raise_at_three raises: true for IndexError, false for KeyError.
ko_obj_t getitem_calls;
ko_obj_t raise_at_three(ko_obj_t self, ko_obj_t index) {
    (void)self;
    // Indices 0, 1 and 2 give 0, 2 and 4, and index 3 raises, so three items are seen before the
    // iterator has to deal with an exception.
    if (V(index) == 3) {
        ko_raise_type(getitem_calls == ko_const_true ? &ko_type_IndexError : &ko_type_KeyError);
    }
    return I(V(index) * 2);
}
KO_DEFINE_CONST_FUN_OBJ_2(raise_at_three_obj, raise_at_three);

TEST_F(Containers, GetitemIteratorStopsOnlyAtIndexErrorOrStopIteration) {
    // The function and its receiver, in the order that ko_load_method leaves them. The receiver is
    // None because raise_at_three ignores it.
    ko_obj_t bound[2] = {KO_OBJ_FROM_PTR(&raise_at_three_obj), ko_const_none};
    ko_obj_iter_buf_t buf;
    getitem_calls = ko_const_true;
    EXPECT_EQ(ints_of(ko_obj_new_getitem_iter(bound, &buf)), (std::vector<ko_int_t>{0, 2, 4}));
    getitem_calls = ko_const_false;
    // Any exception other than the two that end an iteration has to reach the caller; swallowing
    // this KeyError would make a failing lookup look like a short sequence. The buffer can be
    // reused because the first iterator is finished.
    EXPECT_EQ(raised_type([&] { ints_of(ko_obj_new_getitem_iter(bound, &buf)); }),
              &ko_type_KeyError);
}

} // namespace
