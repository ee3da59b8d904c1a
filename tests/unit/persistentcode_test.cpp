// Loading precompiled .kbc images: images built by hand in memory are loaded through a counting
// reader, the module code is run, and the constants, scope flags and functions it yields are
// checked; damaged headers, unknown kinds and cut-off images are refused with clear errors.
#include "tests/unit/thread_stack.h"
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "tests/unit/kbc_image.h"

namespace {

// A reader over a byte vector that counts how often it was closed.
struct CountingReader {
    // Borrowed pointer: the vector must outlive the load, because readbyte reads straight out of
    // it.
    const std::vector<uint8_t> *bytes;
    size_t pos = 0;
    // A count instead of a flag, so that a reader closed twice shows up as clearly as one left
    // open.
    int closed = 0;

    static ko_uint_t readbyte(void *data) {
        auto *r = (CountingReader *)data;
        // Reading at the end returns EOF without moving pos, so a loader that keeps asking keeps
        // getting EOF. The cut-off image tests rely on this instead of an error raised by the
        // reader.
        return r->pos < r->bytes->size() ? (*r->bytes)[r->pos++] : KO_READER_EOF;
    }
    static void close(void *data) { ((CountingReader *)data)->closed++; }
};

// Gives each test a fresh runtime on static memory, plus helpers that turn an image into a result
// string. The usual path is load() to fill a ko_compiled_module_t, run() to execute its module
// code, then global() and printed() to look at what it stored. Both load() and run() catch
// exceptions and return their printed text, so expectations compare plain strings and "" means
// success.
class PersistentCodeTest : public ::testing::Test {
  protected:
    // Shared by all tests in the fixture; SetUp hands the same memory to the collector again each
    // time.
    alignas(16) static inline uint8_t heap_mem[256 * 1024];
    alignas(16) static inline uint8_t pystack_mem[8 * 1024];

    void SetUp() override {
        // The interpreter state is a global that outlives a test, so it is zeroed first; the stack
        // limits, pystack and heap are then set up before ko_init starts the runtime on them.
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_top(thread_stack_top());
        ko_stack_set_limit(1024 * 1024);
        ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
        ko_init();
    }
    void TearDown() override { gc_deinit(); }

    // Prints an object into a heap buffer and copies the text into a std::string, so the result
    // stays valid after a collection or TearDown. PRINT_REPR suits values and PRINT_EXC suits
    // caught exceptions.
    static std::string printed(ko_obj_t o, ko_print_kind_t kind) {
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 32, &print);
        ko_obj_print_helper(&print, o, kind);
        return std::string(vstr.buf, vstr.len);
    }

    // Loads `image` into a new module; "" on success, else the exception as printed.
    std::string load(const std::vector<uint8_t> &image, ko_compiled_module_t *cm, int *closed) {
        CountingReader state;
        state.bytes = &image;
        ko_reader_t reader = {&state, CountingReader::readbyte, CountingReader::close};
        std::string result;
        nlr_buf_t nlr;
        // nlr_push returns 0 when the handler is set up and nonzero when something raised before
        // nlr_pop. Creating the module is inside the protected part too, so running out of memory
        // there is also reported as a string.
        if (nlr_push(&nlr) == 0) {
            cm->context =
                (ko_module_context_t *)KO_OBJ_TO_PTR(ko_obj_new_module(qstr_from_str("kbcmod")));
            // Cleared before loading, so that after a raised exception rc does not hold an
            // indeterminate value.
            cm->rc = nullptr;
            ko_raw_code_load(&reader, cm);
            nlr_pop();
        } else {
            result = printed((ko_obj_t)nlr.ret_val, PRINT_EXC);
        }
        *closed = state.closed;
        return result;
    }

    // Shorthand for tests that need just the outcome. The compiled module is dropped, but the
    // close count is still checked on each call.
    std::string load(const std::vector<uint8_t> &image) {
        ko_compiled_module_t cm;
        int closed;
        std::string r = load(image, &cm, &closed);
        EXPECT_EQ(closed, 1) << "the reader is closed exactly once";
        return r;
    }

    // Runs the module code as the importer does; "" on success, else the exception.
    static std::string run(ko_compiled_module_t *cm) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            // Globals and locals are both set to the module's dict, so names stored by the module
            // code land where global() looks them up. They stay set after run() returns.
            ko_globals_set(cm->context->module.globals);
            ko_locals_set(cm->context->module.globals);
            ko_call_function_0(ko_make_function_from_proto_fun(cm->rc, cm->context, nullptr));
            nlr_pop();
            return "";
        }
        return printed((ko_obj_t)nlr.ret_val, PRINT_EXC);
    }

    // Looks a name up in the module's dict without raising: KO_OBJ_NULL means the module code did
    // not store it.
    static ko_obj_t global(ko_compiled_module_t *cm, const char *name) {
        ko_map_elem_t *e = ko_map_lookup(&cm->context->module.globals->map,
                                         KO_OBJ_NEW_QSTR(qstr_from_str(name)), KO_MAP_LOOKUP);
        return e == nullptr ? KO_OBJ_NULL : e->value;
    }
};

