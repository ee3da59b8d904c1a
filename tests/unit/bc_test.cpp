// Encoders and decoders of the bytecode format: byte-exact forms of the
// signature, size field, numbers, labels and line table.
#include <gtest/gtest.h>

#include <vector>

#include "py/bc.h"

namespace {

// The encoders hand out their result one byte at a time through a callback. This passes `f` such a
// callback and gathers the bytes in order, so a test can compare them as a whole.
template <typename F> std::vector<uint8_t> collect(F f) {
    std::vector<uint8_t> out;
    f([&](uint8_t b) { out.push_back(b); });
    return out;
}

using bytes = std::vector<uint8_t>;

// Seven bits per byte, highest group first, with the top bit set on all but the last byte. Bit
// 0x40 of the first byte is the sign. That is why 64 needs two bytes: 0x40 alone means -64. For
// -65, 0xff gives -1 and 0x3f follows: -1 * 128 + 63 = -65. The last two rows are the limits of a
// 31-bit signed integer.
TEST(BcTest, SignedSmallIntForms) {
    struct Case {
        intptr_t v;
        bytes enc;
    } cases[] = {
        {0, {0x00}},
        {48, {0x30}},
        {63, {0x3f}},
        {64, {0x80, 0x40}},
        {-17, {0x6f}},
        {-64, {0x40}},
        {-65, {0xff, 0x3f}},
        {8191, {0xbf, 0x7f}},
        {8192, {0x80, 0xc0, 0x00}},
        {-8192, {0xc0, 0x00}},
        {1073741823, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {-1073741824, {0xfc, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto &c : cases) {
        bytes got = collect([&](auto out) { ko_encode_signed(c.v, out); });
        EXPECT_EQ(got, c.enc) << "value " << c.v;
        const uint8_t *p = got.data();
        EXPECT_EQ(ko_decode_signed(&p), c.v);
        // The decoder has to stop right after the number, since in real bytecode the next item
        // starts there.
        EXPECT_EQ(p, got.data() + got.size());
    }
}

// The same grouping without a sign, so 127 still fits in one byte. 300 is 2 * 128 + 44, which
// gives 0x82, 0x2c.
TEST(BcTest, UnsignedNumbers) {
    struct Case {
        size_t v;
        bytes enc;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2c}},
        {0xffffffff, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const auto &c : cases) {
        bytes got = collect([&](auto out) { ko_encode_uint(c.v, out); });
        EXPECT_EQ(got, c.enc) << "value " << c.v;
        EXPECT_EQ(ko_decode_uint_value(got.data()), c.v);
        // Skipping is a separate function from reading the value, so its end position is checked
        // on its own.
        EXPECT_EQ(ko_decode_uint_skip(got.data()), got.data() + got.size());
    }
}

// One byte holds n_state - 1 in four bits, n_exc_stack in one and n_pos_args in two. The row with
// 16, 1 and 3 fills it: (15 << 3) | (1 << 2) | 3 = 0x7f. 17 states, 4 positional arguments or a
// scope flag each need a second byte, as do keyword-only and default arguments.
TEST(BcTest, SignatureRoundTripAndOneByteForm) {
    struct Case {
        ko_bc_prelude_sig_t sig;
        size_t len; // expected encoded length, 0 = do not check
    } cases[] = {
        {{1, 0, 0, 0, 0, 0}, 1},       {{16, 1, 0, 3, 0, 0}, 1},
        {{17, 0, 0, 0, 0, 0}, 2},      {{2, 0, 1, 0, 0, 0}, 2},
        {{5, 0, 0, 4, 0, 0}, 2},       {{3, 0, 0, 1, 1, 1}, 2},
        {{300, 5, 0x1f, 20, 7, 9}, 0}, {{65536, 2, 0x0a, 255, 255, 200}, 0},
    };
    for (const auto &c : cases) {
        const auto &s = c.sig;
        bytes got = collect([&](auto out) {
            ko_bc_prelude_sig_encode(s.n_state, s.n_exc_stack, s.scope_flags, s.n_pos_args,
                                     s.n_kwonly_args, s.n_def_pos_args, out);
        });
        if (c.len) {
            EXPECT_EQ(got.size(), c.len) << "n_state " << s.n_state;
        }
        // Every byte but the last must carry the continuation bit, or the decoder would stop
        // early. Writing `i + 1 <` avoids the unsigned underflow that `size() - 1` would have on
        // an empty result.
        for (size_t i = 0; i + 1 < got.size(); ++i) {
            EXPECT_TRUE(got[i] & 0x80);
        }
        EXPECT_FALSE(got.back() & 0x80);
        const uint8_t *p = got.data();
        ko_bc_prelude_sig_t d = ko_bc_prelude_sig_decode(&p);
        EXPECT_EQ(p, got.data() + got.size());
        EXPECT_EQ(d.n_state, s.n_state);
        EXPECT_EQ(d.n_exc_stack, s.n_exc_stack);
        EXPECT_EQ(d.scope_flags, s.scope_flags);
        EXPECT_EQ(d.n_pos_args, s.n_pos_args);
        EXPECT_EQ(d.n_kwonly_args, s.n_kwonly_args);
        EXPECT_EQ(d.n_def_pos_args, s.n_def_pos_args);
    }
    // The generator flag sits in bit 6 of the second byte.
    bytes gen = collect([](auto out) { ko_bc_prelude_sig_encode(1, 0, 1, 0, 0, 0, out); });
    EXPECT_EQ(gen, (bytes{0x80, 0x40}));
    // n_state 4, one handler, 2 args: (3 << 3) | (1 << 2) | 2.
    bytes simple = collect([](auto out) { ko_bc_prelude_sig_encode(4, 1, 0, 2, 0, 0, out); });
    EXPECT_EQ(simple, (bytes{0x1e}));
}

// Each byte carries six bits of n_info above one bit of n_cell, lowest groups first, unlike the
// numbers above. For 5 and 2, the first byte is 0x80 | 5 << 1 | 0 = 0x8a, and the second holds the
// remaining cell bit, 0x01. A second byte is needed once n_info reaches 64 or n_cell reaches 2.
TEST(BcTest, SizeField) {
    struct Case {
        size_t n_info, n_cell;
        bytes enc;
    } cases[] = {
        {0, 0, {0x00}},       {63, 1, {0x7f}},         {64, 0, {0x80, 0x02}},
        {5, 2, {0x8a, 0x01}}, {4095, 3, {0xff, 0x7f}}, {4096, 0, {0x80, 0x80, 0x02}},
    };
    for (const auto &c : cases) {
        bytes got = collect([&](auto out) { ko_bc_prelude_size_encode(c.n_info, c.n_cell, out); });
        EXPECT_EQ(got, c.enc) << c.n_info << "/" << c.n_cell;
        const uint8_t *p = got.data();
        size_t i, n;
        ko_bc_prelude_size_decode(&p, &i, &n);
        EXPECT_EQ(i, c.n_info);
        EXPECT_EQ(n, c.n_cell);
        EXPECT_EQ(p, got.data() + got.size());
    }
}

// The sizes include the opcode byte. A variable-length operand ends at the first byte with its top
// bit clear, whereas a jump offset is at most two bytes: in 0x80, 0x80 the second top bit is data.
// The closure and unwind opcodes add one raw byte after the operand, so MAKE_CLOSURE_DEFARGS takes
// 1 + 2 + 1 = 4.
TEST(BcTest, OperandFormatsAndSizes) {
    struct Case {
        bytes code;
        size_t size;
    } cases[] = {
        {{KO_BC_LOAD_CONST_NONE}, 1},
        {{KO_BC_LOAD_NAME, 0x81, 0x05}, 3},
        {{KO_BC_LOAD_CONST_SMALL_INT, 0x80, 0x40}, 3},
        {{KO_BC_JUMP, 0x40}, 2},
        {{KO_BC_JUMP, 0x80, 0x80}, 3},
        {{KO_BC_FOR_ITER, 0x05}, 2},
        {{KO_BC_MAKE_CLOSURE, 0x02, 0x01}, 3},
        {{KO_BC_MAKE_CLOSURE_DEFARGS, 0x82, 0x00, 0x03}, 4},
        {{KO_BC_UNWIND_JUMP, 0x41, 0x81}, 3},
        {{KO_BC_BINARY_OP_MULTI + 34}, 1},
        {{KO_BC_STORE_MAP}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ko_bc_opcode_size(c.code.data()), c.size) << "opcode " << (int)c.code[0];
        EXPECT_TRUE(ko_bc_is_opcode(c.code[0]));
    }
    // Exactly three opcodes carry an extra byte.
    int extra = 0;
    for (unsigned op = 0; op < 256; ++op) {
        // The mask means something only for real opcodes, so other byte values are filtered out
        // before it is tested.
        if (ko_bc_is_opcode(op) && (op & KO_BC_MASK_EXTRA_BYTE) == 0) {
            ++extra;
        }
    }
    EXPECT_EQ(extra, 3);
    // Values with no opcode assigned; giving one of them a meaning requires taking it off this
    // list.
    for (unsigned op : {0x00u, 0x0fu, 0x1du, 0x38u, 0x41u, 0x4cu, 0x60u, 0x61u, 0x6au, 0xd4u, 0xd6u,
                        0xfau, 0xffu}) {
        EXPECT_FALSE(ko_bc_is_opcode(op)) << op;
    }
    EXPECT_EQ(KO_BC_FORMAT(0x05), KO_BC_FORMAT_BYTE);
    EXPECT_EQ(KO_BC_FORMAT(0x1c), KO_BC_FORMAT_QSTR);
    EXPECT_EQ(KO_BC_FORMAT(0x2f), KO_BC_FORMAT_VAR_UINT);
    EXPECT_EQ(KO_BC_FORMAT(0x37), KO_BC_FORMAT_VAR_UINT);
    EXPECT_EQ(KO_BC_FORMAT(0x4b), KO_BC_FORMAT_OFFSET);
    EXPECT_EQ(KO_BC_FORMAT(0xf9), KO_BC_FORMAT_BYTE);
}

// A label is one byte with seven bits, or two bytes with the low seven bits first and eight more
// above them. Signed labels are stored with an offset: 0x40 in the short form, so 0x3f means -1,
// and 0x4000 in the long form. The bytes 0x80, 0x80 make 0x80 << 7 = 0x4000, which is 0 as a
// signed label and 0x4000 as an unsigned one.
TEST(BcTest, Labels) {
    bytes one = {0x3f};
    const uint8_t *p = one.data();
    EXPECT_EQ(ko_bc_decode_slabel(&p), -1);
    bytes two = {0x80, 0x80};
    p = two.data();
    EXPECT_EQ(ko_bc_decode_slabel(&p), 0);
    // The previous decode moved the pointer past the label, so it is set back to read the same
    // bytes as unsigned.
    p = two.data();
    EXPECT_EQ(ko_bc_decode_ulabel(&p), 0x4000u);
    bytes far = {0xff, 0xff};
    p = far.data();
    EXPECT_EQ(ko_bc_decode_ulabel(&p), 0x7fffu);
}

// A short entry holds a byte count in its low five bits and a line step in the two above. A long
// one, marked by the top bit, has four bits of byte count and eleven of line step. 999 is 0x3e7,
// so its entry is 0xb0, 0xe7. The new line starts at offset 3 + 31 = 34, and offsets past the
// table keep the last line, 1001.
TEST(BcTest, LineTableLookup) {
    // 3 bytes on line 1, then +1 line; 31 bytes then +999 lines (two-byte entry).
    bytes tbl = {(uint8_t)(3 | 1 << 5), 0x1f, (uint8_t)(0x80 | ((999 >> 4) & 0x70)),
                 (uint8_t)(999 & 0xff)};
    const uint8_t *b = tbl.data(), *e = b + tbl.size();
    struct Case {
        size_t off, line;
    } cases[] = {{0, 1}, {2, 1}, {3, 2}, {33, 2}, {34, 1001}, {200, 1001}};
    for (const auto &c : cases) {
        EXPECT_EQ(ko_bc_get_source_line(b, e, c.off), c.line) << "offset " << c.off;
    }
}

TEST(BcTest, PreludeDecode) {
    // n_state 2, 1 positional arg; n_info 3 (name, arg, one line entry); one cell.
    bytes fun = {0x09,
                 (uint8_t)(3 << 1 | 1),
                 0x01,
                 0x02,
                 0x21,
                 0x00,
                 KO_BC_LOAD_CONST_NONE,
                 KO_BC_RETURN_VALUE};
    ko_bc_prelude_t pr;
    // 0x09 is (2 - 1) << 3 | 1. n_info counts from just after the size byte, so its three bytes
    // are offsets 2 to 4. The name index comes first, then one index per argument, which puts the
    // line table at offset 4. The cell follows at 5 and the code starts at 6.
    ko_bc_prelude_decode(fun.data(), &pr);
    EXPECT_EQ(pr.sig.n_state, 2u);
    EXPECT_EQ(pr.sig.n_pos_args, 1u);
    EXPECT_EQ(pr.n_info, 3u);
    EXPECT_EQ(pr.n_cell, 1u);
    EXPECT_EQ(pr.name_index, 1u);
    EXPECT_EQ(pr.line_info, fun.data() + 4);
    EXPECT_EQ(pr.cells, fun.data() + 5);
    EXPECT_EQ(pr.bytecode, fun.data() + 6);
}

} // namespace
