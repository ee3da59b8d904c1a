// The parser's trees in printed form: the shape of rule nodes and leaves, the simplifications
// made while reducing (wrappers, constant folding, constant tuples, and/or pruning, const()),
// the errors with their exception type and line, and deep nesting without machine recursion.
#include "parse_print.h"

using parse_test::parse;
using parse_test::parse_result;

namespace {

struct parse_case {
    const char *src;
    const char *tree;
};

class Parser : public parse_test::Fixture {};

void check_table(const parse_case *cases, size_t n, ko_parse_input_kind_t kind) {
    for (size_t i = 0; i < n; ++i) {
        parse_result r = parse(cases[i].src, kind);
        EXPECT_EQ(r.text, cases[i].tree) << "source: " << cases[i].src;
    }
}

TEST_F(Parser, ExpressionShapes) {
    static const parse_case cases[] = {
        {"x", "x"},
        {"a < b", "comparison(a < b)"},
        {"a < b <= c", "comparison(a < b <= c)"},
        {"a not in b", "comparison(a comp_op_not_in() b)"},
        {"a is not b", "comparison(a comp_op_is(comp_op_is_not()) b)"},
        {"a is b", "comparison(a comp_op_is(_) b)"},
        {"a + b - c", "arith_expr(a + b - c)"},
        {"a | b | c", "expr(a b c)"},
        {"-x", "factor_2(- x)"},
        {"x ** y", "power(x y)"},
        {"x.y", "atom_expr_normal(x trailer_period(y))"},
        {"f(1, x=2, *a, **k)", "atom_expr_normal(f trailer_paren(arglist(1 argument(x 2) "
                               "arglist_star(a) arglist_dbl_star(k))))"},
        {"f()", "atom_expr_normal(f trailer_paren(_))"},
        {"a.b(c)[d]", "atom_expr_normal(a atom_expr_trailers(trailer_period(b) trailer_paren(c) "
                      "trailer_bracket(d)))"},
        {"a[1:2]", "atom_expr_normal(a trailer_bracket(subscript_2(1 subscript_3(2))))"},
        {"a[:]", "atom_expr_normal(a trailer_bracket(subscript_3(_)))"},
        {"x if c else y", "test_if_expr(x test_if_else(c y))"},
        {"lambda x, y=1: x", "lambdef(varargslist(x varargslist_name(y 1)) x _)"},
        {"[x for x in y if x]", "atom_bracket(testlist_comp(x comp_for(x y comp_if(x _) _)))"},
        {"{1: x, 2: y}", "atom_brace(dictorsetmaker(dictorsetmaker_item(1 x) "
                         "dictorsetmaker_list(dictorsetmaker_item(2 y))))"},
        {"{x}", "atom_brace(x)"},
        {"{}", "atom_brace(_)"},
        {"(yield)", "yield_expr(_)"},
        {"(x := 1)", "namedexpr_test(x 1)"},
        {"x, y", "testlist(x y)"},
        {"None, ...", "#(None, Ellipsis)"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases), KO_PARSE_EVAL_INPUT);
}

TEST_F(Parser, Literals) {
    static const parse_case cases[] = {
        {"12", "12"},
        {"0x10", "16"},
        {"0b101 + 0o17", "20"},
        {"1073741823", "1073741823"},
        {"1073741824", "#1073741824"},
        {"123456789012345678901234567890", "#123456789012345678901234567890"},
        {"1.5", "#1.5"},
        {"1e3", "#1000"},
        {"'abc'", "'abc'"},
        {"'a' \"b\"", "'ab'"},
        {"'0123456789'", "'0123456789'"},
        // Longer text is not interned unless it already is.
        {"'0123456789a'", "#'0123456789a'"},
        {"'__build_class__'", "'__build_class__'"},
        {"b'ab'", "#b'ab'"},
        {"True", "True"},
        {"None", "None"},
        {"...", "..."},
        {"f'{x}'", "atom_expr_normal('{}' atom_expr_trailers(trailer_period(format) "
                   "trailer_paren(arglist(x))))"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases), KO_PARSE_EVAL_INPUT);
}

TEST_F(Parser, ParenthesesAndConstantTuples) {
    static const parse_case cases[] = {
        {"()", "atom_paren(_)"},
        {"(x)", "x"},
        {"((x))", "x"},
        {"(x,)", "atom_paren(testlist_comp(x))"},
        {"(1,)", "#(1,)"},
        {"(1, 2)", "#(1, 2)"},
        {"(1, 2,)", "#(1, 2)"},
        {"(1, 2, 3)", "#(1, 2, 3)"},
        {"(1, (), 'a', None)", "#(1, (), 'a', None)"},
        {"((1, 2), 3)", "#((1, 2), 3)"},
        {"(x, 1)", "atom_paren(testlist_comp(x 1))"},
        {"(1, 2, x)", "atom_paren(testlist_comp(1 2 x))"},
        {"(x for x in y)", "atom_paren(testlist_comp(x comp_for(x y _ _)))"},
        // Lists and sets stay displays.
        {"[1, 2]", "atom_bracket(testlist_comp(1 2))"},
        {"[1, 2, 3]", "atom_bracket(testlist_comp(1 2 3))"},
        {"[1]", "atom_bracket(1)"},
        {"[]", "atom_bracket(_)"},
        {"a[1, 2]", "atom_expr_normal(a trailer_bracket(#(1, 2)))"},
        {"1, 2", "#(1, 2)"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases), KO_PARSE_EVAL_INPUT);
}

TEST_F(Parser, ConstantFolding) {
    static const parse_case cases[] = {
        {"2 ** 10", "1024"},
        {"-2 ** 2", "-4"},
        {"2 ** -1", "#0.5"},
        {"1 + 2.5", "#3.5"},
        {"1 - 2 * 3", "-5"},
        {"7 // 2 % 3 - 1", "-1"},
        {"1 << 3 | 4 & 6 ^ 1", "13"},
        {"~5", "-6"},
        {"-(1)", "-1"},
        {"+-+1", "-1"},
        {"2 ** 100", "#1267650600228229401496703205376"},
        {"1073741823 + 1", "#1073741824"},
        {"-1073741823 - 1", "-1073741824"},
        // Negating a big int gives a big int even when the value would fit.
        {"-1073741824", "#-1073741824"},
        {"7 / 2", "#3.5"},
        // Left for run time: errors, non-numbers, and ~ on a float.
        {"1 / 0", "term(1 / 0)"},
        {"1 % 0", "term(1 % 0)"},
        {"1 << -1", "shift_expr(1 << -1)"},
        {"2 @ 3", "term(2 @ 3)"},
        {"~1.5", "factor_2(~ #1.5)"},
        {"'a' * 3", "term('a' * 3)"},
        {"x + 1 + 2", "arith_expr(x + 1 + 2)"},
        {"1 + x", "arith_expr(1 + x)"},
        {"True + 1", "arith_expr(True + 1)"},
        // Constant operands of and/or.
        {"True or x", "True"},
        {"x or True or y", "or_test(x True)"},
        {"x or False or y", "or_test(x y)"},
        {"False or x", "x"},
        {"x or False", "or_test(x False)"},
        {"x and False", "and_test(x False)"},
        {"1 and x", "x"},
        {"0 and x", "0"},
        {"'' or 'a'", "'a'"},
        {"not 0", "True"},
        {"not 'a'", "False"},
        {"not ()", "True"},
        {"not x", "not_test_2(x)"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases), KO_PARSE_EVAL_INPUT);
}

TEST_F(Parser, Statements) {
    static const parse_case cases[] = {
        {"x = 1", "expr_stmt(x 1)"},
        {"x = 1, 2", "expr_stmt(x #(1, 2))"},
        {"x = y = 1", "expr_stmt(x expr_stmt_assign_list(y 1))"},
        {"x += 1", "expr_stmt(x expr_stmt_augassign(+= 1))"},
        {"x: int = 1", "expr_stmt(x annassign(int 1))"},
        {"x = 1\ny = 2", "file_input_2(expr_stmt(x 1) expr_stmt(y 2))"},
        {"x = 1; y = 2", "simple_stmt_2(expr_stmt(x 1) expr_stmt(y 2))"},
        {"\n\nx\n\n", "file_input_2(NEWLINE expr_stmt(x _))"},
        {"", "NEWLINE"},
        // A constant statement makes no code in a file.
        {"'doc'", "pass_stmt()"},
        {"1", "pass_stmt()"},
        {"b'x'", "pass_stmt()"},
        {"x", "expr_stmt(x _)"},
        {"del a, b", "del_stmt(exprlist(a b))"},
        {"return", "return_stmt(_)"},
        {"raise E from e", "raise_stmt(raise_stmt_arg(E e))"},
        {"import a.b as c, d",
         "import_name(dotted_as_names(dotted_as_name(dotted_name(a b) c) d))"},
        {"from . import x", "import_from(. import_as_name(x _))"},
        {"*a, b = c", "expr_stmt(testlist_star_expr(star_expr(a) b) c)"},
        {"from .. a import (x as y, z)",
         "import_from(import_from_2b(one_or_more_period_or_ellipsis(. .) a) "
         "import_as_names(import_as_name(x y) import_as_name(z _)))"},
        {"from a import *", "import_from(a *)"},
        {"global a, b", "global_stmt(name_list(a b))"},
        {"assert x, 'm'", "assert_stmt(x 'm')"},
        {"if a:\n    b\nelif c:\n    d\nelse:\n    e\n",
         "if_stmt(a expr_stmt(b _) if_stmt_elif(c expr_stmt(d _)) expr_stmt(e _))"},
        {"while x: pass", "while_stmt(x pass_stmt() _)"},
        {"for i in r:\n    a\n    b\n",
         "for_stmt(i r suite_block_stmts(expr_stmt(a _) expr_stmt(b _)) _)"},
        {"try:\n a\nexcept E as e:\n b\nfinally:\n c\n",
         "try_stmt(expr_stmt(a _) try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E e) "
         "expr_stmt(b _)) _ try_stmt_finally(expr_stmt(c _))))"},
        {"with a as b, c: pass", "with_stmt(with_stmt_list(with_item(a b) c) pass_stmt())"},
        {"def f(a, b=1, *c, d, **e) -> int:\n    return a\n",
         "funcdef(f typedargslist(a typedargslist_name(b _ 1) typedargslist_star(tfpdef(c _)) d "
         "typedargslist_dbl_star(e _)) int return_stmt(a) _)"},
        {"@d\nclass C(B):\n    pass\n", "decorated(decorator(d _) classdef(C B pass_stmt() _))"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases), KO_PARSE_FILE_INPUT);
}

TEST_F(Parser, SingleInputKeepsConstantStatements) {
    static const parse_case cases[] = {
        {"'doc'\n", "expr_stmt('doc' _)"},
        {"1\n", "expr_stmt(1 _)"},
        {"\n", "NEWLINE"},
        {"if x:\n    y\n\n", "if_stmt(x expr_stmt(y _) _ _)"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases), KO_PARSE_SINGLE_INPUT);
}

TEST_F(Parser, ConstDeclarations) {
    static const parse_case cases[] = {
        // A private constant defines nothing at run time; its uses are replaced.
        {"_X = const(5)\ny = _X + 1", "file_input_2(pass_stmt() expr_stmt(y 6))"},
        // A public one is also assigned.
        {"X = const(5)\ny = X", "file_input_2(expr_stmt(X 5) expr_stmt(y 5))"},
        {"X = const(2 ** 3)\ny = X * X", "file_input_2(expr_stmt(X 8) expr_stmt(y 64))"},
        {"X = const((1, 2))\ny = X", "file_input_2(expr_stmt(X #(1, 2)) expr_stmt(y #(1, 2)))"},
        {"X = const(1.5)\ny = X", "file_input_2(expr_stmt(X #1.5) expr_stmt(y #1.5))"},
        {"X = const('s')\ny = X", "file_input_2(expr_stmt(X 's') expr_stmt(y #'s'))"},
        {"def f():\n    X = const(3)\n    return X\n",
         "funcdef(f _ _ suite_block_stmts(expr_stmt(X 3) return_stmt(3)) _)"},
        // A name is declared once: a second declaration no longer has a name as its target.
        {"X = const(1)\nX = const(2)",
         "file_input_2(expr_stmt(X 1) expr_stmt(1 atom_expr_normal(const trailer_paren(2))))"},
        // Only the plain form NAME = const(value) declares.
        {"X += const(1)",
         "expr_stmt(X expr_stmt_augassign(+= atom_expr_normal(const trailer_paren(1))))"},
        {"X = Y = const(1)",
         "expr_stmt(X expr_stmt_assign_list(Y atom_expr_normal(const trailer_paren(1))))"},
        {"a.X = const(1)", "expr_stmt(atom_expr_normal(a trailer_period(X)) atom_expr_normal(const "
                           "trailer_paren(1)))"},
        // Attribute names are not replaced, only names used as values.
        {"X = const(1)\na.X = X",
         "file_input_2(expr_stmt(X 1) expr_stmt(atom_expr_normal(a trailer_period(X)) 1))"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases), KO_PARSE_FILE_INPUT);
}

struct error_case {
    const char *src;
    ko_parse_input_kind_t kind;
    const char *error; // "Type: message"
    size_t line;
};

TEST_F(Parser, Errors) {
    static const error_case cases[] = {
        {"  x = 1", KO_PARSE_FILE_INPUT, "IndentationError: unexpected indent", 1},
        {"x = 1\n    y = 2\n", KO_PARSE_FILE_INPUT, "IndentationError: unexpected indent", 2},
        {"if x:\n    y\n  z\n", KO_PARSE_FILE_INPUT,
         "IndentationError: unindent doesn't match any outer indent level", 3},
        {"if x:\n    y\n\n# c\n  z\n", KO_PARSE_FILE_INPUT,
         "IndentationError: unindent doesn't match any outer indent level", 5},
        {"if x:\ny\n", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 2},
        {"a b", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = $", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = 1 +\n", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"\n\ns = 'abc\n", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 3},
        {"x = '\\x4'", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"def f(:\n", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        // The end of the text is on the line after the last one.
        {"x = (1,\n\n2", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 4},
        {"f(a b)", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = [1,, 2]", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"import a.", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"1 2", KO_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax", 1},
        {"", KO_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = 1", KO_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = 1\ny = 2\n", KO_PARSE_SINGLE_INPUT, "SyntaxError: invalid syntax", 2},
        // Lines stay right after an f-string whose field spans lines.
        {"s = f'''{\nx}'''\ny = 1 +\n", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 3},
        {"X = const(f())", KO_PARSE_FILE_INPUT, "SyntaxError: not a constant", 1},
        {"\nX = const()", KO_PARSE_FILE_INPUT, "SyntaxError: not a constant", 2},
        // Text that is not UTF-8 cannot become a str or a name.
        {"x = '\xff'", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"\n\xc3 = 1", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 2},
        // Numbers are checked by the number parsers.
        {"x = 1abc", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax for integer", 1},
        {"\nx = 0123", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax for integer", 2},
        {"x = 1e", KO_PARSE_FILE_INPUT, "SyntaxError: invalid syntax for number", 1},
        {"x = 1j", KO_PARSE_FILE_INPUT, "SyntaxError: complex values not supported", 1},
    };
    for (auto &c : cases) {
        parse_result r = parse(c.src, c.kind);
        EXPECT_TRUE(r.raised) << "source: " << c.src << " parsed as " << r.text;
        EXPECT_EQ(r.text, c.error) << "source: " << c.src;
        EXPECT_EQ(r.line, c.line) << "source: " << c.src;
    }
}

// The lexer is freed when parsing fails as well as when it succeeds.
void parse_lexer(ko_lexer_t *lex) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_parse(lex, KO_PARSE_FILE_INPUT);
        nlr_pop();
    }
}

TEST_F(Parser, FreesTheLexerOnBothPaths) {
    for (const char *src : {"x = 1\n", "x = (\n"}) {
        ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, src, strlen(src), 0);
        ASSERT_NE(gc_nbytes(lex), 0u);
        parse_lexer(lex);
        EXPECT_EQ(gc_nbytes(lex), 0u) << "lexer still allocated after parsing: " << src;
    }
}

// The constant tests the compiler relies on, on the nodes the parser makes for each source.
TEST_F(Parser, ConstantNodeQueries) {
    static const struct {
        const char *src;
        bool is_true, is_false, is_number;
    } cases[] = {
        {"0", false, true, true},    {"7", true, false, true},       {"1.5", true, false, true},
        {"0.0", false, true, true},  {"2 ** 40", true, false, true}, {"''", false, true, false},
        {"'a'", true, false, false}, {"None", false, true, false},   {"True", true, false, false},
        {"...", true, false, false}, {"()", false, true, false},     {"(1, 2)", true, false, false},
        {"b''", false, true, false}, {"x", false, false, false},     {"[]", false, false, false},
        {"-x", false, false, false},
    };
    for (auto &c : cases) {
        parse_result r = parse(c.src, KO_PARSE_EVAL_INPUT);
        ASSERT_FALSE(r.raised) << c.src << ": " << r.text;
        ko_parse_node_t pn = ((ko_parse_node_struct_t *)r.tree.root)->nodes[0];
        EXPECT_EQ(ko_parse_node_is_const_true(pn), c.is_true) << c.src;
        EXPECT_EQ(ko_parse_node_is_const_false(pn), c.is_false) << c.src;
        ko_obj_t num = KO_OBJ_NULL;
        EXPECT_EQ(ko_parse_node_get_number_maybe(pn, &num), c.is_number) << c.src;
        if (c.is_true || c.is_false) {
            EXPECT_EQ(ko_obj_is_true(ko_parse_node_convert_to_obj(pn)), c.is_true) << c.src;
        }
    }
}

TEST_F(Parser, ExtractList) {
    parse_result r = parse("a, b, c", KO_PARSE_EVAL_INPUT);
    ko_parse_node_t list = ((ko_parse_node_struct_t *)r.tree.root)->nodes[0];
    ko_parse_node_t *nodes;
    ASSERT_EQ(ko_parse_node_extract_list(&list, RULE_testlist, &nodes), 3u);
    EXPECT_EQ(parse_test::tree_text(nodes[2]), "c");
    // Another kind, or a leaf: the node itself is the only element.
    EXPECT_EQ(ko_parse_node_extract_list(&list, RULE_exprlist, &nodes), 1u);
    EXPECT_EQ(nodes[0], list);
    ko_parse_node_t null_node = KO_PARSE_NODE_NULL;
    EXPECT_EQ(ko_parse_node_extract_list(&null_node, RULE_testlist, &nodes), 0u);
}

// With no memory left for its stacks the parser raises MemoryError and still frees the lexer.
TEST_F(Parser, NoMemoryForTheStacks) {
    const char *src = "x = 1\n";
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, src, strlen(src), 0);
    // Use up the heap with a chain of blocks that stays reachable from here.
    void **chain = nullptr;
    for (void **block; (block = (void **)m_malloc_maybe(16)) != nullptr;) {
        *block = chain;
        chain = block;
    }
    ko_obj_t exc = KO_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_parse(lex, KO_PARSE_FILE_INPUT);
        nlr_pop();
    } else {
        exc = (ko_obj_t)nlr.ret_val;
    }
    EXPECT_EQ(gc_nbytes(lex), 0u) << "lexer not freed";
    while (chain != nullptr) {
        void **next = (void **)*chain;
        m_free(chain);
        chain = next;
    }
    ASSERT_NE(exc, KO_OBJ_NULL) << "parsed without memory";
    // (Its message needs memory too: with none left the preallocated exception is used.)
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
}

