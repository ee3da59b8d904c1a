// Global name loads remember where a name was found, and that a name missing from a module's
// globals was found among the builtins. These cases change the globals map in the ways that do
// not go through a store of the name, and check that the next load still sees what a full lookup
// would.
#include <gtest/gtest.h>

#include "objcore_support.h"
#include "py/objdict.h"

namespace {

class GlobalNames : public objcore_test::CoreTest {
  protected:
    void SetUp() override {
        objcore_test::CoreTest::SetUp();
        ko_init();
    }
};

ko_obj_t Q(qstr q) {
    return KO_OBJ_NEW_QSTR(q);
}
ko_obj_t I(ko_int_t v) {
    return KO_OBJ_NEW_SMALL_INT(v);
}
ko_obj_dict_t *as_dict(ko_obj_t d) {
    return (ko_obj_dict_t *)KO_OBJ_TO_PTR(d);
}
ko_obj_t builtin(qstr q) {
    return ko_map_lookup((ko_map_t *)&ko_module_builtins_globals.map, Q(q), KO_MAP_LOOKUP)->value;
}

// Loads `abs` a few times with d as the globals, so that its absence from d is remembered.
ko_obj_t load_abs_in(ko_obj_t d) {
    ko_globals_set(as_dict(d));
    ko_obj_t v = KO_OBJ_NULL;
    for (int i = 0; i < 3; i++) {
        v = ko_load_global(KO_QSTR_abs);
    }
    return v;
}

// A dict copy that the allocator places where a dead globals dict was: the copy's keys were
// never added through a store, and its `abs` must be found.
TEST_F(GlobalNames, CopyInTheRecordOfADeadGlobalsDict) {
    ko_obj_t src = ko_obj_new_dict(0);
    ko_obj_dict_store(src, Q(KO_QSTR_abs), I(7));
    ko_obj_dict_store(src, Q(KO_QSTR_key), I(8));

    ko_obj_t dead = ko_obj_new_dict(0);
    ko_obj_dict_store(dead, Q(KO_QSTR_key), I(1));
    ASSERT_EQ(load_abs_in(dead), builtin(KO_QSTR_abs));
    void *dead_record = KO_OBJ_TO_PTR(dead);
    gc_free(as_dict(dead)->map.table);
    gc_free(dead_record);

    ko_obj_t copy = ko_obj_dict_copy(src);
    ASSERT_EQ(KO_OBJ_TO_PTR(copy), dead_record) << "the copy must reuse the dead dict's record";
    EXPECT_EQ(load_abs_in(copy), I(7));
}

// The map record reused for a borrowed ordered table holding the name.
TEST_F(GlobalNames, RecordReusedForAnOrderedTable) {
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, Q(KO_QSTR_key), I(1));
    ASSERT_EQ(load_abs_in(d), builtin(KO_QSTR_abs));
    static const ko_obj_t table[] = {Q(KO_QSTR_abs), I(9)};
    ko_map_init_fixed_table(&as_dict(d)->map, 1, table);
    EXPECT_EQ(load_abs_in(d), I(9));
}

// Changes through the map itself: clearing and refilling, growth, removal of other names, and
// a key that is not a qstr but equals the name.
TEST_F(GlobalNames, ChangesToTheMapItself) {
    ko_obj_t d = ko_obj_new_dict(0);
    ko_map_t *map = &as_dict(d)->map;
    ko_obj_dict_store(d, Q(KO_QSTR_key), I(1));
    ASSERT_EQ(load_abs_in(d), builtin(KO_QSTR_abs));

    ko_map_clear(map);
    ko_map_lookup(map, Q(KO_QSTR_abs), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    EXPECT_EQ(load_abs_in(d), I(2));
    ko_obj_dict_delete(d, Q(KO_QSTR_abs));
    EXPECT_EQ(load_abs_in(d), builtin(KO_QSTR_abs));

    // Many names in and out, the table growing past the small sizes, then the name itself.
    for (qstr q = KO_QSTR_key + 1; q < KO_QSTR_key + 40; q++) {
        if (q != KO_QSTR_abs) {
            ko_obj_dict_store(d, Q(q), I(q));
        }
    }
    EXPECT_EQ(load_abs_in(d), builtin(KO_QSTR_abs));
    ko_map_lookup(map, Q(KO_QSTR_abs), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(3);
    EXPECT_EQ(load_abs_in(d), I(3));
    ko_obj_dict_delete(d, Q(KO_QSTR_abs));
    EXPECT_EQ(load_abs_in(d), builtin(KO_QSTR_abs));

    // An equal str that is not interned as a key.
    ko_obj_t text = ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)"abs", 3);
    ASSERT_FALSE(ko_obj_is_qstr(text));
    ko_obj_dict_store(d, text, I(4));
    EXPECT_EQ(load_abs_in(d), I(4));
    ko_obj_dict_delete(d, text);
    EXPECT_EQ(load_abs_in(d), builtin(KO_QSTR_abs));
}

} // namespace
