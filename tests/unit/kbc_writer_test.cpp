// The .kbc writer of kbc-cross against the loader: modules compiled here, written, and loaded
// back in a fresh interpreter must give the same constant tables and byte-identical raw code
// trees, and running them must print what running the source prints (a table of snippets for
// every constant kind and scope kind, then every program of the Python corpus). Float constants
// are stored as text that reads back to the same value word; what the format cannot hold is
// refused instead of being written. Every program the compiler compiles (the .py files under
// tests/ and the parser's fuzz seeds, and a table of ways to leave handlers) passes the
// loader's checks of its blocks, including how deep their stacks grow.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/stack.h"
#include "tests/unit/console_capture.h"
#include "tools/kbc-cross/kbc_writer.h"

namespace {

class KbcWriterTest : public ::testing::Test {
  protected:
    alignas(16) static inline uint8_t heap_mem[512 * 1024];
    alignas(16) static inline uint8_t pystack_mem[8 * 1024];

    static void SetUpTestSuite() {
        console_output_of([] { serial_early_init(); }); // the console's set-up output
    }
    void SetUp() override { fresh(); }
    void TearDown() override { gc_deinit(); }

    static void fresh() {
        stack_init(); // the guard word that subscription checks
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        // The port's machine stack and its limit, as a program run gets them.
        ko_stack_ctrl_init();
        ko_stack_set_top(port_stack_get_top());
        ko_stack_set_limit(
            (size_t)((uint8_t *)port_stack_get_top() - (uint8_t *)port_stack_get_limit()) -
            KESTRELFS_EXCEPTION_STACK_SIZE);
        ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
        ko_init();
    }

    static std::string printed(ko_obj_t o, ko_print_kind_t kind) {
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 32, &print);
        ko_obj_print_helper(&print, o, kind);
        return std::string(vstr.buf, vstr.len);
    }

    static ko_module_context_t *main_context() {
        auto *context = m_new0(ko_module_context_t, 1);
        context->module.base.type = &ko_type_module;
        context->module.globals = &KO_STATE_VM(dict_main);
        return context;
    }

    // Compiles src into cm; "" or the error as printed.
    static std::string compile(const std::string &src, ko_compiled_module_t *cm) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            *cm = {main_context(), nullptr, 0, 0};
            ko_lexer_t *lex =
                ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
            ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
            ko_compile_to_raw_code(&tree, KO_QSTR__lt_stdin_gt_, false, cm);
            nlr_pop();
            return "";
        }
        return printed((ko_obj_t)nlr.ret_val, PRINT_EXC);
    }

    // Writes cm; the image, or "" with *refused set when the writer refuses.
    static std::vector<uint8_t> write(const ko_compiled_module_t *cm, std::string *refused) {
        vstr_t out;
        vstr_init(&out, 64);
        const char *err = kbc_write_module(cm, &out);
        *refused = err == nullptr ? "" : err;
        return err == nullptr ? std::vector<uint8_t>(out.buf, out.buf + out.len)
                              : std::vector<uint8_t>();
    }

    // Loads an image into cm; "" or the error as printed.
    static std::string load(const std::vector<uint8_t> &image, ko_compiled_module_t *cm) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            *cm = {main_context(), nullptr, 0, 0};
            ko_reader_t reader;
            ko_reader_new_mem(&reader, image.data(), image.size(), 0);
            ko_raw_code_load(&reader, cm);
            nlr_pop();
            return "";
        }
        return printed((ko_obj_t)nlr.ret_val, PRINT_EXC);
    }

    // Printing an exception runs its __str__, which may raise in turn.
    static void print_exception(ko_obj_t exc) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ko_obj_print_exception(&ko_plat_print, exc);
            nlr_pop();
        } else {
            ko_printf(&ko_plat_print, "(the exception's text raised %s)\n",
                      ko_obj_get_type_str((ko_obj_t)nlr.ret_val));
        }
    }

    // Runs the module code as the main program; what it printed, then the traceback if it raised.
    static std::string run(const ko_compiled_module_t *cm) {
        return console_output_of([cm] {
            nlr_buf_t nlr;
            if (nlr_push(&nlr) == 0) {
                ko_globals_set(cm->context->module.globals);
                ko_locals_set(cm->context->module.globals);
                ko_call_function_0(ko_make_function_from_proto_fun(cm->rc, cm->context, nullptr));
                nlr_pop();
            } else {
                print_exception((ko_obj_t)nlr.ret_val);
            }
        });
    }

    // Differences between two raw code trees, "" when byte-identical.
    static std::string compare_code(const ko_raw_code_t *a, const ko_raw_code_t *b,
                                    const std::string &at) {
        if (a->kind != b->kind || a->is_generator != b->is_generator ||
            a->is_async != b->is_async) {
            return at + ": kind or flags differ";
        }
        if (a->fun_data_len != b->fun_data_len ||
            memcmp(a->fun_data, b->fun_data, a->fun_data_len) != 0) {
            return at + ": function blocks differ";
        }
        if (a->n_children != b->n_children) {
            return at + ": children differ";
        }
        for (size_t i = 0; i < a->n_children; i++) {
            std::string d =
                compare_code(a->children[i], b->children[i], at + "/" + std::to_string(i));
            if (!d.empty()) {
                return d;
            }
        }
        return "";
    }

    // What the source prints, run from source and run from its written and reloaded image; the
    // image is loaded in a fresh interpreter, so no name it uses is interned beforehand.
    struct RoundTrip {
        std::string error; // a step that failed
        std::string from_source, from_image;
    };
    static RoundTrip round_trip(const std::string &src) {
        RoundTrip r;
        fresh();
        ko_compiled_module_t cm;
        r.error = compile(src, &cm);
        if (!r.error.empty()) {
            r.error = "compile: " + r.error;
            return r;
        }
        std::string refused;
        std::vector<uint8_t> image = write(&cm, &refused);
        if (!refused.empty()) {
            r.error = "write: " + refused;
            return r;
        }
        // Each run in an interpreter of its own, after the same steps.
        gc_deinit();
        fresh();
        r.error = compile(src, &cm);
        if (!r.error.empty()) {
            r.error = "compile again: " + r.error;
            return r;
        }
        r.from_source = run(&cm);

        gc_deinit();
        fresh();
        ko_compiled_module_t loaded;
        r.error = load(image, &loaded);
        if (!r.error.empty()) {
            r.error = "load: " + r.error;
            return r;
        }
        r.from_image = run(&loaded);
        return r;
    }
};