size_t tree_bytes(const ko_parse_tree_t &tree) {
    size_t n = 0;
    for (ko_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
        n += c->alloc;
    }
    return n;
}

// Node memory of constants folded into a tuple is given back, so the tree holds little more
// than its live nodes; clearing the tree frees every chunk.
TEST_F(Parser, ChunkMemory) {
    parse_result folded = parse("(1.5, 2.5, 3.5)", KO_PARSE_EVAL_INPUT);
    ASSERT_EQ(folded.text, "#(1.5, 2.5, 3.5)");
    // const_object (12 bytes), eval_input_2 (8), eval_input with two children (16).
    EXPECT_EQ(tree_bytes(folded.tree), 36u);

    parse_result kept = parse("(1.5, 2.5, x)", KO_PARSE_EVAL_INPUT);
    ASSERT_EQ(kept.text, "atom_paren(testlist_comp(#1.5 #2.5 x))");
    // both const_objects are kept: 2 * 12 + testlist_comp 20 + atom_paren 12 + 8 + 16
    EXPECT_EQ(tree_bytes(kept.tree), 80u);

    ko_parse_chunk_t *first = kept.tree.chunk;
    ko_parse_tree_clear(&kept.tree);
    EXPECT_EQ(kept.tree.chunk, nullptr);
    EXPECT_EQ(gc_nbytes(first), 0u);
}

