// The interpreter on the board itself: small programs compiled and run on the Cortex-M0+,
// exercising what differs from the host (the Thumb non-local return, register and stack
// scanning of the collector, the stack limits, soft floats, the port heap's heap areas).
#include "board_test.h"

#include <cstring>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/run_loop.h"
#include "supervisor/shared/stack.h"

namespace {

struct sink {
    char buf[96];
    size_t len;
};

void sink_strn(void *data, const char *str, size_t len) {
    sink *s = static_cast<sink *>(data);
    while (len-- && s->len < sizeof s->buf - 1)
        s->buf[s->len++] = *str++;
    s->buf[s->len] = 0;
}

// Runs `src` in a fresh interpreter and returns str(result) (or the exception that escaped,
// printed as "!Type: message").
const char *run(const char *src) {
    static sink out;
    out.len = 0;
    out.buf[0] = 0;
    ko_print_t print = {&out, sink_strn};
    start_ko();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_lexer_t *lex =
            ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, src, std::strlen(src), 0);
        ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
        ko_obj_t fun = ko_compile(&tree, KO_QSTR__lt_stdin_gt_, false);
        ko_call_function_0(fun);
        ko_obj_print_helper(&print, ko_load_global(qstr_from_str("result")), PRINT_STR);
        nlr_pop();
    } else {
        sink_strn(&out, "!", 1);
        ko_obj_print_helper(&print, static_cast<ko_obj_t>(nlr.ret_val), PRINT_EXC);
    }
    cleanup_after_vm(KO_OBJ_NULL);
    return out.buf;
}

// Runs `src`, which is to raise, and ends the pass with the exception as the run loop does;
// returns the traceback text kept for the next pass (NULL when none was kept).
const char *run_to_traceback(const char *src) {
    start_ko();
    ko_obj_t exc = KO_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_lexer_t *lex =
            ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, src, std::strlen(src), 0);
        ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
        ko_call_function_0(ko_compile(&tree, KO_QSTR__lt_stdin_gt_, false));
        nlr_pop();
    } else {
        exc = static_cast<ko_obj_t>(nlr.ret_val);
    }
    cleanup_after_vm(exc);
    return prev_traceback_string;
}

void check_run(const char *file, int line, const char *src, const char *expected) {
    const char *got = run(src);
    if (std::strcmp(got, expected) != 0) {
        board_test_fail(file, line, src);
        board_test_print("    expected: ");
        board_test_print(expected);
        board_test_print("\r\n    got:      ");
        board_test_print(got);
        board_test_print("\r\n");
    }
}
#define CHECK_RUN(src, expected) check_run(__FILE__, __LINE__, src, expected)

} // namespace

BOARD_TEST(programs_run_on_the_board) {
    port_heap_init();
    stack_init();
    size_t free_before = port_heap_get_largest_free_size();
    CHECK_RUN("result = 6 * 7", "42");
    CHECK_RUN("result = 2 ** 100 % 1000007", "698635");
    CHECK_RUN("result = 1.5 * 3", "4.5");
    CHECK_RUN("def f(n):\n    return n and n + f(n - 1)\nresult = f(20)", "210");
    CHECK_RUN("result = [x * x for x in range(5)]", "[0, 1, 4, 9, 16]");
    CHECK_RUN("d = {'a': 1}\nd['b'] = 2\nresult = sorted(d.items())", "[('a', 1), ('b', 2)]");
    CHECK_RUN("try:\n    1 // 0\nexcept ZeroDivisionError as e:\n    result = 'caught'", "caught");
    CHECK_RUN("def g():\n    yield 1\n    yield 2\nresult = sum(g())", "3");
    CHECK_RUN("result = 1 // 0", "!ZeroDivisionError: division by zero");
    BT_CHECK_EQ(port_heap_get_largest_free_size(), free_before);
}

BOARD_TEST(collector_keeps_what_registers_and_stack_hold) {
    // Enough garbage to collect many times over in an 8 KiB first heap area, while live
    // objects are held only by locals (registers and the machine stack).
    CHECK_RUN("keep = [str(i) for i in range(20)]\n"
              "for i in range(300):\n"
              "    junk = [i] * 20\n"
              "result = ','.join(keep[::5])",
              "0,5,10,15");
}

BOARD_TEST(deep_recursion_is_stopped_by_the_limits) {
    // Python calls use the value stack; printing nested lists recurses on the machine stack.
    CHECK_RUN("def f(n):\n    return f(n + 1)\n"
              "try:\n    f(0)\nexcept RuntimeError as e:\n    result = e",
              "pystack exhausted");
    CHECK_RUN("a = []\nfor i in range(2000):\n    a = [a]\n"
              "try:\n    str(a)\nexcept RuntimeError as e:\n    result = e",
              "maximum recursion depth exceeded");
    BT_CHECK(stack_ok()); // the guard word below the limit was never reached
}

BOARD_TEST(traceback_text_survives_the_pass) {
    size_t free_before = port_heap_get_largest_free_size();
    const char *text = run_to_traceback("def f():\n    raise ValueError('boom')\nf()");
    BT_CHECK(text != nullptr);
    if (text) {
        BT_CHECK(std::strcmp(text, "Traceback (most recent call last):\n"
                                   "  File \"<stdin>\", line 3, in <module>\n"
                                   "  File \"<stdin>\", line 2, in f\n"
                                   "ValueError: boom\n") == 0);
    }
    // An exception whose text cannot be printed leaves no text, and the board goes on.
    text = run_to_traceback("class X:\n"
                            "    def __str__(self):\n"
                            "        raise KeyError('inner')\n"
                            "raise ValueError(X())");
    BT_CHECK(text == nullptr);
    start_ko();
    cleanup_after_vm(KO_OBJ_NULL);
    BT_CHECK_EQ(port_heap_get_largest_free_size(), free_before);
}
