// The int and float types at the object level: small/big boundaries, the operators the runtime
// hands to the types, conversions, number parsing and the byte methods, on the real heap.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// All tests share this one static buffer. SetUp passes it to gc_init again before each test, so an
// object made in one test must not be kept for the next.
alignas(16) uint8_t heap[96 * 1024];

class Numbers : public ::testing::Test {
  protected:
    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        qstr_init(); // raised messages name interned strings
    }
};

ko_obj_t I(const char *text) {
    // Base 0 lets the prefix choose the base, so "0x10000000000" reads as hex. The null lexer
    // means that bad text raises ValueError here instead of SyntaxError.
    return ko_parse_num_integer(text, strlen(text), 0, nullptr);
}
ko_obj_t F(float f) {
    return ko_obj_new_float(f);
}
ko_obj_t S(ko_int_t v) {
    // The value must lie between KO_SMALL_INT_MIN and KO_SMALL_INT_MAX. Larger numbers, such as
    // 1073741824, have to be made with I().
    return KO_OBJ_NEW_SMALL_INT(v);
}

// Renders a result for comparison. Floats get a "float " prefix, so a float 4.0 can't pass where
// the int "4" is expected.
std::string text(ko_obj_t o, int base = 10, const char *prefix = nullptr, char comma = 0) {
    if (ko_obj_is_float(o)) {
        char buf[40];
        // Nine significant digits are enough to tell any two single-precision values apart.
        snprintf(buf, sizeof(buf), "%.9g", (double)ko_obj_float_get(o));
        return std::string("float ") + buf;
    }
    char local[16];
    char *buf = local;
    size_t size = sizeof(local), len;
    // The formatter starts with the 16-byte local buffer and can switch buf to a larger heap one.
    // The text begins at the returned s and runs for len characters, so those two are used to copy
    // it out, not local.
    char *s = ko_obj_int_formatted(&buf, &size, &len, o, base, prefix, 'a', comma);
    return std::string(s, len);
}

bool is_big(ko_obj_t o) {
    // Tests how the int is stored, not how large it is: a heap int object holding 1 still counts
    // as big, as the divmod test shows.
    return ko_obj_is_exact_type(o, &ko_type_int);
}

// Runs f under a handler; returns the type of what it raised, or null.
template <typename Fn> const ko_obj_type_t *raised(Fn f) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up. A raise inside f comes back here with a
    // nonzero result, skipping both the rest of f and the nlr_pop.
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    // The raised value is an exception object, so its type is read from the object header. Callers
    // compare that pointer, which matches the exact type and not a base class.
    return ((ko_obj_base_t *)nlr.ret_val)->type;
}

ko_obj_t op(ko_binary_op_t o, ko_obj_t a, ko_obj_t b) {
    // Goes through the runtime's dispatcher, so an unsupported pair of operands raises TypeError.
    // The float type's own handler, called directly further down, returns KO_OBJ_NULL in that
    // case.
    return ko_binary_op(o, a, b);
}

TEST_F(Numbers, ResultsGoBackToSmallIntsWhereTheyFit) {
    ko_obj_t max = S(KO_SMALL_INT_MAX);
    // The largest small int is 1073741823, so adding 1 must move to a heap object, and subtracting
    // 1 again must come back to a small int.
    ko_obj_t up = op(KO_BINARY_OP_ADD, max, S(1));
    EXPECT_TRUE(is_big(up));
    EXPECT_EQ(text(up), "1073741824");
    ko_obj_t down = op(KO_BINARY_OP_SUBTRACT, up, S(1));
    EXPECT_TRUE(ko_obj_is_small_int(down));
    EXPECT_EQ(KO_OBJ_SMALL_INT_VALUE(down), KO_SMALL_INT_MAX);

    // The small range reaches one further below zero than above it: -1073741824 fits but its
    // negation does not. Negation and abs therefore both have to produce a big int here.
    ko_obj_t neg = ko_unary_op(KO_UNARY_OP_NEGATIVE, S(KO_SMALL_INT_MIN));
    EXPECT_TRUE(is_big(neg));
    EXPECT_EQ(text(neg), "1073741824");
    EXPECT_EQ(text(ko_unary_op(KO_UNARY_OP_ABS, S(KO_SMALL_INT_MIN))), "1073741824");

    // 46341 is the smallest positive int whose square passes 2147483647 (46340 squared is
    // 2147395600), so the product overflows a signed 32-bit word although both factors are small.
    ko_obj_t sq = op(KO_BINARY_OP_MULTIPLY, S(46341), S(46341));
    EXPECT_EQ(text(sq), "2147488281");
    EXPECT_TRUE(ko_obj_is_small_int(op(KO_BINARY_OP_FLOOR_DIVIDE, sq, S(46341))));

    // Negation and inversion of big ints stay big even when the value is small.
    ko_obj_t b = I("1073741824");
    ko_obj_t nb = ko_unary_op(KO_UNARY_OP_NEGATIVE, b);
    EXPECT_TRUE(is_big(nb));
    EXPECT_EQ(text(nb), "-1073741824");
}

