// The compiler: parse tree to bytecode, with scope analysis and the bytecode emitter.
#pragma once

#include "py/emitglue.h"
#include "py/parse.h"

// Compiles the tree (consuming it in all cases) and returns the function object of the
// top-level code, or raises the first SyntaxError with its line. `is_repl` makes module-level
// expression statements print their value through __repl_print__.
ko_obj_t ko_compile(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The same up to the raw code: fills `cm` (whose context must exist) with the constant tables
// and the top-level raw code. Tools and tests that look at the bytecode use this form.
void ko_compile_to_raw_code(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                            ko_compiled_module_t *cm);
