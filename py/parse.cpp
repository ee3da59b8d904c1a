// The parser: a table-driven recursive-descent parser that keeps its recursion on two explicit
// heap stacks (rules in progress, results so far), so nesting depth costs heap, never machine
// stack. While reducing it simplifies the tree: wrapper rules vanish, constant arithmetic is
// folded, constant tuples become tuple objects, constant and/or operands are pruned and const()
// declarations are applied.
#include "py/parse.h"

#include "py/parsenum.h"
#include "py/runtime.h"

// Turns the lexer's tokens into a tree, steered by ko_rule_act_table and ko_rule_arg_table. The
// loop in ko_parse pops a rule with its next argument index, then matches tokens, pushes the rule
// back with a sub-rule on top, or reduces; a backtrack flag tells the entry below that its child
// failed. Matched tokens become leaves on the result stack, and push_result_rule replaces a rule's
// results by one node or a simpler equivalent. Nodes live in chunks that pass to the returned
// tree, which ko_parse_tree_clear frees.
#define RULE_STACK_INIT   (64)
#define RESULT_STACK_INIT (32)
// Counted in entries, and used by both stacks whenever they are full.
#define STACK_GROW        (16)
// Smallest data area of a new chunk, in bytes; a larger request gets a chunk of just its own size.
#define CHUNK_MIN         (16)
#define SHORT_STRING_LEN  (10) // literals up to this length are interned at parse time

// One rule in progress: the line it started on (24 bits) and its id (top byte), and the index
// of the next argument to try.
struct rule_stack_t {
    uint32_t src_line_rule_id;
    uint32_t arg_i;
};

// State of a single ko_parse call, kept in that function's frame. Both stacks may move when they
// grow, so no pointer into them may be kept across a push.
struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    ko_parse_node_t *result_stack;

    ko_lexer_t *lexer;
    ko_parse_tree_t tree;
    // The chunk still being filled, or null. It is not on the tree's list until retire_chunk links
    // it there.
    ko_parse_chunk_t *cur_chunk;
    ko_map_t consts; // names declared with const(), to their values
};

// Valid only for nodes that are structs: the word is then the address itself, while leaves carry a
// tag and a value in it.
static inline ko_parse_node_struct_t *as_struct(ko_parse_node_t pn) {
    return (ko_parse_node_struct_t *)pn;
}

// ---------------------------------------------------------------------------------------------
// Errors

[[noreturn]] static void raise_with_line(ko_obj_t exc, qstr source_name, size_t line) {
    ko_obj_exception_add_traceback(exc, source_name, line, KO_QSTRnull);
    nlr_raise(exc);
}

// The error for the current token: an unexpected indent, a dedent to no open block, or plain
// invalid syntax.
[[noreturn]] static void raise_syntax_error(parser_t *parser) {
    ko_lexer_t *lex = parser->lexer;
    ko_obj_t exc;
    if (lex->tok_kind == KO_TOKEN_INDENT) {
        exc =
            ko_obj_new_exception_msg(&ko_type_IndentationError, KO_ERROR_TEXT("unexpected indent"));
    } else if (lex->tok_kind == KO_TOKEN_DEDENT_MISMATCH) {
        exc = ko_obj_new_exception_msg(
            &ko_type_IndentationError,
            KO_ERROR_TEXT("unindent doesn't match any outer indent level"));
    } else {
        exc = ko_obj_new_exception_msg(&ko_type_SyntaxError, KO_ERROR_TEXT("invalid syntax"));
    }
    raise_with_line(exc, lex->source_name, lex->tok_line);
}

// ---------------------------------------------------------------------------------------------
// Node memory

static void retire_chunk(parser_t *parser, ko_parse_chunk_t *chunk) {
    // The link shares its storage with the used count, so the count must be read before next is
    // written. From then on alloc is the one record of the chunk's size, which ko_parse_tree_clear
    // needs to free it.
    size_t used = chunk->union_.used;
    // Shrinking in place never moves the block.
    (void)m_renew_maybe(uint8_t, chunk, sizeof(ko_parse_chunk_t) + chunk->alloc,
                        sizeof(ko_parse_chunk_t) + used, false);
    chunk->alloc = used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
}

