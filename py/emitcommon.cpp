// Module tables shared by all scopes of a compilation, and the choice of name access form.
#include <cmath>

#include "py/emit.h"
#include "py/runtime.h"

// Keeps the tables that the scopes of one compilation share and picks the access form for each
// name. Init must run first, as it empties both tables and claims qstr entry 0. A start-pass call
// then opens each pass, while the two use functions turn a qstr or constant into a stable table
// index, adding it on first use. The id functions work on a scope's own name records instead: one
// settles the kind when a name is bound, the other maps that kind to an emitter call.
void ko_emit_common_init(ko_emit_common_t *common, qstr source_file) {
    common->pass = KO_PASS_SCOPE;
    common->ct_cur_child = 0;
    common->children = nullptr;
    ko_map_init(&common->qstr_map, 1);
    common->const_obj_list = ko_obj_new_list(0, nullptr);
    // The source file is always entry 0 of the qstr table.
    ko_emit_common_use_qstr(common, source_file);
}

void ko_emit_common_start_pass(ko_emit_common_t *common, pass_kind_t pass) {
    common->pass = pass;
    // Allocation relies on the counter still holding the previous pass's total, so it has to come
    // before the reset below.
    if (pass == KO_PASS_CODE_SIZE) {
        // The previous pass counted the children of this scope.
        common->children =
            common->ct_cur_child == 0 ? nullptr : m_new0(ko_raw_code_t *, common->ct_cur_child);
    }
    common->ct_cur_child = 0;
}

size_t ko_emit_common_use_qstr(ko_emit_common_t *common, qstr qst) {
    ko_map_elem_t *elem =
        ko_map_lookup(&common->qstr_map, KO_OBJ_NEW_QSTR(qst), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added. It is already counted in used, so the
    // second distinct qstr sees used == 2 and gets index 1.
    if (elem->value == KO_OBJ_NULL) {
        elem->value = KO_OBJ_NEW_SMALL_INT(common->qstr_map.used - 1);
    }
    return (size_t)KO_OBJ_SMALL_INT_VALUE(elem->value);
}

// Constants are shared only when they cannot be told apart: same type, equal, tuples equal
// element by element, and zero floats of the same sign.
static bool strictly_equal(ko_obj_t a, ko_obj_t b) {
    if (a == b) {
        return true;
    }
    const ko_obj_type_t *a_type = ko_obj_get_type(a);
    if (a_type != ko_obj_get_type(b)) {
        return false;
    }
    // Plain equality would accept (1, 2) and (1, 2.0), so items are compared by this same strict
    // test, at any nesting depth.
    if (a_type == &ko_type_tuple) {
        size_t a_len, b_len;
        ko_obj_t *a_items, *b_items;
        ko_obj_tuple_get(a, &a_len, &a_items);
        ko_obj_tuple_get(b, &b_len, &b_items);
        if (a_len != b_len) {
            return false;
        }
        for (size_t i = 0; i < a_len; ++i) {
            if (!strictly_equal(a_items[i], b_items[i])) {
                return false;
            }
        }
        return true;
    }
    if (!ko_obj_equal(a, b)) {
        return false;
    }
    // 0.0 == -0.0 holds, yet sharing one entry would lose a sign.
    if (a_type == &ko_type_float) {
        return std::signbit(ko_obj_float_get(a)) == std::signbit(ko_obj_float_get(b));
    }
    return true;
}

size_t ko_emit_common_use_const_obj(ko_emit_common_t *common, ko_obj_t const_obj) {
    size_t len;
    ko_obj_t *items;
    ko_obj_list_get(common->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; ++i) {
        if (strictly_equal(items[i], const_obj)) {
            return i;
        }
    }
    ko_obj_list_append(common->const_obj_list, const_obj);
    // len was read before the append, so it is the new entry's index.
    return len;
}

id_info_t *ko_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    // Only a still undecided name changes kind; one declared global, or already local, stays as it
    // is.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = SCOPE_IS_FUNC_LIKE(scope->kind) ? ID_INFO_KIND_LOCAL
                                                   : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

void ko_emit_common_id_op(emit_t *emit, const ko_emit_method_table_id_ops_t *ops, scope_t *scope,
                          qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    ko_assert(id != nullptr);
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            ops->global(emit, qst, KO_EMIT_IDOP_GLOBAL_NAME);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            ops->global(emit, qst, KO_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            ops->local(emit, qst, id->local_num, KO_EMIT_IDOP_LOCAL_FAST);
            break;
        default: // CELL and FREE
            ops->local(emit, qst, id->local_num, KO_EMIT_IDOP_LOCAL_DEREF);
            break;
    }
}
