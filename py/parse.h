// The parser: turns the lexer's tokens into a compact parse tree for the compiler.
//
// A parse node is one machine word. Leaves carry their value in the word:
//
//   0                       null: an absent optional part
//   (value << 1) | 1        small integer (the same bits as a small-int object)
//   (qstr << 4) | 0x2       identifier
//   (qstr << 4) | 0x6       interned string constant (the same bits as a qstr object)
//   (token kind << 4) | 0xa any other token kept in the tree (an operator, True, ...)
//   pointer (low bits 00)   a rule node, ko_parse_node_struct_t
//
// A rule node holds its source line, its rule id and child count (kind_num_nodes: id in bits 0-7,
// count in bits 8-31) and then its children. A node of kind RULE_const_object has one child that
// is an object (ko_obj_t), not a parse node: a big integer, a float, a long str, bytes or a tuple.
//
// Rule nodes are carved from heap chunks, bump-pointer style, and never move; the tree owns the
// list of chunks until ko_parse_tree_clear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t ko_parse_node_t;

struct ko_parse_node_struct_t {
    uint32_t source_line;    // line of the first token of the rule
    uint32_t kind_num_nodes; // rule id in bits 0-7, number of children in bits 8-31
    ko_parse_node_t nodes[];
};

#define KO_PARSE_NODE_NULL      (0)
#define KO_PARSE_NODE_SMALL_INT (0x1)
#define KO_PARSE_NODE_ID        (0x02)
#define KO_PARSE_NODE_STRING    (0x06)
#define KO_PARSE_NODE_TOKEN     (0x0a)

#define KO_PARSE_NODE_IS_NULL(pn)   ((pn) == KO_PARSE_NODE_NULL)
#define KO_PARSE_NODE_IS_LEAF(pn)   ((pn)&3)
#define KO_PARSE_NODE_IS_STRUCT(pn) ((pn) != KO_PARSE_NODE_NULL && ((pn)&3) == 0)
#define KO_PARSE_NODE_IS_STRUCT_KIND(pn, k)                                                        \
    (KO_PARSE_NODE_IS_STRUCT(pn) &&                                                                \
     KO_PARSE_NODE_STRUCT_KIND((ko_parse_node_struct_t *)(pn)) == (k))
#define KO_PARSE_NODE_IS_SMALL_INT(pn) (((pn)&0x1) == KO_PARSE_NODE_SMALL_INT)
#define KO_PARSE_NODE_IS_ID(pn)        (((pn)&0x0f) == KO_PARSE_NODE_ID)
#define KO_PARSE_NODE_IS_STRING(pn)    (((pn)&0x0f) == KO_PARSE_NODE_STRING)
#define KO_PARSE_NODE_IS_TOKEN(pn)     (((pn)&0x0f) == KO_PARSE_NODE_TOKEN)
#define KO_PARSE_NODE_IS_TOKEN_KIND(pn, k)                                                         \
    ((pn) == (((ko_parse_node_t)(k) << 4) | KO_PARSE_NODE_TOKEN))

#define KO_PARSE_NODE_LEAF_KIND(pn)         ((pn)&0x0f)
#define KO_PARSE_NODE_LEAF_ARG(pn)          (((uintptr_t)(pn)) >> 4)
#define KO_PARSE_NODE_LEAF_SMALL_INT(pn)    (((ko_int_t)(intptr_t)(pn)) >> 1)
#define KO_PARSE_NODE_STRUCT_KIND(pns)      ((pns)->kind_num_nodes & 0xff)
#define KO_PARSE_NODE_STRUCT_NUM_NODES(pns) ((pns)->kind_num_nodes >> 8)

static inline ko_parse_node_t ko_parse_node_new_small_int(ko_int_t val) {
    return (ko_parse_node_t)(KO_PARSE_NODE_SMALL_INT | ((ko_uint_t)val << 1));
}
static inline ko_parse_node_t ko_parse_node_new_leaf(size_t kind, ko_uint_t arg) {
    if (kind == KO_PARSE_NODE_SMALL_INT) {
        return ko_parse_node_new_small_int((ko_int_t)arg);
    }
    return (ko_parse_node_t)(kind | (arg << 4));
}

// A chunk of node memory: a heap block with a two-word header. `used` counts the bytes handed
// out while the chunk is current; once retired the same word links to the previously retired
// chunk.
struct ko_parse_chunk_t {
    size_t alloc; // usable bytes after the header
    union {
        size_t used;
        ko_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

struct ko_parse_tree_t {
    ko_parse_node_t root;
    ko_parse_chunk_t *chunk; // retired chunks, newest first
};

enum ko_parse_input_kind_t {
    KO_PARSE_SINGLE_INPUT = 0, // one interactive statement
    KO_PARSE_FILE_INPUT = 1,   // a module
    KO_PARSE_EVAL_INPUT = 2,   // an expression
};

// Parses the whole token stream of `lex` and frees the lexer, also when it raises (SyntaxError,
// IndentationError, MemoryError).
ko_parse_tree_t ko_parse(ko_lexer_t *lex, ko_parse_input_kind_t input_kind);
void ko_parse_tree_clear(ko_parse_tree_t *tree);

// Children of a rule node of `kind`; a null node gives 0, any other node itself as the only one.
size_t ko_parse_node_extract_list(ko_parse_node_t *pn, size_t kind, ko_parse_node_t **nodes);

bool ko_parse_node_is_const_false(ko_parse_node_t pn);
bool ko_parse_node_is_const_true(ko_parse_node_t pn);
// The object of a constant node (see ko_parse_node_is_const in py/parse.cpp).
ko_obj_t ko_parse_node_convert_to_obj(ko_parse_node_t pn);
// True for a small-int leaf or a const_object holding an int or a float; the number goes to *o.
bool ko_parse_node_get_number_maybe(ko_parse_node_t pn, ko_obj_t *o);
