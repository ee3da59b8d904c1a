// Formatted printing on print sinks: padding from constant runs, the integer and float
// formatters behind %-formatting and format(), and ko_printf with its %q (interned string) and
// %S (compressed message) directives. Nothing here builds a padded copy of its text.

#include <cstring>

#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

// The console sink: cooked output, so "\n" reaches the terminal as "\r\n".
static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    ko_hal_stdout_tx_strn_cooked(str, len);
}

const ko_print_t ko_plat_print = {nullptr, plat_print_strn};

// A sink that writes nothing and adds up lengths, so a caller can measure output; data must point
// to a size_t that already holds the starting count.
void ko_print_count_strn(void *data, const char *str, size_t len) {
    (void)str;
    *(size_t *)data += len;
}

int ko_print_str(const ko_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

static const char pad_spaces[] = "                ";
static const char pad_zeroes[] = "0000000000000000";
// Two periods of each grouping pattern, so that a chunk of one period can start anywhere in
// the first.
static const char pad_grouped_underscore[] = "0000_0000_";
static const char pad_grouped_comma[] = "000,000,";
// ko_print_strn uses 16 as the chunk size for both runs, so a change of length here must be made
// there too.
static_assert(sizeof(pad_spaces) - 1 == 16 && sizeof(pad_zeroes) - 1 == 16);

// Each chunk starts again at pad_chars, so pad_size must be a whole number of periods of the
// pattern. A run of 37 spaces goes out as 16, 16 and 5; an n of zero or less writes nothing.
static void print_pad(const ko_print_t *print, const char *pad_chars, int pad_size, int n) {
    while (n > 0) {
        int chunk = n < pad_size ? n : pad_size;
        print->print_strn(print->data, pad_chars, (size_t)chunk);
        n -= chunk;
    }
}

// Text longer than width is written whole, never cut. Empty text with a width writes bare padding,
// which ko_print_ko_int uses for its spaces and zeros.
int ko_print_strn(const ko_print_t *print, const char *str, size_t len, unsigned int flags,
                  char fill, int width) {
    int pad = width - (int)len;
    const char *pad_chars;
    int pad_size;
    char sep = (char)((flags >> PF_FLAG_SEP_POS) & 0xff);
    if (fill == ' ' || fill == '\0') {
        pad_chars = pad_spaces;
        pad_size = 16;
    } else if (fill == '0' && sep == '\0') {
        pad_chars = pad_zeroes;
        pad_size = 16;
    } else if (fill == '0') {
        // Zero padding continues the digit groups of the number that follows it.
        int period = sep == '_' ? 5 : 4;
        pad_chars = sep == '_' ? pad_grouped_underscore : pad_grouped_comma;
        // For "1,234" in width 8, the 3 pad characters would begin with a comma, so pad becomes 4
        // and width 9. The start is then index 4 - 1 - 1 = 2 of "000,000,", which gives "0,00" and
        // the result "0,001,234", one wider than asked.
        if (width % period == 0) {
            pad++; // never start the padding with a separator
            width++;
        }
        // The start depends on the full width, so that the pattern lines up with groups counted
        // from the right end of the number.
        pad_chars += period - 1 - (width % period);
        pad_size = period;
    } else {
        pad_chars = &fill;
        pad_size = 1;
    }

    int left_pad = 0;
    int right_pad = 0;
    if (pad > 0) {
        if (flags & PF_FLAG_CENTER_ADJUST) {
            // Centering wins over left adjustment, and the odd character goes right: a pad of 5
            // splits into 2 and 3.
            left_pad = pad / 2;
            right_pad = pad - left_pad;
        } else if (flags & PF_FLAG_LEFT_ADJUST) {
            right_pad = pad;
        } else {
            left_pad = pad;
        }
    }
    print_pad(print, pad_chars, pad_size, left_pad);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    print_pad(print, pad_chars, pad_size, right_pad);
    return (int)len + left_pad + right_pad;
}

static bool ko_int_is_negative(ko_obj_t x) {
    if (ko_obj_is_small_int(x)) {
        return KO_OBJ_SMALL_INT_VALUE(x) < 0;
    }
    return ko_binary_op(KO_BINARY_OP_LESS, x, KO_OBJ_NEW_SMALL_INT(0)) == ko_const_true;
}

// The digits are formatted first, then laid out in one of three ways: a precision above 1 puts
// zeros between prefix and digits, PF_FLAG_PAD_AFTER_SIGN puts the fill there, and otherwise sign,
// prefix and digits are padded as one text. base_char sets the case of the prefix letter.
int ko_print_ko_int(const ko_print_t *print, ko_obj_t x, unsigned int base, int base_char,
                    unsigned int flags, char fill, int width, int prec) {
    ko_assert(base == 2 || base == 8 || base == 10 || base == 16);
    if (!ko_obj_is_int(x)) {
        x = ko_obj_new_int(ko_obj_get_int(x));
    }
    // Zero fill on the left already does the work of a precision, so the larger of the two becomes
    // the width: width 5 with precision 8 turns into width 8 and precision 0.
    if ((flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST)) == 0 && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    char prefix_buf[4];
    char *prefix = prefix_buf;
    // No '-' is put here; a negative number gets it from the formatter.
    if (!ko_int_is_negative(x)) {
        if (flags & PF_FLAG_SHOW_SIGN) {
            *prefix++ = '+';
        } else if (flags & PF_FLAG_SPACE_SIGN) {
            *prefix++ = ' ';
        }
    }
    if (flags & PF_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            *prefix++ = '0';
            *prefix++ = (char)(base_char + 'b' - 'a');
        } else if (base == 8) {
            *prefix++ = '0';
            if (flags & PF_FLAG_SHOW_OCTAL_LETTER) {
                *prefix++ = (char)(base_char + 'o' - 'a');
            }
        } else if (base == 16) {
            *prefix++ = '0';
            *prefix++ = (char)(base_char + 'x' - 'a');
        }
    }
    *prefix = '\0';
    int prefix_len = (int)(prefix - prefix_buf);
    prefix = prefix_buf;

    char comma = (char)((flags >> PF_FLAG_SEP_POS) & 0xff);
    char sign = '\0';
    if (prec > 1) {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    }
    if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        // Sign and prefix are written apart from the digits, so the formatter gets neither.
        if (prefix[0] == '+' || prefix[0] == ' ') {
            sign = prefix[0];
            prefix++;
            prefix_len--;
        }
    }

    // The formatter gets the address of buf because it may put a larger block in its place; the
    // comparison with stack_buf at the end tells whether there is a block to free.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *str = ko_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base,
                                     (flags & PF_FLAG_PAD_AFTER_SIGN) ? nullptr : prefix,
                                     (char)base_char, comma);
    int len = (int)fmt_size;
    // The '-' has to come off the digits, or the zeros would land before it: -42 in width 6 must
    // come out as "-00042", not "000-42".
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && len > 0 && str[0] == '-') {
        sign = '-';
        str++;
        len--;
    }

    int written = 0;
    if (prec > 1) {
        int sign_len = sign != '\0' ? 1 : 0;
        // For 42 with '+', precision 5 and width 10, full is 5 + 1 + 0 = 6, so 4 spaces, '+', 3
        // zeros and "42" are written.
        int full = (len > prec ? len : prec) + sign_len + prefix_len;
        if (full < width && !(flags & PF_FLAG_LEFT_ADJUST)) {
            written += ko_print_strn(print, "", 0, 0, ' ', width - full);
        }
        if (sign != '\0') {
            written += ko_print_strn(print, &sign, 1, 0, 0, 0);
        }
        written += ko_print_strn(print, prefix, (size_t)prefix_len, 0, 0, 0);
        // Writes just the missing zeros, and nothing when the digits already reach prec. Flags of
        // 0 keep group separators out of them.
        written += ko_print_strn(print, "", 0, 0, '0', prec - len);
        written += ko_print_strn(print, str, (size_t)len, 0, 0, 0);
        if (full < width && (flags & PF_FLAG_LEFT_ADJUST)) {
            written += ko_print_strn(print, "", 0, 0, ' ', width - full);
        }
    } else if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        int lead = 0;
        if (sign != '\0') {
            lead += ko_print_strn(print, &sign, 1, 0, 0, 0);
        }
        lead += ko_print_strn(print, prefix, (size_t)prefix_len, 0, 0, 0);
        // Sign and prefix count towards the width, so lead is taken off: 255 as hex with prefix in
        // width 8 leaves 6 for "0000ff".
        written = lead + ko_print_strn(print, str, (size_t)len, flags, fill, width - lead);
    } else {
        written = ko_print_strn(print, str, (size_t)len, flags, fill, width);
    }

    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return written;
}

