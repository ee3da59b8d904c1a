// The growable byte buffer. It grows by the request plus 16 to 24 bytes rather than by
// doubling, which suits a heap of a few kilobytes and often lets the block grow in place. A
// fixed buffer belongs to the caller: any growth of it raises RuntimeError.

#include <cstdarg>
#include <cstring>

#include "py/misc.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

// Growth sizes are computed in size_t; a request this close to the top cannot be met anyway.
static constexpr size_t VSTR_MAX_REQUEST = ~(size_t)0 - 32;

// A request of 0 becomes 1, so the block is never empty and a fresh builder already has room for a
// terminator.
void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new(char, alloc);
    vstr->fixed_buf = false;
}

// Sets len straight away without writing any of those bytes, so the caller fills buf[0] to buf[len
// - 1] itself. The extra byte lets vstr_null_terminated_str finish the string without
// reallocating.
void vstr_init_len(vstr_t *vstr, size_t len) {
    // For the largest size_t, len + 1 would wrap to 0 and yield a one-byte block with a huge len.
    if (len == ~(size_t)0) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

// The caller keeps ownership of buf: vstr_clear and vstr_free leave it alone, and alloc is a hard
// limit on the contents.
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

// The printer keeps a bare pointer to the builder, so vstr must stay in place for as long as print
// is used.
void vstr_init_print(vstr_t *vstr, size_t alloc, ko_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Only buf is reset; alloc and len keep their old values, so the builder needs another init before
// it is used again.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

// Meant for builders from vstr_new, since the struct itself is released too. Null is accepted.
void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_del(char, vstr->buf, vstr->alloc);
        }
        m_del_obj(vstr_t, vstr);
    }
}

[[noreturn]] static void vstr_fixed_overflow() {
    ko_raise_type(&ko_type_RuntimeError);
}

// Makes room for `size` more bytes. The reallocation raises before anything changes, so the
// builder keeps its contents when memory runs out.
static void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // Because len never exceeds alloc, the subtraction cannot wrap, whereas len + size could.
    if (size <= vstr->alloc - vstr->len) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    if (size > VSTR_MAX_REQUEST - vstr->len) {
        m_malloc_fail(size);
    }
    // Rounds the total down to a multiple of 8 and adds 24. With len 10 and size 10, 20 becomes 16
    // and then 40; a total of 24 gives 48.
    size_t new_alloc = ((vstr->len + size) & ~(size_t)7) + 24;
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    vstr->alloc = new_alloc;
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

// Enlarges the block by exactly size and returns the start of the new space, which is the old
// alloc, not len. len is unchanged, so the caller accounts for whatever it writes there.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    if (size > VSTR_MAX_REQUEST - vstr->alloc) {
        m_malloc_fail(size);
    }
    char *new_buf = m_renew(char, vstr->buf, vstr->alloc, vstr->alloc + size);
    char *p = new_buf + vstr->alloc;
    vstr->alloc += size;
    vstr->buf = new_buf;
    return p;
}

// Counts the new bytes as contents before they are written; the caller must fill them. The pointer
// holds only until the next call that may move the block.
char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    // A full builder needs one more byte. The terminator is not counted in len, so later appends
    // overwrite it. A full fixed buffer raises here.
    if (vstr->alloc == vstr->len) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    *vstr_add_len(vstr, 1) = (char)b;
}

// Encodes one code point as UTF-8, with the length chosen by range. For example, 0x20AC takes
// three bytes: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, giving E2 82 AC.
void vstr_add_char(vstr_t *vstr, uint32_t c) {
    ko_assert(c < 0x110000);
    if (c < 0x80) {
        vstr_add_byte(vstr, (uint8_t)c);
    } else if (c < 0x800) {
        char *p = vstr_add_len(vstr, 2);
        p[0] = (char)(0xc0 | (c >> 6));
        p[1] = (char)(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        char *p = vstr_add_len(vstr, 3);
        p[0] = (char)(0xe0 | (c >> 12));
        p[1] = (char)(0x80 | ((c >> 6) & 0x3f));
        p[2] = (char)(0x80 | (c & 0x3f));
    } else {
        char *p = vstr_add_len(vstr, 4);
        p[0] = (char)(0xf0 | (c >> 18));
        p[1] = (char)(0x80 | ((c >> 12) & 0x3f));
        p[2] = (char)(0x80 | ((c >> 6) & 0x3f));
        p[3] = (char)(0x80 | (c & 0x3f));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    vstr_ensure_extra(vstr, len);
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    // A position past the end turns the insert into an append.
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    // Source and destination overlap, which memmove allows. The shift runs after the room is
    // secured and before b overwrites the gap.
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = (char)b;
    vstr->len++;
}

// The line editor inserts typed bytes one at a time, so no UTF-8 encoding here.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    // char_pos is used as a byte offset, and only the low 8 bits of chr are stored.
    vstr_ins_byte(vstr, char_pos, (uint8_t)chr);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    // Shifts the remainder to the front; alloc stays as it was, so the space is reused by later
    // appends.
    memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut > vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with what remains avoids adding position and count, which could overflow. With len
    // 10, position 4 and a cut of 3, bytes 7 to 9 move to 4 and len becomes 7; a cut of 6 or more
    // just truncates to 4.
    if (bytes_to_cut < vstr->len - byte_pos) {
        memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut,
                vstr->len - byte_pos - bytes_to_cut);
        vstr->len -= bytes_to_cut;
    } else {
        vstr->len = byte_pos;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    // Output goes through the same callback as vstr_init_print, so it is appended to the existing
    // contents and grows the buffer as needed.
    ko_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    ko_vprintf(&print, fmt, ap);
    va_end(ap);
}
