// The lexer: source bytes in, one token at a time out (see py/lexer.h for the model).
// Characters are handled as bytes; only ASCII is classified, so UTF-8 text passes through names
// and literals unchanged.
#include "py/lexer.h"

#include "py/runtime.h"
#include "py/state.h"

#define INDENT_LEVEL_INIT (10)
#define INDENT_LEVEL_GROW (8)
#define TOKEN_TEXT_INIT   (32)

// ---------------------------------------------------------------------------------------------
// Character tests on the window

static inline bool is_end(const ko_lexer_t *lex) {
    return lex->chr0 == KO_LEXER_EOF;
}
static inline bool is_char(const ko_lexer_t *lex, unichar c) {
    return lex->chr0 == c;
}
static inline bool is_char_or(const ko_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr0 == c1 || lex->chr0 == c2;
}
static inline bool is_char_following(const ko_lexer_t *lex, unichar c) {
    return lex->chr1 == c;
}

static inline bool ascii_is_digit(unichar c) {
    return c >= '0' && c <= '9';
}
static inline bool ascii_is_alpha(unichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
static inline bool ascii_is_xdigit(unichar c) {
    return ascii_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static inline unsigned xdigit_value(unichar c) {
    return ascii_is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
static inline bool is_space(unichar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static inline bool is_quote(unichar c) {
    return c == '\'' || c == '"';
}
// Bytes above 127 are taken as parts of names so that UTF-8 identifiers pass.
static inline bool is_head_of_identifier(unichar c) {
    return ascii_is_alpha(c) || c == '_' || (c >= 0x80 && c != KO_LEXER_EOF);
}
static inline bool is_tail_of_identifier(unichar c) {
    return is_head_of_identifier(c) || ascii_is_digit(c);
}

// ---------------------------------------------------------------------------------------------
// Advancing the window

// A character of the injected f-string argument text; 0 marks its end.
static unichar read_fstring_char(const ko_lexer_t *lex, size_t idx) {
    return idx < lex->fstring_args.len ? (uint8_t)lex->fstring_args.buf[idx] : 0;
}

static unichar read_source_char(ko_lexer_t *lex) {
    if (lex->fstring_args_idx != 0) {
        return read_fstring_char(lex, lex->fstring_args_idx++);
    }
    return (unichar)lex->reader.readbyte(lex->reader.data);
}

static void next_char(ko_lexer_t *lex) {
    if (lex->fstring_args_idx != 0) {
        // Injected text has no place in the source: its tokens take the position of the
        // character after the f-string, and a newline in it does not count as a line.
    } else if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = read_source_char(lex);

    if (lex->chr0 == 0 && lex->fstring_args_idx != 0) {
        // The injected text is used up: go back to the source where it was left.
        vstr_reset(&lex->fstring_args);
        lex->fstring_args_idx = 0;
        lex->chr0 = lex->chr0_saved;
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
    }

    // CR LF and lone CR both become LF.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_source_char(lex);
        }
    }

    // Every source ends with a newline.
    if (lex->chr2 == KO_LEXER_EOF && lex->chr1 != KO_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

static void indent_push(ko_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
                                    lex->alloc_indent_level + INDENT_LEVEL_GROW);
        lex->alloc_indent_level += INDENT_LEVEL_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

static inline size_t indent_top(const ko_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

// Skips spaces, comments and line continuations. Returns true when it stopped at a newline that
// ends a logical line (only with stop_at_newline, outside brackets); the newline is left in chr0.
static bool skip_whitespace(ko_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_char(lex, '\n')) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_space(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            while (!is_end(lex) && !is_char(lex, '\n')) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && is_char_following(lex, '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// String and bytes literals

// A literal starts at a quote or at a lower-case prefix directly followed by a quote.
static bool is_string_or_bytes(const ko_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    if (is_quote(c0)) {
        return true;
    }
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && is_quote(c1)) {
        return true;
    }
    if (((c0 == 'b' && c1 == 'r') || (c0 == 'f' && c1 == 'r') || (c0 == 'r' && c1 == 'b') ||
         (c0 == 'r' && c1 == 'f')) &&
        is_quote(c2)) {
        return true;
    }
    return false;
}

// Reads exactly num_digits hex digits following chr0. On success chr0 is the last digit; on
// failure the offending character has not been consumed.
static bool get_hex(ko_lexer_t *lex, size_t num_digits, ko_uint_t *result) {
    ko_uint_t num = 0;
    while (num_digits-- != 0) {
        if (!ascii_is_xdigit(lex->chr1)) {
            return false;
        }
        next_char(lex);
        num = (num << 4) + xdigit_value(lex->chr0);
    }
    *result = num;
    return true;
}

// Copies one replacement field of an f-string: the expression goes to fstring_args as "(expr),",
// the string gets "{" (and "expr=" for a self-documenting field). Leaves chr0 at the character
// that ended the expression, which the caller copies as ordinary text.
static void parse_fstring_field(ko_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, '(');
    next_char(lex); // the '{'
    size_t expr_start = lex->fstring_args.len;
    ko_int_t depth = 0;
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (depth <= 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') &&
                (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        vstr_add_byte(&lex->fstring_args, (uint8_t)c);
        next_char(lex);
    }
    size_t expr_len = lex->fstring_args.len - expr_start;
    if (expr_len > 0 && lex->fstring_args.buf[lex->fstring_args.len - 1] == '=') {
        // {x=} shows the expression text before its value.
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + expr_start, expr_len);
        vstr_cut_tail_bytes(&lex->fstring_args, 1);
    }
    vstr_add_strn(&lex->fstring_args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
}

// Decodes the escape whose backslash has just been consumed (chr0 is the character after it).
// Returns false when the escape is malformed.
static bool parse_escape(ko_lexer_t *lex, bool is_bytes) {
    unichar c = lex->chr0;
    switch (c) {
        case KO_LEXER_EOF: return true;
        case '\n': return true; // line continuation inside the literal
        case '\\':
        case '\'':
        case '"': break;
        case 'a': c = 0x07; break;
        case 'b': c = 0x08; break;
        case 'f': c = 0x0c; break;
        case 'n': c = 0x0a; break;
        case 'r': c = 0x0d; break;
        case 't': c = 0x09; break;
        case 'v': c = 0x0b; break;
        case 'N': ko_raise_NotImplementedError(KO_ERROR_TEXT("unicode name escapes"));
        case 'x':
        case 'u':
        case 'U': {
            if (c != 'x' && is_bytes) {
                // \u and \U are no escapes in bytes literals.
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                return true;
            }
            ko_uint_t num;
            if (!get_hex(lex, c == 'x' ? 2 : c == 'u' ? 4 : 8, &num)) {
                return false;
            }
            c = (unichar)num;
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                unichar num = c - '0';
                for (int n = 1; n < 3 && lex->chr1 >= '0' && lex->chr1 <= '7'; ++n) {
                    next_char(lex);
                    num = num * 8 + (lex->chr0 - '0');
                }
                c = num;
                break;
            }
            // Unknown escapes stay as they are.
            vstr_add_byte(&lex->vstr, '\\');
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            return true;
    }
    if (is_bytes) {
        if (c > 0xff) {
            return false;
        }
        vstr_add_byte(&lex->vstr, (uint8_t)c);
    } else {
        if (c >= 0x110000) {
            return false;
        }
        vstr_add_char(&lex->vstr, c);
    }
    return true;
}

// Reads the string and bytes literals of one token, joining adjacent literals of the same kind.
static void parse_string_literals(ko_lexer_t *lex) {
    ko_token_kind_t kind = KO_TOKEN_END;
    bool invalid = false;
    bool lonely = false;
    do {
        bool is_raw = false, is_bytes = false, is_fstring = false;
        size_t n_prefix = 0;
        unichar c0 = lex->chr0, c1 = lex->chr1;
        if (!is_quote(c0)) {
            n_prefix = is_quote(c1) ? 1 : 2;
            for (size_t k = 0; k < n_prefix; ++k) {
                unichar p = k == 0 ? c0 : c1;
                is_bytes |= p == 'b';
                is_raw |= p == 'r';
                is_fstring |= p == 'f';
            }
        }
        ko_token_kind_t this_kind = is_bytes ? KO_TOKEN_BYTES : KO_TOKEN_STRING;
        if (kind == KO_TOKEN_END) {
            kind = this_kind;
        } else if (kind != this_kind) {
            break; // a literal of the other kind starts the next token
        }
        for (size_t k = 0; k < n_prefix; ++k) {
            next_char(lex);
        }

        unichar quote = lex->chr0;
        next_char(lex);
        size_t num_quotes = 1;
        if (is_char(lex, quote) && is_char_following(lex, quote)) {
            next_char(lex);
            next_char(lex);
            num_quotes = 3;
        }
        if (is_fstring && lex->fstring_args_idx != 0) {
            // An f-string inside an f-string's field: its arguments would have to go into the
            // text being read. Read it as a plain literal and report the token as invalid.
            is_fstring = false;
            invalid = true;
        }
        if (is_fstring && lex->fstring_args.len == 0) {
            vstr_add_str(&lex->fstring_args, ".format(");
        }

        size_t n_closing = 0;
        while (!is_end(lex) && (num_quotes > 1 || !is_char(lex, '\n')) && n_closing < num_quotes) {
            if (is_char(lex, quote)) {
                n_closing += 1;
                vstr_add_byte(&lex->vstr, (uint8_t)quote);
                next_char(lex);
                continue;
            }
            n_closing = 0;
            if (is_fstring && is_char(lex, '{')) {
                if (is_char_following(lex, '{')) {
                    vstr_add_strn(&lex->vstr, "{{", 2); // stays doubled in the format string
                    next_char(lex);
                    next_char(lex);
                } else {
                    parse_fstring_field(lex);
                }
                continue;
            }
            if (is_char(lex, '\\')) {
                next_char(lex);
                if (is_raw) {
                    vstr_add_byte(&lex->vstr, '\\');
                    if (!is_end(lex)) {
                        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                    }
                } else if (!parse_escape(lex, is_bytes)) {
                    invalid = true;
                }
            } else {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
            }
            if (!is_end(lex)) {
                next_char(lex);
            }
        }
        if (n_closing < num_quotes) {
            lonely = true;
            break;
        }
        vstr_cut_tail_bytes(&lex->vstr, n_closing);

        // Another literal may follow on the same logical line.
        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));

    lex->tok_kind = lonely ? KO_TOKEN_LONELY_STRING_OPEN : invalid ? KO_TOKEN_INVALID : kind;
}

// ---------------------------------------------------------------------------------------------
// Names, numbers, operators

// Sorted byte-wise; entry i is token kind KO_TOKEN_KW_FALSE + i.
static constexpr const char *const tok_kw[] = {
    "False",    "None",  "True",   "__debug__", "and",   "as",     "assert",   "break", "class",
    "continue", "def",   "del",    "elif",      "else",  "except", "finally",  "for",   "from",
    "global",   "if",    "import", "in",        "is",    "lambda", "nonlocal", "not",   "or",
    "pass",     "raise", "return", "try",       "while", "with",   "yield",
};
static_assert(sizeof(tok_kw) / sizeof(tok_kw[0]) == KO_TOKEN_KW_YIELD - KO_TOKEN_KW_FALSE + 1);

// Operators: a plain character is a base entry; 'e' or 'c' and a character continue the entry
// before. 'e': if the character follows, take it and stop, else try the next continuation.
// 'c': if the character follows, take it and go on with the next continuations, else stop.
// The final '!' and '.' are handled by hand.
static const char tok_enc[] =
    "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

static const uint8_t tok_enc_kind[] = {
    KO_TOKEN_DEL_PAREN_OPEN,
    KO_TOKEN_DEL_PAREN_CLOSE,
    KO_TOKEN_DEL_BRACKET_OPEN,
    KO_TOKEN_DEL_BRACKET_CLOSE,
    KO_TOKEN_DEL_BRACE_OPEN,
    KO_TOKEN_DEL_BRACE_CLOSE,
    KO_TOKEN_DEL_COMMA,
    KO_TOKEN_DEL_SEMICOLON,
    KO_TOKEN_OP_TILDE,
    KO_TOKEN_DEL_COLON,
    KO_TOKEN_OP_ASSIGN,
    KO_TOKEN_OP_LESS,
    KO_TOKEN_OP_LESS_EQUAL,
    KO_TOKEN_OP_DBL_LESS,
    KO_TOKEN_DEL_DBL_LESS_EQUAL,
    KO_TOKEN_OP_MORE,
    KO_TOKEN_OP_MORE_EQUAL,
    KO_TOKEN_OP_DBL_MORE,
    KO_TOKEN_DEL_DBL_MORE_EQUAL,
    KO_TOKEN_OP_STAR,
    KO_TOKEN_DEL_STAR_EQUAL,
    KO_TOKEN_OP_DBL_STAR,
    KO_TOKEN_DEL_DBL_STAR_EQUAL,
    KO_TOKEN_OP_PLUS,
    KO_TOKEN_DEL_PLUS_EQUAL,
    KO_TOKEN_OP_MINUS,
    KO_TOKEN_DEL_MINUS_EQUAL,
    KO_TOKEN_DEL_MINUS_MORE,
    KO_TOKEN_OP_AMPERSAND,
    KO_TOKEN_DEL_AMPERSAND_EQUAL,
    KO_TOKEN_OP_PIPE,
    KO_TOKEN_DEL_PIPE_EQUAL,
    KO_TOKEN_OP_SLASH,
    KO_TOKEN_DEL_SLASH_EQUAL,
    KO_TOKEN_OP_DBL_SLASH,
    KO_TOKEN_DEL_DBL_SLASH_EQUAL,
    KO_TOKEN_OP_PERCENT,
    KO_TOKEN_DEL_PERCENT_EQUAL,
    KO_TOKEN_OP_CARET,
    KO_TOKEN_DEL_CARET_EQUAL,
    KO_TOKEN_OP_AT,
    KO_TOKEN_DEL_AT_EQUAL,
    KO_TOKEN_DEL_EQUAL,
    KO_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44, "one kind per operator entry");

static void parse_name(ko_lexer_t *lex) {
    do {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    } while (!is_end(lex) && is_tail_of_identifier(lex->chr0));

    lex->tok_kind = KO_TOKEN_NAME;
    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < KO_ARRAY_SIZE(tok_kw); ++i) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (ko_token_kind_t)(KO_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == KO_TOKEN_KW___DEBUG__) {
                lex->tok_kind =
                    KO_STATE_VM(ko_optimise_value) == 0 ? KO_TOKEN_KW_TRUE : KO_TOKEN_KW_FALSE;
            }
            break;
        }
        if (cmp < 0) {
            break; // the table is sorted: no later entry can match
        }
    }
}

// The text is only gathered here; the number parsers check it when the parser makes the leaf.
static void parse_number(ko_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = KO_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = KO_TOKEN_INTEGER;
        unichar c1 = lex->chr1 | 0x20;
        if (is_char(lex, '0') && (c1 == 'b' || c1 == 'o' || c1 == 'x')) {
            forced_integer = true;
        }
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = KO_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (ascii_is_alpha(c) || ascii_is_digit(c) || c == '_' || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = KO_TOKEN_FLOAT_OR_IMAG;
            }
            if (c != '_') {
                vstr_add_byte(&lex->vstr, (uint8_t)c);
            }
            next_char(lex);
        } else {
            break;
        }
    }
}

