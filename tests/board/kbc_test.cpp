// Precompiled modules on the board (Thumb code, soft floats): a file that the host's kbc-cross
// wrote from a fixture module of about 300 lines loads into the very tables and byte-identical
// code that compiling the fixture on the board gives, and runs to the same result; and what
// loading costs against compiling, in instructions and in heap left in use.
#include "board_test.h"

#include <cstdio>
#include <cstring>

#include "genhdr/kbc_fixture_image.generated.h"
#include "genhdr/kbc_fixture_source.generated.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/run_loop.h"
#include "supervisor/shared/stack.h"

namespace {

// Volatile makes each read go to the counter. Otherwise the compiler could reuse an earlier value
// and the measured difference would be zero.
volatile uint32_t *const tick_counter = reinterpret_cast<volatile uint32_t *>(0x40001000);

struct sink {
    char buf[640];
    size_t len;
};

// Print callback that appends to the sink. At most 639 characters are kept and the rest is dropped
// without an error, which leaves room for the terminator written after each call.
void sink_strn(void *data, const char *str, size_t len) {
    sink *s = static_cast<sink *>(data);
    while (len-- && s->len < sizeof s->buf - 1) {
        s->buf[s->len++] = *str++;
    }
    s->buf[s->len] = 0;
}

// The result points into the sink and holds until the same sink is printed to again. Comparing two
// texts therefore takes two sinks.
const char *printed(sink *s, ko_obj_t o, ko_print_kind_t kind) {
    s->len = 0;
    s->buf[0] = 0;
    ko_print_t print = {s, sink_strn};
    ko_obj_print_helper(&print, o, kind);
    return s->buf;
}

// The context comes from the VM's heap, so start_ko must have run. Its globals are the main dict,
// so a name the fixture assigns at top level can be found there afterwards by ko_load_global.
ko_module_context_t *main_context() {
    auto *context = m_new0(ko_module_context_t, 1);
    context->module.base.type = &ko_type_module;
    context->module.globals = &KO_STATE_VM(dict_main);
    return context;
}

// The fixture as a compiled module: from its source, or from the file kbc-cross wrote.
void compile_fixture(ko_compiled_module_t *cm) {
    *cm = {main_context(), nullptr, 0, 0};
    ko_lexer_t *lex =
        ko_lexer_new_from_str_len(qstr_from_str("kbc_fixture.py"), (const char *)kbc_fixture_source,
                                  kbc_fixture_source_len, 0);
    // Parsing and compiling can raise, so callers hold an nlr buffer around this function, as they
    // do around load_fixture.
    ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
    ko_compile_to_raw_code(&tree, qstr_from_str("kbc_fixture.py"), false, cm);
}

void load_fixture(ko_compiled_module_t *cm) {
    *cm = {main_context(), nullptr, 0, 0};
    ko_reader_t reader;
    ko_reader_new_mem(&reader, kbc_fixture_image, kbc_fixture_image_len, 0);
    ko_raw_code_load(&reader, cm);
}

// Lengths are compared before memcmp, so neither buffer is read past its end, and child counts
// before the children are walked. Children are matched by position and compared recursively, so
// nested functions must also come in the same order.
bool same_code(const ko_raw_code_t *a, const ko_raw_code_t *b) {
    if (a->kind != b->kind || a->is_generator != b->is_generator ||
        a->fun_data_len != b->fun_data_len || a->n_children != b->n_children ||
        memcmp(a->fun_data, b->fun_data, a->fun_data_len) != 0) {
        return false;
    }
    for (size_t i = 0; i < a->n_children; i++) {
        if (!same_code(a->children[i], b->children[i])) {
            return false;
        }
    }
    return true;
}

// Static, so that 1288 bytes of text buffers stay off the stack.
sink text_a, text_b;

// One interpreter pass that makes the module (from source or file), runs it, and records the
// value of `result`, the instructions each step took and the heap left in use afterwards.
struct outcome {
    // A copy of the text, because both passes print into text_a and the first result is still
    // needed after the second pass.
    char result[640];
    uint32_t make_instructions, run_instructions;
    size_t heap_used;
};

uint32_t instructions_since(uint32_t ticks) {
    return (uint32_t)((uint64_t)(*tick_counter - ticks) * 100000000 / 32768);
}

// Each call starts the VM and cleans it up again, so neither pass finds objects of the other on
// its heap. Both the normal and the raising path reach the cleanup at the end.
void run_fixture(bool from_file, outcome *o) {
    start_ko();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_compiled_module_t cm;
        uint32_t t = *tick_counter;
        if (from_file) {
            load_fixture(&cm);
        } else {
            compile_fixture(&cm);
        }
        o->make_instructions = instructions_since(t);
        t = *tick_counter;
        // Turns the raw code into a function and calls it without arguments, which executes the
        // module body and so sets `result`.
        ko_call_function_0(ko_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
        o->run_instructions = instructions_since(t);
        // Without this collection the count would include garbage from compiling or loading, not
        // just what is still reachable.
        gc_collect();
        gc_info_t info;
        gc_info(&info);
        o->heap_used = info.used;
        // The text has to be copied out before cleanup_after_vm ends the VM that owns the object.
        // The global lookup raises if the name is missing, so it stays inside the nlr block.
        strcpy(o->result, printed(&text_a, ko_load_global(qstr_from_str("result")), PRINT_STR));
        nlr_pop();
    } else {
        // The leading mark tells an exception's text from a real result, which begins with a
        // bracket.
        strcpy(o->result, "!");
        strcat(o->result, printed(&text_a, (ko_obj_t)nlr.ret_val, PRINT_EXC));
    }
    cleanup_after_vm(KO_OBJ_NULL);
}

outcome from_source, from_file;

} // namespace

