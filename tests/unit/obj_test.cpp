// The value word and the generic operations: encodings of floats, small ints, qstrs and the
// immediate constants, the type of each form, truth, indexing, bool, printing of the small types.
#include <cstring>
#include <random>

#include "tests/unit/objcore_support.h"

using namespace objcore_test;

namespace {

// Encodings are compared as 32-bit words, so the value goes through uintptr_t and is then cut to
// its low 32 bits.
uint32_t word(ko_const_obj_t o) {
    return (uint32_t)(uintptr_t)o;
}

// Copying the bytes keeps the exact bit pattern; a numeric cast would convert the value, and
// reading through a cast pointer would break the aliasing rules.
float from_bits(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

uint32_t bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Used by the tests that make heap objects or call operations that can raise. The ValueWord tests
// do without it, since they only pack and unpack words.
class ObjTest : public CoreTest {};

// The expected words follow one rule: clear the two low bits, set them to 10, then add 0x80800000
// modulo 2**32. For 1.0 that is 0x3f800002 + 0x80800000 = 0xc0000002. NaNs have to be folded into
// one word first: 0x7f800004 put through the same sum would give 0x00000006, which has the form of
// a qstr.
TEST(ValueWord, FloatEncodings) {
    struct Case {
        uint32_t in;      // IEEE bit pattern stored
        uint32_t word;    // the value word
        uint32_t decoded; // bit pattern read back
    } cases[] = {
        {0x3f800000, 0xc0000002, 0x3f800000}, // 1.0
        {0x00000000, 0x80800002, 0x00000000}, // 0.0
        {0x80000000, 0x00800002, 0x80000000}, // -0.0
        {0xbf800000, 0x40000002, 0xbf800000}, // -1.0
        {0x7f800000, 0x00000002, 0x7f800000}, // +inf wraps round to word 2
        {0xff800000, 0x80000002, 0xff800000}, // -inf
        {0x3f80000d, 0xc000000e, 0x3f80000f}, // low bits 01 refilled from bits 2-3 (11)
        {0x3f800006, 0xc0000006, 0x3f800005}, // low bits 10 refilled from bits 2-3 (01)
        {0x7fc00000, 0x00400002, 0x7fc00000}, // the canonical NaN
        {0xffc00000, 0x00400002, 0x7fc00000}, // every NaN stores as one word
        {0x7f800001, 0x00400002, 0x7fc00000}, {0xff812345, 0x00400002, 0x7fc00000},
        {0x7fffffff, 0x00400002, 0x7fc00000},
    };
    // Each row checks three things: the stored word, that the word is recognised as a float, and
    // the pattern read back, which may differ from the input in its two low bits.
    for (const auto &c : cases) {
        ko_obj_t o = ko_obj_new_float(from_bits(c.in));
        EXPECT_EQ(word(o), c.word) << std::hex << "bits 0x" << c.in;
        EXPECT_TRUE(ko_obj_is_float(o)) << std::hex << "bits 0x" << c.in;
        EXPECT_EQ(bits(ko_obj_float_get(o)), c.decoded) << std::hex << "bits 0x" << c.in;
    }
    EXPECT_EQ(word(ko_const_float_nan), 0x00400002u);
    // The constants lose their two low bits like any float: refilled from bits 2-3.
    EXPECT_EQ(bits(ko_obj_float_get(ko_const_float_pi)), 0x40490fdau);
    // Worked through, e is 0x402df854; its low bits 00 are replaced by a copy of bits 2-3, which
    // are 01, giving 0x402df855.
    EXPECT_EQ(bits(ko_obj_float_get(ko_const_float_e)), 0x402df855u);
}

// No float may look like a qstr, an immediate object, a small int or a pointer.
TEST(ValueWord, NoFloatCollidesWithOtherForms) {
    // The seed is fixed, and the standard defines the output of mt19937, so every run tries the
    // same patterns and a failure can be repeated.
    std::mt19937 rng(12345);
    for (int i = 0; i < 200000; i++) {
        uint32_t b = (uint32_t)rng();
        ko_obj_t o = ko_obj_new_float(from_bits(b));
        ASSERT_TRUE(ko_obj_is_float(o)) << std::hex << b;
        // Floats, qstrs and immediates all end in the bits 10, so the low two bits alone cannot
        // separate them; the rest of the word has to. Exactly one predicate may accept a given
        // word.
        ASSERT_FALSE(ko_obj_is_qstr(o) || ko_obj_is_immediate_obj(o) || ko_obj_is_small_int(o) ||
                     ko_obj_is_obj(o))
            << std::hex << b;
        uint32_t back = bits(ko_obj_float_get(o));
        // Only a NaN differs from itself. NaNs are left out here because they all read back as
        // 0x7fc00000, whatever their mantissa was.
        if (from_bits(b) == from_bits(b)) {
            ASSERT_EQ(back & ~3u, b & ~3u) << std::hex << b; // 21 mantissa bits survive
        }
    }
}

// A small int has 31 bits, so the range is -2**30 to 2**30 - 1, and the rows sit on both sides of
// each end. The lowest 32-bit value is written as -0x7fffffff - 1 because the literal 0x80000000
// would be unsigned and negating it would leave it positive.
TEST(ValueWord, SmallIntBounds) {
    struct Case {
        long long n;
        bool fits;
    } cases[] = {
        {0, true},
        {1073741823, true},
        {-1073741824, true},
        {1073741824, false},
        {-1073741825, false},
        {0x7fffffff, false},
        {-0x7fffffff - 1, false},
        {-1, true},
    };
    for (const auto &c : cases) {
        ko_int_t n = (ko_int_t)c.n;
        EXPECT_EQ(KO_SMALL_INT_FITS(n), c.fits) << c.n;
        // Only a value in range can make the round trip through the word, so the others stop at
        // the range check.
        if (c.fits) {
            ko_obj_t o = KO_OBJ_NEW_SMALL_INT(n);
            EXPECT_TRUE(ko_obj_is_small_int(o));
            EXPECT_EQ(KO_OBJ_SMALL_INT_VALUE(o), n);
        }
    }
    EXPECT_EQ(KO_SMALL_INT_MAX, 1073741823);
    EXPECT_EQ(KO_SMALL_INT_MIN, -1073741824);
}

// The low four bits tell these forms apart: 0xe for the immediates and 6 for a qstr, whose id sits
// above them. The id of KO_QSTR_append is expected to be 60, so its word is 60 * 16 + 6 = 0x3c6;
// renumbering the qstrs changes this expectation.
TEST(ValueWord, ImmediatesAndQstrs) {
    EXPECT_EQ(word(ko_const_none), 0x0eu);
    EXPECT_EQ(word(ko_const_false), 0x1eu);
    EXPECT_EQ(word(ko_const_true), 0x3eu);
    EXPECT_EQ(word(KO_OBJ_NEW_QSTR(KO_QSTR_append)), (60u << 4) | 6);
    EXPECT_EQ(word(KO_OBJ_NULL), 0u);
    EXPECT_EQ(word(KO_OBJ_SENTINEL), 4u);
    for (ko_obj_t o : {ko_const_none, ko_const_false, ko_const_true}) {
        EXPECT_TRUE(ko_obj_is_immediate_obj(o));
        EXPECT_FALSE(ko_obj_is_qstr(o) || ko_obj_is_float(o) || ko_obj_is_obj(o));
    }
    // The largest qstr id that fits the form.
    ko_obj_t q = KO_OBJ_NEW_QSTR(0x7ffff);
    EXPECT_TRUE(ko_obj_is_qstr(q));
    // The word is 0x007ffff6, just below 0x00800002, the word of -0.0 and the lowest that a finite
    // float gets. An id one larger would give 0x00800006 and land among the floats.
    EXPECT_FALSE(ko_obj_is_float(q));
    EXPECT_EQ(KO_OBJ_QSTR_VALUE(q), 0x7ffffu);
}

// Types are compared by the address of their record, so a second record with the same name would
// not pass.
TEST_F(ObjTest, TypeOfEachForm) {
    struct Case {
        ko_obj_t o;
        const ko_obj_type_t *type;
    } cases[] = {
        {ko_const_none, &ko_type_NoneType},
        {ko_const_false, &ko_type_bool},
        {ko_const_true, &ko_type_bool},
        {KO_OBJ_NEW_QSTR(KO_QSTR_), &ko_type_str},
        {KO_OBJ_NEW_QSTR(KO_QSTR_append), &ko_type_str},
        {KO_OBJ_NEW_QSTR(KO_QSTR__brace_open__colon__hash_b_brace_close_), &ko_type_str},
        {KO_OBJ_NEW_SMALL_INT(0), &ko_type_int},
        {KO_OBJ_NEW_SMALL_INT(-5), &ko_type_int},
        {ko_obj_new_float(1.5f), &ko_type_float},
        {ko_const_float_nan, &ko_type_float},
        {ko_const_ellipsis, &ko_type_singleton},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ko_obj_get_type(c.o), c.type) << std::hex << word(c.o);
    }
    EXPECT_STREQ(ko_obj_get_type_str(ko_const_true), "bool");
    EXPECT_EQ(ko_obj_get_type_qstr(ko_const_none), (qstr)KO_QSTR_NoneType);
}

TEST_F(ObjTest, Truth) {
    ko_obj_t bare = KO_OBJ_NULL;
    // Allocation may raise, so objects are made inside raised_by, which hands back the exception,
    // or KO_OBJ_NULL when nothing was raised. ASSERT stops the test before a missing object is
    // used.
    ASSERT_EQ(raised_by([&] {
                  // The make_new slot takes the type, the count of positional arguments, the count
                  // of keyword arguments and the argument array; with no arguments the array may
                  // be null here.
                  bare = KO_OBJ_TYPE_GET_SLOT(&ko_type_object, make_new)(&ko_type_object, 0, 0,
                                                                         nullptr);
              }),
              KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(bare), &ko_type_object);
    ko_obj_t empty = KO_OBJ_NULL, one = KO_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  empty = ko_obj_new_list(0, nullptr);
                  one = ko_obj_new_list(0, nullptr);
                  // The one item is None, which is itself false, so the list can only count as
                  // true through its length and not through its contents.
                  ko_obj_list_append(one, ko_const_none);
              }),
              KO_OBJ_NULL);
    struct Case {
        ko_obj_t o;
        bool truth;
    } cases[] = {
        {ko_const_none, false},
        {ko_const_false, false},
        {ko_const_true, true},
        {KO_OBJ_NEW_SMALL_INT(0), false},
        {KO_OBJ_NEW_SMALL_INT(7), true},
        {KO_OBJ_NEW_SMALL_INT(-1), true},
        {bare, true}, // neither BOOL nor LEN: true
        {empty, false},
        {one, true}, // by length
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ko_obj_is_true(c.o), c.truth) << printed(c.o, PRINT_REPR);
    }
}

