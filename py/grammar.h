// The Python grammar accepted by the parser, as constant rule tables.
//
// Each rule is an and-rule (a sequence), an or-rule (a choice, tried in order) or a list rule.
// KO_GRAMMAR_RULES lists every rule once, in id order, with its kind and its arguments; the rule
// ids (RULE_<name>, the same numbers as the compiler's PN_<name>) and the three tables the parser
// reads are all derived from that one list at compile time:
//
//   ko_rule_act_table[id]     bits 0-3 the argument count n (for lists, the list kind), bits 4-5
//                             the kind, bit 6 ALLOW_IDENT, bit 7 ADD_BLANK
//   ko_rule_arg_table[]       16-bit arguments: bits 12-15 token / rule / optional rule, bits 0-11
//                             a token kind or a rule id
//   ko_rule_arg_offset_table  index of a rule's first argument; rules with an id above 100 add 256
//
// Kinds: `and_ident` passes a single non-null result up instead of making a node; `and_blank`
// appends a null child that the compiler fills with a scope. List kinds: `list` is
// item (sep item)..., `one_or_more` is item..., `list_end` is item (sep item)... [sep].
// Rules 0 to 55 have a compile function; rule 56, const_object, is made only by the parser; rules
// 57 and up are handled by their parents.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/lexer.h"

// For and-rules and or-rules these four bits hold the argument count, so a rule can list at most
// 15 arguments; a sixteenth would carry into the kind bits. The longest rule now is augassign with
// 13, giving 0x10 | 13 = 0x1d. For list rules the same bits hold the list kind 1, 2 or 3 instead,
// so they must not be read as a count there.
#define RULE_ACT_ARG_MASK    (0x0f)
// Compare the masked value with a kind instead of testing single bits: RULE_ACT_LIST is 0x30,
// which contains the bits of both RULE_ACT_OR and RULE_ACT_AND, so a plain bit test for either
// would also accept a list rule.
#define RULE_ACT_KIND_MASK   (0x30)
#define RULE_ACT_ALLOW_IDENT (0x40)
#define RULE_ACT_ADD_BLANK   (0x80)
#define RULE_ACT_OR          (0x10)
#define RULE_ACT_AND         (0x20)
#define RULE_ACT_LIST        (0x30)

// As with the kinds above, mask first and then compare: RULE_ARG_OPT_RULE (0x3000) has the bits of
// both RULE_ARG_TOK and RULE_ARG_RULE set.
#define RULE_ARG_KIND_MASK (0xf000)
#define RULE_ARG_ARG_MASK  (0x0fff)
#define RULE_ARG_TOK       (0x1000)
#define RULE_ARG_RULE      (0x2000)
#define RULE_ARG_OPT_RULE  (0x3000)

// Arguments: a token by its kind name, a rule, an optional rule.
#define KO_G_TOK(t)  ((uint16_t)(RULE_ARG_TOK | KO_TOKEN_##t))
// Example: the argument of file_input_2 is R(file_input_3), rule 60, which packs to 0x2000 | 0x3c
// = 0x203c. A rule may name one that stands later in the list, because the ids are looked up when
// the args array is built, after the whole enum exists.
#define KO_G_RULE(r) ((uint16_t)(RULE_ARG_RULE | RULE_##r))
// Example: file_input holds O(file_input_2), rule 1, packed as 0x3001. There is no optional form
// for a token, so an optional token has to be wrapped in a rule of its own, as comp_op_is_not does
// for KW_NOT.
#define KO_G_OPT(r)  ((uint16_t)(RULE_ARG_OPT_RULE | RULE_##r))
// These one-letter macros stay defined until the #undef lines below the namespace. Until then no
// code here may use T, R or O as a name of its own, template parameters included, and an expansion
// of the list that needs the arguments has to come before those #undef lines.
#define T            KO_G_TOK
#define R            KO_G_RULE
#define O            KO_G_OPT

