// Fuzz target for the lexer and the parser: arbitrary bytes are lexed to the end and parsed.
// Every input must either parse or raise one of the errors bad source text may cause
// (SyntaxError, IndentationError, MemoryError, and the RuntimeError of a name too long to
// intern or the NotImplementedError of a \N escape); anything else, a crash, a hang or a
// sanitizer report is a finding. The last byte picks the input kind, so files ending in a
// newline are parsed as modules.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// A small heap, as on the board: deep nesting runs out of memory quickly, and the big integers
// that constant folding may build stay small enough to multiply fast.
alignas(16) uint8_t heap_mem[16 * 1024];

[[noreturn]] void finding(const char *what, ko_obj_t exc) {
    fprintf(stderr, "parse_fuzz: %s", what);
    if (exc != KO_OBJ_NULL) {
        fprintf(stderr, " (%s)", qstr_str(ko_obj_get_type(exc)->name));
    }
    fprintf(stderr, "\n");
    abort();
}

// Lexes to END; every token must make progress, so the count is bounded by the input.
void lex_all(const uint8_t *data, size_t size) {
    ko_lexer_t *lex = fuzz::lexer_of(data, size);
    size_t limit = 8 * size + 1024;
    while (lex->tok_kind != KO_TOKEN_END) {
        if (limit-- == 0) {
            finding("the lexer does not reach the end", KO_OBJ_NULL);
        }
        ko_lexer_to_next(lex);
    }
    ko_lexer_free(lex);
}

void parse_once(const uint8_t *data, size_t size, ko_parse_input_kind_t kind) {
    ko_lexer_t *lex = fuzz::lexer_of(data, size);
    ko_parse_tree_t tree = ko_parse(lex, kind);
    ko_parse_tree_clear(&tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh_interpreter(heap_mem);
    ko_parse_input_kind_t kind = fuzz::input_kind(data, size);

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex_all(data, size);
        nlr_pop();
    } else if (!fuzz::is_source_error((ko_obj_t)nlr.ret_val)) {
        finding("unexpected exception from the lexer", (ko_obj_t)nlr.ret_val);
    }

    fuzz::fresh_interpreter(heap_mem);
    if (nlr_push(&nlr) == 0) {
        parse_once(data, size, kind);
        nlr_pop();
    } else if (!fuzz::is_source_error((ko_obj_t)nlr.ret_val)) {
        finding("unexpected exception from the parser", (ko_obj_t)nlr.ret_val);
    }
    gc_deinit();
    return 0;
}
