// Test helpers for the lexer and the parser: a fresh interpreter heap per test, and compact
// printed forms of token streams and parse trees that tables of cases can compare against.
//
// Token stream: tokens separated by spaces. Operators and keywords are spelled as in the source
// ("+=", "def"); NAME, INTEGER and FLOAT_OR_IMAG print their text (NAME as is, numbers as
// INT(text) and NUM(text)); STRING and BYTES print STR('...') and BYTES('...') with non-printable
// bytes as \xNN; layout and error tokens print their kind names (NEWLINE, INDENT, DEDENT, END,
// INVALID, DEDENT_MISMATCH, LONELY).
//
// Parse tree: a rule node prints as name(child child ...); null as _; an identifier as its name;
// a small int as its decimal value; a string leaf as '...'; a token leaf as its spelling; a
// const_object as # followed by the object's repr (floats with %g).
#pragma once

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/thread_stack.h"

namespace parse_test {

// A fresh interpreter state over a static heap for every test.
class Fixture : public ::testing::Test {
  protected:
    alignas(16) static inline uint8_t heap_mem[256 * 1024];
    alignas(8) static inline uint8_t pystack_mem[2048];
    void SetUp() override {
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        KO_STATE_THREAD(stack_top) = thread_stack_top();
        KO_STATE_THREAD(stack_limit) = 1024 * 1024;
        ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
        qstr_init();
    }
    void TearDown() override { gc_deinit(); }
};

inline std::string quote_bytes(const char *s, size_t len) {
    std::string out = "'";
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += (char)c;
        } else if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out + "'";
}

// Spelling of operator and keyword tokens, indexed by kind from KO_TOKEN_KW_FALSE on.
inline const char *token_spelling(size_t kind) {
    static const char *const spell[] = {
        "False",    "None",  "True",   "__debug__", "and",   "as",     "assert",   "break", "class",
        "continue", "def",   "del",    "elif",      "else",  "except", "finally",  "for",   "from",
        "global",   "if",    "import", "in",        "is",    "lambda", "nonlocal", "not",   "or",
        "pass",     "raise", "return", "try",       "while", "with",   "yield",    ":=",    "~",
        "<",        ">",     "==",     "<=",        ">=",    "!=",     "|",        "^",     "&",
        "<<",       ">>",    "+",      "-",         "*",     "@",      "//",       "/",     "%",
        "**",       "|=",    "^=",     "&=",        "<<=",   ">>=",    "+=",       "-=",    "*=",
        "@=",       "//=",   "/=",     "%=",        "**=",   "(",      ")",        "[",     "]",
        "{",        "}",     ",",      ":",         ".",     ";",      "=",        "->",
    };
    static_assert(sizeof(spell) / sizeof(spell[0]) == KO_TOKEN_NUMBER_OF - KO_TOKEN_KW_FALSE);
    static const char *const special[] = {
        "END",           "INVALID", "DEDENT_MISMATCH", "LONELY", "MALFORMED_FSTRING",
        "NEWLINE",       "INDENT",  "DEDENT",          "NAME",   "INTEGER",
        "FLOAT_OR_IMAG", "STRING",  "BYTES",           "...",
    };
    if (kind < KO_TOKEN_KW_FALSE) {
        return special[kind];
    }
    return spell[kind - KO_TOKEN_KW_FALSE];
}

inline std::string token_text(const ko_lexer_t *lex) {
    const char *s = lex->vstr.buf;
    size_t len = lex->vstr.len;
    switch (lex->tok_kind) {
        case KO_TOKEN_NAME: return std::string(s, len);
        case KO_TOKEN_INTEGER: return "INT(" + std::string(s, len) + ")";
        case KO_TOKEN_FLOAT_OR_IMAG: return "NUM(" + std::string(s, len) + ")";
        case KO_TOKEN_STRING: return "STR(" + quote_bytes(s, len) + ")";
        case KO_TOKEN_BYTES: return "BYTES(" + quote_bytes(s, len) + ")";
        default: return token_spelling(lex->tok_kind);
    }
}

