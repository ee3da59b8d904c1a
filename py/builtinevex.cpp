// compile, eval and exec, and ko_parse_compile_execute, which they and the importer share: source
// text is parsed and compiled at run time and run in the namespaces the caller chooses.
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Restores the namespaces that were current before, whichever way the run ends.
struct evex_namespaces_node_t {
    // Has to stay the first member: the address of this field is what gets registered, and
    // evex_restore casts the context it receives back to the whole struct.
    nlr_jump_callback_node_t callback;
    ko_obj_dict_t *globals;
    ko_obj_dict_t *locals;
};

static void evex_restore(void *ctx) {
    auto *node = (evex_namespaces_node_t *)ctx;
    ko_globals_set(node->globals);
    ko_locals_set(node->locals);
}

// Null globals mean compile only: the module function is returned unrun and the current namespaces
// are untouched. Otherwise both namespaces are switched before parsing, because ko_compile puts
// the globals current at that moment into the module context. Here locals is used only together
// with globals.
ko_obj_t ko_parse_compile_execute(ko_lexer_t *lex, int input_kind,
                                  ko_obj_dict_t *globals, ko_obj_dict_t *locals) {
    evex_namespaces_node_t node;
    node.globals = ko_globals_get();
    node.locals = ko_locals_get();
    nlr_push_jump_callback(&node.callback, evex_restore);
    if (globals != nullptr) {
        ko_globals_set(globals);
        ko_locals_set(locals);
    }
    auto parse_input_kind = (ko_parse_input_kind_t)input_kind;
    // Copied out first, so that nothing after ko_parse needs the lexer.
    qstr source_name = lex->source_name;
    ko_parse_tree_t parse_tree = ko_parse(lex, parse_input_kind);
    ko_obj_t module_fun = ko_compile(&parse_tree, source_name, parse_input_kind == KO_PARSE_SINGLE_INPUT);
    // The parser's and compiler's dead frames hold pointers to their freed records: cleared, so
    // that the program's frames built over them inherit none.
    gc_scrub_dead_stack();
    ko_obj_t ret;
    if (globals == nullptr) {
        ret = module_fun; // compile(): the caller runs it later
    } else {
        ret = ko_call_function_0(module_fun);
    }
    // True runs evex_restore while popping, so a normal return puts the old namespaces back just
    // as an exception does. The node lives in this frame and must be off the callback chain before
    // it ends.
    nlr_pop_jump_callback(true);
    return ret;
}

// The code object made by compile(): the compiled module function.
struct ko_obj_code_t {
    ko_obj_base_t base;
    ko_obj_t module_fun;
};

extern const ko_obj_type_t ko_type_code;
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_code, KO_QSTR_code, KO_TYPE_FLAG_NONE);

static ko_obj_t ko_builtin_compile(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    size_t str_len;
    const char *str = ko_obj_str_get_data(args[0], &str_len);
    if (!ko_obj_is_str(args[0])) {
        ko_raise_type(&ko_type_TypeError);
    }
    qstr filename = ko_obj_str_get_qstr(args[1]);
    qstr mode = ko_obj_str_get_qstr(args[2]);
    ko_parse_input_kind_t parse_input_kind;
    // The mode was interned above, so it can be compared as a number; a string other than these
    // three raises ValueError.
    switch (mode) {
        case KO_QSTR_exec: parse_input_kind = KO_PARSE_FILE_INPUT; break;
        case KO_QSTR_eval: parse_input_kind = KO_PARSE_EVAL_INPUT; break;
        case KO_QSTR_single: parse_input_kind = KO_PARSE_SINGLE_INPUT; break;
        default: ko_raise_ValueError(KO_ERROR_TEXT("bad compile mode"));
    }
    ko_lexer_t *lex = ko_lexer_new_from_str_len(filename, str, str_len, 0);
    ko_obj_code_t *code = ko_obj_malloc(ko_obj_code_t, &ko_type_code);
    code->module_fun = ko_parse_compile_execute(lex, parse_input_kind, nullptr, nullptr);
    return KO_OBJ_FROM_PTR(code);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_compile_obj, 3, 6, ko_builtin_compile);

static ko_obj_t eval_exec_helper(size_t n_args, const ko_obj_t *args, ko_parse_input_kind_t parse_input_kind) {
    ko_obj_dict_t *globals = ko_globals_get();
    ko_obj_dict_t *locals = ko_locals_get();
    // Given globals serve as locals too, as in exec(src, g); a third argument then replaces the
    // locals alone. An absent argument or None keeps the current namespace.
    if (n_args > 1 && args[1] != ko_const_none) {
        if (!ko_obj_is_dict_or_ordereddict(args[1])) {
            ko_raise_type(&ko_type_TypeError);
        }
        globals = (ko_obj_dict_t *)KO_OBJ_TO_PTR(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != ko_const_none) {
        if (!ko_obj_is_dict_or_ordereddict(args[2])) {
            ko_raise_type(&ko_type_TypeError);
        }
        locals = (ko_obj_dict_t *)KO_OBJ_TO_PTR(args[2]);
    }

    // A code object was parsed in the mode given to compile(), so parse_input_kind plays no part
    // here: one made in exec mode gives None even through eval.
    if (ko_obj_is_exact_type(args[0], &ko_type_code)) {
        ko_obj_code_t *code = (ko_obj_code_t *)KO_OBJ_TO_PTR(args[0]);
        evex_namespaces_node_t node;
        node.globals = ko_globals_get();
        node.locals = ko_locals_get();
        // Needed here because this path calls the function directly; source text gets the same
        // protection inside ko_parse_compile_execute.
        nlr_push_jump_callback(&node.callback, evex_restore);
        ko_globals_set(globals);
        ko_locals_set(locals);
        if (ko_obj_is_exact_type(code->module_fun, &ko_type_fun_bc)) {
            // The code runs in the chosen globals from now on.
            ko_obj_fun_bc_t *fun = (ko_obj_fun_bc_t *)KO_OBJ_TO_PTR(code->module_fun);
            ((ko_module_context_t *)fun->context)->module.globals = globals;
        }
        ko_obj_t ret = ko_call_function_0(code->module_fun);
        nlr_pop_jump_callback(true);
        return ret;
    }

    ko_buffer_info_t bufinfo;
    // The source can be any object that offers a readable buffer, not just a str.
    ko_get_buffer_raise(args[0], &bufinfo, KO_BUFFER_READ);
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, (const char *)bufinfo.buf, bufinfo.len, 0);
    return ko_parse_compile_execute(lex, parse_input_kind, globals, locals);
}

static ko_obj_t ko_builtin_eval(size_t n_args, const ko_obj_t *args) {
    return eval_exec_helper(n_args, args, KO_PARSE_EVAL_INPUT);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_eval_obj, 1, 3, ko_builtin_eval);

static ko_obj_t ko_builtin_exec(size_t n_args, const ko_obj_t *args) {
    // exec has no result of its own, so whatever the code returned is dropped.
    eval_exec_helper(n_args, args, KO_PARSE_FILE_INPUT);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_exec_obj, 1, 3, ko_builtin_exec);