// A negative index has the length added once. As an index, -1 of 5 gives 4, while -6 gives -1 and
// raises. As a slice bound the result is clamped to 0..len instead: 7 becomes 5, and -7 becomes -2
// and then 0. Hence an empty sequence accepts -1 as a slice bound but not as an index. Bools count
// as 0 and 1.
TEST_F(ObjTest, GetIndex) {
    struct Case {
        size_t len;
        ko_obj_t index;
        bool is_slice;
        long result; // -1: IndexError
    } cases[] = {
        {0, KO_OBJ_NEW_SMALL_INT(-1), false, -1},
        {0, KO_OBJ_NEW_SMALL_INT(-1), true, 0},
        {5, KO_OBJ_NEW_SMALL_INT(-1), false, 4},
        {5, KO_OBJ_NEW_SMALL_INT(4), false, 4},
        {5, KO_OBJ_NEW_SMALL_INT(5), false, -1},
        {5, KO_OBJ_NEW_SMALL_INT(-6), false, -1},
        {5, KO_OBJ_NEW_SMALL_INT(7), true, 5},
        {5, KO_OBJ_NEW_SMALL_INT(-7), true, 0},
        {5, ko_const_true, false, 1},
        {5, ko_const_false, false, 0},
    };
    for (const auto &c : cases) {
        size_t got = 0;
        ko_obj_t exc =
            raised_by([&] { got = ko_get_index(&ko_type_list, c.len, c.index, c.is_slice); });
        // When an exception is expected, got still holds its initial value and is not looked at.
        if (c.result < 0) {
            EXPECT_EQ(describe(exc), "IndexError: index out of range")
                << c.len << " " << word(c.index);
        } else {
            EXPECT_EQ(exc, KO_OBJ_NULL);
            EXPECT_EQ(got, (size_t)c.result) << c.len << " " << word(c.index);
        }
    }
    // An index of the wrong type is a TypeError, distinct from the IndexError for an integer that
    // is out of range.
    ko_obj_t exc = raised_by([] { ko_get_index(&ko_type_list, 3, ko_const_none, false); });
    EXPECT_EQ(describe(exc), "TypeError: indices must be integers");
}

