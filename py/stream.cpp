// The generic stream methods: read, readinto, readline, readlines, write, flush, close, seek,
// tell, __exit__ and line iteration, all driving the protocol record of the object's type.
// Text streams count characters where Python counts characters (read(n), readline(n)) and never
// hand out a str that is not valid UTF-8.
#include "py/stream.h"

#include "py/objstr.h"
#include "py/runtime.h"

// Carries bytes between Python-level calls and the device functions in a type's stream record. A
// method first fetches the record through ko_get_stream_raise, which checks for the operation it
// needs; ko_stream_rw and stream_readall fetch it again unchecked, so that check must come first.
// Sized reads and writes run through the ko_stream_rw loop, while read-to-end and readline call
// the device's read directly. Input gathers in a vstr that stream_result finally turns into str or
// bytes. Errors travel as errno values until a method raises OSError, or returns None for EAGAIN
// with nothing transferred. No state is kept here between calls.
const ko_stream_p_t *ko_get_stream(ko_const_obj_t obj) {
    return (const ko_stream_p_t *)ko_proto_get(KO_STREAM_PROTOCOL_NAME, obj);
}

// The flags are a bit mask and each bit set demands its own function pointer: KO_STREAM_OP_READ |
// KO_STREAM_OP_WRITE (3) fails if either read or write is null. The record itself is tested first,
// so an object without the protocol gets the same OSError and no null record is dereferenced.
const ko_stream_p_t *ko_get_stream_raise(ko_obj_t obj, int flags) {
    const ko_stream_p_t *s = ko_get_stream(obj);
    if (s == nullptr || ((flags & KO_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & KO_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & KO_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        ko_raise_msg(&ko_type_OSError, KO_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// Calls s->read or s->write with no null test, so the caller must have checked the operation. A
// size of 0 returns 0 without touching the device.
ko_uint_t ko_stream_rw(ko_obj_t stream, void *buf_, ko_uint_t size, int *errcode, uint8_t flags) {
    uint8_t *buf = (uint8_t *)buf_;
    const ko_stream_p_t *s = ko_get_stream(stream);
    *errcode = 0;
    ko_uint_t done = 0;
    while (size > 0) {
        ko_uint_t n = (flags & KO_STREAM_RW_WRITE) ? s->write(stream, buf, size, errcode)
                                                   : s->read(stream, buf, size, errcode);
        if (n == KO_STREAM_ERROR) {
            // With 10 bytes wanted, 4 transferred and then EAGAIN, the caller gets 4 and no error.
            // EAGAIN on the first call stays in *errcode, which lets callers tell "no data now"
            // from the end of the stream. Any other error stays set even when done is not 0.
            if (*errcode == KO_EAGAIN && done != 0) {
                *errcode = 0;
            }
            return done;
        }
        if (n == 0) {
            return done; // end of stream
        }
        // Tested before done is updated, so n alone is the whole count here.
        if (flags & KO_STREAM_RW_ONCE) {
            return n;
        }
        buf += n;
        size -= n;
        done += n;
    }
    return done;
}

ko_obj_t ko_stream_write(ko_obj_t self_in, const void *buf, size_t len, uint8_t flags) {
    int error;
    ko_get_stream_raise(self_in, KO_STREAM_OP_WRITE);
    // The cast drops const only because the loop shares one buffer type for both directions; with
    // the write flag set, the buffer goes to s->write, which takes it as const.
    ko_uint_t out = ko_stream_rw(self_in, (void *)buf, len, &error, flags | KO_STREAM_RW_WRITE);
    if (error != 0) {
        if (error == KO_EAGAIN) {
            return ko_const_none;
        }
        ko_raise_OSError(error);
    }
    return ko_obj_new_int_from_uint(out);
}

void ko_stream_write_adaptor(void *self, const char *buf, size_t len) {
    ko_stream_write(KO_OBJ_FROM_PTR(self), buf, len, KO_STREAM_RW_WRITE);
}

// A finished read buffer as the stream's kind of value.
static ko_obj_t stream_result(const ko_stream_p_t *s, vstr_t *vstr) {
    // Callers do not touch the vstr after this call. The paths that return None never get here and
    // clear their vstr themselves.
    return s->is_text ? ko_obj_new_str_from_vstr(vstr) : ko_obj_new_bytes_from_vstr(vstr);
}

// ---------------------------------------------------------------------------------------------
// read

// read() and read(-1): everything until the end, in 256-byte steps.
static ko_obj_t stream_readall(ko_obj_t self_in) {
    // Unchecked fetch: stream_read has already verified that read exists.
    const ko_stream_p_t *s = ko_get_stream(self_in);
    const size_t chunk = 256;
    vstr_t vstr;
    vstr_init(&vstr, chunk);
    size_t total = 0, room = chunk;
    char *p = vstr.buf;
    for (;;) {
        int error;
        // vstr.len stays 0 during the loop; total, p and room track the fill instead. error is
        // read only after KO_STREAM_ERROR, so it needs no initial value.
        ko_uint_t n = s->read(self_in, p, room, &error);
        if (n == KO_STREAM_ERROR) {
            if (error == KO_EAGAIN) {
                if (total == 0) {
                    vstr_clear(&vstr);
                    return ko_const_none;
                }
                // Data already gathered is returned as a short result; only an empty buffer turns
                // EAGAIN into None.
                break;
            }
            ko_raise_OSError(error);
        }
        if (n == 0) {
            break;
        }
        total += n;
        // A short read is not taken as the end, only a count of 0 is. For example, 100 bytes into
        // a room of 256 leave a room of 156, and the next read continues right behind them.
        if (n < room) {
            room -= n;
            p += n;
        } else {
            vstr_extend(&vstr, chunk);
            // Growing can move the buffer, so p is rebuilt from vstr.buf rather than advanced.
            // Taking alloc - total as the room uses all the free capacity.
            p = vstr.buf + total;
            room = vstr.alloc - total;
        }
    }
    vstr.len = total;
    return stream_result(s, &vstr);
}

// Complete UTF-8 characters in len bytes; *missing is the number of bytes the last, incomplete
// character still needs (0 when the text ends on a character boundary).
static size_t count_complete_chars(const uint8_t *p, size_t len, size_t *missing) {
    size_t chars = 0, i = 0;
    while (i < len) {
        uint8_t b = p[i];
        // The lead byte alone gives the number of continuation bytes; these are skipped without
        // being checked. A stray continuation byte (0x80 to 0xbf) counts as one character. For the
        // two bytes e2 82, need is 2 and 0 + 1 + 2 exceeds 2, so *missing becomes 1 and no
        // character is counted.
        size_t need = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
        if (i + 1 + need > len) {
            *missing = i + 1 + need - len;
            return chars;
        }
        i += 1 + need;
        ++chars;
    }
    *missing = 0;
    return chars;
}

static ko_obj_t stream_read(size_t n_args, const ko_obj_t *args) {
    const ko_stream_p_t *s = ko_get_stream_raise(args[0], KO_STREAM_OP_READ);
    if (n_args == 1) {
        return stream_readall(args[0]);
    }
    ko_int_t sz = ko_obj_get_int(args[1]);
    if (sz < 0) {
        return stream_readall(args[0]);
    }

    vstr_t vstr;
    vstr_init(&vstr, sz);
    // For a text stream sz counts characters: after each read, ask for exactly the bytes still
    // needed (the tail of a split character plus one byte per missing character).
    size_t need = sz;
    // A size of 0 skips the loop and gives an empty result without calling the device.
    while (need > 0) {
        char *p = vstr_add_len(&vstr, need);
        int error;
        ko_uint_t got = ko_stream_rw(args[0], p, need, &error, KO_STREAM_RW_READ);
        // vstr_add_len counted all the requested bytes as present; this takes back those that did
        // not arrive, before any path uses vstr.len.
        vstr.len -= need - got;
        if (error != 0) {
            if (error == KO_EAGAIN) {
                // ko_stream_rw clears EAGAIN once it has moved a byte, so a non-empty buffer here
                // holds data from an earlier round of a text read.
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return ko_const_none;
                }
                break;
            }
            ko_raise_OSError(error);
        }
        if (got < need || !s->is_text) {
            break; // the stream ended, or a binary read is complete
        }
        size_t missing;
        size_t chars = count_complete_chars((const uint8_t *)vstr.buf, vstr.len, &missing);
        if (chars >= (size_t)sz) {
            break;
        }
        // A split character is one of the characters still wanted, and its lead byte is already
        // here, hence the subtraction of 1. Take read(3) on 61 c3 a9 e2 82 ac: the first 3 bytes
        // hold 2 characters, so need is 1; e2 arrives with 2 bytes missing, so need is 2 + (3 - 2
        // - 1) = 2; the third character is then complete. Asking for no more than this minimum
        // matters because surplus bytes could not be handed back to the stream.
        need = missing + ((size_t)sz - chars - (missing ? 1 : 0));
    }
    return stream_result(s, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_read_obj, 1, 2, stream_read);

// ---------------------------------------------------------------------------------------------
// readinto and write

// readinto(buf[, nbytes]) and write(buf[, off][, max_len]): one transfer over a buffer argument.
static ko_obj_t stream_transfer(size_t n_args, const ko_obj_t *args, uint8_t flags) {
    bool writing = flags & KO_STREAM_RW_WRITE;
    ko_get_stream_raise(args[0], writing ? KO_STREAM_OP_WRITE : KO_STREAM_OP_READ);
    ko_buffer_info_t bi;
    // The buffer access is the reverse of the stream's direction: a write reads from the buffer,
    // while readinto must be able to modify it.
    ko_get_buffer_raise(args[1], &bi, writing ? KO_BUFFER_READ : KO_BUFFER_WRITE);
    size_t off = 0, max_len = (size_t)-1;
    // A lone third argument is a length limit, never an offset. Negative values become huge when
    // cast to size_t, so -1 as a limit means the whole buffer.
    if (n_args == 3) {
        max_len = (size_t)ko_obj_get_int_truncated(args[2]);
    } else if (n_args == 4) {
        off = (size_t)ko_obj_get_int_truncated(args[2]);
        max_len = (size_t)ko_obj_get_int_truncated(args[3]);
        // Keeps bi.len - off from wrapping below zero. An offset of 12 into 10 bytes becomes 10,
        // which leaves a transfer of 0 bytes.
        if (off > bi.len) {
            off = bi.len;
        }
    }
    size_t len = bi.len - off;
    if (len > max_len) {
        len = max_len;
    }
    int error;
    ko_uint_t out = ko_stream_rw(args[0], (uint8_t *)bi.buf + off, len, &error, flags);
    if (error != 0) {
        if (error == KO_EAGAIN) {
            return ko_const_none;
        }
        ko_raise_OSError(error);
    }
    return ko_obj_new_int_from_uint(out);
}

static ko_obj_t stream_readinto(size_t n_args, const ko_obj_t *args) {
    return stream_transfer(n_args, args, KO_STREAM_RW_READ);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_readinto_obj, 2, 3, stream_readinto);

static ko_obj_t stream_write_method(size_t n_args, const ko_obj_t *args) {
    return stream_transfer(n_args, args, KO_STREAM_RW_WRITE);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_write_obj, 2, 4, stream_write_method);

// ---------------------------------------------------------------------------------------------
// readline, readlines, iteration

static ko_obj_t stream_unbuffered_readline(size_t n_args, const ko_obj_t *args) {
    const ko_stream_p_t *s = ko_get_stream_raise(args[0], KO_STREAM_OP_READ);
    ko_int_t max_size = -1;
    if (n_args > 1) {
        max_size = ko_obj_get_int(args[1]);
    }
    vstr_t vstr;
    vstr_init(&vstr, max_size < 0 ? 16 : max_size);
    // The limit counts bytes, or characters on a text stream: a character that has started is
    // always read to its end.
    ko_int_t taken = 0;
    unsigned pending = 0; // continuation bytes still due for the last character
    for (;;) {
        // A limit of 0 stops before the first read; a negative one never stops the loop. On a text
        // stream, readline(1) facing c3 a9 takes c3 (taken 1, pending 1), goes on because pending
        // is not 0, and stops after a9.
        if (max_size >= 0 && taken >= max_size && pending == 0) {
            break;
        }
        char *p = vstr_add_len(&vstr, 1);
        int error;
        ko_uint_t n = s->read(args[0], p, 1, &error);
        if (n == KO_STREAM_ERROR) {
            // Takes back the byte reserved for this read, so that the length test below and the
            // result see only bytes received.
            vstr.len -= 1;
            if (error == KO_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return ko_const_none;
                }
                break;
            }
            ko_raise_OSError(error);
        }
        if (n == 0) {
            vstr.len -= 1; // end of stream
            break;
        }
        uint8_t b = (uint8_t)*p;
        if (!s->is_text) {
            ++taken;
        } else if (UTF8_IS_CONT(b) && pending > 0) {
            --pending;
        } else {
            ++taken;
            pending = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
        }
        // The newline is already in the vstr, so it is part of the returned line.
        if (b == '\n') {
            break;
        }
    }
    return stream_result(s, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_unbuffered_readline_obj, 1, 2,
                                    stream_unbuffered_readline);

static ko_obj_t stream_unbuffered_readlines(ko_obj_t self) {
    ko_obj_t lines = ko_obj_new_list(0, nullptr);
    for (;;) {
        ko_obj_t line = stream_unbuffered_readline(1, &self);
        // An empty line object marks the end; a blank line still holds its newline and is true.
        // None from EAGAIN is false as well, so it ends the list with the lines gathered so far.
        if (!ko_obj_is_true(line)) {
            break;
        }
        ko_obj_list_append(lines, line);
    }
    return lines;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);

ko_obj_t ko_stream_unbuffered_iter(ko_obj_t self) {
    ko_obj_t line = stream_unbuffered_readline(1, &self);
    // Uses the same truth test as readlines, so both the end of the stream and None from EAGAIN
    // stop the iteration.
    if (ko_obj_is_true(line)) {
        return line;
    }
    return KO_OBJ_STOP_ITERATION;
}

// ---------------------------------------------------------------------------------------------
// flush, close, seek, tell, __exit__

static ko_obj_t stream_ioctl_none(ko_obj_t stream, ko_uint_t request) {
    const ko_stream_p_t *s = ko_get_stream_raise(stream, KO_STREAM_OP_IOCTL);
    int error;
    // Only KO_STREAM_ERROR counts as failure; any other ioctl result is dropped and the method
    // returns None.
    if (s->ioctl(stream, request, 0, &error) == KO_STREAM_ERROR) {
        ko_raise_OSError(error);
    }
    return ko_const_none;
}

ko_obj_t ko_stream_flush(ko_obj_t stream) {
    return stream_ioctl_none(stream, KO_STREAM_FLUSH);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_flush_obj, ko_stream_flush);

ko_obj_t ko_stream_close(ko_obj_t stream) {
    return stream_ioctl_none(stream, KO_STREAM_CLOSE);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_close_obj, ko_stream_close);

// Takes exactly four arguments, the stream and the three exception details that a with statement
// passes. The details are ignored, and the None returned by close lets an exception from the block
// propagate.
static ko_obj_t stream___exit__(size_t n_args, const ko_obj_t *args) {
    KO_UNUSED(n_args);
    return ko_stream_close(args[0]);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream___exit___obj, 4, 4, stream___exit__);

ko_int_t ko_stream_seek(ko_obj_t stream, ko_int_t offset, int whence, int *errcode) {
    const ko_stream_p_t *s = ko_get_stream_raise(stream, KO_STREAM_OP_IOCTL);
    ko_stream_seek_t seek_s = {offset, whence};
    // The record's address travels as the integer argument, and the device writes the new position
    // back into offset, so seek_s serves as both input and output. It lives only for this call.
    if (s->ioctl(stream, KO_STREAM_SEEK, (uintptr_t)&seek_s, errcode) == KO_STREAM_ERROR) {
        return (ko_int_t)KO_STREAM_ERROR;
    }
    return seek_s.offset;
}

static ko_obj_t stream_seek(size_t n_args, const ko_obj_t *args) {
    ko_int_t offset = ko_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)ko_obj_get_int(args[2]) : 0;
    // A negative position from the start is refused before the device is asked; with another
    // whence a negative offset is a valid relative move.
    if (whence == 0 && offset < 0) {
        ko_raise_OSError(KO_EINVAL);
    }
    int error;
    ko_int_t pos = ko_stream_seek(args[0], offset, whence, &error);
    if (pos == (ko_int_t)KO_STREAM_ERROR) {
        ko_raise_OSError(error);
    }
    return ko_obj_new_int_from_uint((ko_uint_t)pos);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_seek_obj, 2, 3, stream_seek);

static ko_obj_t stream_tell(ko_obj_t self) {
    // Seeking by 0 from the current position (whence 1) moves nothing but reports the absolute
    // position, so tell needs no ioctl request of its own.
    ko_obj_t args[3] = {self, KO_OBJ_NEW_SMALL_INT(0), KO_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_tell_obj, stream_tell);
