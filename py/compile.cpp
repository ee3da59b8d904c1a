// The compiler: walks the parse tree of every scope in four passes and drives the emitter.
//
// The first pass (KO_PASS_SCOPE) creates the nested scopes, stores each in the blank child of
// its defining node, and registers names; then free variables are closed over and slots are
// numbered. Each scope is then compiled three more times (stack size, code size, emit) by the
// same functions; labels are handed out in the same order in every pass, so a label number
// names the same position in all of them. Errors the grammar cannot catch are recorded as the
// first SyntaxError and raised once the pass has ended.
#include "py/compile.h"

#include <cstring>

#include "py/emit.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/state.h"

// Stands for "no loop around this point" in break_label and continue_label. compile_scope sets
// both to it, so a break in a function defined inside a loop does not see that loop.
#define INVALID_LABEL (0xffff)

// An augmented assignment visits its target twice. ASSIGN_AUG_LOAD leaves the container and index
// on the stack below the loaded value, and ASSIGN_AUG_STORE uses those instead of evaluating them
// again, so f()[i] += 1 calls f once.
enum assign_kind_t {
    ASSIGN_STORE,
    ASSIGN_AUG_LOAD, // load the target's value for an augmented assignment
    ASSIGN_AUG_STORE,
};

// State shared by the whole walk. compile_scope resets the pass, the current scope, the labels and
// the block levels for each scope and pass, whereas compile_error, scope_head, the emitter and its
// tables last for the entire compilation.
struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    // Set once a * parameter has been met, in both walks over a parameter list: the one that
    // compiles defaults in the enclosing scope and the one that registers names in the function's
    // own scope. Parameters after it are keyword-only.
    uint8_t have_star;
    ko_obj_t compile_error;    // the first SyntaxError, or null
    size_t compile_error_line; // 0 until known
    // Number of labels handed out so far in the current pass over the current scope. It restarts
    // at 0, so the largest value over all scopes sizes the emitter's label table.
    size_t next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label; // may carry KO_EMIT_BREAK_FROM_FOR
    uint16_t continue_label;
    // Number of try and with blocks open at the current point. Its difference from
    // break_continue_except_level, the count when the innermost loop began, is how many blocks a
    // break or continue has to unwind.
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    bool in_finally_body; // a break or continue here may sit above a pending return or jump
    // Singly linked in order of creation, with an outer scope ahead of the scopes nested in it;
    // the driver loops rely on that order.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ko_emit_common_t emit_common;
};

typedef ko_parse_node_t pn_t;
typedef ko_parse_node_struct_t pns_t;

static void compile_node(compiler_t *comp, pn_t pn);

// ---------------------------------------------------------------------------------------------
// Small helpers

static inline pns_t *as_struct(pn_t pn) {
    return (pns_t *)pn;
}
static inline size_t num_nodes(const pns_t *pns) {
    return KO_PARSE_NODE_STRUCT_NUM_NODES(pns);
}
static inline size_t kind_of(const pns_t *pns) {
    return KO_PARSE_NODE_STRUCT_KIND(pns);
}
static inline bool is_kind(pn_t pn, size_t kind) {
    return KO_PARSE_NODE_IS_STRUCT_KIND(pn, kind);
}

// The first line found wins. A leaf carries no line, so an error reported on one leaves 0 here,
// and compile_generic_all_nodes or finally ko_compile_to_raw_code fills in the line of an
// enclosing node.
static void compile_error_set_line(compiler_t *comp, pn_t pn) {
    if (comp->compile_error_line == 0 && KO_PARSE_NODE_IS_STRUCT(pn)) {
        comp->compile_error_line = as_struct(pn)->source_line;
    }
}

// Only records the error; it does not leave the caller, which has to return by itself. Later
// errors are ignored, so the message belongs to the first mistake met in the walk.
static void compile_syntax_error(compiler_t *comp, pn_t pn, ko_rom_error_text_t msg) {
    if (comp->compile_error == KO_OBJ_NULL) {
        comp->compile_error = ko_obj_new_exception_msg(&ko_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

// Calls must not depend on the pass: a label taken in one pass but not in another would shift the
// numbers of all that follow, and jumps would be resolved to the wrong positions.
static size_t comp_next_label(compiler_t *comp) {
    return comp->next_label++;
}

// Emits the block's opening and records the deepest nesting: a with inside a try reaches level 2,
// so exc_stack_size becomes 2. The caller itself emits the code that closes the block and lowers
// the level again.
static void compile_increase_except_level(compiler_t *comp, size_t label, int kind) {
    ko_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Changes the count alone and emits nothing. compile_scope asserts that the count is back at 0
// after a pass without errors, so each increase needs one matching call.
static void compile_decrease_except_level(compiler_t *comp) {
    comp->cur_except_level -= 1;
}

static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, pn_t pn,
                                   uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        // Appended at the tail, so that the scope-pass loop in ko_compile_to_raw_code, still
        // walking this list, reaches the new scope after its parent is finished.
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

typedef void (*apply_fun_t)(compiler_t *comp, pn_t pn);

static void apply_to_single_or_list(compiler_t *comp, pn_t pn, size_t pn_list_kind, apply_fun_t f) {
    pn_t *nodes;
    // A lone item and a list node both come back as an array, so f is called once per item: del a
    // and del a, b take the same path.
    size_t n = ko_parse_node_extract_list(&pn, pn_list_kind, &nodes);
    for (size_t i = 0; i < n; i++) {
        f(comp, nodes[i]);
    }
}

static void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    size_t n = num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        // Stops at the first error. If that was reported on a leaf, the line of the enclosing
        // child is used.
        if (comp->compile_error != KO_OBJ_NULL) {
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

// Name access: registration in the scope pass, the chosen form in the others.
static void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KO_PASS_SCOPE) {
        // A name that is only read starts as an implicit global. After the whole scope has been
        // walked, the driver lets scope_check_to_close_over see whether an outer function binds
        // it, and the entry then becomes a closed-over variable.
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    } else {
        ko_emit_common_id_op(comp->emit, &ko_emit_bc_method_table_load_id_ops, comp->scope_cur,
                             qst);
    }
}

static void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KO_PASS_SCOPE) {
        // Uses a different lookup from a read, because storing to a name makes it belong to this
        // scope unless a global or nonlocal declaration said otherwise.
        ko_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        ko_emit_common_id_op(comp->emit, &ko_emit_bc_method_table_store_id_ops, comp->scope_cur,
                             qst);
    }
}

static void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KO_PASS_SCOPE) {
        ko_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        ko_emit_common_id_op(comp->emit, &ko_emit_bc_method_table_delete_id_ops, comp->scope_cur,
                             qst);
    }
}

static void compile_generic_tuple(compiler_t *comp, pns_t *pns) {
    size_t n = num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    ko_emit_bc_build(comp->emit, n, KO_EMIT_BUILD_TUPLE);
}

// A testlist_comp holding an element and a comp_for is a comprehension, not a sequence.
static bool has_comp_for(pns_t *pns) {
    return num_nodes(pns) == 2 && is_kind(pns->nodes[1], PN_comp_for);
}

