// Decoding of compressed message texts: canonical Huffman codes, most significant bit first,
// with the code-length counts and symbols generated at build time.
#include "supervisor/shared/translate.h"

#include "py/print.h"
#include "supervisor/shared/serial.h"

size_t decompress_length(ko_rom_error_text_t compressed) {
    return (size_t)compressed->data + 1;
}

char *decompress(ko_rom_error_text_t compressed, char *buf) {
    using namespace ko_messages;
    const uint8_t *bits = compressed->tail;
    size_t length = compressed->data, produced = 0;
    uint32_t bit = 0;
    while (produced < length) {
        uint32_t code = 0, max_code = lengths[0], searched = lengths[0];
        unsigned len = 0;
        for (;;) {
            code = code * 2 + ((bits[bit >> 3] >> (7 - (bit & 7))) & 1);
            ++bit;
            ++len;
            if (code < max_code) break;
            if (len == sizeof lengths) {
                // Only corrupt data gets here: end the text rather than read past the tables.
                buf[produced] = 0;
                return buf;
            }
            max_code = max_code * 2 + lengths[len];
            searched += lengths[len];
        }
        uint32_t index = searched + code - max_code;
        buf[produced++] = index < value_count ? (char)values[index] : '?';
    }
    buf[produced] = 0;
    return buf;
}

void serial_write_compressed(ko_rom_error_text_t compressed) {
    ko_printf(&ko_plat_print, "%S", compressed);
}
