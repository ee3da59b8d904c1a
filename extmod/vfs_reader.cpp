// The file reader behind the lexer: bytes of a file opened "rb", through a small buffer kept in
// the reader's own heap record (7 bytes of header and the buffer, so the default of 25 bytes
// makes two heap blocks).
#include <cstddef>
#include <cstdint>

#include "extmod/vfs.h"
#include "py/misc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

struct ko_reader_vfs_t {
    ko_obj_t file;   // the open stream
    uint8_t bufpos;  // next byte to hand out
    uint8_t buflen;  // bytes held in buf
    uint8_t bufsize; // room in buf
    uint8_t buf[];
};
static_assert(offsetof(ko_reader_vfs_t, buf) == 7, "the reader's header is seven bytes");

constexpr size_t default_bufsize = 25; // two heap blocks with the header
constexpr size_t min_bufsize = 9;      // one heap block with the header
constexpr size_t max_bufsize = 255;

ko_uint_t vfs_reader_readbyte(void *data) {
    ko_reader_vfs_t *r = static_cast<ko_reader_vfs_t *>(data);
    if (r->bufpos >= r->buflen) {
        if (r->buflen < r->bufsize) {
            return KO_READER_EOF; // the last fill was short: that was the end
        }
        int err;
        ko_uint_t n = ko_get_stream(r->file)->read(r->file, r->buf, r->bufsize, &err);
        if (n == KO_STREAM_ERROR || n == 0) {
            r->buflen = 0; // stays at the end from now on
            return KO_READER_EOF;
        }
        r->buflen = (uint8_t)n;
        r->bufpos = 0;
    }
    return r->buf[r->bufpos++];
}

void vfs_reader_close(void *data) {
    ko_reader_vfs_t *r = static_cast<ko_reader_vfs_t *>(data);
    ko_stream_close(r->file);
    m_free(r);
}

} // namespace

void ko_reader_new_file(ko_reader_t *reader, qstr filename) {
    ko_obj_t args[2] = {KO_OBJ_NEW_QSTR(filename), KO_OBJ_NEW_QSTR(KO_QSTR_rb)};
    ko_obj_t file = ko_vfs_open(2, args, nullptr);
    const ko_stream_p_t *s = ko_get_stream_raise(file, KO_STREAM_OP_READ);
    size_t bufsize = default_bufsize;
    if (s->ioctl != nullptr) {
        int err = 0;
        ko_uint_t answer = s->ioctl(file, KO_STREAM_GET_BUFFER_SIZE, 0, &err);
        if (answer != KO_STREAM_ERROR && answer != 0) {
            bufsize = answer < min_bufsize   ? min_bufsize
                      : answer > max_bufsize ? max_bufsize
                                             : answer;
        }
    }
    ko_reader_vfs_t *r =
        static_cast<ko_reader_vfs_t *>(m_malloc(offsetof(ko_reader_vfs_t, buf) + bufsize));
    r->file = file;
    r->bufsize = (uint8_t)bufsize;
    int err;
    ko_uint_t n = s->read(file, r->buf, bufsize, &err);
    if (n == KO_STREAM_ERROR) {
        ko_raise_OSError(err);
    }
    r->buflen = (uint8_t)n;
    r->bufpos = 0;
    reader->data = r;
    reader->readbyte = vfs_reader_readbyte;
    reader->close = vfs_reader_close;
}