// Branches to `label` when the truth of `pn` equals `jump_if`.
static void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, size_t label) {
    ko_cstack_check(); // `not not ... x` recurses here without passing compile_node
    // A constant condition is decided here: either an unconditional jump or no code at all. With
    // while True the test at the bottom of the loop becomes a plain jump to the top.
    if (ko_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            ko_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (ko_parse_node_is_const_true(pn)) {
        if (jump_if) {
            ko_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (KO_PARSE_NODE_IS_STRUCT(pn)) {
        pns_t *pns = as_struct(pn);
        size_t n = num_nodes(pns);
        size_t kind = kind_of(pns);
        if (kind == PN_or_test || kind == PN_and_test) {
            // For `or` jumping when true (or `and` jumping when false) every operand can branch
            // straight to the label; otherwise all but the last skip over the last test.
            bool same = (kind == PN_or_test) == jump_if;
            if (same) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // For if a or b the caller passes jump_if false and the failure label: a jumps to
                // label2 when true, b jumps to the failure label when false, and label2 lands
                // directly behind, at the start of the body.
                size_t label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                ko_emit_bc_label_assign(comp->emit, label2);
            }
            return;
        }
        if (kind == PN_not_test_2) {
            // Negation costs no instruction: the sense of the jump is flipped instead, so not not
            // x ends up testing x with the original sense.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    ko_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

// ---------------------------------------------------------------------------------------------
// Assignment targets

static void c_assign(compiler_t *comp, pn_t pn, assign_kind_t kind);

// Stores to an attribute or a subscript. For a plain store the value is already on the stack, and
// the container, then the index, are pushed above it.
static void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind_t kind) {
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    if (KO_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
        pns_t *pns1 = as_struct(pns->nodes[1]);
        if (kind_of(pns1) == PN_atom_expr_trailers) {
            size_t n1 = num_nodes(pns1);
            // All trailers but the last are ordinary loads: in a.b[0].c = v the code loads a, then
            // .b, then [0], and the store applies to .c alone.
            if (kind != ASSIGN_AUG_STORE) {
                for (size_t i = 0; i + 1 < n1; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
            }
            pns1 = as_struct(pns1->nodes[n1 - 1]);
        }
        if (kind_of(pns1) == PN_trailer_bracket) {
            if (kind == ASSIGN_AUG_STORE) {
                // The stack holds container, index, result. Rotating the top below the other two
                // gives result, container, index, the layout a plain store has.
                ko_emit_bc_rot_three(comp->emit);
                ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns1->nodes[0]);
                if (kind == ASSIGN_AUG_LOAD) {
                    // Duplicated so that one pair is used up by the load and the other stays for
                    // ASSIGN_AUG_STORE; for a[i] += v the stack becomes a, i, a[i].
                    ko_emit_bc_dup_top_two(comp->emit);
                    ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_LOAD);
                } else {
                    ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_STORE);
                }
            }
            return;
        }
        if (kind_of(pns1) == PN_trailer_period) {
            qstr attr = KO_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                ko_emit_bc_dup_top(comp->emit);
                ko_emit_bc_attr(comp->emit, attr, KO_EMIT_ATTR_LOAD);
            } else {
                if (kind == ASSIGN_AUG_STORE) {
                    // Object and result change places, since the attribute store expects the
                    // object on top of the value.
                    ko_emit_bc_rot_two(comp->emit);
                }
                ko_emit_bc_attr(comp->emit, attr, KO_EMIT_ATTR_STORE);
            }
            return;
        }
    }
    // Reached when the last trailer is a call, as in f() = 1, which names no place to store to.
    compile_syntax_error(comp, (pn_t)pns, KO_ERROR_TEXT("can't assign to expression"));
}

// Unpacks the value on top of the stack into n targets. The unpacking leaves the first item on
// top, which is why the targets can be stored in source order.
static void c_assign_tuple(compiler_t *comp, size_t n, pn_t *nodes) {
    size_t star_index = (size_t)-1;
    for (size_t i = 0; i < n; i++) {
        if (is_kind(nodes[i], PN_star_expr)) {
            if (star_index != (size_t)-1) {
                compile_syntax_error(comp, nodes[i], KO_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == (size_t)-1) {
        ko_emit_bc_unpack_sequence(comp->emit, n);
    } else {
        // The counts are the targets before and after the starred one: a, *b, c has star_index 1
        // and n 3, giving 1 and 1.
        ko_emit_bc_unpack_ex(comp->emit, star_index, n - star_index - 1);
    }
    for (size_t i = 0; i < n; i++) {
        if (i == star_index) {
            // The star node is stripped, because c_assign has no case for it and would report an
            // error.
            c_assign(comp, as_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

static void c_assign(compiler_t *comp, pn_t pn, assign_kind_t kind) {
    ko_cstack_check(); // nested target tuples recurse here without passing compile_node
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        goto cannot_assign;
    }
    if (KO_PARSE_NODE_IS_LEAF(pn)) {
        // Numbers, strings and keyword tokens such as None are leaves too, but only an identifier
        // can be a target.
        if (!KO_PARSE_NODE_IS_ID(pn)) {
            goto cannot_assign;
        }
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, KO_PARSE_NODE_LEAF_ARG(pn));
        } else {
            // For a name, ASSIGN_AUG_STORE is the same as a plain store: there is no container to
            // keep on the stack.
            compile_store_id(comp, KO_PARSE_NODE_LEAF_ARG(pn));
        }
        return;
    }
    {
        pns_t *pns = as_struct(pn);
        switch (kind_of(pns)) {
            case PN_atom_expr_normal: c_assign_atom_expr(comp, pns, kind); return;
            case PN_testlist_star_expr:
            case PN_exprlist:
                // Unpacking has no augmented form, so a, b += c is refused when the target is
                // first loaded.
                if (kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                c_assign_tuple(comp, num_nodes(pns), pns->nodes);
                return;
            case PN_atom_paren:
                if (kind != ASSIGN_STORE || !is_kind(pns->nodes[0], PN_testlist_comp)) {
                    goto cannot_assign; // includes the empty tuple
                }
                pns = as_struct(pns->nodes[0]);
                goto testlist_comp;
            case PN_atom_bracket:
                if (kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                    // An empty list target is allowed and unpacks into zero targets, so a value
                    // that holds any item fails at run time.
                    c_assign_tuple(comp, 0, nullptr);
                } else if (is_kind(pns->nodes[0], PN_testlist_comp)) {
                    pns = as_struct(pns->nodes[0]);
                    goto testlist_comp;
                } else {
                    // A single target in brackets has no testlist_comp node around it; the
                    // bracket's own child array serves as a list of one, so [a] = v still unpacks.
                    c_assign_tuple(comp, 1, pns->nodes);
                }
                return;
            default: goto cannot_assign;
        }
    testlist_comp:
        if (has_comp_for(pns)) {
            goto cannot_assign;
        }
        c_assign_tuple(comp, num_nodes(pns), pns->nodes);
        return;
    }
cannot_assign:
    compile_syntax_error(comp, pn, KO_ERROR_TEXT("can't assign to expression"));
}

// ---------------------------------------------------------------------------------------------
// Functions, lambdas, classes

// Loads the cells the new scope closes over and makes the function or closure.
static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                                     size_t n_kw_defaults) {
    // Recorded here because the number of defaults is known where the definition is compiled. The
    // enclosing scope comes earlier in the scope list, so the value is in place before the inner
    // scope's code is emitted.
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= KO_SCOPE_FLAG_DEFKWARGS;
    }
    size_t nfree = 0;
    scope_t *cur = comp->scope_cur;
    // A module keeps its names in a dict, not in cells, so a function defined directly in it
    // closes over nothing.
    if (cur->kind != SCOPE_MODULE) {
        // In the order of the current scope's entries, which is the order the inner scope
        // numbered its free slots in.
        for (size_t i = 0; i < cur->id_info_len; i++) {
            id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                    // Loaded as a plain local although the variable is a cell or free: the closure
                    // needs the cell itself, and a cell-aware load would push its contents.
                    ko_emit_bc_load_local(comp->emit, id->qst, id->local_num,
                                          KO_EMIT_IDOP_LOCAL_FAST);
                    nfree += 1;
                }
            }
        }
    }
    if (nfree == 0) {
        ko_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        ko_emit_bc_make_closure(comp->emit, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a definition, compiled in the enclosing scope: its default value.
static void compile_funcdef_lambdef_param(compiler_t *comp, pn_t pn) {
    size_t kind = KO_PARSE_NODE_IS_STRUCT(pn) ? kind_of(as_struct(pn)) : (size_t)-1;
    if (kind == PN_typedargslist_star || kind == PN_varargslist_star) {
        comp->have_star = true;
        return;
    }
    if (kind == PN_typedargslist_dbl_star || kind == PN_varargslist_dbl_star) {
        return;
    }
    pn_t pn_id;
    pn_t pn_equal = KO_PARSE_NODE_NULL;
    if (kind == PN_typedargslist_name) {
        pn_id = as_struct(pn)->nodes[0];
        // A def parameter keeps its default in child 2; a lambda parameter, which has no
        // annotation, keeps it in child 1.
        pn_equal = as_struct(pn)->nodes[2];
    } else if (kind == PN_varargslist_name) {
        pn_id = as_struct(pn)->nodes[0];
        pn_equal = as_struct(pn)->nodes[1];
    } else {
        pn_id = pn;
    }
    if (KO_PARSE_NODE_IS_NULL(pn_equal)) {
        // After a * the rule does not apply: in def f(a=1, *, b) the keyword-only b may go without
        // a default.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn,
                                 KO_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        comp->num_dict_params += 1;
        // For def f(a=1, *, b=2) the code pushes 1, packs it into a tuple, pushes an empty dict,
        // and then puts 2 into it under the key b. Without positional defaults a null takes the
        // place of the tuple.
        if (comp->num_dict_params == 1) {
            // The positional defaults go below the keyword-defaults dict.
            if (comp->num_default_params > 0) {
                ko_emit_bc_build(comp->emit, comp->num_default_params, KO_EMIT_BUILD_TUPLE);
            } else {
                ko_emit_bc_load_null(comp->emit);
            }
            ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn_equal);
        ko_emit_bc_load_const_str(comp->emit, KO_PARSE_NODE_LEAF_ARG(pn_id));
        ko_emit_bc_store_map(comp->emit);
    } else {
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
    }
}

static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, pn_t pn_params,
                                    size_t pn_list_kind) {
    // A default value may contain a lambda, which comes back here: save the outer state.
    uint8_t orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);

    if (comp->compile_error == KO_OBJ_NULL) {
        // Only positional defaults: the tuple is built here and a null stands in for the dict.
        // With keyword defaults the tuple was already built by the first of them, and with no
        // defaults nothing is pushed at all.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            ko_emit_bc_build(comp->emit, comp->num_default_params, KO_EMIT_BUILD_TUPLE);
            ko_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

static qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == KO_PASS_SCOPE) {
        // Later passes read the scope back from this child, so the parse tree has to stay alive
        // until the last pass. The body is not compiled here: the driver reaches it through the
        // scope list.
        pns->nodes[4] = (pn_t)scope_new_and_link(comp, SCOPE_FUNCTION, (pn_t)pns, emit_options);
    }
    scope_t *fscope = (scope_t *)pns->nodes[4];
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], PN_typedargslist);
    return fscope->simple_name;
}

static void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra);

static qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == KO_PASS_SCOPE) {
        pns->nodes[3] = (pn_t)scope_new_and_link(comp, SCOPE_CLASS, (pn_t)pns, emit_options);
    }
    // class A(B) becomes a call of the class builder with the body function, the name A and then
    // the bases. The two extra positional arguments below are the body and the name, so this
    // example passes 3.
    ko_emit_bc_load_build_class(comp->emit);
    scope_t *cscope = (scope_t *)pns->nodes[3];
    close_over_variables_etc(comp, cscope, 0, 0);
    ko_emit_bc_load_const_str(comp->emit, cscope->simple_name);
    // `class A():` arrives as an empty classdef_2 node and means no bases.
    pn_t parents = pns->nodes[1];
    if (is_kind(parents, PN_classdef_2)) {
        parents = KO_PARSE_NODE_NULL;
    }
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

