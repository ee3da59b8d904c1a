// The importer over files: a small in-memory filesystem stands in for the volume (this test
// defines the filesystem queries the importer and the lexer call), and Python programs import
// modules, packages and precompiled files from it. Each program collects what it sees in a list
// `out`, which the test compares.
#include "tests/unit/thread_stack.h"
#include <gtest/gtest.h>
#include <pthread.h>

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
#include "tests/unit/kbc_image.h"

namespace {

// Runs short Python programs whose imports are answered from maps in memory. A test fills g_files
// (path to contents) and g_dirs, then calls run(); the importer asks ko_vfs_import_stat() which
// candidate path exists, and the chosen file's bytes come through ko_reader_new_file(). The maps
// belong to the test and are emptied only in SetUp(), while the interpreter's main namespace and
// loaded modules last from one run() to the next within a test. Files must therefore be in place
// before the program that imports them runs.
std::map<std::string, std::string> g_files;
std::set<std::string> g_dirs;
std::vector<std::string> g_queried;

} // namespace

// Logs the path before answering, so g_queried also holds the candidates that did not exist. A
// path present in both containers is reported as a file.
ko_import_stat_t ko_vfs_import_stat(const char *path) {
    g_queried.push_back(path);
    if (g_files.count(path)) {
        return KO_IMPORT_STAT_FILE;
    }
    return g_dirs.count(path) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_NO_EXIST;
}

// Contents are handed over with their explicit size, so a precompiled image containing zero bytes
// arrives whole. The raise must not return, because the code after it dereferences the iterator.
void ko_reader_new_file(ko_reader_t *reader, qstr filename) {
    auto it = g_files.find(qstr_str(filename));
    if (it == g_files.end()) {
        ko_raise_OSError(KO_ENOENT);
    }
    ko_reader_new_mem(reader, (const uint8_t *)it->second.data(), it->second.size(), 0);
}

namespace {


// Gives each test an empty volume and a newly initialised interpreter, both built in SetUp(). The
// heap and pystack buffers are static, so all tests reuse the same memory and no object may be
// kept from one test to the next.
class ImportTest : public ::testing::Test {
  protected:
    alignas(16) static inline uint8_t heap_mem[256 * 1024];
    alignas(16) static inline uint8_t pystack_mem[8 * 1024];

    // Order matters here: the context is zeroed before the later calls, so whatever they store in
    // it is kept, and the heap exists before ko_init() starts the interpreter. The stack top is
    // taken from the running thread, with 1 MiB allowed below it.
    void SetUp() override {
        g_files.clear();
        g_dirs.clear();
        g_queried.clear();
        stack_init(); // the guard word subscription checks
        memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_top(thread_stack_top());
        ko_stack_set_limit(1024 * 1024);
        ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
        ko_init();
    }
    void TearDown() override { gc_deinit(); }

    // Returns a std::string built from the buffer's length, so the text does not depend on a
    // terminator and stays usable after the interpreter's heap is torn down.
    static std::string printed(ko_obj_t o, ko_print_kind_t kind) {
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 32, &print);
        ko_obj_print_helper(&print, o, kind);
        return std::string(vstr.buf, vstr.len);
    }

    // Runs `src` as the main program; returns repr(out), or the uncaught exception.
    static std::string run(const std::string &src) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            std::string prog = "out = []\n" + src;
            ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, prog.data(), prog.size(), 0);
            ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, &KO_STATE_VM(dict_main),
                                     &KO_STATE_VM(dict_main));
            // The prefix has assigned `out`, so the lookup finds an entry unless the program
            // deletes that name.
            ko_map_elem_t *e = ko_map_lookup(&KO_STATE_VM(dict_main).map,
                                             KO_OBJ_NEW_QSTR(qstr_from_str("out")), KO_MAP_LOOKUP);
            nlr_pop();
            return printed(e->value, PRINT_REPR);
        }
        return printed((ko_obj_t)nlr.ret_val, PRINT_EXC);
    }
};

// The first search entry, '', has no mod.py, so the file is found through '/lib', and __file__
// shows that joined path.
TEST_F(ImportTest, SourceModuleIsRegisteredOnceWithItsFile) {
    g_files["/lib/mod.py"] = "value = 5\n";
    EXPECT_EQ(run("import sys\n"
                  "sys.path = ['', '/lib']\n"
                  "import mod\n"
                  "import mod as again\n"
                  "from mod import value\n"
                  "out += [mod.value, value, again is mod, sys.modules['mod'] is mod, mod.__file__,\n"
                  "        mod.__name__, repr(mod)]\n"),
              "[5, 5, True, True, '/lib/mod.py', 'mod', \"<module 'mod' from '/lib/mod.py'>\"]");
}