static void parse_operator(ko_lexer_t *lex) {
    if (is_char(lex, '.')) {
        next_char(lex);
        if (is_char(lex, '.') && is_char_following(lex, '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = KO_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = KO_TOKEN_DEL_PERIOD;
        }
        return;
    }
    if (is_char(lex, '!')) {
        next_char(lex);
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = KO_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KO_TOKEN_INVALID;
        }
        return;
    }

    // Find the base entry of chr0, skipping continuation entries.
    const char *t = tok_enc;
    size_t entry = 0;
    while (*t != '\0' && *t != '!') {
        if (*t == 'e' || *t == 'c') {
            t += 2;
        } else if ((unichar)(uint8_t)*t == lex->chr0) {
            break;
        } else {
            t += 1;
        }
        entry += 1;
    }
    next_char(lex);
    if (*t == '\0' || *t == '!') {
        lex->tok_kind = KO_TOKEN_INVALID;
        return;
    }

    size_t kind_entry = entry;
    t += 1;
    entry += 1;
    while (*t == 'e' || *t == 'c') {
        bool follows = (unichar)(uint8_t)t[1] == lex->chr0;
        if (follows) {
            next_char(lex);
            kind_entry = entry;
            if (*t == 'e') {
                break;
            }
        } else if (*t == 'c') {
            break;
        }
        t += 2;
        entry += 1;
    }
    lex->tok_kind = (ko_token_kind_t)tok_enc_kind[kind_entry];

    if (lex->tok_kind == KO_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == KO_TOKEN_DEL_BRACKET_OPEN ||
        lex->tok_kind == KO_TOKEN_DEL_BRACE_OPEN) {
        lex->nested_bracket_level += 1;
    } else if (lex->tok_kind == KO_TOKEN_DEL_PAREN_CLOSE ||
               lex->tok_kind == KO_TOKEN_DEL_BRACKET_CLOSE ||
               lex->tok_kind == KO_TOKEN_DEL_BRACE_CLOSE) {
        lex->nested_bracket_level -= 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Tokens

void ko_lexer_to_next(ko_lexer_t *lex) {
    if (lex->fstring_args.len > 0 && lex->fstring_args_idx == 0) {
        // Feed the pending ".format(...)" text through the window before the rest of the source.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = read_fstring_char(lex, 0);
        lex->chr1 = read_fstring_char(lex, 1);
        lex->chr2 = read_fstring_char(lex, 2);
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = KO_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KO_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        // Blank lines and comment lines do not count; the next line's first character decides.
        skip_whitespace(lex, false);
        lex->tok_kind = KO_TOKEN_NEWLINE;
        size_t num_spaces = lex->column - 1;
        if (num_spaces == indent_top(lex)) {
            // same block
        } else if (num_spaces > indent_top(lex)) {
            indent_push(lex, num_spaces);
            lex->emit_dent += 1;
        } else {
            while (lex->num_indent_level > 1 && num_spaces < indent_top(lex)) {
                lex->num_indent_level -= 1;
                lex->emit_dent -= 1;
            }
            if (num_spaces != indent_top(lex)) {
                // Reported where the offending line starts, not where the line before ended.
                lex->tok_kind = KO_TOKEN_DEDENT_MISMATCH;
                lex->tok_line = lex->line;
                lex->tok_column = lex->column;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = KO_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_string_literals(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        parse_name(lex);
    } else if (ascii_is_digit(lex->chr0) || (is_char(lex, '.') && ascii_is_digit(lex->chr1))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

// ---------------------------------------------------------------------------------------------
// Lifetime

ko_lexer_t *ko_lexer_new(qstr src_name, ko_reader_t reader) {
    ko_lexer_t *lex = m_new_obj(ko_lexer_t);
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2; // priming the window with three characters leaves it at 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = INDENT_LEVEL_INIT;
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
    lex->indent_level[0] = 0;
    lex->fstring_args_idx = 0;
    lex->chr0 = lex->chr1 = lex->chr2 = 0;
    lex->chr0_saved = lex->chr1_saved = lex->chr2_saved = 0;
    vstr_init(&lex->vstr, TOKEN_TEXT_INIT);
    vstr_init(&lex->fstring_args, 0);

    next_char(lex);
    next_char(lex);
    next_char(lex);

    ko_lexer_to_next(lex);

    // An indented first line is reported by the parser as an unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != KO_TOKEN_NEWLINE) {
        lex->tok_kind = KO_TOKEN_INDENT;
    }
    return lex;
}

ko_lexer_t *ko_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    ko_reader_t reader;
    ko_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return ko_lexer_new(src_name, reader);
}

// The file reader comes from the filesystem layer; an image built without one still links, and
// opening a file then fails like a missing file.
extern void ko_reader_new_file(ko_reader_t *reader, qstr filename) __attribute__((weak));

ko_lexer_t *ko_lexer_new_from_file(qstr filename) {
    if (ko_reader_new_file == nullptr) {
        ko_raise_OSError(KO_ENOENT);
    }
    ko_reader_t reader;
    ko_reader_new_file(&reader, filename);
    return ko_lexer_new(filename, reader);
}

void ko_lexer_free(ko_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(ko_lexer_t, lex);
}