BOARD_TEST(loaded_file_holds_what_the_board_compiles) {
    port_heap_init();
    stack_init();
    start_ko();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Both modules are made in the same VM run, so a name has the same qstr number in each and
        // the tables can be compared number by number.
        ko_compiled_module_t compiled, loaded;
        compile_fixture(&compiled);
        load_fixture(&loaded);
        BT_CHECK_EQ(loaded.n_qstr, compiled.n_qstr);
        BT_CHECK_EQ(loaded.n_obj, compiled.n_obj);
        // Bounded by both counts, so that a difference in length, reported above, does not lead to
        // reading past the shorter table.
        for (size_t i = 0; i < compiled.n_qstr && i < loaded.n_qstr; i++) {
            BT_CHECK_EQ(loaded.context->constants.qstr_table[i],
                        compiled.context->constants.qstr_table[i]);
        }
        for (size_t i = 0; i < compiled.n_obj && i < loaded.n_obj; i++) {
            ko_obj_t a = compiled.context->constants.obj_table[i];
            ko_obj_t b = loaded.context->constants.obj_table[i];
            BT_CHECK(ko_obj_get_type(a) == ko_obj_get_type(b));
            // A constant held in the word itself must match exactly. One that is a heap object has
            // a different address in each module, so it can only be compared by type and printed
            // form.
            if (!ko_obj_is_obj(a)) {
                BT_CHECK_EQ(b, a); // floats and small ints: the same word, read by the board
            }
            if (strcmp(printed(&text_a, a, PRINT_REPR), printed(&text_b, b, PRINT_REPR)) != 0) {
                board_test_fail(__FILE__, __LINE__, "constants differ");
                board_test_print(text_a.buf);
                board_test_print(" / ");
                board_test_print(text_b.buf);
                board_test_print("\r\n");
            }
        }
        BT_CHECK(same_code(compiled.rc, loaded.rc));
        nlr_pop();
    } else {
        // Anything raised while compiling, loading or comparing ends here and fails the test with
        // the exception's text.
        board_test_fail(__FILE__, __LINE__, printed(&text_a, (ko_obj_t)nlr.ret_val, PRINT_EXC));
    }
    cleanup_after_vm(KO_OBJ_NULL);
}

BOARD_TEST(loaded_file_runs_like_its_source) {
    // Taken before the first VM start and compared after the second cleanup. A block that either
    // pass failed to return would reduce the largest free size.
    size_t free_before = port_heap_get_largest_free_size();
    run_fixture(false, &from_source);
    run_fixture(true, &from_file);
    // Two passes that fail in the same way would have equal texts. Requiring a list's opening
    // bracket rules that out, since a failed pass starts with an exclamation mark.
    BT_CHECK(from_source.result[0] == '[');
    if (strcmp(from_source.result, from_file.result) != 0) {
        board_test_fail(__FILE__, __LINE__, "results differ");
        board_test_print(from_source.result);
        board_test_print("\r\n");
        board_test_print(from_file.result);
        board_test_print("\r\n");
    }
    BT_CHECK_EQ(port_heap_get_largest_free_size(), free_before);

    char line[160];
    snprintf(line, sizeof(line),
             "  %u-byte source: compiled in about %lu instructions, run in %lu, heap in use "
             "after %u bytes\r\n",
             kbc_fixture_source_len, (unsigned long)from_source.make_instructions,
             (unsigned long)from_source.run_instructions, (unsigned)from_source.heap_used);
    board_test_print(line);
    snprintf(line, sizeof(line),
             "  %u-byte .kbc file: loaded in about %lu instructions, run in %lu, heap in use "
             "after %u bytes\r\n",
             kbc_fixture_image_len, (unsigned long)from_file.make_instructions,
             (unsigned long)from_file.run_instructions, (unsigned)from_file.heap_used);
    board_test_print(line);
}
