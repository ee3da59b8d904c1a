// A value removed from a dict (del d[k], dict delete, d.pop; a deleted global is a dict delete),
// an instance or a class is not kept by the table slot it was removed from, where the collector
// would still find it and keep it alive.
#include <gtest/gtest.h>

#include "objcore_support.h"
#include "py/objdict.h"

namespace {

class RemovedSlot : public objcore_test::CoreTest {
  protected:
    void SetUp() override {
        objcore_test::CoreTest::SetUp();
        ko_init();
    }
};

enum How { DICT_DELETE, DEL_ITEM, DICT_POP, INSTANCE_ATTR, CLASS_ATTR };

// Whether any slot of the table, live or removed, still refers to v.
bool table_holds(const ko_map_t *m, ko_obj_t v) {
    for (size_t i = 0; i < m->alloc; i++) {
        if (m->table[i].key == v || m->table[i].value == v) {
            return true;
        }
    }
    return false;
}

// Stores a fresh object under a key or attribute of a fresh container, removes it again and
// returns the table it was in.
const ko_map_t *store_and_remove(How how, ko_obj_t value) {
    ko_obj_t key = KO_OBJ_NEW_QSTR(KO_QSTR_key);
    if (how == DICT_DELETE || how == DEL_ITEM || how == DICT_POP) {
        ko_obj_t d = ko_obj_new_dict(4);
        ko_obj_dict_store(d, KO_OBJ_NEW_SMALL_INT(1), KO_OBJ_NEW_SMALL_INT(2));
        ko_obj_dict_store(d, key, value);
        if (how == DICT_DELETE) {
            ko_obj_dict_delete(d, key);
        } else if (how == DEL_ITEM) {
            ko_obj_subscr(d, key, KO_OBJ_NULL);
        } else {
            ko_obj_t dest[3];
            ko_load_method(d, KO_QSTR_pop, dest);
            dest[2] = key;
            ko_call_method_n_kw(1, 0, dest);
        }
        return &((ko_obj_dict_t *)KO_OBJ_TO_PTR(d))->map;
    }
    ko_obj_t args[3] = {KO_OBJ_NEW_QSTR(KO_QSTR_object), ko_obj_new_tuple(0, nullptr),
                        ko_obj_new_dict(0)};
    ko_obj_t cls = ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_type_type), 3, 0, args);
    ko_obj_t target = how == CLASS_ATTR ? cls : ko_call_function_0(cls);
    ko_store_attr(target, KO_QSTR_key, value);
    ko_store_attr(target, KO_QSTR_key, KO_OBJ_NULL);
    if (how == CLASS_ATTR) {
        return &KO_OBJ_TYPE_GET_SLOT((const ko_obj_type_t *)KO_OBJ_TO_PTR(cls), locals_dict)->map;
    }
    return &((ko_obj_instance_t *)KO_OBJ_TO_PTR(target))->members;
}

TEST_F(RemovedSlot, RemovedValueIsNotKept) {
    const char *names[] = {"dict delete", "del d[k]", "dict.pop", "instance attribute",
                           "class attribute"};
    for (How how : {DICT_DELETE, DEL_ITEM, DICT_POP, INSTANCE_ATTR, CLASS_ATTR}) {
        ko_obj_t value = ko_obj_new_list(0, nullptr);
        const ko_map_t *table = store_and_remove(how, value);
        EXPECT_FALSE(table_holds(table, value)) << names[how];
        EXPECT_FALSE(table_holds(table, KO_OBJ_NEW_QSTR(KO_QSTR_key))) << names[how];
    }
}

} // namespace
