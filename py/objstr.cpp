// The str and bytes types: constructors, operators, the shared method table, both formatting
// languages and the hex helpers of the buffer types. The parts that count characters (printing,
// length, indexing, iteration of str) are in py/objstrunicode.cpp.
#include "py/objstr.h"

#include <cstring>

#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

// bytearray belongs to the buffer types, which an image may leave out; the methods here serve
// bytearray receivers when it is linked in, and never see one otherwise.
#pragma weak ko_type_bytearray
ko_obj_t ko_obj_new_bytearray(size_t n, const void *items) __attribute__((weak));
// Being weak, these names may stay unresolved at link time, in which case their addresses are
// null. Every call to the two constructors in this code therefore sits behind is_bytearray_type,
// and new calls must do the same.
ko_obj_t ko_obj_new_bytearray_by_ref(size_t n, void *items) __attribute__((weak));

// The default strip set. The terminating NUL is not part of it, which is why str_uni_strip takes
// sizeof minus one as its length.
static const char whitespace[] = " \t\n\r\v\f";

// The statically allocated empty bytes value. It stores a nonzero hash because 0 is reserved for
// "not computed yet".
const ko_obj_str_t ko_const_empty_bytes_obj = {{&ko_type_bytes}, 5381, 0, (const uint8_t *)""};

// ---------------------------------------------------------------------------------------------
// Kinds of receiver and argument

static inline bool is_bytearray_type(const ko_obj_type_t *t) {
    // The address test has to stay: without bytearray the weak symbol is null, and a null t would
    // otherwise compare equal to it.
    return &ko_type_bytearray != nullptr && t == &ko_type_bytearray;
}

// Unwraps an instance of a Python subclass of str or bytes to the native string inside it. Any
// other object comes back unchanged, so callers can apply this to an arbitrary argument and test
// the kind afterwards.
ko_obj_t ko_obj_str_native(ko_obj_t o) {
    if (ko_obj_is_obj(o) && ko_obj_is_instance_type(((ko_obj_base_t *)o)->type)) {
        // str is tried before bytes. An instance that derives from neither, or whose slot is not
        // filled yet, falls out of the loop and is returned as it came, to be refused by the
        // caller's own type test.
        static const ko_obj_type_t *const kinds[] = {&ko_type_str, &ko_type_bytes};
        for (const ko_obj_type_t *t : kinds) {
            ko_obj_t native = ko_obj_cast_to_native_base(o, KO_OBJ_FROM_PTR(t));
            // Until the subclass's __init__ has made it, the slot holds a marker, not a string.
            if (native != KO_OBJ_NULL && ko_obj_is_str_or_bytes(native)) {
                return native;
            }
        }
    }
    return o;
}

// The type whose values a method accepts as arguments and returns: str, bytes or bytearray.
// Anything else is refused before its memory is read as a string.
static const ko_obj_type_t *str_self(ko_obj_t self_in, const uint8_t **data, size_t *len) {
    // Unwrapping first means the type handed back is the native one, so a method called on a
    // subclass instance builds its new results as plain str, bytes or bytearray.
    self_in = ko_obj_str_native(self_in);
    // An interned string carries its number in the object word itself and has no header, so it
    // must be recognised before a type pointer is read below.
    if (ko_obj_is_qstr(self_in)) {
        *data = ko_obj_str_data_len(self_in, len);
        return &ko_type_str;
    }
    if (ko_obj_is_obj(self_in)) {
        const ko_obj_type_t *t = ((ko_obj_base_t *)self_in)->type;
        if (t == &ko_type_str || t == &ko_type_bytes) {
            *data = ko_obj_str_data_len(self_in, len);
            return t;
        }
        // A bytearray is read through its buffer, since its object does not have the layout of
        // ko_obj_str_t that ko_obj_str_data_len serves.
        if (is_bytearray_type(t)) {
            ko_buffer_info_t bi;
            ko_get_buffer_raise(self_in, &bi, KO_BUFFER_READ);
            *data = (const uint8_t *)bi.buf;
            *len = bi.len;
            return t;
        }
    }
    // Raising does not return, so callers may use *data and *len without checking anything.
    ko_raise_TypeError(KO_ERROR_TEXT("argument num/types mismatch"));
}

static inline bool is_text_type(const ko_obj_type_t *t) {
    return t == &ko_type_str;
}

// The data of an argument that must be of the receiver's kind: a str for a str receiver, a
// bytes-like value (bytes, or another object with a buffer that is not a str) otherwise.
static const uint8_t *arg_data(const ko_obj_type_t *self_type, ko_obj_t arg, size_t *len) {
    // The argument gets the same unwrapping as the receiver, so a subclass instance is accepted
    // wherever its base kind is.
    arg = ko_obj_str_native(arg);
    // The kinds are kept apart in both directions: a str receiver takes no bytes, and a bytes or
    // bytearray receiver takes no str. Either mismatch drops through to the TypeError at the end,
    // so a returned pointer is good for *len bytes.
    if (is_text_type(self_type)) {
        if (ko_obj_is_str(arg)) {
            return ko_obj_str_data_len(arg, len);
        }
    } else if (ko_obj_is_exact_type(arg, &ko_type_bytes)) {
        return ko_obj_str_data_len(arg, len);
    } else if (!ko_obj_is_str(arg)) {
        ko_buffer_info_t bi;
        if (ko_get_buffer(arg, &bi, KO_BUFFER_READ)) {
            *len = bi.len;
            return (const uint8_t *)bi.buf;
        }
    }
    ko_raise_TypeError(KO_ERROR_TEXT("can't convert to str implicitly"));
}

// ---------------------------------------------------------------------------------------------
// Constructors

// Strings longer than this are created with their hash not yet known (0).
static constexpr size_t LAZY_HASH_LEN = 32;

// Makes the object around existing data without copying it. The data must already have its final
// contents and a NUL after len bytes, and nobody may change it afterwards, because the hash
// computed here would no longer fit. A text of 32 bytes is hashed at once; one of 33 bytes stores
// 0.
static ko_obj_str_t *str_alloc(const ko_obj_type_t *type, const uint8_t *data, size_t len) {
    ko_obj_str_t *o = ko_obj_malloc(ko_obj_str_t, type);
    o->len = len;
    o->data = data;
    // Long texts get their hash when one is asked for (ko_obj_str_get_hash): building a long
    // string by pieces would otherwise hash every intermediate result in full.
    o->hash = data && len <= LAZY_HASH_LEN ? qstr_compute_hash(data, len) : 0;
    return o;
}

// The raw constructor: it checks no UTF-8 and looks up no interned string, so callers that need
// either do it first. With null data the contents are left as the allocator returned them, which
// is how ko_obj_new_bytes_of_zeros gets its zeros.
ko_obj_t ko_obj_new_str_copy(const ko_obj_type_t *type, const uint8_t *data, size_t len) {
    // One byte more than the length, for the NUL that lets ko_obj_str_get_str hand the data to C
    // code.
    uint8_t *p = (uint8_t *)m_malloc_without_collect(len + 1); // text: nothing to scan
    if (data) {
        memcpy(p, data, len);
    }
    p[len] = 0;
    // The new block p is passed, not data, so the object owns its copy and gets a hash even when
    // data was null.
    return KO_OBJ_FROM_PTR(str_alloc(type, p, len));
}

// Makes a str from untrusted bytes: invalid UTF-8 raises UnicodeError, and the rest of the str
// code may then assume well-formed characters.
ko_obj_t ko_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        ko_raise_msg(&ko_type_UnicodeError, nullptr);
    }
    // This looks up without adding. Text that is already interned is returned as its qstr, which
    // saves the allocation, while new text stays an ordinary heap object and does not grow the
    // table.
    qstr q = qstr_find_strn(data, len);
    if (q != KO_QSTRnull) {
        return KO_OBJ_NEW_QSTR(q);
    }
    return ko_obj_new_str_copy(&ko_type_str, (const uint8_t *)data, len);
}

// Unlike ko_obj_new_str this interns the text if it is new, and it does not check the encoding.
ko_obj_t ko_obj_new_str_via_qstr(const char *data, size_t len) {
    return KO_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

ko_obj_t ko_obj_new_str_from_cstr(const char *s) {
    return ko_obj_new_str(s, strlen(s));
}

// Length zero shares one static object, so empty results cost no heap; data is not read in that
// case and may be null.
ko_obj_t ko_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return ko_const_empty_bytes;
    }
    return ko_obj_new_str_copy(&ko_type_bytes, data, len);
}

ko_obj_t ko_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return ko_const_empty_bytes;
    }
    return ko_obj_new_str_copy(&ko_type_bytes, nullptr, len); // heap memory comes back zeroed
}

// Copies a piece of a receiver into a new value of the receiver's kind. For str the bytes are
// validated again, so the piece must begin and end on character boundaries or this raises
// UnicodeError.
ko_obj_t ko_obj_new_str_of_type(const ko_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ko_type_str) {
        return ko_obj_new_str((const char *)data, len);
    }
    if (is_bytearray_type(type)) {
        return ko_obj_new_bytearray(len, data);
    }
    return ko_obj_new_bytes(data, len);
}

// Takes over a builder's buffer: shrunk to its length plus a NUL, it becomes the object's data.
static ko_obj_t str_take_vstr(const ko_obj_type_t *type, vstr_t *vstr) {
    uint8_t *data;
    // There are three ways to get a buffer of exactly len + 1 bytes: copy one that the caller
    // owns, keep one that already fits, or resize a heap buffer that has spare or missing room.
    if (vstr->fixed_buf) {
        // A caller-owned buffer cannot be kept: copy it.
        data = (uint8_t *)m_malloc_without_collect(vstr->len + 1);
        memcpy(data, vstr->buf, vstr->len);
    } else if (vstr->alloc == vstr->len + 1) {
        data = (uint8_t *)vstr->buf; // already its final size (vstr_init_len makes it so)
    } else {
        data = (uint8_t *)m_renew(char, vstr->buf, vstr->alloc, vstr->len + 1);
    }
    if (!vstr->fixed_buf && vstr->len >= KORU_BYTES_PER_GC_BLOCK) {
        // Builder buffers are scanned while they grow; the finished text holds no pointers.
        // A text of one block is left as it is: scanning it costs less than the change.
        gc_set_no_scan(data);
    }
    // Each of the branches above left room for this byte. It must be written after the resize,
    // because m_renew may move the buffer.
    data[vstr->len] = 0;
    ko_obj_str_t *o = str_alloc(type, data, vstr->len);
    // The object owns the memory now, so the builder must forget it. It has to be initialised
    // again before further use.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    return KO_OBJ_FROM_PTR(o);
}