// `tag` does not exist yet when user.py is imported; it is looked up only when show() is called.
// Deleting the override of `len` uncovers the built-in again, so the result goes from -1 back to
// 3.
TEST_F(ImportTest, BuiltinsOverrideReachesEveryModule) {
    g_files["user.py"] = "def show():\n    return len('abc'), tag()\n";
    EXPECT_EQ(run("import builtins, user\n"
                  "builtins.tag = lambda: 'new name'\n"
                  "builtins.len = lambda x: -1\n"
                  "out.append(user.show())\n"
                  "del builtins.len\n"
                  "out.append(user.show())\n"),
              "[(-1, 'new name'), (3, 'new name')]");
}

// While a.py is at its second line, b.py imports `a` and gets the module already registered, which
// has `first` but not yet `last`. That gives (True, False); once both imports finish, a.last is 2.
TEST_F(ImportTest, CircularImportSeesThePartlyInitialisedModule) {
    g_files["a.py"] = "first = 1\nimport b\nlast = 2\n";
    g_files["b.py"] = "import a\nseen = hasattr(a, 'first'), hasattr(a, 'last')\n";
    EXPECT_EQ(run("import a, b\nout += [b.seen, a.last, a.b is b]\n"), "[(True, False), 2, True]");
}

// The counter lives in a separate module that loads successfully and so stays registered. Its n
// goes 0, 1, 2 across the two attempts, which proves that the body of bad.py ran twice.
TEST_F(ImportTest, ModuleThatRaisesIsUnregisteredAndRunsAgain) {
    g_files["count.py"] = "n = 0\n";
    g_files["bad.py"] = "import count\ncount.n += 1\nraise ValueError(count.n)\n";
    EXPECT_EQ(run("import sys\n"
                  "for i in range(2):\n"
                  "    try:\n"
                  "        import bad\n"
                  "    except ValueError as e:\n"
                  "        out.append((e.args, 'bad' in sys.modules, 'count' in sys.modules))\n"),
              "[((1,), False, True), ((2,), False, True)]");
}

// From pkg.inner.deep, one dot would mean pkg.inner and two dots mean pkg, so both of its imports
// reach siblings of `inner`. __import__ with a dotted name returns the top package, unless a
// non-empty fromlist asks for the last module.
TEST_F(ImportTest, PackagesSubmodulesAndRelativeImports) {
    g_dirs.insert("pkg");
    g_files["pkg/__init__.py"] = "from . import sub\nfrom .sub import v as w\nname = __name__\n";
    g_files["pkg/sub.py"] = "v = 5\nfrom . import sib\n";
    g_files["pkg/sib.py"] = "s = 's'\n";
    g_dirs.insert("pkg/inner");
    g_files["pkg/inner/__init__.py"] = "";
    g_files["pkg/inner/deep.py"] = "from .. import sib\nfrom ..sub import v\ntop = sib.s, v\n";
    EXPECT_EQ(run("import pkg.inner.deep\n"
                  "from pkg import sub\n"
                  "out += [pkg.name, pkg.__path__, pkg.w, sub is pkg.sub, pkg.inner.deep.top,\n"
                  "        __import__('pkg.inner.deep') is pkg,\n"
                  "        __import__('pkg.inner.deep', None, None, ('top',)) is pkg.inner.deep]\n"),
              "['pkg', 'pkg', 5, True, ('s', 5), True, True]");
    EXPECT_EQ(run("import pkg.nosuch\n"), "ImportError: no module named 'pkg.nosuch'");
    // `v` exists as an attribute of pkg.sub, but pkg.sub is a plain module with nothing beneath
    // it, so importing `v` as a submodule fails.
    EXPECT_EQ(run("import pkg.sub.v\n"), "ImportError: no module named 'pkg.sub.v'");
}

