// kbc-cross: compiles a Python source file on the host into a precompiled .kbc file for the
// board. It runs the interpreter core built for this machine with the board's word size, so the
// compiler is the board's own and the bytecode it writes is what the board would make.
//
//   kbc-cross [options] FILE.py     writes FILE.kbc
//     -o OUT     write OUT instead
//     -s NAME    the source name stored in the file (tracebacks show it); default FILE.py
//     -v         print the format version written and exit
//     --help     print this usage and exit
//
// Exit status 0 on success, 1 when the source does not compile or a file cannot be read or
// written (nothing is written then), 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "genhdr/kversion.generated.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "tools/kbc-cross/kbc_writer.h"

namespace {

// The host has memory to spare: a big heap, so that any module the board could hold compiles.
alignas(16) uint8_t heap_mem[4 * 1024 * 1024];
alignas(16) uint8_t pystack_mem[16 * 1024];

const char kUsage[] =
    "usage: kbc-cross [options] FILE.py\n"
    "Compiles FILE.py into the precompiled module FILE.kbc, which the board imports like the\n"
    "source.\n"
    "  -o OUT     write OUT instead of FILE.kbc\n"
    "  -s NAME    store NAME as the source file name (shown in tracebacks); default FILE.py\n"
    "  -v         print the .kbc format version this program writes, and exit\n"
    "  --help     print this text, and exit\n";

struct options_t {
    const char *input = nullptr;
    const char *output = nullptr;
    const char *source_name = nullptr;
};

[[noreturn]] void usage_error(const char *what, const char *arg) {
    fprintf(stderr, "kbc-cross: %s%s\n%s", what, arg, kUsage);
    exit(2);
}

options_t parse_args(int argc, char **argv) {
    options_t opts;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(kUsage, stdout);
            exit(0);
        } else if (strcmp(a, "-v") == 0 || strcmp(a, "--version") == 0) {
            printf("kbc-cross (Kestrel %s): writes .kbc version %d, sub-version %d, "
                   "small integers of %d bits\n",
                   KORU_GIT_TAG, KBC_WRITER_VERSION, KBC_WRITER_SUB_VERSION, KO_SMALL_INT_BITS);
            exit(0);
        } else if (strcmp(a, "-o") == 0 || strcmp(a, "-s") == 0) {
            if (i + 1 == argc) {
                usage_error("missing argument after ", a);
            }
            (a[1] == 'o' ? opts.output : opts.source_name) = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0') {
            usage_error("unknown option ", a);
        } else if (opts.input != nullptr) {
            usage_error("more than one input file: ", a);
        } else {
            opts.input = a;
        }
    }
    if (opts.input == nullptr) {
        usage_error("no input file", "");
    }
    return opts;
}

// FILE.py becomes FILE.kbc; a name without the .py extension gets .kbc appended.
std::string default_output(const std::string &input) {
    size_t len = input.size();
    if (len > 3 && input.compare(len - 3, 3, ".py") == 0) {
        len -= 3;
    }
    return input.substr(0, len) + ".kbc";
}

// Reads the whole file into *text; false (errno set) when it cannot be read.
bool read_file(const char *path, std::vector<char> *text) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        text->insert(text->end(), buf, buf + n);
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        errno = EIO;
    }
    return !failed;
}

// "FILE.py:LINE: Type: message", the line taken from the innermost traceback entry.
void report_exception(const char *input, ko_obj_t exc) {
    vstr_t text;
    ko_print_t print;
    vstr_init_print(&text, 64, &print);
    ko_obj_print_helper(&print, exc, PRINT_EXC);
    size_t n = 0;
    size_t *tb = nullptr;
    ko_obj_exception_get_traceback(exc, &n, &tb);
    if (n >= 3) {
        fprintf(stderr, "%s:%u: %.*s\n", input, (unsigned)tb[1], (int)text.len, text.buf);
    } else {
        fprintf(stderr, "%s: %.*s\n", input, (int)text.len, text.buf);
    }
}

// Compiles the source in a fresh interpreter and writes the file image into *image; false
// (after reporting why) when the source does not compile or cannot be stored.
__attribute__((noinline)) bool compile_to_image(const char *input, const char *source_name,
                                                const char *src, size_t src_len, vstr_t *image) {
    int top;
    ko_stack_ctrl_init();
    ko_stack_set_top(&top);
    ko_stack_set_limit(1024 * 1024);
    ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
    gc_init(heap_mem, heap_mem + sizeof(heap_mem));
    ko_init();

    const char *refused = nullptr;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr name = qstr_from_str(source_name);
        ko_lexer_t *lex = ko_lexer_new_from_str_len(name, src, src_len, 0);
        ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
        ko_compiled_module_t cm = {m_new0(ko_module_context_t, 1), nullptr, 0, 0};
        ko_compile_to_raw_code(&tree, name, false, &cm);
        vstr_init(image, 1024);
        refused = kbc_write_module(&cm, image);
        nlr_pop();
    } else {
        report_exception(input, (ko_obj_t)nlr.ret_val);
        return false;
    }
    if (refused != nullptr) {
        fprintf(stderr, "%s: cannot be precompiled: %s\n", input, refused);
        return false;
    }
    return true;
}

} // namespace

// The host's own objects (file names, the source text) live here, in a frame no non-local
// return crosses: compile_to_image catches everything the interpreter raises.
int main(int argc, char **argv) {
    options_t opts = parse_args(argc, argv);
    std::string output = opts.output != nullptr ? opts.output : default_output(opts.input);
    const char *source_name = opts.source_name != nullptr ? opts.source_name : opts.input;

    std::vector<char> src;
    if (!read_file(opts.input, &src)) {
        fprintf(stderr, "kbc-cross: cannot read %s: %s\n", opts.input, strerror(errno));
        return 1;
    }

    vstr_t image;
    if (!compile_to_image(opts.input, source_name, src.data(), src.size(), &image)) {
        return 1;
    }

    FILE *f = fopen(output.c_str(), "wb");
    if (f == nullptr) {
        fprintf(stderr, "kbc-cross: cannot write %s: %s\n", output.c_str(), strerror(errno));
        return 1;
    }
    bool ok = fwrite(image.buf, 1, image.len, f) == image.len;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "kbc-cross: cannot write %s: %s\n", output.c_str(), strerror(errno));
        remove(output.c_str()); // never leave a cut-off file that looks like a module
        return 1;
    }
    return 0;
}