// Snippets covering each constant kind of the file, each kind of scope, and names inside and
// outside the fixed pool.
const char *const kSnippets[] = {
    "print(None, True, False, ..., Ellipsis)\n",
    "print('a short name', 'append', '', 'x' * 3)\n",
    "s = 'a string constant long enough not to be interned at all, with \\u00e9 and \\U0001F600'\n"
    "print(s, len(s))\n",
    "print(b'', b'\\x00\\xff bytes', len(b'\\x00abc'))\n",
    "print(b'' is b'', bytes() == b'')\n",
    "print(12345678901234567890, -98765432109876543210 * 3, 2 ** 100, -2**30, 2**30 - 1, 2**30)\n",
    "print(1.5, -0.0, 0.0, 1e38, 3.4028235e38, 1e-45, 1e39, -1e39, 0.1, 1/3, 2.5e-10)\n",
    "x = float('nan'); y = 1e999 - 1e999\nprint(x != x, y != y, 1e999)\n",
    "t = (1, 'two', 3.0, (4, (5, b'six')), None, True, ..., 10**20)\nprint(t, t[3][1][1])\n",
    "def f(a, b=2, *args, c, d=4, **kw):\n    return (a, b, args, c, d, sorted(kw.items()))\n"
    "print(f(1, c=3), f(1, 2, 3, c=5, e=6))\n",
    "def outer():\n    x = 1\n    def inner():\n        nonlocal x\n        x += 1\n        return "
    "x\n"
    "    return inner\ng = outer()\nprint(g(), g())\n",
    "def gen(n):\n    for i in range(n):\n        yield i * i\n    return 'done'\n"
    "print(list(gen(5)), [x for x in gen(3)], {x: 1 for x in 'ab'}, {x for x in (1, 1, 2)})\n"
    "print(sum(x for x in range(10)))\n",
    "class A:\n    k = 'class attr'\n    def __init__(self, v):\n        self.v = v\n"
    "    def __repr__(self):\n        return 'A(%r)' % (self.v,)\nclass B(A):\n    def m(self):\n"
    "        return super().__repr__() + self.k\nprint(B(3).m(), [A(i) for i in range(2)])\n",
    "f = lambda x, y=1.25: x * y\nprint(f(2), (lambda: 'nested')())\n",
    "try:\n    1 / 0\nexcept ZeroDivisionError as e:\n    print('caught', e)\nfinally:\n    "
    "print('finally')\n",
    "def deep():\n    raise ValueError('from a loaded function')\ndef mid():\n    deep()\nmid()\n",
    "import sys\nprint(__name__, type(sys).__name__)\n",
    "X = const(5)\n_Y = const(2 ** 40)\nprint(X, _Y, 'utf-8', '__init__', 'zip', 'a very rare name "
    "xyz')\n",
};