// Hands out the next bytes of the current chunk. A full chunk is first extended in place by just
// what is missing: with 16 of 16 bytes used, a request for 24 asks for 40. If that fails the chunk
// is retired and a new one started.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    ko_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        size_t new_alloc = chunk->union_.used + num_bytes;
        // The block must not move, because parent nodes and the result stack hold raw addresses of
        // nodes inside it.
        if (m_renew_maybe(uint8_t, chunk, sizeof(ko_parse_chunk_t) + chunk->alloc,
                          sizeof(ko_parse_chunk_t) + new_alloc, false) != nullptr) {
            chunk->alloc = new_alloc;
        } else {
            retire_chunk(parser, chunk);
            parser->cur_chunk = chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN ? num_bytes : CHUNK_MIN;
        chunk = (ko_parse_chunk_t *)m_new(uint8_t, sizeof(ko_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

static inline size_t struct_size(size_t num_nodes) {
    return sizeof(ko_parse_node_struct_t) + num_nodes * sizeof(ko_parse_node_t);
}

// Gives back the memory of a discarded const_object node when it is the last thing allocated.
static void release_const_object(parser_t *parser, ko_parse_node_t pn) {
    ko_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr || !KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return;
    }
    size_t size = struct_size(1);
    uint8_t *p = (uint8_t *)pn;
    // Only a node that ends exactly at the chunk's fill mark can be taken back; lowering the mark
    // lets the next allocation overwrite it. Other nodes stay until the tree is cleared. The
    // caller must have read the object out first.
    if (p >= chunk->data && p + size == chunk->data + chunk->union_.used) {
        chunk->union_.used -= size;
    }
}

// ---------------------------------------------------------------------------------------------
// The two stacks

static void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
                                     parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line_rule_id = (uint32_t)(rule_id << 24) | (uint32_t)(src_line & 0xffffff);
    rs->arg_i = (uint32_t)arg_i;
}

// A sub-rule starts at its first argument and on the line of the current token, whereas a rule
// that is pushed back keeps the line it began on.
static void push_rule_from_arg(parser_t *parser, size_t arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

// Copies the fields out, since the next push reuses the slot and may move the stack. The stack
// must not be empty; the loop in ko_parse tests that before calling.
static void pop_rule(parser_t *parser, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *rule_id = rs->src_line_rule_id >> 24;
    *src_line = rs->src_line_rule_id & 0xffffff;
    *arg_i = rs->arg_i;
}

// The id of the rule `depth` entries below the top of the rule stack (1 is the top), or
// RULE_NUMBER_OF when there is none.
static size_t rule_below(const parser_t *parser, size_t depth) {
    if (parser->rule_stack_top < depth) {
        return RULE_NUMBER_OF;
    }
    return parser->rule_stack[parser->rule_stack_top - depth].src_line_rule_id >> 24;
}

static void push_result_node(parser_t *parser, ko_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack =
            m_renew(ko_parse_node_t, parser->result_stack, parser->result_stack_alloc,
                    parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

// There is no check for an empty stack: callers pop and peek just as many results as the rule is
// known to have pushed.
static inline ko_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

// Position 0 is the newest result, so argument k of a rule with n results is found at n - 1 - k.
static inline ko_parse_node_t peek_result(const parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// ---------------------------------------------------------------------------------------------
// Constant nodes

static ko_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, ko_obj_t obj) {
    ko_parse_node_struct_t *pns = (ko_parse_node_struct_t *)parser_alloc(parser, struct_size(1));
    pns->source_line = (uint32_t)src_line;
    // The low byte holds the kind and the bits above it the number of children, here one. That
    // child is the object itself, not a node, so code walking the tree must test for this kind
    // before descending.
    pns->kind_num_nodes = RULE_const_object | (1 << 8);
    pns->nodes[0] = (ko_parse_node_t)obj;
    return (ko_parse_node_t)pns;
}

// Small integers go into the word itself; anything else into a const_object node.
static ko_parse_node_t make_node_const_object_optimising(parser_t *parser, size_t src_line,
                                                         ko_obj_t obj) {
    if (ko_obj_is_small_int(obj)) {
        return ko_parse_node_new_small_int(KO_OBJ_SMALL_INT_VALUE(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

// Judges by the node alone. A name declared with const() counts as constant because
// push_result_token has already put its value in place of the name.
static bool is_const_node(ko_parse_node_t pn) {
    if (KO_PARSE_NODE_IS_SMALL_INT(pn) || KO_PARSE_NODE_IS_STRING(pn)) {
        return true;
    }
    if (KO_PARSE_NODE_IS_TOKEN(pn)) {
        size_t tok = KO_PARSE_NODE_LEAF_ARG(pn);
        return tok == KO_TOKEN_ELLIPSIS || tok == KO_TOKEN_KW_FALSE || tok == KO_TOKEN_KW_NONE ||
               tok == KO_TOKEN_KW_TRUE;
    }
    if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return true;
    }
    // () is the empty tuple
    return KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren) &&
           KO_PARSE_NODE_IS_NULL(as_struct(pn)->nodes[0]);
}

// Expects a node that is_const_node accepts. The last cases do not check: any other token would
// come out as None and any other struct as the empty tuple.
ko_obj_t ko_parse_node_convert_to_obj(ko_parse_node_t pn) {
    if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
        return KO_OBJ_NEW_SMALL_INT(KO_PARSE_NODE_LEAF_SMALL_INT(pn));
    }
    if (KO_PARSE_NODE_IS_STRING(pn)) {
        return KO_OBJ_NEW_QSTR(KO_PARSE_NODE_LEAF_ARG(pn));
    }
    if (KO_PARSE_NODE_IS_TOKEN(pn)) {
        switch (KO_PARSE_NODE_LEAF_ARG(pn)) {
            case KO_TOKEN_KW_FALSE: return ko_const_false;
            case KO_TOKEN_KW_TRUE: return ko_const_true;
            case KO_TOKEN_ELLIPSIS: return ko_const_ellipsis;
            default: return ko_const_none;
        }
    }
    ko_parse_node_struct_t *pns = as_struct(pn);
    if (KO_PARSE_NODE_STRUCT_KIND(pns) == RULE_const_object) {
        return (ko_obj_t)pns->nodes[0];
    }
    return ko_const_empty_tuple; // atom_paren with no contents
}

// Not the opposite of ko_parse_node_is_const_true: a node that is not constant, such as a name, is
// neither, so one result cannot be had by negating the other.
bool ko_parse_node_is_const_false(ko_parse_node_t pn) {
    return is_const_node(pn) && !ko_obj_is_true(ko_parse_node_convert_to_obj(pn));
}

bool ko_parse_node_is_const_true(ko_parse_node_t pn) {
    return is_const_node(pn) && ko_obj_is_true(ko_parse_node_convert_to_obj(pn));
}

// The keyword True is a token leaf and not a number here, so True + 1 is left for run time. When
// the result is false, *o keeps its old value.
bool ko_parse_node_get_number_maybe(ko_parse_node_t pn, ko_obj_t *o) {
    if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = KO_OBJ_NEW_SMALL_INT(KO_PARSE_NODE_LEAF_SMALL_INT(pn));
        return true;
    }
    if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        ko_obj_t obj = (ko_obj_t)as_struct(pn)->nodes[0];
        if (ko_obj_is_int(obj) || ko_obj_is_float(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

// Undoes the shortcut by which a list of one item is replaced by the item. Null gives 0 nodes, a
// node of the given kind gives its children, and anything else counts as a list of one. In that
// last case *nodes points at the caller's own variable, so it is valid no longer than pn is, and
// writing through it changes that variable.
size_t ko_parse_node_extract_list(ko_parse_node_t *pn, size_t kind, ko_parse_node_t **nodes) {
    if (KO_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (KO_PARSE_NODE_IS_STRUCT_KIND(*pn, kind)) {
        ko_parse_node_struct_t *pns = as_struct(*pn);
        *nodes = pns->nodes;
        return KO_PARSE_NODE_STRUCT_NUM_NODES(pns);
    }
    *nodes = pn;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Leaves from tokens

static void push_result_token(parser_t *parser, size_t rule_id) {
    ko_lexer_t *lex = parser->lexer;
    // The text is the lexer's own buffer for the current token, so the leaf has to be made before
    // ko_lexer_to_next is called.
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    ko_parse_node_t pn;
    switch (lex->tok_kind) {
        case KO_TOKEN_NAME: {
            // Names may hold bytes above 127; they must at least be well-formed UTF-8.
            if (!utf8_check((const uint8_t *)text, len)) {
                raise_syntax_error(parser);
            }
            qstr id = qstr_from_strn(text, len);
            // The low four bits are the tag and the rest is the value: qstr 100 becomes 1600 plus
            // the tag.
            pn = (ko_parse_node_t)((id << 4) | KO_PARSE_NODE_ID);
            // A constant's value replaces the name only where the name stands as an atom. A name
            // matched directly by some other rule stays an identifier even if a constant has the
            // same spelling.
            if (rule_id == RULE_atom) {
                ko_map_elem_t *elem =
                    ko_map_lookup(&parser->consts, KO_OBJ_NEW_QSTR(id), KO_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_const_object_optimising(parser, lex->tok_line, elem->value);
                }
            }
            break;
        }
        case KO_TOKEN_INTEGER: {
            ko_obj_t o = ko_parse_num_integer(text, len, 0, lex);
            pn = make_node_const_object_optimising(parser, lex->tok_line, o);
            break;
        }
        case KO_TOKEN_FLOAT_OR_IMAG: {
            ko_obj_t o = ko_parse_num_float(text, len, true, lex);
            // A float cannot be held in the word itself, so it gets a node without the small
            // integer test.
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        case KO_TOKEN_STRING: {
            // A str must hold well-formed UTF-8: every str operation relies on it.
            if (!utf8_check((const uint8_t *)text, len)) {
                raise_syntax_error(parser);
            }
            // A literal of 10 bytes is interned; one of 11 is merely looked up, and becomes a str
            // object if no such qstr exists. Long literals thus add nothing to the intern pool.
            qstr qst =
                len <= SHORT_STRING_LEN ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (qst != KO_QSTRnull) {
                pn = (ko_parse_node_t)((qst << 4) | KO_PARSE_NODE_STRING);
            } else {
                pn = make_node_const_object(parser, lex->tok_line, ko_obj_new_str(text, len));
            }
            break;
        }
        case KO_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line,
                                        ko_obj_new_bytes((const uint8_t *)text, len));
            break;
        default:
            // Operators and keywords keep just their token kind, which fold_constants later reads
            // back to choose the operation.
            pn = (ko_parse_node_t)(((ko_parse_node_t)lex->tok_kind << 4) | KO_PARSE_NODE_TOKEN);
            break;
    }
    push_result_node(parser, pn);
}

// ---------------------------------------------------------------------------------------------
// Simplifications made while reducing

// Replaces the top num_args results by one const_object holding their tuple, if all are
// constant.
static bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    // All items are tested before any is converted, so a false return leaves the stack as it was
    // and the caller can still build an ordinary node.
    for (size_t i = 0; i < num_args; ++i) {
        if (!is_const_node(peek_result(parser, i))) {
            return false;
        }
    }
    // Convert in place, newest first, so that const_object memory can be given back in the
    // reverse order of its allocation.
    ko_parse_node_t *items = &parser->result_stack[parser->result_stack_top - num_args];
    for (size_t i = num_args; i > 0; --i) {
        ko_parse_node_t pn = items[i - 1];
        // The object must be read before its node is released, because the next allocation may
        // overwrite those bytes.
        ko_obj_t obj = ko_parse_node_convert_to_obj(pn);
        release_const_object(parser, pn);
        // From here the slot holds an object and not a node. Nothing may be pushed or inspected as
        // a node until the tuple is built and the slots are dropped.
        items[i - 1] = (ko_parse_node_t)obj;
    }
    ko_obj_t tuple = ko_obj_new_tuple(num_args, (const ko_obj_t *)items);
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

// Prunes the operands of `a or b ...` (and `a and b ...`): a constant that decides the result
// ends the list, a constant that does not is dropped unless it is the last. Returns true when a
// single operand is left to stand for the whole expression.
static bool fold_logical_constants(parser_t *parser, size_t rule_id, size_t *num_args) {
    bool is_or = rule_id == RULE_or_test;
    ko_parse_node_t *ops = &parser->result_stack[parser->result_stack_top - *num_args];
    size_t n = *num_args, out = 0;
    for (size_t i = 0; i < n; ++i) {
        ko_parse_node_t pn = ops[i];
        bool decides = is_or ? ko_parse_node_is_const_true(pn) : ko_parse_node_is_const_false(pn);
        bool neutral = is_or ? ko_parse_node_is_const_false(pn) : ko_parse_node_is_const_true(pn);
        // The last operand must stay even when neutral, since it is then the value of the
        // expression: `0 or 0` is 0.
        if (neutral && i + 1 < n) {
            continue;
        }
        // Kept operands move down over dropped ones. The write index cannot pass the read index,
        // so no unread operand is overwritten.
        ops[out++] = pn;
        if (decides) {
            break;
        }
    }
    // The survivors sit at the bottom of the range, so lowering the top discards the leftovers
    // above them.
    parser->result_stack_top -= n - out;
    *num_args = out;
    return out == 1;
}

// Runs one operation of the runtime; false if it raised (the expression is then left for run
// time, where it raises again).
static bool binary_op_maybe(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs, ko_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t tmp = ko_binary_op(op, lhs, rhs);
        // Needed on the normal path only: a raise has already unlinked the handler when control
        // comes back through nlr_push. With this, 1 / 0 parses without error and raises when it is
        // executed.
        nlr_pop();
        *res = tmp;
        return true;
    }
    return false;
}

static bool unary_op_maybe(ko_unary_op_t op, ko_obj_t arg, ko_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t tmp = ko_unary_op(op, arg);
        nlr_pop();
        *res = tmp;
        return true;
    }
    return false;
}

// Folds an arithmetic or bitwise rule whose operands are all numbers into its value.
static bool fold_constants(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    ko_obj_t value, arg;
    // Operands, from the first: for the rules with operator tokens they sit at every other place.
    bool has_op_tokens =
        rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term;

    if (rule_id == RULE_factor_2) {
        // The results are the operator token and, above it, the operand.
        ko_parse_node_t op_pn = peek_result(parser, 1);
        if (!ko_parse_node_get_number_maybe(peek_result(parser, 0), &arg)) {
            return false;
        }
        size_t tok = KO_PARSE_NODE_LEAF_ARG(op_pn);
        ko_unary_op_t op;
        if (tok == KO_TOKEN_OP_TILDE) {
            // Inverting a float is an error, so ~1.5 keeps its node and fails at run time.
            if (!ko_obj_is_int(arg)) {
                return false;
            }
            op = KO_UNARY_OP_INVERT;
        } else {
            op = tok == KO_TOKEN_OP_PLUS ? KO_UNARY_OP_POSITIVE : KO_UNARY_OP_NEGATIVE;
        }
        if (!unary_op_maybe(op, arg, &value)) {
            return false;
        }
    } else {
        // For 10 - 4 - 3 the five results are 10, -, 4, -, 3, so operands are two apart. The other
        // rules keep no operator token and their operands are adjacent.
        size_t step = has_op_tokens ? 2 : 1;
        for (size_t i = 0; i < num_args; i += step) {
            if (!ko_parse_node_get_number_maybe(peek_result(parser, num_args - 1 - i), &arg)) {
                return false;
            }
        }
        // The result needs no test, because the loop above has accepted this operand.
        ko_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &value);
        // Works from left to right, as these operators group: 10 - 4 - 3 gives 6 and then 3.
        for (size_t i = step; i < num_args; i += step) {
            ko_binary_op_t op;
            if (has_op_tokens) {
                size_t tok = KO_PARSE_NODE_LEAF_ARG(peek_result(parser, num_args - 1 - (i - 1)));
                // Maps a token to its operation by a fixed distance, with << as the anchor. The
                // operator tokens and the binary operations must therefore be declared in the same
                // order from there on; inserting or moving one in a single list would fold with
                // the wrong operation.
                op = (ko_binary_op_t)(tok - ((int)KO_TOKEN_OP_DBL_LESS - (int)KO_BINARY_OP_LSHIFT));
            } else if (rule_id == RULE_expr) {
                op = KO_BINARY_OP_OR;
            } else if (rule_id == RULE_xor_expr) {
                op = KO_BINARY_OP_XOR;
            } else if (rule_id == RULE_and_expr) {
                op = KO_BINARY_OP_AND;
            } else {
                // Only RULE_power is left of the rules that push_result_rule sends here.
                op = KO_BINARY_OP_POWER;
            }
            ko_parse_node_get_number_maybe(peek_result(parser, num_args - 1 - i), &arg);
            // value is both left operand and result. A failure halfway loses only this local, as
            // the operands are still on the stack.
            if (!binary_op_maybe(op, value, arg, &value)) {
                return false;
            }
        }
    }

    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimising(parser, src_line, value));
    return true;
}

// NAME = const(value): records the value under the name. A private name (leading underscore)
// makes the whole statement vanish; otherwise the statement assigns the plain value.
static bool handle_const_declaration(parser_t *parser) {
    ko_parse_node_t target = peek_result(parser, 1);
    ko_parse_node_t value = peek_result(parser, 0);
    if (!KO_PARSE_NODE_IS_ID(target) ||
        !KO_PARSE_NODE_IS_STRUCT_KIND(value, RULE_atom_expr_normal)) {
        return false;
    }
    ko_parse_node_struct_t *call = as_struct(value);
    // The call is recognised by the spelling const alone, whatever the program may have bound to
    // that name.
    if (KO_PARSE_NODE_STRUCT_NUM_NODES(call) != 2 || !KO_PARSE_NODE_IS_ID(call->nodes[0]) ||
        KO_PARSE_NODE_LEAF_ARG(call->nodes[0]) != KO_QSTR_const ||
        !KO_PARSE_NODE_IS_STRUCT_KIND(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    ko_parse_node_t arg = as_struct(call->nodes[1])->nodes[0];
    // The argument was reduced before this point, so const(1 << 4) arrives here as the plain value
    // 16. An argument that could not be folded is an error, reported on the line of the call.
    if (!is_const_node(arg)) {
        ko_obj_t exc =
            ko_obj_new_exception_msg(&ko_type_SyntaxError, KO_ERROR_TEXT("not a constant"));
        raise_with_line(exc, parser->lexer->source_name, call->source_line);
    }
    qstr id = KO_PARSE_NODE_LEAF_ARG(target);
    // Takes effect from here on: names read earlier in the source have already been pushed as
    // identifiers.
    ko_map_lookup(&parser->consts, KO_OBJ_NEW_QSTR(id), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ko_parse_node_convert_to_obj(arg);

    parser->result_stack_top -= 2;
    // For _X = const(5) no assignment is left, so _X does not exist at run time. An empty pass
    // statement takes its place, because the parent rule still counts on one result.
    if (qstr_str(id)[0] == '_') {
        ko_parse_node_struct_t *pns =
            (ko_parse_node_struct_t *)parser_alloc(parser, struct_size(0));
        pns->source_line = 0;
        pns->kind_num_nodes = RULE_pass_stmt;
        push_result_node(parser, (ko_parse_node_t)pns);
        return true;
    }
    // The value goes back without the call around it. Two results are pushed for the two removed,
    // so the caller's num_args still holds.
    push_result_node(parser, target);
    push_result_node(parser, arg);
    return false;
}

// Builds the node of a reduced rule from the top num_args results, after the simplifications
// that apply to the rule.
static void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    bool push_twice = false;
    switch (rule_id) {
        case RULE_atom_paren: {
            ko_parse_node_t pn = peek_result(parser, 0);
            // A tuple already folded while testlist_comp was reduced arrives here as a
            // const_object and leaves by the same return. Only empty parentheses and unfolded
            // contents need a node of their own.
            if (!KO_PARSE_NODE_IS_NULL(pn) &&
                !KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
                return; // a parenthesised expression stands for itself
            }
            break;
        }
        case RULE_testlist_comp: {
            ko_parse_node_t pn = peek_result(parser, 0);
            if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp_3b)) {
                // one item and a trailing comma
                pop_result(parser);
                num_args -= 1;
            } else if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp_3c)) {
                // several items: the node below is the same one, already holding all of them
                pop_result(parser);
                ko_parse_node_struct_t *pns = as_struct(peek_result(parser, 0));
                // Changes the kind byte and keeps the child count.
                pns->kind_num_nodes =
                    RULE_testlist_comp | (KO_PARSE_NODE_STRUCT_NUM_NODES(pns) << 8);
                return;
            }
            // The items form a tuple only directly inside parentheses; under another parent the
            // same rule has to keep its node.
            if (rule_below(parser, 1) == RULE_atom_paren &&
                build_tuple_from_stack(parser, src_line, num_args)) {
                return;
            }
            break;
        }
        case RULE_testlist_comp_3c:
            // For (a, b, c) this rule has the results b and c, and a lies just below them, so the
            // node takes three. testlist_comp still expects two results, one in the place of a and
            // one from the tail, which is why the node is pushed twice.
            num_args += 1; // the item before the first comma belongs to the list
            if (rule_below(parser, 1) == RULE_testlist_comp_3b &&
                rule_below(parser, 2) == RULE_testlist_comp &&
                rule_below(parser, 3) == RULE_atom_paren &&
                build_tuple_from_stack(parser, src_line, num_args)) {
                // Their results have gone into the tuple. If they were resumed they would look for
                // results that no longer exist; without them atom_paren comes next and finds the
                // tuple as its contents.
                parser->rule_stack_top -= 2; // testlist_comp_3b and testlist_comp are done
                return;
            }
            push_twice = true; // testlist_comp pops one copy and relabels the other
            break;
        case RULE_testlist_star_expr:
        case RULE_testlist:
        case RULE_subscriptlist:
            if (build_tuple_from_stack(parser, src_line, num_args)) {
                return;
            }
            break;
        case RULE_or_test:
        case RULE_and_test:
            // num_args may be lowered even when the result is false, and the node below is then
            // built with the operands that are left.
            if (fold_logical_constants(parser, rule_id, &num_args)) {
                return;
            }
            break;
        case RULE_not_test_2: {
            ko_parse_node_t pn = peek_result(parser, 0);
            if (is_const_node(pn)) {
                // `not 0` becomes the token True: 0 is not const true, so the opposite keyword is
                // chosen.
                bool truth = ko_parse_node_is_const_true(pn);
                pop_result(parser);
                push_result_node(parser,
                                 (ko_parse_node_t)(((ko_parse_node_t)(truth ? KO_TOKEN_KW_FALSE
                                                                            : KO_TOKEN_KW_TRUE)
                                                    << 4) |
                                                   KO_PARSE_NODE_TOKEN));
                return;
            }
            break;
        }
        case RULE_expr_stmt:
            if (handle_const_declaration(parser)) {
                return;
            }
            break;
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term:
        case RULE_factor_2:
        case RULE_power:
            if (fold_constants(parser, src_line, rule_id, num_args)) {
                return;
            }
            break;
        default: break;
    }

    ko_parse_node_struct_t *pns =
        (ko_parse_node_struct_t *)parser_alloc(parser, struct_size(num_args));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_args << 8));
    // Results come off newest first, so filling from the end leaves the children in source order.
    // With no arguments nothing is popped and a childless node is pushed.
    for (size_t i = num_args; i > 0; --i) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, (ko_parse_node_t)pns);
    if (push_twice) {
        push_result_node(parser, (ko_parse_node_t)pns);
    }
}