// clang-format off
#define KO_GRAMMAR_RULES(X) \
    X(file_input, and_ident, O(file_input_2)) \
    X(file_input_2, one_or_more, R(file_input_3)) \
    X(decorated, and_ident, R(decorators), R(decorated_body)) \
    X(funcdef, and_blank, T(KW_DEF), T(NAME), T(DEL_PAREN_OPEN), O(typedargslist), T(DEL_PAREN_CLOSE), O(funcdefrettype), T(DEL_COLON), R(suite)) \
    X(simple_stmt_2, list_end, R(small_stmt), T(DEL_SEMICOLON)) \
    X(expr_stmt, and, R(testlist_star_expr), O(expr_stmt_2)) \
    X(testlist_star_expr, list_end, R(testlist_star_expr_2), T(DEL_COMMA)) \
    X(del_stmt, and, T(KW_DEL), R(exprlist)) \
    X(pass_stmt, and, T(KW_PASS)) \
    X(break_stmt, and, T(KW_BREAK)) \
    X(continue_stmt, and, T(KW_CONTINUE)) \
    X(return_stmt, and, T(KW_RETURN), O(testlist)) \
    X(yield_stmt, and, R(yield_expr)) \
    X(raise_stmt, and, T(KW_RAISE), O(raise_stmt_arg)) \
    X(import_name, and, T(KW_IMPORT), R(dotted_as_names)) \
    X(import_from, and, T(KW_FROM), R(import_from_2), T(KW_IMPORT), R(import_from_3)) \
    X(global_stmt, and, T(KW_GLOBAL), R(name_list)) \
    X(nonlocal_stmt, and, T(KW_NONLOCAL), R(name_list)) \
    X(assert_stmt, and, T(KW_ASSERT), R(test), O(assert_stmt_extra)) \
    X(if_stmt, and, T(KW_IF), R(namedexpr_test), T(DEL_COLON), R(suite), O(if_stmt_elif_list), O(else_stmt)) \
    X(while_stmt, and, T(KW_WHILE), R(namedexpr_test), T(DEL_COLON), R(suite), O(else_stmt)) \
    X(for_stmt, and, T(KW_FOR), R(exprlist), T(KW_IN), R(testlist), T(DEL_COLON), R(suite), O(else_stmt)) \
    X(try_stmt, and, T(KW_TRY), T(DEL_COLON), R(suite), R(try_stmt_2)) \
    X(with_stmt, and, T(KW_WITH), R(with_stmt_list), T(DEL_COLON), R(suite)) \
    X(suite_block_stmts, one_or_more, R(stmt)) \
    X(namedexpr_test, and_ident, R(test), O(namedexpr_test_2)) \
    X(test_if_expr, and_ident, R(or_test), O(test_if_else)) \
    X(lambdef, and_blank, T(KW_LAMBDA), O(varargslist), T(DEL_COLON), R(test)) \
    X(lambdef_nocond, and_blank, T(KW_LAMBDA), O(varargslist), T(DEL_COLON), R(test_nocond)) \
    X(or_test, list, R(and_test), T(KW_OR)) \
    X(and_test, list, R(not_test), T(KW_AND)) \
    X(not_test_2, and, T(KW_NOT), R(not_test)) \
    X(comparison, list, R(expr), R(comp_op)) \
    X(star_expr, and, T(OP_STAR), R(expr)) \
    X(expr, list, R(xor_expr), T(OP_PIPE)) \
    X(xor_expr, list, R(and_expr), T(OP_CARET)) \
    X(and_expr, list, R(shift_expr), T(OP_AMPERSAND)) \
    X(shift_expr, list, R(arith_expr), R(shift_op)) \
    X(arith_expr, list, R(term), R(arith_op)) \
    X(term, list, R(factor), R(term_op)) \
    X(factor_2, and_ident, R(factor_op), R(factor)) \
    X(power, and_ident, R(atom_expr), O(power_dbl_star)) \
    X(atom_expr_normal, and_ident, R(atom), O(atom_expr_trailers)) \
    X(atom_paren, and, T(DEL_PAREN_OPEN), O(atom_2b), T(DEL_PAREN_CLOSE)) \
    X(atom_bracket, and, T(DEL_BRACKET_OPEN), O(testlist_comp), T(DEL_BRACKET_CLOSE)) \
    X(atom_brace, and, T(DEL_BRACE_OPEN), O(dictorsetmaker), T(DEL_BRACE_CLOSE)) \
    X(trailer_paren, and, T(DEL_PAREN_OPEN), O(arglist), T(DEL_PAREN_CLOSE)) \
    X(trailer_bracket, and, T(DEL_BRACKET_OPEN), R(subscriptlist), T(DEL_BRACKET_CLOSE)) \
    X(trailer_period, and, T(DEL_PERIOD), T(NAME)) \
    X(subscriptlist, list_end, R(subscript), T(DEL_COMMA)) \
    X(subscript_2, and_ident, R(test), O(subscript_3)) \
    X(subscript_3, and, T(DEL_COLON), O(subscript_3b)) \
    X(testlist, list_end, R(test), T(DEL_COMMA)) \
    X(dictorsetmaker_item, and_ident, R(test), O(generic_colon_test)) \
    X(classdef, and_blank, T(KW_CLASS), T(NAME), O(classdef_2), T(DEL_COLON), R(suite)) \
    X(yield_expr, and, T(KW_YIELD), O(yield_arg)) \
    X(const_object, none) \
    X(generic_colon_test, and_ident, T(DEL_COLON), R(test)) \
    X(generic_equal_test, and_ident, T(DEL_EQUAL), R(test)) \
    X(single_input, or, T(NEWLINE), R(simple_stmt), R(compound_stmt)) \
    X(file_input_3, or, T(NEWLINE), R(stmt)) \
    X(eval_input, and_ident, R(testlist), O(eval_input_2)) \
    X(eval_input_2, and, T(NEWLINE)) \
    X(decorator, and, T(OP_AT), R(dotted_name), O(trailer_paren), T(NEWLINE)) \
    X(decorators, one_or_more, R(decorator)) \
    X(decorated_body, or, R(classdef), R(funcdef)) \
    X(funcdefrettype, and_ident, T(DEL_MINUS_MORE), R(test)) \
    X(typedargslist, list_end, R(typedargslist_item), T(DEL_COMMA)) \
    X(typedargslist_item, or, R(typedargslist_name), R(typedargslist_star), R(typedargslist_dbl_star)) \
    X(typedargslist_name, and_ident, T(NAME), O(generic_colon_test), O(generic_equal_test)) \
    X(typedargslist_star, and, T(OP_STAR), O(tfpdef)) \
    X(typedargslist_dbl_star, and, T(OP_DBL_STAR), T(NAME), O(generic_colon_test)) \
    X(tfpdef, and, T(NAME), O(generic_colon_test)) \
    X(varargslist, list_end, R(varargslist_item), T(DEL_COMMA)) \
    X(varargslist_item, or, R(varargslist_name), R(varargslist_star), R(varargslist_dbl_star)) \
    X(varargslist_name, and_ident, T(NAME), O(generic_equal_test)) \
    X(varargslist_star, and, T(OP_STAR), O(vfpdef)) \
    X(varargslist_dbl_star, and, T(OP_DBL_STAR), T(NAME)) \
    X(vfpdef, and_ident, T(NAME)) \
    X(stmt, or, R(compound_stmt), R(simple_stmt)) \
    X(simple_stmt, and_ident, R(simple_stmt_2), T(NEWLINE)) \
    X(small_stmt, or, R(del_stmt), R(pass_stmt), R(flow_stmt), R(import_stmt), R(global_stmt), R(nonlocal_stmt), R(assert_stmt), R(expr_stmt)) \
    X(expr_stmt_2, or, R(annassign), R(expr_stmt_augassign), R(expr_stmt_assign_list)) \
    X(expr_stmt_augassign, and_ident, R(augassign), R(expr_stmt_6)) \
    X(expr_stmt_assign_list, one_or_more, R(expr_stmt_assign)) \
    X(expr_stmt_assign, and_ident, T(DEL_EQUAL), R(expr_stmt_6)) \
    X(expr_stmt_6, or, R(yield_expr), R(testlist_star_expr)) \
    X(testlist_star_expr_2, or, R(star_expr), R(test)) \
    X(annassign, and, T(DEL_COLON), R(test), O(expr_stmt_assign)) \
    X(augassign, or, T(DEL_PLUS_EQUAL), T(DEL_MINUS_EQUAL), T(DEL_STAR_EQUAL), T(DEL_AT_EQUAL), T(DEL_SLASH_EQUAL), T(DEL_PERCENT_EQUAL), T(DEL_AMPERSAND_EQUAL), T(DEL_PIPE_EQUAL), T(DEL_CARET_EQUAL), T(DEL_DBL_LESS_EQUAL), T(DEL_DBL_MORE_EQUAL), T(DEL_DBL_STAR_EQUAL), T(DEL_DBL_SLASH_EQUAL)) \
    X(flow_stmt, or, R(break_stmt), R(continue_stmt), R(return_stmt), R(raise_stmt), R(yield_stmt)) \
    X(raise_stmt_arg, and_ident, R(test), O(raise_stmt_from)) \
    X(raise_stmt_from, and_ident, T(KW_FROM), R(test)) \
    X(import_stmt, or, R(import_name), R(import_from)) \
    X(import_from_2, or, R(dotted_name), R(import_from_2b)) \
    X(import_from_2b, and_ident, R(one_or_more_period_or_ellipsis), O(dotted_name)) \
    X(import_from_3, or, T(OP_STAR), R(import_as_names_paren), R(import_as_names)) \
    X(import_as_names_paren, and_ident, T(DEL_PAREN_OPEN), R(import_as_names), T(DEL_PAREN_CLOSE)) \
    X(one_or_more_period_or_ellipsis, one_or_more, R(period_or_ellipsis)) \
    X(period_or_ellipsis, or, T(DEL_PERIOD), T(ELLIPSIS)) \
    X(import_as_name, and, T(NAME), O(as_name)) \
    X(dotted_as_name, and_ident, R(dotted_name), O(as_name)) \
    X(as_name, and_ident, T(KW_AS), T(NAME)) \
    X(import_as_names, list_end, R(import_as_name), T(DEL_COMMA)) \
    X(dotted_as_names, list, R(dotted_as_name), T(DEL_COMMA)) \
    X(dotted_name, list, T(NAME), T(DEL_PERIOD)) \
    X(name_list, list, T(NAME), T(DEL_COMMA)) \
    X(assert_stmt_extra, and_ident, T(DEL_COMMA), R(test)) \
    X(compound_stmt, or, R(if_stmt), R(while_stmt), R(for_stmt), R(try_stmt), R(with_stmt), R(funcdef), R(classdef), R(decorated)) \
    X(if_stmt_elif_list, one_or_more, R(if_stmt_elif)) \
    X(if_stmt_elif, and, T(KW_ELIF), R(namedexpr_test), T(DEL_COLON), R(suite)) \
    X(try_stmt_2, or, R(try_stmt_except_and_more), R(try_stmt_finally)) \
    X(try_stmt_except_and_more, and_ident, R(try_stmt_except_list), O(else_stmt), O(try_stmt_finally)) \
    X(try_stmt_except, and, T(KW_EXCEPT), O(try_stmt_as_name), T(DEL_COLON), R(suite)) \
    X(try_stmt_as_name, and_ident, R(test), O(as_name)) \
    X(try_stmt_except_list, one_or_more, R(try_stmt_except)) \
    X(try_stmt_finally, and, T(KW_FINALLY), T(DEL_COLON), R(suite)) \
    X(else_stmt, and_ident, T(KW_ELSE), T(DEL_COLON), R(suite)) \
    X(with_stmt_list, list, R(with_item), T(DEL_COMMA)) \
    X(with_item, and_ident, R(test), O(with_item_as)) \
    X(with_item_as, and_ident, T(KW_AS), R(expr)) \
    X(suite, or, R(suite_block), R(simple_stmt)) \
    X(suite_block, and_ident, T(NEWLINE), T(INDENT), R(suite_block_stmts), T(DEDENT)) \
    X(namedexpr_test_2, and_ident, T(OP_ASSIGN), R(test)) \
    X(test, or, R(lambdef), R(test_if_expr)) \
    X(test_if_else, and, T(KW_IF), R(or_test), T(KW_ELSE), R(test)) \
    X(test_nocond, or, R(lambdef_nocond), R(or_test)) \
    X(not_test, or, R(not_test_2), R(comparison)) \
    X(comp_op, or, T(OP_LESS), T(OP_MORE), T(OP_DBL_EQUAL), T(OP_LESS_EQUAL), T(OP_MORE_EQUAL), T(OP_NOT_EQUAL), T(KW_IN), R(comp_op_not_in), R(comp_op_is)) \
    X(comp_op_not_in, and, T(KW_NOT), T(KW_IN)) \
    X(comp_op_is, and, T(KW_IS), O(comp_op_is_not)) \
    X(comp_op_is_not, and, T(KW_NOT)) \
    X(shift_op, or, T(OP_DBL_LESS), T(OP_DBL_MORE)) \
    X(arith_op, or, T(OP_PLUS), T(OP_MINUS)) \
    X(term_op, or, T(OP_STAR), T(OP_AT), T(OP_SLASH), T(OP_PERCENT), T(OP_DBL_SLASH)) \
    X(factor, or, R(factor_2), R(power)) \
    X(factor_op, or, T(OP_PLUS), T(OP_MINUS), T(OP_TILDE)) \
    X(atom_expr, or, R(atom_expr_normal)) \
    X(atom_expr_trailers, one_or_more, R(trailer)) \
    X(power_dbl_star, and_ident, T(OP_DBL_STAR), R(factor)) \
    X(atom, or, T(NAME), T(INTEGER), T(FLOAT_OR_IMAG), T(STRING), T(BYTES), T(ELLIPSIS), T(KW_NONE), T(KW_TRUE), T(KW_FALSE), R(atom_paren), R(atom_bracket), R(atom_brace)) \
    X(atom_2b, or, R(yield_expr), R(testlist_comp)) \
    X(testlist_comp, and_ident, R(testlist_comp_2), O(testlist_comp_3)) \
    X(testlist_comp_2, or, R(star_expr), R(namedexpr_test)) \
    X(testlist_comp_3, or, R(comp_for), R(testlist_comp_3b)) \
    X(testlist_comp_3b, and_ident, T(DEL_COMMA), O(testlist_comp_3c)) \
    X(testlist_comp_3c, list_end, R(testlist_comp_2), T(DEL_COMMA)) \
    X(trailer, or, R(trailer_paren), R(trailer_bracket), R(trailer_period)) \
    X(subscript, or, R(subscript_3), R(subscript_2)) \
    X(subscript_3b, or, R(subscript_3c), R(subscript_3d)) \
    X(subscript_3c, and, T(DEL_COLON), O(test)) \
    X(subscript_3d, and_ident, R(test), O(sliceop)) \
    X(sliceop, and, T(DEL_COLON), O(test)) \
    X(exprlist, list_end, R(exprlist_2), T(DEL_COMMA)) \
    X(exprlist_2, or, R(star_expr), R(expr)) \
    X(dictorsetmaker, and_ident, R(dictorsetmaker_item), O(dictorsetmaker_tail)) \
    X(dictorsetmaker_tail, or, R(comp_for), R(dictorsetmaker_list)) \
    X(dictorsetmaker_list, and, T(DEL_COMMA), O(dictorsetmaker_list2)) \
    X(dictorsetmaker_list2, list_end, R(dictorsetmaker_item), T(DEL_COMMA)) \
    X(classdef_2, and_ident, T(DEL_PAREN_OPEN), O(arglist), T(DEL_PAREN_CLOSE)) \
    X(arglist, list_end, R(arglist_2), T(DEL_COMMA)) \
    X(arglist_2, or, R(arglist_star), R(arglist_dbl_star), R(argument)) \
    X(arglist_star, and, T(OP_STAR), R(test)) \
    X(arglist_dbl_star, and, T(OP_DBL_STAR), R(test)) \
    X(argument, and_ident, R(test), O(argument_2)) \
    X(argument_2, or, R(comp_for), R(generic_equal_test), R(argument_3)) \
    X(argument_3, and, T(OP_ASSIGN), R(test)) \
    X(comp_iter, or, R(comp_for), R(comp_if)) \
    X(comp_for, and_blank, T(KW_FOR), R(exprlist), T(KW_IN), R(or_test), O(comp_iter)) \
    X(comp_if, and, T(KW_IF), R(test_nocond), O(comp_iter)) \
    X(yield_arg, or, R(yield_arg_from), R(testlist)) \
    X(yield_arg_from, and, T(KW_FROM), R(test))