// The constants of every kind, each stored under a name by the module code.
struct ConstCase {
    const char *name;
    // The kind byte written ahead of the object in the image. Kinds 1 to 4 stand alone, while 5 to
    // 8 are followed by a payload.
    uint8_t kind;
    const char *text; // payload for the kinds that have one
    // Expected PRINT_REPR text, which can differ from the payload: the bytes payload holding the
    // raw byte 1 prints as \x01.
    const char *repr;
};
const ConstCase kConsts[] = {
    {"c_none", 1, nullptr, "None"},
    {"c_false", 2, nullptr, "False"},
    {"c_true", 3, nullptr, "True"},
    {"c_ellipsis", 4, nullptr, "Ellipsis"},
    {"c_str", 5, "h\xc3\xa9llo", "'h\xc3\xa9llo'"},
    {"c_bytes", 6, "a\x01z", "b'a\\x01z'"},
    {"c_empty_bytes", 6, "", "b''"},
    {"c_small", 7, "-42", "-42"},
    {"c_big", 7, "123456789012345678901234567890", "123456789012345678901234567890"},
    {"c_float", 8, "1.5", "1.5"},
};
// 10 at present. The table sizes, the module code and the expected qstr positions are computed
// from it, so a row added to kConsts needs no other edit while its index still fits the uint8_t
// casts.
constexpr size_t kNumConsts = sizeof(kConsts) / sizeof(kConsts[0]);

// qstr table: 0 the source name (text), 1 the module's simple name (static), 2 "f" (text),
// 3 "g" (text), 4.. the constants' names (text), then one more static name.
// obj table: the constants in order, then the tuple (None, "x", (7,)).
// Children: 0 f() returning 7, 1 a generator g(), which has one child of its own.
Image full_image() {
    Image im;
    // Both table sizes come before any entry: 4 + 10 + 2 = 16 qstrs and 10 + 1 = 11 objects. They
    // must match what is appended below, or the loader would read the following bytes as the wrong
    // kind of entry.
    im.header().uint(4 + kNumConsts + 2).uint(kNumConsts + 1);
    im.qstr_text("kbcmod.py").qstr_static(KO_QSTR__lt_module_gt_);
    im.qstr_text("f").qstr_text("g");
    for (const ConstCase &c : kConsts) {
        im.qstr_text(c.name);
    }
    im.qstr_text("c_tuple").qstr_static(KO_QSTR_append);
    for (const ConstCase &c : kConsts) {
        // A null text means a kind without payload, so the kind byte is the whole entry. The empty
        // bytes constant has a non-null empty text and therefore still gets a length.
        if (c.text == nullptr) {
            im.byte(c.kind);
        } else {
            im.obj_text(c.kind, c.text);
        }
    }
    // Kind 10 is a tuple: a count, then that many complete objects. Here that is 3 items: None,
    // the str "x", and a nested tuple of one int, 7.
    im.byte(10).uint(3).byte(1).obj_text(5, "x").byte(10).uint(1).obj_text(7, "7");

    std::vector<uint8_t> code;
    // The bound is inclusive to cover the tuple behind the constants. Object i goes to name 4 + i,
    // so the last turn loads object 10 and stores it under qstr 14, "c_tuple".
    for (size_t i = 0; i <= kNumConsts; i++) {
        op_u(code, KO_BC_LOAD_CONST_OBJ, (uint8_t)i);
        op_u(code, KO_BC_STORE_NAME, (uint8_t)(4 + i));
    }
    // The operand is a child index, and the store that follows uses qstr 2 or 3, so child 0
    // becomes "f" and child 1 becomes "g".
    op_u(code, KO_BC_MAKE_FUNCTION, 0);
    op_u(code, KO_BC_STORE_NAME, 2);
    op_u(code, KO_BC_MAKE_FUNCTION, 1);
    op_u(code, KO_BC_STORE_NAME, 3);
    code.push_back(KO_BC_LOAD_CONST_NONE);
    code.push_back(KO_BC_RETURN_VALUE);
    // Raw codes are written parent first, each followed by its children: module, f, g, then the
    // child of g. The last argument is the number of children, and the calls below must supply
    // exactly those. One slot is enough because each load is followed at once by a store or the
    // return.
    im.raw_code(block(1, 0, 1, code), 2);

    // The one-byte small int form is offset by 16 to leave room for negative values, so 7 is the
    // opcode base plus 23.
    std::vector<uint8_t> f_code = {(uint8_t)(KO_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + 7),
                                   KO_BC_RETURN_VALUE};
    im.raw_code(block(1, 0, 2, f_code), 0);
    // The generator's flag sits in the second signature byte.
    std::vector<uint8_t> g_code = {KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE};
    im.raw_code(block(1, KO_SCOPE_FLAG_GENERATOR, 3, g_code), 1);
    // Two slots: the *args local and the value returned.
    im.raw_code(block(2, KO_SCOPE_FLAG_VARARGS, 3, g_code), 0);
    return im;
}