static void compile_funcdef(compiler_t *comp, pns_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

static void compile_classdef(compiler_t *comp, pns_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

static void compile_lambdef(compiler_t *comp, pns_t *pns) {
    if (comp->pass == KO_PASS_SCOPE) {
        pns->nodes[2] =
            (pn_t)scope_new_and_link(comp, SCOPE_LAMBDA, (pn_t)pns, comp->scope_cur->emit_options);
    }
    compile_funcdef_lambdef(comp, (scope_t *)pns->nodes[2], pns->nodes[0], PN_varargslist);
}

// `@koru.bytecode` chooses the emitter; it is a declaration, not a call.
static bool compile_built_in_decorator(compiler_t *comp, size_t name_len, pn_t *name_nodes,
                                       uint16_t *emit_options) {
    // Returning true means the decorator has been dealt with, also when it was wrong: the caller
    // must then neither evaluate nor call it.
    if (KO_PARSE_NODE_LEAF_ARG(name_nodes[0]) != KO_QSTR_koru) {
        return false;
    }
    if (name_len != 2 || KO_PARSE_NODE_LEAF_ARG(name_nodes[1]) != KO_QSTR_bytecode) {
        compile_syntax_error(comp, name_nodes[0], KO_ERROR_TEXT("invalid koru decorator"));
        return true;
    }
    *emit_options = KO_EMIT_OPT_BYTECODE;
    return true;
}

static void compile_decorated(compiler_t *comp, pns_t *pns) {
    pn_t *nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[0], PN_decorators, &nodes);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t num_built_in = 0;
    for (size_t i = 0; i < n; i++) {
        pns_t *pns_decorator = as_struct(nodes[i]);
        pn_t *name_nodes;
        size_t name_len =
            ko_parse_node_extract_list(&pns_decorator->nodes[0], PN_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            num_built_in += 1;
            continue;
        }
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            ko_emit_bc_attr(comp->emit, KO_PARSE_NODE_LEAF_ARG(name_nodes[j]), KO_EMIT_ATTR_LOAD);
        }
        if (!KO_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]); // the call's trailer
        }
    }
    pns_t *pns_body = as_struct(pns->nodes[1]);
    qstr body_name;
    if (kind_of(pns_body) == PN_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else {
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }
    // Each call takes the top value and the decorator just below it, so the one nearest the
    // definition is applied first: with @a above @b the result is a(b(f)). Built-in decorators
    // pushed nothing and get no call.
    for (size_t i = 0; i < n - num_built_in; i++) {
        ko_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// ---------------------------------------------------------------------------------------------
// Statements

static void compile_pass_stmt(compiler_t *, pns_t *) {}

static void compile_declare_global(compiler_t *comp, pn_t pn, id_info_t *id);
static void compile_declare_nonlocal(compiler_t *comp, pn_t pn, id_info_t *id);

static void compile_namedexpr_helper(compiler_t *comp, pn_t pn_name, pn_t pn_expr) {
    if (!KO_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, KO_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    // One copy is stored, the other remains as the value of the expression.
    ko_emit_bc_dup_top(comp->emit);
    qstr target = KO_PARSE_NODE_LEAF_ARG(pn_name);
    scope_t *cur = comp->scope_cur;
    // Inside a comprehension the name belongs to the enclosing scope.
    if (comp->pass == KO_PASS_SCOPE && SCOPE_IS_COMP_LIKE(cur->kind)) {
        // In a function, [y := x for x in s] must leave y in the function. The name is therefore
        // registered in the parent as modified there, and the comprehension's own entry is tied to
        // it as global or nonlocal.
        id_info_t *id_parent = ko_emit_common_get_id_for_modification(cur->parent, target);
        if (id_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(cur, target, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id = scope_find_or_add_id(cur, target, ID_INFO_KIND_UNDECIDED);
            // A parent without a parent is the module scope, whose names are globals and cannot be
            // closed over.
            if (cur->parent->parent == nullptr) {
                compile_declare_global(comp, pn_name, id);
            } else {
                if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                    id->kind = ID_INFO_KIND_UNDECIDED; // read earlier: now it must close over
                }
                compile_declare_nonlocal(comp, pn_name, id);
            }
        }
    }
    compile_store_id(comp, target);
}

static void compile_namedexpr(compiler_t *comp, pns_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

static void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    pn_t pn_rhs = pns->nodes[1];
    if (KO_PARSE_NODE_IS_NULL(pn_rhs)) {
        // At the prompt the value of a bare expression goes to __repl_print__; inside functions
        // and classes it is dropped as usual.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, KO_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            ko_emit_bc_call_function(comp->emit, 1, 0, 0);
            ko_emit_bc_pop_top(comp->emit);
        } else if ((KO_PARSE_NODE_IS_LEAF(pns->nodes[0]) && !KO_PARSE_NODE_IS_ID(pns->nodes[0])) ||
                   is_kind(pns->nodes[0], PN_const_object)) {
            // a lonely constant does nothing
        } else {
            compile_node(comp, pns->nodes[0]);
            ko_emit_bc_pop_top(comp->emit);
        }
        return;
    }
    if (KO_PARSE_NODE_IS_STRUCT(pn_rhs)) {
        pns_t *pns1 = as_struct(pn_rhs);
        size_t kind = kind_of(pns1);
        if (kind == PN_annassign) {
            // The annotation (child 0) is not evaluated.
            if (KO_PARSE_NODE_IS_NULL(pns1->nodes[1])) {
                // x: int without a value stores nothing, but inside a function it still makes x a
                // local name.
                if (comp->scope_cur->kind == SCOPE_FUNCTION && KO_PARSE_NODE_IS_ID(pns->nodes[0])) {
                    scope_find_or_add_id(comp->scope_cur, KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]),
                                         ID_INFO_KIND_LOCAL);
                }
                return;
            }
            pn_rhs = pns1->nodes[1];
        } else if (kind == PN_expr_stmt_augassign) {
            // The three steps are load, operate, store. For a.n += 1 the stack goes from a, a.n to
            // a, a.n, 1, then to a, result, and the store uses up both.
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            size_t tok = KO_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
            // Relies on the augmented-assignment tokens and the in-place operators being listed in
            // the same order, starting with |=.
            ko_emit_bc_binary_op(comp->emit, (ko_binary_op_t)(KO_BINARY_OP_INPLACE_OR +
                                                              (tok - KO_TOKEN_DEL_PIPE_EQUAL)));
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
            return;
        } else if (kind == PN_expr_stmt_assign_list) {
            // a = b = c arrives as target a and the list b, c, whose last child is the value; rhs
            // is then 1. The value is duplicated once before the store to a, and the last store,
            // to b, takes the remaining copy.
            size_t rhs = num_nodes(pns1) - 1;
            compile_node(comp, pns1->nodes[rhs]);
            // Stores go from left to right.
            if (rhs > 0) {
                ko_emit_bc_dup_top(comp->emit);
            }
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            for (size_t i = 0; i < rhs; i++) {
                if (i + 1 < rhs) {
                    ko_emit_bc_dup_top(comp->emit);
                }
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
    }
    // A plain assignment. `a, b = c, d` swaps on the stack instead of building a tuple.
    if (is_kind(pn_rhs, PN_testlist_star_expr) && is_kind(pns->nodes[0], PN_testlist_star_expr)) {
        pns_t *pns0 = as_struct(pns->nodes[0]);
        pns_t *pns1 = as_struct(pn_rhs);
        if (num_nodes(pns0) == 2 && num_nodes(pns1) == 2 &&
            !is_kind(pns0->nodes[0], PN_star_expr) && !is_kind(pns0->nodes[1], PN_star_expr)) {
            // Both values are computed before either store, so a, b = b, a swaps correctly. After
            // rot_two the first value is on top and goes to the first target. Starred targets and
            // other counts need real unpacking and go the general way.
            compile_node(comp, pns1->nodes[0]);
            compile_node(comp, pns1->nodes[1]);
            ko_emit_bc_rot_two(comp->emit);
            c_assign(comp, pns0->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns0->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    // The value is computed before the parts of the target: in x[i()] = f(), f runs first.
    compile_node(comp, pn_rhs);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
}

static void c_del_stmt(compiler_t *comp, pn_t pn) {
    ko_cstack_check(); // nested tuples of targets recurse here too
    if (KO_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, KO_PARSE_NODE_LEAF_ARG(pn));
        return;
    }
    if (is_kind(pn, PN_atom_expr_normal)) {
        pns_t *pns = as_struct(pn);
        if (KO_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
            compile_node(comp, pns->nodes[0]);
            pns_t *pns1 = as_struct(pns->nodes[1]);
            if (kind_of(pns1) == PN_atom_expr_trailers) {
                size_t n = num_nodes(pns1);
                // Everything up to the last trailer is loaded; the last one is what gets deleted.
                // del a.b[0] loads a and .b and deletes item 0.
                for (size_t i = 0; i + 1 < n; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
                pns1 = as_struct(pns1->nodes[n - 1]);
            }
            if (kind_of(pns1) == PN_trailer_bracket) {
                compile_node(comp, pns1->nodes[0]);
                ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_DELETE);
                return;
            }
            if (kind_of(pns1) == PN_trailer_period) {
                ko_emit_bc_attr(comp->emit, KO_PARSE_NODE_LEAF_ARG(pns1->nodes[0]),
                                KO_EMIT_ATTR_DELETE);
                return;
            }
        }
    } else if (is_kind(pn, PN_atom_paren)) {
        pn_t inner = as_struct(pn)->nodes[0];
        // del (a, b) deletes item by item. A generator expression or empty parentheses fall
        // through to the error.
        if (is_kind(inner, PN_testlist_comp) && !has_comp_for(as_struct(inner))) {
            pns_t *pns = as_struct(inner);
            for (size_t i = 0; i < num_nodes(pns); i++) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
    }
    compile_syntax_error(comp, pn, KO_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, pns_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_exprlist, c_del_stmt);
}

static void compile_break_cont_stmt(compiler_t *comp, pns_t *pns) {
    // The label may hold KO_EMIT_BREAK_FROM_FOR, which passes on to the emitter unchanged. In a
    // general for loop break_label lies behind the code that ends the iterator, so the jump itself
    // has to drop it.
    uint16_t label = kind_of(pns) == PN_break_stmt ? comp->break_label : comp->continue_label;
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, (pn_t)pns, KO_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // For a try inside a while loop at the top of a function, the loop began at level 0 and the
    // break stands at level 1, so one block is unwound. Blocks around the loop are not counted.
    size_t depth = comp->cur_except_level - comp->break_continue_except_level;
    // UNWIND_JUMP pushes its destination and count; in a finally body entered by another
    // return or jump they go above that one's value and marker, for which the body has room
    // for one slot only.
    int room = depth > 0 && comp->in_finally_body ? 2 : 0;
    ko_emit_bc_adjust_stack_size(comp->emit, room);
    ko_emit_bc_unwind_jump(comp->emit, label, depth);
    ko_emit_bc_adjust_stack_size(comp->emit, -room);
}

static void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    ko_emit_bc_return_value(comp->emit);
}

// compile_yield_expr leaves the value sent into the generator on the stack; a statement has no use
// for it.
static void compile_yield_stmt(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ko_emit_bc_pop_top(comp->emit);
}

static void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        // The operand is the number of values on the stack: 0 re-raises the active exception, 1
        // raises the given one, and 2 is raise x from y.
        ko_emit_bc_raise_varargs(comp->emit, 0);
    } else if (is_kind(pns->nodes[0], PN_raise_stmt_arg)) {
        pns_t *arg = as_struct(pns->nodes[0]);
        compile_node(comp, arg->nodes[0]);
        compile_node(comp, arg->nodes[1]);
        ko_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        ko_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// Imports `pn` (a name, a dotted name, possibly with `as`) and leaves the module on the
// stack; *q_base is the name to store it under.
static void do_import_name(compiler_t *comp, pn_t pn, qstr *q_base) {
    bool is_as = false;
    if (is_kind(pn, PN_dotted_as_name)) {
        pns_t *pns = as_struct(pn);
        *q_base = KO_PARSE_NODE_LEAF_ARG(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        *q_base = KO_QSTR_; // from . import x
        ko_emit_bc_import(comp->emit, KO_QSTR_, KO_EMIT_IMPORT_NAME);
    } else if (KO_PARSE_NODE_IS_ID(pn)) {
        qstr q_full = KO_PARSE_NODE_LEAF_ARG(pn);
        if (!is_as) {
            *q_base = q_full;
        }
        ko_emit_bc_import(comp->emit, q_full, KO_EMIT_IMPORT_NAME);
    } else {
        pns_t *pns = as_struct(pn); // a dotted name a.b.c
        size_t n = num_nodes(pns);
        // import a.b.c binds a, the module the importer returns without a from-list, and the rest
        // is reached as attributes.
        if (!is_as) {
            *q_base = KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
        }
        // n names need n - 1 dots: for a.bc the length is 1 + 1 + 2 = 4.
        size_t len = n - 1;
        for (size_t i = 0; i < n; i++) {
            len += qstr_len(KO_PARSE_NODE_LEAF_ARG(pns->nodes[i]));
        }
        char *buf = m_new(char, len);
        char *dest = buf;
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                *dest++ = '.';
            }
            size_t src_len;
            const uint8_t *src = qstr_data(KO_PARSE_NODE_LEAF_ARG(pns->nodes[i]), &src_len);
            memcpy(dest, src, src_len);
            dest += src_len;
        }
        qstr q_full = qstr_from_strn(buf, len);
        m_del(char, buf, len);
        ko_emit_bc_import(comp->emit, q_full, KO_EMIT_IMPORT_NAME);
        // import a.b.c as m must bind c, but the import gives a. The attributes b and c are loaded
        // one after the other to get there.
        if (is_as) {
            for (size_t i = 1; i < n; i++) {
                ko_emit_bc_attr(comp->emit, KO_PARSE_NODE_LEAF_ARG(pns->nodes[i]),
                                KO_EMIT_ATTR_LOAD);
            }
        }
    }
}

static void compile_dotted_as_name(compiler_t *comp, pn_t pn) {
    ko_emit_bc_load_const_small_int(comp->emit, 0);          // level
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE); // no from-list
    qstr q_base = KO_QSTRnull;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

static void compile_import_name(compiler_t *comp, pns_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_dotted_as_names, compile_dotted_as_name);
}

static void compile_import_from(compiler_t *comp, pns_t *pns) {
    pn_t pn_source = pns->nodes[0];
    size_t level = 0;
    pn_t pn_rel = KO_PARSE_NODE_NULL;
    if (KO_PARSE_NODE_IS_TOKEN(pn_source) ||
        is_kind(pn_source, PN_one_or_more_period_or_ellipsis)) {
        pn_rel = pn_source; // only dots: from . import x
        pn_source = KO_PARSE_NODE_NULL;
    } else if (is_kind(pn_source, PN_import_from_2b)) {
        pn_rel = as_struct(pn_source)->nodes[0];
        pn_source = as_struct(pn_source)->nodes[1];
    }
    if (!KO_PARSE_NODE_IS_NULL(pn_rel)) {
        pn_t *nodes;
        size_t n = ko_parse_node_extract_list(&pn_rel, PN_one_or_more_period_or_ellipsis, &nodes);
        for (size_t i = 0; i < n; i++) {
            // Three dots in a row form one ellipsis token, so from ....m import x arrives as an
            // ellipsis and a period: 3 + 1 = 4 levels.
            level += KO_PARSE_NODE_IS_TOKEN_KIND(nodes[i], KO_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }

    ko_emit_bc_load_const_small_int(comp->emit, (ko_int_t)level);
    qstr dummy;
    if (KO_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], KO_TOKEN_OP_STAR)) {
        ko_emit_bc_load_const_str(comp->emit, KO_QSTR__star_);
        ko_emit_bc_build(comp->emit, 1, KO_EMIT_BUILD_TUPLE);
        do_import_name(comp, pn_source, &dummy);
        // IMPORT_STAR also uses up the module, so no pop follows as it does for named imports.
        ko_emit_bc_import(comp->emit, KO_QSTRnull, KO_EMIT_IMPORT_STAR);
        return;
    }
    pn_t *names;
    size_t n = ko_parse_node_extract_list(&pns->nodes[1], PN_import_as_names, &names);
    for (size_t i = 0; i < n; i++) {
        ko_emit_bc_load_const_str(comp->emit,
                                  KO_PARSE_NODE_LEAF_ARG(as_struct(names[i])->nodes[0]));
    }
    ko_emit_bc_build(comp->emit, n, KO_EMIT_BUILD_TUPLE);
    do_import_name(comp, pn_source, &dummy);
    for (size_t i = 0; i < n; i++) {
        pns_t *pns3 = as_struct(names[i]);
        qstr name = KO_PARSE_NODE_LEAF_ARG(pns3->nodes[0]);
        // Pushes the attribute and leaves the module below it for the next name; the module is
        // popped after the loop.
        ko_emit_bc_import(comp->emit, name, KO_EMIT_IMPORT_FROM);
        if (KO_PARSE_NODE_IS_NULL(pns3->nodes[1])) {
            compile_store_id(comp, name);
        } else {
            compile_store_id(comp, KO_PARSE_NODE_LEAF_ARG(pns3->nodes[1]));
        }
    }
    ko_emit_bc_pop_top(comp->emit);
}

static void compile_declare_global(compiler_t *comp, pn_t pn, id_info_t *id) {
    // UNDECIDED means the entry was created for this declaration. Any other kind except an earlier
    // global means that the name already has a different role in this scope, such as a parameter
    // or a local, and the declaration comes too late.
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *g = scope_find_global(comp->scope_cur, id->qst);
    if (g != nullptr) {
        g->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, pn_t pn, id_info_t *id) {
    if (id->kind == ID_INFO_KIND_UNDECIDED) {
        // scope_check_to_close_over works on implicit globals, so the entry is given that kind for
        // the test. If the kind has not changed afterwards, no enclosing function binds the name.
        // Enclosing scopes have finished their first pass by now, so their names are already
        // registered.
        id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, KO_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns) {
    // The declaration only changes entries in the scope's name table; later passes find the result
    // there and emit no code for it.
    if (comp->pass != KO_PASS_SCOPE) {
        return;
    }
    bool is_global = kind_of(pns) == PN_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (pn_t)pns,
                             KO_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    pn_t *nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[0], PN_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        id_info_t *id = scope_find_or_add_id(comp->scope_cur, KO_PARSE_NODE_LEAF_ARG(nodes[i]),
                                             ID_INFO_KIND_UNDECIDED);
        if (is_global) {
            compile_declare_global(comp, (pn_t)pns, id);
        } else {
            compile_declare_nonlocal(comp, (pn_t)pns, id);
        }
    }
}

static void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    // With optimisation on, the condition and the message are not compiled at all, and so have no
    // effects at run time.
    if (KO_STATE_VM(ko_optimise_value) != 0) {
        return;
    }
    size_t l_end = comp_next_label(comp);
    // A true condition skips the raise. Without a message the class itself is raised; with one,
    // AssertionError is called with it first and the result is raised.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    ko_emit_bc_load_global(comp->emit, KO_QSTR_AssertionError, KO_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!KO_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        ko_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    ko_emit_bc_raise_varargs(comp->emit, 1);
    ko_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    size_t l_end = comp_next_label(comp);
    // A branch that is constantly false is left out in each pass alike, so scopes nested in it are
    // not created and the label numbers still agree.
    if (!ko_parse_node_is_const_false(pns->nodes[0])) {
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // After a constantly true test nothing else can run. l_fail stays unassigned, which is
        // allowed because c_if_cond emitted no jump to it.
        if (ko_parse_node_is_const_true(pns->nodes[0])) {
            goto done;
        }
        // Without an elif or else the body already ends at l_end, and no jump is needed.
        if (!(KO_PARSE_NODE_IS_NULL(pns->nodes[2]) && KO_PARSE_NODE_IS_NULL(pns->nodes[3]))) {
            ko_emit_bc_jump(comp->emit, l_end);
        }
        ko_emit_bc_label_assign(comp->emit, l_fail);
    }
    {
        pn_t *pn_elif;
        size_t n_elif = ko_parse_node_extract_list(&pns->nodes[2], PN_if_stmt_elif_list, &pn_elif);
        for (size_t i = 0; i < n_elif; i++) {
            pns_t *pns_elif = as_struct(pn_elif[i]);
            if (ko_parse_node_is_const_false(pns_elif->nodes[0])) {
                continue;
            }
            size_t l_fail = comp_next_label(comp);
            c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
            compile_node(comp, pns_elif->nodes[1]);
            if (ko_parse_node_is_const_true(pns_elif->nodes[0])) {
                goto done;
            }
            ko_emit_bc_jump(comp->emit, l_end);
            ko_emit_bc_label_assign(comp->emit, l_fail);
        }
    }
    compile_node(comp, pns->nodes[3]);
done:
    ko_emit_bc_label_assign(comp->emit, l_end);
}

// Loop labels: saved and replaced for the loop body, restored before its `else`.
struct loop_labels_t {
    uint16_t break_label, continue_label, except_level;
};

// The caller keeps the returned labels and hands them to end_loop, so nested loops form a stack in
// the machine's own frames.
static loop_labels_t start_loop(compiler_t *comp, size_t break_label, size_t continue_label) {
    loop_labels_t saved = {comp->break_label, comp->continue_label,
                           comp->break_continue_except_level};
    comp->break_label = (uint16_t)break_label;
    comp->continue_label = (uint16_t)continue_label;
    // Taken on entry, so that only blocks opened inside the loop count for its break and continue.
    comp->break_continue_except_level = comp->cur_except_level;
    return saved;
}

// Has to run before the loop's else part is compiled: a break there belongs to the enclosing loop,
// or is an error when there is none.
static void end_loop(compiler_t *comp, const loop_labels_t &saved) {
    comp->break_label = saved.break_label;
    comp->continue_label = saved.continue_label;
    comp->break_continue_except_level = saved.except_level;
}

static void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_labels_t saved = start_loop(comp, break_label, continue_label);
    if (!ko_parse_node_is_const_false(pns->nodes[0])) {
        size_t top_label = comp_next_label(comp);
        if (!ko_parse_node_is_const_true(pns->nodes[0])) {
            // The test stands at the bottom, so a round needs no second jump back to the top. The
            // first round enters through the test; a constantly true condition needs no such
            // entry.
            ko_emit_bc_jump(comp->emit, continue_label);
        }
        ko_emit_bc_label_assign(comp->emit, top_label);
        compile_node(comp, pns->nodes[1]);
        // continue has to go through the test again, not back to the top of the body.
        ko_emit_bc_label_assign(comp->emit, continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    end_loop(comp, saved);
    compile_node(comp, pns->nodes[2]);
    ko_emit_bc_label_assign(comp->emit, break_label);
}

// `for x in range(...)` with a known step direction counts on the stack without an iterator.
static void compile_for_stmt_optimised_range(compiler_t *comp, pn_t pn_var, pn_t pn_start,
                                             pn_t pn_end, pn_t pn_step, pn_t pn_body,
                                             pn_t pn_else) {
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_labels_t saved = start_loop(comp, break_label, continue_label);
    size_t top_label = comp_next_label(comp);
    size_t entry_label = comp_next_label(comp);

    // An end that is not a small constant is computed once and kept below the counter; a constant
    // is simply pushed again at each test.
    bool end_on_stack = !KO_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    ko_emit_bc_jump(comp->emit, entry_label);
    ko_emit_bc_label_assign(comp->emit, top_label);
    // The variable gets a copy, so assigning to it in the body does not disturb the count.
    ko_emit_bc_dup_top(comp->emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    // continue still has to add the step, so its label stands before the addition.
    ko_emit_bc_label_assign(comp->emit, continue_label);
    compile_node(comp, pn_step);
    ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_INPLACE_ADD);
    ko_emit_bc_label_assign(comp->emit, entry_label);
    if (end_on_stack) {
        // The stack goes from end, i to end, i, end, i and then to end, i, i, end. That leaves i
        // below end for the comparison and the original pair for the next round.
        ko_emit_bc_dup_top_two(comp->emit);
        ko_emit_bc_rot_two(comp->emit);
    } else {
        ko_emit_bc_dup_top(comp->emit);
        compile_node(comp, pn_end);
    }
    // The direction is fixed at compile time: range(5, 0, -2) continues while the counter is
    // greater than 0, giving 5, 3, 1.
    ko_emit_bc_binary_op(comp->emit, KO_PARSE_NODE_LEAF_SMALL_INT(pn_step) >= 0
                                         ? KO_BINARY_OP_LESS
                                         : KO_BINARY_OP_MORE);
    ko_emit_bc_pop_jump_if(comp->emit, true, top_label);
    end_loop(comp, saved);

    // The counter (and end) are dropped before the else body, which may break or continue
    // an outer loop.
    size_t end_label = 0;
    if (!KO_PARSE_NODE_IS_NULL(pn_else)) {
        ko_emit_bc_pop_top(comp->emit);
        if (end_on_stack) {
            ko_emit_bc_pop_top(comp->emit);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        ko_emit_bc_jump(comp->emit, end_label);
        // The emitter's model has just lost the counter and the end, but a break arrives with them
        // still on the stack. For range(n) this puts 2 back, for range(10) it puts 1 back.
        ko_emit_bc_adjust_stack_size(comp->emit, 1 + end_on_stack);
    }
    ko_emit_bc_label_assign(comp->emit, break_label);
    ko_emit_bc_pop_top(comp->emit);
    if (end_on_stack) {
        ko_emit_bc_pop_top(comp->emit);
    }
    if (!KO_PARSE_NODE_IS_NULL(pn_else)) {
        ko_emit_bc_label_assign(comp->emit, end_label);
    }
}

// Starred, keyword and ** arguments need the general call; PN_argument also covers a bare
// generator expression and x := v.
static bool is_plain_call_arg(pn_t pn) {
    if (!KO_PARSE_NODE_IS_STRUCT(pn)) {
        return true;
    }
    size_t k = kind_of(as_struct(pn));
    return k != PN_arglist_star && k != PN_arglist_dbl_star && k != PN_argument;
}

static void compile_for_stmt(compiler_t *comp, pns_t *pns) {
    // The fast form needs a single name as target and a call of range with nothing after it, so
    // tuple targets and for i in range(3).x take the general loop.
    if (KO_PARSE_NODE_IS_ID(pns->nodes[0]) && is_kind(pns->nodes[1], PN_atom_expr_normal)) {
        pns_t *pns_it = as_struct(pns->nodes[1]);
        if (KO_PARSE_NODE_IS_ID(pns_it->nodes[0]) &&
            KO_PARSE_NODE_LEAF_ARG(pns_it->nodes[0]) == KO_QSTR_range &&
            is_kind(pns_it->nodes[1], PN_trailer_paren)) {
            pn_t pn_args = as_struct(pns_it->nodes[1])->nodes[0];
            pn_t *args;
            size_t n_args = ko_parse_node_extract_list(&pn_args, PN_arglist, &args);
            if (1 <= n_args && n_args <= 3) {
                bool ok = true;
                for (size_t i = 0; i < n_args; i++) {
                    ok = ok && is_plain_call_arg(args[i]);
                }
                pn_t one = ko_parse_node_new_small_int(1);
                // Omitted arguments are filled in: range(5) becomes 0, 5, 1 and range(2, 5)
                // becomes 2, 5, 1.
                pn_t start = n_args == 1 ? ko_parse_node_new_small_int(0) : args[0];
                pn_t end = n_args == 1 ? args[0] : args[1];
                pn_t step = n_args == 3 ? args[2] : one;
                // The comparison is chosen from the sign of the step, so the step has to be a
                // constant; a step of 0 has no direction and is left to the call at run time.
                if (n_args == 3 && (!KO_PARSE_NODE_IS_SMALL_INT(step) ||
                                    KO_PARSE_NODE_LEAF_SMALL_INT(step) == 0)) {
                    ok = false;
                }
                if (ok) {
                    compile_for_stmt_optimised_range(comp, pns->nodes[0], start, end, step,
                                                     pns->nodes[2], pns->nodes[3]);
                    return;
                }
            }
        }
    }

    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    // The flag marks that a break leaves an iterator on the stack which the jump has to drop.
    // continue keeps the iterator, and its label goes without the flag.
    loop_labels_t saved = start_loop(comp, break_label | KO_EMIT_BREAK_FROM_FOR, continue_label);
    size_t pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    // true builds the iterator in slots on the value stack, the same buffer that compile_scope
    // lays out by hand for a generator expression.
    ko_emit_bc_get_iter(comp->emit, true);
    ko_emit_bc_label_assign(comp->emit, continue_label);
    // When the iterator runs out, control goes to pop_label and then to the else part; a break
    // jumps past both.
    ko_emit_bc_for_iter(comp->emit, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    ko_emit_bc_jump(comp->emit, continue_label);
    ko_emit_bc_label_assign(comp->emit, pop_label);
    ko_emit_bc_for_iter_end(comp->emit);
    end_loop(comp, saved);
    compile_node(comp, pns->nodes[3]);
    ko_emit_bc_label_assign(comp->emit, break_label);
}

// The layout is the body, a jump to l_success, the handler with one test per clause, then the else
// part and l_end. A clause that matched and ran to its end jumps to l_end, past the else part.
static void compile_try_except(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_excepts,
                               pn_t pn_else) {
    size_t l_handler = comp_next_label(comp);
    size_t l_success = comp_next_label(comp);
    compile_increase_except_level(comp, l_handler, KO_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // Closes the block before leaving the body, so that an exception in the else part is not
    // caught by these handlers.
    ko_emit_bc_pop_except_jump(comp->emit, l_success);
    ko_emit_bc_label_assign(comp->emit, l_handler);
    ko_emit_bc_start_except_handler(comp->emit);

    size_t l_end = comp_next_label(comp);
    for (size_t i = 0; i < n_except; i++) {
        pns_t *pns_except = as_struct(pn_excepts[i]);
        qstr exc_name = KO_QSTRnull;
        size_t l_next = comp_next_label(comp);
        if (KO_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i],
                                     KO_ERROR_TEXT("default 'except' must be last"));
                // compile_increase_except_level was already called, and this return skips the
                // matching decrease further down.
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            pn_t pn_type = pns_except->nodes[0];
            if (is_kind(pn_type, PN_try_stmt_as_name)) {
                exc_name = KO_PARSE_NODE_LEAF_ARG(as_struct(pn_type)->nodes[1]);
                pn_type = as_struct(pn_type)->nodes[0];
            }
            // The match uses up one copy of the exception; the other is needed for binding, for
            // the next clause, or for raising it again when none matches.
            ko_emit_bc_dup_top(comp->emit);
            compile_node(comp, pn_type);
            ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_EXCEPTION_MATCH);
            ko_emit_bc_pop_jump_if(comp->emit, false, l_next);
        }
        if (exc_name == KO_QSTRnull) {
            ko_emit_bc_pop_top(comp->emit);
        } else {
            compile_store_id(comp, exc_name);
        }
        // A bound name is cleared however the clause ends: the body runs inside a finally
        // block that sets it to None and deletes it.
        size_t l_finally = 0;
        if (exc_name != KO_QSTRnull) {
            l_finally = comp_next_label(comp);
            compile_increase_except_level(comp, l_finally, KO_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (exc_name != KO_QSTRnull) {
            // None on the stack tells END_FINALLY that the body ended normally and that there is
            // nothing to raise or resume.
            ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
            ko_emit_bc_label_assign(comp->emit, l_finally);
            ko_emit_bc_adjust_stack_size(comp->emit, 1); // a possible return value
            ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
            // The store comes first so that the delete succeeds even when the body has already
            // deleted the name.
            compile_store_id(comp, exc_name);
            compile_delete_id(comp, exc_name);
            ko_emit_bc_adjust_stack_size(comp->emit, -1);
            compile_decrease_except_level(comp);
            ko_emit_bc_end_finally(comp->emit);
        }
        ko_emit_bc_pop_except_jump(comp->emit, l_end);
        ko_emit_bc_label_assign(comp->emit, l_next);
        ko_emit_bc_adjust_stack_size(comp->emit, 1); // the exception is still on the stack here
    }
    // Lowered only now, since the handler itself counts as an open block: a break inside an except
    // clause has to unwind it.
    compile_decrease_except_level(comp);
    // No clause matched, and the exception still on top is raised again.
    ko_emit_bc_end_finally(comp->emit);
    ko_emit_bc_end_except_handler(comp->emit);
    ko_emit_bc_label_assign(comp->emit, l_success);
    compile_node(comp, pn_else);
    ko_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_try_finally(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_excepts,
                                pn_t pn_else, pn_t pn_finally_body) {
    size_t l_finally = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally, KO_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        ko_emit_bc_adjust_stack_size(comp->emit, 3); // room for an UNWIND_JUMP's state
        compile_node(comp, pn_body);
        ko_emit_bc_adjust_stack_size(comp->emit, -3);
    } else {
        // try, except and finally together are compiled as a try with except clauses inside a try
        // with finally, so the finally part also covers the handlers and the else part.
        compile_try_except(comp, pn_body, n_except, pn_excepts, pn_else);
    }
    // The normal way into the finally body; exceptions and unwinding jumps enter at l_finally with
    // their own state in place of this None.
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_label_assign(comp->emit, l_finally);
    ko_emit_bc_adjust_stack_size(comp->emit, 1); // a possible return value
    bool saved_in_finally_body = comp->in_finally_body;
    comp->in_finally_body = true;
    compile_node(comp, pn_finally_body);
    comp->in_finally_body = saved_in_finally_body;
    ko_emit_bc_adjust_stack_size(comp->emit, -1);
    compile_decrease_except_level(comp);
    ko_emit_bc_end_finally(comp->emit);
}

static void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    pn_t pn2 = pns->nodes[1];
    pn_t *pn_excepts;
    if (is_kind(pn2, PN_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, KO_PARSE_NODE_NULL,
                            as_struct(pn2)->nodes[0]);
    } else if (is_kind(pn2, PN_try_stmt_except_and_more)) {
        pns_t *pns2 = as_struct(pn2);
        size_t n_except =
            ko_parse_node_extract_list(&pns2->nodes[0], PN_try_stmt_except_list, &pn_excepts);
        // This node covers clauses with an else, a finally or both; an absent else is null and
        // compiles to nothing.
        if (KO_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                                as_struct(pns2->nodes[2])->nodes[0]);
        }
    } else {
        size_t n_except =
            ko_parse_node_extract_list(&pns->nodes[1], PN_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, KO_PARSE_NODE_NULL);
    }
}

// Recursion nests the items: with a, b is compiled as a with b inside a with a, so a's block also
// covers entering b.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, pn_t *nodes, pn_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (is_kind(nodes[0], PN_with_item)) {
        pns_t *pns = as_struct(nodes[0]); // `expr as target`
        compile_node(comp, pns->nodes[0]);
        compile_increase_except_level(comp, l_end, KO_EMIT_SETUP_BLOCK_WITH);
        // The block is open before the target is stored, so an exception raised while assigning it
        // still reaches the manager's __exit__.
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, KO_EMIT_SETUP_BLOCK_WITH);
        ko_emit_bc_pop_top(comp->emit);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    ko_emit_bc_with_cleanup(comp->emit, l_end);
    compile_decrease_except_level(comp);
    ko_emit_bc_end_finally(comp->emit);
}

static void compile_with_stmt(compiler_t *comp, pns_t *pns) {
    pn_t *nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[0], PN_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// ---------------------------------------------------------------------------------------------
// Expressions

static void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    // In x if c else y child 0 is x, and the else node holds c and y. c is tested first, although
    // x comes first in the source.
    pns_t *pns_else = as_struct(pns->nodes[1]);
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    ko_emit_bc_jump(comp->emit, l_end);
    ko_emit_bc_label_assign(comp->emit, l_fail);
    ko_emit_bc_adjust_stack_size(comp->emit, -1); // only one branch leaves its value
    compile_node(comp, pns_else->nodes[1]);
    ko_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    bool cond = kind_of(pns) == PN_or_test;
    size_t l_end = comp_next_label(comp);
    size_t n = num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            // A deciding operand jumps with its value kept as the result; otherwise it is popped.
            // 0 or 5 pops 0 and yields 5, while 3 or 5 yields 3 and skips the rest.
            ko_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    ko_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_not_test_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ko_emit_bc_unary_op(comp->emit, KO_UNARY_OP_NOT);
}

static void compile_comparison(compiler_t *comp, pns_t *pns) {
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // Children alternate between operands and operators: a < b has 3, a < b < c has 5. Only a
    // chain needs the shared failure exit.
    bool multi = n > 3;
    size_t l_fail = multi ? comp_next_label(comp) : 0;
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < n) {
            // b is wanted twice: duplicating and rotating turns a, b into b, a, b. Comparing
            // leaves b and the result, and b then waits as the left side of the next comparison,
            // evaluated only once.
            ko_emit_bc_dup_top(comp->emit);
            ko_emit_bc_rot_three(comp->emit);
        }
        ko_binary_op_t op;
        pn_t pn_op = pns->nodes[i];
        if (KO_PARSE_NODE_IS_TOKEN(pn_op)) {
            size_t tok = KO_PARSE_NODE_LEAF_ARG(pn_op);
            // in, not in, is and is not are picked out one by one; the remaining comparison tokens
            // follow the order of the operators from < on.
            op = tok == KO_TOKEN_KW_IN
                     ? KO_BINARY_OP_IN
                     : (ko_binary_op_t)(KO_BINARY_OP_LESS + (tok - KO_TOKEN_OP_LESS));
        } else if (is_kind(pn_op, PN_comp_op_not_in)) {
            op = KO_BINARY_OP_NOT_IN;
        } else {
            op = KO_PARSE_NODE_IS_NULL(as_struct(pn_op)->nodes[0]) ? KO_BINARY_OP_IS
                                                                   : KO_BINARY_OP_IS_NOT;
        }
        ko_emit_bc_binary_op(comp->emit, op);
        if (i + 2 < n) {
            ko_emit_bc_jump_if_or_pop(comp->emit, false, l_fail);
        }
    }
    if (multi) {
        size_t l_end = comp_next_label(comp);
        ko_emit_bc_jump(comp->emit, l_end);
        ko_emit_bc_label_assign(comp->emit, l_fail);
        // A failed link arrives with the false result on top and the middle operand below it, one
        // value more than the normal path has. The swap and pop leave only the result.
        ko_emit_bc_adjust_stack_size(comp->emit, 1);
        ko_emit_bc_rot_two(comp->emit);
        ko_emit_bc_pop_top(comp->emit);
        ko_emit_bc_label_assign(comp->emit, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, pns_t *pns) {
    // Starred targets are unwrapped by c_assign_tuple, and starred call arguments have a kind of
    // their own, so a star that gets here stands where a value is expected.
    compile_syntax_error(comp, (pn_t)pns, KO_ERROR_TEXT("*x must be assignment target"));
}

static void compile_binary_op(compiler_t *comp, pns_t *pns) {
    static_assert(PN_xor_expr - PN_expr == KO_BINARY_OP_XOR - KO_BINARY_OP_OR);
    static_assert(PN_and_expr - PN_expr == KO_BINARY_OP_AND - KO_BINARY_OP_OR);
    // The rule kinds and the operators run in the same order, which the assertions hold in place,
    // so the distance from PN_expr selects the operator.
    ko_binary_op_t op = (ko_binary_op_t)(KO_BINARY_OP_OR + (kind_of(pns) - PN_expr));
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        ko_emit_bc_binary_op(comp->emit, op);
    }
}