// Lexes src to the end (or at most max_tokens tokens) and prints the stream.
inline std::string lex_all(const std::string &src, size_t max_tokens = 1000) {
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    std::string out;
    for (size_t n = 0; n < max_tokens; ++n) {
        if (!out.empty()) {
            out += ' ';
        }
        out += token_text(lex);
        if (lex->tok_kind == KO_TOKEN_END) {
            break;
        }
        ko_lexer_to_next(lex);
    }
    ko_lexer_free(lex);
    return out;
}

inline void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

inline std::string obj_print(ko_obj_t o, ko_print_kind_t kind) {
    if (ko_obj_is_float(o)) {
        char buf[32];
        snprintf(buf, sizeof(buf), "%g", (double)ko_obj_float_get(o));
        return buf;
    }
    vstr_t vstr;
    vstr_init(&vstr, 16);
    ko_print_t print = {&vstr, vstr_print_strn};
    ko_obj_print_helper(&print, o, kind);
    std::string out(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return out;
}
inline std::string obj_repr(ko_obj_t o) {
    return obj_print(o, PRINT_REPR);
}

inline std::string tree_text(ko_parse_node_t pn) {
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        return "_";
    }
    if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
        return std::to_string((long)KO_PARSE_NODE_LEAF_SMALL_INT(pn));
    }
    if (KO_PARSE_NODE_IS_ID(pn)) {
        return qstr_str(KO_PARSE_NODE_LEAF_ARG(pn));
    }
    if (KO_PARSE_NODE_IS_STRING(pn)) {
        size_t len;
        const uint8_t *data = qstr_data(KO_PARSE_NODE_LEAF_ARG(pn), &len);
        return quote_bytes((const char *)data, len);
    }
    if (KO_PARSE_NODE_IS_TOKEN(pn)) {
        return token_spelling(KO_PARSE_NODE_LEAF_ARG(pn));
    }
    const ko_parse_node_struct_t *pns = (const ko_parse_node_struct_t *)pn;
    size_t kind = KO_PARSE_NODE_STRUCT_KIND(pns);
    if (kind == RULE_const_object) {
        return "#" + obj_repr((ko_obj_t)pns->nodes[0]);
    }
    std::string out = ko_rule_names[kind];
    out += '(';
    for (size_t i = 0; i < KO_PARSE_NODE_STRUCT_NUM_NODES(pns); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += tree_text(pns->nodes[i]);
    }
    return out + ')';
}

// The outcome of parsing: the printed tree, or the exception's type, message and line.
struct parse_result {
    ko_parse_tree_t tree{};
    std::string text; // printed tree, or "ExcType: message"
    size_t line = 0;  // line of the exception's traceback entry
    bool raised = false;
    const ko_obj_type_t *exc_type = nullptr;
};

inline parse_result parse(const std::string &src, ko_parse_input_kind_t kind) {
    parse_result r;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_lexer_t *lex =
            ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        ko_parse_tree_t tree = ko_parse(lex, kind);
        ko_parse_node_t root = tree.root;
        // Expressions end in eval_input(expr, eval_input_2()); show only the expression.
        if (kind == KO_PARSE_EVAL_INPUT && KO_PARSE_NODE_IS_STRUCT_KIND(root, RULE_eval_input)) {
            root = ((ko_parse_node_struct_t *)root)->nodes[0];
        }
        r.text = tree_text(root);
        r.tree = tree;
        nlr_pop();
    } else {
        ko_obj_t exc = (ko_obj_t)nlr.ret_val;
        r.raised = true;
        r.exc_type = ko_obj_get_type(exc);
        r.text = std::string(qstr_str(r.exc_type->name)) + ": " + obj_print(exc, PRINT_STR);
        size_t n;
        size_t *values;
        ko_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3) {
            r.line = values[1];
        }
    }
    return r;
}

} // namespace parse_test
