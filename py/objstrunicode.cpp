// The str type's character-counting side: printing and quoting, length, indexing by character,
// iteration over characters, and str() itself. Positions are found by walking the UTF-8 bytes,
// so indexing costs time proportional to the position; single characters come back interned.
#include <cstring>

#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Gives str its character view over UTF-8 storage: quoting, length, subscripts, iteration and
// construction, tied together in the type record at the end. Data stays bytes throughout;
// str_index_to_ptr turns character positions into byte pointers, and a character's end is found by
// skipping continuation bytes. Subscripts and the iterator share that scheme, and the iterator
// carries a byte offset from call to call that must stay on a character boundary. Construction
// therefore checks bytes objects for valid UTF-8 before it shares their data.
ko_obj_t ko_obj_str_make_iter(ko_obj_t str, ko_fun_1_t iternext, ko_obj_iter_buf_t *iter_buf);

// ---------------------------------------------------------------------------------------------
// Printing

static bool str_needs_hex_escape(unichar c, bool is_bytes) {
    if (c < 0x20 || c == 0x7f) {
        return true;
    }
    if (is_bytes) {
        // Each byte of a bytes value stands alone, so 0xe9 is escaped here, while the character
        // U+00E9 in a str prints as it is.
        return c >= 0x80;
    }
    // The C1 controls, the no-break space and the soft hyphen: invisible or easily taken for a
    // plain space.
    return (c >= 0x80 && c <= 0xa0) || c == 0xad;
}

// Writes a Python literal in one pass. Plain characters gather in a pending run; each escape
// flushes the run, writes itself and restarts the run behind it. The text ab, newline, cd thus
// takes a write of ab, the escape, then a write of cd.
void ko_str_print_quoted(const ko_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    // Single quotes unless the text holds a single quote and no double quote.
    char quote = '\'';
    if (memchr(data, '\'', len) != nullptr && memchr(data, '"', len) == nullptr) {
        quote = '"';
    }
    const uint8_t *s = data, *top = data + len;
    const uint8_t *run = s; // start of bytes waiting to be written unchanged
    auto flush = [&](const uint8_t *upto) {
        if (upto > run) {
            print->print_strn(print->data, (const char *)run, upto - run);
        }
    };
    ko_printf(print, "%c", quote);
    while (s < top) {
        const uint8_t *next;
        unichar c;
        // Raw bytes must not reach the decoder, as they need not be UTF-8; ASCII does not need it.
        if (is_bytes || *s < 0x80) {
            c = *s;
            next = s + 1;
        } else {
            c = utf8_get_char(s);
            next = s + 1;
            while (next < top && UTF8_IS_CONT(*next)) {
                ++next;
            }
        }
        bool plain = true;
        if (c == (unichar)quote || c == '\\') {
            flush(s);
            ko_printf(print, "\\%c", c);
            plain = false;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            flush(s);
            ko_printf(print, "\\%c", c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
            plain = false;
        } else if (str_needs_hex_escape(c, is_bytes)) {
            flush(s);
            // Every value that gets here is below 0x100, so two digits hold it: 7 becomes \x07.
            ko_printf(print, "\\x%02x", c);
            plain = false;
        } else if (!is_bytes &&
                   ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff)) {
            flush(s);
            ko_printf(print, "\\u%04x", c);
            plain = false;
        } else if (!is_bytes && c == 0x1ffff) {
            flush(s);
            ko_printf(print, "\\U%08x", c);
            plain = false;
        }
        s = next;
        if (!plain) {
            // Without this the next flush would write the raw form of the escaped character as
            // well.
            run = s;
        }
    }
    flush(s);
    ko_printf(print, "%c", quote);
}

void ko_obj_str_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ko_obj_str_data_len(self_in, &len);
    if (kind == PRINT_STR || kind == PRINT_RAW) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        ko_str_print_quoted(print, data, len, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Slots

ko_obj_t ko_obj_str_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    size_t len;
    const uint8_t *data = ko_obj_str_data_len(self_in, &len);
    switch (op) {
        // Truth can be read off the byte count, as no bytes means no characters; the length needs
        // a walk over the text.
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(len != 0);
        case KO_UNARY_OP_LEN: return KO_OBJ_NEW_SMALL_INT(utf8_charlen(data, len));
        default: return KO_OBJ_NULL;
    }
}