static void compile_term(compiler_t *comp, pns_t *pns) {
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        size_t tok = KO_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
        // The operator tokens lie at a fixed distance from the binary operators. Inserting a token
        // or an operator on one side alone would silently select a different operation.
        ko_emit_bc_binary_op(comp->emit, (ko_binary_op_t)(tok - 34));
    }
}

static void compile_factor_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[1]);
    size_t tok = KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    ko_unary_op_t op = tok == KO_TOKEN_OP_TILDE
                           ? KO_UNARY_OP_INVERT
                           : (ko_unary_op_t)(KO_UNARY_OP_POSITIVE + (tok - KO_TOKEN_OP_PLUS));
    ko_emit_bc_unary_op(comp->emit, op);
}

static void compile_power(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_POWER);
}

static void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    pns_t *pns_comp_for = as_struct(pns->nodes[1]);
    if (comp->pass == KO_PASS_SCOPE) {
        pns_comp_for->nodes[3] =
            (pn_t)scope_new_and_link(comp, kind, (pn_t)pns, comp->scope_cur->emit_options);
    }
    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];
    close_over_variables_etc(comp, this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]); // the outermost iterable, in this scope
    if (kind == SCOPE_GEN_EXPR) {
        // The iterator is made at once, so an object that cannot be iterated fails where the
        // expression stands and not when the first item is asked for.
        ko_emit_bc_get_iter(comp->emit, false);
    }
    // The new function takes one argument, the outermost iterable; the other clauses are evaluated
    // inside it.
    ko_emit_bc_call_function(comp->emit, 1, 0, 0);
}