// Consumes the builder in both outcomes: its buffer is released when the text is already interned,
// and otherwise becomes the object's data. The text must be valid UTF-8, since nothing here checks
// it.
ko_obj_t ko_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    qstr q = qstr_find_strn(vstr->buf, vstr->len);
    if (q != KO_QSTRnull) {
        vstr_clear(vstr);
        return KO_OBJ_NEW_QSTR(q);
    }
    return str_take_vstr(&ko_type_str, vstr);
}

// The checked variant, for builders whose contents did not come from code that writes only whole
// characters.
ko_obj_t ko_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        ko_raise_msg(&ko_type_UnicodeError, nullptr);
    }
    return ko_obj_new_str_from_utf8_vstr(vstr);
}

// An empty builder is released and the shared empty object returned; otherwise the buffer is taken
// over as in the str case, but without a lookup among interned strings.
ko_obj_t ko_obj_new_bytes_from_vstr(vstr_t *vstr) {
    if (vstr->len == 0) {
        vstr_clear(vstr);
        return ko_const_empty_bytes;
    }
    return str_take_vstr(&ko_type_bytes, vstr);
}

// A finished builder as a value of `type`; str results are valid UTF-8 by construction.
static ko_obj_t str_from_vstr_of_type(const ko_obj_type_t *type, vstr_t *vstr) {
    if (type == &ko_type_str) {
        return ko_obj_new_str_from_utf8_vstr(vstr);
    }
    // A bytearray takes the heap buffer as its own storage without a copy. A buffer that belongs
    // to the caller must be copied, because the bytearray may outlive it.
    if (is_bytearray_type(type)) {
        if (vstr->fixed_buf) {
            return ko_obj_new_bytearray(vstr->len, vstr->buf);
        }
        ko_obj_t o = ko_obj_new_bytearray_by_ref(vstr->len, vstr->buf);
        // As in str_take_vstr, ownership has moved, so the builder drops its pointer.
        vstr->buf = nullptr;
        vstr->alloc = 0;
        return o;
    }
    return ko_obj_new_bytes_from_vstr(vstr);
}

// The receiver unchanged, except that a bytearray, being mutable, gets a copy so that the result
// never aliases it.
static ko_obj_t str_same(ko_obj_t self_in, const ko_obj_type_t *type, const uint8_t *data,
                         size_t len) {
    if (is_bytearray_type(type)) {
        return ko_obj_new_bytearray(len, data);
    }
    return self_in;
}