static bool has_decimal_marker(const char *s) {
    for (; *s != '\0'; s++) {
        // The 'n' is found in both "nan" and "inf", which must not gain a ".0".
        char c = (char)(*s | 0x20); // upper-case formats write 'E' and "NAN"/"INF"
        if (*s == '.' || c == 'e' || c == 'n') {
            return true;
        }
    }
    return false;
}

int ko_print_float(const ko_print_t *print, ko_float_t f, char fmt, unsigned int flags, char fill,
                   int width, int prec) {
    // 33 bytes for the formatter, plus room for ".0" and '%'.
    char buf[33 + 3];
    char sign = '\0';
    if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int len = ko_format_float(f, buf, 33, fmt, prec, sign);
    if (len < 0) {
        len = 0;
    }
    buf[len] = '\0';
    if ((flags & PF_FLAG_ALWAYS_DECIMAL) && !has_decimal_marker(buf)) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = '\0';
    }
    // The value is not multiplied by 100 here. The '%' is added before padding, so it counts
    // towards the width.
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
        buf[len] = '\0';
    }
    // '+', '-' and ' ' all sort below '0' in ASCII, unlike digits and the letters of "inf" and
    // "nan". The sign goes first and uses up one column: "-1.5" in width 7 with zeros becomes
    // "-0001.5".
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && len > 0 && buf[0] < '0') {
        print->print_strn(print->data, buf, 1);
        return 1 + ko_print_strn(print, buf + 1, (size_t)len - 1, flags, fill, width - 1);
    }
    return ko_print_strn(print, buf, (size_t)len, flags, fill, width);
}

