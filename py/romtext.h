// Compressed message texts in read-only memory.
//
// Each message is one length byte followed by a canonical Huffman bit stream (read from the most
// significant bit of each byte down). A build step gathers every KO_ERROR_TEXT("...") literal in the
// sources, builds the code and generates genhdr/messages.generated.h, which defines KO_ERROR_TEXT so
// that it yields the compressed record of its literal; no plain copy of the text is kept.
#pragma once

#include <cstddef>
#include <cstdint>

struct compressed_string {
    uint8_t data;   // length of the plain text in bytes
    uint8_t tail[]; // the code bits
};

typedef const compressed_string *ko_rom_error_text_t;

#include "genhdr/messages.generated.h"

// Room for the plain text and its terminator.
size_t decompress_length(ko_rom_error_text_t compressed);
// Writes the plain text and a NUL into buf, which holds decompress_length(compressed) bytes.
char *decompress(ko_rom_error_text_t compressed, char *buf);