static void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra) {
    pn_t *args;
    size_t n_args = ko_parse_node_extract_list(&pn_arglist, PN_arglist, &args);
    // Starts from the values the caller has already pushed as arguments, which is 2 for a class
    // definition and otherwise 0.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    size_t star_flags = 0;
    ko_uint_t star_args = 0;
    for (size_t i = 0; i < n_args; i++) {
        pn_t arg = args[i];
        size_t kind = KO_PARSE_NODE_IS_STRUCT(arg) ? kind_of(as_struct(arg)) : (size_t)-1;
        if (kind == PN_arglist_star) {
            if (star_flags & KO_EMIT_STAR_FLAG_DOUBLE) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("* arg after **"));
                return;
            }
            // The mask is a small int, so only positions that fit its bits can be starred.
            if (n_positional > KO_SMALL_INT_BITS - 2) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("too many args"));
                return;
            }
            star_flags |= KO_EMIT_STAR_FLAG_SINGLE;
            // One bit for each positional argument that is to be spread: f(a, *b, c) sets bit 1
            // and the mask is 2.
            star_args |= (ko_uint_t)1 << n_positional;
            compile_node(comp, as_struct(arg)->nodes[0]);
            n_positional++;
            continue;
        }
        if (kind == PN_arglist_dbl_star) {
            star_flags |= KO_EMIT_STAR_FLAG_DOUBLE;
            ko_emit_bc_load_null(comp->emit); // the key of a ** argument
            compile_node(comp, as_struct(arg)->nodes[0]);
            n_keyword++;
            continue;
        }
        pns_t *pns_arg = kind == PN_argument ? as_struct(arg) : nullptr;
        // PN_argument covers three forms; a second child that is neither a comp_for nor an
        // argument_3 means name=value.
        if (pns_arg != nullptr && !is_kind(pns_arg->nodes[1], PN_comp_for) &&
            !is_kind(pns_arg->nodes[1], PN_argument_3)) {
            // name=value
            if (!KO_PARSE_NODE_IS_ID(pns_arg->nodes[0])) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            ko_emit_bc_load_const_str(comp->emit, KO_PARSE_NODE_LEAF_ARG(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
            n_keyword++;
            continue;
        }
        // A positional argument: an expression, `x := v`, or a bare generator expression.
        if (star_flags & KO_EMIT_STAR_FLAG_DOUBLE) {
            compile_syntax_error(comp, arg, KO_ERROR_TEXT("positional arg after **"));
            return;
        }
        if (n_keyword > 0) {
            compile_syntax_error(comp, arg, KO_ERROR_TEXT("positional arg after keyword arg"));
            return;
        }
        if (pns_arg == nullptr) {
            compile_node(comp, arg);
        } else if (is_kind(pns_arg->nodes[1], PN_comp_for)) {
            // f(x for x in s) has no parentheses of its own around the generator. The argument
            // node has the same shape as a testlist_comp with a comp_for, so it can be compiled
            // directly.
            compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
        } else {
            compile_namedexpr_helper(comp, pns_arg->nodes[0],
                                     as_struct(pns_arg->nodes[1])->nodes[0]);
        }
        n_positional++;
    }
    // The call's operand holds each count in one byte.
    if (n_positional > 255 || n_keyword > 255) {
        compile_syntax_error(comp, pn_arglist, KO_ERROR_TEXT("too many args"));
        return;
    }
    if (star_flags != 0) {
        // The mask goes above all arguments, and it is pushed only when a star form was used,
        // which star_flags tells the call.
        ko_emit_bc_load_const_small_int(comp->emit, (ko_int_t)star_args);
    }
    if (is_method_call) {
        ko_emit_bc_call_method(comp->emit, n_positional, n_keyword, star_flags);
    } else {
        ko_emit_bc_call_function(comp->emit, n_positional, n_keyword, star_flags);
    }
}