TEST_F(Numbers, BigIntOperatorsFollowPythonSemantics) {
    // Division rounds down and the remainder takes the divisor's sign: -7 // 2 is -4 with
    // remainder 1, and 7 // -2 is -4 with remainder -1. The bit operators act as on endless two's
    // complement, so -1 >> 100 stays -1, and -1099511627776 & 255 is 0 because its low 40 bits are
    // clear.
    struct {
        ko_binary_op_t o;
        const char *a, *b, *expected;
    } cases[] = {
        {KO_BINARY_OP_FLOOR_DIVIDE, "-7", "2", "-4"},
        {KO_BINARY_OP_MODULO, "-7", "2", "1"},
        {KO_BINARY_OP_FLOOR_DIVIDE, "7", "-2", "-4"},
        {KO_BINARY_OP_MODULO, "7", "-2", "-1"},
        {KO_BINARY_OP_FLOOR_DIVIDE, "-70000000000000000000", "20000000000000000000", "-4"},
        {KO_BINARY_OP_MODULO, "-70000000000000000000", "20000000000000000000",
         "10000000000000000000"},
        {KO_BINARY_OP_MODULO, "70000000000000000000", "-3", "-2"},
        {KO_BINARY_OP_LSHIFT, "1", "40", "1099511627776"},
        {KO_BINARY_OP_RSHIFT, "-1", "100", "-1"},
        {KO_BINARY_OP_RSHIFT, "-1099511627776", "1", "-549755813888"},
        {KO_BINARY_OP_AND, "-1099511627776", "255", "0"},
        {KO_BINARY_OP_OR, "-1099511627776", "1", "-1099511627775"},
        {KO_BINARY_OP_XOR, "-1099511627776", "-1", "1099511627775"},
        {KO_BINARY_OP_POWER, "0", "0", "1"},
        {KO_BINARY_OP_POWER, "1099511627776", "0", "1"},
        {KO_BINARY_OP_POWER, "3", "40", "12157665459056928801"},
        {KO_BINARY_OP_INPLACE_ADD, "1099511627776", "1", "1099511627777"},
        {KO_BINARY_OP_MULTIPLY, "1099511627776", "1099511627776", "1208925819614629174706176"},
        {KO_BINARY_OP_SUBTRACT, "5", "1099511627776", "-1099511627771"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(text(op(c.o, I(c.a), I(c.b))), c.expected) << c.a << " op" << c.o << " " << c.b;
    }
    // Comparisons return the shared True object, so checking for the same object is enough.
    EXPECT_EQ(op(KO_BINARY_OP_LESS, I("-1099511627776"), S(3)), ko_const_true);
    EXPECT_EQ(op(KO_BINARY_OP_MORE_EQUAL, I("1099511627776"), I("1099511627776")), ko_const_true);
    EXPECT_EQ(text(ko_unary_op(KO_UNARY_OP_INVERT, I("1099511627776"))), "-1099511627777");
    // Both texts mean 2 to the 40th but make separate objects, so this has to compare values and
    // not identity.
    EXPECT_TRUE(ko_obj_equal(I("1099511627776"), I("0x10000000000")));
}

TEST_F(Numbers, MixedOperandsAndPowersWithNegativeExponents) {
    // An int power with a negative exponent leaves the integers: 2 ** -1 gives the float 0.5.
    ko_obj_t half = op(KO_BINARY_OP_POWER, S(2), S(-1));
    ASSERT_TRUE(ko_obj_is_float(half));
    EXPECT_EQ(ko_obj_float_get(half), 0.5f);
    ko_obj_t tiny = op(KO_BINARY_OP_POWER, I("1099511627776"), S(-1));
    ASSERT_TRUE(ko_obj_is_float(tiny));
    EXPECT_EQ(ko_obj_float_get(tiny), 1.0f / 1099511627776.0f);
    ko_obj_t sum = op(KO_BINARY_OP_ADD, I("1099511627776"), F(0.5f));
    ASSERT_TRUE(ko_obj_is_float(sum));
    // Near 2 to the 40th, neighbouring single-precision values are 131072 apart, so the added half
    // is lost. The expected literal rounds in the same way and the two sides match.
    EXPECT_EQ(ko_obj_float_get(sum), 1099511627776.5f);
    EXPECT_EQ(text(op(KO_BINARY_OP_ADD, I("1099511627776"), ko_const_true)), "1099511627777");
    ko_obj_t q = op(KO_BINARY_OP_TRUE_DIVIDE, I("1099511627776"), S(4));
    EXPECT_EQ(ko_obj_float_get(q), 274877906944.0f);
    EXPECT_TRUE(ko_obj_equal(S(1), F(1.0f)));
}

TEST_F(Numbers, DivmodOfBigIntsGivesBigInts) {
    // The quotient 1 and remainder 0 would fit small ints, but divmod leaves them as heap objects.
    // The checks below make sure such objects still behave like ordinary ints.
    ko_obj_t t = op(KO_BINARY_OP_DIVMOD, I("1099511627776"), I("1099511627776"));
    size_t n;
    ko_obj_t *items;
    ko_obj_tuple_get(t, &n, &items);
    ASSERT_EQ(n, 2u);
    EXPECT_TRUE(is_big(items[0]));
    EXPECT_TRUE(is_big(items[1]));
    EXPECT_EQ(text(items[0]), "1");
    EXPECT_EQ(text(items[1]), "0");
    // Big objects holding small values still equal (and hash like) the small ints.
    EXPECT_TRUE(ko_obj_equal(items[0], S(1)));
    EXPECT_TRUE(ko_obj_equal(S(0), items[1]));
    // The hash comes back as a small int, which can be compared directly with S(1).
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, items[0]), S(1));
    EXPECT_EQ(op(KO_BINARY_OP_ADD, items[0], S(1)), S(2)); // results normalise again
}

