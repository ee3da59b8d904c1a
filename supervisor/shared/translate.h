// Compressed message texts turned back into characters.
#pragma once

#include <cstddef>

#include "py/romtext.h" // decompress_length, decompress

// Bytes needed for the text of `compressed` and its terminating NUL.
size_t decompress_length(ko_rom_error_text_t compressed);
// Writes the text and a NUL into `buf` (decompress_length bytes) and returns `buf`.
char *decompress(ko_rom_error_text_t compressed, char *buf);
// Writes a compressed text to the console through the platform printer (cooked line ends, and
// into the boot report when one is being collected).
void serial_write_compressed(ko_rom_error_text_t compressed);
