// The compiler and bytecode emitter: source snippets and the exact code they compile to (in the
// disassembler's form), for the constructs where the encoding has choices, plus compile-time
// errors with their messages and lines.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "tests/unit/compile_blocks.inc"
#include "tests/unit/disasm.h"
#include "tests/unit/thread_stack.h"

namespace {

// Compiles source text inside a fresh interpreter state for each test and compares the outcome as
// text: a listing of instructions, a list of line steps, or an error with its line. Everything
// goes through compile, which catches whatever the lexer, parser or compiler raises; code, full
// and error wrap it and turn either outcome into one string, so a failed compile shows up as a
// readable mismatch. Tests that need raw bytes or the constant table call compile themselves and
// read the module it fills. The compiled code is inspected and not run, so names in the sources
// need not exist.
class CompileTest : public ::testing::Test {
  protected:
    // One static block serves every test in turn: SetUp hands the whole of it to gc_init again, so
    // no object from an earlier test may be used in a later one. The alignment is kept at 16 bytes
    // for the allocator's blocks.
    alignas(16) static inline uint8_t heap_mem[256 * 1024];
    void SetUp() override {
        // The clear comes first, because clearing after the calls below would wipe the state they
        // set up.
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        KO_STATE_THREAD(stack_top) = thread_stack_top();
        // Set again for each test, which also undoes the much lower limit that
        // DeepNestingIsAnErrorNotACrash leaves behind.
        KO_STATE_THREAD(stack_limit) = 1024 * 1024;
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
        qstr_init();
    }
    void TearDown() override { gc_deinit(); }

    // Compiles `src`; on success returns true and fills cm.
    bool compile(const std::string &src, ko_compiled_module_t *cm, std::string *error,
                 ko_parse_input_kind_t kind = KO_PARSE_FILE_INPUT, bool is_repl = false) {
        // The context has to exist before compilation starts, because the compiler stores the name
        // and constant tables in it. It is a new one on each call, so a module variable can be
        // reused for a second compile without mixing tables.
        cm->context = m_new0(ko_module_context_t, 1);
        cm->rc = nullptr;
        nlr_buf_t nlr;
        // nlr_push returns 0 when first called. A raise anywhere inside the block returns here a
        // second time with a non-zero value, so control skips the block and carries on with the
        // error report below, with the exception in nlr.ret_val.
        if (nlr_push(&nlr) == 0) {
            // The lexer gets the pointer and length of src directly, so src must outlive the
            // parse; it does, since the caller's string lives until compile returns.
            ko_lexer_t *lex =
                ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
            ko_parse_tree_t tree = ko_parse(lex, kind);
            ko_compile_to_raw_code(&tree, KO_QSTR__lt_stdin_gt_, is_repl, cm);
            // Must run before leaving the block normally: nlr lives in this stack frame, and a
            // handler still registered after the return would send a later raise into a dead
            // frame. After a raise the handler is already off the chain, so the error path has no
            // such call.
            nlr_pop();
            return true;
        }
        // The exception as printed (Type: message) and the line of its traceback entry.
        ko_obj_t exc = (ko_obj_t)nlr.ret_val;
        vstr_t vstr;
        ko_print_t print;
        // Directs the print object into the growing string, which starts with room for 32 bytes.
        // The text is then copied by length into msg.
        vstr_init_print(&vstr, 32, &print);
        ko_obj_print_helper(&print, exc, PRINT_EXC);
        std::string msg(vstr.buf, vstr.len);
        size_t n;
        size_t *values;
        ko_obj_exception_get_traceback(exc, &n, &values);
        std::string line = n >= 3 ? std::to_string(values[1]) : "?";
        *error = msg + " @" + line;
        return false;
    }

    // Instructions of the module (child index path empty) or of a nested raw code.
    std::string code(const std::string &src, std::initializer_list<size_t> path = {},
                     ko_parse_input_kind_t kind = KO_PARSE_FILE_INPUT, bool is_repl = false) {
        ko_compiled_module_t cm;
        std::string error;
        // A failed compile is returned as text, so a test that expects a listing prints the error
        // message in its mismatch instead of reading an unfilled module.
        if (!compile(src, &cm, &error, kind, is_repl)) {
            return "error: " + error;
        }
        const ko_raw_code_t *rc = cm.rc;
        // Each index steps one level down: {0, 0} is the first function nested in the first
        // function of the module, and an empty path stays at the module. Indexes are not checked
        // against the number of children, so a path must match the nesting in the source.
        for (size_t i : path) {
            rc = rc->children[i];
        }
        // The listing needs the module's own name table, because the instructions hold indexes
        // into it and not the names.
        return disasm::code(rc, cm.context->constants.qstr_table);
    }

    // Unlike code, this prints the module together with its nested functions, each with a header
    // of argument counts, flags and state size and with its line table. Use it where those matter
    // and code where only instructions do.
    std::string full(const std::string &src) {
        ko_compiled_module_t cm;
        std::string error;
        if (!compile(src, &cm, &error)) {
            return "error: " + error;
        }
        return disasm::raw_code(cm.rc, cm.context->constants.qstr_table);
    }