TEST_F(Numbers, ErrorsAreRaisedWithTheirTypes) {
    ko_obj_t big = I("1099511627776");
    // The lambdas capture nothing, so they convert to plain function pointers. The big operand
    // arrives as their argument, and rows that don't need it leave it unnamed.
    struct {
        const char *what;
        const ko_obj_type_t *type;
        ko_obj_t (*f)(ko_obj_t);
    } cases[] = {
        {"big // 0", &ko_type_ZeroDivisionError,
         [](ko_obj_t b) { return op(KO_BINARY_OP_FLOOR_DIVIDE, b, S(0)); }},
        {"big % 0", &ko_type_ZeroDivisionError,
         [](ko_obj_t b) { return op(KO_BINARY_OP_MODULO, b, S(0)); }},
        {"big / 0", &ko_type_ZeroDivisionError,
         [](ko_obj_t b) { return op(KO_BINARY_OP_TRUE_DIVIDE, b, S(0)); }},
        {"divmod(big, 0)", &ko_type_ZeroDivisionError,
         [](ko_obj_t b) { return op(KO_BINARY_OP_DIVMOD, b, S(0)); }},
        {"big << -1", &ko_type_ValueError,
         [](ko_obj_t b) { return op(KO_BINARY_OP_LSHIFT, b, S(-1)); }},
        {"big >> big", &ko_type_OverflowError,
         [](ko_obj_t b) { return op(KO_BINARY_OP_RSHIFT, b, b); }},
        {"checked", &ko_type_OverflowError,
         [](ko_obj_t b) { return S(ko_obj_int_get_checked(b)); }},
        {"int(nan)", &ko_type_ValueError, [](ko_obj_t) { return ko_obj_new_int_from_float(NAN); }},
        {"int(inf)", &ko_type_OverflowError,
         [](ko_obj_t) { return ko_obj_new_int_from_float(-INFINITY); }},
        {"0.0 ** -1", &ko_type_ZeroDivisionError,
         [](ko_obj_t) { return op(KO_BINARY_OP_POWER, F(0.0f), S(-1)); }},
        {"(-8.0) ** (1/3)", &ko_type_ValueError,
         [](ko_obj_t) { return op(KO_BINARY_OP_POWER, F(-8.0f), F(1.0f / 3.0f)); }},
        {"1.0 % 0", &ko_type_ZeroDivisionError,
         [](ko_obj_t) { return op(KO_BINARY_OP_MODULO, F(1.0f), S(0)); }},
    };
    for (auto &c : cases) {
        // The outer lambda delays the call until raised() has its handler in place.
        EXPECT_EQ(raised([&] { c.f(big); }), c.type) << c.what;
    }
    EXPECT_EQ(raised([&] { op(KO_BINARY_OP_MAT_MULTIPLY, big, big); }), &ko_type_TypeError);
    // A power too large for any memory fails before computing anything.
    EXPECT_EQ(raised([&] { op(KO_BINARY_OP_POWER, S(10), I("1000000")); }), &ko_type_MemoryError);
    EXPECT_EQ(raised([&] { op(KO_BINARY_OP_POWER, big, big); }), &ko_type_MemoryError);
    // Bases 1 and -1 must not be refused for a huge exponent, because their result stays tiny. The
    // exponent here is even, so -1 gives 1.
    EXPECT_EQ(text(op(KO_BINARY_OP_POWER, S(-1), big)), "1");
    EXPECT_EQ(text(op(KO_BINARY_OP_POWER, S(1), I("99999999999999999999"))), "1");
}