TEST_F(ObjTest, Bool) {
    ko_obj_t exc = raised_by([] { ko_obj_len(ko_const_true); });
    EXPECT_EQ(describe(exc), "TypeError: object has no len");

    ko_obj_t sum = KO_OBJ_NULL;
    // Starting from KO_OBJ_NULL means a result that was never assigned cannot match any of the
    // expected constants.
    ko_obj_t made0 = KO_OBJ_NULL, made1 = KO_OBJ_NULL, made_none = KO_OBJ_NULL;
    // These are variables because make_new takes a pointer to its arguments; the address of a
    // single one serves as an array of length 1.
    ko_obj_t arg = KO_OBJ_NEW_SMALL_INT(3), none = ko_const_none;
    ASSERT_EQ(raised_by([&] {
                  sum = ko_binary_op(KO_BINARY_OP_ADD, ko_const_true, KO_OBJ_NEW_SMALL_INT(1));
                  made0 =
                      KO_OBJ_TYPE_GET_SLOT(&ko_type_bool, make_new)(&ko_type_bool, 0, 0, nullptr);
                  made1 = KO_OBJ_TYPE_GET_SLOT(&ko_type_bool, make_new)(&ko_type_bool, 1, 0, &arg);
                  made_none =
                      KO_OBJ_TYPE_GET_SLOT(&ko_type_bool, make_new)(&ko_type_bool, 1, 0, &none);
              }),
              KO_OBJ_NULL);
    // Arithmetic on a bool gives an int: True + 1 is the small int 2. Comparing the words directly
    // is enough, as a small int has just one encoding.
    EXPECT_EQ(sum, KO_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(made0, ko_const_false);
    EXPECT_EQ(made1, ko_const_true);
    EXPECT_EQ(made_none, ko_const_false);

    ko_obj_t two[2] = {KO_OBJ_NEW_SMALL_INT(1), KO_OBJ_NEW_SMALL_INT(2)};
    // bool accepts at most one argument, so two must raise; the array does hold two items,
    // matching the count passed.
    exc = raised_by([&] {
        KO_OBJ_TYPE_GET_SLOT(&ko_type_bool, make_new)
        (&ko_type_bool, 2, 0, two);
    });
    EXPECT_EQ(describe(exc), "TypeError: argument num/types mismatch");

    // True == 1 is answered by bool's binary_op, which checks other types.
    EXPECT_TRUE(ko_obj_equal(ko_const_true, KO_OBJ_NEW_SMALL_INT(1)));
    // The same kind of comparison with the int on the left: the answer must not depend on the
    // order of the operands.
    EXPECT_TRUE(ko_obj_equal(KO_OBJ_NEW_SMALL_INT(0), ko_const_false));
    EXPECT_FALSE(ko_obj_equal(ko_const_true, ko_const_false));
}

// Both operands are the very same word, so an equality test that returned true on identity before
// looking at the type would break the NaN rule. Identity itself still holds, and not-equal has to
// be the exact opposite of equal.
TEST_F(ObjTest, EqualityOfIdentityAndNaN) {
    ko_obj_t nan = ko_const_float_nan;
    EXPECT_FALSE(ko_obj_equal(nan, nan)) << "floats are not reflexive";
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_IS, nan, nan), ko_const_true);
    EXPECT_EQ(ko_obj_equal_not_equal(KO_BINARY_OP_NOT_EQUAL, nan, nan), ko_const_true);
    EXPECT_TRUE(ko_obj_equal(KO_OBJ_NEW_SMALL_INT(1), ko_obj_new_float(1.0f)))
        << "decided on the swapped pass";
    EXPECT_FALSE(ko_obj_equal(KO_OBJ_NEW_SMALL_INT(1), KO_OBJ_NEW_SMALL_INT(2)));
    EXPECT_TRUE(ko_obj_equal(ko_const_ellipsis, ko_const_ellipsis));
    EXPECT_FALSE(ko_obj_equal(ko_const_ellipsis, ko_const_none));
}

