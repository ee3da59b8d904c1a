// str and bytes at the native level: interning on creation, UTF-8 checks, data blocks shared
// between objects and taken over from builders, equality and hashes, the byte search, and the
// hex helpers of the buffer types.
#include <gtest/gtest.h>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/objcore_support.h"

using namespace std::string_literals;

// A minimal stand-in for bytearray (a mutable buffer type built later): enough for the string
// methods, which serve bytearray receivers through its buffer. Weak, so a real bytearray in the
// core library never clashes with it.
struct fake_bytearray_t {
    ko_obj_base_t base;
    size_t len;
    uint8_t *items;
};

// Hands out a pointer to the live items, not a copy, so a write through the buffer changes the
// object. The flags are ignored: read and write requests get the same answer.
static ko_int_t fake_bytearray_buffer(ko_obj_t self_in, ko_buffer_info_t *info, ko_uint_t flags) {
    (void)flags;
    fake_bytearray_t *self = (fake_bytearray_t *)self_in;
    info->buf = self->items;
    info->len = self->len;
    info->typecode = 1;
    return 0;
}

// The asm label gives this object the linker symbol ko_type_bytearray, so the uses of
// &ko_type_bytearray below resolve to it unless a strong definition is linked. The initializer is
// positional and must follow the field order of ko_obj_full_type_t; its one slot entry is the
// buffer function.
extern const ko_obj_full_type_t<1> fake_bytearray_type asm("ko_type_bytearray")
    __attribute__((weak)) = {{&ko_type_type},
                             0,
                             KO_QSTR_bytearray,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             1,
                             0,
                             0,
                             0,
                             {(const void *)fake_bytearray_buffer}};

// Keeps items as passed, without copying, so the caller must hand over a block that stays valid as
// long as the object does.
__attribute__((weak)) ko_obj_t ko_obj_new_bytearray_by_ref(size_t n, void *items) {
    fake_bytearray_t *o =
        (fake_bytearray_t *)ko_obj_malloc_helper(sizeof(fake_bytearray_t), &ko_type_bytearray);
    o->len = n;
    o->items = (uint8_t *)items;
    return KO_OBJ_FROM_PTR(o);
}

__attribute__((weak)) ko_obj_t ko_obj_new_bytearray(size_t n, const void *items) {
    uint8_t *copy = (uint8_t *)m_malloc(n + 1);
    // items may be null when n is 0, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n) {
        memcpy(copy, items, n);
    }
    return ko_obj_new_bytearray_by_ref(n, copy);
}

