// Importing precompiled modules written by kbc-cross's writer: packages whose __init__ and
// submodules are .kbc files, relative imports, circular imports and star imports between them,
// tracebacks through loaded code, and a module that raises while it runs. A small in-memory
// filesystem stands in for the volume (this test defines the filesystem queries the importer
// calls). Each program collects what it sees in a list `out`, which the test compares.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/shared/stack.h"
#include "tests/unit/thread_stack.h"
#include "tools/kbc-cross/kbc_writer.h"

namespace {

// Compiles Python sources to .kbc images with the writer, stores them in an in-memory volume and
// runs programs that import them. precompile() puts each image in g_files, and run() then executes
// a main program whose imports reach the volume through ko_vfs_import_stat() and
// ko_reader_new_file(). Every precompile() call replaces the interpreter, so a test prepares its
// images first and runs programs afterwards; successive run() calls share one interpreter. The
// volume survives those replacements because only SetUp() clears it.
std::map<std::string, std::string> g_files;
std::set<std::string> g_dirs;

} // namespace

// Files are checked before directories, and a path in neither container does not exist. Paths must
// match the stored keys exactly, with no normalising of slashes.
ko_import_stat_t ko_vfs_import_stat(const char *path) {
    if (g_files.count(path)) {
        return KO_IMPORT_STAT_FILE;
    }
    return g_dirs.count(path) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_NO_EXIST;
}

// Passes the size explicitly, since an image may contain zero bytes. The raise must not return, as
// the iterator is dereferenced after it.
void ko_reader_new_file(ko_reader_t *reader, qstr filename) {
    auto it = g_files.find(qstr_str(filename));
    if (it == g_files.end()) {
        ko_raise_OSError(KO_ENOENT);
    }
    ko_reader_new_mem(reader, (const uint8_t *)it->second.data(), it->second.size(), 0);
}

namespace {

// Holds the interpreter's memory and the helpers for building images and running programs. The
// static buffers are reused by each new interpreter, so objects from an earlier one must not be
// used after fresh().
class KbcImportTest : public ::testing::Test {
  protected:
    alignas(16) static inline uint8_t heap_mem[256 * 1024];
    alignas(16) static inline uint8_t pystack_mem[8 * 1024];

    // The volume is cleared here and not in fresh(), because precompile() calls fresh() twice and
    // must keep the images stored so far.
    void SetUp() override {
        g_files.clear();
        g_dirs.clear();
        fresh();
    }
    void TearDown() override { gc_deinit(); }

    // Starts an interpreter from zeroed state in the static buffers. When one is already live,
    // gc_deinit() comes first, as precompile() does; the heap has to be set up before ko_init().
    static void fresh() {
        stack_init();
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_top(thread_stack_top());
        ko_stack_set_limit(1024 * 1024);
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

    // Stores `src` precompiled at `path` (NAME.kbc), recording NAME.py as its source name.
    // The image is made in an interpreter of its own, which is then forgotten.
    static void precompile(const std::string &path, const std::string &src) {
        // Drops the last four characters, so `path` must end in .kbc: "pkg/sub.kbc" becomes
        // "pkg/sub.py". That name need not exist in g_files; it only shows up in tracebacks.
        std::string source_name = path.substr(0, path.size() - 4) + ".py";
        gc_deinit();
        fresh();
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            qstr name = qstr_from_str(source_name.c_str());
            ko_lexer_t *lex = ko_lexer_new_from_str_len(name, src.data(), src.size(), 0);
            ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
            // The compiler fills this in, starting from an empty context and no code. The context
            // is allocated on the interpreter's heap, so `cm` is usable only until the gc_deinit()
            // below.
            ko_compiled_module_t cm = {m_new0(ko_module_context_t, 1), nullptr, 0, 0};
            ko_compile_to_raw_code(&tree, name, false, &cm);
            vstr_t out;
            vstr_init(&out, 256);
            // The writer returns null on success and otherwise a message saying why it refused the
            // module.
            const char *err = kbc_write_module(&cm, &out);
            ASSERT_EQ(err, nullptr) << path;
            // Copied by length into the volume, so the image outlives the heap it was made on and
            // keeps any zero bytes.
            g_files[path] = std::string(out.buf, out.len);
            nlr_pop();
        } else {
            FAIL() << path << ": " << printed((ko_obj_t)nlr.ret_val, PRINT_EXC);
        }
        // The importing interpreter starts without the names and objects that compiling left
        // behind, so the image has to supply what it needs.
        gc_deinit();
        fresh();
    }

    // Runs `src` as the main program; returns repr(out), or the uncaught exception with its
    // traceback entries ("file:line" innermost first).
    static std::string run(const std::string &src) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            std::string prog = "out = []\n" + src;
            ko_lexer_t *lex =
                ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, prog.data(), prog.size(), 0);
            ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, &KO_STATE_VM(dict_main),
                                     &KO_STATE_VM(dict_main));
            ko_map_elem_t *e = ko_map_lookup(&KO_STATE_VM(dict_main).map,
                                             KO_OBJ_NEW_QSTR(qstr_from_str("out")), KO_MAP_LOOKUP);
            nlr_pop();
            return printed(e->value, PRINT_REPR);
        }
        ko_obj_t exc = (ko_obj_t)nlr.ret_val;
        std::string r = printed(exc, PRINT_EXC);
        size_t n;
        size_t *tb;
        ko_obj_exception_get_traceback(exc, &n, &tb);
        // Traceback entries come in groups of three values, of which the first two, file and line,
        // are printed. The bound admits only complete groups: n = 6 gives i = 0 and 3, and n = 0
        // adds nothing.
        for (size_t i = 0; i + 2 < n; i += 3) {
            r += std::string(" @") + qstr_str(tb[i]) + ":" + std::to_string(tb[i + 1]);
        }
        return r;
    }
};