struct small_stack_parse {
    const char *src;
    ko_parse_tree_t tree;
    bool raised;
};

void *parse_on_this_thread(void *arg) {
    small_stack_parse *job = (small_stack_parse *)arg;
    char *saved_top = KO_STATE_THREAD(stack_top);
    KO_STATE_THREAD(stack_top) = thread_stack_top(); // the collector scans this stack
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_lexer_t *lex =
            ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, job->src, strlen(job->src), 0);
        job->tree = ko_parse(lex, KO_PARSE_EVAL_INPUT);
        nlr_pop();
    } else {
        job->raised = true;
    }
    KO_STATE_THREAD(stack_top) = saved_top;
    return nullptr;
}

// Parses on a thread whose whole machine stack is 128 KiB; the tree is printed (recursively)
// back on the test's own thread.
std::string parse_with_small_stack(const std::string &src) {
    small_stack_parse job{src.c_str(), {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, parse_on_this_thread, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (job.raised) {
        return "raised";
    }
    return parse_test::tree_text(((ko_parse_node_struct_t *)job.tree.root)->nodes[0]);
}

// Nesting costs heap for the explicit stacks, never machine stack: a depth that would overflow
// any recursive parser (some twenty rules deep per bracket) parses within a small stack.
TEST_F(Parser, DeepNestingUsesNoMachineStack) {
    const int depth = 500;
    std::string src = std::string(depth, '(') + "1" + std::string(depth, ')');
    EXPECT_EQ(parse_with_small_stack(src), "1");

    std::string list = std::string(depth, '[') + std::string(depth, ']');
    std::string inner = "atom_bracket(_)";
    for (int i = 1; i < depth; ++i) {
        inner = "atom_bracket(" + inner + ")";
    }
    EXPECT_EQ(parse_with_small_stack(list), inner);

    std::string neg = std::string(depth, '-') + "1";
    EXPECT_EQ(parse_with_small_stack(neg), "1");

    // Unbalanced or too deep for the heap: an error, never a crash.
    parse_result r = parse(std::string(20000, '('), KO_PARSE_FILE_INPUT);
    EXPECT_TRUE(r.raised);
    EXPECT_TRUE(r.exc_type == &ko_type_SyntaxError || r.exc_type == &ko_type_MemoryError) << r.text;
}

} // namespace
