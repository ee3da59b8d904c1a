// Writing precompiled .kbc files: the host side of the format that py/persistentcode.cpp loads.
//
// A compiled module (its qstr and object tables and its raw code tree) is written field by field
// in the loader's encodings: qstrs of the fixed pool (ids below KO_QSTRnumber_of_static) by
// number, every other name as text, so a file names nothing that differs between builds; each
// constant object by kind with a text payload the board's own parsers read back to the same
// value; the function blocks byte for byte as the compiler made them.
//
// Host-only: the board never writes these files. The writer runs inside an initialised
// interpreter (it allocates from the collected heap and may raise MemoryError), and keeps no
// object with a destructor in its frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/misc.h"

// The header this writer puts in front of every file.
#define KBC_WRITER_MAGIC       (0x56)
#define KBC_WRITER_VERSION     (6)
#define KBC_WRITER_SUB_VERSION (3)

// Appends the file image of `cm` to `out`. Returns null on success, or the reason the module
// cannot be stored (a constant of a kind the format has no encoding for).
const char *kbc_write_module(const ko_compiled_module_t *cm, vstr_t *out);

// The text a float constant is stored as: the shortest "%.Ng" form that the board's float parser
// reads back to exactly the same value word. Returns false when there is none.
bool kbc_float_text(ko_obj_t f, char *buf, size_t buf_size);