    // Success is reported as the string \"no error\", so that tests of limits can check the last
    // accepted program and the first rejected one with the same kind of comparison.
    std::string error(const std::string &src) {
        ko_compiled_module_t cm;
        std::string error;
        if (compile(src, &cm, &error)) {
            return "no error";
        }
        return error;
    }
};

// The second member holds whatever text the source should produce: an instruction listing in most
// tables, but an error message with its line in SyntaxErrors.
struct Case {
    const char *src;
    const char *code;
};

// Each listing line starts with the byte offset of its instruction, so the gap to the next offset
// is the instruction's size, and a change in encoding size shows up even when the instructions
// stay the same. Numbers after \"->\" are offsets in the same listing.
TEST_F(CompileTest, ModuleLevelForms) {
    // The first four rows bracket the one-byte small ints: 47 and -16 put the next instruction at
    // 01, while 48 and -17 put it at 02. Deletion is a store of null, so `del a.b` pushes
    // LOAD_NULL and rotates it under the object. In the chained comparison, b is duplicated and
    // kept under the first result; when that result is false the jump to 16 drops the kept b, and
    // both paths reach 18 with one value. A starred argument adds a small int 1 before the call,
    // and `**d` alone a 0.
    const Case cases[] = {
        // Names at module level use the name forms; small ints have one-byte forms.
        {"x = 47\n", "00 LOAD_CONST_SMALL_INT 47\n"
                     "01 STORE_NAME x\n"
                     "03 LOAD_CONST_NONE\n"
                     "04 RETURN_VALUE\n"},
        {"x = 48\n", "00 LOAD_CONST_SMALL_INT 48\n"
                     "02 STORE_NAME x\n"
                     "04 LOAD_CONST_NONE\n"
                     "05 RETURN_VALUE\n"},
        {"x = -17\n", "00 LOAD_CONST_SMALL_INT -17\n"
                      "02 STORE_NAME x\n"
                      "04 LOAD_CONST_NONE\n"
                      "05 RETURN_VALUE\n"},
        {"x = -16\n", "00 LOAD_CONST_SMALL_INT -16\n"
                      "01 STORE_NAME x\n"
                      "03 LOAD_CONST_NONE\n"
                      "04 RETURN_VALUE\n"},
        // A lonely constant (a docstring) produces no code; an expression is popped.
        {"'doc'\nf()\n", "00 LOAD_NAME f\n"
                         "02 CALL_FUNCTION n=0 nkw=0\n"
                         "04 POP_TOP\n"
                         "05 LOAD_CONST_NONE\n"
                         "06 RETURN_VALUE\n"},
        // a, b = b, a swaps on the stack.
        {"a, b = b, a\n", "00 LOAD_NAME b\n"
                          "02 LOAD_NAME a\n"
                          "04 ROT_TWO\n"
                          "05 STORE_NAME a\n"
                          "07 STORE_NAME b\n"
                          "09 LOAD_CONST_NONE\n"
                          "10 RETURN_VALUE\n"},
        // Chained assignment stores left to right.
        {"a = b = c\n", "00 LOAD_NAME c\n"
                        "02 DUP_TOP\n"
                        "03 STORE_NAME a\n"
                        "05 STORE_NAME b\n"
                        "07 LOAD_CONST_NONE\n"
                        "08 RETURN_VALUE\n"},
        // a[i] += 1 evaluates a and i once.
        {"a[i] += 1\n", "00 LOAD_NAME a\n"
                        "02 LOAD_NAME i\n"
                        "04 DUP_TOP_TWO\n"
                        "05 LOAD_SUBSCR\n"
                        "06 LOAD_CONST_SMALL_INT 1\n"
                        "07 BINARY_OP INPLACE_ADD\n"
                        "08 ROT_THREE\n"
                        "09 STORE_SUBSCR\n"
                        "10 LOAD_CONST_NONE\n"
                        "11 RETURN_VALUE\n"},
        {"a.b.c = 1\n", "00 LOAD_CONST_SMALL_INT 1\n"
                        "01 LOAD_NAME a\n"
                        "03 LOAD_ATTR b\n"
                        "05 STORE_ATTR c\n"
                        "07 LOAD_CONST_NONE\n"
                        "08 RETURN_VALUE\n"},
        {"del a.b, c[0]\n", "00 LOAD_NAME a\n"
                            "02 LOAD_NULL\n"
                            "03 ROT_TWO\n"
                            "04 STORE_ATTR b\n"
                            "06 LOAD_NAME c\n"
                            "08 LOAD_CONST_SMALL_INT 0\n"
                            "09 LOAD_NULL\n"
                            "10 ROT_THREE\n"
                            "11 STORE_SUBSCR\n"
                            "12 LOAD_CONST_NONE\n"
                            "13 RETURN_VALUE\n"},
        {"a, *b, c = x\n", "00 LOAD_NAME x\n"
                           "02 UNPACK_EX 1 1\n" // the operand 0x101 takes two bytes
                           "05 STORE_NAME a\n"
                           "07 STORE_NAME b\n"
                           "09 STORE_NAME c\n"
                           "11 LOAD_CONST_NONE\n"
                           "12 RETURN_VALUE\n"},
        // `not in` and `is not` are the plain test followed by NOT.
        {"a not in b is not c\n", "00 LOAD_NAME a\n"
                                  "02 LOAD_NAME b\n"
                                  "04 DUP_TOP\n"
                                  "05 ROT_THREE\n"
                                  "06 BINARY_OP IN\n"
                                  "07 UNARY_OP NOT\n"
                                  "08 JUMP_IF_FALSE_OR_POP -> 16\n"
                                  "10 LOAD_NAME c\n"
                                  "12 BINARY_OP IS\n"
                                  "13 UNARY_OP NOT\n"
                                  "14 JUMP -> 18\n"
                                  "16 ROT_TWO\n"
                                  "17 POP_TOP\n"
                                  "18 POP_TOP\n"
                                  "19 LOAD_CONST_NONE\n"
                                  "20 RETURN_VALUE\n"},
        {"f(*a, b)\n", "00 LOAD_NAME f\n"
                       "02 LOAD_NAME a\n"
                       "04 LOAD_NAME b\n"
                       "06 LOAD_CONST_SMALL_INT 1\n"
                       "07 CALL_FUNCTION_VAR_KW n=2 nkw=0\n"
                       "09 POP_TOP\n"
                       "10 LOAD_CONST_NONE\n"
                       "11 RETURN_VALUE\n"},
        {"f(k=1, *a)\n", "00 LOAD_NAME f\n"
                         "02 LOAD_CONST_STRING k\n"
                         "04 LOAD_CONST_SMALL_INT 1\n"
                         "05 LOAD_NAME a\n"
                         "07 LOAD_CONST_SMALL_INT 1\n"
                         "08 CALL_FUNCTION_VAR_KW n=1 nkw=1\n"
                         "11 POP_TOP\n"
                         "12 LOAD_CONST_NONE\n"
                         "13 RETURN_VALUE\n"},
        {"o.m(x, **d)\n", "00 LOAD_NAME o\n"
                          "02 LOAD_METHOD m\n"
                          "04 LOAD_NAME x\n"
                          "06 LOAD_NULL\n"
                          "07 LOAD_NAME d\n"
                          "09 LOAD_CONST_SMALL_INT 0\n"
                          "10 CALL_METHOD_VAR_KW n=1 nkw=1\n"
                          "13 POP_TOP\n"
                          "14 LOAD_CONST_NONE\n"
                          "15 RETURN_VALUE\n"},
        {"import a.b.c\n", "00 LOAD_CONST_SMALL_INT 0\n"
                           "01 LOAD_CONST_NONE\n"
                           "02 IMPORT_NAME a.b.c\n"
                           "04 STORE_NAME a\n"
                           "06 LOAD_CONST_NONE\n"
                           "07 RETURN_VALUE\n"},
        {"import a.b as d\n", "00 LOAD_CONST_SMALL_INT 0\n"
                              "01 LOAD_CONST_NONE\n"
                              "02 IMPORT_NAME a.b\n"
                              "04 LOAD_ATTR b\n"
                              "06 STORE_NAME d\n"
                              "08 LOAD_CONST_NONE\n"
                              "09 RETURN_VALUE\n"},
        {"from .. import x as y\n", "00 LOAD_CONST_SMALL_INT 2\n"
                                    "01 LOAD_CONST_STRING x\n"
                                    "03 BUILD_TUPLE 1\n"
                                    "05 IMPORT_NAME \n"
                                    "07 IMPORT_FROM x\n"
                                    "09 STORE_NAME y\n"
                                    "11 POP_TOP\n"
                                    "12 LOAD_CONST_NONE\n"
                                    "13 RETURN_VALUE\n"},
        {"from m import *\n", "00 LOAD_CONST_SMALL_INT 0\n"
                              "01 LOAD_CONST_STRING *\n"
                              "03 BUILD_TUPLE 1\n"
                              "05 IMPORT_NAME m\n"
                              "07 IMPORT_STAR\n"
                              "08 LOAD_CONST_NONE\n"
                              "09 RETURN_VALUE\n"},
        {"x = a[1:]\n", "00 LOAD_NAME a\n"
                        "02 LOAD_CONST_SMALL_INT 1\n"
                        "03 LOAD_CONST_NONE\n"
                        "04 BUILD_SLICE 2\n"
                        "06 LOAD_SUBSCR\n"
                        "07 STORE_NAME x\n"
                        "09 LOAD_CONST_NONE\n"
                        "10 RETURN_VALUE\n"},
        {"x = a[::2]\n", "00 LOAD_NAME a\n"
                         "02 LOAD_CONST_NONE\n"
                         "03 LOAD_CONST_NONE\n"
                         "04 LOAD_CONST_SMALL_INT 2\n"
                         "05 BUILD_SLICE 3\n"
                         "07 LOAD_SUBSCR\n"
                         "08 STORE_NAME x\n"
                         "10 LOAD_CONST_NONE\n"
                         "11 RETURN_VALUE\n"},
        {"x = {a: b, c: d}\n", "00 BUILD_MAP 2\n"
                               "02 LOAD_NAME b\n"
                               "04 LOAD_NAME a\n"
                               "06 STORE_MAP\n"
                               "07 LOAD_NAME d\n"
                               "09 LOAD_NAME c\n"
                               "11 STORE_MAP\n"
                               "12 STORE_NAME x\n"
                               "14 LOAD_CONST_NONE\n"
                               "15 RETURN_VALUE\n"},
        {"x = {a, b}\n", "00 LOAD_NAME a\n"
                         "02 LOAD_NAME b\n"
                         "04 BUILD_SET 2\n"
                         "06 STORE_NAME x\n"
                         "08 LOAD_CONST_NONE\n"
                         "09 RETURN_VALUE\n"},
        // Code after an unconditional transfer in the same block takes no bytes.
        {"while x:\n    break\n    f()\n", "00 JUMP -> 04\n"
                                           "02 JUMP -> 08\n"
                                           "04 LOAD_NAME x\n"
                                           "06 POP_JUMP_IF_TRUE -> 02\n"
                                           "08 LOAD_CONST_NONE\n"
                                           "09 RETURN_VALUE\n"},
        // while True has no test; if False has no code.
        {"while True:\n    f()\nif False:\n    g()\n", "00 LOAD_NAME f\n"
                                                       "02 CALL_FUNCTION n=0 nkw=0\n"
                                                       "04 POP_TOP\n"
                                                       "05 JUMP -> 00\n"
                                                       "07 LOAD_CONST_NONE\n"
                                                       "08 RETURN_VALUE\n"},
        {"assert x, 'm'\n", "00 LOAD_NAME x\n"
                            "02 POP_JUMP_IF_TRUE -> 11\n"
                            "04 LOAD_GLOBAL AssertionError\n"
                            "06 LOAD_CONST_STRING m\n"
                            "08 CALL_FUNCTION n=1 nkw=0\n"
                            "10 RAISE_OBJ\n"
                            "11 LOAD_CONST_NONE\n"
                            "12 RETURN_VALUE\n"},
    };
    // Compared with EXPECT, so one wrong listing does not hide the others, and the source is
    // printed because many listings look alike.
    for (const auto &c : cases) {
        EXPECT_EQ(code(c.src), c.code) << "source:\n" << c.src;
    }
}

// Covers the two shapes of a for loop: counting on the stack when the call to range has a known
// non-zero step, and an iterator otherwise. It also pins the stack clean-up needed when a loop, a
// finally or a with block is left early.
TEST_F(CompileTest, Loops) {
    // In the first row the counter lives on the stack and i receives a copy. 00 pushes 0 and 01
    // jumps to the test at 08; while 0 < 10 holds, 03 and 04 copy the counter to i, 06 and 07 add
    // 1, and the test follows again. Assigning to i in the body therefore cannot change the number
    // of rounds. In the second row n stays under the counter, so the test copies both and the exit
    // pops both.
    const Case cases[] = {
        // range with constant end and step: no iterator; the entry is the test.
        {"for i in range(10):\n    pass\n", "00 LOAD_CONST_SMALL_INT 0\n"
                                            "01 JUMP -> 08\n"
                                            "03 DUP_TOP\n"
                                            "04 STORE_NAME i\n"
                                            "06 LOAD_CONST_SMALL_INT 1\n"
                                            "07 BINARY_OP INPLACE_ADD\n"
                                            "08 DUP_TOP\n"
                                            "09 LOAD_CONST_SMALL_INT 10\n"
                                            "10 BINARY_OP LESS\n"
                                            "11 POP_JUMP_IF_TRUE -> 03\n"
                                            "13 POP_TOP\n"
                                            "14 LOAD_CONST_NONE\n"
                                            "15 RETURN_VALUE\n"},
        // A negative step counts down; an end that is not a constant stays on the stack.
        {"for i in range(10, n, -1):\n    pass\n", "00 LOAD_NAME n\n"
                                                   "02 LOAD_CONST_SMALL_INT 10\n"
                                                   "03 JUMP -> 10\n"
                                                   "05 DUP_TOP\n"
                                                   "06 STORE_NAME i\n"
                                                   "08 LOAD_CONST_SMALL_INT -1\n"
                                                   "09 BINARY_OP INPLACE_ADD\n"
                                                   "10 DUP_TOP_TWO\n"
                                                   "11 ROT_TWO\n"
                                                   "12 BINARY_OP MORE\n"
                                                   "13 POP_JUMP_IF_TRUE -> 05\n"
                                                   "15 POP_TOP\n"
                                                   "16 POP_TOP\n"
                                                   "17 LOAD_CONST_NONE\n"
                                                   "18 RETURN_VALUE\n"},
        // A zero step or a starred argument uses the general loop.
        {"for i in range(0, 10, 0):\n    pass\n", "00 LOAD_NAME range\n"
                                                  "02 LOAD_CONST_SMALL_INT 0\n"
                                                  "03 LOAD_CONST_SMALL_INT 10\n"
                                                  "04 LOAD_CONST_SMALL_INT 0\n"
                                                  "05 CALL_FUNCTION n=3 nkw=0\n"
                                                  "07 GET_ITER_STACK\n"
                                                  "08 FOR_ITER -> 14\n"
                                                  "10 STORE_NAME i\n"
                                                  "12 JUMP -> 08\n"
                                                  "14 LOAD_CONST_NONE\n"
                                                  "15 RETURN_VALUE\n"},
        {"for i in range(*a):\n    pass\n", "00 LOAD_NAME range\n"
                                            "02 LOAD_NAME a\n"
                                            "04 LOAD_CONST_SMALL_INT 1\n"
                                            "05 CALL_FUNCTION_VAR_KW n=1 nkw=0\n"
                                            "07 GET_ITER_STACK\n"
                                            "08 FOR_ITER -> 14\n"
                                            "10 STORE_NAME i\n"
                                            "12 JUMP -> 08\n"
                                            "14 LOAD_CONST_NONE\n"
                                            "15 RETURN_VALUE\n"},
        // break out of a for loop drops the iterator buffer; what follows it is dead.
        {"for i in x:\n    break\n", "00 LOAD_NAME x\n"
                                     "02 GET_ITER_STACK\n"
                                     "03 FOR_ITER -> 13\n"
                                     "05 STORE_NAME i\n"
                                     "07 POP_TOP\n"
                                     "08 POP_TOP\n"
                                     "09 POP_TOP\n"
                                     "10 POP_TOP\n"
                                     "11 JUMP -> 13\n"
                                     "13 LOAD_CONST_NONE\n"
                                     "14 RETURN_VALUE\n"},
        // break through a finally leaves one handler; in a for loop the flag is set.
        {"for i in x:\n    try:\n        break\n    finally:\n        g()\n",
         "00 LOAD_NAME x\n"
         "02 GET_ITER_STACK\n"
         "03 FOR_ITER -> 20\n"
         "05 STORE_NAME i\n"
         "07 SETUP_FINALLY -> 12\n"
         "09 UNWIND_JUMP -> 20 depth=1 for\n"
         "12 LOAD_NAME g\n"
         "14 CALL_FUNCTION n=0 nkw=0\n"
         "16 POP_TOP\n"
         "17 END_FINALLY\n"
         "18 JUMP -> 03\n"
         "20 LOAD_CONST_NONE\n"
         "21 RETURN_VALUE\n"},
        {"while x:\n    try:\n        continue\n    finally:\n        pass\n",
         "00 JUMP -> 08\n"
         "02 SETUP_FINALLY -> 07\n"
         "04 UNWIND_JUMP -> 08 depth=1\n"
         "07 END_FINALLY\n"
         "08 LOAD_NAME x\n"
         "10 POP_JUMP_IF_TRUE -> 02\n"
         "12 LOAD_CONST_NONE\n"
         "13 RETURN_VALUE\n"},
        // with: the context manager's exit runs through WITH_CLEANUP and END_FINALLY.
        {"with a as b:\n    f()\n", "00 LOAD_NAME a\n"
                                    "02 SETUP_WITH -> 12\n"
                                    "04 STORE_NAME b\n"
                                    "06 LOAD_NAME f\n"
                                    "08 CALL_FUNCTION n=0 nkw=0\n"
                                    "10 POP_TOP\n"
                                    "11 LOAD_CONST_NONE\n"
                                    "12 WITH_CLEANUP\n"
                                    "13 END_FINALLY\n"
                                    "14 LOAD_CONST_NONE\n"
                                    "15 RETURN_VALUE\n"},
    };
    // In the rows with an iterator, it takes four stack slots, which is why the break in `for i in
    // x` needs four POP_TOPs before its jump. Normal exhaustion goes straight to the target of
    // FOR_ITER with no pops in the listing, so both ways out must reach that target at the same
    // stack depth.
    for (const auto &c : cases) {
        EXPECT_EQ(code(c.src), c.code) << "source:\n" << c.src;
    }
}

// Uses full where the header matters and code with a path where one nested body does. For `def
// f(a, *args, b, c, **kw)` the slots begin as a, args, b, c; args changes places with the last
// keyword-only name, giving a, c, b, args, with kw last. Hence the argument names \"a c b\". The
// flags 0x06 combine one bit for *args and one for **kw, and n_state is 6: five parameters and one
// stack entry.
TEST_F(CompileTest, Functions) {
    // def f(): pass is LOAD_CONST_NONE, RETURN_VALUE; the module makes and stores it.
    EXPECT_EQ(full("def f():\n    pass\n"),
              "<module> args=0 kwonly=0 defaults=0 flags=0x00 n_state=1 n_exc_stack=0\n"
              "  lines:\n"
              "  00 MAKE_FUNCTION 0\n"
              "  02 STORE_NAME f\n"
              "  04 LOAD_CONST_NONE\n"
              "  05 RETURN_VALUE\n"
              "  f args=0 kwonly=0 defaults=0 flags=0x00 n_state=1 n_exc_stack=0\n"
              "    lines: 0:2\n"
              "    00 LOAD_CONST_NONE\n"
              "    01 RETURN_VALUE\n");
    // Slots: positional, keyword-only (the star parameter swapped behind them), **kw.
    EXPECT_EQ(full("def f(a, *args, b, c, **kw):\n    return a\n"),
              "<module> args=0 kwonly=0 defaults=0 flags=0x00 n_state=1 n_exc_stack=0\n"
              "  lines:\n"
              "  00 MAKE_FUNCTION 0\n"
              "  02 STORE_NAME f\n"
              "  04 LOAD_CONST_NONE\n"
              "  05 RETURN_VALUE\n"
              "  f args=1 kwonly=2 defaults=0 flags=0x06 n_state=6 n_exc_stack=0\n"
              "    argnames: a c b\n"
              "    lines: 0:2\n"
              "    00 LOAD_FAST 0\n"
              "    01 RETURN_VALUE\n");
    // Defaults: positional ones in a tuple, keyword-only ones in a dict.
    EXPECT_EQ(code("def f(a, b=1, *, c=2):\n    pass\n"), "00 LOAD_CONST_SMALL_INT 1\n"
                                                          "01 BUILD_TUPLE 1\n"
                                                          "03 BUILD_MAP 0\n"
                                                          "05 LOAD_CONST_SMALL_INT 2\n"
                                                          "06 LOAD_CONST_STRING c\n"
                                                          "08 STORE_MAP\n"
                                                          "09 MAKE_FUNCTION_DEFARGS 0\n"
                                                          "11 STORE_NAME f\n"
                                                          "13 LOAD_CONST_NONE\n"
                                                          "14 RETURN_VALUE\n");
    // A closure: x becomes a cell of outer and the first slot of inner.
    const char *closure =
        "def outer():\n    x = 1\n    def inner():\n        return x\n    return inner\n";
    // Slots of outer: the local `inner` first, then the cell it creates.
    EXPECT_EQ(code(closure, {0}), "00 LOAD_CONST_SMALL_INT 1\n"
                                  "01 STORE_DEREF 1\n"
                                  "03 LOAD_FAST 1\n"
                                  "04 MAKE_CLOSURE 0 ncells=1\n"
                                  "07 STORE_FAST 0\n"
                                  "08 LOAD_FAST 0\n"
                                  "09 RETURN_VALUE\n");
    // The cell arrives in slot 0 of inner, and LOAD_DEREF reads the value inside it. In outer, by
    // contrast, LOAD_FAST 1 pushes the cell itself, since MAKE_CLOSURE has to hand over the shared
    // cell and not the number in it.
    EXPECT_EQ(code(closure, {0, 0}), "00 LOAD_DEREF 0\n"
                                     "02 RETURN_VALUE\n");
    // The middle of three functions passes the cell through as a free variable of its own.
    const char *three =
        "def a():\n    x = 1\n    def b():\n        def c():\n            return x\n"
        "        return c\n    return b\n";
    // The function b never reads x, yet it has to receive the cell in slot 0 and pass it on, as c
    // has no other way to reach the variable of a. Its own local c is pushed to slot 1 as a
    // result.
    EXPECT_EQ(code(three, {0, 0}), "00 LOAD_FAST 0\n"
                                   "01 MAKE_CLOSURE 0 ncells=1\n"
                                   "04 STORE_FAST 1\n"
                                   "05 LOAD_FAST 1\n"
                                   "06 RETURN_VALUE\n");
    // At the innermost level the access looks the same as in a direct closure: the number of
    // functions in between does not change the instruction.
    EXPECT_EQ(code(three, {0, 0, 0}), "00 LOAD_DEREF 0\n"
                                      "02 RETURN_VALUE\n");
    // := in a comprehension binds in the enclosing function, through a cell; at module
    // level it stores a global.
    EXPECT_EQ(code("def f():\n    return [y := i for i in r], y\n", {0}),
              "00 LOAD_FAST 0\n"
              "01 MAKE_CLOSURE 0 ncells=1\n"
              "04 LOAD_GLOBAL r\n"
              "06 CALL_FUNCTION n=1 nkw=0\n"
              "08 LOAD_DEREF 0\n"
              "10 BUILD_TUPLE 2\n"
              "12 RETURN_VALUE\n");
    // The iterable comes in as argument slot 0 and i takes slot 1. DUP_TOP is needed because :=
    // both stores the value and leaves it for the list. When STORE_COMP runs, the new value is on
    // top, the four iterator slots lie under it and the list is five slots down, which matches the
    // operand 5.
    EXPECT_EQ(code("[y := i for i in r]\n", {0}), "00 BUILD_LIST 0\n"
                                                  "02 LOAD_FAST 0\n"
                                                  "03 GET_ITER_STACK\n"
                                                  "04 FOR_ITER -> 15\n"
                                                  "06 STORE_FAST 1\n"
                                                  "07 LOAD_FAST 1\n"
                                                  "08 DUP_TOP\n"
                                                  "09 STORE_GLOBAL y\n"
                                                  "11 STORE_COMP list 5\n"
                                                  "13 JUMP -> 04\n"
                                                  "15 RETURN_VALUE\n");
    // A class body returns its __class__ cell when a method uses super().
    EXPECT_EQ(code("class A(B):\n    def f(self, x):\n        return super().f(x)\n", {0, 0}),
              "00 LOAD_GLOBAL super\n"
              "02 LOAD_DEREF 0\n"
              "04 LOAD_FAST 1\n"
              "05 LOAD_SUPER_METHOD f\n"
              "07 LOAD_FAST 2\n"
              "08 CALL_METHOD n=1 nkw=0\n"
              "10 RETURN_VALUE\n");
    // The same source one level up, in the class body. Slot 0 holds the __class__ cell: it goes
    // into the closure for f and is then returned in place of None. The method shown above finds
    // it in its own slot 0 and pushes it between super and self.
    EXPECT_EQ(code("class A(B):\n    def f(self, x):\n        return super().f(x)\n", {0}),
              "00 LOAD_NAME __name__\n"
              "02 STORE_NAME __module__\n"
              "04 LOAD_CONST_STRING A\n"
              "06 STORE_NAME __qualname__\n"
              "08 LOAD_FAST 0\n"
              "09 MAKE_CLOSURE 0 ncells=1\n"
              "12 STORE_NAME f\n"
              "14 LOAD_FAST 0\n"
              "15 RETURN_VALUE\n");
    // A name only read in a function is a global; a class attribute is not a closure.
    EXPECT_EQ(code("class A:\n    x = 1\n    def f(self):\n        return x\n", {0, 0}),
              "00 LOAD_GLOBAL x\n"
              "02 RETURN_VALUE\n");
    // Generators carry the flag.
    EXPECT_NE(full("def g():\n    yield 1\n").find("  g args=0 kwonly=0 defaults=0 flags=0x01"),
              std::string::npos);
}

TEST_F(CompileTest, ConstantTableDeduplicates) {
    ko_compiled_module_t cm;
    std::string err;
    // Asserted, since the lines below read cm, which is filled only on success.
    ASSERT_TRUE(
        compile("a = 1.5\nb = 1.5\nc = 0.0\nd = -0.0\ne = (1, 2)\nf = (1, 2)\n", &cm, &err));
    // Six assignments use four entries: 1.5 is obj#0 twice, 0.0 is obj#1, -0.0 is obj#2 and the
    // tuple (1, 2) is obj#3 twice. Numbers follow the order of first use.
    EXPECT_EQ(disasm::code(cm.rc, cm.context->constants.qstr_table), "00 LOAD_CONST_OBJ obj#0\n"
                                                                     "02 STORE_NAME a\n"
                                                                     "04 LOAD_CONST_OBJ obj#0\n"
                                                                     "06 STORE_NAME b\n"
                                                                     "08 LOAD_CONST_OBJ obj#1\n"
                                                                     "10 STORE_NAME c\n"
                                                                     "12 LOAD_CONST_OBJ obj#2\n"
                                                                     "14 STORE_NAME d\n"
                                                                     "16 LOAD_CONST_OBJ obj#3\n"
                                                                     "18 STORE_NAME e\n"
                                                                     "20 LOAD_CONST_OBJ obj#3\n"
                                                                     "22 STORE_NAME f\n"
                                                                     "24 LOAD_CONST_NONE\n"
                                                                     "25 RETURN_VALUE\n");
    // Entry 0 of the qstr table is the source file.
    EXPECT_EQ(cm.context->constants.qstr_table[0], (qstr_short_t)KO_QSTR__lt_stdin_gt_);
}

// Finds the exact body length at which each kind of jump changes from its two-byte instruction to
// the three-byte one marked \"(long)\". Expectations look for a single listing line, as the
// repeated body would only add noise.
TEST_F(CompileTest, JumpSizes) {
    // Each `x = y` is 4 bytes. A backward jump reaches 64 bytes back in its one-byte form.
    auto body = [](int n) {
        std::string b;
        for (int i = 0; i < n; ++i) {
            b += "    x = y\n";
        }
        return b;
    };
    // Fifteen lines are 60 bytes, so the jump sits at 60 and ends at 62. Distances count from the
    // end of the instruction, so going back to 0 takes 62 bytes, which fits in 64.
    std::string s = code("while True:\n" + body(15));
    EXPECT_NE(s.find("60 JUMP -> 00\n"), std::string::npos) << s;
    // With sixteen lines the jump starts at 64, and even its short form would end at 66, two bytes
    // too far from the start.
    std::string l = code("while True:\n" + body(16));
    EXPECT_NE(l.find("64 JUMP -> 00 (long)\n"), std::string::npos) << l;
    // A signed jump reaches 63 bytes forward in its one-byte form, an unsigned one 127.
    // Each pass sizes forward jumps from the label positions of the pass before, so a jump
    // that would just fit once it is short stays long (the stack-size pass counts every jump
    // as 3 bytes).
    std::string f0 = code("if x:\n" + body(14) + "    z = 1\n" + "y = 1\n");
    // The jump ends at 04, then come 56 bytes of body and 3 for `z = 1`, which puts the target at
    // 63, a distance of 59.
    EXPECT_NE(f0.find("02 POP_JUMP_IF_FALSE -> 63\n"), std::string::npos) << f0;
    std::string f1 = code("if x:\n" + body(15) + "    z = 1\n" + "y = 1\n");
    // This is the case described above: in short form the jump would end at 04 with its target at
    // 67, exactly 63 away. Because the earlier pass counted 3 bytes for it, the long form is kept,
    // and the target is 5 + 60 + 3 = 68.
    EXPECT_NE(f1.find("02 POP_JUMP_IF_FALSE -> 68 (long)\n"), std::string::npos) << f1;
    std::string f2 = code("for i in x:\n" + body(30));
    // FOR_ITER only jumps forward and uses the unsigned form. It ends at 05, STORE_NAME takes it
    // to 07, the body adds 120 bytes and the closing jump 3, so the target is 130, a distance of
    // 125.
    EXPECT_NE(f2.find("03 FOR_ITER -> 130\n"), std::string::npos) << f2;
    EXPECT_NE(f2.find("127 JUMP -> 03 (long)\n"), std::string::npos) << f2;
    std::string f3 = code("for i in x:\n" + body(31));
    // One more line makes the distance 129, above 127. The extra operand byte of the long form
    // shifts everything after it, so the target becomes 8 + 124 + 3 = 135.
    EXPECT_NE(f3.find("03 FOR_ITER -> 135 (long)\n"), std::string::npos) << f3;
}

// Checks each limit from both sides where it can: the largest program that still compiles and the
// next size up. When an encoding changes, the counts here have to move with it.
TEST_F(CompileTest, BytecodeOverflow) {
    // A backward jump of more than 16 K bytes has no encoding.
    std::string src = "while x:\n";
    // 4200 lines of 4 bytes make 16800 bytes of loop body, more than the 16384 that the long jump
    // back can cover.
    for (int i = 0; i < 4200; ++i) {
        src += "    x = y\n";
    }
    std::string e = error(src);
    EXPECT_NE(e.find("bytecode overflow"), std::string::npos) << e;
    // Each source line is 10 characters, newline included, so this removes 200 whole lines. The
    // remaining 4000 take 16000 bytes and the jump fits again.
    src.resize(src.size() - 200 * 10);
    EXPECT_EQ(error(src), "no error");

    // The cell list and the closure count are one byte each, and a jump leaves at most 127
    // handlers: programs past those limits get the same error instead of broken code.
    auto locals = [](int n) {
        // Builds a function whose first n slots are plain locals, so that whatever is appended to
        // it lands on slot numbers chosen by the caller.
        std::string s = "def f():\n";
        for (int i = 0; i < n; ++i) {
            s += "    v" + std::to_string(i) + " = 0\n";
        }
        return s;
    };
    std::string cell = "    c = 1\n    def g():\n        return c\n";
    EXPECT_EQ(error(locals(254) + cell), "no error"); // g is slot 254, the cell 255
    // One more local moves g to slot 255 and the cell to 256, which a single byte cannot hold.
    e = error(locals(255) + cell);
    EXPECT_NE(e.find("bytecode overflow"), std::string::npos) << e;
    // Here the inner function reads all 256 locals of the outer one, so each becomes a cell, and
    // the closure would have to count 256 of them, one more than a byte can express.
    std::string many_free = locals(256) + "    def g():\n        return (";
    for (int i = 0; i < 256; ++i) {
        many_free += "v" + std::to_string(i) + ",";
    }
    e = error(many_free + ")\n");
    EXPECT_NE(e.find("bytecode overflow"), std::string::npos) << e;
    // Nests depth try statements in a loop, with a break at the innermost level that has to leave
    // all of them. For depth 1 it gives `while x:`, `try:`, `break`, `finally:` and `pass`, each
    // at its proper indent.
    auto nested_try = [](int depth) {
        std::string s = "while x:\n";
        std::string indent = "    ";
        for (int i = 0; i < depth; ++i) {
            s += indent + "try:\n";
            indent += "    ";
        }
        s += indent + "break\n";
        // Closes the tries from the inside out. The indent shrinks before the text is added, so
        // that each finally lines up with its own try; the loop body runs exactly depth times.
        for (int i = depth; i-- > 0;) {
            indent.resize(indent.size() - 4);
            s += indent + "finally:\n" + indent + "    pass\n";
        }
        return s;
    };
    // Unpacking counts each side in one byte too.
    auto targets = [](int n) {
        // For n = 2 this gives `a0, a1, *r = x`: n names before the starred one and none after it.
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += "a" + std::to_string(i) + ", ";
        }
        return s + "*r = x\n";
    };
    // 255 names is the largest count that one byte holds, and the next call adds one more.
    EXPECT_EQ(error(targets(255)), "no error");
    e = error(targets(256));
    EXPECT_NE(e.find("bytecode overflow"), std::string::npos) << e;
    // Leaving 127 handlers is accepted and 128 is refused, matching the limit stated above.
    EXPECT_EQ(error(nested_try(127)), "no error");
    e = error(nested_try(128));
    EXPECT_NE(e.find("bytecode overflow"), std::string::npos) << e;
}