TEST_F(KbcWriterTest, ReloadedImageHasTheSameTablesAndCode) {
    for (const char *src : kSnippets) {
        fresh();
        ko_compiled_module_t cm;
        ASSERT_EQ(compile(src, &cm), "") << src;
        std::string refused;
        std::vector<uint8_t> image = write(&cm, &refused);
        ASSERT_EQ(refused, "") << src;
        ASSERT_GE(image.size(), 4u);
        EXPECT_EQ(image[0], 0x56);
        EXPECT_EQ(image[1], 6);
        EXPECT_EQ(image[2], 3);
        EXPECT_EQ(image[3], 31);

        ko_compiled_module_t loaded;
        ASSERT_EQ(load(image, &loaded), "") << src;
        ASSERT_EQ(loaded.n_qstr, cm.n_qstr) << src;
        ASSERT_EQ(loaded.n_obj, cm.n_obj) << src;
        for (size_t i = 0; i < cm.n_qstr; i++) {
            EXPECT_EQ(loaded.context->constants.qstr_table[i], cm.context->constants.qstr_table[i])
                << src << " qstr " << i;
        }
        for (size_t i = 0; i < cm.n_obj; i++) {
            ko_obj_t a = cm.context->constants.obj_table[i];
            ko_obj_t b = loaded.context->constants.obj_table[i];
            EXPECT_EQ(ko_obj_get_type(a), ko_obj_get_type(b)) << src << " obj " << i;
            EXPECT_EQ(printed(a, PRINT_REPR), printed(b, PRINT_REPR)) << src << " obj " << i;
            if (ko_obj_is_float(a) || !ko_obj_is_obj(a)) {
                EXPECT_EQ(a, b) << src << " obj " << i << ": immediate values are the same word";
            }
        }
        EXPECT_EQ(compare_code(cm.rc, loaded.rc, "module"), "") << src;
    }
}

TEST_F(KbcWriterTest, ReloadedImagePrintsWhatTheSourcePrints) {
    for (const char *src : kSnippets) {
        RoundTrip r = round_trip(src);
        ASSERT_EQ(r.error, "") << src;
        EXPECT_FALSE(r.from_source.empty()) << src;
        EXPECT_EQ(r.from_image, r.from_source) << src;
    }
}

TEST_F(KbcWriterTest, NamesOutsideTheFixedPoolAreStoredAsText) {
    // A fresh interpreter interns run-time names in the order they are met, so a file that
    // stored run-time or sorted-pool ids by number would name the wrong strings elsewhere.
    ko_compiled_module_t cm;
    ASSERT_EQ(compile("zzz_first = 1\nprint(zzz_first, 'mem_free', 'append')\n", &cm), "");
    std::string refused;
    std::vector<uint8_t> image = write(&cm, &refused);
    std::string text(image.begin(), image.end());
    EXPECT_NE(text.find(std::string("zzz_first\0", 10)), std::string::npos);
    EXPECT_NE(text.find(std::string("mem_free\0", 9)), std::string::npos)
        << "sorted-pool ids are not fixed";
    EXPECT_EQ(text.find("append"), std::string::npos) << "fixed-pool names go by number";
    EXPECT_EQ(text.find("print"), std::string::npos) << "fixed-pool names go by number";

    // Loaded where other names were interned first, the text names still resolve.
    fresh();
    qstr_from_str("something else");
    qstr_from_str("and more");
    ko_compiled_module_t loaded;
    ASSERT_EQ(load(image, &loaded), "");
    EXPECT_EQ(run(&loaded), "1 mem_free append\r\n");
}