// Mixes both kinds of module in one package: the precompiled pkg.sub imports sib from source, and
// each __file__ names the file actually loaded, .kbc or .py.
TEST_F(KbcImportTest, PackagesOfPrecompiledModules) {
    g_dirs.insert("pkg");
    precompile("pkg/__init__.kbc", "from . import sub\nfrom .sub import v as w\nname = __name__\n");
    precompile("pkg/sub.kbc", "v = 5\nfrom . import sib\n");
    g_files["pkg/sib.py"] = "s = 's'\n"; // a source module beside them
    g_dirs.insert("pkg/inner");
    precompile("pkg/inner/__init__.kbc", "");
    precompile("pkg/inner/deep.kbc", "from .. import sib\nfrom ..sub import v\ntop = sib.s, v\n");
    EXPECT_EQ(run("import pkg.inner.deep\n"
                  "from pkg import sub\n"
                  "out += [pkg.name, pkg.__path__, pkg.w, sub is pkg.sub, pkg.inner.deep.top,\n"
                  "        pkg.__file__, pkg.sub.__file__, pkg.sib.__file__]\n"),
              "['pkg', 'pkg', 5, True, ('s', 5), 'pkg/__init__.kbc', 'pkg/sub.kbc', 'pkg/sib.py']");
}

// While `a` loads, `b` gets it half-initialised, which is harmless here because get() and peek()
// read the other module's attribute only when called, after both have finished. The star import
// skips the name with a leading underscore.
TEST_F(KbcImportTest, CircularAndStarImports) {
    precompile("a.kbc", "import b\nx = 'a'\ndef get():\n    return b.y\n");
    precompile("b.kbc", "import a\ny = 'b'\ndef peek():\n    return a.x\n");
    precompile("names.kbc", "p = 1\nq = 2.5\n_hidden = 3\n");
    EXPECT_EQ(run("import a, b\nfrom names import *\n"
                  "out += [a.get(), b.peek(), p, q, '_hidden' in globals()]\n"),
              "['b', 'a', 1, 2.5, False]");
}

TEST_F(KbcImportTest, TracebacksThroughLoadedCodeNameTheSource) {
    precompile("lib/calc.kbc",
               "def inner(d):\n\n    return 10 // d\n\ndef outer(d):\n    return inner(d) + 1\n");
    g_dirs.insert("lib");
    EXPECT_EQ(run("import sys\nsys.path.append('lib')\nimport calc\nout.append(calc.outer(5))\n"),
              "[3]");
    EXPECT_EQ(run("import calc\ncalc.outer(0)\n"),
              "ZeroDivisionError: division by zero @lib/calc.py:3 @lib/calc.py:6 @<stdin>:3");
}

// Had the failed module stayed registered, the second import would succeed quietly and 'again'
// would be absent. The last run fails the same way a third time, now uncaught, so its traceback is
// shown.
TEST_F(KbcImportTest, ModuleThatRaisesIsUnregisteredAndRunsAgain) {
    precompile("flaky.kbc", "import sys\ncount = getattr(sys, 'flaky_runs', 0)\n"
                            "raise ValueError('fails while loading')\n");
    EXPECT_EQ(run("try:\n    import flaky\nexcept ValueError as e:\n    out.append(str(e))\n"
                  "import sys\nout.append('flaky' in sys.modules)\n"
                  "try:\n    import flaky\nexcept ValueError as e:\n    out.append('again')\n"),
              "['fails while loading', False, 'again']");
    EXPECT_EQ(run("import flaky\n"), "ValueError: fails while loading @flaky.py:3 @<stdin>:2");
}

TEST_F(KbcImportTest, SourceIsPreferredAndADamagedFileIsReported) {
    precompile("both.kbc", "kind = 'precompiled'\n");
    g_files["both.py"] = "kind = 'source'\n";
    precompile("only.kbc", "kind = 'precompiled'\n");
    // Removing three bytes from the end leaves the header intact, so the failure comes from the
    // truncated contents. The traceback holds only the importing line, as no code of the module
    // ran.
    std::string cut = g_files["only.kbc"].substr(0, g_files["only.kbc"].size() - 3);
    g_files["cut.kbc"] = cut;
    EXPECT_EQ(run("import both, only\nout += [both.kind, only.kind]\n"),
              "['source', 'precompiled']");
    EXPECT_EQ(run("import cut\n"), "ValueError: incompatible .kbc file @<stdin>:2");
    EXPECT_EQ(run("import sys\nout.append('cut' in sys.modules)\n"), "[False]");
}

} // namespace
