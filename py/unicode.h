// UTF-8 walking beyond the basic helpers declared with the core's shared helpers.
// Text is held as UTF-8 bytes; a byte of the form 10xxxxxx continues a character and every
// other byte starts one, so positions are found by walking and skipping continuation bytes.
#pragma once

#include "py/misc.h"

// Number of characters that start before p in the text beginning at s.
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *p);
