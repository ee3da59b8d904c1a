// Hash maps and sets: the growth sequence, deleted markers, the qstr fast path, fixed and
// ordered tables, and the set rules (no same-word shortcut, toggling, removing the first key).

#include "tests/unit/thread_stack.h"
#include <gtest/gtest.h>
#include <pthread.h>
#include <cmath>
#include <map>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

alignas(16) uint8_t heap_mem[16384];

ko_obj_t I(ko_int_t v) {
    return KO_OBJ_NEW_SMALL_INT(v);
}
ko_obj_t Q(qstr q) {
    return KO_OBJ_NEW_QSTR(q);
}


class Maps : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        KO_STATE_THREAD(stack_top) = thread_stack_top();
        qstr_init();
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
    }
    void TearDown() override { gc_deinit(); }
};

ko_map_elem_t *add(ko_map_t *map, ko_obj_t key, ko_obj_t value) {
    ko_map_elem_t *e = ko_map_lookup(map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e->value = value;
    return e;
}

TEST_F(Maps, GrowsOnlyWhenFullThroughTheSizeSequence) {
    ko_map_t map;
    ko_map_init(&map, 0);
    EXPECT_EQ(ko_map_lookup(&map, I(1), KO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(map.alloc, 0u) << "a plain lookup does not allocate";
    // Number of keys after which the table has a new size.
    struct {
        size_t keys, alloc;
    } steps[] = {{1, 2},   {2, 2},   {3, 4},   {5, 6},   {7, 8},   {9, 10},  {11, 12},
                 {13, 17}, {18, 23}, {24, 29}, {30, 37}, {38, 47}, {48, 59}, {60, 73}};
    size_t n = 0;
    for (auto &step : steps) {
        while (n < step.keys) {
            n++;
            add(&map, I((ko_int_t)n * 7), I((ko_int_t)n));
        }
        EXPECT_EQ(map.alloc, step.alloc) << "after " << step.keys << " keys";
        EXPECT_EQ(map.used, step.keys);
    }
    for (size_t k = 1; k <= n; k++) {
        ko_map_elem_t *e = ko_map_lookup(&map, I((ko_int_t)k * 7), KO_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->value, I((ko_int_t)k)) << "values survive every regrowth";
    }
    EXPECT_EQ(ko_map_lookup(&map, I(3), KO_MAP_LOOKUP), nullptr);
}

// Names added to an empty map, as an instance's attributes are: the table grows 0, 2, 4, 6,
// and every name sits where a probe from its start slot reaches it first (no empty slot on the
// way), the first one in its start slot itself.
TEST_F(Maps, NamesAddedToAnEmptyMapSitWhereTheProbeFindsThem) {
    const qstr names[] = {KO_QSTR_append, KO_QSTR_extend, KO_QSTR_insert,
                          KO_QSTR_pop,    KO_QSTR_remove, KO_QSTR_sort};
    const size_t allocs[] = {2, 2, 4, 4, 6, 6};
    for (size_t first = 0; first < 6; first++) {
        ko_map_t map;
        ko_map_init(&map, 0);
        for (size_t i = 0; i < 6; i++) {
            qstr q = names[(first + i) % 6];
            add(&map, Q(q), I((ko_int_t)q));
            ASSERT_EQ(map.alloc, allocs[i]) << "after " << i + 1 << " names";
            ASSERT_EQ(map.used, i + 1);
            if (i == 0) {
                EXPECT_EQ(map.table[qstr_hash(q) % 2].key, Q(q)) << "in its start slot";
            }
        }
        EXPECT_TRUE(map.all_keys_are_qstrs);
        for (qstr q : names) {
            size_t pos = qstr_hash(q) % map.alloc;
            while (map.table[pos].key != Q(q)) {
                ASSERT_NE(map.table[pos].key, KO_OBJ_NULL)
                    << qstr_str(q) << ": empty slot on its way";
                pos = (pos + 1) % map.alloc;
            }
            EXPECT_EQ(map.table[pos].value, I((ko_int_t)q));
            EXPECT_EQ(ko_map_lookup(&map, Q(q), KO_MAP_LOOKUP), &map.table[pos]);
        }
    }
}

// Growing an empty map for its first name fails cleanly when the heap cannot give a table.
TEST_F(Maps, FirstNameOfAnEmptyMapWithALockedHeapRaisesAndLeavesTheMap) {
    ko_map_t map;
    ko_map_init(&map, 0);
    KO_STATE_THREAD(gc_lock_depth) = 2;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        add(&map, Q(KO_QSTR_append), I(1));
        nlr_pop();
        ADD_FAILURE() << "no table could be allocated";
    } else {
        EXPECT_TRUE(ko_obj_is_exact_type(KO_OBJ_FROM_PTR(nlr.ret_val), &ko_type_MemoryError));
    }
    KO_STATE_THREAD(gc_lock_depth) = 0;
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.table, nullptr);
    add(&map, Q(KO_QSTR_append), I(1));
    EXPECT_EQ(map.alloc, 2u);
}

TEST_F(Maps, FullTableFindsAbsentKeyMissingAndGrowsOnAdd) {
    ko_map_t map;
    ko_map_init(&map, 4);
    for (ko_int_t k : {0, 1, 2, 3}) {
        add(&map, I(k), I(k));
    }
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(ko_map_lookup(&map, I(8), KO_MAP_LOOKUP), nullptr) << "full circle, no hang";
    EXPECT_EQ(ko_map_lookup(&map, I(8), KO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    add(&map, I(8), I(8));
    EXPECT_EQ(map.alloc, 6u);
}

TEST_F(Maps, AddingAnEqualKeyKeepsTheStoredKey) {
    ko_map_t map;
    ko_map_init(&map, 0);
    add(&map, ko_const_true, I(10));
    ko_map_elem_t *e = ko_map_lookup(&map, I(1), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(e->key, ko_const_true);
    EXPECT_EQ(e->value, I(10)) << "found, not added: the value is not reset";
    EXPECT_EQ(map.used, 1u);
}

TEST_F(Maps, RemovalLeavesDeletedMarkerOnlyWhenAChainContinues) {
    ko_map_t map;
    ko_map_init(&map, 4);
    add(&map, I(1), I(100)); // slot 1
    add(&map, I(5), I(500)); // slot 1 taken: slot 2
    add(&map, I(9), I(900)); // slot 3
    ASSERT_EQ(map.table[2].key, I(5));

    ko_map_elem_t *removed = ko_map_lookup(&map, I(1), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(removed, &map.table[1]);
    EXPECT_EQ(removed->value, I(100)) << "the caller can still read the value";
    EXPECT_EQ(map.table[1].key, KO_OBJ_SENTINEL) << "slot 2 is live: keep the chain";
    EXPECT_EQ(map.used, 2u);
    ASSERT_NE(ko_map_lookup(&map, I(5), KO_MAP_LOOKUP), nullptr) << "found past the marker";
    EXPECT_EQ(ko_map_lookup(&map, I(5), KO_MAP_LOOKUP)->value, I(500));

    ko_map_lookup(&map, I(9), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[3].key, KO_OBJ_NULL) << "slot 0 after it is empty";

    // An add reuses the first deleted slot on its probe path.
    add(&map, I(13), I(1300));
    EXPECT_EQ(map.table[1].key, I(13));
    EXPECT_EQ(map.used, 2u);
}

TEST_F(Maps, DeletedSlotsAreReusedWhenTheTableHasNoEmptySlot) {
    ko_map_t map;
    ko_map_init(&map, 2);
    add(&map, I(0), I(0));
    add(&map, I(1), I(1));
    ko_map_lookup(&map, I(0), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(map.table[0].key, KO_OBJ_SENTINEL);
    add(&map, I(2), I(2));
    EXPECT_EQ(map.alloc, 2u) << "a deleted slot was found on the full circle";
    EXPECT_EQ(map.table[0].key, I(2));
}

// A type whose values cannot be hashed: its unary operation counts the requests and raises.
int hash_requests;
int unhashable_marker;

ko_obj_t unhashable_unary_op(ko_unary_op_t op, ko_obj_t) {
    if (op == KO_UNARY_OP_HASH) {
        hash_requests++;
        nlr_jump(&unhashable_marker);
    }
    return KO_OBJ_NULL;
}

} // namespace

extern const ko_obj_type_t map_test_unhashable_type;
KO_DEFINE_CONST_OBJ_TYPE(map_test_unhashable_type, KO_QSTR_object, KO_TYPE_FLAG_NONE, unary_op,
                         unhashable_unary_op);

namespace {

ko_obj_t new_unhashable() {
    ko_obj_base_t *o = (ko_obj_base_t *)m_malloc(sizeof(ko_obj_base_t));
    o->type = &map_test_unhashable_type;
    return o;
}

TEST_F(Maps, QstrKeysCompareAsWords) {
    ko_map_t map;
    ko_map_init(&map, 0);
    add(&map, Q(KO_QSTR_append), I(1));
    add(&map, Q(KO_QSTR_extend), I(2));
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(ko_map_lookup(&map, Q(KO_QSTR_extend), KO_MAP_LOOKUP)->value, I(2));

    // An equal str that is not interned finds the entry.
    ko_obj_t s = ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)"append", 6);
    ASSERT_FALSE(ko_obj_is_qstr(s));
    ko_map_elem_t *e = ko_map_lookup(&map, s, KO_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(1));

    // Anything else cannot be a key of this map: it is not even hashed.
    hash_requests = 0;
    EXPECT_EQ(ko_map_lookup(&map, new_unhashable(), KO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ko_map_lookup(&map, new_unhashable(), KO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(ko_map_lookup(&map, I(1), KO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(hash_requests, 0);
    EXPECT_EQ(map.used, 2u);
}

TEST_F(Maps, NonQstrKeyClearsTheFlagUntilRegrown) {
    ko_map_t map;
    ko_map_init(&map, 0);
    add(&map, Q(KO_QSTR_append), I(1));
    add(&map, I(7), I(2));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(ko_map_lookup(&map, I(7), KO_MAP_LOOKUP)->value, I(2));
    ko_map_lookup(&map, I(7), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_FALSE(map.all_keys_are_qstrs) << "removing the key does not restore the flag";
    add(&map, Q(KO_QSTR_extend), I(3));
    add(&map, Q(KO_QSTR_insert), I(4)); // full: regrown from qstr keys only
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_TRUE(map.all_keys_are_qstrs);
}

TEST_F(Maps, UnhashableKeyRaisesBeforeTheMapChanges) {
    ko_map_t map;
    ko_map_init(&map, 0);
    add(&map, I(1), I(1));
    ko_map_elem_t *table = map.table;
    ko_set_t set;
    ko_set_init(&set, 0);
    for (auto kind : {KO_MAP_LOOKUP, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND}) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ko_map_lookup(&map, new_unhashable(), kind);
            nlr_pop();
            ADD_FAILURE() << "hashing must raise, kind " << kind;
        } else {
            EXPECT_EQ(nlr.ret_val, &unhashable_marker);
        }
        if (nlr_push(&nlr) == 0) {
            ko_set_lookup(&set, new_unhashable(), kind);
            nlr_pop();
            ADD_FAILURE() << "hashing must raise, kind " << kind;
        } else {
            EXPECT_EQ(nlr.ret_val, &unhashable_marker);
        }
    }
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.table, table);
    EXPECT_EQ(set.alloc, 0u) << "an empty set does not grow for a key it cannot hash";
}

const ko_rom_map_elem_t const_table[] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_INT(1)},
    {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_INT(2)},
    {KO_ROM_QSTR(KO_QSTR_insert), KO_ROM_INT(3)},
};
KO_DEFINE_CONST_MAP(const_map, const_table);

TEST_F(Maps, ConstantTablesAreSearchedInOrder) {
    ko_map_t *map = (ko_map_t *)&const_map;
    EXPECT_TRUE(map->is_fixed && map->is_ordered && map->all_keys_are_qstrs);
    EXPECT_EQ(map->used, 3u);
    EXPECT_EQ(ko_map_lookup(map, Q(KO_QSTR_insert), KO_MAP_LOOKUP)->value, I(3));
    EXPECT_EQ(ko_map_lookup(map, Q(KO_QSTR_pop), KO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ko_map_lookup(map, I(3), KO_MAP_LOOKUP), nullptr);
}

TEST_F(Maps, BorrowedTableOfKeywordArguments) {
    ko_obj_t kw[] = {Q(KO_QSTR_key), I(1), Q(KO_QSTR_sep), I(2)};
    ko_map_t map;
    ko_map_init_fixed_table(&map, 2, kw);
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(ko_map_lookup(&map, Q(KO_QSTR_sep), KO_MAP_LOOKUP)->value, I(2));
    EXPECT_EQ(ko_map_lookup(&map, Q(KO_QSTR_end), KO_MAP_LOOKUP), nullptr);
    ko_map_deinit(&map); // does not free the borrowed array
    EXPECT_EQ(kw[1], I(1));
}

TEST_F(Maps, ClearedRamTableAcceptsNewKeysInOrder) {
    static ko_map_elem_t table[] = {{Q(KO_QSTR_append), I(1)}};
    static KO_DEFINE_MUTABLE_MAP(map, table);
    ko_map_clear(&map);
    EXPECT_FALSE(map.is_fixed);
    EXPECT_EQ(ko_map_lookup(&map, Q(KO_QSTR_append), KO_MAP_LOOKUP), nullptr);
    for (ko_int_t i = 0; i < 5; i++) {
        add(&map, I(i), I(i * 10));
    }
    for (ko_int_t i = 0; i < 5; i++) {
        EXPECT_EQ(map.table[i].key, I(i)) << "kept in insertion order";
        EXPECT_EQ(ko_map_lookup(&map, I(i), KO_MAP_LOOKUP)->value, I(i * 10));
    }
    ko_map_elem_t *e = ko_map_lookup(&map, I(1), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(e->value, I(10));
    EXPECT_EQ(map.used, 4u);
    EXPECT_EQ(ko_map_lookup(&map, I(1), KO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ko_map_lookup(&map, I(4), KO_MAP_LOOKUP)->value, I(40));
}

TEST_F(Maps, ClearForgetsEverything) {
    ko_map_t map;
    ko_map_init(&map, 0);
    add(&map, I(1), I(1));
    ko_map_clear(&map);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.table, nullptr);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(ko_map_lookup(&map, I(1), KO_MAP_LOOKUP), nullptr);
}

TEST_F(Maps, NanKeyOfADictIsFoundByTheSameWord) {
    ko_obj_t nan = ko_obj_new_float(NAN);
    ko_map_t map;
    ko_map_init(&map, 0);
    add(&map, nan, I(1));
    ASSERT_NE(ko_map_lookup(&map, ko_obj_new_float(-NAN), KO_MAP_LOOKUP), nullptr);
}

// ---- Sets ----

TEST_F(Maps, SetNeverFindsAValueUnequalToItself) {
    ko_obj_t nan = ko_obj_new_float(NAN);
    ko_set_t set;
    ko_set_init(&set, 0);
    ko_set_lookup(&set, nan, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(ko_set_lookup(&set, nan, KO_MAP_LOOKUP), KO_OBJ_NULL);
    ko_set_lookup(&set, nan, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(set.used, 2u) << "each NaN add is a new member";
}

TEST_F(Maps, SetGrowthToggleAndRemoveFirst) {
    ko_set_t set;
    ko_set_init(&set, 0);
    for (ko_int_t k = 1; k <= 3; k++) {
        EXPECT_EQ(ko_set_lookup(&set, I(k), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(k));
    }
    EXPECT_EQ(set.alloc, 4u) << "2 slots, then 4 at the third key";
    EXPECT_EQ(ko_set_lookup(&set, ko_const_true, KO_MAP_LOOKUP), I(1)) << "equal keys match";

    auto toggle = KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    EXPECT_EQ(ko_set_lookup(&set, I(2), toggle), I(2));
    EXPECT_EQ(ko_set_lookup(&set, I(2), KO_MAP_LOOKUP), KO_OBJ_NULL) << "present: removed";
    EXPECT_EQ(ko_set_lookup(&set, I(9), toggle), I(9));
    EXPECT_EQ(ko_set_lookup(&set, I(9), KO_MAP_LOOKUP), I(9)) << "absent: added";
    EXPECT_EQ(set.used, 3u);

    // Slots now: 1 holds 1, 2 holds 9 (it reused the deleted slot), 3 holds 3.
    EXPECT_EQ(ko_set_remove_first(&set), I(1));
    EXPECT_EQ(set.table[1], KO_OBJ_SENTINEL) << "slot 2 is live";
    EXPECT_EQ(ko_set_remove_first(&set), I(9));
    EXPECT_EQ(ko_set_remove_first(&set), I(3));
    EXPECT_EQ(ko_set_remove_first(&set), KO_OBJ_NULL);
    EXPECT_EQ(set.used, 0u);
    ko_set_clear(&set);
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(ko_set_lookup(&set, I(1), KO_MAP_LOOKUP), KO_OBJ_NULL);
}

// Random adds, removals and lookups against a reference, with keys chosen so that many collide
// (deleted markers, reused slots, wrap-around probing and regrowth all happen often).
TEST_F(Maps, RandomOperationsAgreeWithAReference) {
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    ko_map_t map;
    ko_map_init(&map, 0);
    ko_set_t set;
    ko_set_init(&set, 0);
    std::map<ko_int_t, ko_int_t> ref_map;
    std::set<ko_int_t> ref_set;
    for (int step = 0; step < 20000; step++) {
        ko_int_t k = (ko_int_t)rnd(64) * 23; // multiples of 23 collide in tables of 23
        switch (rnd(3)) {
            case 0: {
                ko_map_elem_t *e = ko_map_lookup(&map, I(k), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                bool fresh = ref_map.count(k) == 0;
                ASSERT_EQ(e->value == KO_OBJ_NULL, fresh) << "step " << step;
                e->value = I(step);
                ref_map[k] = step;
                ko_set_lookup(&set, I(k), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                ref_set.insert(k);
                break;
            }
            case 1: {
                ko_map_elem_t *e = ko_map_lookup(&map, I(k), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                ASSERT_EQ(e != nullptr, ref_map.count(k) == 1) << "step " << step;
                if (e != nullptr) {
                    ASSERT_EQ(e->value, I(ref_map[k])) << "step " << step;
                }
                ref_map.erase(k);
                ko_obj_t found = ko_set_lookup(&set, I(k), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                ASSERT_EQ(found != KO_OBJ_NULL, ref_set.erase(k) == 1) << "step " << step;
                break;
            }
            default: {
                ko_map_elem_t *e = ko_map_lookup(&map, I(k), KO_MAP_LOOKUP);
                ASSERT_EQ(e != nullptr, ref_map.count(k) == 1) << "step " << step;
                if (e != nullptr) {
                    ASSERT_EQ(e->value, I(ref_map[k])) << "step " << step;
                }
                ASSERT_EQ(ko_set_lookup(&set, I(k), KO_MAP_LOOKUP) != KO_OBJ_NULL,
                          ref_set.count(k) == 1)
                    << "step " << step;
                break;
            }
        }
        ASSERT_EQ(map.used, ref_map.size()) << "step " << step;
        ASSERT_EQ(set.used, ref_set.size()) << "step " << step;
    }
    // Every live slot is a key of the reference, exactly once.
    size_t live = 0;
    for (size_t i = 0; i < map.alloc; i++) {
        if (ko_map_slot_is_filled(&map, i)) {
            live++;
            ASSERT_EQ(ref_map.count(KO_OBJ_SMALL_INT_VALUE(map.table[i].key)), 1u);
        }
    }
    EXPECT_EQ(live, ref_map.size());
}

} // namespace

namespace {

// Names found once are found again through the name cache; whatever happens to the map
// between two lookups (removal, reuse of the slot by another name, growth, clearing, a second
// map over the same record) the answer must be what a plain probe gives.
TEST_F(Maps, RepeatedNameLookupsFollowEveryChange) {
    // Run-time-like names: built-in qstrs from the sorted pool, enough to pass the small scan.
    const qstr first = KO_QSTR___dir__ + 200;
    ko_map_t map;
    ko_map_init(&map, 0);
    for (qstr q = first; q < first + 30; ++q) add(&map, Q(q), I((ko_int_t)q));
    auto value_of = [&](qstr q) -> ko_obj_t {
        ko_map_elem_t *e = ko_map_lookup(&map, Q(q), KO_MAP_LOOKUP);
        return e ? e->value : KO_OBJ_NULL;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (qstr q = first; q < first + 30; ++q) {
            ASSERT_EQ(value_of(q), I((ko_int_t)q)) << "name " << q << " pass " << pass;
        }
    }
    // Removed: not found any more, even though its slot was cached.
    ko_map_lookup(&map, Q(first + 3), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(value_of(first + 3), KO_OBJ_NULL);
    // Its slot reused by another name: that name's value, and the removed name stays absent.
    add(&map, Q(first + 40), I(-40));
    EXPECT_EQ(value_of(first + 40), I(-40));
    EXPECT_EQ(value_of(first + 3), KO_OBJ_NULL);
    // Growth moves every slot.
    for (qstr q = first + 50; q < first + 90; ++q) add(&map, Q(q), I((ko_int_t)q));
    for (qstr q = first; q < first + 30; ++q) {
        EXPECT_EQ(value_of(q), q == first + 3 ? KO_OBJ_NULL : I((ko_int_t)q)) << q;
    }
    // An existing name stored again through an add updates the one element.
    add(&map, Q(first + 5), I(555));
    EXPECT_EQ(value_of(first + 5), I(555));
    // Cleared, then refilled in another order: every name where the new table has it.
    ko_map_clear(&map);
    EXPECT_EQ(value_of(first + 5), KO_OBJ_NULL);
    for (qstr q = first + 29; q >= first + 10; --q) add(&map, Q(q), I(-(ko_int_t)q));
    for (qstr q = first; q < first + 30; ++q) {
        EXPECT_EQ(value_of(q), q >= first + 10 ? I(-(ko_int_t)q) : KO_OBJ_NULL) << q;
    }
    ko_map_deinit(&map);
    // A new map in the same record with different contents.
    ko_map_init(&map, 0);
    for (qstr q = first + 15; q < first + 35; ++q) add(&map, Q(q), I(2 * (ko_int_t)q));
    for (qstr q = first; q < first + 35; ++q) {
        EXPECT_EQ(value_of(q), q >= first + 15 ? I(2 * (ko_int_t)q) : KO_OBJ_NULL) << q;
    }
}

// Integer and name keys in one table: different words of these kinds are never equal, and the
// general comparison still finds equal keys of other kinds (1.0 and True for 1).
TEST_F(Maps, MixedKeysFindEqualValuesOfOtherKinds) {
    ko_map_t map;
    ko_map_init(&map, 0);
    for (int i = 0; i < 40; ++i) add(&map, I(i), I(i * 3));
    add(&map, Q(KO_QSTR_append), I(-1));
    struct {
        ko_obj_t key;
        ko_obj_t value; // null: absent
    } cases[] = {
        {I(0), I(0)},          {I(39), I(117)},         {I(40), KO_OBJ_NULL},
        {I(-1), KO_OBJ_NULL},  {ko_const_true, I(3)},   {ko_obj_new_float(2.0f), I(6)},
        {Q(KO_QSTR_append), I(-1)}, {Q(KO_QSTR_extend), KO_OBJ_NULL},
    };
    for (auto &c : cases) {
        ko_map_elem_t *e = ko_map_lookup(&map, c.key, KO_MAP_LOOKUP);
        EXPECT_EQ(e ? e->value : KO_OBJ_NULL, c.value) << "key word " << (uintptr_t)c.key;
    }
    ko_map_deinit(&map);
}

} // namespace

namespace {

// The probing rules written out plainly, slot by slot: no caches, no early ends. The real map
// must give the same answers and leave every slot exactly as this does (slot order is dict
// iteration order).
struct PlainModel {
    std::vector<ko_obj_t> keys; // key word of every slot
    size_t used = 0;
    bool qstrs = true;

    static size_t next_size(size_t n) {
        static const size_t sizes[] = {0,    2,    4,    6,    8,     10,    12,    17,    23,
                                       29,   37,   47,   59,   73,    97,    127,   167,   223,
                                       293,  389,  521,  691,  919,   1223,  1627,  2161,  3229,
                                       4831, 7243, 10861, 16273, 24407, 36607, 54907};
        for (size_t s : sizes) {
            if (s >= n) return s;
        }
        return (n + n / 2) | 1;
    }
    static size_t hash_of(ko_obj_t k) {
        if (ko_obj_is_qstr(k)) return qstr_hash(KO_OBJ_QSTR_VALUE(k));
        return (size_t)KO_OBJ_SMALL_INT_VALUE(ko_unary_op(KO_UNARY_OP_HASH, k));
    }
    void grow() {
        std::vector<ko_obj_t> old = keys;
        keys.assign(next_size(old.size() + 1), KO_OBJ_NULL);
        used = 0;
        qstrs = true;
        for (ko_obj_t k : old) {
            if (k != KO_OBJ_NULL && k != KO_OBJ_SENTINEL) lookup(k, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    // The slot found or added, or -1.
    long lookup(ko_obj_t index, ko_map_lookup_kind_t kind) {
        bool word_only = qstrs && ko_obj_is_qstr(index);
        if (qstrs && !ko_obj_is_qstr(index) && !ko_obj_is_exact_type(index, &ko_type_str) &&
            kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return -1;
        }
        size_t hash = hash_of(index);
        if (keys.empty()) {
            if (kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) return -1;
            grow();
        }
        for (;;) {
            size_t n = keys.size(), start = hash % n, pos = start;
            long avail = -1;
            do {
                ko_obj_t k = keys[pos];
                if (k == KO_OBJ_NULL) {
                    if (kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) return -1;
                    if (avail < 0) avail = (long)pos;
                    break;
                } else if (k == KO_OBJ_SENTINEL) {
                    if (avail < 0) avail = (long)pos;
                } else if (k == index || (!word_only && ko_obj_equal(k, index))) {
                    if (kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        used--;
                        keys[pos] = keys[(pos + 1) % n] == KO_OBJ_NULL ? KO_OBJ_NULL : KO_OBJ_SENTINEL;
                    }
                    return (long)pos;
                }
                pos = (pos + 1) % n;
            } while (pos != start);
            if (kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) return -1;
            if (avail >= 0) {
                used++;
                keys[avail] = index;
                if (!ko_obj_is_qstr(index)) qstrs = false;
                return avail;
            }
            grow();
        }
    }
};

// The same for sets: keys compared by equality alone (no same-word shortcut), kinds read as
// bits.
struct PlainSetModel {
    std::vector<ko_obj_t> keys;
    size_t used = 0;

    void grow() {
        std::vector<ko_obj_t> old = keys;
        keys.assign(PlainModel::next_size(old.size() + 1), KO_OBJ_NULL);
        used = 0;
        for (ko_obj_t k : old) {
            if (k != KO_OBJ_NULL && k != KO_OBJ_SENTINEL) lookup(k, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    ko_obj_t lookup(ko_obj_t index, ko_map_lookup_kind_t kind) {
        bool add = kind & 1, remove = kind & 2;
        size_t hash = (size_t)KO_OBJ_SMALL_INT_VALUE(ko_unary_op(KO_UNARY_OP_HASH, index));
        if (keys.empty()) {
            if (!add) return KO_OBJ_NULL;
            grow();
        }
        for (;;) {
            size_t n = keys.size(), start = hash % n, pos = start;
            long avail = -1;
            do {
                ko_obj_t k = keys[pos];
                if (k == KO_OBJ_NULL) {
                    if (!add) return KO_OBJ_NULL;
                    if (avail < 0) avail = (long)pos;
                    break;
                } else if (k == KO_OBJ_SENTINEL) {
                    if (avail < 0) avail = (long)pos;
                } else if (ko_obj_equal(k, index)) {
                    if (remove) {
                        used--;
                        keys[pos] = keys[(pos + 1) % n] == KO_OBJ_NULL ? KO_OBJ_NULL : KO_OBJ_SENTINEL;
                    }
                    return k;
                }
                pos = (pos + 1) % n;
            } while (pos != start);
            if (!add) return KO_OBJ_NULL;
            if (avail >= 0) {
                used++;
                keys[avail] = index;
                return index;
            }
            grow();
        }
    }
};

// Random adds, removals and lookups, many of absent keys, in tables that fill to the last slot:
// same results and the same slot contents as the plain probe after every step, for a map and a
// set. One round uses
// small integers only, one names and strs (some strs equal to names), one adds keys of other
// kinds too (floats and True, equal to some of the integers, and NaN), one a few names only.
TEST_F(Maps, EveryStepLeavesTheSlotsOfThePlainProbe) {
    std::vector<ko_obj_t> strs;
    for (int i = 0; i < 24; i++) {
        char text[8];
        int len = snprintf(text, sizeof(text), "k%d", i * 7);
        strs.push_back(ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)text, (size_t)len));
    }
    // Long strs, whose hash is not stored, among them two equal texts in different objects.
    for (int i = 0; i < 3; i++) {
        std::string text(40, 'x');
        text[i] = 'y';
        strs.push_back(ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)text.data(), text.size()));
    }
    strs.push_back(
        ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)std::string(40, 'x').data(), 40));
    strs.push_back(
        ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)std::string(40, 'x').data(), 40));
    // Strs with the text of built-in names (equal to those qstr keys) and names.
    const qstr names[] = {KO_QSTR_append, KO_QSTR_extend, KO_QSTR_key, KO_QSTR_abs, KO_QSTR_len};
    for (qstr q : names) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        strs.push_back(ko_obj_new_str_copy(&ko_type_str, data, len));
    }
    for (int round = 0; round < 4; round++) {
        uint32_t seed = 777 + round;
        auto rnd = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        auto pick = [&]() -> ko_obj_t {
            if (round == 3) {
                return Q(names[rnd(3)] + (qstr)(rnd(2) * 40)); // six names: small tables
            }
            if (round == 1) {
                return rnd(2) ? strs[rnd(strs.size())] : Q(names[rnd(5)] + (qstr)(rnd(3) * 40));
            }
            ko_int_t v = (ko_int_t)rnd(90) * (rnd(4) ? 1 : 17);
            if (round == 2 && rnd(8) == 0) {
                uint32_t which = rnd(3);
                return which == 0   ? ko_obj_new_float((ko_float_t)v)
                       : which == 1 ? ko_const_true
                                    : ko_obj_new_float(NAN);
            }
            return I(v);
        };
        // The integer round starts from tables made for an even count (as a display or
        // fromkeys makes them), the others from empty ones.
        size_t n0 = round == 0 ? 20 : 0;
        ko_map_t map;
        ko_map_init(&map, n0);
        PlainModel model;
        model.keys.assign(n0, KO_OBJ_NULL);
        ko_set_t set;
        ko_set_init(&set, n0);
        PlainSetModel set_model;
        set_model.keys.assign(n0, KO_OBJ_NULL);
        for (int step = 0; step < 6000; step++) {
            ko_obj_t k = pick();
            uint32_t op = rnd(10);
            ko_map_lookup_kind_t kind = op < 4   ? KO_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                        : op < 7 ? KO_MAP_LOOKUP_REMOVE_IF_FOUND
                                                 : KO_MAP_LOOKUP;
            ko_map_elem_t *e = ko_map_lookup(&map, k, kind);
            if (e != nullptr && kind == KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                e->value = I(step);
            }
            long want = model.lookup(k, kind);
            ASSERT_EQ(e == nullptr ? -1 : (long)(e - map.table), want)
                << "round " << round << " step " << step;
            ASSERT_EQ(map.alloc, model.keys.size()) << "round " << round << " step " << step;
            ASSERT_EQ(map.used, model.used);
            ASSERT_EQ((bool)map.all_keys_are_qstrs, model.qstrs);
            for (size_t i = 0; i < map.alloc; i++) {
                ASSERT_EQ(map.table[i].key, model.keys[i])
                    << "round " << round << " step " << step << " slot " << i;
            }
            // The set, with the toggling kind as well.
            ko_map_lookup_kind_t set_kind =
                op == 9 ? KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND : kind;
            ASSERT_EQ(ko_set_lookup(&set, k, set_kind), set_model.lookup(k, set_kind))
                << "set, round " << round << " step " << step;
            ASSERT_EQ(set.alloc, set_model.keys.size());
            ASSERT_EQ(set.used, set_model.used);
            for (size_t i = 0; i < set.alloc; i++) {
                ASSERT_EQ(set.table[i], set_model.keys[i])
                    << "set, round " << round << " step " << step << " slot " << i;
            }
        }
        ko_map_deinit(&map);
        ko_set_clear(&set);
    }
}

} // namespace