// KO_OBJ_NULL has no type to look up, so printing must handle it before any type access; it gives
// "(nil)".
TEST_F(ObjTest, PrintSmallTypes) {
    struct Case {
        ko_obj_t o;
        ko_print_kind_t kind;
        const char *text;
    } cases[] = {
        {ko_const_none, PRINT_REPR, "None"},         {ko_const_none, PRINT_JSON, "None"},
        {ko_const_true, PRINT_STR, "True"},          {ko_const_false, PRINT_REPR, "False"},
        {ko_const_ellipsis, PRINT_REPR, "Ellipsis"}, {KO_OBJ_NULL, PRINT_REPR, "(nil)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(c.o, c.kind), c.text);
    }
}

} // namespace

// A type with no print slot prints its name in angle brackets.
extern const ko_obj_type_t obj_test_function_type;
// The record is defined outside the unnamed namespace, after an extern declaration, because a
// const object at namespace scope would otherwise have internal linkage.
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(obj_test_function_type, KO_QSTR_function, KO_TYPE_FLAG_NONE);

namespace {

TEST_F(ObjTest, PrintWithoutSlot) {
    // An object is at least a header pointing to its type, so a bare ko_obj_base_t is enough here.
    // It is const, and the const_cast only satisfies the handle's type: nothing may write through
    // it.
    static const ko_obj_base_t fun = {&obj_test_function_type};
    ko_obj_t o = KO_OBJ_FROM_PTR(const_cast<ko_obj_base_t *>(&fun));
    EXPECT_EQ(printed(o, PRINT_REPR), "<function>");
    // This type belongs to the test and has no slots or flags, so the answer can only come from
    // its name, KO_QSTR_function.
    EXPECT_TRUE(ko_obj_is_fun(o));
    EXPECT_FALSE(ko_obj_is_fun(ko_const_none));
}

TEST_F(ObjTest, IdOfWordsAndPointers) {
    ko_obj_t id_int = KO_OBJ_NULL, id_ptr = KO_OBJ_NULL;
    ko_obj_t obj = ko_const_ellipsis;
    ASSERT_EQ(raised_by([&] {
                  id_int = ko_obj_id(KO_OBJ_NEW_SMALL_INT(5));
                  id_ptr = ko_obj_id(obj);
              }),
              KO_OBJ_NULL);
    // The id of a value held in the word is the word itself taken as an integer. EXPECT_EQ
    // compares handles, not numbers, so this works only while both sides are small ints; two heap
    // integers of equal value would have different addresses.
    EXPECT_EQ(id_int, ko_obj_new_int((ko_int_t)KO_OBJ_NEW_SMALL_INT(5)));
    ko_int_t addr = 0;
    // The address may lie above the small-int range on the native port; it must come back whole.
    EXPECT_TRUE(ko_obj_is_int(id_ptr));
    // An address of 2**30 or more does not fit a small int and comes back as a heap integer, which
    // needs the other accessor. Both branches compare as uintptr_t so that an address with its top
    // bit set is not read as negative.
    if (ko_obj_is_small_int(id_ptr)) {
        addr = KO_OBJ_SMALL_INT_VALUE(id_ptr);
        EXPECT_EQ((uintptr_t)addr, (uintptr_t)obj);
    } else {
        EXPECT_EQ((uintptr_t)ko_obj_int_get_truncated(id_ptr), (uintptr_t)obj);
    }
}

ko_obj_t count_down(ko_obj_t self_in) {
    ko_obj_polymorph_iter_t *self = (ko_obj_polymorph_iter_t *)self_in;
    (void)self;
    static int left = 2;
    // The decrement is complete before the value is made, so the calls return 1, then 0, then
    // KO_OBJ_STOP_ITERATION. The count is static and is not reset: another iterator sharing this
    // function would carry on from where the first stopped.
    return left-- > 0 ? KO_OBJ_NEW_SMALL_INT(left) : KO_OBJ_STOP_ITERATION;
}

TEST_F(ObjTest, PolymorphicIteratorCallsItsOwnNext) {
    ko_obj_polymorph_iter_t it = {{&ko_type_polymorph_iter}, count_down};
    ko_obj_t o = KO_OBJ_FROM_PTR(&it);
    // With KO_TYPE_FLAG_ITER_IS_ITERNEXT set, the iter slot holds the next function itself, not
    // one that makes an iterator. The cast depends on that flag, which is checked below. Calling
    // the slot must then reach count_down through the object's own field.
    ko_iternext_fun_t next = (ko_iternext_fun_t)KO_OBJ_TYPE_GET_SLOT(&ko_type_polymorph_iter, iter);
    EXPECT_NE(ko_type_polymorph_iter.flags & KO_TYPE_FLAG_ITER_IS_ITERNEXT, 0);
    EXPECT_EQ(next(o), KO_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(next(o), KO_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(next(o), KO_OBJ_STOP_ITERATION);
    EXPECT_TRUE(KO_OBJ_TYPE_HAS_SLOT(&ko_type_polymorph_iter_with_finaliser, locals_dict));
}

} // namespace

namespace {

// A type that offers a protocol record and a buffer.
struct obj_test_proto_t {
    // The head comes first and holds the protocol's name, which ko_proto_get compares with the
    // name asked for.
    KO_PROTOCOL_HEAD
    int payload;
};
const obj_test_proto_t obj_test_proto = {KO_QSTR_protocol_vfs, 7};
uint8_t obj_test_bytes[3] = {1, 2, 3};
ko_int_t obj_test_buffer(ko_obj_t, ko_buffer_info_t *info, ko_uint_t flags) {
    // A non-zero return means the request is refused, and info is then left untouched.
    // KO_BUFFER_RW contains the write bit, so it is refused as well.
    if (flags & KO_BUFFER_WRITE) {
        return 1; // read-only
    }
    info->buf = obj_test_bytes;
    info->len = sizeof(obj_test_bytes);
    info->typecode = 'B';
    return 0;
}

} // namespace

extern const ko_obj_type_t obj_test_proto_type;
// After the flags, the arguments come in pairs of slot name and value; here the protocol slot gets
// a record and the buffer slot a function.
KO_DEFINE_CONST_OBJ_TYPE(obj_test_proto_type, KO_QSTR_object, KO_TYPE_FLAG_NONE, protocol,
                         &obj_test_proto, buffer, obj_test_buffer);

namespace {

// The two large values test different limits: 0x7fffffff is above the small-int maximum 0x3fffffff
// but still fits a 32-bit machine word, while 2**40 fits neither.
TEST_F(ObjTest, MachineIntegerAndFloatConversions) {
    ko_obj_t big = KO_OBJ_NULL, huge = KO_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  big = ko_obj_new_int_from_ll(0x7fffffffLL);
                  huge = ko_obj_new_int_from_ll(1LL << 40);
              }),
              KO_OBJ_NULL);
    struct Case {
        ko_obj_t o;
        bool converts;
        ko_int_t value;
    } ints[] = {
        {ko_const_false, true, 0},
        {ko_const_true, true, 1},
        {KO_OBJ_NEW_SMALL_INT(-7), true, -7},
        {big, true, 0x7fffffff},
        {ko_obj_new_float(2.0f), false, 0},
        {ko_const_none, false, 0},
        {KO_OBJ_NEW_QSTR(KO_QSTR_int), false, 0},
    };
    for (const auto &c : ints) {
        // The starting value matches no row, so a conversion that reports success without storing
        // a result is caught.
        ko_int_t v = -12345;
        bool ok = false;
        // The maybe form reports an unsuitable type by returning false and must not raise. A float
        // counts as unsuitable even when it is whole, like 2.0.
        ASSERT_EQ(raised_by([&] { ok = ko_obj_get_int_maybe(c.o, &v); }), KO_OBJ_NULL);
        EXPECT_EQ(ok, c.converts) << printed(c.o, PRINT_REPR);
        if (c.converts) {
            EXPECT_EQ(v, c.value) << printed(c.o, PRINT_REPR);
        }
    }
    EXPECT_EQ(describe(raised_by([&] { ko_obj_get_int(huge); })),
              "OverflowError: overflow converting long int to machine word");
    EXPECT_EQ(describe(raised_by([] { ko_obj_get_int(ko_obj_new_float(1.0f)); })),
              "TypeError: can't convert to int");
    ko_int_t truncated = 0;
    ASSERT_EQ(raised_by([&] { truncated = ko_obj_get_int_truncated(huge); }), KO_OBJ_NULL);
    EXPECT_EQ(truncated, 0) << "the low word of 2**40";