TEST_F(PersistentCodeTest, LoadsConstantsNamesAndFunctionsAndRunsTheModule) {
    Image im = full_image();
    ko_compiled_module_t cm;
    int closed = 0;
    // Fatal on failure, since the checks below read through cm.context and cm.rc.
    ASSERT_EQ(load(im.b, &cm, &closed), "");
    EXPECT_EQ(closed, 1);

    // Static entries name the fixed pool by id without text; text entries are interned.
    const qstr_short_t *qt = cm.context->constants.qstr_table;
    EXPECT_EQ(qt[0], qstr_from_str("kbcmod.py"));
    EXPECT_EQ(qt[1], KO_QSTR__lt_module_gt_);
    EXPECT_EQ(qt[2], qstr_from_str("f"));
    // Position 4 + 10 + 1 = 15, the last entry. If a text entry before it were read with the wrong
    // length, this one would not come out right.
    EXPECT_EQ(qt[4 + kNumConsts + 1], KO_QSTR_append);

    // Raw code tree: kinds, children and the flags decoded from the signatures.
    ASSERT_NE(cm.rc, nullptr);
    EXPECT_EQ(cm.rc->kind, KO_CODE_BYTECODE);
    ASSERT_EQ(cm.rc->n_children, 2);
    EXPECT_FALSE(cm.rc->children[0]->is_generator);
    EXPECT_TRUE(cm.rc->children[1]->is_generator);
    ASSERT_EQ(cm.rc->children[1]->n_children, 1);
    EXPECT_FALSE(cm.rc->children[1]->children[0]->is_generator)
        << "VARARGS is not the generator flag";

    ASSERT_EQ(run(&cm), "");
    for (const ConstCase &c : kConsts) {
        ko_obj_t v = global(&cm, c.name);
        ASSERT_NE(v, KO_OBJ_NULL) << c.name;
        EXPECT_EQ(printed(v, PRINT_REPR), c.repr) << c.name;
    }
    // Compared by identity, not by contents: the loader must hand out the shared object instead of
    // allocating an empty copy.
    EXPECT_EQ(global(&cm, "c_empty_bytes"), ko_const_empty_bytes)
        << "the shared empty bytes object";
    EXPECT_EQ(global(&cm, "c_none"), ko_const_none);
    EXPECT_TRUE(ko_obj_is_exact_type(global(&cm, "c_str"), &ko_type_str))
        << "a str object, not a qstr";
    EXPECT_EQ(printed(global(&cm, "c_tuple"), PRINT_REPR), "(None, 'x', (7,))");

    // The loaded functions run against the module's own tables.
    ko_obj_t f = global(&cm, "f");
    ASSERT_TRUE(ko_obj_is_exact_type(f, &ko_type_fun_bc));
    // Small ints are stored in the object word itself, so equal values compare equal directly.
    EXPECT_EQ(ko_call_function_0(f), KO_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(printed(f, PRINT_REPR).find("<function"), 0u);
    // The generator flag decides which type MAKE_FUNCTION produces; calling g would create a
    // generator instead of running its body.
    EXPECT_TRUE(ko_obj_is_exact_type(global(&cm, "g"), &ko_type_gen_wrap));
}

// Each row changes header bytes in an otherwise loadable image, so the expected message shows
// which check came first. The row with magic 0x4b and 99 everywhere gets the other-implementation
// message, which proves that the magic is looked at before the version, features and small int
// width.
TEST_F(PersistentCodeTest, HeadersAreCheckedInOrder) {
    const char *incompatible = "ValueError: incompatible .kbc file";
    struct Case {
        // In the features byte the low two bits are the sub-version and the architecture starts at
        // bit 2. So 1 << 2 | 2 is refused for its sub-version before native code is considered,
        // while 0x2f << 2 | 3 is 0xbf, which leaves bit 0x40 clear and gets as far as the native
        // code message.
        uint8_t magic, version, features, bits;
        const char *expect; // "" when the image loads
    } cases[] = {
        {0x56, 6, 3, 31, ""},
        {0x56, 6, 2, 31, ""}, // the sub-version only matters for native code
        {0x56, 6, 3, 16, ""}, // a producer with smaller small ints
        {0x4b, 6, 3, 31, "ValueError: file was compiled for another implementation"},
        {0x4b, 99, 99, 99, "ValueError: file was compiled for another implementation"},
        {0x57, 6, 3, 31, incompatible},
        {0x00, 6, 3, 31, incompatible},
        {0x56, 5, 3, 31, incompatible},
        {0x56, 7, 3, 31, incompatible},
        {0x56, 6, 3, 32, incompatible},
        {0x56, 6, 1 << 2 | 2, 31, incompatible}, // native, wrong sub-version
        {0x56, 6, 1 << 2 | 3, 31, "ValueError: native code in .kbc file is not supported"},
        {0x56, 6, 0x2f << 2 | 3, 31, "ValueError: native code in .kbc file is not supported"},
        {0x56, 6, 0x40 | 3, 31, incompatible}, // the architecture-flags marker
    };
    for (const Case &c : cases) {
        Image im;
        // One qstr and no objects: the smallest tables that work, as the block below takes its
        // name from qstr 0.
        im.header(c.magic, c.version, c.features, c.bits).uint(1).uint(0);
        im.qstr_static(KO_QSTR__lt_module_gt_); // the module's name
        im.raw_code(block(1, 0, 0, {KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE}), 0);
        // The casts to int matter, because a uint8_t would be streamed as a character.
        EXPECT_EQ(load(im.b), c.expect) << std::hex << int(c.magic) << " " << int(c.version) << " "
                                        << int(c.features) << " " << int(c.bits);
    }
}

TEST_F(PersistentCodeTest, UnknownKindsAndBadPayloadsAreRefused) {
    const char *incompatible = "ValueError: incompatible .kbc file";
    // Builds an image whose object table has one entry, given as raw bytes, so that kinds the
    // builder has no method for can be tried.
    auto with_obj = [](const std::vector<uint8_t> &obj) {
        Image im;
        im.header().uint(0).uint(1);
        im.b.insert(im.b.end(), obj.begin(), obj.end());
        im.raw_code(block(1, 0, 0, {KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE}), 0);
        return im.b;
    };
    EXPECT_EQ(load(with_obj({0})), incompatible) << "function tables are not part of the format";
    EXPECT_EQ(load(with_obj({11})), incompatible);
    EXPECT_EQ(load(with_obj({0xff})), incompatible);
    // Finding the text with rfind at position 0 tests for a prefix. The number's text goes through
    // the integer parser, whose own error reaches the caller instead of the general format
    // message.
    EXPECT_EQ(load(with_obj(Image().obj_text(7, "12x").b))
                  .rfind("ValueError: invalid syntax for integer", 0),
              0u);
    // For floats, just the exception type is fixed here; the next check makes sure that the error
    // comes from parsing and not from the format check.
    EXPECT_EQ(load(with_obj(Image().obj_text(8, "1.2.3").b)).rfind("ValueError: ", 0), 0u);
    EXPECT_NE(load(with_obj(Image().obj_text(8, "1.2.3").b)), incompatible);

    // A raw code of a kind other than bytecode.
    for (size_t kind : {1, 2, 3}) {
        Image im;
        // The word before a block packs its length from bit 3 up, a has-children bit of value 4,
        // and the kind in the low two bits. Kind 1 gives 4 << 3 | 1 = 33: four bytes, no children,
        // followed by four filler bytes.
        im.header().uint(0).uint(0).uint(4 << 3 | kind).byte(0).byte(0).byte(0).byte(0);
        EXPECT_EQ(load(im.b), incompatible) << kind;
    }
    // A static qstr id outside the fixed pool.
    Image im;
    im.header().uint(1).uint(0).qstr_static(4000);
    im.raw_code(block(1, 0, 0, {KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE}), 0);
    EXPECT_EQ(load(im.b), incompatible);
}

// A function block with the given signature, code info and cells, for the block checks.
std::vector<uint8_t> raw_block(size_t n_state, size_t n_pos, const std::vector<uint8_t> &info,
                               const std::vector<uint8_t> &cells, const std::vector<uint8_t> &code,
                               size_t scope_flags = 0) {
    std::vector<uint8_t> out;
    auto put = [&out](uint8_t x) { out.push_back(x); };
    // Unlike block(), this leaves the code info, cells and code entirely to the caller, so they
    // can contradict the signature. The two sizes are still computed from the vectors, so the
    // prelude itself stays consistent.
    ko_bc_prelude_sig_encode(n_state, 0, scope_flags, n_pos, 0, 0, put);
    ko_bc_prelude_size_encode(info.size(), cells.size(), put);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), cells.begin(), cells.end());
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

