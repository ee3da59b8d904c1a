// Memory readers: the reader interface over text held in RAM or in read-only memory.
#include "py/reader.h"

#include "py/misc.h"

// A byte 0xff comes back as 255, distinct from KO_READER_EOF; once cur reaches end, every further
// call returns KO_READER_EOF again.
static ko_uint_t mem_readbyte(void *data) {
    ko_reader_mem_t *reader = (ko_reader_mem_t *)data;
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return KO_READER_EOF;
}

static void mem_close(void *data) {
    ko_reader_mem_t *reader = (ko_reader_mem_t *)data;
    if (reader->free_len != 0 && reader->free_len != KO_READER_IS_ROM) {
        m_del(char, (char *)reader->beg, reader->free_len);
    }
    // The record goes last because beg and free_len are read from it above.
    m_del_obj(ko_reader_mem_t, reader);
}

void ko_reader_new_mem(ko_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    ko_reader_mem_t *rm = m_new_obj(ko_reader_mem_t);
    rm->free_len = free_len;
    // Stays put while cur advances, so mem_close frees from the first byte.
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