    struct FCase {
        ko_obj_t o;
        bool converts;
        float value;
    } floats[] = {
        {ko_const_false, true, 0.0f},
        {ko_const_true, true, 1.0f},
        {KO_OBJ_NEW_SMALL_INT(3), true, 3.0f},
        {huge, true, 1099511627776.0f},
        {ko_obj_new_float(2.5f), true, 2.5f},
        {ko_const_none, false, 0.0f},
        {KO_OBJ_NEW_QSTR(KO_QSTR_float), false, 0.0f},
    };
    for (const auto &c : floats) {
        float v = -1;
        bool ok = false;
        ASSERT_EQ(raised_by([&] { ok = ko_obj_get_float_maybe(c.o, &v); }), KO_OBJ_NULL);
        EXPECT_EQ(ok, c.converts) << printed(c.o, PRINT_REPR);
        if (c.converts) {
            // Exact comparison is sound because each value is a float32 whose two low mantissa
            // bits are zero, so storing it in a word loses nothing; 2**40 is a power of two and
            // converts exactly.
            EXPECT_EQ(v, c.value) << printed(c.o, PRINT_REPR);
        }
    }
    EXPECT_EQ(describe(raised_by([] { ko_obj_get_float(ko_const_none); })),
              "TypeError: can't convert to float");
}

