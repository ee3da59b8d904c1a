// Raw code records and module constant tables: the compiled, not yet callable form of a scope.
//
// A raw code holds one function block (the bytecode format of bc.h) and the raw codes of the
// functions, lambdas, classes and comprehensions defined directly in its scope, indexed by the
// child operands of MAKE_FUNCTION and MAKE_CLOSURE. Qstr and object operands are indices into
// the module's constant tables, which all raw codes of one compiled module share through the
// module context that every function object made from them carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

enum {
    KO_CODE_UNUSED,
    KO_CODE_RESERVED,
    KO_CODE_BYTECODE,
    KO_CODE_NATIVE_PY, // native kinds are never produced by this system
    KO_CODE_NATIVE_VIPER,
    KO_CODE_NATIVE_ASM,
};

struct ko_raw_code_t {
    uint8_t proto_fun_indicator[2]; // both 0: tells a raw code from other proto-function forms
    uint8_t kind;                   // KO_CODE_*
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    ko_raw_code_t **children;
    // Sizes for tools that walk compiled code (the disassembler, file writers); not read by
    // the interpreter.
    uint32_t fun_data_len;
    uint16_t n_children;
};

// The constant tables of one compiled module. Entry 0 of qstr_table is the source file name.
struct ko_module_constants_t {
    qstr_short_t *qstr_table;
    ko_obj_t *obj_table;
};

// What a function object points to: its module (for the globals) and the constant tables.
struct ko_module_context_t {
    ko_obj_module_t module;
    ko_module_constants_t constants;
};

// What compiling or loading a module yields. The table sizes are not needed to run the code
// (the bytecode holds indices); they are kept here, for the tools that write compiled modules.
struct ko_compiled_module_t {
    ko_module_context_t *context;
    const ko_raw_code_t *rc;
    size_t n_qstr; // entries of context->constants.qstr_table
    size_t n_obj;  // entries of context->constants.obj_table
};

ko_raw_code_t *ko_emit_glue_new_raw_code(void);
void ko_emit_glue_assign_bytecode(ko_raw_code_t *rc, const uint8_t *code, ko_raw_code_t **children,
                                  uint16_t scope_flags, size_t len = 0, size_t n_children = 0);

// Function objects from raw code (py/objfun.cpp). def_args is null or points at the
// positional-defaults tuple (or null) and the keyword-defaults dict (or null).
ko_obj_t ko_make_function_from_proto_fun(const ko_raw_code_t *rc,
                                         const ko_module_context_t *context,
                                         const ko_obj_t *def_args);
// Bit 8 of n_closed_over says that args starts with the two default-argument words.
ko_obj_t ko_make_closure_from_proto_fun(const ko_raw_code_t *rc, const ko_module_context_t *context,
                                        ko_uint_t n_closed_over, const ko_obj_t *args);

// Loads a precompiled .kbc file into `cm`, whose context must exist (py/persistentcode.cpp).
// The reader is closed however loading ends.
struct ko_reader_t;
// Deepest nesting the loader accepts: of constant tuples, and of raw codes (functions within
// functions). Writers refuse modules beyond these, so every file written can be loaded.
#define KO_PERSISTENT_MAX_OBJ_DEPTH  (16)
#define KO_PERSISTENT_MAX_CODE_DEPTH (64)
void ko_raw_code_load(ko_reader_t *reader, ko_compiled_module_t *cm);
void ko_raw_code_load_file(qstr filename, ko_compiled_module_t *cm);
// The loader's check of one function block against its module's tables and its children:
// fields, operands and jumps in range, and stacks within the frame on every path. Raises the
// loader's ValueError when the block could not run safely.
void ko_raw_code_check_block(const uint8_t *fun_data, size_t len, size_t n_qstr, size_t n_obj,
                             size_t n_children);
