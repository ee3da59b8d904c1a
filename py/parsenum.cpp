// Parsing numbers from text: integers of any base (small ints accumulate in a word and switch to
// a big int on overflow) and floats, with the errors of malformed text.

#include "py/parsenum.h"

#include <cmath>

#include "py/lexer.h"
#include "py/objint.h"
#include "py/runtime.h"

// Raises exc; when compiling, it becomes a SyntaxError at the current token.
[[noreturn]] static void raise_exc(ko_obj_t exc, ko_lexer_t *lex) {
    // Without a lexer the exception goes out as the ValueError it was made as; with one, the type
    // is overwritten in place, so the message is kept.
    if (lex != nullptr) {
        ((ko_obj_base_t *)KO_OBJ_TO_PTR(exc))->type = &ko_type_SyntaxError;
        ko_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KO_QSTRnull);
    }
    nlr_raise(exc);
}

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Moves *str past leading white space and one sign; true when the sign was a minus.
static bool skip_space_and_sign(const char **str, const char *top) {
    const char *p = *str;
    while (p < top && is_space(*p)) {
        ++p;
    }
    // One sign at most is taken: for "--5" the integer parser then meets the second '-', finds no
    // digit and refuses the text.
    bool neg = p < top && *p == '-';
    if (p < top && (*p == '+' || *p == '-')) {
        ++p;
    }
    *str = p;
    return neg;
}

// A prefix is skipped only when it agrees with *base. "0b1" with base 0 sets base 2 and returns 2,
// but with base 16 nothing is skipped and the text reads as the hex digits b1, which is 177.
size_t ko_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        int prefixed = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefixed != 0) {
            if (*base == 0 || *base == prefixed) {
                *base = prefixed;
                return 2;
            }
        } else if (*base == 0) {
            *base = 1; // a leading zero admits only more zeros
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    char l = (char)(c | 0x20);
    if (l >= 'a' && l <= 'z') {
        return l - 'a' + 10;
    }
    // 99 is above the largest base, 36, so any other character ends the digits whatever the base.
    return 99;
}

ko_obj_t ko_parse_num_integer(const char *str, size_t len, int base, ko_lexer_t *lex) {
    const char *top = str + len;
    if (base != 0 && (base < 2 || base > 36)) {
        ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("%q must be %d-%d"), KO_QSTR_base, 2,
                          36);
    }
    bool neg = skip_space_and_sign(&str, top);
    str += ko_parse_num_base(str, (size_t)(top - str), &base);

    // Set after sign and prefix are off, so that a second reading into a big int starts at the
    // first digit.
    const char *digits = str;
    bool had_digit = false;
    bool overflow = false;
    ko_int_t value = 0;
    for (; str < top; ++str) {
        // An underscore does not set had_digit, so text made only of underscores is still refused.
        if (*str == '_') {
            continue;
        }
        int d = digit_value(*str);
        if (d >= base) {
            break;
        }
        had_digit = true;
        ko_int_t scaled;
        if (ko_mul_ko_int_t_overflow(value, base, &scaled)) {
            overflow = true;
            break;
        }
        // Adding as unsigned keeps a sum past the word's range from being undefined behaviour; the
        // small int test then judges the result.
        value = (ko_int_t)((ko_uint_t)scaled + (ko_uint_t)d);
        if (!KO_SMALL_INT_FITS(value)) {
            overflow = true;
            break;
        }
    }
    ko_obj_t result;
    if (overflow) {
        // Too big for a small int: read all the digits again into a big int.
        const char *s = digits;
        result = ko_obj_new_int_from_str_len(&s, (size_t)(top - digits), neg, (unsigned)base);
        str = s;
    } else {
        result = KO_OBJ_NEW_SMALL_INT(neg ? -value : value);
    }

    while (str < top && is_space(*str)) {
        ++str;
    }
    // "0x", a lone sign and empty text fail on had_digit; "12 a" fails because str stops at the
    // 'a'. The big int path moves str too, so both paths meet the same test.
    if (!had_digit || str != top) {
        raise_exc(ko_obj_new_exception_msg(&ko_type_ValueError,
                                           KO_ERROR_TEXT("invalid syntax for integer")),
                  lex);
    }
    return result;
}

static bool word_at(const char *s, const char *top, const char *word) {
    size_t n = strlen(word);
    if ((size_t)(top - s) < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // Only the text is folded to lower case, so word must be given in lower case.
        if ((s[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

ko_obj_t ko_parse_num_float(const char *str, size_t len, bool allow_imag, ko_lexer_t *lex) {
    const char *top = str + len;
    bool neg = skip_space_and_sign(&str, top);
    ko_float_t value = 0;
    const char *end = nullptr;
    if (word_at(str, top, "inf")) {
        value = INFINITY;
        // "infinit" matches only its first three letters, and the rest then fails the end test
        // below.
        end = str + (word_at(str, top, "infinity") ? 8 : 3);
    } else if (word_at(str, top, "nan")) {
        value = NAN;
        end = str + 3;
    } else {
        end = ko_parse_float_internal(str, (size_t)(top - str), &value);
    }
    if (end != nullptr && allow_imag && end < top && (*end | 0x20) == 'j') {
        raise_exc(ko_obj_new_exception_msg(&ko_type_ValueError,
                                           KO_ERROR_TEXT("complex values not supported")),
                  lex);
    }
    if (end != nullptr) {
        while (end < top && is_space(*end)) {
            ++end;
        }
    }
    if (end == nullptr || end != top) {
        raise_exc(ko_obj_new_exception_msg(&ko_type_ValueError,
                                           KO_ERROR_TEXT("invalid syntax for number")),
                  lex);
    }
    if (neg) {
        // Negating the float, not the text's digits, also gives "-0" its negative zero.
        value = -value;
    }
    return ko_obj_new_float(value);
}