TEST_F(ObjTest, ArraysLengthsAndSubscription) {
    ko_obj_t items[3] = {KO_OBJ_NEW_SMALL_INT(1), KO_OBJ_NEW_SMALL_INT(2), KO_OBJ_NEW_SMALL_INT(3)};
    ko_obj_t tuple = KO_OBJ_NULL, list = KO_OBJ_NULL, bytes = KO_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  tuple = ko_obj_new_tuple(3, items);
                  list = ko_obj_new_list(3, items);
                  bytes = ko_obj_new_bytes((const uint8_t *)"abcd", 4);
              }),
              KO_OBJ_NULL);
    // Tuples and lists must behave alike here. The array handed out is read directly, and asking
    // for exactly 2 items of a 3-item sequence raises instead of returning a part.
    for (ko_obj_t seq : {tuple, list}) {
        size_t len = 0;
        ko_obj_t *got = nullptr;
        ASSERT_EQ(raised_by([&] { ko_obj_get_array(seq, &len, &got); }), KO_OBJ_NULL);
        EXPECT_EQ(len, 3u);
        EXPECT_EQ(got[2], KO_OBJ_NEW_SMALL_INT(3));
        EXPECT_EQ(describe(raised_by([&] { ko_obj_get_array_fixed_n(seq, 2, &got); })),
                  "ValueError: tuple/list has wrong length");
        EXPECT_EQ(ko_obj_len(seq), KO_OBJ_NEW_SMALL_INT(3));
    }
    size_t len;
    ko_obj_t *got;
    EXPECT_EQ(describe(raised_by([&] { ko_obj_get_array(bytes, &len, &got); })),
              "TypeError: expected tuple/list");
    EXPECT_EQ(ko_obj_len_maybe(bytes), KO_OBJ_NEW_SMALL_INT(4));
    // Where ko_obj_len raises for an object without a length, the maybe form returns KO_OBJ_NULL.
    EXPECT_EQ(ko_obj_len_maybe(KO_OBJ_NEW_SMALL_INT(4)), KO_OBJ_NULL);

    ko_obj_t loaded = KO_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  // The last argument selects the operation: an object stores, KO_OBJ_NULL deletes
                  // and KO_OBJ_SENTINEL loads. The list goes from [1, 2, 3] to [9, 2, 3] to [9,
                  // 3], so index -1 then loads 3. The order matters, since each step works on the
                  // result of the one before.
                  ko_obj_subscr(list, KO_OBJ_NEW_SMALL_INT(0), KO_OBJ_NEW_SMALL_INT(9)); // store
                  ko_obj_subscr(list, KO_OBJ_NEW_SMALL_INT(1), KO_OBJ_NULL);             // delete
                  loaded = ko_obj_subscr(list, KO_OBJ_NEW_SMALL_INT(-1), KO_OBJ_SENTINEL);
              }),
              KO_OBJ_NULL);
    EXPECT_EQ(loaded, KO_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(printed(list, PRINT_REPR), "[9, 3]");
    // One value for each operation, in the order load, delete, store: an int must refuse all three
    // with the same message.
    for (ko_obj_t value : {KO_OBJ_SENTINEL, KO_OBJ_NULL, ko_const_none}) {
        EXPECT_EQ(describe(raised_by([&] {
                      ko_obj_subscr(KO_OBJ_NEW_SMALL_INT(5), KO_OBJ_NEW_SMALL_INT(0), value);
                  })),
                  "TypeError: object isn't subscriptable");
    }
}