// Lowers the stack limit to 16 KB above what is in use at this point, so the result depends on the
// compiler's own recursion and hardly on how deep the test runner already is.
TEST_F(CompileTest, DeepNestingIsAnErrorNotACrash) {
    // The parser takes any depth; compiling recurses on the machine stack, which is checked.
    KO_STATE_THREAD(stack_limit) = ko_stack_usage() + 16 * 1024;
    // A thousand nested lists, far more than 16 KB of stack can carry through the recursive
    // compile.
    std::string src = "x = " + std::string(1000, '[') + "1" + std::string(1000, ']') + "\n";
    std::string e = error(src);
    EXPECT_NE(e.find("maximum recursion depth exceeded"), std::string::npos) << e;
    // Fifty levels still have to compile under the same lowered limit, which shows that the check
    // does not refuse ordinary nesting.
    EXPECT_EQ(error("x = " + std::string(50, '[') + "y" + std::string(50, ']') + "\n"), "no error");
    // Assignment targets recurse on their own.
    std::string target = "a";
    // Wraps the name one level per round: after two rounds the target is [[a]].
    for (int i = 0; i < 1000; ++i) {
        target = "[" + target + "]";
    }
    e = error(target + " = x\n");
    EXPECT_NE(e.find("maximum recursion depth exceeded"), std::string::npos) << e;
}