namespace {

class Str : public objcore_test::CoreTestOn<32768, 256 * 1024> {};

// Passes the length along, so embedded NULs survive. The result is a qstr when the text is already
// interned and a heap str otherwise; invalid UTF-8 raises.
ko_obj_t S(const std::string &s) {
    return ko_obj_new_str(s.data(), s.size());
}
ko_obj_t B(const std::string &s) {
    return ko_obj_new_bytes((const uint8_t *)s.data(), s.size());
}

std::string text(ko_obj_t o) {
    size_t len;
    const char *d = ko_obj_str_get_data(o, &len);
    return std::string(d, len);
}

// The exception that f raises, or null. f must keep objects with destructors out of its frame.
using objcore_test::raised_by;

std::string printed(ko_obj_t o, ko_print_kind_t kind) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ko_obj_print_helper(&print, o, kind);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

TEST_F(Str, NewStrReturnsTheInternedStringWhenOneExists) {
    ko_obj_t a = S("append");
    EXPECT_EQ(a, KO_OBJ_NEW_QSTR(KO_QSTR_append)) << "a built-in name comes back as its qstr";
    EXPECT_EQ(S(""), KO_OBJ_NEW_QSTR(KO_QSTR_));

    // Both heap strings have to be made before the text is interned below: from then on S returns
    // the qstr, and there would be no two objects to tell apart.
    ko_obj_t h1 = S("not interned yet");
    ko_obj_t h2 = S("not interned yet");
    ASSERT_TRUE(ko_obj_is_exact_type(h1, &ko_type_str));
    EXPECT_NE(h1, h2) << "heap strings are separate objects";
    EXPECT_TRUE(ko_obj_str_equal(h1, h2));

    ko_obj_t q = ko_obj_new_str_via_qstr("not interned yet", 16);
    EXPECT_TRUE(ko_obj_is_qstr(q));
    EXPECT_EQ(S("not interned yet"), q) << "once interned, new strings of that text are the qstr";
    EXPECT_TRUE(ko_obj_str_equal(h1, q));
    // h1 was created before the qstr existed, yet the hashes have to agree, or equal strings in
    // the two forms would land in different places of a hash table.
    EXPECT_EQ(ko_obj_str_get_hash(h1), qstr_hash(KO_OBJ_QSTR_VALUE(q)));
}

TEST_F(Str, InvalidUtf8RaisesUnicodeErrorWithoutAMessage) {
    struct Case {
        std::string bytes;
        bool ok;
    } cases[] = {{"ok \xc3\xa9", true}, {"\xff", false}, {"a\xc3", false}, {"\x80z", false}};
    // The refused inputs are a byte that UTF-8 never uses (0xff), a two-byte lead with its second
    // byte missing (0xc3), and a continuation byte with no lead (0x80).
    for (const auto &c : cases) {
        // A raise jumps out of the frames below without running destructors, so the closure holds
        // a plain pointer and no std::string copy.
        const std::string *b = &c.bytes;
        ko_obj_t exc = raised_by([b] { ko_obj_new_str(b->data(), b->size()); });
        if (c.ok) {
            EXPECT_EQ(exc, KO_OBJ_NULL);
        } else {
            ASSERT_NE(exc, KO_OBJ_NULL);
            EXPECT_EQ(ko_obj_get_type(exc), &ko_type_UnicodeError);
            EXPECT_EQ(printed(exc, PRINT_STR), "");
        }
    }
}

TEST_F(Str, BuilderBufferBecomesTheStringData) {
    vstr_t vstr;
    vstr_init(&vstr, 4);
    vstr_add_str(&vstr, "a text long enough to need growth");
    // Read only after the text is complete, since growth may move the buffer.
    const char *buf = vstr.buf;
    ko_obj_t s = ko_obj_new_str_from_vstr(&vstr);
    ASSERT_TRUE(ko_obj_is_exact_type(s, &ko_type_str));
    const ko_obj_str_t *o = (const ko_obj_str_t *)s;
    EXPECT_EQ((const char *)o->data, buf) << "the buffer is kept, not copied (shrinking in place)";
    EXPECT_EQ(o->data[o->len], 0) << "NUL-terminated";
    // The string now owns the block; a pointer left in the builder would give it two owners.
    EXPECT_EQ(vstr.buf, nullptr);

    vstr_init(&vstr, 16);
    vstr_add_str(&vstr, "split");
    EXPECT_EQ(ko_obj_new_str_from_vstr(&vstr), KO_OBJ_NEW_QSTR(KO_QSTR_split));

    vstr_init(&vstr, 16);
    // The first two bytes of the three-byte euro sign e2 82 ac: the check has to catch a character
    // cut off at the end.
    vstr_add_str(&vstr, "\xe2\x82");
    vstr_t *v = &vstr;
    ko_obj_t exc = raised_by([v] { ko_obj_new_str_from_vstr(v); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_UnicodeError);

    vstr_init(&vstr, 16);
    EXPECT_EQ(ko_obj_new_bytes_from_vstr(&vstr), ko_const_empty_bytes);
}

TEST_F(Str, BytesAndStrMadeFromEachOtherShareTheirData) {
    // The text must not be interned already, as the casts below read the fields of a heap string
    // object.
    ko_obj_t s = S("shared text block \xc3\xa9");
    ko_obj_t args[2] = {s, KO_OBJ_NEW_QSTR(KO_QSTR_utf_hyphen_8)};
    ko_obj_t b = KO_OBJ_TYPE_GET_SLOT(&ko_type_bytes, make_new)(&ko_type_bytes, 2, 0, args);
    ASSERT_TRUE(ko_obj_is_exact_type(b, &ko_type_bytes));
    const ko_obj_str_t *so = (const ko_obj_str_t *)s, *bo = (const ko_obj_str_t *)b;
    EXPECT_EQ(bo->data, so->data);
    EXPECT_EQ(bo->hash, so->hash);

    args[0] = b;
    ko_obj_t s2 = KO_OBJ_TYPE_GET_SLOT(&ko_type_str, make_new)(&ko_type_str, 2, 0, args);
    ASSERT_TRUE(ko_obj_is_exact_type(s2, &ko_type_str));
    EXPECT_EQ(((const ko_obj_str_t *)s2)->data, so->data);
    EXPECT_TRUE(ko_obj_str_equal(s, s2));
    // Both hold the same data pointer and hash here, so only the type can make them differ.
    EXPECT_FALSE(ko_obj_equal(s, b)) << "a str never equals a bytes";
}

TEST_F(Str, EmptyBytesIsOneConstant) {
    EXPECT_EQ(B(""), ko_const_empty_bytes);
    EXPECT_EQ(ko_obj_new_bytes_of_zeros(0), ko_const_empty_bytes);
    ko_obj_t z = ko_obj_new_bytes_of_zeros(3);
    EXPECT_EQ(text(z), std::string(3, '\0'));
    EXPECT_EQ(ko_obj_str_binary_op(KO_BINARY_OP_MULTIPLY, B("ab"), KO_OBJ_NEW_SMALL_INT(0)),
              ko_const_empty_bytes);
}

// S makes a separate object for text that is not interned, so the pair of "heap one" strings is
// equal by content, not identity. The binary cases need the s suffix: a plain literal would end at
// its leading NUL, and both sides would be empty.
TEST_F(Str, EqualityComparesIdsHashesThenBytes) {
    struct Case {
        ko_obj_t a, b;
        bool equal;
    } cases[] = {
        {KO_OBJ_NEW_QSTR(KO_QSTR_find), KO_OBJ_NEW_QSTR(KO_QSTR_find), true},
        {KO_OBJ_NEW_QSTR(KO_QSTR_find), KO_OBJ_NEW_QSTR(KO_QSTR_rfind), false},
        {S("heap one"), S("heap one"), true},
        {S("heap one"), S("heap two"), false},
        {S("heap one"), S("heap one!"), false},
        {B("\x00\x01"s), B("\x00\x01"s), true},
        {B("\x00\x01"s), B("\x00\x02"s), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ko_obj_str_equal(c.a, c.b), c.equal) << text(c.a) << " vs " << text(c.b);
    }
}

TEST_F(Str, FindSubbytesBothDirections) {
    const uint8_t *h = (const uint8_t *)"abcabc";
    struct Case {
        const char *needle;
        int direction;
        ptrdiff_t at; // -1: not found
    } cases[] = {
        {"bc", 1, 1}, {"bc", -1, 4}, {"abc", 1, 0},      {"abc", -1, 3},    {"", 1, 0},
        {"", -1, 6},  {"x", 1, -1},  {"abcabcd", 1, -1}, {"abcabc", -1, 0}, {"c", -1, 5},
    };
    // Direction 1 gives the first match and -1 the last: "bc" lies at 1 and 4 in "abcabc". An
    // empty needle matches at the start or, backwards, at 6, one past the last byte, which is
    // still a non-null pointer and so not a miss.
    for (const auto &c : cases) {
        const uint8_t *p =
            find_subbytes(h, 6, (const uint8_t *)c.needle, strlen(c.needle), c.direction);
        EXPECT_EQ(p ? p - h : -1, c.at) << c.needle << " direction " << c.direction;
    }
}

TEST_F(Str, IteratorsLiveInTheCallersBuffer) {
    ko_obj_iter_buf_t buf;
    ko_obj_t s = S("x\xc3\xa9y heap");
    ko_obj_t it = ko_getiter(s, &buf);
    // The iterator is built inside buf itself, so buf has to outlive the iteration.
    EXPECT_EQ(it, (ko_obj_t)&buf);
    std::string got;
    for (ko_obj_t c; (c = ko_iternext(it)) != KO_OBJ_STOP_ITERATION;) {
        EXPECT_TRUE(ko_obj_is_qstr(c)) << "characters come back interned";
        got += text(c) + "|";
    }
    EXPECT_EQ(got, "x|\xc3\xa9|y| |h|e|a|p|");
    // Reusing buf overwrites the str iterator, which is fine only because that one is finished.
    it = ko_getiter(B("\x01\xff"), &buf);
    EXPECT_EQ(it, (ko_obj_t)&buf);
    EXPECT_EQ(ko_iternext(it), KO_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(ko_iternext(it), KO_OBJ_NEW_SMALL_INT(255));
    EXPECT_EQ(ko_iternext(it), KO_OBJ_STOP_ITERATION);
}

TEST_F(Str, HexAndFromhex) {
    struct HexCase {
        std::string bytes;
        ko_obj_t sep;
        std::string hex;
    } hex_cases[] = {
        {"", KO_OBJ_NULL, ""},
        {"\x01\xab\xff", KO_OBJ_NULL, "01abff"},
        {"\x01\xab\xff", S(":"), "01:ab:ff"},
        {"\x00\x10"s, S("-="), "00-10"},
        {"\x00\x10"s, S("\xc3\xa9"),
         "00\xc3\xa9"
         "10"},
        {"\x7f", S(":"), "7f"},
    };
    // Only the first character of a separator is used, so "-=" gives 00-10, but that character may
    // take several bytes, as the two-byte one shows. It goes between bytes, so a single byte gets
    // none.
    for (const auto &c : hex_cases) {
        // A null separator stands for an omitted argument: the count passed is then 1, which
        // leaves args[1] out of the call.
        ko_obj_t args[2] = {B(c.bytes), c.sep};
        EXPECT_EQ(text(ko_obj_bytes_hex(c.sep ? 2 : 1, args)), c.hex);
    }

    struct FromCase {
        const char *hex;
        const char *bytes; // null: ValueError "non-hex digit"
        size_t len;
    } from_cases[] = {
        {"", "", 0},
        {"01abFF", "\x01\xab\xff", 3},
        {" 01 ab\tff\n", "\x01\xab\xff", 3},
        {"0", nullptr, 0},
        {"0g", nullptr, 0},
        {"0 1", nullptr, 0},
        {"zz", nullptr, 0},
    };
    // Whitespace may stand around pairs of digits but not inside one: "01 ab" would pass and "0 1"
    // fails, as does an odd digit left over.
    for (const auto &c : from_cases) {
        ko_obj_t arg = S(c.hex);
        ko_obj_t result = KO_OBJ_NULL;
        ko_obj_t *res = &result;
        ko_obj_t exc = raised_by(
            [arg, res] { *res = ko_obj_bytes_fromhex(KO_OBJ_FROM_PTR(&ko_type_bytes), arg); });
        if (c.bytes) {
            ASSERT_EQ(exc, KO_OBJ_NULL) << c.hex;
            EXPECT_TRUE(ko_obj_is_exact_type(result, &ko_type_bytes));
            EXPECT_EQ(text(result), std::string(c.bytes, c.len));
        } else {
            ASSERT_NE(exc, KO_OBJ_NULL) << c.hex;
            EXPECT_EQ(ko_obj_get_type(exc), &ko_type_ValueError);
            EXPECT_EQ(printed(exc, PRINT_STR), "non-hex digit");
        }
    }
}

TEST_F(Str, MethodsRefuseReceiversThatAreNotStrings) {
    // str.lower(5), str.find([], 'a'), str.join(None, ...): TypeError, nothing read as a string.
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    ko_obj_t receivers[] = {KO_OBJ_NEW_SMALL_INT(5), list, ko_const_none, ko_obj_new_float(1.5f)};
    for (ko_obj_t r : receivers) {
        // Calling through fun goes straight to the native function, so the TypeError has to come
        // from the method's own check of its receiver.
        ko_obj_t exc = raised_by([r] { str_lower_obj.fun._1(r); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);
        // The empty qstr is a valid argument for find and an empty iterable for join, which leaves
        // the receiver as the cause of the error.
        ko_obj_t args[2] = {r, KO_OBJ_NEW_QSTR(KO_QSTR_)};
        exc = raised_by([&args] { str_find_obj.fun.var(2, args); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);
        exc = raised_by([&args] { str_join_obj.fun._2(args[0], args[1]); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);
    }
}

// Reads through the buffer protocol, so it does not depend on the layout of whichever bytearray
// type is linked.
std::string bytes_of(ko_obj_t o) {
    ko_buffer_info_t bi;
    ko_get_buffer_raise(o, &bi, KO_BUFFER_READ);
    return std::string((const char *)bi.buf, bi.len);
}

TEST_F(Str, BytearrayReceiversGetBytearrayResultsAndNeverThemselves) {
    ko_obj_t ba = ko_obj_new_bytearray(6, " AbC  ");
    ko_obj_t r = str_lower_obj.fun._1(ba);
    ASSERT_TRUE(ko_obj_is_exact_type(r, &ko_type_bytearray));
    EXPECT_EQ(bytes_of(r), " abc  ");

    ko_obj_t plain = ko_obj_new_bytearray(3, "abc");
    ko_obj_t args[4] = {plain};
    r = str_strip_obj.fun.var(1, args);
    EXPECT_NE(r, plain) << "a mutable receiver is copied, not handed back";
    EXPECT_EQ(bytes_of(r), "abc");
    args[1] = B("x");
    args[2] = B("y");
    // A count of 0 asks for no replacement, a case where handing back the receiver would be an
    // easy shortcut.
    args[3] = KO_OBJ_NEW_SMALL_INT(0);
    r = str_replace_obj.fun.var(4, args);
    EXPECT_NE(r, plain);
    EXPECT_EQ(bytes_of(r), "abc");

    args[0] = ba;
    args[1] = B("C");
    // Also shows that lower left ba itself unchanged: the capital C is still at index 3.
    EXPECT_EQ(str_find_obj.fun.var(2, args), KO_OBJ_NEW_SMALL_INT(3));
    args[1] = plain; // a bytearray argument counts as bytes
    EXPECT_EQ(str_find_obj.fun.var(2, args), KO_OBJ_NEW_SMALL_INT(-1));
    args[1] = S("C");
    ko_obj_t exc = raised_by([&args] { str_find_obj.fun.var(2, args); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);

    ko_obj_t items[2] = {B("x"), plain};
    // The separator decides the type of the result, whatever mix of bytes and bytearray the list
    // holds.
    r = str_join_obj.fun._2(B("-"), ko_obj_new_list(2, items));
    EXPECT_TRUE(ko_obj_is_exact_type(r, &ko_type_bytes));
    EXPECT_EQ(text(r), "x-abc");
    r = str_join_obj.fun._2(ko_obj_new_bytearray(1, "+"), ko_obj_new_list(2, items));
    EXPECT_TRUE(ko_obj_is_exact_type(r, &ko_type_bytearray));
    EXPECT_EQ(bytes_of(r), "x+abc");

    r = ko_obj_bytes_fromhex(KO_OBJ_FROM_PTR(&ko_type_bytearray), S("6162"));
    EXPECT_TRUE(ko_obj_is_exact_type(r, &ko_type_bytearray));
    EXPECT_EQ(bytes_of(r), "ab");
    ko_obj_t hex_args[1] = {plain};
    EXPECT_EQ(text(ko_obj_bytes_hex(1, hex_args)), "616263");
}

} // namespace
