// The lexer: turns source text into tokens for the parser, one token at a time.
//
// The lexer reads bytes through a reader (py/reader.h) into a window of three characters, chr0
// (current) to chr2, normalising CR and CR LF to LF and making sure the text ends with a newline.
// Layout is turned into NEWLINE, INDENT and DEDENT tokens with a stack of indentation columns;
// inside brackets newlines are white space. Adjacent string literals of the same kind are joined
// into one token, and an f-string becomes a plain format string followed by source text for a
// call of its format method, which is fed back through the window (fstring_args) and lexed as
// ordinary tokens. Malformed input never stops the lexer: it yields one of the error tokens
// (INVALID, DEDENT_MISMATCH, LONELY_STRING_OPEN) and the parser reports it. The only exception
// the lexer raises itself is NotImplementedError for the \N{...} escape (and MemoryError when
// its buffers cannot grow).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/reader.h"

// Token kinds. The numbering is relied on: the grammar tables store kinds in 12 bits, keyword
// kinds follow the keyword table, False/None/True are consecutive, and the compiler derives
// operator codes from kinds by subtraction.
enum ko_token_kind_t : uint8_t {
    KO_TOKEN_END, // 0
    KO_TOKEN_INVALID,
    KO_TOKEN_DEDENT_MISMATCH,
    KO_TOKEN_LONELY_STRING_OPEN,
    KO_TOKEN_MALFORMED_FSTRING, // kept in the numbering; never produced
    KO_TOKEN_NEWLINE,           // 5
    KO_TOKEN_INDENT,
    KO_TOKEN_DEDENT,

    KO_TOKEN_NAME, // 8
    KO_TOKEN_INTEGER,
    KO_TOKEN_FLOAT_OR_IMAG,
    KO_TOKEN_STRING,
    KO_TOKEN_BYTES,
    KO_TOKEN_ELLIPSIS,

    KO_TOKEN_KW_FALSE, // 14
    KO_TOKEN_KW_NONE,
    KO_TOKEN_KW_TRUE,
    KO_TOKEN_KW___DEBUG__,
    KO_TOKEN_KW_AND,
    KO_TOKEN_KW_AS,
    KO_TOKEN_KW_ASSERT,
    KO_TOKEN_KW_BREAK,
    KO_TOKEN_KW_CLASS,
    KO_TOKEN_KW_CONTINUE,
    KO_TOKEN_KW_DEF,
    KO_TOKEN_KW_DEL,
    KO_TOKEN_KW_ELIF,
    KO_TOKEN_KW_ELSE,
    KO_TOKEN_KW_EXCEPT,
    KO_TOKEN_KW_FINALLY,
    KO_TOKEN_KW_FOR,
    KO_TOKEN_KW_FROM,
    KO_TOKEN_KW_GLOBAL,
    KO_TOKEN_KW_IF,
    KO_TOKEN_KW_IMPORT,
    KO_TOKEN_KW_IN,
    KO_TOKEN_KW_IS,
    KO_TOKEN_KW_LAMBDA,
    KO_TOKEN_KW_NONLOCAL,
    KO_TOKEN_KW_NOT,
    KO_TOKEN_KW_OR,
    KO_TOKEN_KW_PASS,
    KO_TOKEN_KW_RAISE,
    KO_TOKEN_KW_RETURN,
    KO_TOKEN_KW_TRY,
    KO_TOKEN_KW_WHILE,
    KO_TOKEN_KW_WITH,
    KO_TOKEN_KW_YIELD, // 47

    KO_TOKEN_OP_ASSIGN, // 48, :=
    KO_TOKEN_OP_TILDE,
    KO_TOKEN_OP_LESS,
    KO_TOKEN_OP_MORE,
    KO_TOKEN_OP_DBL_EQUAL,
    KO_TOKEN_OP_LESS_EQUAL,
    KO_TOKEN_OP_MORE_EQUAL,
    KO_TOKEN_OP_NOT_EQUAL,
    KO_TOKEN_OP_PIPE,
    KO_TOKEN_OP_CARET,
    KO_TOKEN_OP_AMPERSAND,
    KO_TOKEN_OP_DBL_LESS,
    KO_TOKEN_OP_DBL_MORE,
    KO_TOKEN_OP_PLUS,
    KO_TOKEN_OP_MINUS,
    KO_TOKEN_OP_STAR,
    KO_TOKEN_OP_AT,
    KO_TOKEN_OP_DBL_SLASH,
    KO_TOKEN_OP_SLASH,
    KO_TOKEN_OP_PERCENT,
    KO_TOKEN_OP_DBL_STAR, // 68