static void compile_atom_expr_normal(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        return;
    }
    size_t num_trail = 1;
    // A single trailer sits directly in child 1, several in a list node; pointing at the child
    // itself lets both be read as an array.
    pns_t **trail = (pns_t **)&pns->nodes[1];
    if (kind_of(trail[0]) == PN_atom_expr_trailers) {
        num_trail = num_nodes(trail[0]);
        trail = (pns_t **)&trail[0]->nodes[0];
    }
    size_t i = 0;

    // super() with no arguments inside a function: super, __class__, the first parameter.
    if (comp->scope_cur->kind == SCOPE_FUNCTION && KO_PARSE_NODE_IS_ID(pns->nodes[0]) &&
        KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]) == KO_QSTR_super &&
        kind_of(trail[0]) == PN_trailer_paren && KO_PARSE_NODE_IS_NULL(trail[0]->nodes[0])) {
        // Reading __class__ here makes the function close over the entry that compile_scope
        // creates in the class body, which is how the class reaches its methods.
        compile_load_id(comp, KO_QSTR___class__);
        bool found = false;
        scope_t *cur = comp->scope_cur;
        for (size_t n = 0; n < cur->id_info_len; ++n) {
            // Parameters are registered before the body is walked, so the first flagged entry is
            // the first parameter.
            if (cur->id_info[n].flags & ID_FLAG_IS_PARAM) {
                compile_load_id(comp, cur->id_info[n].qst);
                found = true;
                break;
            }
        }
        if (!found) {
            compile_syntax_error(comp, (pn_t)trail[0], KO_ERROR_TEXT("super() can't find self"));
            return;
        }
        if (num_trail >= 3 && kind_of(trail[1]) == PN_trailer_period &&
            kind_of(trail[2]) == PN_trailer_paren) {
            // super().m(...) looks the method up straight from super, __class__ and the first
            // parameter without making a super object; three trailers are used up.
            ko_emit_bc_load_method(comp->emit, KO_PARSE_NODE_LEAF_ARG(trail[1]->nodes[0]), true);
            compile_trailer_paren_helper(comp, trail[2]->nodes[0], true, 0);
            i = 3;
        } else {
            ko_emit_bc_call_function(comp->emit, 2, 0, 0);
            i = 1;
        }
    }

    for (; i < num_trail; i++) {
        if (i + 1 < num_trail && kind_of(trail[i]) == PN_trailer_period &&
            kind_of(trail[i + 1]) == PN_trailer_paren) {
            // a.f(...) calls the method without making a bound method object
            ko_emit_bc_load_method(comp->emit, KO_PARSE_NODE_LEAF_ARG(trail[i]->nodes[0]), false);
            compile_trailer_paren_helper(comp, trail[i + 1]->nodes[0], true, 0);
            // The period and the parentheses are handled as a pair, and this extra step skips the
            // second of them.
            i += 1;
        } else {
            compile_node(comp, (pn_t)trail[i]);
        }
    }
}

static void compile_atom_paren(compiler_t *comp, pns_t *pns) {
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_TUPLE);
        return;
    }
    if (!is_kind(pns->nodes[0], PN_testlist_comp)) {
        compile_node(comp, pns->nodes[0]);
        return;
    }
    pns_t *inner = as_struct(pns->nodes[0]);
    if (has_comp_for(inner)) {
        compile_comprehension(comp, inner, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, inner);
    }
}

static void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    pn_t pn = pns->nodes[0];
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_LIST);
    } else if (is_kind(pn, PN_testlist_comp)) {
        pns_t *inner = as_struct(pn);
        if (has_comp_for(inner)) {
            compile_comprehension(comp, inner, SCOPE_LIST_COMP);
            return;
        }
        for (size_t i = 0; i < num_nodes(inner); i++) {
            compile_node(comp, inner->nodes[i]);
        }
        ko_emit_bc_build(comp->emit, num_nodes(inner), KO_EMIT_BUILD_LIST);
    } else {
        compile_node(comp, pn);
        ko_emit_bc_build(comp->emit, 1, KO_EMIT_BUILD_LIST);
    }
}

static void compile_atom_brace(compiler_t *comp, pns_t *pns) {
    pn_t pn = pns->nodes[0];
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_MAP);
        return;
    }
    // Gather the items: the first, then those of the tail; or a comprehension.
    pn_t first = pn;
    pn_t tail_items = KO_PARSE_NODE_NULL;
    bool has_tail = false;
    if (is_kind(pn, PN_dictorsetmaker)) {
        pns_t *dsm = as_struct(pn);
        first = dsm->nodes[0];
        if (is_kind(dsm->nodes[1], PN_comp_for)) {
            compile_comprehension(comp, dsm,
                                  is_kind(first, PN_dictorsetmaker_item) ? SCOPE_DICT_COMP
                                                                         : SCOPE_SET_COMP);
            return;
        }
        if (is_kind(dsm->nodes[1], PN_dictorsetmaker_list)) {
            tail_items = as_struct(dsm->nodes[1])->nodes[0];
            has_tail = true;
        }
    }
    pn_t *rest = nullptr;
    size_t n_rest =
        has_tail ? ko_parse_node_extract_list(&tail_items, PN_dictorsetmaker_list2, &rest) : 0;
    // The first item fixes the kind of display, and mixing key: value items with plain ones is an
    // error.
    bool is_dict = is_kind(first, PN_dictorsetmaker_item);
    for (size_t i = 0; i < n_rest; i++) {
        if (is_kind(rest[i], PN_dictorsetmaker_item) != is_dict) {
            compile_syntax_error(comp, (pn_t)pns, KO_ERROR_TEXT("invalid syntax"));
            return;
        }
    }
    size_t n = 1 + n_rest;
    if (is_dict) {
        // The dict is made first and filled item by item, so the stack stays shallow however long
        // the display is; for a set all values are pushed before it is built.
        ko_emit_bc_build(comp->emit, n, KO_EMIT_BUILD_MAP);
        for (size_t i = 0; i < n; i++) {
            pns_t *item = as_struct(i == 0 ? first : rest[i - 1]);
            // STORE_MAP wants the key on top, so the value is evaluated first.
            compile_node(comp, item->nodes[1]);
            compile_node(comp, item->nodes[0]);
            ko_emit_bc_store_map(comp->emit);
        }
    } else {
        for (size_t i = 0; i < n; i++) {
            compile_node(comp, i == 0 ? first : rest[i - 1]);
        }
        ko_emit_bc_build(comp->emit, n, KO_EMIT_BUILD_SET);
    }
}