// Pins the bytes of the table that maps code offsets to source lines, then reads them back through
// ko_bc_get_source_line, so the writer and the reader are checked against each other.
TEST_F(CompileTest, LineTable) {
    ko_compiled_module_t cm;
    std::string err;
    // Line 1000 following line 1 at the same offset: one two-byte entry, 0 bytes, 999 lines.
    ASSERT_TRUE(compile("pass\n" + std::string(998, '\n') + "x = 1\n", &cm, &err)) << err;
    ko_bc_prelude_t pr;
    // Finds the table inside the function's data: line_info and line_end point to its start and
    // one past its last byte, so their difference is its size.
    ko_bc_prelude_decode(cm.rc->fun_data, &pr);
    ASSERT_EQ(pr.line_end - pr.line_info, 2);
    // 0xb0 is binary 1 011 0000: the top bit selects the two-byte form, the next three are the
    // high bits of the line step and the low four are the byte step.
    EXPECT_EQ(pr.line_info[0], 0xb0); // two-byte form, top line bits 0b011, 0 bytes
    // Together with the three high bits this gives 3 * 256 + 231 = 999 lines.
    EXPECT_EQ(pr.line_info[1], 0xe7); // low line bits: 999 = 0x3e7
    EXPECT_EQ(ko_bc_get_source_line(pr.line_info, pr.line_end, 0), 1000u);

    // Small steps use the one-byte form: 3 bytes then one line, and so on; a gap of more
    // than 31 bytes is split.
    std::string src = "x = 1\ny = 2\n\n\nf(";
    for (int i = 0; i < 20; ++i) {
        src += "a,";
    }
    src += ")\nz = 3\n";
    ASSERT_TRUE(compile(src, &cm, &err)) << err;
    EXPECT_EQ(disasm::lines(cm.rc), "3:2 6:5 51:6");
    // Decoded again because pr still points into the code of the first module, and the compile
    // above filled cm with a new one.
    ko_bc_prelude_decode(cm.rc->fun_data, &pr);
    // (3 bytes, 1 line), (3, 3), (31, 0), (14, 1)
    std::string bytes((const char *)pr.line_info, pr.line_end - pr.line_info);
    // One byte holds the byte step in its low five bits and the line step in the two above them:
    // 0x23 is 1 * 32 + 3 and 0x63 is 3 * 32 + 3. The 45-byte gap becomes 0x1f, 31 bytes with no
    // line step, followed by 0x2e, 14 bytes and one line.
    EXPECT_EQ(bytes, std::string("\x23\x63\x1f\x2e"));
    EXPECT_EQ(ko_bc_get_source_line(pr.line_info, pr.line_end, 5), 2u);
    EXPECT_EQ(ko_bc_get_source_line(pr.line_info, pr.line_end, 50), 5u);
    EXPECT_EQ(ko_bc_get_source_line(pr.line_info, pr.line_end, 51), 6u);
}