// Each row puts one block into a valid image and expects it to load or be refused. Index limits
// follow from that image: names 0 and 1, object 0 and child 0 exist, so name 2, object 1 and child
// 1 are the first bad ones.
TEST_F(PersistentCodeTest, FunctionBlocksAreCheckedBeforeTheyCanRun) {
    // Two names (the module's and "x"), one constant, one child; n_state 4 unless said.
    auto image = [](const std::vector<uint8_t> &blk) {
        Image im;
        im.header().uint(2).uint(1).qstr_static(KO_QSTR__lt_module_gt_).qstr_text("x").byte(1);
        // Always announces one child, supplied on the next line, so MAKE_FUNCTION 0 is valid in
        // each row.
        im.raw_code(blk, 1);
        im.raw_code(block(1, 0, 0, {KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE}), 0);
        return im.b;
    };
    const uint8_t NONE = KO_BC_LOAD_CONST_NONE, RET = KO_BC_RETURN_VALUE, POP = KO_BC_POP_TOP;
    // JUMP takes a signed offset stored with 0x40 added, FWD an unsigned one; both count from the
    // end of the operand. In the four-byte code {FWD, 2, NONE, RET} the target is 2 + 2 = 4, just
    // past the last instruction, and with JUMP and 0x40 - 3 it is 2 - 3 = -1.
    const uint8_t JUMP = KO_BC_JUMP, FWD = KO_BC_POP_EXCEPT_JUMP;
    const char *bad = "ValueError: incompatible .kbc file";
    // Locals and the value stack share the n_state slots. With 5 slots, using local 3 takes four
    // and leaves one for the stack, which is enough; with 4 slots the same local leaves none and
    // the block is refused.
    struct Case {
        const char *what;
        // The info bytes start with the block's name and then one name per argument; what is left
        // is line data. The long small int operand, 0xfc and four more groups, is -4 shifted left
        // by 28 bits, or -2^30, the lowest 31-bit value.
        std::vector<uint8_t> block;
        const char *expect;
    } cases[] = {
        {"a good block", raw_block(4, 1, {0, 1, 0x21}, {2}, {NONE, RET}), ""},
        {"every operand at its limit (the highest local leaves the stack one slot)",
         raw_block(5, 0, {1}, {},
                   {KO_BC_LOAD_CONST_OBJ,
                    0,
                    KO_BC_STORE_NAME,
                    1,
                    KO_BC_MAKE_FUNCTION,
                    0,
                    POP,
                    KO_BC_LOAD_FAST_N,
                    3,
                    KO_BC_STORE_FAST_MULTI + 3,
                    KO_BC_LOAD_CONST_SMALL_INT,
                    0xfc,
                    0x80,
                    0x80,
                    0x80,
                    0x00,
                    POP,
                    JUMP,
                    0x40 + 1,
                    NONE,
                    NONE,
                    RET}),
         ""},
        {"a loop with jumps both ways",
         raw_block(
             4, 0, {0}, {},
             {KO_BC_LOAD_CONST_TRUE, KO_BC_POP_JUMP_IF_FALSE, 0x40 + 2, JUMP, 0x40 - 5, NONE, RET}),
         ""},
        {"a local in the one slot the stack needs",
         raw_block(4, 0, {0}, {}, {KO_BC_LOAD_FAST_N, 3, KO_BC_STORE_FAST_MULTI + 3, NONE, RET}),
         bad},
        {"an empty block", {}, bad},
        {"no instructions", raw_block(4, 0, {0}, {}, {}), bad},
        {"a signature running off the end", {0x80, 0x80, 0x80}, bad},
        {"a signature longer than any value", std::vector<uint8_t>(12, 0x80), bad},
        {"code info longer than the block", raw_block(4, 0, {0, 0, 0, 0}, {}, {}), bad},
        {"the name of an absent entry", raw_block(4, 0, {2}, {}, {NONE, RET}), bad},
        {"an argument name of an absent entry", raw_block(4, 1, {0, 5}, {}, {NONE, RET}), bad},
        {"more arguments than slots", raw_block(1, 2, {0, 0, 0}, {}, {NONE, RET}), bad},
        {"a cell outside the frame", raw_block(4, 0, {0}, {4}, {NONE, RET}), bad},
        {"a long line entry cut short", raw_block(4, 0, {0, 0x80}, {}, {NONE, RET}), bad},
        {"an unassigned opcode", raw_block(4, 0, {0}, {}, {0x00, NONE, RET}), bad},
        {"the last unassigned opcode", raw_block(4, 0, {0}, {}, {0xff}), bad},
        {"a constant that is not there", raw_block(4, 0, {0}, {}, {KO_BC_LOAD_CONST_OBJ, 1, RET}),
         bad},
        {"a name that is not there",
         raw_block(4, 0, {0}, {}, {NONE, KO_BC_STORE_NAME, 2, NONE, RET}), bad},
        {"a child that is not there", raw_block(4, 0, {0}, {}, {KO_BC_MAKE_FUNCTION, 1, RET}), bad},
        {"a closure child that is not there",
         raw_block(4, 0, {0}, {}, {KO_BC_MAKE_CLOSURE, 1, 0, RET}), bad},
        {"a slot outside the frame", raw_block(4, 0, {0}, {}, {KO_BC_LOAD_FAST_N, 4, RET}), bad},
        {"a deref slot outside the frame", raw_block(4, 0, {0}, {}, {KO_BC_LOAD_DEREF, 9, RET}),
         bad},
        {"a short-form slot outside the frame",
         raw_block(4, 0, {0}, {}, {KO_BC_LOAD_FAST_MULTI + 4, RET}), bad},
        {"a short-form store outside the frame",
         raw_block(4, 0, {0}, {}, {NONE, KO_BC_STORE_FAST_MULTI + 15, NONE, RET}), bad},
        {"an operand cut off", raw_block(4, 0, {0}, {}, {NONE, RET, KO_BC_LOAD_CONST_OBJ}), bad},
        {"an extra byte cut off", raw_block(4, 0, {0}, {}, {NONE, RET, KO_BC_UNWIND_JUMP, 0x40}),
         bad},
        {"a small int of more than 31 bits",
         raw_block(4, 0, {0}, {},
                   {KO_BC_LOAD_CONST_SMALL_INT, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, RET}),
         bad},
        {"a jump before the start", raw_block(4, 0, {0}, {}, {JUMP, 0x40 - 3, NONE, RET}), bad},
        {"a jump past the end", raw_block(4, 0, {0}, {}, {FWD, 3, NONE, RET}), bad},
        {"a jump onto the end", raw_block(4, 0, {0}, {}, {FWD, 2, NONE, RET}), bad},
        {"a long jump past the end", raw_block(4, 0, {0}, {}, {JUMP, 0xff, 0x7f, NONE, RET}), bad},
        {"a yield in a generator",
         raw_block(4, 0, {0}, {}, {NONE, KO_BC_YIELD_VALUE, POP, NONE, RET},
                   KO_SCOPE_FLAG_GENERATOR),
         ""},
        {"a yield outside a generator",
         raw_block(4, 0, {0}, {}, {NONE, KO_BC_YIELD_VALUE, POP, NONE, RET}), bad},
        {"a jump into an operand", raw_block(4, 0, {0}, {}, {FWD, 1, KO_BC_LOAD_CONST_OBJ, 0, RET}),
         bad},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(image(c.block)), c.expect) << c.what;
    }
}

