// The lexer's token streams: layout (indentation, continuation, line ends), every literal form
// and escape, joined literals, f-strings, numbers, operators, keywords and the error tokens.
#include "parse_print.h"

using parse_test::lex_all;

namespace {

struct lex_case {
    const char *src;
    const char *tokens;
};

class Lexer : public parse_test::Fixture {};

void check_table(const lex_case *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(lex_all(cases[i].src), cases[i].tokens) << "source: " << cases[i].src;
    }
}

TEST_F(Lexer, Layout) {
    static const lex_case cases[] = {
        // Empty sources and sources of only blank lines and comments.
        {"", "NEWLINE END"},
        {"\n\n", "NEWLINE END"},
        {"# only a comment", "NEWLINE END"},
        {"\n\n# c\nx # c\n\n", "NEWLINE x NEWLINE END"},
        // A missing final newline is supplied.
        {"x", "x NEWLINE END"},
        {"x\n", "x NEWLINE END"},
        // CR LF and lone CR are line ends.
        {"a\r\nb\rc", "a NEWLINE b NEWLINE c NEWLINE END"},
        {"a\r\r\nb", "a NEWLINE b NEWLINE END"},
        // Blocks open and close with INDENT and DEDENT; all close at the end.
        {"if x:\n    y\nz\n", "if x : NEWLINE INDENT y NEWLINE DEDENT z NEWLINE END"},
        {"a:\n b:\n  c\nd",
         "a : NEWLINE INDENT b : NEWLINE INDENT c NEWLINE DEDENT DEDENT d NEWLINE END"},
        {"a:\n b:\n  c", "a : NEWLINE INDENT b : NEWLINE INDENT c NEWLINE DEDENT DEDENT END"},
        // Blank and comment lines inside a block do not count for indentation.
        {"a:\n  b\n\n# x\n      # y\n  c\n", "a : NEWLINE INDENT b NEWLINE c NEWLINE DEDENT END"},
        // A tab advances to the next column 8k + 1, so a tab equals eight spaces here...
        {"a:\n\tb\n        c\n", "a : NEWLINE INDENT b NEWLINE c NEWLINE DEDENT END"},
        // ... and four spaces then a tab too.
        {"a:\n    \tb\n\tc\n", "a : NEWLINE INDENT b NEWLINE c NEWLINE DEDENT END"},
        // A dedent to a column no open block has.
        {"if x:\n    y\n  z\n", "if x : NEWLINE INDENT y DEDENT_MISMATCH DEDENT z NEWLINE END"},
        // An indented first line makes the first token INDENT.
        {"  x\n", "INDENT NEWLINE END"},
        // Brackets join lines; so does a backslash before the newline.
        {"x = (1,\n 2)\n", "x = ( INT(1) , INT(2) ) NEWLINE END"},
        {"x = [\n  1\n    ]\ny", "x = [ INT(1) ] NEWLINE y NEWLINE END"},
        {"x = 1 + \\\n  2\n", "x = INT(1) + INT(2) NEWLINE END"},
        {"f(a, # c\n  b)", "f ( a , b ) NEWLINE END"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases));
}

TEST_F(Lexer, StringLiterals) {
    static const lex_case cases[] = {
        {"'abc'", "STR('abc') NEWLINE END"},
        {"\"a'b\"", "STR('a\\'b') NEWLINE END"},
        {"''", "STR('') NEWLINE END"},
        {"'''a\nb'''", "STR('a\\x0ab') NEWLINE END"},
        {"\"\"\"x\"y\"\"z\"\"\"", "STR('x\"y\"\"z') NEWLINE END"},
        // Simple escapes.
        {"'\\\\ \\' \\\" \\a\\b\\f\\n\\r\\t\\v'",
         "STR('\\\\ \\' \" \\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b') NEWLINE END"},
        // Octal, hex and code point escapes; str gets UTF-8.
        {"'\\101\\7\\0101'", "STR('A\\x07\\x081') NEWLINE END"},
        {"'\\x41\\xe9'", "STR('A\\xc3\\xa9') NEWLINE END"},
        {"'\\u00e9\\U0001F600'", "STR('\\xc3\\xa9\\xf0\\x9f\\x98\\x80') NEWLINE END"},
        // Unknown escapes keep the backslash; backslash-newline disappears.
        {"'\\q\\d'", "STR('\\\\q\\\\d') NEWLINE END"},
        {"'a\\\nb'", "STR('ab') NEWLINE END"},
        // Raw literals keep everything, including an escaped quote.
        {"r'\\n\\''", "STR('\\\\n\\\\\\'') NEWLINE END"},
        {"rb'\\x41'", "BYTES('\\\\x41') NEWLINE END"},
        {"br'\\x41'", "BYTES('\\\\x41') NEWLINE END"},
        {"u'x'", "STR('x') NEWLINE END"},
        // Bytes: escapes give single bytes; \u and \U are not escapes; raw bytes pass.
        {"b'\\x41\\xff\\377'", "BYTES('A\\xff\\xff') NEWLINE END"},
        {"b'\\u12\\U1'", "BYTES('\\\\u12\\\\U1') NEWLINE END"},
        {"b'\xc3\xa9'", "BYTES('\\xc3\\xa9') NEWLINE END"},
        // Adjacent literals of one kind join, also across bracketed lines.
        {"'a' \"b\" '''c'''", "STR('abc') NEWLINE END"},
        {"('a'\n 'b')", "( STR('ab') ) NEWLINE END"},
        {"'a'\n'b'", "STR('a') NEWLINE STR('b') NEWLINE END"},
        {"'a' b'c' b'd' 'e'", "STR('a') BYTES('cd') STR('e') NEWLINE END"},
        // Prefixes are lower case only.
        {"B'x'", "B STR('x') NEWLINE END"},
        {"R'x'", "R STR('x') NEWLINE END"},
        {"bx'y'", "bx STR('y') NEWLINE END"},
        // Malformed literals.
        {"'\\x4'", "INVALID NEWLINE END"},
        {"'\\xg0'", "INVALID NEWLINE END"},
        {"'\\u12'", "INVALID NEWLINE END"},
        {"'\\U00110000'", "INVALID NEWLINE END"},
        {"b'\\777'", "INVALID NEWLINE END"},
        {"'abc\nx", "LONELY NEWLINE x NEWLINE END"},
        {"'''abc\n", "LONELY END"},
        {"'abc", "LONELY NEWLINE END"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases));
}