// ---- ko_printf ----

// Machine integers for ko_printf: digits from the right into a local buffer.
static int print_machine_int(const ko_print_t *print, ko_uint_t x, bool is_signed, unsigned base,
                             char base_char, unsigned int flags, char fill, int width) {
    char sign = '\0';
    if (is_signed) {
        if ((ko_int_t)x < 0) {
            sign = '-';
            // Negating the unsigned word gives the right magnitude even for the most negative
            // number, which has no positive signed counterpart.
            x = -x;
        } else if (flags & PF_FLAG_SHOW_SIGN) {
            sign = '+';
        } else if (flags & PF_FLAG_SPACE_SIGN) {
            sign = ' ';
        }
    }
    // Enough for base 8 and up with a sign: a 32-bit word gives 32 / 3 + 3 = 13 bytes, and 11
    // octal digits with a sign need 12. Base 2 would not fit.
    char buf[sizeof(ko_uint_t) * 8 / 3 + 3];
    char *b = buf + sizeof(buf);
    do {
        unsigned d = (unsigned)(x % base);
        x /= base;
        *--b = (char)(d < 10 ? '0' + d : base_char + d - 10);
    } while (x != 0);
    int written = 0;
    if (sign != '\0') {
        if (flags & PF_FLAG_PAD_AFTER_SIGN) {
            print->print_strn(print->data, &sign, 1);
            written = 1;
            width--;
        } else {
            *--b = sign;
        }
    }
    return written + ko_print_strn(print, b, (size_t)(buf + sizeof(buf) - b), flags, fill, width);
}