TEST_F(ObjTest, BuffersAndProtocols) {
    static const ko_obj_base_t with_proto = {&obj_test_proto_type};
    ko_obj_t o = KO_OBJ_FROM_PTR(const_cast<ko_obj_base_t *>(&with_proto));
    ko_buffer_info_t info = {};
    EXPECT_TRUE(ko_get_buffer(o, &info, KO_BUFFER_READ));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    EXPECT_FALSE(ko_get_buffer(o, &info, KO_BUFFER_WRITE)) << "refused by the type";
    // None offers no buffer at all; without the raise flag this looks the same to the caller as a
    // refusal by the type's own function.
    EXPECT_FALSE(ko_get_buffer(ko_const_none, &info, KO_BUFFER_READ));
    // KO_BUFFER_RAISE_IF_UNSUPPORTED turns the false result into a TypeError, also when the type
    // has a buffer function that refuses the access asked for.
    EXPECT_EQ(describe(raised_by(
                  [&] { ko_get_buffer(o, &info, KO_BUFFER_RW | KO_BUFFER_RAISE_IF_UNSUPPORTED); })),
              "TypeError: object with buffer protocol required");
    EXPECT_EQ(
        describe(raised_by([&] { ko_get_buffer_raise(ko_const_none, &info, KO_BUFFER_READ); })),
        "TypeError: object with buffer protocol required");

    // The lookup returns the address of the type's own record. A different name or a type without
    // the protocol gives nullptr and no exception, so callers have to test the result.
    EXPECT_EQ(ko_proto_get(KO_QSTR_protocol_vfs, o), (const void *)&obj_test_proto);
    EXPECT_EQ(ko_proto_get(KO_QSTR_read, o), nullptr) << "another protocol";
    EXPECT_EQ(ko_proto_get(KO_QSTR_protocol_vfs, KO_OBJ_NEW_SMALL_INT(1)), nullptr);
}

} // namespace