static void compile_trailer_paren(compiler_t *comp, pns_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    ko_emit_bc_attr(comp->emit, KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]), KO_EMIT_ATTR_LOAD);
}

static void compile_subscript(compiler_t *comp, pn_t pn) {
    emit_t *emit = comp->emit;
    // Both slice nodes end up in the same place: with a start, child 1 is the subscript_3 for the
    // rest; without one, None is pushed as the start and the node is a subscript_3 itself.
    if (is_kind(pn, PN_subscript_2)) {
        compile_node(comp, as_struct(pn)->nodes[0]); // start
        pn = as_struct(pn)->nodes[1];
    } else {
        ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE);
    }
    pn = as_struct(pn)->nodes[0]; // inside subscript_3: what follows the first colon
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE); // [a:]
        ko_emit_bc_build(emit, 2, KO_EMIT_BUILD_SLICE);
    } else if (is_kind(pn, PN_subscript_3c)) {
        ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE); // [a::c]
        pn = as_struct(pn)->nodes[0];
        if (KO_PARSE_NODE_IS_NULL(pn)) {
            ko_emit_bc_build(emit, 2, KO_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn);
            // a[::2] pushes None, None, 2 and builds from 3 values; an omitted step is not pushed,
            // so a[1:] builds from 2.
            ko_emit_bc_build(emit, 3, KO_EMIT_BUILD_SLICE);
        }
    } else if (is_kind(pn, PN_subscript_3d)) {
        compile_node(comp, as_struct(pn)->nodes[0]); // [a:b:c]
        pn_t pn_step = as_struct(as_struct(pn)->nodes[1])->nodes[0];
        if (KO_PARSE_NODE_IS_NULL(pn_step)) {
            ko_emit_bc_build(emit, 2, KO_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            ko_emit_bc_build(emit, 3, KO_EMIT_BUILD_SLICE);
        }
    } else {
        compile_node(comp, pn); // [a:b]
        ko_emit_bc_build(emit, 2, KO_EMIT_BUILD_SLICE);
    }
}

static void compile_subscript_node(compiler_t *comp, pns_t *pns) {
    compile_subscript(comp, (pn_t)pns);
}

static void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns) {
    // Only a dict comprehension's element gets here: value below, key on top.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

static void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    // A yield directly in a class body, module code or a comprehension is refused; only a def or a
    // lambda can be turned into a generator by it.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (pn_t)pns, KO_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_VALUE);
    } else if (is_kind(pns->nodes[0], PN_yield_arg_from)) {
        compile_node(comp, as_struct(pns->nodes[0])->nodes[0]);
        ko_emit_bc_get_iter(comp->emit, false);
        // The first value sent into the inner iterator is None, as when a generator is started by
        // next().
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, pns->nodes[0]);
        ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_VALUE);
    }
}

static void compile_const_object(compiler_t *comp, pns_t *pns) {
    // The node's child holds the object itself, not a parse node, so it must not go through
    // compile_node.
    ko_emit_bc_load_const_obj(comp->emit, (ko_obj_t)pns->nodes[0]);
}

static void compile_generic_tuple_node(compiler_t *comp, pns_t *pns) {
    compile_generic_tuple(comp, pns);
}

// Rule kinds that only their parents handle; reaching one here means a malformed tree.
static void compile_invalid(compiler_t *comp, pns_t *pns) {
    compile_syntax_error(comp, (pn_t)pns, KO_ERROR_TEXT("invalid syntax"));
}

typedef void (*compile_function_t)(compiler_t *, pns_t *);

// Indexed by rule kind, so the order has to follow the PN_ numbering; two exchanged entries still
// compile, as all have the same type.
static const compile_function_t compile_function[PN_const_object + 1] = {
    compile_generic_all_nodes,    // file_input
    compile_generic_all_nodes,    // file_input_2
    compile_decorated,            // decorated
    compile_funcdef,              // funcdef
    compile_generic_all_nodes,    // simple_stmt_2
    compile_expr_stmt,            // expr_stmt
    compile_generic_tuple_node,   // testlist_star_expr
    compile_del_stmt,             // del_stmt
    compile_pass_stmt,            // pass_stmt
    compile_break_cont_stmt,      // break_stmt
    compile_break_cont_stmt,      // continue_stmt
    compile_return_stmt,          // return_stmt
    compile_yield_stmt,           // yield_stmt
    compile_raise_stmt,           // raise_stmt
    compile_import_name,          // import_name
    compile_import_from,          // import_from
    compile_global_nonlocal_stmt, // global_stmt
    compile_global_nonlocal_stmt, // nonlocal_stmt
    compile_assert_stmt,          // assert_stmt
    compile_if_stmt,              // if_stmt
    compile_while_stmt,           // while_stmt
    compile_for_stmt,             // for_stmt
    compile_try_stmt,             // try_stmt
    compile_with_stmt,            // with_stmt
    compile_generic_all_nodes,    // suite_block_stmts
    compile_namedexpr,            // namedexpr_test
    compile_test_if_expr,         // test_if_expr
    compile_lambdef,              // lambdef
    compile_lambdef,              // lambdef_nocond
    compile_or_and_test,          // or_test
    compile_or_and_test,          // and_test
    compile_not_test_2,           // not_test_2
    compile_comparison,           // comparison
    compile_star_expr,            // star_expr
    compile_binary_op,            // expr
    compile_binary_op,            // xor_expr
    compile_binary_op,            // and_expr
    compile_term,                 // shift_expr
    compile_term,                 // arith_expr
    compile_term,                 // term
    compile_factor_2,             // factor_2
    compile_power,                // power
    compile_atom_expr_normal,     // atom_expr_normal
    compile_atom_paren,           // atom_paren
    compile_atom_bracket,         // atom_bracket
    compile_atom_brace,           // atom_brace
    compile_trailer_paren,        // trailer_paren
    compile_trailer_bracket,      // trailer_bracket
    compile_trailer_period,       // trailer_period
    compile_generic_tuple_node,   // subscriptlist
    compile_subscript_node,       // subscript_2
    compile_subscript_node,       // subscript_3
    compile_generic_tuple_node,   // testlist
    compile_dictorsetmaker_item,  // dictorsetmaker_item
    compile_classdef,             // classdef
    compile_yield_expr,           // yield_expr
    compile_const_object,         // const_object
};
// Catches a rule added or removed without touching the table: the last two kinds have to keep
// these numbers.
static_assert(PN_yield_expr == 55 && PN_const_object == 56);

static void compile_node(compiler_t *comp, pn_t pn) {
    // The tree can nest deeper than the machine stack allows recursion (the parser itself uses
    // explicit stacks): too deep becomes RuntimeError, not a crash.
    ko_cstack_check();
    // Optional parts that the source leaves out, such as an else, are null and compile to nothing.
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
        ko_emit_bc_load_const_small_int(comp->emit, KO_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (KO_PARSE_NODE_IS_LEAF(pn)) {
        uintptr_t arg = KO_PARSE_NODE_LEAF_ARG(pn);
        switch (KO_PARSE_NODE_LEAF_KIND(pn)) {
            case KO_PARSE_NODE_ID: compile_load_id(comp, arg); break;
            case KO_PARSE_NODE_STRING: ko_emit_bc_load_const_str(comp->emit, arg); break;
            default:
                if (arg == KO_TOKEN_NEWLINE) {
                    // a blank line at the prompt, or a newline that file input let through
                } else if (arg == KO_TOKEN_KW_FALSE || arg == KO_TOKEN_KW_NONE ||
                           arg == KO_TOKEN_KW_TRUE || arg == KO_TOKEN_ELLIPSIS) {
                    ko_emit_bc_load_const_tok(comp->emit, (int)arg);
                } else {
                    compile_syntax_error(comp, pn, KO_ERROR_TEXT("invalid syntax"));
                }
                break;
        }
        return;
    }
    pns_t *pns = as_struct(pn);
    // Set before the code of the node is emitted, so that tracebacks map its instructions to this
    // line. Leaves keep the line last set by a node around or before them.
    ko_emit_bc_set_source_line(comp->emit, pns->source_line);
    size_t kind = kind_of(pns);
    if (kind > PN_const_object) {
        compile_invalid(comp, pns);
        return;
    }
    compile_function[kind](comp, pns);
}

// ---------------------------------------------------------------------------------------------
// Scopes and the driver

// Registers one parameter of the scope being compiled (first pass only).
static void compile_scope_func_lambda_param(compiler_t *comp, pn_t pn, size_t pn_name,
                                            size_t pn_star, size_t pn_dbl_star) {
    scope_t *scope = comp->scope_cur;
    if (scope->scope_flags & KO_SCOPE_FLAG_VARKEYWORDS) {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("invalid syntax")); // after **name
        return;
    }
    qstr param_name = KO_QSTRnull;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    if (KO_PARSE_NODE_IS_ID(pn) || is_kind(pn, pn_name)) {
        param_name = KO_PARSE_NODE_IS_ID(pn) ? KO_PARSE_NODE_LEAF_ARG(pn)
                                             : KO_PARSE_NODE_LEAF_ARG(as_struct(pn)->nodes[0]);
        // In def f(a, *, b) a is counted as positional and b as keyword-only. *args sets have_star
        // as well, so names after it are also keyword-only.
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    } else if (is_kind(pn, pn_star)) {
        if (comp->have_star) {
            compile_syntax_error(comp, pn, KO_ERROR_TEXT("invalid syntax")); // a second *
            return;
        }
        comp->have_star = true;
        param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
        pn_t inner = as_struct(pn)->nodes[0];
        // A bare * has no name: it only switches the following parameters to keyword-only, and
        // nothing is registered for it.
        if (!KO_PARSE_NODE_IS_NULL(inner)) {
            scope->scope_flags |= KO_SCOPE_FLAG_VARARGS;
            if (is_kind(inner, PN_tfpdef)) {
                inner = as_struct(inner)->nodes[0]; // with an annotation
            }
            param_name = KO_PARSE_NODE_LEAF_ARG(inner);
        }
    } else if (is_kind(pn, pn_dbl_star)) {
        param_name = KO_PARSE_NODE_LEAF_ARG(as_struct(pn)->nodes[0]);
        param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
        scope->scope_flags |= KO_SCOPE_FLAG_VARKEYWORDS;
    } else {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("invalid syntax"));
        return;
    }
    if (param_name != KO_QSTRnull) {
        id_info_t *id = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED);
        // A fresh entry comes back as UNDECIDED; one that is already LOCAL belongs to an earlier
        // parameter of the same name, as in def f(a, a).
        if (id->kind != ID_INFO_KIND_UNDECIDED) {
            compile_syntax_error(comp, pn, KO_ERROR_TEXT("argument name reused"));
            return;
        }
        id->kind = ID_INFO_KIND_LOCAL;
        id->flags = param_flag;
    }
}

static void compile_scope_func_param(compiler_t *comp, pn_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_typedargslist_name, PN_typedargslist_star,
                                    PN_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, pn_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_varargslist_name, PN_varargslist_star,
                                    PN_varargslist_dbl_star);
}