// clang-format on

#define KO_G_RULE_ID(name, kind, ...) RULE_##name,
// Position in the list sets the number, so inserting, removing or moving a rule renumbers those
// after it and may shift the point where argument offsets pass 255. The arguments of each X entry
// are dropped here without being expanded, which is why they can mention RULE_ names this enum is
// still defining. The uint8_t base holds ids up to 255, and RULE_NUMBER_OF takes the value after
// the last rule.
enum ko_rule_id_t : uint8_t { KO_GRAMMAR_RULES(KO_G_RULE_ID) RULE_NUMBER_OF };
#undef KO_G_RULE_ID

// The compiler names node kinds PN_<name>; the numbers are the rule ids.
#define KO_G_PN_ID(name, kind, ...) PN_##name = RULE_##name,
// Each value is copied from its RULE_ twin, so the two enums cannot drift apart.
// PN_maximum_number_of follows the last copy and thus equals RULE_NUMBER_OF, 172.
enum ko_parse_node_kind_t : uint8_t { KO_GRAMMAR_RULES(KO_G_PN_ID) PN_maximum_number_of };
#undef KO_G_PN_ID

namespace ko_grammar {

// Counts by the size of the parameter pack and ignores the values, so it also works for
// const_object, whose empty argument list becomes count() and gives 0.
template <class... A> constexpr uint8_t count(A...) {
    return (uint8_t)sizeof...(A);
}

// Action byte of each kind, given the number of arguments listed.
constexpr uint8_t act_and(uint8_t n) {
    return RULE_ACT_AND | n;
}
// Example: file_input has one argument, so its byte is 0x20 | 0x40 | 1 = 0x61.
constexpr uint8_t act_and_ident(uint8_t n) {
    return RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | n;
}
// The blank child is not part of n: funcdef lists eight arguments and gets 0x20 | 0x80 | 8 = 0xa8,
// and the extra null child is signalled by bit 7 alone.
constexpr uint8_t act_and_blank(uint8_t n) {
    return RULE_ACT_AND | RULE_ACT_ADD_BLANK | n;
}
constexpr uint8_t act_or(uint8_t n) {
    return RULE_ACT_OR | n;
}
// Needs exactly two arguments, the item and the separator. The low bits get list kind 1 rather
// than the 2 that was counted, so comparison becomes 0x31. A wrong count yields 0xff, a byte that
// no correctly listed rule can produce, which acts_valid() looks for.
constexpr uint8_t act_list(uint8_t n) {
    return n == 2 ? (RULE_ACT_LIST | 1) : 0xff;
}
// Takes the item alone, as there is no separator; list kind 2 makes the byte 0x32.
constexpr uint8_t act_one_or_more(uint8_t n) {
    return n == 1 ? (RULE_ACT_LIST | 2) : 0xff;
}
// Same two arguments as `list`; list kind 3 (byte 0x33) is what tells the parser that a trailing
// separator is allowed.
constexpr uint8_t act_list_end(uint8_t n) {
    return n == 2 ? (RULE_ACT_LIST | 3) : 0xff;
}
// A zero byte has no kind bits, so it matches none of the or, and and list kinds. This keeps
// const_object in the tables, holding its id, without giving it anything to match.
constexpr uint8_t act_none(uint8_t n) {
    return n == 0 ? 0 : 0xff;
}

// __VA_OPT__ leaves out the comma as well when a rule has no arguments; otherwise const_object
// would put a stray comma in the initialiser and break the build.
#define KO_G_ARGS(name, kind, ...)  __VA_OPT__(__VA_ARGS__, )
#define KO_G_COUNT(name, kind, ...) count(__VA_ARGS__),
// `and` and `or` are operator spellings in C++ and cannot name functions, but pasted after act_
// they form ordinary identifiers. A kind with no matching act_ function fails to compile.
#define KO_G_ACT(name, kind, ...)   act_##kind(count(__VA_ARGS__)),
// All arguments of all rules run together in id order with no marks between them. Where a rule
// starts follows solely from the counts of the rules before it.
inline constexpr uint16_t args[] = {KO_GRAMMAR_RULES(KO_G_ARGS)};
// Kept apart from acts because the low bits of a list rule's action byte are not its argument
// count: simple_stmt_2 has two arguments but an action byte ending in 3. The offsets must be
// summed from these true counts.
inline constexpr uint8_t arg_counts[] = {KO_GRAMMAR_RULES(KO_G_COUNT)};
inline constexpr uint8_t acts[] = {KO_GRAMMAR_RULES(KO_G_ACT)};
#undef KO_G_ARGS
#undef KO_G_COUNT
#undef KO_G_ACT

// The array is wrapped in a struct because a function cannot return a bare array.
struct offsets_t {
    uint8_t v[RULE_NUMBER_OF];
};
// Running sum of the counts, stored before the rule's own count is added: file_input starts at 0,
// file_input_2 at 1, decorated at 2, funcdef at 4 and simple_stmt_2 at 12. const_object adds
// nothing, so it shares offset 142 with generic_colon_test.
constexpr offsets_t make_offsets() {
    offsets_t o{};
    size_t at = 0;
    for (size_t i = 0; i < RULE_NUMBER_OF; ++i) {
        // Bit 8 is dropped to keep one byte per rule; ko_rule_arg_offset() puts it back from the
        // id.
        o.v[i] = (uint8_t)(at & 0xff);
        at += arg_counts[i];
    }
    return o;
}

// The same sum at full width, used to check the truncated table. It starts over for each id, which
// costs nothing at run time since it is evaluated in a static_assert.
constexpr size_t first_arg(size_t id) {
    size_t at = 0;
    for (size_t i = 0; i < id; ++i) {
        at += arg_counts[i];
    }
    return at;
}

// Every rule's offset must be recoverable from its byte and the "above 100 adds 256" rule.
constexpr bool offsets_encodable() {
    for (size_t i = 0; i < RULE_NUMBER_OF; ++i) {
        // Checks both directions: rules up to 100 must start below 256 and later ones at 256 or
        // above. At present import_as_name (100) starts at 254 and dotted_as_name (101) at 256.
        // One more argument in an earlier rule still fits, but two more would push rule 100 to 256
        // and stop the build. The limit of 512 is there because a byte plus one added bit cannot
        // express more.
        if ((first_arg(i) >= 256) != (i > 100) || first_arg(i) >= 512) {
            return false;
        }
    }
    return true;
}

// Turns the 0xff marks left by the act_ functions into a build failure.
constexpr bool acts_valid() {
    for (uint8_t a : acts) {
        if (a == 0xff) {
            return false;
        }
    }
    return true;
}

} // namespace ko_grammar