TEST_F(Numbers, MachineWordAndFloatConversions) {
    // Truncation keeps the low 32 bits: 4294967301 is 2 to the 32nd plus 5, which leaves 5, and
    // its negative leaves -5.
    EXPECT_EQ(ko_obj_int_get_truncated(I("4294967301")), 5);
    EXPECT_EQ(ko_obj_int_get_truncated(I("-4294967301")), -5);
    EXPECT_EQ(ko_obj_int_get_checked(I("2147483647")), 2147483647);
    // The checked getter accepts 2147483647 but raises for -2147483648, so callers can't use it to
    // read the lowest 32-bit value.
    EXPECT_EQ(raised([] { ko_obj_int_get_checked(I("-2147483648")); }), &ko_type_OverflowError);
    // 1e10 is exactly representable in single precision, so the expected digits are exact and not
    // a rounded neighbour.
    ko_obj_t e10 = ko_obj_new_int_from_float(1e10f);
    EXPECT_TRUE(is_big(e10));
    EXPECT_EQ(text(e10), "10000000000");
    // The same boundary holds when converting from float: -1073741824 is still small, while
    // +1073741824 is already big.
    EXPECT_TRUE(ko_obj_is_small_int(ko_obj_new_int_from_float(-1073741824.0f)));
    EXPECT_TRUE(is_big(ko_obj_new_int_from_float(1073741824.0f)));
    EXPECT_EQ(text(ko_obj_new_int_from_float(-2.9f)), "-2");
    EXPECT_TRUE(is_big(ko_obj_new_int_from_uint(0x40000000u)));
    EXPECT_TRUE(ko_obj_is_small_int(ko_obj_new_int_from_uint(0x3fffffffu)));
    // Written as a subtraction because 9223372036854775808 alone does not fit a long long literal.
    EXPECT_EQ(text(ko_obj_new_int_from_ll(-9223372036854775807LL - 1)), "-9223372036854775808");
    EXPECT_EQ(text(ko_obj_new_int_from_ull(18446744073709551615ULL)), "18446744073709551615");
    EXPECT_EQ(ko_obj_int_as_float_impl(I("-16777216")), -16777216.0f);
}

