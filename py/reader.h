// The reader interface: where the lexer gets its source bytes, one at a time.
// A reader is three words (its state and two functions), so one lexer serves text held in memory
// (the prompt, eval, exec, compile) and files on the filesystem (import, the main program) alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/koconfig.h"
#include "py/qstr.h"

// Returned by readbyte at the end of the text: all bits set.
#define KO_READER_EOF ((ko_uint_t)(-1))
// free_len value of a memory reader whose text lives in read-only memory (never freed).
#define KO_READER_IS_ROM ((size_t)(-1))

struct ko_reader_t {
    void *data;                        // the reader's own state
    ko_uint_t (*readbyte)(void *data); // next byte, or KO_READER_EOF
    void (*close)(void *data);         // releases the reader's state
};

// State of a memory reader. free_len is the size to free the text with when the reader closes;
// 0 means the caller keeps ownership, KO_READER_IS_ROM that the text is read-only data.
struct ko_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

// Fills `reader` with a reader over buf[0..len); the state record is taken from the heap.
void ko_reader_new_mem(ko_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Fills `reader` with a reader over the named file (provided by the filesystem layer); raises
// OSError when the file cannot be opened.
void ko_reader_new_file(ko_reader_t *reader, qstr filename);