// ---------------------------------------------------------------------------------------------
// The main loop

static void call_function_1(void *ctx) {
    nlr_jump_callback_node_call_function_1_t *node =
        (nlr_jump_callback_node_call_function_1_t *)ctx;
    node->func(node->arg);
}

static void lexer_free_cb(void *lex) {
    ko_lexer_free((ko_lexer_t *)lex);
}

// Tries 64, 32, 16 and so on down to 1 entry before giving up with null. *alloc must report the
// size really obtained, since growing and freeing the stack both pass it as the old size.
template <typename T> static T *alloc_initial_stack(size_t *alloc) {
    // Ask for less while memory is short; the stacks grow later as needed.
    for (size_t n = *alloc;; n /= 2) {
        T *p = m_new_maybe(T, n);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
        if (n <= 1) {
            return nullptr;
        }
    }
}

// Takes over the lexer, which is freed on every way out, and returns a tree whose chunks the
// caller must release with ko_parse_tree_clear. Bad input raises an exception and gives no tree.
ko_parse_tree_t ko_parse(ko_lexer_t *lex, ko_parse_input_kind_t input_kind) {
    // Free the lexer whether parsing ends normally or by an exception.
    nlr_jump_callback_node_call_function_1_t free_lexer;
    free_lexer.func = lexer_free_cb;
    free_lexer.arg = lex;
    // Registered before the stacks are allocated, so that running out of memory there frees the
    // lexer too. The record lives in this frame and must be unlinked before the function returns.
    nlr_push_jump_callback(&free_lexer.callback, call_function_1);

    parser_t parser;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack_top = 0;
    parser.rule_stack = alloc_initial_stack<rule_stack_t>(&parser.rule_stack_alloc);
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack_top = 0;
    parser.result_stack = alloc_initial_stack<ko_parse_node_t>(&parser.result_stack_alloc);
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        ko_raise_msg(&ko_type_MemoryError, KO_ERROR_TEXT("Unable to init parser"));
    }
    parser.lexer = lex;
    parser.tree.root = KO_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    ko_map_init(&parser.consts, 0);

    size_t top_rule = input_kind == KO_PARSE_SINGLE_INPUT ? RULE_single_input
                      : input_kind == KO_PARSE_FILE_INPUT ? RULE_file_input
                                                          : RULE_eval_input;
    push_rule(&parser, lex->tok_line, top_rule, 0);

    bool backtrack = false; // the rule pushed last failed
    // One pass deals with one entry. An entry that needs a sub-rule goes back with its index
    // advanced, so when it is popped again i - 1 is the argument just tried and backtrack tells
    // whether it failed.
    while (parser.rule_stack_top > 0) {
        size_t rule_id, i, src_line;
        pop_rule(&parser, &rule_id, &i, &src_line);
        uint8_t act = ko_rule_act_table[rule_id];
        const uint16_t *arg = &ko_rule_arg_table[ko_rule_arg_offset(rule_id)];
        // The number of arguments for the first two kinds of rule, but the kind of list for the
        // third.
        size_t n = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                // i is 0 on the first visit. Later it is one past the alternative tried, whose
                // result, if it matched, already serves as the result of this rule.
                if (i > 0 && !backtrack) {
                    break; // an alternative matched
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; ++i) {
                    size_t kind = arg[i] & RULE_ARG_KIND_MASK;
                    if (kind == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            ko_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        // The last alternative needs no return here: its success or failure is
                        // directly that of this rule, and the stack stays shorter.
                        if (i + 1 < n) {
                            push_rule(&parser, src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg[i]);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // argument i - 1 failed
                    if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        // A missing optional part leaves a null, so a rule has the same number of
                        // results whether or not the part is present.
                        push_result_node(&parser, KO_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i == 1) {
                        // The caller may still try another alternative, as a failing first element
                        // has consumed no token.
                        break; // the first element failed: the whole rule fails
                    } else {
                        // Beyond the first element there is no way back, because the lexer cannot
                        // be rewound.
                        raise_syntax_error(&parser);
                    }
                }
                bool descended = false;
                for (; i < n; ++i) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        size_t tok = arg[i] & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind != tok) {
                            if (i == 0) {
                                backtrack = true;
                                break;
                            }
                            raise_syntax_error(&parser);
                        }
                        // Other tokens are implied by the rule and leave no result. The count of
                        // results made at reduction follows the same test, and the two must agree.
                        if (tok == KO_TOKEN_NAME) {
                            push_result_token(&parser, rule_id);
                        }
                        ko_lexer_to_next(lex);
                    } else {
                        push_rule(&parser, src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg[i]);
                        descended = true;
                        break;
                    }
                }
                if (backtrack || descended) {
                    break;
                }

                // All arguments matched: reduce.
                if (input_kind != KO_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt &&
                    KO_PARSE_NODE_IS_NULL(peek_result(&parser, 0))) {
                    // A statement that is only a constant (a docstring) makes no code.
                    ko_parse_node_t pn = peek_result(&parser, 1);
                    // Covers numbers, strings and keyword constants, but not a bare name, whose
                    // lookup can fail at run time.
                    if ((KO_PARSE_NODE_IS_LEAF(pn) && !KO_PARSE_NODE_IS_ID(pn)) ||
                        KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
                        // Removes the constant and the null beside it; the pass node is the single
                        // result the parent expects.
                        parser.result_stack_top -= 2;
                        push_result_rule(&parser, src_line, RULE_pass_stmt, 0);
                        break;
                    }
                }

                // Every sub-rule left one result, possibly null, and among tokens only names did.
                size_t num_results = 0;
                for (size_t x = 0; x < n; ++x) {
                    if ((arg[x] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK ||
                        (arg[x] & RULE_ARG_ARG_MASK) == KO_TOKEN_NAME) {
                        num_results += 1;
                    }
                }
                size_t num_not_nil = 0;
                ko_parse_node_t the_one = KO_PARSE_NODE_NULL;
                for (size_t x = 0; x < num_results; ++x) {
                    ko_parse_node_t pn = peek_result(&parser, x);
                    if (!KO_PARSE_NODE_IS_NULL(pn)) {
                        num_not_nil += 1;
                        the_one = pn;
                    }
                }
                // An expression input keeps its own node even without the optional newline (a
                // source ending in a line continuation): the compiler recognises it by that node.
                if ((act & RULE_ACT_ALLOW_IDENT) && num_not_nil == 1 && rule_id != RULE_eval_input) {
                    // The single real result is put back after all have been dropped, as the nulls
                    // may lie on either side of it. This is how a chain of precedence levels
                    // around a lone operand leaves no nodes.
                    parser.result_stack_top -= num_results;
                    push_result_node(&parser, the_one);
                } else {
                    // The extra null becomes the last child, so it must be pushed and counted
                    // before the node is built.
                    if (act & RULE_ACT_ADD_BLANK) {
                        push_result_node(&parser, KO_PARSE_NODE_NULL);
                        num_results += 1;
                    }
                    push_result_rule(&parser, src_line, rule_id, num_results);
                }
                break;
            }

            default: { // RULE_ACT_LIST
                // n is the list kind: 1 item (sep item)..., 2 item..., 3 item (sep item)... [sep]
                bool had_trailing_sep = false;
                bool one_or_more = n == 2;
                if (!backtrack) {
                    bool descended = false;
                    for (;;) {
                        // i counts items and separators together: even positions are items and odd
                        // ones separators, unless the list has no separators.
                        bool item_pos = one_or_more || (i & 1) == 0;
                        uint16_t a = arg[one_or_more ? 0 : (i & 1)];
                        if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                            if (lex->tok_kind == (a & RULE_ARG_ARG_MASK)) {
                                // A token item leaves a leaf and a token separator does not. A
                                // separator that is itself a rule, such as a choice of operators,
                                // does leave its result.
                                if (item_pos) {
                                    push_result_token(&parser, rule_id);
                                }
                                ko_lexer_to_next(lex);
                                i += 1;
                            } else {
                                i += 1; // the element at i - 1 failed
                                backtrack = true;
                                break;
                            }
                        } else {
                            push_rule(&parser, src_line, rule_id, i + 1);
                            push_rule_from_arg(&parser, a);
                            descended = true;
                            break;
                        }
                    }
                    if (descended) {
                        break;
                    }
                }
                // The element at i - 1 failed.
                if (i == 1) {
                    break; // the first element: the whole list fails (backtrack stays set)
                }
                backtrack = false;
                // After `a, b,` the failed element is number 4, an item, so i is 5 and odd. After
                // `a, b` it is separator number 3, so i is 4 and the list has ended normally.
                if (!one_or_more && (i & 1) == 1) {
                    // failed on an item after a separator
                    if (n == 3) {
                        had_trailing_sep = true;
                    } else {
                        raise_syntax_error(&parser);
                    }
                }
                size_t num_results = i - 1;
                if (!one_or_more && (arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    // Both `a, b` with 3 matched elements and `a, b,` with 4 give 2 items.
                    // Separators made by rules are not halved away: a + b + c keeps all 5 results,
                    // as fold_constants expects.
                    num_results = (num_results + 1) / 2; // token separators are not kept
                }
                // A trailing separator forces a list node even for one item, so that `a,` remains
                // distinct from a.
                if (num_results == 1 && !had_trailing_sep) {
                    // a single item stands for itself
                } else {
                    push_result_rule(&parser, src_line, rule_id, num_results);
                }
                break;
            }
        }
    }

    ko_map_deinit(&parser.consts);
    // The last chunk must be linked as well, or the tree would not own the nodes in it.
    if (parser.cur_chunk != nullptr) {
        retire_chunk(&parser, parser.cur_chunk);
        parser.cur_chunk = nullptr;
    }
    // The start rule can also succeed with input left over, so the end token is checked along with
    // the single result.
    if (backtrack || lex->tok_kind != KO_TOKEN_END || parser.result_stack_top != 1) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(ko_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    // Must come after the last use of the lexer, and before the frame that holds the callback
    // record is gone.
    nlr_pop_jump_callback(true); // frees the lexer
    return parser.tree;
}

// Every node pointer, the root included, is invalid afterwards. The list head is reset to null, so
// a second call does nothing.
void ko_parse_tree_clear(ko_parse_tree_t *tree) {
    ko_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        // The link is stored inside the chunk and has to be read before the chunk is freed.
        ko_parse_chunk_t *next = chunk->union_.next;
        m_del(uint8_t, chunk, sizeof(ko_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
}