TEST_F(Numbers, Hashes) {
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, I("1099511627776")), S(0));
    // 2147483653 is 2 to the 31st plus 5. The hash is itself a small int, so the high bit is
    // dropped and 5 remains.
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, I("2147483653")), S(5));
    // A big object holding a small value hashes like the small int.
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, ko_unary_op(KO_UNARY_OP_NEGATIVE, I("1073741824"))),
              ko_unary_op(KO_UNARY_OP_HASH, S(-1073741824)));
    // The fraction is dropped, so 2.5 and 2 share a hash without being equal. That is allowed; the
    // rule to keep is that equal values hash equally.
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, F(2.5f)), ko_unary_op(KO_UNARY_OP_HASH, S(2)));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, F(1.0f)), S(1));
    // Integral floats hash like the equal int, also beyond a machine word.
    const char *ints[] = {"1099511627776", "-2147483648", "2147483648",
                          "1073741824",    "-3221225472", "340282346638528859811704183484516925440",
                          "-6442450944"};
    for (const char *t : ints) {
        ko_obj_t i = I(t);
        ko_obj_t f = F(ko_obj_int_as_float_impl(i));
        // The hash rule applies to equal values, so first make sure that the conversion to float
        // lost nothing. The texts were picked to be exact in single precision, up to the largest
        // finite float.
        ASSERT_TRUE(ko_obj_equal(i, f)) << t;
        EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, f), ko_unary_op(KO_UNARY_OP_HASH, i)) << t;
    }
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, F(INFINITY)), S(0));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, F(NAN)), S(0));
}

TEST_F(Numbers, Formatting) {
    EXPECT_EQ(text(I("18446744073709551616"), 10, nullptr, ','), "18,446,744,073,709,551,616");
    EXPECT_EQ(text(S(-255), 16, "0x"), "-0xff");
    EXPECT_EQ(text(I("-1099511627776"), 16, "0x"), "-0x10000000000");
    EXPECT_EQ(text(S(0), 2, "0b"), "0b0");
    EXPECT_EQ(text(S(-1073741824), 10, nullptr, '_'), "-1_073_741_824");
    // In base 16 the separator falls after every four digits, not three: ffff has none, while
    // 65536 becomes 1_0000.
    EXPECT_EQ(text(S(65535), 16, nullptr, '_'), "ffff");
    EXPECT_EQ(text(S(65536), 16, nullptr, '_'), "1_0000");
    // Text of a thousand digits goes to a heap buffer.
    std::string big(1000, '9');
    EXPECT_EQ(text(I(big.c_str())), big);
}

TEST_F(Numbers, IntegerParsing) {
    // An explicit base decides what a prefix means: in base 16, "0b1" is the digits 0, b, 1, or 11
    // * 16 + 1 = 177. In base 0 a leading zero is accepted for zero itself, as in "000", but not
    // in "0123". The last row meets its bad character after the value has outgrown a small int.
    struct {
        const char *t;
        int base;
        const char *expected; // null: ValueError
    } cases[] = {
        {"0x1F", 0, "31"},
        {"0x1F", 16, "31"},
        {"0b1", 16, "177"},
        {"0123", 0, nullptr},
        {"000", 0, "0"},
        {"1_000", 0, "1000"},
        {"  -12  ", 10, "-12"},
        {"+7", 0, "7"},
        {"0o17", 0, "15"},
        {"0o17", 8, "15"},
        {"zz", 36, "1295"},
        {"", 10, nullptr},
        {"-", 10, nullptr},
        {"0x", 0, nullptr},
        {"12a", 10, nullptr},
        {"1 2", 10, nullptr},
        {"0", 0, "0"},
        {"00 ", 0, "0"},
        {"1073741823", 10, "1073741823"},
        {"-1073741824", 10, "-1073741824"},
        {"1073741824", 10, "1073741824"},
        {"-99999999999999999999", 0, "-99999999999999999999"},
        {"0xffffffffffffffffff", 0, "4722366482869645213695"},
        {"99999999999999999999x", 10, nullptr},
    };
    for (auto &c : cases) {
        ko_obj_t r = KO_OBJ_NULL;
        const ko_obj_type_t *exc =
            raised([&] { r = ko_parse_num_integer(c.t, strlen(c.t), c.base, nullptr); });
        if (c.expected == nullptr) {
            EXPECT_EQ(exc, &ko_type_ValueError) << c.t;
        } else {
            // Stops the test when parsing raised, because r would still be null and text() must
            // not be given that.
            ASSERT_EQ(exc, nullptr) << c.t;
            EXPECT_EQ(text(r), c.expected) << c.t;
        }
    }
    // Base 1 is just below the valid range of 2 to 36, and 37 is just above it.
    EXPECT_EQ(raised([] { ko_parse_num_integer("12", 2, 1, nullptr); }), &ko_type_ValueError);
    EXPECT_EQ(raised([] { ko_parse_num_integer("12", 2, 37, nullptr); }), &ko_type_ValueError);
    // Past the small range the parser keeps the big object.
    EXPECT_TRUE(is_big(I("1073741824")));
}