TEST_F(Lexer, NameEscapeRaisesNotImplementedError) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex_all("'\\N{BULLET}'");
        nlr_pop();
        FAIL() << "\\N did not raise";
    } else {
        EXPECT_EQ(ko_obj_get_type((ko_obj_t)nlr.ret_val), &ko_type_NotImplementedError);
    }
}

TEST_F(Lexer, FStrings) {
    static const lex_case cases[] = {
        {"f'a{x!r:>5}b'", "STR('a{!r:>5}b') . format ( ( x ) , ) NEWLINE END"},
        {"f'{x=}'", "STR('x={}') . format ( ( x ) , ) NEWLINE END"},
        {"f'{x + 1:{w}}'", "STR('{:{}}') . format ( ( x + INT(1) ) , ( w ) , ) NEWLINE END"},
        {"f'{d[\"k\"]}'", "STR('{}') . format ( ( d [ STR('k') ] ) , ) NEWLINE END"},
        {"f'{a!=b}'", "STR('{}') . format ( ( a != b ) , ) NEWLINE END"},
        {"f'{a!s}'", "STR('{!s}') . format ( ( a ) , ) NEWLINE END"},
        // Doubled braces stay doubled: the text is a format string.
        {"f'{{x}}'", "STR('{{x}}') . format ( ) NEWLINE END"},
        // Adjacent f-strings share one argument list; a plain part joins as it is.
        {"f'{a}' f'{b}' 'c'", "STR('{}{}c') . format ( ( a ) , ( b ) , ) NEWLINE END"},
        {"rf'\\n{x}'", "STR('\\\\n{}') . format ( ( x ) , ) NEWLINE END"},
        // The arguments come before the tokens after the literal.
        {"y = f'{x}' + z", "y = STR('{}') . format ( ( x ) , ) + z NEWLINE END"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases));
    // A field left open runs to the end of the text.
    EXPECT_EQ(lex_all("f'{x'", 1), "LONELY");
    // f-strings do not nest: one inside a field is an invalid token, also when lexing goes on
    // past an earlier error (the field's text must not feed on itself).
    EXPECT_EQ(lex_all("f'{f\"{x}\"}'"), "STR('{}') . format ( ( INVALID ) , ) NEWLINE END");
    EXPECT_EQ(lex_all("f\"{f\"{"), "LONELY . format ( ( LONELY ) , ) END");
}

TEST_F(Lexer, Numbers) {
    static const lex_case cases[] = {
        {"0x1e5 0X1F 0b101 0o17", "INT(0x1e5) INT(0X1F) INT(0b101) INT(0o17) NEWLINE END"},
        {"1e5 1E+5 2e-3 1.5 .5 5. 1j 2.5J",
         "NUM(1e5) NUM(1e+5) NUM(2e-3) NUM(1.5) NUM(.5) NUM(5.) NUM(1j) NUM(2.5J) NEWLINE END"},
        {"1_000 0x_ff 1_0.5", "INT(1000) INT(0xff) NUM(10.5) NEWLINE END"},
        // The text is checked only by the number parser.
        {"1abc 0x1.5", "INT(1abc) NUM(0x1.5) NEWLINE END"},
        {"x.5", "x NUM(.5) NEWLINE END"},
        {"1 .x", "INT(1) . x NEWLINE END"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases));
}