// A block of n_state slots and n_exc handler records, no arguments, named by qstr 0.
std::vector<uint8_t> frame_block(size_t n_state, size_t n_exc, const std::vector<uint8_t> &code) {
    // A counterpart to raw_block for the depth tests: the code info is the single name byte, and
    // the number of handler records can be set.
    std::vector<uint8_t> out;
    auto put = [&out](uint8_t x) { out.push_back(x); };
    ko_bc_prelude_sig_encode(n_state, n_exc, 0, 0, 0, 0, put);
    ko_bc_prelude_size_encode(1, 0, put);
    out.push_back(0);
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

// Follows the stack depth and the open handlers along all branches of small programs. Rows often
// come in pairs that differ in n_state or n_exc by one, which pins the exact limit. A block is
// refused if a path can leave its frame, or if two paths reach one instruction with different
// depths.
TEST_F(PersistentCodeTest, StackDepthIsCheckedOnEveryPath) {
    auto image = [](const std::vector<uint8_t> &blk) {
        Image im;
        im.header().uint(1).uint(1).qstr_static(KO_QSTR__lt_module_gt_).byte(1);
        im.raw_code(blk, 0);
        return im.b;
    };
    const uint8_t NONE = KO_BC_LOAD_CONST_NONE, RET = KO_BC_RETURN_VALUE, POP = KO_BC_POP_TOP;
    // SETUP_EXCEPT and SETUP_FINALLY carry an unsigned offset to their handler, and entering an
    // except handler adds the exception to the stack.
    const uint8_t JUMP = KO_BC_JUMP, EXC = KO_BC_SETUP_EXCEPT, FIN = KO_BC_SETUP_FINALLY;
    const uint8_t PEJ = KO_BC_POP_EXCEPT_JUMP, ENDF = KO_BC_END_FINALLY;
    const uint8_t UNWIND = KO_BC_UNWIND_JUMP;
    // try: pass / except: pass, once and nested twice.
    const std::vector<uint8_t> try_except = {EXC, 4, NONE, POP, PEJ, 3, POP, PEJ, 0, NONE, RET};
    // The outer handler is at 2 + 11 = 13 and the inner one at 4 + 4 = 8. Both are open at once
    // between 4 and 8, hence two records, though one stack slot still suffices.
    const std::vector<uint8_t> try_try_except = {EXC, 11, EXC, 4, NONE, POP, PEJ, 3,    POP,
                                                 PEJ, 0,  PEJ, 3, POP,  PEJ, 0,   NONE, RET};
    // for x in <constant>: pass
    const std::vector<uint8_t> for_loop = {KO_BC_LOAD_CONST_OBJ,
                                           0,
                                           KO_BC_GET_ITER_STACK,
                                           KO_BC_FOR_ITER,
                                           3,
                                           POP,
                                           JUMP,
                                           0x40 - 5,
                                           NONE,
                                           RET};
    const char *bad = "ValueError: incompatible .kbc file";
    // Two rows traced: in {TRUE, POP_JUMP_IF_FALSE, 0x40 + 1, NONE, NONE, RET} the jump reaches
    // position 4 with depth 0, while falling through reaches it with depth 1. A return inside a
    // finally region needs its value plus a marker, so two slots pass and one fails.
    struct Case {
        const char *what;
        size_t n_state, n_exc;
        // UNWIND_JUMP has a label and then a count of handlers to leave. The label counts from its
        // own end, before the count byte: in {FIN, 3, UNWIND, 0x42, 1, ENDF, NONE, RET} it leads
        // to 4 + 2 = 6, the NONE after ENDF.
        std::vector<uint8_t> code;
        const char *expect;
    } cases[] = {
        {"pushes up to the last slot", 2, 0, {NONE, NONE, POP, POP, NONE, RET}, ""},
        {"one push more than the frame has",
         2,
         0,
         {NONE, NONE, NONE, POP, POP, POP, NONE, RET},
         bad},
        {"a push on every turn of a loop", 4, 0, {NONE, JUMP, 0x40 - 3}, bad},
        {"a balanced loop", 1, 0, {NONE, POP, JUMP, 0x40 - 4}, ""},
        {"a pop of the empty stack", 4, 0, {POP, NONE, RET}, bad},
        {"a binary operation with one operand",
         4,
         0,
         {NONE, KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_ADD, RET},
         bad},
        {"a call with fewer values than its arguments",
         4,
         0,
         {NONE, NONE, KO_BC_CALL_FUNCTION, 2, RET},
         bad},
        {"two branches meeting with different depths",
         4,
         0,
         {KO_BC_LOAD_CONST_TRUE, KO_BC_POP_JUMP_IF_FALSE, 0x40 + 1, NONE, NONE, RET},
         bad},
        {"the last instruction running off the end", 4, 0, {NONE}, bad},
        {"a handler with its record", 1, 1, try_except, ""},
        {"a handler without a record", 1, 0, try_except, bad},
        {"two nested handlers with two records", 1, 2, try_try_except, ""},
        {"two nested handlers with one record", 1, 1, try_try_except, bad},
        {"an exception handler entered above a full stack",
         1,
         1,
         {NONE, EXC, 2, PEJ, 3, POP, PEJ, 0, RET},
         bad},
        {"the same with room for the exception",
         2,
         1,
         {NONE, EXC, 2, PEJ, 3, POP, PEJ, 0, RET},
         ""},
        {"a handler left that was never opened", 4, 1, {PEJ, 0, NONE, RET}, bad},
        {"a finally handler ended that was never opened", 4, 1, {NONE, ENDF, NONE, RET}, bad},
        {"a jump leaving more handlers than are open", 4, 1, {UNWIND, 0x40, 1, NONE, RET}, bad},
        {"a return through a finally handler with room for its marker",
         2,
         1,
         {FIN, 2, NONE, RET, ENDF, NONE, RET},
         ""},
        {"a return through a finally handler without room for its marker",
         1,
         1,
         {FIN, 2, NONE, RET, ENDF, NONE, RET},
         bad},
        {"a jump through a finally handler", 2, 1, {FIN, 3, UNWIND, 0x42, 1, ENDF, NONE, RET}, ""},
        {"a jump through a finally handler from above its base",
         3,
         1,
         {FIN, 4, NONE, UNWIND, 0x42, 1, ENDF, NONE, RET},
         bad},
        {"a jump back out of a running finally handler",
         2,
         1,
         {FIN, 1, NONE, POP, JUMP, 0x40 - 4},
         bad},
        {"a jump past a finally handler's address into its running region",
         2,
         1,
         {FIN, 2, JUMP, 0x43, ENDF, NONE, RET, NONE, ENDF, NONE, RET},
         bad},
        {"a with block whose handler is not its cleanup",
         4,
         1,
         {NONE, KO_BC_SETUP_WITH, 0, ENDF, NONE, RET},
         bad},
        {"a loop over an iteration buffer", 5, 0, for_loop, ""},
        {"an iteration buffer one slot short of room", 4, 0, for_loop, bad},
        {"a frame larger than the call can hold", 0x10000, 0, {NONE, RET}, bad},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(image(frame_block(c.n_state, c.n_exc, c.code))), c.expect) << c.what;
    }
}

