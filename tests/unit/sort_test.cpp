// list.sort and sorted() against the earlier quicksort, kept as a reference: on random lists
// with many equal keys, in every kind of order (shuffled, ascending, descending, all equal, runs,
// nearly ordered), with and without a key function and in both directions, the resulting order
// (the order of equal keys included) must be the same, and so must the errors.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "objcore_support.h"
#include "py/objlist.h"
#include "py/stackctrl.h"

#include "sort_reference.inc"

namespace {

// The key of an item (k, id): k.
ko_obj_t first_item(ko_obj_t t) {
    size_t n;
    ko_obj_t *items;
    ko_obj_tuple_get(t, &n, &items);
    return items[0];
}
KO_DEFINE_CONST_FUN_OBJ_1(first_item_obj, first_item);

struct Case {
    std::vector<int> keys;
    bool use_key, reverse;
};

std::vector<int> make_keys(std::mt19937 &rng, int pattern, size_t n) {
    int distinct = 1 + (int)(rng() % (n / 2 + 2));
    std::vector<int> k(n);
    for (auto &x : k) {
        x = (int)(rng() % distinct);
    }
    switch (pattern) {
        case 0: break;                                   // shuffled, with ties
        case 1: std::sort(k.begin(), k.end()); break;    // ascending, with ties
        case 2: std::sort(k.rbegin(), k.rend()); break;  // descending, with ties
        case 3: std::fill(k.begin(), k.end(), 7); break; // all equal
        case 4:                                          // strictly ascending
            for (size_t i = 0; i < n; i++)
                k[i] = (int)i;
            break;
        case 5: // strictly descending
            for (size_t i = 0; i < n; i++)
                k[i] = (int)(n - i);
            break;
        case 6: // ascending with a few swaps
            std::sort(k.begin(), k.end());
            for (int s = 0; s < 2 && n > 1; s++)
                std::swap(k[rng() % n], k[rng() % n]);
            break;
        case 7: // two ascending halves
            std::sort(k.begin(), k.begin() + n / 2);
            std::sort(k.begin() + n / 2, k.end());
            break;
        default: // descending with a few swaps
            std::sort(k.rbegin(), k.rend());
            for (int s = 0; s < 2 && n > 1; s++)
                std::swap(k[rng() % n], k[rng() % n]);
            break;
    }
    return k;
}

// Items (k, i), or (k,) compared as they are when no key function is given: distinct objects
// whose order among equal keys shows.
ko_obj_t make_list(const Case &c) {
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    for (size_t i = 0; i < c.keys.size(); i++) {
        ko_obj_t parts[2] = {KO_OBJ_NEW_SMALL_INT(c.keys[i]), KO_OBJ_NEW_SMALL_INT((int)i)};
        ko_obj_list_append(list, ko_obj_new_tuple(c.use_key ? 2 : 1, parts));
    }
    return list;
}

// The items' original positions, in their order in list (identity shows which is which).
std::string order_of(ko_obj_t list, const std::vector<ko_obj_t> &orig) {
    size_t n;
    ko_obj_t *items;
    ko_obj_list_get(list, &n, &items);
    std::string s;
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < orig.size(); j++) {
            if (orig[j] == items[i]) {
                s += std::to_string(j) + " ";
            }
        }
    }
    return s;
}

std::vector<ko_obj_t> items_of(ko_obj_t list) {
    size_t n;
    ko_obj_t *items;
    ko_obj_list_get(list, &n, &items);
    return std::vector<ko_obj_t>(items, items + n);
}

