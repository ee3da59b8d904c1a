// Fuzz target for the compiler: arbitrary bytes are parsed and every tree the parser accepts is
// compiled. Compiling must end in well-formed bytecode (assigned opcodes, jumps onto instruction
// boundaries, child operands in range) or in one of the errors a program may cause
// (SyntaxError, IndentationError, MemoryError, and the RuntimeError of too deep nesting or of
// "bytecode overflow"); anything else, a crash, a failed assertion or a sanitizer report is a
// finding. Every compiled block must also pass the checks the .kbc loader makes (its stacks
// within its frame on every path): a block the loader would refuse is a finding, of the
// compiler's frame sizes or of the loader. The last byte picks the input kind, so files ending
// in a newline are modules.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/disasm.h"

namespace {

alignas(16) uint8_t heap_mem[32 * 1024];

[[noreturn]] void finding(const char *what, const char *detail) {
    fprintf(stderr, "compile_fuzz: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    abort();
}

// Every block of the tree through the loader's checks; false when one is refused.
bool loader_accepts(const ko_raw_code_t *rc, const ko_compiled_module_t *cm) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_raw_code_check_block((const uint8_t *)rc->fun_data, rc->fun_data_len, cm->n_qstr,
                                cm->n_obj, rc->n_children);
        nlr_pop();
    } else {
        return false;
    }
    for (size_t i = 0; i < rc->n_children; i++) {
        if (!loader_accepts(rc->children[i], cm)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh_interpreter(heap_mem);
    ko_parse_input_kind_t kind = fuzz::input_kind(data, size);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_parse_tree_t tree = ko_parse(fuzz::lexer_of(data, size), kind);
        ko_compiled_module_t cm = {m_new0(ko_module_context_t, 1), nullptr, 0, 0};
        ko_compile_to_raw_code(&tree, KO_QSTR__lt_string_gt_, kind == KO_PARSE_SINGLE_INPUT, &cm);
        nlr_pop();
        std::string error = disasm::check_well_formed(cm.rc);
        if (!error.empty()) {
            finding("malformed bytecode", error.c_str());
        }
        if (!loader_accepts(cm.rc, &cm)) {
            finding("a compiled block the .kbc loader refuses", nullptr);
        }
    } else if (!fuzz::is_source_error((ko_obj_t)nlr.ret_val)) {
        finding("unexpected exception", qstr_str(ko_obj_get_type((ko_obj_t)nlr.ret_val)->name));
    }
    gc_deinit();
    return 0;
}