TEST_F(KbcWriterTest, FloatTextReadsBackToTheSameWord) {
    // Every exponent, both signs, mantissas at the edges and at random: values folded from
    // constant expressions can be any word, not only those some literal reads as.
    std::mt19937 rng(17);
    size_t checked = 0;
    for (uint32_t exp = 0; exp < 256; exp++) {
        for (int i = 0; i < 400; i++) {
            uint32_t mant = i == 0 ? 0 : i == 1 ? 0x7fffff : i == 2 ? 4 : rng() & 0x7fffff;
            uint32_t bits = (rng() & 0x80000000u) | exp << 23 | mant;
            float f;
            memcpy(&f, &bits, 4);
            ko_obj_t o = ko_obj_new_float(f);
            char buf[40];
            ASSERT_TRUE(kbc_float_text(o, buf, sizeof(buf))) << std::hex << bits;
            ko_obj_t back = ko_parse_num_float(buf, strlen(buf), false, nullptr);
            ASSERT_EQ(back, o) << std::hex << bits << " written as " << buf;
            checked++;
        }
    }
    EXPECT_EQ(checked, 256u * 400u);
    char buf[40];
    struct {
        float value;
        const char *text;
    } shortest[] = {{1.5f, "1.5"}, {0.0f, "0"}, {-0.0f, "-0"}, {100.0f, "1e+02"}, {0.1f, "0.1"}};
    for (auto &c : shortest) {
        ASSERT_TRUE(kbc_float_text(ko_obj_new_float(c.value), buf, sizeof(buf)));
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(KbcWriterTest, WhatTheLoaderWouldRefuseIsNotWritten) {
    // Constant tuples one level deeper than the loader accepts; and exactly as deep.
    auto nested = [](int depth) {
        std::string s = "x = ";
        for (int i = 0; i < depth; i++) {
            s += "(1, ";
        }
        s += "2";
        for (int i = 0; i < depth; i++) {
            s += ")";
        }
        return s + "\nprint(x)\n";
    };
    ko_compiled_module_t cm;
    std::string refused;
    ASSERT_EQ(compile(nested(KO_PERSISTENT_MAX_OBJ_DEPTH + 1), &cm), "");
    EXPECT_TRUE(write(&cm, &refused).empty());
    EXPECT_EQ(refused, "constant tuples nested too deeply for a .kbc file");

    RoundTrip r = round_trip(nested(KO_PERSISTENT_MAX_OBJ_DEPTH));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.from_image, r.from_source);
}

// The Python corpus: every program, run from its source and from its image.
std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    std::string root = KESTREL_SOURCE_DIR "/tests/py";
    DIR *top = opendir(root.c_str());
    if (top == nullptr) {
        return files;
    }
    while (dirent *area = readdir(top)) {
        if (area->d_name[0] == '.') {
            continue;
        }
        std::string dir = root + "/" + area->d_name;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".py") == 0) {
                    files.push_back(dir + "/" + name);
                }
            }
            closedir(d);
        }
    }
    closedir(top);
    std::sort(files.begin(), files.end());
    return files;
}

// Programs whose output depends on where the heap put things: the source run also holds what the
// compiler left on the heap, so a word on the machine stack that happens to look like a pointer
// can keep different garbage alive in the two runs.
// A program that fills the whole heap is one of them: one such word into its chain keeps it all.
const char *const kLayoutDependent[] = {"/gc/gc_module.py", "/array/memory.py", "/gc/popped_slots.py",
                                        "/exceptions/memory_exhausted.py"};