ko_obj_t ko_obj_str_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL; // immutable
    }
    self_in = ko_obj_str_native(self_in); // a Python subclass hands over its instance
    if (!ko_obj_is_str(self_in)) {
        return KO_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = ko_obj_str_data_len(self_in, &len);
    const uint8_t *top = data + len;
    if (ko_obj_is_type(index, &ko_type_slice)) {
        // Bounds that are not negative need no character count of the whole text: walking to
        // them stops at the end of the text, which is where clamping would put them.
        const ko_obj_slice_t *sl = (const ko_obj_slice_t *)KO_OBJ_TO_PTR(index);
        // Negative bounds, a missing stop and an explicit step are left to the general path below.
        if (sl->step == ko_const_none &&
            (sl->start == ko_const_none ||
             (ko_obj_is_small_int(sl->start) && KO_OBJ_SMALL_INT_VALUE(sl->start) >= 0)) &&
            ko_obj_is_small_int(sl->stop) && KO_OBJ_SMALL_INT_VALUE(sl->stop) >= 0) {
            ko_int_t a = sl->start == ko_const_none ? 0 : KO_OBJ_SMALL_INT_VALUE(sl->start);
            ko_int_t b = KO_OBJ_SMALL_INT_VALUE(sl->stop);
            // Must come before b - a serves as a character count: [5:2] would make it negative.
            if (b <= a) {
                return KO_OBJ_NEW_QSTR(KO_QSTR_);
            }
            const uint8_t *start =
                str_index_to_ptr(&ko_type_str, data, len, KO_OBJ_NEW_SMALL_INT(a), true);
            // Walks on from start, so the first a characters are passed once. For [1:3] of héllo,
            // start is byte 1 and the two characters é and l take three bytes, so stop is byte 4.
            const uint8_t *stop = str_index_to_ptr(&ko_type_str, start, top - start,
                                                   KO_OBJ_NEW_SMALL_INT(b - a), true);
            return ko_obj_new_str((const char *)start, stop - start);
        }
        ko_bound_slice_t slice;
        // Negative bounds count from the end, which needs the full character count: [-2:] of five
        // characters becomes 3 to 5.
        ko_obj_slice_indices(index, utf8_charlen(data, len), &slice);
        if (slice.step != 1) {
            ko_raise_NotImplementedError(
                KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (slice.stop <= slice.start) {
            return KO_OBJ_NEW_QSTR(KO_QSTR_);
        }
        const uint8_t *start =
            str_index_to_ptr(&ko_type_str, data, len, KO_OBJ_NEW_SMALL_INT(slice.start), true);
        const uint8_t *stop = str_index_to_ptr(
            &ko_type_str, start, top - start, KO_OBJ_NEW_SMALL_INT(slice.stop - slice.start), true);
        return ko_obj_new_str((const char *)start, stop - start);
    }
    // The scan below steps past s without a test, so s must point at a real character here.
    const uint8_t *s = str_index_to_ptr(&ko_type_str, data, len, index, false);
    const uint8_t *e = s + 1;
    while (e < top && UTF8_IS_CONT(*e)) {
        ++e;
    }
    return ko_obj_new_str_via_qstr((const char *)s, e - s);
}

static ko_obj_t str_it_iternext(ko_obj_t self_in) {
    struct it_t {
        ko_obj_base_t base;
        ko_fun_1_t iternext;
        ko_obj_t str;
        // Byte offset of the next character, not its number; each step therefore costs just that
        // character's bytes.
        size_t cur;
    } *self = (it_t *)self_in;
    size_t len;
    const uint8_t *data = ko_obj_str_data_len(self->str, &len);
    if (self->cur >= len) {
        return KO_OBJ_STOP_ITERATION;
    }
    const uint8_t *s = data + self->cur, *e = s + 1;
    while (e < data + len && UTF8_IS_CONT(*e)) {
        ++e;
    }
    self->cur = e - data;
    return ko_obj_new_str_via_qstr((const char *)s, e - s);
}

ko_obj_t ko_obj_str_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    return ko_obj_str_make_iter(o_in, str_it_iternext, iter_buf);
}

ko_obj_t ko_obj_str_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw,
                             const ko_obj_t *args) {
    KO_UNUSED(type_in);
    ko_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return KO_OBJ_NEW_QSTR(KO_QSTR_);
    }
    if (n_args == 1) {
        if (ko_obj_is_str(args[0])) {
            return args[0];
        }
        if (ko_obj_is_small_int(args[0])) {
            // The digits straight into a stack buffer, with no builder to grow and shrink.
            char digits[sizeof(ko_int_t) * 4];
            char *buf = digits;
            size_t buf_size = sizeof(digits), len;
            // The buffer has four characters for each byte of the word, more than decimal needs:
            // 16 for a 4-byte word, whose longest value takes 10 digits and a sign.
            const char *text = ko_obj_int_formatted(&buf, &buf_size, &len, args[0], 10, nullptr,
                                                    'a', '\0');
            return ko_obj_new_str(text, len);
        }
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 16, &print);
        // For an instance of a Python class this ends in instance_print, which calls its __str__
        // or __repr__.
        ko_obj_print_helper(&print, args[0], PRINT_STR);
        return ko_obj_new_str_from_vstr(&vstr);
    }
    // An encoding (and error mode) is given but not examined: the bytes are decoded as UTF-8.
    if (ko_obj_is_exact_type(args[0], &ko_type_bytes)) {
        const ko_obj_str_t *b = (const ko_obj_str_t *)args[0];
        if (!utf8_check(b->data, b->len)) {
            ko_raise_msg(&ko_type_UnicodeError, nullptr);
        }
        // Text that is already interned is returned as its qstr, with no new object.
        qstr q = qstr_find_strn((const char *)b->data, b->len);
        if (q != KO_QSTRnull) {
            return KO_OBJ_NEW_QSTR(q);
        }
        ko_obj_str_t *o = ko_obj_malloc(ko_obj_str_t, &ko_type_str);
        // The str points at the bytes object's own data instead of copying it; both types are
        // immutable, so neither can change under the other, and the hash of the same bytes is
        // carried over.
        o->data = b->data;
        o->len = b->len;
        o->hash = b->hash;
        return KO_OBJ_FROM_PTR(o);
    }
    ko_buffer_info_t bi;
    ko_get_buffer_raise(args[0], &bi, KO_BUFFER_READ);
    return ko_obj_new_str((const char *)bi.buf, bi.len);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_str, KO_QSTR_str, KO_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE, make_new,
                         ko_obj_str_make_new, print, ko_obj_str_print, unary_op,
                         ko_obj_str_unary_op, binary_op, ko_obj_str_binary_op, subscr,
                         ko_obj_str_subscr, iter, ko_obj_str_getiter, buffer, ko_obj_str_get_buffer,
                         locals_dict, &ko_obj_str_locals_dict);
