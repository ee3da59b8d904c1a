// Compressed message texts turned back into characters.
#pragma once

#include <cstddef>

#include "py/romtext.h" // decompress_length, decompress

// Writes a compressed text to the console through the platform printer (cooked line ends, and
// into the boot report when one is being collected).
void serial_write_compressed(ko_rom_error_text_t compressed);
