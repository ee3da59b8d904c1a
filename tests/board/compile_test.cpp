// The compiler on the board (Thumb code): the function blocks it writes for a few programs are
// byte for byte those of the host build, so compiled code and precompiled files do not depend on
// where they were made; and what compiling a module costs in instructions.
#include "board_core.h"
#include "board_test.h"

#include <cstdio>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/stack.h"

namespace {

// Shared by both tests. Each core_up starts over on it, so raw code from an earlier compile must
// not be used afterwards.
alignas(16) uint8_t heap[48 * 1024];

void core_up() {
    board_core_up(heap, sizeof(heap));
}

// Compiles src as a module; null when it raises.
const ko_raw_code_t *compile(const char *src) {
    ko_compiled_module_t cm = {m_new0(ko_module_context_t, 1), nullptr, 0, 0};
    nlr_buf_t nlr;
    // Zero means the handler is now set; an exception raised during parsing or compiling comes
    // back here with a non-zero value.
    if (nlr_push(&nlr) != 0) {
        return nullptr;
    }
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, src, strlen(src), 0);
    ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
    ko_compile_to_raw_code(&tree, KO_QSTR__lt_stdin_gt_, false, &cm);
    // The handler refers to nlr in this stack frame, so it has to be removed before the function
    // returns.
    nlr_pop();
    return cm.rc;
}

} // namespace

#include "tests/unit/compile_blocks.inc"

namespace {

using compile_cases::block_case;
using compile_cases::blocks;
using compile_cases::programs;

// Volatile, so that both readings around a compile really access the counter. It runs at 32768
// counts per second, as the conversion below assumes.
volatile uint32_t *const tick_counter = reinterpret_cast<volatile uint32_t *>(0x40001000);

} // namespace

BOARD_TEST(compiled_blocks_match_the_host_build) {
    for (const block_case &c : blocks) {
        core_up();
        const ko_raw_code_t *rc = compile(programs[c.program]);
        BT_CHECK(rc != nullptr);
        // Follows the first child at each level: depth 0 is the module's own block, depth 1 its
        // first nested one. Running out of children gives null, which the next check reports.
        for (unsigned d = 0; rc != nullptr && d < c.depth; ++d) {
            rc = rc->n_children ? rc->children[0] : nullptr;
        }
        BT_CHECK(rc != nullptr);
        if (rc == nullptr) {
            continue;
        }
        BT_CHECK_EQ(rc->fun_data_len, (uint32_t)c.len);
        // Bytes are compared only when the lengths agree, so memcmp stays within both blocks; a
        // length mismatch has already been recorded above.
        if (rc->fun_data_len == c.len && memcmp(rc->fun_data, c.bytes, c.len) != 0) {
            board_test_fail(__FILE__, __LINE__, "block bytes differ");
            board_test_print("    ");
            board_test_print(programs[c.program]);
        }
        // Comes after the last use of rc, whose data lives in this heap.
        gc_deinit();
    }
}

// Sets no limit on the cost: the test fails only if the source does not compile, and the figure is
// just printed.
BOARD_TEST(compiling_a_module_costs) {
    core_up();
    // About sixty lines of assorted statements.
    static const char src[] =
        "def fib(n):\n    a, b = 0, 1\n    for i in range(n):\n        a, b = b, a + b\n    return "
        "a\n"
        "class Point:\n    def __init__(self, x, y):\n        self.x = x\n        self.y = y\n"
        "    def norm(self):\n        return (self.x ** 2 + self.y ** 2) ** 0.5\n"
        "def walk(items):\n    total = 0\n    for it in items:\n        try:\n            total += "
        "it\n"
        "        except TypeError:\n            continue\n        finally:\n            pass\n"
        "    return total\n"
        "squares = [i * i for i in range(10) if i % 2]\n"
        "table = {k: v for k, v in zip('abc', range(3))}\n"
        "with open('x') as f:\n    data = f.read()\n"
        "while squares:\n    squares.pop()\n    if len(squares) < 2:\n        break\n";
    uint32_t t = *tick_counter;
    const ko_raw_code_t *rc = compile(src);
    // Unsigned subtraction stays right across one wrap of the counter: from 0xFFFFFFF0 to 0x10 is
    // 0x20 ticks.
    uint32_t ticks = *tick_counter - t;
    BT_CHECK(rc != nullptr);
    char line[96];
    // One tick stands for about 3051 instructions. The product needs 64 bits, since 43 ticks
    // already overflow 32.
    snprintf(line, sizeof(line), "  compiling %u bytes of source: about %lu instructions\r\n",
             (unsigned)(sizeof(src) - 1), (unsigned long)((uint64_t)ticks * 100000000 / 32768));
    board_test_print(line);
    gc_deinit();
}