TEST_F(CompileTest, OptimisationLevels) {
    // The level takes effect while compiling, so it has to be set before the call. From level 1
    // the whole assert disappears, including its condition.
    KO_STATE_VM(ko_optimise_value) = 1;
    EXPECT_EQ(code("assert False\n"), "00 LOAD_CONST_NONE\n"
                                      "01 RETURN_VALUE\n");
    KO_STATE_VM(ko_optimise_value) = 3;
    ko_compiled_module_t cm;
    std::string err;
    ASSERT_TRUE(compile("x = 1\ny = 2\n", &cm, &err));
    EXPECT_EQ(disasm::lines(cm.rc), ""); // no line table at level 3
    // Puts the level back to 0, the value that the other tests' listings and line tables assume.
    KO_STATE_VM(ko_optimise_value) = 0;
}

TEST_F(CompileTest, ReplPrintsExpressions) {
    // With is_repl set, a bare expression becomes the argument of __repl_print__ where a module
    // would just pop it. The sum is folded to 2 before any code is written.
    EXPECT_EQ(code("1 + 1\n", {}, KO_PARSE_SINGLE_INPUT, true), "00 LOAD_NAME __repl_print__\n"
                                                                "02 LOAD_CONST_SMALL_INT 2\n"
                                                                "03 CALL_FUNCTION n=1 nkw=0\n"
                                                                "05 POP_TOP\n"
                                                                "06 LOAD_CONST_NONE\n"
                                                                "07 RETURN_VALUE\n");
    // Evaluation input leaves the value on the stack and returns it, with no pop and no None.
    EXPECT_EQ(code("x + 1\n", {}, KO_PARSE_EVAL_INPUT), "00 LOAD_NAME x\n"
                                                        "02 LOAD_CONST_SMALL_INT 1\n"
                                                        "03 BINARY_OP ADD\n"
                                                        "04 RETURN_VALUE\n");
}