// One level of a comprehension: the loop over one `for` clause and its `if` clauses.
static void compile_scope_comp_iter(compiler_t *comp, pns_t *pns_comp_for, pn_t pn_inner_expr,
                                    size_t for_depth) {
    size_t l_top = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    ko_emit_bc_label_assign(comp->emit, l_top);
    // Takes the next item or leaves the loop at l_end; the iterator is already on the stack, put
    // there by the caller.
    ko_emit_bc_for_iter(comp->emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    pn_t pn_iter = pns_comp_for->nodes[2];
    for (;;) {
        if (KO_PARSE_NODE_IS_NULL(pn_iter)) {
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_VALUE);
                ko_emit_bc_pop_top(comp->emit);
            } else {
                // Tells where the container lies below the top: 4 iterator slots for each open
                // loop plus 1 for the element. With one for clause this is 5, with two it is 9.
                ko_emit_bc_store_comp(comp->emit, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        if (is_kind(pn_iter, PN_comp_if)) {
            pns_t *pns_if = as_struct(pn_iter);
            // A failed condition goes on to the next item of the loop this level belongs to.
            c_if_cond(comp, pns_if->nodes[0], false, l_top);
            pn_iter = pns_if->nodes[1];
            continue;
        }
        pns_t *pns_for2 = as_struct(pn_iter); // a nested for clause
        // An inner iterable is computed again for each outer item, so it may use the outer loop's
        // variable.
        compile_node(comp, pns_for2->nodes[1]);
        ko_emit_bc_get_iter(comp->emit, true);
        compile_scope_comp_iter(comp, pns_for2, pn_inner_expr, for_depth + 1);
        break;
    }
    ko_emit_bc_jump(comp->emit, l_top);
    ko_emit_bc_label_assign(comp->emit, l_end);
    ko_emit_bc_for_iter_end(comp->emit);
}

// Runs one pass over one scope and must hand out labels alike in each pass. The result matters for
// the emit pass, where false asks the driver for another round; an error gives true, which ends
// the repetition.
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    ko_emit_common_start_pass(&comp->emit_common, pass);
    ko_emit_bc_start_pass(comp->emit, pass, scope);
    emit_t *emit = comp->emit;

    if (pass == KO_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    if (scope->kind == SCOPE_MODULE) {
        // eval input returns the value of its expression; file and prompt input run as statements
        // and return None.
        if (is_kind(scope->pn, PN_eval_input)) {
            compile_node(comp, as_struct(scope->pn)->nodes[0]);
            ko_emit_bc_return_value(emit);
        } else {
            compile_node(comp, scope->pn);
            ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE);
            ko_emit_bc_return_value(emit);
        }
    } else if (scope->kind == SCOPE_FUNCTION) {
        pns_t *pns = as_struct(scope->pn);
        if (pass == KO_PASS_SCOPE) {
            comp->have_star = false;
            // Parameters are registered before the body, so a use in the body finds the name as a
            // local.
            apply_to_single_or_list(comp, pns->nodes[1], PN_typedargslist,
                                    compile_scope_func_param);
        }
        compile_node(comp, pns->nodes[3]);
        ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE);
        ko_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_LAMBDA) {
        pns_t *pns = as_struct(scope->pn);
        ko_emit_bc_set_source_line(emit, pns->source_line);
        if (pass == KO_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], PN_varargslist,
                                    compile_scope_lambda_param);
        }
        compile_node(comp, pns->nodes[1]);
        // A lambda that yields returns None, not the value of its expression.
        if (scope->scope_flags & KO_SCOPE_FLAG_GENERATOR) {
            ko_emit_bc_pop_top(emit);
            ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE);
        }
        ko_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_CLASS) {
        pns_t *pns = as_struct(scope->pn);
        if (pass == KO_PASS_SCOPE) {
            // Registered up front as a local, so that a method that mentions super() or __class__
            // finds a binding to close over. The entry then stops being a plain local, which the
            // end of the class body checks.
            scope_find_or_add_id(scope, KO_QSTR___class__, ID_INFO_KIND_LOCAL);
        }
        // __module__ is set from the __name__ visible to the class body, and __qualname__ is the
        // bare class name.
        compile_load_id(comp, KO_QSTR___name__);
        compile_store_id(comp, KO_QSTR___module__);
        ko_emit_bc_load_const_str(emit, KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]));
        compile_store_id(comp, KO_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        // The body returns its __class__ cell (for super()) or None.
        id_info_t *id = scope_find(scope, KO_QSTR___class__);
        if (id == nullptr || id->kind == ID_INFO_KIND_LOCAL) {
            ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE);
        } else {
            ko_emit_bc_load_local(emit, KO_QSTR___class__, id->local_num, KO_EMIT_IDOP_LOCAL_FAST);
        }
        ko_emit_bc_return_value(emit);
    } else {
        // A comprehension: its one argument is the outermost iterable (for a generator
        // expression, its iterator), held in a slot named by the empty qstr.
        pns_t *pns = as_struct(scope->pn);
        pns_t *pns_comp_for = as_struct(pns->nodes[1]);
        qstr qstr_arg = KO_QSTR_;
        if (pass == KO_PASS_SCOPE) {
            scope_find_or_add_id(scope, qstr_arg, ID_INFO_KIND_LOCAL);
            scope->num_pos_args = 1;
        }
        ko_emit_bc_set_source_line(emit, pns->source_line);
        if (scope->kind == SCOPE_LIST_COMP) {
            ko_emit_bc_build(emit, 0, KO_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            ko_emit_bc_build(emit, 0, KO_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            ko_emit_bc_build(emit, 0, KO_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // A ready-made iterator buffer: null, the iterator, two unused slots.
            static_assert(KO_OBJ_ITER_BUF_NSLOTS == 4);
            // The argument is already an iterator, so no get_iter is needed. The four pushes have
            // the same depth as the buffer that get_iter makes in the other branch, so
            // compile_scope_comp_iter can treat both alike.
            ko_emit_bc_load_null(emit);
            compile_load_id(comp, qstr_arg);
            ko_emit_bc_load_null(emit);
            ko_emit_bc_load_null(emit);
        } else {
            compile_load_id(comp, qstr_arg);
            ko_emit_bc_get_iter(emit, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The other kinds have their container on top when the loop ends and return it; a
            // generator has yielded its items and returns None.
            ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE);
        }
        ko_emit_bc_return_value(emit);
    }

    if (comp->compile_error != KO_OBJ_NULL) {
        return true; // the stack model of a failed pass is meaningless
    }
    ko_assert(comp->cur_except_level == 0);
    return ko_emit_bc_end_pass(emit);
}

// Clears the parse tree when an exception (MemoryError, "bytecode overflow") leaves the
// compiler; the rest of its memory is left to the collector.
struct compile_cleanup_t {
    // Registered by the address of this member and cast back in compile_cleanup, so it has to stay
    // first.
    nlr_jump_callback_node_t node;
    ko_parse_tree_t *tree;
};

static void compile_cleanup(void *ctx) {
    ko_parse_tree_clear(((compile_cleanup_t *)ctx)->tree);
}

// Fills cm with the module's raw code and the constant tables that its scopes share. The order is
// fixed: names first, then slots, then code, because a nested scope can still turn a name of an
// outer one into a cell. The parse tree is consumed, also when an exception leaves.
void ko_compile_to_raw_code(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                            ko_compiled_module_t *cm) {
    compile_cleanup_t cleanup;
    cleanup.tree = parse_tree;
    nlr_push_jump_callback(&cleanup.node, compile_cleanup);
    // Zeroed, so there is no error, no scope list and no current scope; the two loop labels need
    // their own value because 0 is a valid label.
    compiler_t comp_state = {};
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    ko_emit_common_init(&comp->emit_common, source_file);

    // Scopes are linked from here; the module scope is the first.
    scope_t *module_scope =
        scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, KO_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    size_t max_num_labels = 0;
    // The list grows during this loop: compiling a scope appends those nested in it, and they are
    // reached later through next.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KO_OBJ_NULL;
         s = s->next) {
        compile_scope(comp, s, KO_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; ++i) {
            id_info_t *id = &s->id_info[i];
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // Done after the whole scope has been walked, since a name read early may be
                // stored further down and be a local after all.
                scope_check_to_close_over(s, id);
            }
        }
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }

    if (comp->compile_error == KO_OBJ_NULL) {
        for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
            // Waits until each scope has had its first pass: closing over a name changes entries
            // in the outer scopes and with them the slot numbers.
            scope_compute_slots(s);
        }
        emit_bc_set_max_num_labels(comp->emit, max_num_labels);
    }

    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KO_OBJ_NULL;
         s = s->next) {
        compile_scope(comp, s, KO_PASS_STACK_SIZE);
        if (comp->compile_error == KO_OBJ_NULL) {
            compile_scope(comp, s, KO_PASS_CODE_SIZE);
        }
        // The emitter may ask for more rounds, so the walk has to be repeatable: it may not change
        // the scope's names or use up nodes of the tree.
        while (comp->compile_error == KO_OBJ_NULL && !compile_scope(comp, s, KO_PASS_EMIT)) {
        }
    }

    if (comp->compile_error != KO_OBJ_NULL) {
        // If no node on the way supplied a line, the one of the scope's own node is used.
        compile_error_set_line(comp, comp->scope_cur->pn);
        ko_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line,
                                       comp->scope_cur->simple_name);
    } else {
        // One allocation: the qstr table (padded to a word), then the object table.
        size_t n_qstr = comp->emit_common.qstr_map.used;
        size_t n_obj;
        ko_obj_t *objs;
        ko_obj_list_get(comp->emit_common.const_obj_list, &n_obj, &objs);
        // Three entries of 2 bytes would take 6 bytes and be padded to 8 on a machine with 8-byte
        // words, so the object table behind them starts aligned.
        size_t qstr_bytes = KO_ALIGN(n_qstr * sizeof(qstr_short_t), sizeof(ko_obj_t));
        uint8_t *tables = m_new(uint8_t, qstr_bytes + n_obj * sizeof(ko_obj_t));
        qstr_short_t *qstr_table = (qstr_short_t *)tables;
        ko_map_t *map = &comp->emit_common.qstr_map;
        // The map's slots are in no useful order; each value holds the index that its key has to
        // get in the table.
        for (size_t i = 0; i < map->alloc; ++i) {
            if (ko_map_slot_is_filled(map, i)) {
                size_t idx = (size_t)KO_OBJ_SMALL_INT_VALUE(map->table[i].value);
                qstr_table[idx] = (qstr_short_t)KO_OBJ_QSTR_VALUE(map->table[i].key);
            }
        }
        ko_obj_t *obj_table = (ko_obj_t *)(tables + qstr_bytes);
        for (size_t i = 0; i < n_obj; ++i) {
            obj_table[i] = objs[i];
        }
        cm->context->constants.qstr_table = qstr_table;
        cm->context->constants.obj_table = obj_table;
        cm->rc = module_scope->raw_code;
        cm->n_qstr = n_qstr;
        cm->n_obj = n_obj;
    }

    emit_bc_free(comp->emit);
    ko_map_deinit(&comp->emit_common.qstr_map);
    nlr_pop_jump_callback(true); // clears the parse tree
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }

    if (comp->compile_error != KO_OBJ_NULL) {
        // Raised last, when the tree, the emitter and the scopes have been released, since nothing
        // after the raise would run.
        nlr_raise(comp->compile_error);
    }
}

ko_obj_t ko_compile(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    ko_module_context_t *context = m_new0(ko_module_context_t, 1);
    context->module.base.type = &ko_type_module;
    // The function runs in the globals that are current at this moment, so
    // ko_parse_compile_execute switches namespaces before it calls this; for a code object eval
    // and exec replace them later.
    context->module.globals = ko_globals_get();
    ko_compiled_module_t cm = {context, nullptr, 0, 0};
    ko_compile_to_raw_code(parse_tree, source_file, is_repl, &cm);
    return ko_make_function_from_proto_fun(cm.rc, context, nullptr);
}