TEST_F(Numbers, FloatParsing) {
    struct {
        const char *t;
        bool imag;
        float expected;
        const ko_obj_type_t *exc;
    } cases[] = {
        {"  -1.5e3  ", false, -1500.0f, nullptr},
        {"1e", false, 0, &ko_type_ValueError},
        {"1e+", false, 0, &ko_type_ValueError},
        {"1e+x", false, 0, &ko_type_ValueError},
        {"INFINITY", false, INFINITY, nullptr},
        {"-inf", false, -INFINITY, nullptr},
        {"infx", false, 0, &ko_type_ValueError},
        {".", false, 0, &ko_type_ValueError},
        {"e5", false, 0, &ko_type_ValueError},
        {"", false, 0, &ko_type_ValueError},
        {"1.5j", true, 0, &ko_type_ValueError},
        {"1.5j", false, 0, &ko_type_ValueError},
        {".5", false, 0.5f, nullptr},
        {"5.", false, 5.0f, nullptr},
        {"1_0.2_5", false, 10.25f, nullptr},
    };
    for (auto &c : cases) {
        ko_obj_t r = KO_OBJ_NULL;
        const ko_obj_type_t *exc =
            raised([&] { r = ko_parse_num_float(c.t, strlen(c.t), c.imag, nullptr); });
        EXPECT_EQ(exc, c.exc) << c.t;
        // r holds a float only if nothing was raised, so the value is read only after both the
        // expected and the actual exception are null.
        if (c.exc == nullptr && exc == nullptr) {
            EXPECT_EQ(ko_obj_float_get(r), c.expected) << c.t;
        }
    }
    ko_obj_t nan = ko_parse_num_float("-nan", 4, false, nullptr);
    // NaN is unequal to itself, so comparing floats would always fail. The object word is checked
    // instead.
    EXPECT_EQ(nan, (ko_obj_t)0x00400002);
}

TEST_F(Numbers, LiteralsInCodeBeingCompiledRaiseSyntaxError) {
    ko_lexer_t lex;
    memset(&lex, 0, sizeof(lex));
    // Passing a lexer turns the parsers' errors into SyntaxError. The zeroed struct gets a source
    // name and a line so that the error has a position to report.
    lex.source_name = KO_QSTR__lt_module_gt_;
    lex.tok_line = 3;
    EXPECT_EQ(raised([&] { ko_parse_num_integer("0123", 4, 0, &lex); }), &ko_type_SyntaxError);
    EXPECT_EQ(raised([&] { ko_parse_num_float("1e", 2, true, &lex); }), &ko_type_SyntaxError);
    EXPECT_EQ(raised([&] { ko_parse_num_float("2j", 2, true, &lex); }), &ko_type_SyntaxError);
    EXPECT_EQ(ko_obj_float_get(ko_parse_num_float("2.5", 3, true, &lex)), 2.5f);
}