// Without a final newline token (the last line ends in a continuation) an expression still
// compiles to code that returns its value.
TEST_F(CompileTest, ExpressionEndingInContinuation) {
    // The reference is compiled from the plain spelling, so this test stays valid if the encoding
    // changes: the continuation forms only have to give the same code.
    const std::string expected = code("x + 1\n", {}, KO_PARSE_EVAL_INPUT);
    for (const char *src : {"x + 1\\\n", "x + 1\\", "x + \\\n1\\\n"}) {
        EXPECT_EQ(code(src, {}, KO_PARSE_EVAL_INPUT), expected) << src;
    }
}

// Sweeps statement and expression forms for structural correctness instead of exact listings, so a
// new form can be added here with no expected text.
TEST_F(CompileTest, EveryFormCompilesToWellFormedCode) {
    const char *programs[] = {
        "try:\n    f()\nexcept E as e:\n    g(e)\nexcept (A, B):\n    pass\nexcept:\n    raise\n"
        "else:\n    h()\nfinally:\n    k()\n",
        "try:\n    f()\nfinally:\n    return\n",
        "def f():\n    try:\n        return 1\n    finally:\n        print(2)\n",
        "with a, b as (c, d):\n    pass\n",
        "class A(B, metaclass=M):\n    x = 1\n    def f(self):\n        return super().f() + x\n"
        "    @staticmethod\n    def g():\n        return __class__\n",
        "class A:\n    def f(self):\n        return super()\n",
        "@d1\n@d2.e(3)\ndef f(a, b=2, *c, d, e=5, **f):\n    return a, b, c, d, e, f\n",
        "@koru.bytecode\ndef f():\n    pass\n",
        "g = lambda x, y=1, *z, **w: (yield x)\n",
        "def f():\n    yield from g()\n    x = yield\n    return x\n",
        "x = [i * j for i in range(3) if i for j in range(i) if j > 1 if j < 5]\n",
        "x = {k: v for k, v in d.items()}\ny = {v for v in s}\nz = (v for v in s)\n",
        "def f(n):\n    return sum(i for i in range(n))\n",
        "def f():\n    x = 1\n    def g():\n        nonlocal x\n        x += 1\n        def h():\n "
        "           return x\n        return h\n    return g\n",
        "def f():\n    global y\n    y = 2\n    del y\n",
        "def f():\n    return [y := i for i in r], y\n",
        "[y := i for i in r]\n",
        "if (n := len(a)) > 10:\n    print(n)\n",
        "a, b, *c = d\n[e, f] = g\n(h, i) = j\nk, = l\n[] = m\n",
        "x.y += 1\nz[1:2] = w\ndel z[::2]\n",
        "x = a if b else c\ny = not a or b and c\nz = a < b < c < d\n",
        "x = 1 if a and b or c else 2\nwhile a or b:\n    pass\nwhile not a:\n    break\n",
        "for i in range(3):\n    if i:\n        continue\n    break\nelse:\n    pass\n",
        "for i in range(a, b):\n    for j in range(i, 10, 2):\n        break\n    else:\n        "
        "continue\n",
        "for a, b in x:\n    pass\nelse:\n    z()\n",
        "import a, b.c as d, e.f\nfrom . import g\nfrom ...h.i import j as k, l\nfrom m import (n, "
        "o,)\n",
        "f(a, *b, c, *d, e=1, **g, h=2)\n",
        "x = {}\ny = {1: 2}\nz = []\nw = ()\nv = {1}\nu = [1, 2, 3]\nt = (a,)\n",
        "x = a[1, 2:3, ::4]\ny = a[...]\nz = ...\n",
        "assert x\nassert y, z\n",
        "raise E from F\n",
        "x = 2 ** -1\ny = ~a\nz = -b\nw = +c\nv = a @ b\nu = a // b % c\n",
        "x = 'a' 'b'\ny = b'c'\nz = f'{a}{b!r:>{c}}'\n",
        "def f(*, a, b=1):\n    pass\n",
        "x: int = 1\ndef f():\n    y: int\n    return y\n",
        "def f():\n    try:\n        pass\n    except E as e:\n        return e\n",
        "while True:\n    try:\n        with a:\n            break\n    except:\n        "
        "continue\n",
        "class A:\n    class B:\n        def f(self):\n            return B\n",
        "def f():\n    def g(a=lambda: x):\n        pass\n    x = 1\n",
        "if True:\n    a()\nelif b:\n    c()\nelse:\n    d()\n",
        "if a:\n    pass\nelif False:\n    b()\nelif True:\n    c()\nelse:\n    d()\n",
    };
    for (const char *src : programs) {
        ko_compiled_module_t cm;
        std::string err;
        // Asserted because the structure check needs a compiled module; the source is printed to
        // tell which program was refused.
        ASSERT_TRUE(compile(src, &cm, &err)) << err << "\nsource:\n" << src;
        // The checker describes what it finds wrong as text, so an empty string means it has
        // nothing to report.
        EXPECT_EQ(disasm::check_well_formed(cm.rc), "") << "source:\n" << src;
    }
}