// Sorts with list.sort; returns the exception ("Type: message"), or "" on success.
std::string sort_new(ko_obj_t list, const Case &c) {
    ko_map_t kw;
    ko_map_init(&kw, 2);
    if (c.use_key) {
        ko_map_lookup(&kw, KO_OBJ_NEW_QSTR(KO_QSTR_key), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            KO_OBJ_FROM_PTR(&first_item_obj);
    }
    ko_map_lookup(&kw, KO_OBJ_NEW_QSTR(KO_QSTR_reverse), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ko_obj_new_bool(c.reverse);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_list_sort(1, &list, &kw);
        nlr_pop();
        return "";
    }
    return objcore_test::describe(KO_OBJ_FROM_PTR(nlr.ret_val));
}

std::string sort_old(ko_obj_t list, const Case &c) {
    size_t n;
    ko_obj_t *items;
    ko_obj_list_get(list, &n, &items);
    if (n < 2) {
        return "";
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        old_sort::list_quicksort(items, items + n - 1,
                                 c.use_key ? KO_OBJ_FROM_PTR(&first_item_obj) : KO_OBJ_NULL,
                                 c.reverse ? ko_const_false : ko_const_true);
        nlr_pop();
        return "";
    }
    return objcore_test::describe(KO_OBJ_FROM_PTR(nlr.ret_val));
}

class SortTest : public objcore_test::CoreTestOn<65536, 1024 * 1024> {
  protected:
    void SetUp() override {
        CoreTestOn::SetUp();
        ko_init();
    }
};

TEST_F(SortTest, SameOrderAsTheReference) {
    std::mt19937 rng(4006);
    for (int i = 0; i < 1500; i++) {
        size_t n = i % 10 == 0 ? 100 + rng() % 300 : rng() % 40;
        Case c = {make_keys(rng, (int)(rng() % 9), n), (rng() & 1) != 0, (rng() & 2) != 0};
        ko_obj_t a = make_list(c);
        std::vector<ko_obj_t> orig = items_of(a);
        ko_obj_t b = ko_obj_new_list(orig.size(), orig.data());
        std::string err_new = sort_new(a, c), err_old = sort_old(b, c);
        ASSERT_EQ(err_new, err_old);
        ASSERT_EQ(order_of(a, orig), order_of(b, orig))
            << "case " << i << " n " << n << " key " << c.use_key << " reverse " << c.reverse;
        if (i % 50 == 0) {
            gc_collect();
        }
    }
}

TEST_F(SortTest, SameErrorsAsTheReference) {
    // Items that cannot be compared: an int among tuples, at several places.
    std::mt19937 rng(17);
    for (int i = 0; i < 200; i++) {
        Case c = {make_keys(rng, (int)(rng() % 9), 2 + rng() % 30), false, (rng() & 1) != 0};
        ko_obj_t a = make_list(c);
        size_t n;
        ko_obj_t *items;
        ko_obj_list_get(a, &n, &items);
        items[rng() % n] = KO_OBJ_NEW_SMALL_INT(3);
        std::vector<ko_obj_t> orig = items_of(a);
        ko_obj_t b = ko_obj_new_list(orig.size(), orig.data());
        ASSERT_EQ(sort_new(a, c), sort_old(b, c)) << "case " << i;
    }
}

// A random value of one family: numbers (small and big ints, bools, floats with -0.0; no nan,
// whose comparisons are not an ordering, and the reference only agrees on orderings),
// strs (interned and on the heap, many sharing a prefix), or tuples of up to three items: a
// small int, a number or a str, a small int. With odd > 0, now and then a value that compares
// with none of them.
ko_obj_t random_value(std::mt19937 &rng, int family, unsigned odd) {
    if (rng() % 1000 < odd) {
        return rng() & 1 ? ko_const_none : ko_obj_new_list(0, nullptr);
    }
    switch (family) {
        case 0:
            switch (rng() % 6) {
                case 0: return ko_obj_new_float((float)((int)(rng() % 9) - 4) / 2);
                case 1: return ko_obj_new_int_from_ll(((long long)(rng() % 5) - 2) << 40);
                case 2: return ko_obj_new_bool(rng() & 1);
                case 3: return ko_obj_new_float(-0.0f);
                default: return KO_OBJ_NEW_SMALL_INT((int)(rng() % 9) - 4);
            }
        case 1: {
            static const struct {
                const char *text;
                size_t len;
            } words[] = {{"", 0},   {"a", 1}, {"ab", 2},   {"abc", 3},  {"b", 1},
                         {"ba", 2}, {"B", 1}, {"ab\0", 3}, {"a\xff", 2}};
            auto w = words[rng() % KO_ARRAY_SIZE(words)];
            if (rng() & 1) {
                return KO_OBJ_NEW_QSTR(qstr_from_strn(w.text, w.len));
            }
            return ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)w.text, w.len);
        }
        default: {
            ko_obj_t parts[3] = {KO_OBJ_NEW_SMALL_INT((int)(rng() % 3)),
                                 random_value(rng, (int)(rng() % 2), odd),
                                 KO_OBJ_NEW_SMALL_INT((int)(rng() % 2))};
            return ko_obj_new_tuple(rng() % 4, parts);
        }
    }
}

TEST_F(SortTest, SameOrderAndErrorsForEveryKindOfItem) {
    // The comparisons of numbers, strs and tuples made inside the sort must answer, and fail,
    // exactly as the general operation does.
    std::mt19937 rng(5403);
    for (int i = 0; i < 3000; i++) {
        int family = (int)(rng() % 3);
        unsigned odd = rng() % 3 == 0 ? 20 : 0;
        size_t n = rng() % 40;
        Case c = {{}, (rng() & 1) != 0, (rng() & 2) != 0};
        ko_obj_t a = ko_obj_new_list(0, nullptr);
        for (size_t j = 0; j < n; j++) {
            ko_obj_t v = random_value(rng, family, odd);
            if (c.use_key) {
                ko_obj_t parts[2] = {v, KO_OBJ_NEW_SMALL_INT((int)j)};
                v = ko_obj_new_tuple(2, parts);
            }
            ko_obj_list_append(a, v);
        }
        std::vector<ko_obj_t> orig = items_of(a);
        ko_obj_t b = ko_obj_new_list(orig.size(), orig.data());
        std::string err_new = sort_new(a, c), err_old = sort_old(b, c);
        ASSERT_EQ(err_new, err_old) << "case " << i;
        ASSERT_EQ(items_of(a), items_of(b)) << "case " << i << " family " << family;
        if (i % 50 == 0) {
            gc_collect();
        }
    }
}

} // namespace