int ko_printf(const ko_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ko_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

// A negative prec means no limit. The count is tested before the character is read, so with a
// precision the text needs no terminator within its first prec characters.
static size_t bounded_len(const char *s, int prec) {
    size_t len = 0;
    while ((prec < 0 || len < (size_t)prec) && s[len] != '\0') {
        len++;
    }
    return len;
}

// Alternates between a literal run, sent in one call, and a directive, read in the order flags,
// width, precision, optional 'l' and conversion letter. The letter alone decides the type taken
// from args, so the arguments must match the format in type and order.
int ko_vprintf(const ko_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++; // the '%'

        unsigned int flags = 0;
        char fill = ' ';
        // Flags come in any order and may repeat. A '0' here is a flag, so in "%05d" the 0 sets
        // zero fill and the 5 is left as the width.
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // As in C, '-' wins over '0': zeros after a number would change it.
            flags &= ~PF_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }
        int width = 0;
        for (; '0' <= *fmt && *fmt <= '9'; fmt++) {
            width = width * 10 + (*fmt - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; '0' <= *fmt && *fmt <= '9'; fmt++) {
                    prec = prec * 10 + (*fmt - '0');
                }
            }
            // A negative count passed for '*' becomes 0, so "%.*s" then prints no text; -1 stays
            // reserved for a directive without a precision.
            if (prec < 0) {
                prec = 0;
            }
        }
        if (*fmt == 'l') {
            fmt++;
        }
        if (*fmt == '\0') {
            break; // a '%' at the very end ends the output
        }

        switch (*fmt) {
            case 'b':
                // Variadic arguments of type bool and char arrive promoted to int, so they must be
                // read as int.
                if (va_arg(args, int)) {
                    chrs += ko_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += ko_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += ko_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = (const char *)qstr_data(q, &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ko_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                // A precision still applies to the substitute: "%.3s" with a null pointer prints
                // "(nu".
                if (s == nullptr) {
                    s = "(null)";
                }
                chrs += ko_print_strn(print, s, bounded_len(s, prec), flags, fill, width);
                break;
            }
            case 'S': {
                ko_rom_error_text_t text = va_arg(args, ko_rom_error_text_t);
                char buf[decompress_length(text)];
                decompress(text, buf);
                chrs += ko_print_strn(print, buf, bounded_len(buf, prec), flags, fill, width);
                break;
            }
            case 'd':
                // The cast widens the int with its sign, so print_machine_int still sees a
                // negative word.
                chrs += print_machine_int(print, (ko_uint_t)va_arg(args, int), true, 10, 'a', flags,
                                          fill, width);
                break;
            case 'u':
                chrs += print_machine_int(print, va_arg(args, unsigned int), false, 10, 'a', flags,
                                          fill, width);
                break;
            case 'x':
                chrs += print_machine_int(print, va_arg(args, unsigned int), false, 16, 'a', flags,
                                          fill, width);
                break;
            case 'X':
                chrs += print_machine_int(print, va_arg(args, unsigned int), false, 16, 'A', flags,
                                          fill, width);
                break;
            case 'p':
            case 'P': {
                ko_uint_t p = (ko_uint_t)va_arg(args, void *);
                chrs += ko_print_strn(print, "0x", 2, flags, fill, width);
                chrs += print_machine_int(print, p, false, 16, *fmt == 'p' ? 'a' : 'A', 0, ' ', 0);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                ko_float_t f = (ko_float_t)va_arg(args, double);
                chrs += ko_print_float(print, f, *fmt, flags, fill, width, prec);
                break;
            }
            default:
                // "%%" prints one '%' and takes no argument; any other character reaching this
                // point fails the assertion.
                ko_assert(*fmt == '%' || !"unsupported fmt char");
                print->print_strn(print->data, fmt, 1);
                chrs++;
                break;
        }
        fmt++;
    }
    return chrs;
}

int ko_cprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = ko_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}

int ko_vcprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, va_list args) {
    // The format is expanded on the stack first, since ko_vprintf can find directives only in
    // plain text. The size is rounded up to a multiple of 8: 13 becomes 16.
    char fmt[(decompress_length(compressed_fmt) + 7) & ~(size_t)7];
    decompress(compressed_fmt, fmt);
    return ko_vprintf(print, fmt, args);
}