TEST_F(PersistentCodeTest, EveryCutOffImageIsRefusedAndClosesTheReader) {
    Image im = full_image();
    // Stops one short of the full size, because the whole image is valid. Each strict prefix must
    // fail, whether it ends in the header, a table, a string or the last child's code.
    for (size_t len = 0; len < im.b.size(); len++) {
        std::vector<uint8_t> cut(im.b.begin(), im.b.begin() + (long)len);
        ko_compiled_module_t cm;
        int closed = 0;
        EXPECT_EQ(load(cut, &cm, &closed), "ValueError: incompatible .kbc file") << len;
        // Checked at each length, as the exception can start from any depth of the loader and must
        // still release the reader once.
        EXPECT_EQ(closed, 1) << len;
    }
}

TEST_F(PersistentCodeTest, DamagedImagesLoadOrRaiseButNeverCrash) {
    // Every byte of a good image replaced by a handful of values: the loader either builds the
    // records or raises, and always closes the reader. (Running damaged bytecode is not tried:
    // the loader does not check the instructions.)
    const Image im = full_image();
    size_t loaded = 0, refused = 0;
    for (size_t i = 0; i < im.b.size(); i++) {
        // The fixed values include small kinds and counts, the largest final group (0x7f) and
        // continued groups (0x80, 0xff). The last value flips one bit and so always differs from
        // the original, while a fixed value may equal it and leave the image intact.
        const uint8_t values[] = {0x00, 0x01, 0x07, 0x0a,
                                  0x7f, 0x80, 0xff, (uint8_t)(im.b[i] ^ 0x40)};
        for (uint8_t v : values) {
            std::vector<uint8_t> bad = im.b;
            bad[i] = v;
            ko_compiled_module_t cm;
            int closed = 0;
            std::string r = load(bad, &cm, &closed);
            EXPECT_EQ(closed, 1) << i;
            (r.empty() ? loaded : refused)++;
            // Frees what the last load left behind, since thousands of loads would not fit in the
            // 256 KiB heap, and makes the collector walk the heap right after each damaged load.
            gc_collect();
        }
    }
    // Both outcomes must occur; otherwise the loop would prove little, for example if all images
    // were refused at the header.
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(refused, 0u);
}