    KO_TOKEN_DEL_PIPE_EQUAL, // 69
    KO_TOKEN_DEL_CARET_EQUAL,
    KO_TOKEN_DEL_AMPERSAND_EQUAL,
    KO_TOKEN_DEL_DBL_LESS_EQUAL,
    KO_TOKEN_DEL_DBL_MORE_EQUAL,
    KO_TOKEN_DEL_PLUS_EQUAL,
    KO_TOKEN_DEL_MINUS_EQUAL,
    KO_TOKEN_DEL_STAR_EQUAL,
    KO_TOKEN_DEL_AT_EQUAL,
    KO_TOKEN_DEL_DBL_SLASH_EQUAL,
    KO_TOKEN_DEL_SLASH_EQUAL,
    KO_TOKEN_DEL_PERCENT_EQUAL,
    KO_TOKEN_DEL_DBL_STAR_EQUAL, // 81

    KO_TOKEN_DEL_PAREN_OPEN, // 82
    KO_TOKEN_DEL_PAREN_CLOSE,
    KO_TOKEN_DEL_BRACKET_OPEN,
    KO_TOKEN_DEL_BRACKET_CLOSE,
    KO_TOKEN_DEL_BRACE_OPEN,
    KO_TOKEN_DEL_BRACE_CLOSE,
    KO_TOKEN_DEL_COMMA,
    KO_TOKEN_DEL_COLON,
    KO_TOKEN_DEL_PERIOD,
    KO_TOKEN_DEL_SEMICOLON,
    KO_TOKEN_DEL_EQUAL,      // plain =
    KO_TOKEN_DEL_MINUS_MORE, // 93, ->

    KO_TOKEN_NUMBER_OF, // 94: the count, not a token
};
static_assert(KO_TOKEN_KW_FALSE == 14 && KO_TOKEN_KW_YIELD == 47);
static_assert(KO_TOKEN_OP_ASSIGN == 48 && KO_TOKEN_OP_DBL_STAR == 68);
static_assert(KO_TOKEN_DEL_PIPE_EQUAL == 69 && KO_TOKEN_DEL_DBL_STAR_EQUAL == 81);
static_assert(KO_TOKEN_DEL_PAREN_OPEN == 82 && KO_TOKEN_NUMBER_OF == 94);
// The compiler maps operator tokens to operation codes by subtraction.
static_assert((int)KO_TOKEN_OP_DBL_LESS - 34 == (int)KO_BINARY_OP_LSHIFT);
static_assert((int)KO_TOKEN_OP_PERCENT - 34 == (int)KO_BINARY_OP_MODULO);
static_assert((int)KO_TOKEN_DEL_PIPE_EQUAL - 60 == (int)KO_BINARY_OP_INPLACE_OR);
static_assert((int)KO_TOKEN_DEL_DBL_STAR_EQUAL - 60 == (int)KO_BINARY_OP_INPLACE_POWER);
static_assert((int)KO_TOKEN_OP_MINUS - 61 == (int)KO_UNARY_OP_NEGATIVE);

// End of text in the character window.
#define KO_LEXER_EOF ((unichar)KO_READER_EOF)

// The lexer record. Callers read tok_kind, tok_line, tok_column, vstr and source_name directly.
struct ko_lexer_t {
    qstr source_name;   // file name or pseudo-name, for error messages
    ko_reader_t reader; // owned: closed by ko_lexer_free

    unichar chr0, chr1, chr2;                   // current character and the next two
    unichar chr0_saved, chr1_saved, chr2_saved; // window kept while f-string arguments are read

    size_t line;   // line of chr0, from 1
    size_t column; // column of chr0, from 1 (tabs advance to 8k + 1)

    ko_int_t emit_dent;            // pending INDENT (> 0) or DEDENT (< 0) tokens
    ko_int_t nested_bracket_level; // open ( [ {

    size_t alloc_indent_level; // capacity of indent_level
    size_t num_indent_level;   // depth of indent_level (at least 1)
    uint16_t *indent_level;    // column - 1 of each open block; the bottom entry is 0

    size_t tok_line; // where the current token starts
    size_t tok_column;
    ko_token_kind_t tok_kind; // the current token
    vstr_t vstr;              // its text: name, number, or literal contents after escapes
    vstr_t fstring_args;      // pending ".format(...)" source text of f-strings
    size_t fstring_args_idx;  // read position in fstring_args while it is lexed; 0 when not
};

// A lexer over `reader` (ownership passes to the lexer), primed with its first token.
ko_lexer_t *ko_lexer_new(qstr src_name, ko_reader_t reader);
// A lexer over str[0..len); free_len as for ko_reader_new_mem.
ko_lexer_t *ko_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// A lexer over a file of the filesystem; the file name is the source name.
ko_lexer_t *ko_lexer_new_from_file(qstr filename);
void ko_lexer_free(ko_lexer_t *lex);
// Makes the next token current.
void ko_lexer_to_next(ko_lexer_t *lex);