#undef T
#undef R
#undef O

// These are pointers, so sizeof on them does not give the table length; the size check below
// therefore uses ko_grammar::args itself.
inline constexpr const uint8_t *ko_rule_act_table = ko_grammar::acts;
inline constexpr const uint16_t *ko_rule_arg_table = ko_grammar::args;
inline constexpr ko_grammar::offsets_t ko_rule_arg_offset_table = ko_grammar::make_offsets();

// The checks from here on pin the numbering and the table size. A deliberate grammar change has to
// update the numbers along with the list, while an accidental one stops the build.
static_assert(RULE_NUMBER_OF == 172, "172 rules");
// Holds the border between rules with a compile function and rules handled by their parents: a new
// rule placed on the wrong side shifts const_object and fails here.
static_assert(RULE_const_object == 56 && RULE_generic_colon_test == 57);
static_assert(RULE_yield_arg_from == 171);
static_assert(sizeof(ko_grammar::args) / sizeof(uint16_t) == 439, "439 rule arguments");
static_assert(ko_grammar::acts_valid(), "a list rule has the wrong number of arguments");
static_assert(ko_grammar::offsets_encodable(), "argument offsets do not fit the offset table");
// Token kinds and rule ids share the low 12 bits of an argument; a larger number would spill into
// the bits that tell token, rule and optional rule apart.
static_assert(KO_TOKEN_NUMBER_OF <= RULE_ARG_ARG_MASK && RULE_NUMBER_OF <= RULE_ARG_ARG_MASK);

// Index in ko_rule_arg_table of the first argument of rule `id`.
static inline size_t ko_rule_arg_offset(size_t id) {
    // The stored byte is below 0x100, so OR acts as addition. Rule 101 has byte 0 and yields 256;
    // yield_arg_from (171) has byte 181 and yields 437, the first of the last two of the 439
    // arguments. The id is not range-checked and must be below RULE_NUMBER_OF.
    return ko_rule_arg_offset_table.v[id] | (id > 100 ? 0x100 : 0);
}

// Rule names, for diagnostics and tests.
#define KO_G_NAME(name, kind, ...) #name,
// Indexed by rule id, with the RULE_ prefix left off. There is no entry for RULE_NUMBER_OF. The
// list can still be expanded here although T, R and O are gone, because this macro uses the name
// and discards the arguments.
inline constexpr const char *ko_rule_names[] = {KO_GRAMMAR_RULES(KO_G_NAME)};
#undef KO_G_NAME