TEST_F(PersistentCodeTest, HugeCountsRaiseInsteadOfOverflowing) {
    // A count with more groups than a word holds, and a table size the heap cannot give.
    Image im;
    im.header();
    // Six continued groups and a final one carry 7 * 7 = 49 bits, too many for a 32-bit word.
    for (int i = 0; i < 6; i++) {
        im.byte(0xff);
    }
    im.byte(0x7f);
    EXPECT_EQ(load(im.b), "ValueError: incompatible .kbc file");

    // Sizes whose byte counts wrap around a 32-bit word must not turn into small allocations
    // that the objects behind them then overrun.
    struct Case {
        const char *what;
        Image image;
    } cases[] = {
        {"object table", Image().header().uint(0).uint(0x3fffffff)},
        {"qstr table", Image().header().uint(0x7ffffffe).uint(0)},
        {"str payload", Image().header().uint(0).uint(1).byte(5).uint(0xffffffff)},
        {"tuple", Image().header().uint(0).uint(1).byte(10).uint(0x40000000)},
        {"function block", Image().header().uint(0).uint(0).uint(0xfffffff8)},
        {"children", Image()
                         .header()
                         .uint(0)
                         .uint(0)
                         .uint(3 << 3 | 4)
                         .byte(0)
                         .byte(1)
                         .byte(0x5b)
                         .uint(0x40000000)},
    };
    // Not const, because the filler is appended to the row's own image.
    for (Case &c : cases) {
        for (int i = 0; i < 64; i++) {
            c.image.byte(1); // None objects (or filler) that would overrun a wrapped size
        }
        // Just the start is compared, as the rest of the message may name a size.
        EXPECT_EQ(load(c.image.b).rfind("MemoryError", 0), 0u) << c.what;
    }
    // A name cannot be longer than 255 bytes: a length beyond that is refused before anything
    // is allocated for it.
    Image name = Image().header().uint(1).uint(0).uint(0xfffffffe);
    for (int i = 0; i < 64; i++) {
        name.byte(1);
    }
    EXPECT_EQ(load(name.b), "ValueError: incompatible .kbc file");
}