// The same blocks are checked on the board, so both targets write the same bytes.
TEST_F(CompileTest, BlocksMatchTheSharedTable) {
    for (const auto &c : compile_cases::blocks) {
        ko_compiled_module_t cm;
        std::string err;
        ASSERT_TRUE(compile(compile_cases::programs[c.program], &cm, &err)) << err;
        const ko_raw_code_t *rc = cm.rc;
        // Follows the first child depth times, so depth 0 is the module itself. A program with too
        // little nesting ends the walk with null, which the assertion below reports before rc is
        // used.
        for (unsigned d = 0; rc != nullptr && d < c.depth; ++d) {
            rc = rc->n_children ? rc->children[0] : nullptr;
        }
        ASSERT_NE(rc, nullptr);
        // Both strings are built with explicit lengths, because the data may contain zero bytes
        // that would end a C string early. A difference in length therefore fails as well.
        EXPECT_EQ(std::string((const char *)rc->fun_data, rc->fun_data_len),
                  std::string((const char *)c.bytes, c.len))
            << "program " << (int)c.program << " depth " << (int)c.depth;
    }
}

TEST_F(CompileTest, SyntaxErrors) {
    const Case cases[] = {
        {"x = 1\nbreak\n", "SyntaxError: 'break'/'continue' outside loop @2"},
        {"yield 1\n", "SyntaxError: 'yield' outside function @1"},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n",
         "SyntaxError: default 'except' must be last @3"},
        {"\nf() = 1\n", "SyntaxError: can't assign to expression @2"},
        {"a + 1 += 2\n", "SyntaxError: can't assign to expression @1"},
        {"del f()\n", "SyntaxError: can't delete expression @1"},
        {"del [a, b]\n", "SyntaxError: can't delete expression @1"},
        {"*a, *b = c\n", "SyntaxError: multiple *x in assignment @1"},
        {"x = *a\n", "SyntaxError: *x must be assignment target @1"},
        {"def f(a=1, b):\n    pass\n",
         "SyntaxError: non-default argument follows default argument @1"},
        {"f(**d, x)\n", "SyntaxError: positional arg after ** @1"},
        {"f(x=1, y)\n", "SyntaxError: positional arg after keyword arg @1"},
        {"f(**d, *a)\n", "SyntaxError: * arg after ** @1"},
        {"f(a.b=1)\n", "SyntaxError: LHS of keyword arg must be an id @1"},
        {"class A:\n    def f():\n        super().g()\n",
         "SyntaxError: super() can't find self @3"},
        {"@koru.native\ndef f():\n    pass\n", "SyntaxError: invalid koru decorator @1"},
        {"def f(a, a):\n    pass\n", "SyntaxError: argument name reused @1"},
        {"def f(**k, a):\n    pass\n", "SyntaxError: invalid syntax @1"},
        {"nonlocal x\n", "SyntaxError: can't declare nonlocal in outer code @1"},
        {"def f():\n    x = 1\n    global x\n", "SyntaxError: identifier redefined as global @3"},
        {"def f():\n    nonlocal y\n", "SyntaxError: no binding for nonlocal found @2"},
        {"def f():\n    x = 1\n    def g():\n        x = 2\n        nonlocal x\n",
         "SyntaxError: identifier redefined as nonlocal @5"},
        {"x = {a: 1, b}\n", "SyntaxError: invalid syntax @1"},
        {"f(x) := 1\n", "SyntaxError: invalid syntax @1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(error(c.src), c.code) << "source:\n" << c.src;
    }
    // A call's operand holds at most 255 positional and 255 keyword arguments.
    std::string args, kwargs;
    // Builds 256 positional and 256 keyword arguments, one above the limit of each kind. The
    // keyword names are numbered so that all are different.
    for (int i = 0; i < 256; ++i) {
        args += "1,";
        kwargs += "k" + std::to_string(i) + "=1,";
    }
    EXPECT_EQ(error("x = 1\nf(" + args + ")\n"), "SyntaxError: too many args @2");
    EXPECT_EQ(error("f(" + kwargs + ")\n"), "SyntaxError: too many args @1");
    // Dropping the first two characters removes one \"1,\" and leaves 255 arguments, the most that
    // are accepted.
    EXPECT_EQ(error("f(" + args.substr(2) + ")\n"), "no error");
    // def f(a=1, *, b) is fine.
    EXPECT_EQ(error("def f(a=1, *, b):\n    pass\n"), "no error");
}

} // namespace