TEST_F(Lexer, OperatorsAndDelimiters) {
    static const lex_case cases[] = {
        {"a->b", "a -> b NEWLINE END"},
        {"a<<=1", "a <<= INT(1) NEWLINE END"},
        {"a=>b", "a = > b NEWLINE END"},
        {"< <= << <<= > >= >> >>=", "< <= << <<= > >= >> >>= NEWLINE END"},
        {"* *= ** **= / /= // //=", "* *= ** **= / /= // //= NEWLINE END"},
        {"+ += - -= -> & &= | |= % %= ^ ^= @ @= = ==",
         "+ += - -= -> & &= | |= % %= ^ ^= @ @= = == NEWLINE END"},
        {"()[]{},;~: := .", "( ) [ ] { } , ; ~ : := . NEWLINE END"},
        {"a != b", "a != b NEWLINE END"},
        {"...", "... NEWLINE END"},
        {"..", ". . NEWLINE END"},
        {"a ! b", "a INVALID b NEWLINE END"},
        {"$ ? `", "INVALID INVALID INVALID NEWLINE END"},
        {"a\x01"
         "b",
         "a INVALID b NEWLINE END"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases));
}

TEST_F(Lexer, KeywordsAndNames) {
    static const lex_case cases[] = {
        {"False None True and as assert break class continue def del elif else except finally",
         "False None True and as assert break class continue def del elif else except finally "
         "NEWLINE END"},
        {"for from global if import in is lambda nonlocal not or pass raise return try while with "
         "yield",
         "for from global if import in is lambda nonlocal not or pass raise return try while with "
         "yield NEWLINE END"},
        // Names that only start like keywords, and UTF-8 names.
        {"iff _if If yields x1 _ caf\xc3\xa9", "iff _if If yields x1 _ caf\xc3\xa9 NEWLINE END"},
        {"__debug__", "True NEWLINE END"},
    };
    check_table(cases, KO_ARRAY_SIZE(cases));
}

TEST_F(Lexer, DebugIsFalseWhenOptimising) {
    KO_STATE_VM(ko_optimise_value) = 1;
    EXPECT_EQ(lex_all("__debug__"), "False NEWLINE END");
}

TEST_F(Lexer, TokenPositions) {
    const char *src = "if a:\n\tb = 'x' \\\n  + c\n";
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, src, strlen(src), 0);
    struct {
        ko_token_kind_t kind;
        size_t line, column;
    } expect[] = {
        {KO_TOKEN_KW_IF, 1, 1},      {KO_TOKEN_NAME, 1, 4},    {KO_TOKEN_DEL_COLON, 1, 5},
        {KO_TOKEN_NEWLINE, 1, 6},    {KO_TOKEN_INDENT, 2, 9},  {KO_TOKEN_NAME, 2, 9},
        {KO_TOKEN_DEL_EQUAL, 2, 11}, {KO_TOKEN_STRING, 2, 13}, {KO_TOKEN_OP_PLUS, 3, 3},
        {KO_TOKEN_NAME, 3, 5},       {KO_TOKEN_NEWLINE, 3, 6}, {KO_TOKEN_DEDENT, 4, 1},
        {KO_TOKEN_END, 4, 1},
    };
    for (auto &e : expect) {
        EXPECT_EQ(lex->tok_kind, e.kind) << "token at " << e.line << ":" << e.column;
        EXPECT_EQ(lex->tok_line, e.line) << "kind " << (int)e.kind;
        EXPECT_EQ(lex->tok_column, e.column) << "kind " << (int)e.kind;
        ko_lexer_to_next(lex);
    }
    ko_lexer_free(lex);
}

// The reader frees text it owns when the lexer is freed, and never text it was only lent.
TEST_F(Lexer, ReaderOwnership) {
    char *owned = m_new(char, 8);
    memcpy(owned, "x = 1\n", 6);
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, owned, 6, 8);
    ko_lexer_free(lex);
    EXPECT_EQ(gc_nbytes(owned), 0u) << "owned text was not freed";

    char *lent = m_new(char, 8);
    memcpy(lent, "x = 1\n", 6);
    lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, lent, 6, 0);
    ko_lexer_free(lex);
    EXPECT_NE(gc_nbytes(lent), 0u) << "lent text was freed";

    static const char rom[] = "x";
    lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, rom, 1, KO_READER_IS_ROM);
    ko_lexer_free(lex); // must not try to free read-only text
}

// Many nested blocks grow the indentation stack past its first allocation.
TEST_F(Lexer, DeepIndentation) {
    std::string src, expect;
    const int depth = 40;
    for (int i = 0; i < depth; ++i) {
        src += std::string(i, ' ') + "a:\n";
        expect += std::string(i ? "INDENT " : "") + "a : NEWLINE ";
    }
    src += std::string(depth, ' ') + "b\n";
    expect += "INDENT b NEWLINE";
    for (int i = 0; i < depth; ++i) {
        expect += " DEDENT";
    }
    expect += " END";
    EXPECT_EQ(lex_all(src, 10000), expect);
}

} // namespace