TEST_F(PersistentCodeTest, NamesAndStrConstantsAreCheckedAsTheCompilerMakesThem) {
    const char *incompatible = "ValueError: incompatible .kbc file";
    auto with_name = [](const std::string &text, uint8_t terminator = 0) {
        Image im;
        // Written by hand instead of with qstr_text, so that the terminator can be wrong and the
        // text need not be valid UTF-8.
        im.header().uint(1).uint(0).uint(text.size() << 1);
        im.b.insert(im.b.end(), text.begin(), text.end());
        im.byte(terminator);
        im.raw_code(block(1, 0, 0, {KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE}), 0);
        return im.b;
    };
    auto with_str = [](uint8_t kind, const std::string &text, uint8_t terminator = 0) {
        Image im;
        // The block is named by qstr 0, so one valid static name is supplied and the object stays
        // the sole thing under test.
        im.header().uint(1).uint(1).qstr_static(KO_QSTR__lt_module_gt_);
        // An object's length is stored as it is, without the shift used for names, and does not
        // include the terminating byte.
        im.byte(kind).uint(text.size());
        im.b.insert(im.b.end(), text.begin(), text.end());
        im.byte(terminator);
        im.raw_code(block(1, 0, 0, {KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE}), 0);
        return im.b;
    };
    // Names and str constants must be whole UTF-8 sequences; bytes constants are free of that rule
    // but need the terminating zero as well, even when empty. The 255 and 256 byte names sit on
    // either side of the length limit.
    struct Case {
        const char *what;
        // In the row with a lead byte before ASCII, the literal is split into two parts because a
        // hex escape takes in all hex digits that follow, and "a" would be one of them.
        std::vector<uint8_t> image;
        const char *expect;
    } cases[] = {
        {"255-byte name", with_name(std::string(255, 'n')), ""},
        {"256-byte name", with_name(std::string(256, 'n')), incompatible},
        {"name in UTF-8", with_name("h\xc3\xa9"), ""},
        {"name cut inside a character", with_name("h\xc3"), incompatible},
        {"name with a stray continuation byte", with_name("\x80x"), incompatible},
        {"name without its zero", with_name("abc", 'x'), incompatible},
        {"str in UTF-8", with_str(5, "\xf0\x9f\x98\x80"), ""},
        {"str ending in a lead byte", with_str(5, "ab\xf0"), incompatible},
        {"str with a lead byte before ASCII",
         with_str(5, "\xc3"
                     "a"),
         incompatible},
        {"str without its zero", with_str(5, "abc", 1), incompatible},
        {"bytes need not be UTF-8", with_str(6, "\xf0\xff"), ""},
        {"bytes without their zero", with_str(6, "abc", 1), incompatible},
        {"empty bytes without their zero", with_str(6, "", 1), incompatible},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(c.image), c.expect) << c.what;
    }
}

} // namespace
