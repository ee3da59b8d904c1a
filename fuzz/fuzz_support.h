// Harness shared by the fuzz targets: a fresh interpreter on the target's own heap for every
// input, the test of which exception types an input may raise, and the main that runs the
// fuzzing driver. Each target includes this once, from its one source file, and defines
// LLVMFuzzerTestOneInput.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/state.h"
#include "tests/unit/thread_stack.h"

namespace fuzz {

inline char *stack_top;
alignas(8) inline uint8_t pystack_mem[2048];

// Forgets everything the last input left behind and starts over on all of heap.
template <size_t N> void fresh_interpreter(uint8_t (&heap)[N]) {
    memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    KO_STATE_THREAD(stack_top) = stack_top;
    KO_STATE_THREAD(stack_limit) = 256 * 1024;
    ko_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
    gc_init(heap, heap + N);
    qstr_init();
}

// True when exc's type is one of types (exactly: a subclass is a different error).
inline bool is_one_of(ko_obj_t exc, std::initializer_list<const ko_obj_type_t *> types) {
    const ko_obj_type_t *t = ko_obj_get_type(exc);
    for (const ko_obj_type_t *e : types) {
        if (t == e) {
            return true;
        }
    }
    return false;
}

// The source targets read the whole input as program text; its last byte picks the input kind,
// so the same corpus serves both and files ending in a newline are modules.
inline ko_parse_input_kind_t input_kind(const uint8_t *data, size_t size) {
    return size == 0 ? KO_PARSE_FILE_INPUT : (ko_parse_input_kind_t)(data[size - 1] % 3);
}
inline ko_lexer_t *lexer_of(const uint8_t *data, size_t size) {
    return ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, (const char *)data, size, 0);
}

// The errors that bad source text may cause while it is lexed, parsed or compiled: syntax and
// indentation errors, running out of heap, the RuntimeError of a name too long to intern, of
// too deep nesting or of "bytecode overflow", and the NotImplementedError of a \N escape.
inline bool is_source_error(ko_obj_t exc) {
    return is_one_of(exc, {&ko_type_SyntaxError, &ko_type_IndentationError, &ko_type_MemoryError,
                           &ko_type_RuntimeError, &ko_type_NotImplementedError});
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*callback)(const uint8_t *data, size_t size));

int main(int argc, char **argv) {
    fuzz::stack_top = thread_stack_top();
    return LLVMFuzzerRunDriver(&argc, &argv, LLVMFuzzerTestOneInput);
}