TEST_F(Numbers, FloatArithmetic) {
    // The row 0.0 % -2.0 expects -0.0: a zero remainder still takes the divisor's sign. The row
    // -8.0 ** 3.0 is allowed because the exponent is a whole number; a fractional one raises
    // ValueError.
    struct {
        ko_binary_op_t o;
        float a, b, expected;
    } cases[] = {
        {KO_BINARY_OP_FLOOR_DIVIDE, -7.0f, 2.0f, -4.0f},
        {KO_BINARY_OP_MODULO, -7.0f, 2.0f, 1.0f},
        {KO_BINARY_OP_MODULO, 7.0f, -2.0f, -1.0f},
        {KO_BINARY_OP_MODULO, 0.0f, -2.0f, -0.0f},
        {KO_BINARY_OP_FLOOR_DIVIDE, 7.0f, 2.0f, 3.0f},
        {KO_BINARY_OP_INPLACE_MULTIPLY, 1.5f, 2.0f, 3.0f},
        {KO_BINARY_OP_POWER, -8.0f, 3.0f, -512.0f},
        {KO_BINARY_OP_TRUE_DIVIDE, 1.0f, 4.0f, 0.25f},
    };
    for (auto &c : cases) {
        ko_obj_t r = ko_obj_float_binary_op(c.o, c.a, F(c.b));
        float v = ko_obj_float_get(r);
        EXPECT_EQ(v, c.expected) << c.a << " op" << c.o << " " << c.b;
        // -0.0f == 0.0f is true, so the sign of a zero has to be checked separately.
        EXPECT_EQ(std::signbit(v), std::signbit(c.expected)) << c.a << " op" << c.o << " " << c.b;
    }
    EXPECT_EQ(ko_obj_float_binary_op(KO_BINARY_OP_LESS, NAN, F(1.0f)), ko_const_false);
    EXPECT_EQ(ko_obj_float_binary_op(KO_BINARY_OP_ADD, 1.0f, ko_const_none), KO_OBJ_NULL);
    // This compares object words and not float values, so it can tell -0.0 from 0.0.
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_NEGATIVE, F(0.0f)), F(-0.0f));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_ABS, F(-0.0f)), F(0.0f));
    EXPECT_FALSE(ko_obj_equal(F(NAN), F(NAN)));
}

// The constructors and the byte methods, called as Python would call them.
ko_obj_t call_type(const ko_obj_type_t *t, size_t n, const ko_obj_t *args) {
    // The 0 is the number of keyword arguments; args holds just the n positional ones.
    return KO_OBJ_TYPE_GET_SLOT(t, make_new)(t, n, 0, args);
}

// Looks a method up in the int type's own table and calls it with n positional arguments and at
// most one keyword. The name must be in that table and the function must take a keyword map.
ko_obj_t int_method(qstr name, size_t n, const ko_obj_t *args, ko_obj_t kw_key = KO_OBJ_NULL,
                    ko_obj_t kw_value = KO_OBJ_NULL) {
    ko_map_t *locals = &KO_OBJ_TYPE_GET_SLOT(&ko_type_int, locals_dict)->map;
    ko_map_elem_t *e = ko_map_lookup(locals, KO_OBJ_NEW_QSTR(name), KO_MAP_LOOKUP);
    const ko_obj_base_t *fn = (const ko_obj_base_t *)e->value;
    // A classmethod is stored in a wrapper, so the function inside is taken out. Nothing binds the
    // class in this direct call, so the caller passes the int type as the first argument.
    if (fn->type == &ko_type_classmethod) {
        fn = (const ko_obj_base_t *)((const ko_rom_obj_static_class_method_t *)fn)->fun;
    }
    ko_obj_t kw_table[2] = {kw_key, kw_value};
    ko_map_t kw;
    // Without a keyword the map is given a length of 0, so the null pair in kw_table does not
    // count as an entry.
    ko_map_init_fixed_table(&kw, kw_key != KO_OBJ_NULL ? 1 : 0, kw_table);
    return ((const ko_obj_fun_builtin_var_t *)fn)->fun.kw(n, args, &kw);
}

std::string hex_bytes(ko_obj_t b) {
    size_t len;
    const char *d = ko_obj_str_get_data(b, &len);
    std::string s;
    char h[4];
    for (size_t i = 0; i < len; ++i) {
        // The cast stops a byte such as 0x80 from being sign-extended, which would print as
        // ffffff80 where char is signed.
        snprintf(h, sizeof(h), "%02x", (uint8_t)d[i]);
        s += h;
    }
    return s;
}

