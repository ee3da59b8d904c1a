// UTF-8 helpers and the ASCII character-class table.
// The classes are answered from one 128-entry flag table, so every test is a load and a mask;
// codes above 127 belong to no class, which keeps the table (and flash) small.
#include "py/unicode.h"

#include <cstring>

namespace {

enum : uint8_t {
    FL_SPACE = 0x01,
    FL_DIGIT = 0x04,
    FL_ALPHA = 0x08,
    FL_UPPER = 0x10,
    FL_LOWER = 0x20,
    FL_XDIGIT = 0x40,
};

constexpr uint8_t classify(unsigned c) {
    uint8_t f = 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) f |= FL_SPACE;
    if (c >= '0' && c <= '9') f |= FL_DIGIT | FL_XDIGIT;
    if (c >= 'A' && c <= 'Z') f |= FL_ALPHA | FL_UPPER;
    if (c >= 'a' && c <= 'z') f |= FL_ALPHA | FL_LOWER;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) f |= FL_XDIGIT;
    return f;
}

struct class_table {
    uint8_t flags[128];
    constexpr class_table() : flags() {
        for (unsigned c = 0; c < 128; ++c)
            flags[c] = classify(c);
    }
};

constexpr class_table char_classes;

inline bool has_class(unichar c, uint8_t fl) {
    return c < 128 && (char_classes.flags[c] & fl);
}

} // namespace

unichar utf8_get_char(const uint8_t *p) {
    unichar c = *p++;
    if (c < 0x80) return c;
    // The lead byte's payload: strip the leading one bits and the zero that ends them.
    unichar mask = 0x40;
    while (c & mask) {
        c &= ~mask;
        mask >>= 1;
    }
    c &= 0x7f;
    while (UTF8_IS_CONT(*p))
        c = (c << 6) | (*p++ & 0x3f);
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *p) {
    ++p;
    while (UTF8_IS_CONT(*p))
        ++p;
    return p;
}

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *p) {
    size_t n = 0;
    for (; s < p; ++s)
        n += !UTF8_IS_CONT(*s);
    return n;
}

// Counts the continuation bytes (10xxxxxx) four at a time: a byte is one when its bit 7 is set
// and its bit 6 clear. Indexing and len() of long text spend most of their time here.
size_t utf8_charlen(const uint8_t *s, size_t len) {
    const uint8_t *e = s + len;
    size_t n_cont = 0;
    for (; e - s >= 4; s += 4) {
        uint32_t w;
        memcpy(&w, s, 4);
        uint32_t cont = w & ~(w << 1) & 0x80808080u;
        if (cont != 0) {
            n_cont += (size_t)__builtin_popcount(cont);
        }
    }
    for (; s < e; ++s) {
        n_cont += UTF8_IS_CONT(*s);
    }
    return len - n_cont;
}

bool utf8_check(const uint8_t *p, size_t len) {
    const uint8_t *end = p + len;
    while (p < end) {
        uint8_t c = *p++;
        unsigned need;
        if (c < 0x80) continue;
        if (c < 0xc0) return false; // a continuation byte with no lead
        if (c < 0xe0) {
            need = 1;
        } else if (c < 0xf0) {
            need = 2;
        } else if (c < 0xf8) {
            need = 3;
        } else {
            return false;
        }
        if ((size_t)(end - p) < need) return false; // the text ends inside the character
        for (; need; --need) {
            if (!UTF8_IS_CONT(*p++)) return false;
        }
    }
    return true;
}

bool unichar_isspace(unichar c) {
    return has_class(c, FL_SPACE);
}
bool unichar_isalpha(unichar c) {
    return has_class(c, FL_ALPHA);
}
bool unichar_isdigit(unichar c) {
    return has_class(c, FL_DIGIT);
}
bool unichar_isxdigit(unichar c) {
    return has_class(c, FL_XDIGIT);
}
bool unichar_isprint(unichar c) {
    return c >= 0x20 && c < 0x7f;
}
bool unichar_isalnum(unichar c) {
    return has_class(c, FL_ALPHA | FL_DIGIT);
}
bool unichar_isident(unichar c) {
    return has_class(c, FL_ALPHA | FL_DIGIT) || c == '_';
}
bool unichar_isupper(unichar c) {
    return has_class(c, FL_UPPER);
}
bool unichar_islower(unichar c) {
    return has_class(c, FL_LOWER);
}
unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 0x20 : c;
}
unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 0x20 : c;
}

ko_uint_t unichar_xdigit_value(unichar c) {
    // '0'-'9' are 0x30-0x39; letters of both cases have 0x40 set and their low bits count from 1.
    ko_uint_t n = c - '0';
    if (n > 9) n = (c | 0x20) - 'a' + 10;
    return n;
}
