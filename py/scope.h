// Scopes of the compiler: one per module, class, function, lambda and comprehension.
//
// A scope holds the names used in its code (id_info, in order of first registration) with the
// kind of access each needs: a name looked up in dictionaries at run time, a global, a fast
// local slot, or a cell shared with enclosing or enclosed functions. The compiler's first pass
// registers names; then free variables are closed over (scope_check_to_close_over) and slots are
// numbered (scope_compute_slots), which fixes the frame layout:
//   slots 0..n-1   cells taken from the enclosing scope (passed as leading positional args)
//   then           positional params, keyword-only params, *name, **name
//   then           other locals, then the cells this scope creates
// Entry kinds change only during the first pass and the steps right after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qstr.h"

typedef uintptr_t ko_parse_node_t;
struct ko_raw_code_t;

enum scope_kind_t : uint8_t {
    SCOPE_MODULE,
    SCOPE_CLASS,
    SCOPE_LAMBDA,
    SCOPE_LIST_COMP,
    SCOPE_DICT_COMP,
    SCOPE_SET_COMP,
    SCOPE_GEN_EXPR,
    SCOPE_FUNCTION,
};

#define SCOPE_IS_FUNC_LIKE(s) ((s) >= SCOPE_LAMBDA)
#define SCOPE_IS_COMP_LIKE(s) (SCOPE_LIST_COMP <= (s) && (s) <= SCOPE_GEN_EXPR)

enum {
    ID_INFO_KIND_UNDECIDED,
    ID_INFO_KIND_GLOBAL_IMPLICIT,          // read but not assigned here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED, // assigned in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT,
    ID_INFO_KIND_LOCAL,
    ID_INFO_KIND_CELL, // local that inner scopes close over
    ID_INFO_KIND_FREE, // taken from an enclosing scope
};

enum {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

#define KO_SCOPE_FLAG_GENERATOR   (0x01)
#define KO_SCOPE_FLAG_VARKEYWORDS (0x02)
#define KO_SCOPE_FLAG_VARARGS     (0x04)
#define KO_SCOPE_FLAG_DEFKWARGS   (0x08)
#define KO_SCOPE_FLAG_ASYNC       (0x10) // never set: async code is not supported
#define KO_SCOPE_FLAG_ALL_SIG     (0x1f) // the flags stored in the bytecode signature

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num; // slot number, valid once slots are numbered
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent; // null for the module
    scope_t *next;   // next in the compiler's list (creation order)
    ko_parse_node_t pn;
    ko_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args; // after slot numbering this includes the closed-over cells
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

scope_t *scope_new(scope_kind_t kind, ko_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find(scope_t *scope, qstr qst);
// The returned entry stays valid only until the next entry is added to the same scope.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind);
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Makes `id` (GLOBAL_IMPLICIT in `scope`) FREE if an enclosing function binds the name, and
// passes the cell through every scope in between.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Orders the star parameter, assigns slot numbers and sets num_locals (after the first pass).
void scope_compute_slots(scope_t *scope);