TEST_F(Numbers, ConstructorsAndByteMethods) {
    ko_obj_t one[] = {F(-2.9f)};
    EXPECT_EQ(call_type(&ko_type_int, 1, one), S(-2));
    ko_obj_t b[] = {ko_const_true};
    EXPECT_EQ(call_type(&ko_type_int, 1, b), S(1));
    EXPECT_EQ(call_type(&ko_type_int, 0, nullptr), S(0));
    EXPECT_EQ(ko_obj_float_get(call_type(&ko_type_float, 0, nullptr)), 0.0f);
    ko_obj_t fi[] = {S(3)};
    EXPECT_EQ(ko_obj_float_get(call_type(&ko_type_float, 1, fi)), 3.0f);

    ko_obj_t little = KO_OBJ_NEW_QSTR(KO_QSTR_little), bigq = KO_OBJ_NEW_QSTR(KO_QSTR_big);
    ko_obj_t signed_q = KO_OBJ_NEW_QSTR(KO_QSTR_signed);
    // 2147483648 is 0x80000000, which fills four unsigned bytes. Read as signed, its top bit would
    // mean a negative number, so the signed call must overflow.
    ko_obj_t a1[] = {I("2147483648"), S(4), little};
    EXPECT_EQ(hex_bytes(int_method(KO_QSTR_to_bytes, 3, a1)), "00000080");
    EXPECT_EQ(raised([&] { int_method(KO_QSTR_to_bytes, 3, a1, signed_q, ko_const_true); }),
              &ko_type_OverflowError);
    ko_obj_t a2[] = {S(-1), S(2), bigq};
    EXPECT_EQ(hex_bytes(int_method(KO_QSTR_to_bytes, 3, a2, signed_q, ko_const_true)), "ffff");
    // One signed byte reaches down to -128, so -129 is the first value below that must be refused.
    ko_obj_t a3[] = {S(-129), S(1), bigq};
    EXPECT_EQ(raised([&] { int_method(KO_QSTR_to_bytes, 3, a3, signed_q, ko_const_true); }),
              &ko_type_OverflowError);
    ko_obj_t a4[] = {S(5), S(-1)};
    EXPECT_EQ(raised([&] { int_method(KO_QSTR_to_bytes, 2, a4); }), &ko_type_ValueError);
    ko_obj_t a5[] = {S(1), S(8), little};
    EXPECT_EQ(hex_bytes(int_method(KO_QSTR_to_bytes, 3, a5)), "0100000000000000");
    // The lowest value that fits four signed bytes, the partner of the 2147483648 case that
    // overflows above.
    ko_obj_t a6[] = {I("-2147483648"), S(4), bigq};
    EXPECT_EQ(hex_bytes(int_method(KO_QSTR_to_bytes, 3, a6, signed_q, ko_const_true)), "80000000");
    ko_obj_t a7[] = {S(256), S(1)};
    EXPECT_EQ(raised([&] { int_method(KO_QSTR_to_bytes, 2, a7); }), &ko_type_OverflowError);

    // Byte order decides the value: big-endian puts the 1 above four zero bytes, giving
    // 4294967296, while little-endian gives 1, which must come back as a small int.
    const uint8_t five[] = {1, 0, 0, 0, 0};
    ko_obj_t bytes5 = ko_obj_new_bytes(five, 5);
    ko_obj_t f1[] = {KO_OBJ_FROM_PTR(&ko_type_int), bytes5, bigq};
    ko_obj_t v = int_method(KO_QSTR_from_bytes, 3, f1);
    EXPECT_EQ(text(v), "4294967296");
    ko_obj_t f2[] = {KO_OBJ_FROM_PTR(&ko_type_int), bytes5, little};
    EXPECT_EQ(int_method(KO_QSTR_from_bytes, 3, f2), S(1));
    ko_obj_t f3[] = {KO_OBJ_FROM_PTR(&ko_type_int), ko_obj_new_bytes(five, 0)};
    EXPECT_EQ(int_method(KO_QSTR_from_bytes, 2, f3), S(0));
    // The string "int" stands in as a byte order that is neither "little" nor "big", which must
    // raise ValueError.
    ko_obj_t f4[] = {KO_OBJ_FROM_PTR(&ko_type_int), bytes5, KO_OBJ_NEW_QSTR(KO_QSTR_int)};
    EXPECT_EQ(raised([&] { int_method(KO_QSTR_from_bytes, 3, f4); }), &ko_type_ValueError);
    EXPECT_EQ(raised([&] { int_method(KO_QSTR_from_bytes, 3, f1, signed_q, ko_const_true); }),
              &ko_type_NotImplementedError);
    // An int offers no bytes to read, so this is a wrong type and not a bad value.
    ko_obj_t f5[] = {KO_OBJ_FROM_PTR(&ko_type_int), S(5)};
    EXPECT_EQ(raised([&] { int_method(KO_QSTR_from_bytes, 2, f5); }), &ko_type_TypeError);
}

} // namespace
