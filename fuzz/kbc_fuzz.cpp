// Fuzz target for the .kbc loader: the input is a file image, loaded through a reader over it.
// Loading must build the records or raise ValueError (a damaged or foreign file, bad number
// text) or MemoryError, and must close the reader exactly once either way. A loaded module must
// hold valid names and printable constants, and a raw code tree whose every record is bytecode
// and well formed (assigned opcodes, jumps onto instruction boundaries, children in range).
// The loader also follows every path of each block to check how deep its value and handler
// stacks grow; that walk must end and stay inside the block too. Anything else, a crash, a hang
// or a sanitizer report is a finding. The loaded code is not run: the loader checks where the
// instructions take their values from, not what kinds of values they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/state.h"
#include "tests/unit/disasm.h"

namespace {

alignas(16) uint8_t heap_mem[64 * 1024];

[[noreturn]] void finding(const char *what, const char *detail) {
    fprintf(stderr, "kbc_fuzz: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    abort();
}

struct image_reader_t {
    const uint8_t *data;
    size_t size, pos;
    int closed;
};

ko_uint_t read_byte(void *p) {
    auto *r = (image_reader_t *)p;
    if (r->closed) {
        finding("read after close", nullptr);
    }
    return r->pos < r->size ? r->data[r->pos++] : KO_READER_EOF;
}

void close_reader(void *p) {
    ((image_reader_t *)p)->closed++;
}

void check_code(const ko_raw_code_t *rc, unsigned depth) {
    if (rc == nullptr || rc->kind != KO_CODE_BYTECODE || depth > KO_PERSISTENT_MAX_CODE_DEPTH) {
        finding("malformed raw code tree", nullptr);
    }
    for (size_t i = 0; i < rc->n_children; i++) {
        check_code(rc->children[i], depth + 1);
    }
}

void check_module(const ko_compiled_module_t *cm) {
    size_t total = KO_STATE_VM(last_pool)->total_prev_len + KO_STATE_VM(last_pool)->len;
    for (size_t i = 0; i < cm->n_qstr; i++) {
        if (cm->context->constants.qstr_table[i] >= total) {
            finding("qstr table entry out of range", nullptr);
        }
        qstr_str(cm->context->constants.qstr_table[i]);
    }
    vstr_t out;
    ko_print_t print;
    vstr_init_print(&out, 64, &print);
    for (size_t i = 0; i < cm->n_obj; i++) {
        ko_obj_print_helper(&print, cm->context->constants.obj_table[i], PRINT_REPR);
    }
    check_code(cm->rc, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh_interpreter(heap_mem);
    image_reader_t state = {data, size, 0, 0};
    ko_reader_t reader = {&state, read_byte, close_reader};
    ko_compiled_module_t cm = {nullptr, nullptr, 0, 0};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        cm.context = m_new0(ko_module_context_t, 1);
        ko_raw_code_load(&reader, &cm);
        check_module(&cm);
        nlr_pop();
        std::string error = disasm::check_well_formed(cm.rc);
        if (!error.empty()) {
            finding("malformed bytecode loaded", error.c_str());
        }
    } else if (!fuzz::is_one_of((ko_obj_t)nlr.ret_val,
                                {&ko_type_ValueError, &ko_type_MemoryError})) {
        finding("unexpected exception", qstr_str(ko_obj_get_type((ko_obj_t)nlr.ret_val)->name));
    }
    if (state.closed != 1) {
        finding("the reader was not closed exactly once", nullptr);
    }
    gc_deinit();
    return 0;
}