TEST_F(ImportTest, DirectoriesFilesAndTheSearchOrder) {
    // A directory without __init__ loses to a file of the same stem; alone it is an empty
    // package; source wins over precompiled code; a file cannot replace a fixed built-in, but
    // it can replace an extensible one.
    g_dirs.insert("twin");
    g_files["twin.py"] = "kind = 'file'\n";
    g_dirs.insert("space");
    // Picking this file would end the program with RuntimeError, so reaching sys.platform shows
    // the built-in was used. The text in both.kbc is a similar trap, as it cannot load as an
    // image.
    g_files["sys.py"] = "raise RuntimeError\n";
    g_files["collections.py"] = "mine = True\n";
    g_files["both.py"] = "kind = 'source'\n";
    g_files["both.kbc"] = "not an image";
    EXPECT_EQ(run("import twin, space, sys, collections, both\n"
                  "out += [twin.kind, space.__path__, hasattr(space, '__file__'), sys.platform,\n"
                  "        collections.mine, both.kind]\n"),
              "['file', 'space', False, 'Renode', True, 'source']");
}

// `mod` is already loaded when the path is emptied, yet importing it again fails, while the
// built-in `sys` still resolves to the same object.
TEST_F(ImportTest, EmptySearchPathBypassesLoadedModules) {
    g_files["mod.py"] = "x = 1\n";
    EXPECT_EQ(run("import mod, sys\n"
                  "sys.path = []\n"
                  "import sys as s2\n"
                  "out.append(s2 is sys)\n"
                  "try:\n"
                  "    import mod\n"
                  "except ImportError as e:\n"
                  "    out.append(e.args)\n"),
              "[True, (\"no module named 'mod'\",)]");
}

TEST_F(ImportTest, PrecompiledModuleLoadsAndRuns) {
    // A module storing the string constant 'from kbc' under the name kv.
    Image im;
    // The counts, three names and one object, must match the entries that follow. Names are
    // numbered in the order written: 0 is k.py, 1 is <module>, 2 is kv.
    im.header().uint(3).uint(1);
    im.qstr_text("k.py").qstr_static(KO_QSTR__lt_module_gt_).qstr_text("kv");
    im.obj_text(5, "from kbc");
    std::vector<uint8_t> code;
    // Loads object 0, stores it under name 2 (kv), then returns None. Each loaded value is
    // consumed before the next is pushed, so the block below needs a state size of only 1; its
    // name index 1 selects <module>.
    op_u(code, KO_BC_LOAD_CONST_OBJ, 0);
    op_u(code, KO_BC_STORE_NAME, 2);
    code.push_back(KO_BC_LOAD_CONST_NONE);
    code.push_back(KO_BC_RETURN_VALUE);
    im.raw_code(block(1, 0, 1, code), 0);
    g_files["/lib/k.kbc"] = std::string(im.b.begin(), im.b.end());
    // Only the first byte is wrong: 'K' is 0x4b where the header has 0x56. The other three (6, 3
    // and 0x1f, which is 31) match the builder's defaults, so the refusal comes from the magic
    // alone.
    g_files["broken.kbc"] = "K\x06\x03\x1f";
    EXPECT_EQ(run("import sys\nsys.path = ['', '/lib']\nimport k\n"
                  "out += [k.kv, k.__file__, k.__name__, sys.modules['k'] is k]\n"),
              "['from kbc', '/lib/k.kbc', 'k', True]");
    EXPECT_EQ(run("import broken\n"), "ValueError: file was compiled for another implementation");
    EXPECT_EQ(run("import sys\nout.append('broken' in sys.modules)\n"), "[False]");
}

TEST_F(ImportTest, PathsTooLongForTheBufferAreNeverLookedUpCutShort) {
    // Cut to the 95 characters the buffer holds, this candidate would name an existing file.
    std::string dir = "/" + std::string(87, 'd');
    std::string candidate = dir + "/mmmm.py";
    ASSERT_EQ(candidate.size(), 96u);
    g_files[candidate.substr(0, 95)] = "wrong = True\n";
    EXPECT_EQ(run("import sys\nsys.path = ['" + dir + "']\nimport mmmm\n"),
              "ImportError: no module named 'mmmm'");
    // The log is checked as well as the import result, since a shortened path could be queried
    // without its file ever being loaded.
    for (const std::string &q : g_queried) {
        EXPECT_NE(q, candidate.substr(0, 95));
    }
    // The same entry still serves names that fit.
    g_dirs.insert(dir);
    // This path is 88 + 5 = 93 characters, within the limit of 95. The sys.path set by the earlier
    // run still applies.
    g_files[dir + "/n.py"] = "ok = 1\n";
    EXPECT_EQ(run("import n\nout.append(n.ok)\n"), "[1]");
}

} // namespace