// str is answered with the interned empty string directly. For bytes the null pointer passed below
// is not read, since length 0 ends at the shared empty object.
static ko_obj_t str_empty_of_type(const ko_obj_type_t *type) {
    if (type == &ko_type_str) {
        return KO_OBJ_NEW_QSTR(KO_QSTR_);
    }
    return ko_obj_new_str_of_type(type, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// Access from native code

const char *ko_obj_str_get_data(ko_obj_t self_in, size_t *len) {
    // Accepts bytes as well as str, so a caller that needs text must check the kind itself. The
    // pointer refers to the object's own data and must not be written through or freed.
    if (ko_obj_is_str_or_bytes(self_in)) {
        return (const char *)ko_obj_str_data_len(self_in, len);
    }
    ko_raise_TypeError(KO_ERROR_TEXT("can't convert to str implicitly"));
}

// The length is dropped, so C code that stops at the first NUL sees a shortened text when the
// string itself contains one.
const char *ko_obj_str_get_str(ko_obj_t self_in) {
    size_t len;
    return ko_obj_str_get_data(self_in, &len); // every string's data is followed by a NUL
}

// Interns a str if needed and returns its number. bytes is refused here, whereas
// ko_obj_str_intern_checked below accepts it and yields a str with the same bytes.
qstr ko_obj_str_get_qstr(ko_obj_t self_in) {
    if (ko_obj_is_qstr(self_in)) {
        return KO_OBJ_QSTR_VALUE(self_in);
    }
    if (ko_obj_is_exact_type(self_in, &ko_type_str)) {
        const ko_obj_str_t *s = (const ko_obj_str_t *)self_in;
        return qstr_from_strn((const char *)s->data, s->len);
    }
    ko_raise_TypeError(KO_ERROR_TEXT("can't convert to str implicitly"));
}

ko_obj_t ko_obj_str_intern_checked(ko_obj_t obj) {
    size_t len;
    const char *data = ko_obj_str_get_data(obj, &len);
    return KO_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

ko_obj_t ko_obj_str_intern(ko_obj_t str) {
    return ko_obj_str_intern_checked(str);
}

// The argument must be a heap or static string object, not a qstr, because its fields are read
// directly. A hash computed here is not stored back, so a string whose stored hash is 0 is hashed
// again on each call.
size_t ko_obj_str_get_hash(ko_obj_t self_in) {
    const ko_obj_str_t *s = (const ko_obj_str_t *)self_in;
    return s->hash != 0 ? s->hash : qstr_compute_hash(s->data, s->len);
}

// Compares contents alone: both arguments must be strings already, and a str and a bytes with the
// same bytes would count as equal, so the caller has to compare kinds first.
bool ko_obj_str_equal(ko_obj_t s1, ko_obj_t s2) {
    if (ko_obj_is_qstr(s1) && ko_obj_is_qstr(s2)) {
        // Interning keeps one entry per text, so two qstrs are equal exactly when their object
        // words are.
        return s1 == s2;
    }
    // Interned strings store no hash (recomputing it costs as much as comparing the bytes), so
    // only two stored hashes can tell a difference early.
    size_t h1 = ko_obj_is_qstr(s1) ? 0 : ((ko_obj_str_t *)s1)->hash;
    size_t h2 = ko_obj_is_qstr(s2) ? 0 : ((ko_obj_str_t *)s2)->hash;
    // Different known hashes prove the texts differ, but equal ones prove nothing. A 0 means
    // unknown and must not be compared: a 40-byte text with no stored hash can equal one that has
    // its hash.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const uint8_t *d1 = ko_obj_str_data_len(s1, &l1);
    const uint8_t *d2 = ko_obj_str_data_len(s2, &l2);
    // The length test must come first, as it keeps memcmp inside the shorter text.
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---------------------------------------------------------------------------------------------
// Searching

const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle,
                             size_t nlen, ko_int_t direction) {
    // Returns a pointer into haystack at the first match (direction above 0) or the last one
    // (otherwise), or null. Matching bytes is enough for UTF-8 text too: a needle made of whole
    // characters begins with a lead byte, so it cannot match in the middle of another character.
    // This test also keeps the subtraction below from wrapping.
    if (hlen < nlen) {
        return nullptr;
    }
    // The last offset at which the needle still fits: 5 bytes of haystack and 2 of needle give 3,
    // so offsets 0 to 3 are tried.
    size_t last = hlen - nlen;
    if (nlen == 0) {
        // An empty needle matches at the end that the search starts from. This also keeps
        // needle[0] and nlen - 1 below from being used with nothing there.
        return direction > 0 ? haystack : haystack + hlen;
    }
    if (direction > 0) {
        // memchr finds candidate positions for the first byte quickly.
        for (const uint8_t *p = haystack, *end = haystack + last + 1; p < end; ++p) {
            // Only start positions that leave room for the whole needle are scanned, so the memcmp
            // that follows cannot read past the haystack.
            p = (const uint8_t *)memchr(p, needle[0], end - p);
            if (p == nullptr) {
                break;
            }
            if (memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
        }
    } else {
        // The index is tested before it is decremented, so the loop covers last down to 0 and
        // stops without the unsigned counter wrapping inside the body.
        for (size_t i = last + 1; i-- > 0;) {
            if (memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    }
    return nullptr;
}

// The end of the character that starts at p, never beyond top.
static inline const uint8_t *char_end(const uint8_t *p, const uint8_t *top) {
    // The first byte is stepped over without a test, so p must be below top on entry.
    ++p;
    while (p < top && UTF8_IS_CONT(*p)) {
        ++p;
    }
    return p;
}

// The unit of counting for the two families: a character for str, a byte for bytes and bytearray.
static inline const uint8_t *next_item(bool text, const uint8_t *p, const uint8_t *top) {
    return text ? char_end(p, top) : p + 1;
}

// Text read a word at a time (the type may alias the bytes).
typedef uint32_t __attribute__((may_alias)) str_word_t;

const uint8_t *str_index_to_ptr(const ko_obj_type_t *type, const uint8_t *self_data,
                                size_t self_len, ko_obj_t index, bool is_slice) {
    // Turns an index into a pointer into self_data. For bytes this is plain arithmetic; for str
    // the characters have to be walked, since they differ in size. With is_slice an index outside
    // the text is clamped to the nearer end, and otherwise it raises IndexError.
    if (!is_text_type(type)) {
        return self_data + ko_get_index(type, self_len, index, is_slice);
    }
    ko_int_t i;
    if (ko_obj_is_small_int(index)) {
        i = KO_OBJ_SMALL_INT_VALUE(index);
    } else if (!ko_obj_get_int_maybe(index, &i)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("string indices must be integers, not %s"),
                                ko_obj_get_type_str(index));
    }
    const uint8_t *top = self_data + self_len;
    const uint8_t *s;
    // Each non-continuation byte met while stepping back is one character. For "aé", bytes 61 C3
    // A9, index -1 passes A9 as a continuation byte, then finds C3, which brings i to 0, and
    // returns its address.
    if (i < 0) {
        // Walk back from the end, -i character starts.
        for (s = top; s > self_data;) {
            --s;
            if (!UTF8_IS_CONT(*s) && ++i == 0) {
                return s;
            }
        }
        // The text has fewer than -i characters. A slice starts at the beginning then, while a
        // plain index goes on to the IndexError at the end.
        if (is_slice) {
            return self_data;
        }
    } else {
        s = self_data;
        // ASCII runs (each byte one character) are skipped a byte at a time up to a word
        // boundary, then sixteen and four bytes at a time with aligned word loads (the board's
        // core has no unaligned ones, and a copy through memcpy there is a library call).
        while (i > 0 && s < top && ((uintptr_t)s & 3) != 0 && *s < 0x80) {
            ++s;
            --i;
        }
        if (((uintptr_t)s & 3) == 0) {
            const str_word_t *w = reinterpret_cast<const str_word_t *>(s);
            // Long runs: thirty-two bytes a step, counted in advance.
            size_t room = (size_t)(top - s) < (size_t)i ? (size_t)(top - s) : (size_t)i;
            size_t chunks = room / 32;
            while (chunks > 0 &&
                   ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & 0x80808080u) == 0) {
                w += 8;
                --chunks;
            }
            // The bytes skipped were all ASCII, so their number is also the number of characters
            // to take off i.
            i -= (const uint8_t *)w - s;
            s = (const uint8_t *)w;
            while (i >= 16 && top - s >= 16) {
                // The top bit of a byte is clear exactly for ASCII. The words are combined first
                // so that one test covers sixteen bytes; on a hit nothing is skipped and the
                // slower loops find the place.
                if (((w[0] | w[1] | w[2] | w[3]) & 0x80808080u) != 0) {
                    break;
                }
                s += 16;
                w += 4;
                i -= 16;
            }
            while (i >= 4 && top - s >= 4) {
                if ((*w & 0x80808080u) != 0) {
                    break;
                }
                s += 4;
                ++w;
                i -= 4;
            }
        }
        // Takes the rest one character at a time, whatever its size, including everything after
        // the first non-ASCII character. It ends with i above 0 if the text runs out first.
        for (; s < top && i > 0; --i) {
            s = char_end(s, top);
        }
        // s at top means the index equals or exceeds the length. That is a valid slice bound but
        // not a character to read.
        if (s < top || is_slice) {
            return s;
        }
    }
    ko_raise_msg(&ko_type_IndexError, KO_ERROR_TEXT("string index out of range"));
}

// The bounds [start, end) given by optional start and end arguments (None counts as omitted).
static void str_bounds(const ko_obj_type_t *type, const uint8_t *data, size_t len, size_t n_args,
                       const ko_obj_t *args, size_t first, const uint8_t **start,
                       const uint8_t **end) {
    *start = data;
    *end = data + len;
    // Bounds are resolved as slice positions, so values beyond the text are clamped and do not
    // raise. The start can still land after the end; callers compare the two before subtracting
    // them.
    if (n_args > first && args[first] != ko_const_none) {
        *start = str_index_to_ptr(type, data, len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != ko_const_none) {
        *end = str_index_to_ptr(type, data, len, args[first + 1], true);
    }
}

// The shared body of find, rfind, index and rindex. The direction picks the first or last match,
// and is_index picks between raising ValueError and returning -1 when there is none.
static ko_obj_t str_finder(size_t n_args, const ko_obj_t *args, ko_int_t direction, bool is_index) {
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    size_t nlen;
    const uint8_t *needle = arg_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    str_bounds(type, data, len, n_args, args, 2, &start, &end);
    const uint8_t *p = nullptr;
    // With the start after the end nothing is searched, so even an empty substring is reported as
    // not found.
    if (end >= start) {
        p = find_subbytes(start, end - start, needle, nlen, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            ko_raise_ValueError(KO_ERROR_TEXT("substring not found"));
        }
        return KO_OBJ_NEW_SMALL_INT(-1);
    }
    // The result is counted from the beginning of the whole text, not from the start argument, and
    // in characters for str. In "é=1" the sign "=" is at byte 2, but the answer is 1.
    if (is_text_type(type)) {
        return KO_OBJ_NEW_SMALL_INT(utf8_ptr_to_index(data, p));
    }
    return KO_OBJ_NEW_SMALL_INT(p - data);
}

static ko_obj_t str_find(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
// The argument counts in these definitions include the receiver: here the substring is required,
// and start and end may follow.
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);

static ko_obj_t str_rfind(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);

static ko_obj_t str_index(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);

static ko_obj_t str_rindex(size_t n_args, const ko_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

// ---------------------------------------------------------------------------------------------
// join, split, rsplit

static bool join_item_matches(const ko_obj_type_t *self_type, ko_obj_t item) {
    // Stricter than arg_data, which would take any object with a buffer: bytes and bytearray
    // receivers join only bytes and bytearray items, in any mixture.
    item = ko_obj_str_native(item);
    if (is_text_type(self_type)) {
        return ko_obj_is_str(item);
    }
    if (ko_obj_is_exact_type(item, &ko_type_bytes)) {
        return true;
    }
    return ko_obj_is_obj(item) && is_bytearray_type(((ko_obj_base_t *)item)->type);
}

// The result has the kind of the separator. Its exact size is worked out first, so the text is
// written into a single allocation.
static ko_obj_t str_join(ko_obj_t self_in, ko_obj_t arg) {
    const uint8_t *sep;
    size_t sep_len;
    const ko_obj_type_t *type = str_self(self_in, &sep, &sep_len);

    size_t n;
    ko_obj_t *items;
    // The items are walked twice, so they must be in an array. Tuples and lists are used in place;
    // anything else is first drained into a temporary list, since an iterator could not be read a
    // second time.
    if (ko_obj_is_tuple_compatible(arg)) {
        ko_obj_tuple_get(arg, &n, &items);
    } else {
        if (!ko_obj_is_exact_type(arg, &ko_type_list)) {
            ko_obj_t list = ko_obj_new_list(0, nullptr);
            ko_obj_iter_buf_t iter_buf;
            ko_obj_t iter = ko_getiter(arg, &iter_buf);
            ko_obj_t item;
            while ((item = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
                ko_obj_list_append(list, item);
            }
            arg = list;
        }
        ko_obj_list_get(arg, &n, &items);
    }

    // The first pass checks every item before any memory is allocated for the result, and adds up
    // the length. Three items of 2 bytes with a 1-byte separator give 2 + 3 + 3 = 8.
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!join_item_matches(type, items[i])) {
            ko_raise_TypeError(KO_ERROR_TEXT(
                "join expects a list of str/bytes objects consistent with self object"));
        }
        size_t l;
        arg_data(type, items[i], &l);
        total += l + (i > 0 ? sep_len : 0);
    }

    vstr_t vstr;
    vstr_init_len(&vstr, total);
    uint8_t *out = (uint8_t *)vstr.buf;
    // The second pass copies without bounds checks. It relies on the items having the same lengths
    // as in the first pass.
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            memcpy(out, sep, sep_len);
            out += sep_len;
        }
        size_t l;
        const uint8_t *d = arg_data(type, items[i], &l);
        memcpy(out, d, l);
        out += l;
    }
    return str_from_vstr_of_type(type, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

static inline bool is_space_byte(uint8_t b) {
    return unichar_isspace(b);
}

// args[1] is the separator and args[2] the limit on splits. The two modes differ: without a
// separator, runs of whitespace count as one and give no empty fields; with one, every occurrence
// splits.
static ko_obj_t str_split(size_t n_args, const ko_obj_t *args) {
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    // A negative limit means no limit. It is not decremented below, so the test against 0 does not
    // stop the loop.
    ko_int_t splits = -1;
    if (n_args > 2) {
        splits = ko_obj_get_int(args[2]);
    }
    const uint8_t *s = data, *top = data + len;
    ko_obj_t res = ko_obj_new_list(0, nullptr);

    if (n_args < 2 || args[1] == ko_const_none) {
        // Leading whitespace is dropped before the first field, so the loop below starts at the
        // beginning of a word or at the end of the text.
        while (s < top && is_space_byte(*s)) {
            ++s;
        }
        while (s < top && splits != 0) {
            const uint8_t *start = s;
            while (s < top && !is_space_byte(*s)) {
                ++s;
            }
            ko_obj_list_append(res, ko_obj_new_str_of_type(type, start, s - start));
            while (s < top && is_space_byte(*s)) {
                ++s;
            }
            if (splits > 0) {
                --splits;
            }
        }
        // Text is left here when the limit ran out. It becomes the last field as it stands, with
        // its trailing whitespace: " a  b c " with a limit of 1 gives "a" and "b c ".
        if (s < top) {
            ko_obj_list_append(res, ko_obj_new_str_of_type(type, s, top - s));
        }
        return res;
    }

    size_t sep_len;
    const uint8_t *sep = arg_data(type, args[1], &sep_len);
    // An empty separator would match at s without moving it, and the loop below could then run
    // forever.
    if (sep_len == 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("empty separator"));
    }
    while (splits != 0) {
        const uint8_t *p = find_subbytes(s, top - s, sep, sep_len, 1);
        if (p == nullptr) {
            break;
        }
        ko_obj_list_append(res, ko_obj_new_str_of_type(type, s, p - s));
        s = p + sep_len;
        if (splits > 0) {
            --splits;
        }
    }
    // The remainder is added even when it is empty, so "a,".split(",") gives "a" and "", and an
    // empty text gives one empty field.
    ko_obj_list_append(res, ko_obj_new_str_of_type(type, s, top - s));
    return res;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);

static ko_obj_t str_rsplit(size_t n_args, const ko_obj_t *args) {
    // Without a limit, splitting from either side gives the same fields, so str_split does the
    // work. The same holds for a negative limit below.
    if (n_args < 3) {
        return str_split(n_args, args);
    }
    ko_int_t splits = ko_obj_get_int(args[2]);
    if (splits < 0) {
        return str_split(n_args, args);
    }
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    // A limited split on whitespace from the right is not supported and raises; without a limit,
    // None has already been handled by str_split.
    if (args[1] == ko_const_none) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t sep_len;
    const uint8_t *sep = arg_data(type, args[1], &sep_len);
    if (sep_len == 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("empty separator"));
    }

    // Fields are found from the right and appended in that order, then put in text order.
    ko_obj_t res = ko_obj_new_list(0, nullptr);
    const uint8_t *top = data + len;
    while (splits != 0) {
        // Searches for the last match in what is still unsplit. The text shrinks from the right as
        // top moves down to the separator just found.
        const uint8_t *p = find_subbytes(data, top - data, sep, sep_len, -1);
        if (p == nullptr) {
            break;
        }
        ko_obj_list_append(res, ko_obj_new_str_of_type(type, p + sep_len, top - (p + sep_len)));
        top = p;
        --splits;
    }
    // What lies before the last separator used is the leftmost field. Adding it makes the list
    // non-empty, so n - 1 below cannot wrap.
    ko_obj_list_append(res, ko_obj_new_str_of_type(type, data, top - data));
    size_t n;
    ko_obj_t *items;
    ko_obj_list_get(res, &n, &items);
    // Reverses the list in place. "a,b,c" with a limit of 1 was collected as "c", "a,b" and
    // becomes "a,b", "c".
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        ko_obj_t t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
    return res;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);

// ---------------------------------------------------------------------------------------------
// startswith, endswith, strip family

static ko_obj_t str_starts_ends(size_t n_args, const ko_obj_t *args, bool at_end) {
    // The shared body of startswith and endswith. The test applies to the part between the
    // optional bounds, and with a tuple it is enough that one candidate matches.
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    const uint8_t *start, *end;
    str_bounds(type, data, len, n_args, args, 2, &start, &end);

    // A single prefix is treated as an array of one, so the loop serves both forms. An empty tuple
    // gives False.
    size_t n = 1;
    const ko_obj_t *cands = &args[1];
    if (ko_obj_is_tuple_compatible(args[1])) {
        ko_obj_t *items;
        ko_obj_tuple_get(args[1], &n, &items);
        cands = items;
    }
    for (size_t i = 0; i < n; ++i) {
        size_t plen;
        // Each candidate is checked for its kind as it is reached, so a wrong type after a
        // matching candidate does not raise.
        const uint8_t *p = arg_data(type, cands[i], &plen);
        // The order of the tests matters: a negative difference cast to size_t would be huge and
        // would let memcmp read outside the text.
        if (end >= start && (size_t)(end - start) >= plen) {
            const uint8_t *at = at_end ? end - plen : start;
            if (memcmp(at, p, plen) == 0) {
                return ko_const_true;
            }
        }
    }
    return ko_const_false;
}

static ko_obj_t str_startswith(size_t n_args, const ko_obj_t *args) {
    return str_starts_ends(n_args, args, false);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);

static ko_obj_t str_endswith(size_t n_args, const ko_obj_t *args) {
    return str_starts_ends(n_args, args, true);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// Used as bits: STRIP_BOTH is STRIP_LEFT and STRIP_RIGHT together, so str_uni_strip tests each
// side with a mask.
enum strip_kind { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

// Narrows [s, top) from the requested sides while the outermost character is in the set, then
// copies what is left.
static ko_obj_t str_uni_strip(int kind, size_t n_args, const ko_obj_t *args) {
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    const uint8_t *chars = (const uint8_t *)whitespace;
    size_t chars_len = sizeof(whitespace) - 1;
    // Given chars of a str are tested a whole character at a time: stripping single bytes of a
    // multi-byte character would leave a broken one behind. The default set is all ASCII.
    bool by_char = false;
    if (n_args > 1 && args[1] != ko_const_none) {
        chars = arg_data(type, args[1], &chars_len);
        by_char = is_text_type(type);
    }

    const uint8_t *s = data, *top = data + len;
    if (kind & STRIP_LEFT) {
        while (s < top) {
            const uint8_t *e = by_char ? char_end(s, top) : s + 1;
            // The set is the text being searched and the character is the needle. Its full
            // encoding has to be found, so two characters that merely share a byte are not
            // confused.
            if (find_subbytes(chars, chars_len, s, e - s, 1) == nullptr) {
                break;
            }
            s = e;
        }
    }
    if (kind & STRIP_RIGHT) {
        // The limit is s rather than data, so the right side stops where the left side did. A text
        // made only of stripped characters ends with s == top and gives an empty result.
        while (top > s) {
            const uint8_t *b = top - 1;
            if (by_char) {
                // Steps back to the first byte of the last character. For "é", bytes C3 A9, b
                // moves from A9 to C3 and both bytes are looked up together.
                while (b > s && UTF8_IS_CONT(*b)) {
                    --b;
                }
            }
            if (find_subbytes(chars, chars_len, b, top - b, 1) == nullptr) {
                break;
            }
            top = b;
        }
    }
    // If nothing was stripped there is no need for a new object, except for a bytearray, which
    // str_same copies.
    if (s == data && top == data + len) {
        return str_same(args[0], type, data, len);
    }
    return ko_obj_new_str_of_type(type, s, top - s);
}

static ko_obj_t str_strip(size_t n_args, const ko_obj_t *args) {
    return str_uni_strip(STRIP_BOTH, n_args, args);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);

static ko_obj_t str_lstrip(size_t n_args, const ko_obj_t *args) {
    return str_uni_strip(STRIP_LEFT, n_args, args);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);

static ko_obj_t str_rstrip(size_t n_args, const ko_obj_t *args) {
    return str_uni_strip(STRIP_RIGHT, n_args, args);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// ---------------------------------------------------------------------------------------------
// The format language of str.format

[[noreturn]] static void bad_format(void) {
    // Declared as not returning, which the parsers depend on: after a call they go on as if the
    // condition had been ruled out, and switch defaults need no break.
    ko_raise_ValueError(KO_ERROR_TEXT("bad format string"));
}

// A print sink that appends to a builder.
static void vstr_sink_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

static inline bool is_align(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Renders an object as a str so that it can be padded or cut like text. PRINT_STR and PRINT_REPR
// select between its two printed forms.
static ko_obj_t format_arg_as_text(ko_obj_t arg, ko_print_kind_t kind) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ko_obj_print_helper(&print, arg, kind);
    return ko_obj_new_str_from_utf8_vstr(&vstr);
}

// Writes len bytes of text padded to width; for a str result width and precision count
// characters, so that neither padding nor truncation miscounts or splits a multi-byte character.
static void print_text_padded(const ko_print_t *print, bool text, const uint8_t *data, size_t len,
                              unsigned flags, char fill, int width, int prec) {
    // A negative precision means no limit. Otherwise the text is cut after that many characters or
    // bytes, or left whole if it is shorter.
    if (prec >= 0) {
        size_t cut = 0;
        for (int n = 0; cut < len && n < prec; ++n) {
            cut = next_item(text, data + cut, data + len) - data;
        }
        len = cut;
    }
    if (text && width > 0) {
        // ko_print_strn pads by bytes, so the width is raised by the number of bytes beyond one
        // per character. "é" is 2 bytes and 1 character: a width of 5 becomes 6, which leaves 4
        // fill characters.
        width += (int)(len - utf8_charlen(data, len));
    }
    ko_print_strn(print, (const char *)data, len, flags, fill, width);
}

// Appends the character with code c: as one byte for bytes, as UTF-8 for str.
static void add_code_char(vstr_t *vstr, bool text, ko_int_t c) {
    // The range is checked while c is still signed, because the conversion to uint32_t would turn
    // a negative code into a large one. For bytes the value is cut to eight bits.
    if (text) {
        if (c < 0 || c >= 0x110000) {
            ko_raise_msg_varg(&ko_type_OverflowError,
                              KO_ERROR_TEXT("%%c arg not in range(0x110000)"));
        }
        vstr_add_char(vstr, (uint32_t)c);
    } else {
        vstr_add_byte(vstr, (uint8_t)c);
    }
}

// Decides what counts as a number in a specification: such values align to the right by default,
// and a leading 0 pads them after the sign.
static inline bool is_numeric(ko_obj_t arg) {
    return ko_obj_is_int(arg) || ko_obj_is_bool(arg) || ko_obj_is_float(arg);
}

// Parses decimal digits at *s (before top) into a non-negative int; false when there are none.
static bool parse_uint(const char **s, const char *top, int *out) {
    const char *p = *s;
    int v = 0;
    while (p < top && *p >= '0' && *p <= '9') {
        // Tested before multiplying: v is at most 100000000 here, so the next value is at most
        // 1000000009, which still fits a 32-bit int.
        if (v > 100000000) {
            bad_format(); // keeps widths well inside an int
        }
        v = v * 10 + (*p++ - '0');
    }
    // Without digits neither *s nor *out is changed, so callers can preset a default and ignore
    // the result when the number is optional.
    if (p == *s) {
        return false;
    }
    *s = p;
    *out = v;
    return true;
}

static void format_one(vstr_t *vstr, bool text, ko_obj_t arg, const char *spec,
                       const char *spec_top) {
    ko_print_t print = {vstr, vstr_sink_strn};
    char fill = 0, align = 0, sign = 0, type = 0, sep = 0;
    bool alt = false;
    int width = -1, prec = -1;
    const char *s = spec;

    // The two-character form is tried first, so that an alignment sign can itself be the fill: in
    // "<<5" the first sign is the fill and the second the alignment. The parts of the
    // specification must then follow in the order in which they are parsed here.
    if (spec_top - s >= 2 && is_align(s[1])) {
        fill = s[0];
        align = s[1];
        s += 2;
    } else if (s < spec_top && is_align(s[0])) {
        align = *s++;
    }
    if (s < spec_top && (*s == '+' || *s == '-' || *s == ' ')) {
        sign = *s++;
    }
    if (s < spec_top && *s == '#') {
        alt = true;
        ++s;
    }
    // A 0 before the width sets the fill and, for numbers, padding between sign and digits, but it
    // gives way to an explicit fill or alignment. With "05" the value -42 prints as -0042.
    if (s < spec_top && *s == '0') {
        if (!align && is_numeric(arg)) {
            align = '=';
        }
        if (!fill) {
            fill = '0';
        }
        ++s;
    }
    // The width is optional: if there are no digits it stays at -1. A precision, in contrast, must
    // have digits after its point.
    parse_uint(&s, spec_top, &width);
    if (s < spec_top && (*s == ',' || *s == '_')) {
        sep = *s++;
    }
    if (s < spec_top && *s == '.') {
        ++s;
        if (!parse_uint(&s, spec_top, &prec)) {
            bad_format();
        }
    }
    if (s < spec_top) {
        type = *s++;
        // The zero test is needed because strchr also finds the terminating NUL, which would let a
        // zero byte through as a type.
        if (type == 0 || strchr("bcdeEfFgGnosxX%", type) == nullptr) {
            bad_format();
        }
    }
    // Anything left after the type letter means the parts were out of order or unknown.
    if (s < spec_top) {
        bad_format();
    }
    if (sign && (type == 's' || type == 'c')) {
        bad_format();
    }

    // Defaults are filled in only now, since the handling of the 0 flag above has to see whether a
    // fill or alignment was given.
    if (!fill) {
        fill = ' ';
    }
    if (!align) {
        align = is_numeric(arg) ? '>' : '<';
    }
    unsigned flags = 0;
    // Right alignment has no case because it is what the printers do when no alignment flag is
    // set.
    switch (align) {
        case '<': flags |= PF_FLAG_LEFT_ADJUST; break;
        case '=': flags |= PF_FLAG_PAD_AFTER_SIGN; break;
        case '^': flags |= PF_FLAG_CENTER_ADJUST; break;
    }
    if (sign == '+') {
        flags |= PF_FLAG_SHOW_SIGN;
    } else if (sign == ' ') {
        flags |= PF_FLAG_SPACE_SIGN;
    }
    if (alt) {
        flags |= PF_FLAG_SHOW_PREFIX;
    }
    if (sep) {
        // The separator character itself travels in the upper bits of the flags, from
        // PF_FLAG_SEP_POS up.
        flags |= (unsigned)sep << PF_FLAG_SEP_POS;
    }

    if (ko_obj_is_int(arg) || ko_obj_is_bool(arg)) {
        switch (type) {
            case 0:
            case 'd':
            case 'n': ko_print_ko_int(&print, arg, 10, 'a', flags, fill, width, 0); return;
            case 'x': ko_print_ko_int(&print, arg, 16, 'a', flags, fill, width, 0); return;
            case 'X': ko_print_ko_int(&print, arg, 16, 'A', flags, fill, width, 0); return;
            case 'b': ko_print_ko_int(&print, arg, 2, 'a', flags, fill, width, 0); return;
            case 'o':
                ko_print_ko_int(&print, arg, 8, 'a', flags | PF_FLAG_SHOW_OCTAL_LETTER, fill, width,
                                0);
                return;
            case 'c': {
                VSTR_FIXED(ch, 8);
                // For str the mask keeps all bits, so that add_code_char sees an out-of-range code
                // and raises. For bytes the low eight bits are taken.
                add_code_char(&ch, text, ko_obj_get_int(arg) & (text ? ~(ko_int_t)0 : 0xff));
                print_text_padded(&print, text, (const uint8_t *)ch.buf, ch.len, flags, fill, width,
                                  -1);
                return;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            // An int with a float type is converted and leaves the switch, to be printed by the
            // float branch below. The other int types have returned by then.
            case '%': arg = ko_obj_new_float(ko_obj_get_float(arg)); break;
            default: bad_format();
        }
    }

    if (ko_obj_is_float(arg)) {
        ko_float_t f = ko_obj_float_get(arg);
        switch (type) {
            case 0:
                // Without a type the value reads as a float, like its printed form.
                flags |= PF_FLAG_ALWAYS_DECIMAL;
                type = 'g';
                break;
            case 'n': type = 'g'; break;
            case '%':
                // The value is scaled before printing and the sign is added by the printer: 0.25
                // with ".0%" becomes 25%.
                f *= 100.0f;
                type = 'f';
                flags |= PF_FLAG_ADD_PERCENT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': break;
            default: bad_format();
        }
        ko_print_float(&print, f, type, flags, fill, width, prec);
        return;
    }

    // What is left is not a number, so only text formatting applies: no type or 's', and no
    // padding after a sign.
    if (align == '=' || (type != 0 && type != 's')) {
        bad_format();
    }
    // Other objects are rendered to text first, so width and precision apply to their printed
    // form.
    if (!ko_obj_is_str(arg)) {
        arg = format_arg_as_text(arg, PRINT_STR);
    }
    size_t len;
    const uint8_t *d = ko_obj_str_data_len(arg, &len);
    print_text_padded(&print, text, d, len, flags, fill, width, prec);
}

// `text` is false for a bytes receiver: 'c' then writes one byte and precisions count bytes.
static void format_fields(vstr_t *vstr, bool text, const char *str, const char *top, int *arg_i,
                          size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    ko_cstack_check(); // nested specifications recurse
    for (; str < top; ++str) {
        // Outside a field a closing brace must be doubled. The pair writes one brace, and a single
        // one is an error.
        if (*str == '}') {
            if (++str < top && *str == '}') {
                vstr_add_byte(vstr, '}');
                continue;
            }
            bad_format();
        }
        if (*str != '{') {
            // Literal text is copied byte by byte. Multi-byte characters pass through whole, since
            // none of their bytes can equal an ASCII brace.
            vstr_add_byte(vstr, *str);
            continue;
        }
        if (++str < top && *str == '{') {
            vstr_add_byte(vstr, '{');
            continue;
        }

        // {field_name[!conversion][:spec]}
        const char *name = str;
        while (str < top && *str != '}' && *str != '!' && *str != ':') {
            ++str;
        }
        const char *name_top = str;
        if (str >= top) {
            bad_format();
        }
        char conversion = 0;
        if (*str == '!') {
            if (++str < top && (*str == 'r' || *str == 's')) {
                conversion = *str++;
            } else {
                bad_format();
            }
        }
        const char *spec = nullptr, *spec_top = nullptr;
        if (str < top && *str == ':') {
            spec = ++str;
            // Counts braces so that a nested field does not end the outer one. In "{:{w}}" the
            // depth goes from 1 to 2 at the inner opening, back to 1 at the first closing brace,
            // and to 0 at the second, where the specification ends.
            for (int depth = 1; str < top; ++str) {
                if (*str == '{') {
                    ++depth;
                } else if (*str == '}' && --depth == 0) {
                    break;
                }
            }
            spec_top = str;
        }
        if (str >= top || *str != '}') {
            bad_format();
        }

        // The argument.
        ko_obj_t arg;
        if (name == name_top) {
            // *arg_i holds the numbering mode as well as the position: 0 or more is the next
            // automatic argument, -1 means that explicit numbers are in use. "{0}{}" sets it to -1
            // at the first field and fails at the second.
            if (*arg_i < 0) {
                bad_format(); // automatic numbering after manual
            }
            if ((size_t)*arg_i >= n_args) {
                ko_raise_IndexError_varg(KO_ERROR_TEXT("%q index out of range"), KO_QSTR_tuple);
            }
            arg = args[(*arg_i)++];
        } else {
            const char *p = name;
            while (p < name_top && *p != '.' && *p != '[') {
                ++p;
            }
            // Only a bare number or name is accepted as a field; attribute and item access raises.
            if (p < name_top) {
                ko_raise_NotImplementedError(KO_ERROR_TEXT("attributes not supported"));
            }
            int index;
            p = name;
            // A name that begins with a digit must be a number throughout, so "1a" is an error and
            // not looked up as a keyword.
            if (parse_uint(&p, name_top, &index)) {
                if (p != name_top) {
                    bad_format();
                }
                if (*arg_i > 0) {
                    bad_format(); // manual numbering after automatic
                }
                *arg_i = -1;
                if ((size_t)index >= n_args) {
                    ko_raise_IndexError_varg(KO_ERROR_TEXT("%q index out of range"), KO_QSTR_tuple);
                }
                arg = args[index];
            } else {
                ko_map_elem_t *e = nullptr;
                // A name that is not interned yet is taken as missing, without adding it to the
                // table; it then ends in KeyError like any other unknown name.
                qstr q = qstr_find_strn(name, name_top - name);
                if (kwargs != nullptr && q != KO_QSTRnull) {
                    e = ko_map_lookup(kwargs, KO_OBJ_NEW_QSTR(q), KO_MAP_LOOKUP);
                }
                if (e == nullptr) {
                    ko_raise_type_arg(&ko_type_KeyError, ko_obj_new_str(name, name_top - name));
                }
                arg = e->value;
            }
        }

        // A bare field means the printed form. An empty specification after a colon is not the
        // same case: spec is then non-null and the conversion stays 0.
        if (conversion == 0 && spec == nullptr) {
            conversion = 's';
        }
        if ((spec == nullptr || spec == spec_top) && (conversion == 'r' || conversion == 's') &&
            !ko_obj_is_str(arg)) {
            // The printed form goes straight into the result: the same text as making it a str
            // and adding that, without the intermediate object.
            ko_print_t print = {vstr, vstr_sink_strn};
            ko_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            continue;
        }
        // A conversion is applied before the specification, so "{!r:>10}" pads the printed form as
        // text, whatever the type of the argument.
        if (conversion == 's') {
            if (!ko_obj_is_str(arg)) {
                arg = format_arg_as_text(arg, PRINT_STR);
            }
        } else if (conversion == 'r') {
            arg = format_arg_as_text(arg, PRINT_REPR);
        }

        if (spec == nullptr || spec == spec_top) {
            if (ko_obj_is_str(arg)) {
                size_t len;
                const uint8_t *d = ko_obj_str_data_len(arg, &len);
                vstr_add_strn(vstr, (const char *)d, len);
            } else {
                // Reached with "{:}" and an argument that is not a str. A field without a colon
                // was given the conversion 's' above and is finished by now, so spec_top is not
                // null here.
                format_one(vstr, text, arg, spec_top, spec_top);
            }
            continue;
        }

        // Nested fields in the specification are formatted first, with the same arguments.
        if (memchr(spec, '{', spec_top - spec) != nullptr) {
            vstr_t spec_vstr;
            vstr_init(&spec_vstr, spec_top - spec);
            // The counter is shared, and the outer argument was fetched already, so automatic
            // fields inside the specification take the ones after it: "{:{}}".format("x", 5)
            // formats "x" with width 5.
            format_fields(&spec_vstr, text, spec, spec_top, arg_i, n_args, args, kwargs);
            format_one(vstr, text, arg, spec_vstr.buf, spec_vstr.buf + spec_vstr.len);
            // The temporary text must live until format_one has parsed it, as that function keeps
            // pointers into it while it works.
            vstr_clear(&spec_vstr);
        } else {
            format_one(vstr, text, arg, spec, spec_top);
        }
    }
}

// The entry point for other native code, with text results. The caller owns the builder and the
// counter; a counter that starts at 0 and is kept between calls lets several pieces of a format
// share one numbering.
void ko_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top, int *arg_i,
                              size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    format_fields(vstr, true, str, top, arg_i, n_args, args, kwargs);
}

static ko_obj_t str_format(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    vstr_t vstr;
    // The size is a first guess: the literal text plus some room for the fields.
    vstr_init(&vstr, len + 16);
    int arg_i = 0;
    // The receiver is args[0] and is not a field value, so the argument array starts one further
    // on.
    format_fields(&vstr, is_text_type(type), (const char *)data, (const char *)data + len, &arg_i,
                  n_args - 1, args + 1, kwargs);
    return str_from_vstr_of_type(type, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, str_format);

// ---------------------------------------------------------------------------------------------
// replace, count, lower, upper and the class tests

static ko_obj_t str_replace(size_t n_args, const ko_obj_t *args) {
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    // -1 stands for no limit, and other negative values are brought to it below. A limit of 0
    // returns before the other arguments are looked at.
    ko_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = ko_obj_get_int(args[3]);
        if (max_rep == 0) {
            return str_same(args[0], type, data, len);
        }
        if (max_rep < 0) {
            max_rep = -1;
        }
    }
    size_t old_len, new_len;
    const uint8_t *old = arg_data(type, args[1], &old_len);
    const uint8_t *rep = arg_data(type, args[2], &new_len);
    // A text shorter than the pattern cannot contain it, so the two passes are skipped.
    if (len < old_len) {
        return str_same(args[0], type, data, len);
    }
    const uint8_t *top = data + len;
    bool text = is_text_type(type);

    // Two passes over the same walk: the first counts the output, the second writes it.
    vstr_t vstr;
    // Null during the counting pass, when emit only adds up lengths. It is set between the passes,
    // and emit then also copies.
    uint8_t *out = nullptr;
    size_t out_len = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const uint8_t *s = data;
        ko_int_t done = 0;
        size_t n = 0;
        auto emit = [&](const uint8_t *p, size_t l) {
            if (out != nullptr) {
                memcpy(out + n, p, l);
            }
            n += l;
        };
        // "ab" with the empty pattern replaced by "-" becomes "-a-b-". The replacement comes
        // before the end test, so it is also written after the last character, and an empty text
        // gets it once.
        if (old_len == 0) {
            // An empty pattern matches before every character (of str) or byte, and at the end.
            while (max_rep < 0 || done < max_rep) {
                emit(rep, new_len);
                ++done;
                if (s >= top) {
                    break;
                }
                const uint8_t *e = next_item(text, s, top);
                emit(s, e - s);
                s = e;
            }
        } else {
            while (max_rep < 0 || done < max_rep) {
                const uint8_t *p = find_subbytes(s, top - s, old, old_len, 1);
                if (p == nullptr) {
                    break;
                }
                emit(s, p - s);
                emit(rep, new_len);
                // The search resumes after the match in the original text, so matches do not
                // overlap and the inserted text is not searched.
                s = p + old_len;
                ++done;
            }
        }
        // Without a match the function returns in the first pass, before the builder is set up, so
        // there is nothing to release.
        if (done == 0) {
            return str_same(args[0], type, data, len);
        }
        emit(s, top - s);
        if (pass == 0) {
            out_len = n;
            // The size is exact. The second pass repeats the same walk over the same data, so it
            // writes just as many bytes as were counted.
            vstr_init_len(&vstr, out_len);
            out = (uint8_t *)vstr.buf;
        }
    }
    return str_from_vstr_of_type(type, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

static ko_obj_t str_count(size_t n_args, const ko_obj_t *args) {
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(args[0], &data, &len);
    size_t nlen;
    const uint8_t *needle = arg_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    str_bounds(type, data, len, n_args, args, 2, &start, &end);
    // Checked before any subtraction. A start beyond the end counts nothing, not even for an empty
    // pattern.
    if (end < start) {
        return KO_OBJ_NEW_SMALL_INT(0);
    }
    if (nlen == 0) {
        // An empty pattern fits before each item and at the end. "é" as str has one character and
        // gives 2; its two bytes as bytes give 3.
        size_t items = is_text_type(type) ? utf8_charlen(start, end - start) : end - start;
        return KO_OBJ_NEW_SMALL_INT(items + 1);
    }
    ko_int_t n = 0;
    for (const uint8_t *s = start;;) {
        const uint8_t *p = find_subbytes(s, end - s, needle, nlen, 1);
        if (p == nullptr) {
            break;
        }
        ++n;
        // Continuing after the match makes the count non-overlapping: "aaaa" contains "aa" twice,
        // not three times.
        s = p + nlen;
    }
    return KO_OBJ_NEW_SMALL_INT(n);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

// Converts byte by byte into a result of the same length. op must leave bytes of 0x80 and above
// alone for a str, because the result is taken as valid UTF-8 without a check.
static ko_obj_t str_caseconv(ko_obj_t self_in, unichar (*op)(unichar)) {
    const uint8_t *data;
    size_t len;
    const ko_obj_type_t *type = str_self(self_in, &data, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    for (size_t i = 0; i < len; ++i) {
        vstr.buf[i] = (char)op(data[i]);
    }
    return str_from_vstr_of_type(type, &vstr);
}

static ko_obj_t str_lower(ko_obj_t self_in) {
    return str_caseconv(self_in, unichar_tolower);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);

static ko_obj_t str_upper(ko_obj_t self_in) {
    return str_caseconv(self_in, unichar_toupper);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

static ko_obj_t str_every(ko_obj_t self_in, bool (*f)(unichar)) {
    const uint8_t *data;
    size_t len;
    str_self(self_in, &data, &len);
    // The empty text has to be handled separately, as the loop would find no counterexample and
    // answer True.
    if (len == 0) {
        return ko_const_false;
    }
    for (size_t i = 0; i < len; ++i) {
        if (!f(data[i])) {
            return ko_const_false;
        }
    }
    return ko_const_true;
}

static ko_obj_t str_isspace(ko_obj_t self_in) {
    return str_every(self_in, unichar_isspace);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);

static ko_obj_t str_isalpha(ko_obj_t self_in) {
    return str_every(self_in, unichar_isalpha);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);

static ko_obj_t str_isdigit(ko_obj_t self_in) {
    return str_every(self_in, unichar_isdigit);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);

// At least one letter, and every letter in the wanted case; other bytes are ignored.
static ko_obj_t str_letters_all(ko_obj_t self_in, bool (*f)(unichar)) {
    const uint8_t *data;
    size_t len;
    str_self(self_in, &data, &len);
    // Remembers whether a letter was seen at all: "A1" counts as upper case, while "1" alone does
    // not.
    bool any = false;
    for (size_t i = 0; i < len; ++i) {
        if (unichar_isalpha(data[i])) {
            if (!f(data[i])) {
                return ko_const_false;
            }
            any = true;
        }
    }
    return ko_obj_new_bool(any);
}

static ko_obj_t str_isupper(ko_obj_t self_in) {
    return str_letters_all(self_in, unichar_isupper);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);

static ko_obj_t str_islower(ko_obj_t self_in) {
    return str_letters_all(self_in, unichar_islower);
}
KO_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---------------------------------------------------------------------------------------------
// The % operator

static ko_obj_t str_modulo_format(const ko_obj_type_t *type, const uint8_t *pat, size_t pat_len,
                                  size_t n_args, const ko_obj_t *args, ko_obj_t dict) {
    // args holds the values for positional fields. When the right operand is a dict, args still
    // has it as its one element, so "%s" prints the whole dict while "%(k)s" looks up a key.
    bool text = is_text_type(type);
    const char *str = (const char *)pat, *top = str + pat_len;
    vstr_t vstr;
    vstr_init(&vstr, pat_len + 16);
    ko_print_t print = {&vstr, vstr_sink_strn};
    size_t arg_i = 0;

    // Hands out the positional values in order, for stars as well as for the values themselves.
    auto next_arg = [&]() -> ko_obj_t {
        if (arg_i >= n_args) {
            ko_raise_TypeError(KO_ERROR_TEXT("format string needs more arguments"));
        }
        return args[arg_i++];
    };

    for (; str < top; ++str) {
        if (*str != '%') {
            vstr_add_byte(&vstr, *str);
            continue;
        }
        if (++str >= top) {
            bad_format();
        }
        if (*str == '%') {
            vstr_add_byte(&vstr, '%');
            continue;
        }

        // Null means that no value has been chosen yet. A key sets it here; without one it is
        // fetched after the stars.
        ko_obj_t arg = KO_OBJ_NULL;
        if (*str == '(') {
            if (dict == KO_OBJ_NULL) {
                ko_raise_TypeError(KO_ERROR_TEXT("format needs a dict"));
            }
            const char *key = ++str;
            while (str < top && *str != ')') {
                ++str;
            }
            if (str >= top) {
                bad_format();
            }
            // The key is built in the kind of the pattern, so a bytes pattern looks up bytes keys.
            ko_obj_t k = text ? ko_obj_new_str(key, str - key)
                              : ko_obj_new_bytes((const uint8_t *)key, str - key);
            arg = ko_obj_subscr(dict, k, KO_OBJ_SENTINEL);
            ++str;
        }

        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat. A 0 met here is a flag, so the width starts
        // at the first other digit.
        for (; str < top; ++str) {
            if (*str == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*str == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*str == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*str == '#') {
                flags |= PF_FLAG_SHOW_PREFIX;
            } else if (*str == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0, prec = -1;
        if (str < top && *str == '*') {
            // A star takes its number from the arguments, width before precision and both before
            // the value: "%*.*f" consumes three in that order.
            width = (int)ko_obj_get_int(next_arg());
            ++str;
        } else {
            parse_uint(&str, top, &width);
        }
        if (str < top && *str == '.') {
            ++str;
            if (str < top && *str == '*') {
                prec = (int)ko_obj_get_int(next_arg());
                ++str;
            } else if (!parse_uint(&str, top, &prec)) {
                // A point without digits means precision 0, which differs from the -1 used when
                // there is no point.
                prec = 0;
            }
        }
        if (str >= top) {
            bad_format();
        }
        // This has to wait until the stars have been read, or the value would be taken from the
        // wrong argument.
        if (arg == KO_OBJ_NULL) {
            arg = next_arg();
        }

        switch (*str) {
            case 'c': {
                VSTR_FIXED(ch, 8);
                if (ko_obj_is_str(arg)) {
                    size_t l;
                    const uint8_t *d = ko_obj_str_data_len(arg, &l);
                    // Counts characters, not bytes, so a single multi-byte character is accepted.
                    if (utf8_charlen(d, l) != 1) {
                        ko_raise_TypeError_varg(KO_ERROR_TEXT("%%c needs int or char"));
                    }
                    vstr_add_strn(&ch, (const char *)d, l);
                } else if (ko_obj_is_int(arg) || ko_obj_is_bool(arg)) {
                    ko_int_t c = ko_obj_get_int(arg);
                    add_code_char(&ch, text, text ? c : (c & 0xff));
                } else {
                    ko_raise_TypeError_varg(KO_ERROR_TEXT("%%c needs int or char"));
                }
                // A character is padded with spaces even if a 0 flag was given, and the precision
                // is ignored.
                print_text_padded(&print, text, (const uint8_t *)ch.buf, ch.len,
                                  flags & PF_FLAG_LEFT_ADJUST, ' ', width, -1);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                if (ko_obj_is_float(arg)) {
                    // The integer printer works on integers, so a float is converted first.
                    arg = ko_obj_new_int_from_float(ko_obj_float_get(arg));
                }
                ko_print_ko_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                ko_print_float(&print, ko_obj_get_float(arg), *str, flags, fill, width, prec);
                break;
            case 'o':
                if (flags & PF_FLAG_SHOW_PREFIX) {
                    flags |= PF_FLAG_SHOW_OCTAL_LETTER;
                }
                ko_print_ko_int(&print, arg, 8, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                // Turns the type letter into the first letter digit of the same case: 'x' - 23 is
                // 'a' and 'X' - 23 is 'A'.
                ko_print_ko_int(&print, arg, 16, *str - ('X' - 'A'), flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                // This test must come first and leave arg alone; the branches below would replace
                // the bytes with their printed form.
                if (*str == 's' && !text && ko_obj_is_str_or_bytes(arg) && !ko_obj_is_str(arg)) {
                    // bytes into bytes: the raw bytes
                } else if (width == 0 && prec < 0 && (*str == 'r' || !ko_obj_is_str(arg))) {
                    // Neither padded nor cut: the printed form goes straight into the result.
                    ko_obj_print_helper(&print, arg, *str == 'r' ? PRINT_REPR : PRINT_STR);
                    break;
                } else if (*str == 'r' || !ko_obj_is_str(arg)) {
                    arg = format_arg_as_text(arg, *str == 'r' ? PRINT_REPR : PRINT_STR);
                }
                size_t l;
                // By now arg is a str or a bytes, whichever branch was taken, so its data can be
                // read directly.
                const uint8_t *d = ko_obj_str_data_len(arg, &l);
                print_text_padded(&print, text, d, l, flags & PF_FLAG_LEFT_ADJUST, ' ', width,
                                  prec);
                break;
            }
            default: bad_format();
        }
    }

    // Positional values must be used up. With a dict this is not asked, since fields pick what
    // they need by key.
    if (dict == KO_OBJ_NULL && arg_i != n_args) {
        ko_raise_TypeError(KO_ERROR_TEXT("not all arguments converted during string formatting"));
    }
    return str_from_vstr_of_type(type, &vstr);
}

// ---------------------------------------------------------------------------------------------
// Operators

ko_obj_t ko_obj_str_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const uint8_t *lhs_data;
    size_t lhs_len;
    const ko_obj_type_t *lhs_type = str_self(lhs_in, &lhs_data, &lhs_len);
    bool text = is_text_type(lhs_type);

    // The formatting operator is handled first because its right operand can be of any type. A
    // tuple is spread into separate values; any other object is the one value, read in place from
    // the parameter.
    if (op == KO_BINARY_OP_MODULO || op == KO_BINARY_OP_INPLACE_MODULO) {
        size_t n_args = 1;
        ko_obj_t *args = &rhs_in;
        ko_obj_t dict = KO_OBJ_NULL;
        if (ko_obj_is_tuple_compatible(rhs_in)) {
            ko_obj_tuple_get(rhs_in, &n_args, &args);
        } else if (ko_obj_is_dict_or_ordereddict(rhs_in)) {
            dict = rhs_in;
        }
        return str_modulo_format(lhs_type, lhs_data, lhs_len, n_args, args, dict);
    }

    if (op == KO_BINARY_OP_MULTIPLY || op == KO_BINARY_OP_INPLACE_MULTIPLY) {
        ko_int_t n;
        if (!ko_obj_get_int_maybe(rhs_in, &n)) {
            // KO_OBJ_NULL reports that the operator is not supported for this operand, as opposed
            // to raising here.
            return KO_OBJ_NULL;
        }
        // Besides giving the empty result for counts of 0 and below, this keeps lhs_len from being
        // 0 in the division that follows and makes the cast of n harmless.
        if (n <= 0 || lhs_len == 0) {
            return str_empty_of_type(lhs_type);
        }
        // Leaves room for the NUL as well as the product. With a 32-bit size_t and 3 bytes, the
        // largest count accepted is 1431655764.
        if ((size_t)n > (~(size_t)0 - 1) / lhs_len) {
            ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("small int overflow"));
        }
        vstr_t vstr;
        vstr_init_len(&vstr, lhs_len * n);
        for (ko_int_t i = 0; i < n; ++i) {
            memcpy(vstr.buf + i * lhs_len, lhs_data, lhs_len);
        }
        return str_from_vstr_of_type(lhs_type, &vstr);
    }

    // The other operators need a right operand of the same kind.
    rhs_in = ko_obj_str_native(rhs_in);
    const uint8_t *rhs_data;
    size_t rhs_len;
    bool same_type;
    ko_buffer_info_t bi;
    if (text ? ko_obj_is_str(rhs_in) : ko_obj_is_exact_type(rhs_in, lhs_type)) {
        rhs_data = ko_obj_str_data_len(rhs_in, &rhs_len);
        // Native operands of other kinds but with a buffer may be combined with bytes, though not
        // compared for equality. same_type records which case applies, for the shortcut in the
        // addition.
        same_type = true;
    } else if (!text && op != KO_BINARY_OP_EQUAL && ko_get_buffer(rhs_in, &bi, KO_BUFFER_READ)) {
        rhs_data = (const uint8_t *)bi.buf;
        rhs_len = bi.len;
        same_type = false;
    } else {
        // "in" raises for a wrong operand, while the remaining operators report it as unsupported.
        if (text && op == KO_BINARY_OP_CONTAINS) {
            ko_raise_TypeError(KO_ERROR_TEXT("can't convert to str implicitly"));
        }
        return KO_OBJ_NULL;
    }

    switch (op) {
        case KO_BINARY_OP_ADD:
        case KO_BINARY_OP_INPLACE_ADD: {
            // Returning an operand instead of a copy saves an allocation. The right one may be
            // returned only if its type is that of the left, since the left operand decides the
            // type of the sum.
            if (lhs_len == 0 && same_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            vstr_t vstr;
            vstr_init_len(&vstr, lhs_len + rhs_len);
            memcpy(vstr.buf, lhs_data, lhs_len);
            memcpy(vstr.buf + lhs_len, rhs_data, rhs_len);
            return str_from_vstr_of_type(lhs_type, &vstr);
        }
        case KO_BINARY_OP_CONTAINS:
            // The container is the left operand here and the value looked for is the right one. An
            // empty value is found in every string.
            return ko_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) !=
                                   nullptr);
        case KO_BINARY_OP_EQUAL: return ko_obj_new_bool(ko_obj_str_equal(lhs_in, rhs_in));
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_MORE_EQUAL:
            // The order is that of the bytes. For UTF-8 this is the same as the order of the code
            // points, so str needs no decoding.
            return ko_obj_new_bool(ko_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default: return KO_OBJ_NULL;
    }
}

ko_int_t ko_obj_str_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    // A nonzero result tells the caller that no buffer is available. Writing must be refused,
    // because the data may be shared between objects and its hash may be stored.
    if (flags != KO_BUFFER_READ) {
        return 1; // read only
    }
    size_t len;
    bufinfo->buf = (void *)ko_obj_str_data_len(self_in, &len);
    bufinfo->len = len;
    // The contents are presented as unsigned bytes. The cast above drops const only to fit the
    // structure; the data stays read-only.
    bufinfo->typecode = 'B';
    return 0;
}

// ---------------------------------------------------------------------------------------------
// bytes: construction, subscripts and iteration

static ko_obj_t bytes_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw,
                               const ko_obj_t *args) {
    KO_UNUSED(type_in);
    if (n_args == 0) {
        return ko_const_empty_bytes;
    }
    // bytes is immutable, so the same object can serve as its own copy.
    if (ko_obj_is_exact_type(args[0], &ko_type_bytes)) {
        return args[0];
    }
    if (ko_obj_is_str(args[0])) {
        // An encoding must be given (positionally or by keyword); it is not examined: the
        // new bytes share the text's data and hash.
        size_t n = n_args + n_kw;
        if (n < 2 || n > 3) {
            ko_raise_TypeError(KO_ERROR_TEXT("wrong number of arguments"));
        }
        size_t len;
        const uint8_t *data = ko_obj_str_data_len(args[0], &len);
        if (len == 0) {
            return ko_const_empty_bytes;
        }
        // Only a new header is allocated; the pointer to the text's data is shared, which works
        // because neither object changes it.
        ko_obj_str_t *o = ko_obj_malloc(ko_obj_str_t, &ko_type_bytes);
        o->data = data;
        o->len = len;
        // A heap string may hold 0 here, which stays correct in the new object: it still means not
        // computed yet.
        o->hash = ko_obj_is_qstr(args[0]) ? qstr_hash(KO_OBJ_QSTR_VALUE(args[0]))
                                          : ((ko_obj_str_t *)args[0])->hash;
        return KO_OBJ_FROM_PTR(o);
    }
    // From here on one positional argument is expected. Its kinds are tried in order: a count, an
    // object with __bytes__, a buffer, and last an iterable of integers.
    if (n_args != 1 || n_kw != 0) {
        ko_raise_TypeError(KO_ERROR_TEXT("wrong number of arguments"));
    }
    ko_obj_t arg = args[0];
    if (ko_obj_is_small_int(arg)) {
        // An integer is a length and not a value, so bytes(3) is three zero bytes.
        ko_int_t n = KO_OBJ_SMALL_INT_VALUE(arg);
        if (n < 0) {
            ko_raise_ValueError(nullptr);
        }
        return ko_obj_new_bytes_of_zeros(n);
    }
    ko_obj_t dest[2];
    ko_load_method_maybe(arg, KO_QSTR___bytes__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        // The method's result is passed on as it is, without a check of its type.
        return ko_call_method_n_kw(0, 0, dest);
    }
    ko_buffer_info_t bi;
    if (ko_get_buffer(arg, &bi, KO_BUFFER_READ)) {
        return ko_obj_new_bytes((const uint8_t *)bi.buf, bi.len);
    }

    vstr_t vstr;
    ko_obj_t len_in = ko_obj_len_maybe(arg);
    // The length merely sizes the builder in advance; objects that do not report one start with
    // 16, and the builder grows as needed.
    vstr_init(&vstr, len_in == KO_OBJ_NULL ? 16 : (size_t)KO_OBJ_SMALL_INT_VALUE(len_in));
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(arg, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        ko_int_t v = ko_obj_get_int(item);
        // Checked before the cast, which would silently keep the low eight bits.
        if (v < 0 || v > 255) {
            ko_raise_ValueError(KO_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return ko_obj_new_bytes_from_vstr(&vstr);
}

static void bytes_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ko_obj_str_data_len(self_in, &len);
    // The raw form writes the bytes untouched, and the other kinds write a quoted literal with the
    // b prefix.
    if (kind == PRINT_RAW) {
        print->print_strn(print->data, (const char *)data, len);
        return;
    }
    ko_print_str(print, "b");
    ko_str_print_quoted(print, data, len, true);
}

static ko_obj_t bytes_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    // The sentinel marks a read. Any other value is a store or a deletion, which is reported as
    // unsupported.
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL; // immutable
    }
    self_in = ko_obj_str_native(self_in); // a Python subclass hands over its instance
    // A subclass instance whose slot is not filled yet is still an instance at this point and must
    // not be read as a string.
    if (!ko_obj_is_exact_type(self_in, &ko_type_bytes)) {
        return KO_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = ko_obj_str_data_len(self_in, &len);
    if (ko_obj_is_type(index, &ko_type_slice)) {
        ko_bound_slice_t slice;
        if (!ko_seq_get_fast_slice_indexes(len, index, &slice)) {
            ko_raise_NotImplementedError(
                KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // A slice is a copy and an index gives an integer, so b[0:1] is a bytes while b[0] is a
        // number.
        return ko_obj_new_bytes(data + slice.start, slice.stop - slice.start);
    }
    size_t i = ko_get_index(&ko_type_bytes, len, index, false);
    return KO_OBJ_NEW_SMALL_INT(data[i]);
}

// The iterator of str and bytes, built in the caller's buffer: the object and a byte position.
struct ko_obj_str8_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_t str;
    size_t cur;
};
// ko_obj_str_make_iter writes this structure into a ko_obj_iter_buf_t, so a new field may not push
// it past that size.
static_assert(sizeof(ko_obj_str8_it_t) <= sizeof(ko_obj_iter_buf_t));

static ko_obj_t bytes_it_iternext(ko_obj_t self_in) {
    ko_obj_str8_it_t *self = (ko_obj_str8_it_t *)self_in;
    size_t len;
    const uint8_t *data = ko_obj_str_data_len(self->str, &len);
    if (self->cur < len) {
        // The position advances as the byte is returned. At the end it stays at len, so further
        // calls keep reporting the end.
        return KO_OBJ_NEW_SMALL_INT(data[self->cur++]);
    }
    return KO_OBJ_STOP_ITERATION;
}

ko_obj_t ko_obj_str_make_iter(ko_obj_t str, ko_fun_1_t iternext, ko_obj_iter_buf_t *iter_buf) {
    // With a buffer from the caller the iterator lives only as long as that buffer. Without one it
    // is allocated on the heap, at the size of the buffer type.
    if (iter_buf == nullptr) {
        iter_buf = ko_obj_malloc(ko_obj_iter_buf_t, &ko_type_polymorph_iter);
    }
    ko_obj_str8_it_t *o = (ko_obj_str8_it_t *)iter_buf;
    o->base.type = &ko_type_polymorph_iter;
    // The step function is what distinguishes the iterators that share this structure: bytes
    // passes its own, and other callers supply theirs.
    o->iternext = iternext;
    o->str = str;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t bytes_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    return ko_obj_str_make_iter(o_in, bytes_it_iternext, iter_buf);
}

// ---------------------------------------------------------------------------------------------
// hex and fromhex

ko_obj_t ko_obj_bytes_hex(size_t n_args, const ko_obj_t *args) {
    ko_buffer_info_t bi;
    ko_get_buffer_raise(args[0], &bi, KO_BUFFER_READ);
    const uint8_t *sep = nullptr;
    size_t sep_len = 0;
    if (n_args > 1) {
        size_t l;
        const uint8_t *d = (const uint8_t *)ko_obj_str_get_data(args[1], &l);
        if (l > 0) {
            // The whole first character, so that a multi-byte separator stays valid text.
            sep = d;
            sep_len = ko_obj_is_str(args[1]) ? char_end(d, d + l) - d : 1;
        }
    }
    // Has to come before the size is computed, where bi.len - 1 would wrap for an empty input.
    if (bi.len == 0) {
        return KO_OBJ_NEW_QSTR(KO_QSTR_);
    }
    static const char digits[] = "0123456789abcdef";
    vstr_t vstr;
    // Two digits for each byte and a separator between bytes: 3 bytes with a 1-byte separator need
    // 6 + 2 = 8. The loop fills exactly this much, so it writes without checks.
    vstr_init_len(&vstr, bi.len * 2 + (bi.len - 1) * sep_len);
    char *out = vstr.buf;
    const uint8_t *in = (const uint8_t *)bi.buf;
    for (size_t i = 0; i < bi.len; ++i) {
        if (i > 0 && sep_len) {
            memcpy(out, sep, sep_len);
            out += sep_len;
        }
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 15];
    }
    return ko_obj_new_str_from_utf8_vstr(&vstr);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_obj_bytes_hex_as_str_obj, 1, 2, ko_obj_bytes_hex);

// Reads pairs of hex digits into bytes. As a class method it gets the class in type_in, which
// decides whether the result is a bytearray or bytes.
ko_obj_t ko_obj_bytes_fromhex(ko_obj_t type_in, ko_obj_t data) {
    ko_buffer_info_t bi;
    ko_get_buffer_raise(data, &bi, KO_BUFFER_READ);
    const uint8_t *in = (const uint8_t *)bi.buf, *top = in + bi.len;
    vstr_t vstr;
    vstr_init(&vstr, bi.len / 2 + 1);
    while (in < top) {
        // Whitespace is skipped between pairs but not inside one: "0a ff" is accepted, while "0 a"
        // raises because the digit is followed by a space.
        if (unichar_isspace(*in)) {
            ++in;
            continue;
        }
        // The length is tested first, so that in[1] is not read past the end when the number of
        // digits is odd.
        if (top - in < 2 || !unichar_isxdigit(in[0]) || !unichar_isxdigit(in[1])) {
            ko_raise_ValueError(KO_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr,
                      (uint8_t)(unichar_xdigit_value(in[0]) << 4 | unichar_xdigit_value(in[1])));
        in += 2;
    }
    const ko_obj_type_t *type = (const ko_obj_type_t *)KO_OBJ_TO_PTR(type_in);
    if (is_bytearray_type(type)) {
        return str_from_vstr_of_type(type, &vstr);
    }
    return ko_obj_new_bytes_from_vstr(&vstr);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_obj_bytes_fromhex_obj, ko_obj_bytes_fromhex);
KO_DEFINE_CONST_CLASSMETHOD_OBJ(ko_obj_bytes_fromhex_classmethod_obj,
                                KO_ROM_PTR(&ko_obj_bytes_fromhex_obj));

// ---------------------------------------------------------------------------------------------
// The shared method table and the bytes type

static const ko_rom_map_elem_t str_locals_dict_table[] = {KO_STR_SHARED_METHODS};
// Guards the shared table against accidental changes: adding or removing a method in
// KO_STR_SHARED_METHODS means updating this number too.
static_assert(KO_ARRAY_SIZE(str_locals_dict_table) == 22, "str and bytes share 22 methods");

KO_DEFINE_CONST_DICT(ko_obj_str_locals_dict, str_locals_dict_table);

// The operators, the buffer access and the method table are written to work from the receiver's
// type, and printing, subscripts and iteration are specific to bytes. The flag lets a slice object
// live on the caller's stack, so bytes_subscr must not keep the index after it returns.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bytes, KO_QSTR_bytes, KO_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
                         make_new, bytes_make_new, print, bytes_print, binary_op,
                         ko_obj_str_binary_op, subscr, bytes_subscr, iter, bytes_getiter, buffer,
                         ko_obj_str_get_buffer, locals_dict, &ko_obj_str_locals_dict);