bool layout_dependent(const std::string &path) {
    for (const char *suffix : kLayoutDependent) {
        size_t n = strlen(suffix);
        if (path.size() >= n && path.compare(path.size() - n, n, suffix) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(KbcWriterTest, CorpusProgramsPrintTheSameFromTheirImages) {
    std::vector<std::string> files = corpus_files();
    ASSERT_GT(files.size(), 100u) << "the corpus is at " KESTREL_SOURCE_DIR "/tests/py";
    size_t same = 0, not_compiled = 0;
    for (const std::string &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        RoundTrip r = round_trip(ss.str());
        if (r.error.rfind("compile: ", 0) == 0) {
            not_compiled++; // cases of compile errors: nothing to write
            continue;
        }
        EXPECT_EQ(r.error, "") << path;
        if (!layout_dependent(path)) {
            EXPECT_EQ(r.from_image, r.from_source) << path;
        }
        same += r.error.empty() && r.from_image == r.from_source;
    }
    EXPECT_GT(same, files.size() * 9 / 10);
    printf("corpus: %zu programs, %zu identical from images, %zu do not compile\n", files.size(),
           same, not_compiled);
}

// Every way the compiler has of leaving a handler (returns, breaks and continues through
// finally bodies, with blocks and except clauses, also from inside a running finally body), in
// the places a frame is fullest.
const char *const kUnwinding[] = {
    "def f(n):\n    for i in range(n, n + 1):\n        try:\n            continue\n"
    "        finally:\n            break\n    return i\nprint(f(7))\n",
    "def f():\n    n = 0\n    while True:\n        try:\n            n += 1\n"
    "            if n > 3:\n                return n\n            break\n        finally:\n"
    "            if n < 3:\n                continue\n    return -n\nprint(f())\n",
    "def f(l):\n    for x in l:\n        try:\n            return x\n        finally:\n"
    "            for y in l:\n                if y:\n                    break\n    return 0\n"
    "print(f([3, 4]))\n",
    "def f(l):\n    try:\n        pass\n    finally:\n        for x in l:\n            return x\n"
    "print(f([5, 6]))\n",
    "class M:\n    def __enter__(self):\n        return self\n    def __exit__(self, *a):\n"
    "        print('exit', a[0])\ndef f():\n    for i in range(3):\n        with M():\n"
    "            with M() as m:\n                if i == 1:\n                    break\n"
    "                continue\n    with M():\n        return i\nprint(f())\n",
    "def f():\n    for i in range(4):\n        try:\n            try:\n                1 / 0\n"
    "            except ZeroDivisionError as e:\n                if i < 2:\n"
    "                    continue\n                return e.args[0:0], i\n"
    "            finally:\n                print('inner', i)\n        finally:\n"
    "            print('outer', i)\nprint(f())\n",
    "def g():\n    try:\n        yield 1\n        try:\n            yield 2\n        finally:\n"
    "            yield 3\n    except GeneratorExit:\n        pass\n    finally:\n"
    "        yield 4\nprint(list(g()))\n",
    "def f(x):\n    try:\n        return x\n    finally:\n        try:\n            x = 1 / x\n"
    "        except ZeroDivisionError:\n            return 'zero'\nprint(f(2), f(0))\n",
    "def f(l):\n    r = []\n    for a in l:\n        for b in l:\n            try:\n"
    "                if b > a:\n                    break\n                r.append((a, b))\n"
    "            finally:\n                r.append(0)\n        else:\n            r.append('e')\n"
    "    return r\nprint(f([1, 2]))\n",
};

// The files under `dir` (recursively) whose names end in `suffix`; all files for "".
void files_under(const std::string &dir, const char *suffix, std::vector<std::string> *out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] == '.') {
            continue;
        }
        std::string path = dir + "/" + name;
        if (DIR *sub = opendir(path.c_str())) {
            closedir(sub);
            files_under(path, suffix, out);
            continue;
        }
        size_t n = strlen(suffix);
        if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) {
            out->push_back(path);
        }
    }
    closedir(d);
}

TEST_F(KbcWriterTest, EveryCompiledProgramPassesTheLoaderChecks) {
    for (const char *src : kUnwinding) {
        RoundTrip r = round_trip(src);
        EXPECT_EQ(r.error, "") << src;
        EXPECT_EQ(r.from_image, r.from_source) << src;
        EXPECT_EQ(r.from_source.find("Error"), std::string::npos) << src << r.from_source;
    }
    std::vector<std::string> files;
    files_under(KESTREL_SOURCE_DIR "/tests", ".py", &files);
    files_under(KESTREL_SOURCE_DIR "/fuzz/corpus/parse", "", &files);
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    size_t loaded = 0;
    for (const std::string &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        fresh();
        ko_compiled_module_t cm;
        if (!compile(ss.str(), &cm).empty()) {
            gc_deinit();
            continue; // a case of a compile error, or a host script in syntax we do not have
        }
        std::string refused;
        std::vector<uint8_t> image = write(&cm, &refused);
        gc_deinit();
        if (!refused.empty()) {
            continue; // what the format cannot hold (tested above)
        }
        fresh();
        ko_compiled_module_t back;
        EXPECT_EQ(load(image, &back), "") << path;
        gc_deinit();
        loaded++;
    }
    EXPECT_GT(loaded, files.size() * 8 / 10);
    printf("%zu of %zu programs compiled, written and loaded back\n", loaded, files.size());
    fresh(); // for TearDown
}

} // namespace
