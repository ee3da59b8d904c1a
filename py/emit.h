// The bytecode emitter: the back end that the compiler calls once per instruction.
//
// The compiler walks every scope in four passes (pass_kind_t). The emitter records nothing in
// the scope pass, tracks stack depth and label positions in the stack-size pass (counting each
// jump as 3 bytes), computes real sizes in the code-size pass (and then allocates the block),
// and writes the block in the emit pass, which the compiler repeats while the code shrinks
// (jumps that became short move labels back). Labels are small integers handed out by the
// compiler in the same order in every pass.
//
// The module data (ko_emit_common_t) is shared by all scopes of one compilation: the qstr
// table (qstr -> index, entry 0 the source file) and the constant object list, both filled in
// order of first use, and the children array of the scope being emitted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/scope.h"

enum pass_kind_t : uint8_t {
    KO_PASS_SCOPE = 1,
    KO_PASS_STACK_SIZE = 2,
    KO_PASS_CODE_SIZE = 3,
    KO_PASS_EMIT = 4,
};

#define KO_EMIT_STAR_FLAG_SINGLE (0x01)
#define KO_EMIT_STAR_FLAG_DOUBLE (0x02)

#define KO_EMIT_BREAK_FROM_FOR (0x8000)

enum {
    KO_EMIT_OPT_NONE,
    KO_EMIT_OPT_BYTECODE,
    KO_EMIT_OPT_NATIVE_PYTHON,
    KO_EMIT_OPT_VIPER,
    KO_EMIT_OPT_ASM,
};

enum {
    KO_EMIT_IDOP_LOCAL_FAST,
    KO_EMIT_IDOP_LOCAL_DEREF,
};
enum {
    KO_EMIT_IDOP_GLOBAL_NAME,
    KO_EMIT_IDOP_GLOBAL_GLOBAL,
};
enum {
    KO_EMIT_SUBSCR_LOAD,
    KO_EMIT_SUBSCR_STORE,
    KO_EMIT_SUBSCR_DELETE,
};
enum {
    KO_EMIT_ATTR_LOAD,
    KO_EMIT_ATTR_STORE,
    KO_EMIT_ATTR_DELETE,
};
enum {
    KO_EMIT_SETUP_BLOCK_WITH,
    KO_EMIT_SETUP_BLOCK_EXCEPT,
    KO_EMIT_SETUP_BLOCK_FINALLY,
};
enum {
    KO_EMIT_BUILD_TUPLE,
    KO_EMIT_BUILD_LIST,
    KO_EMIT_BUILD_MAP,
    KO_EMIT_BUILD_SET,
    KO_EMIT_BUILD_SLICE,
};
enum {
    KO_EMIT_YIELD_VALUE,
    KO_EMIT_YIELD_FROM,
};
enum {
    KO_EMIT_IMPORT_NAME,
    KO_EMIT_IMPORT_FROM,
    KO_EMIT_IMPORT_STAR,
};

struct ko_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;
    ko_raw_code_t **children;
    ko_map_t qstr_map;       // qstr object -> small int index into the qstr table
    ko_obj_t const_obj_list; // list of constant objects, in table order
};

struct emit_t;

// One pair (local form, global form) per kind of name access.
struct ko_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, size_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};

extern const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_load_id_ops;
extern const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_store_id_ops;
extern const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_delete_id_ops;

// Module tables (py/emitcommon.cpp).
void ko_emit_common_init(ko_emit_common_t *common, qstr source_file);
void ko_emit_common_start_pass(ko_emit_common_t *common, pass_kind_t pass);
size_t ko_emit_common_use_qstr(ko_emit_common_t *common, qstr qst);
size_t ko_emit_common_use_const_obj(ko_emit_common_t *common, ko_obj_t const_obj);
static inline size_t ko_emit_common_alloc_const_child(ko_emit_common_t *common, ko_raw_code_t *rc) {
    if (common->pass == KO_PASS_EMIT) {
        common->children[common->ct_cur_child] = rc;
    }
    return common->ct_cur_child++;
}
// Registers an assignment or deletion of the name during the scope pass.
id_info_t *ko_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// Emits the load, store or delete of a name in the form its entry calls for.
void ko_emit_common_id_op(emit_t *emit, const ko_emit_method_table_id_ops_t *ops, scope_t *scope,
                          qstr qst);

// The bytecode emitter (py/emitbc.cpp).
emit_t *emit_bc_new(ko_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void ko_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
bool ko_emit_bc_end_pass(emit_t *emit);
void ko_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void ko_emit_bc_set_source_line(emit_t *emit, size_t line);

void ko_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ko_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ko_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ko_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);

void ko_emit_bc_label_assign(emit_t *emit, size_t l);
void ko_emit_bc_import(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_load_const_tok(emit_t *emit, int tok);
void ko_emit_bc_load_const_small_int(emit_t *emit, ko_int_t arg);
void ko_emit_bc_load_const_str(emit_t *emit, qstr qst);
void ko_emit_bc_load_const_obj(emit_t *emit, ko_obj_t obj);
void ko_emit_bc_load_null(emit_t *emit);
void ko_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void ko_emit_bc_load_build_class(emit_t *emit);
void ko_emit_bc_subscr(emit_t *emit, int kind);
void ko_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_dup_top(emit_t *emit);
void ko_emit_bc_dup_top_two(emit_t *emit);
void ko_emit_bc_pop_top(emit_t *emit);
void ko_emit_bc_rot_two(emit_t *emit);
void ko_emit_bc_rot_three(emit_t *emit);
void ko_emit_bc_jump(emit_t *emit, size_t label);
void ko_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void ko_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
void ko_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void ko_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void ko_emit_bc_with_cleanup(emit_t *emit, size_t label);
void ko_emit_bc_end_finally(emit_t *emit);
void ko_emit_bc_get_iter(emit_t *emit, bool use_stack);
void ko_emit_bc_for_iter(emit_t *emit, size_t label);
void ko_emit_bc_for_iter_end(emit_t *emit);
void ko_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void ko_emit_bc_unary_op(emit_t *emit, ko_unary_op_t op);
void ko_emit_bc_binary_op(emit_t *emit, ko_binary_op_t op);
void ko_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void ko_emit_bc_store_map(emit_t *emit);
void ko_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void ko_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void ko_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void ko_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults,
                              size_t n_kw_defaults);
void ko_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over,
                             size_t n_pos_defaults, size_t n_kw_defaults);
void ko_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                              size_t star_flags);
void ko_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void ko_emit_bc_return_value(emit_t *emit);
void ko_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void ko_emit_bc_yield(emit_t *emit, int kind);
void ko_emit_bc_start_except_handler(emit_t *emit);
void ko_emit_bc_end_except_handler(emit_t *emit);
