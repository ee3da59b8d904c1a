// The stream protocol and the generic stream methods built on it.
//
// Anything that reads or writes bytes (the console streams, files, the UART) puts a ko_stream_p_t
// in its type's protocol slot and the method objects below in its locals dict; the methods find
// the record through the type (ko_get_stream). A device function returns a byte count (0 at the
// end of the stream) or KO_STREAM_ERROR with an errno value in *errcode; KO_EAGAIN means "no data
// now" on a non-blocking device, which the methods turn into None rather than an exception.
#pragma once

#include "py/obj.h"

// The qstr naming the stream protocol in a protocol record: a stream is what answers ioctl.
#define KO_STREAM_PROTOCOL_NAME (KO_QSTR_ioctl)

#define KO_STREAM_ERROR ((ko_uint_t)-1)

// ioctl requests.
#define KO_STREAM_FLUSH           (1)
#define KO_STREAM_SEEK            (2)
#define KO_STREAM_POLL            (3)
#define KO_STREAM_CLOSE           (4)
#define KO_STREAM_TIMEOUT         (5)
#define KO_STREAM_GET_OPTS        (6)
#define KO_STREAM_SET_OPTS        (7)
#define KO_STREAM_GET_DATA_OPTS   (8)
#define KO_STREAM_SET_DATA_OPTS   (9)
#define KO_STREAM_GET_FILENO      (10)
#define KO_STREAM_GET_BUFFER_SIZE (11)

// Flags of the POLL request.
#define KO_STREAM_POLL_RD   (0x0001)
#define KO_STREAM_POLL_WR   (0x0004)
#define KO_STREAM_POLL_ERR  (0x0008)
#define KO_STREAM_POLL_HUP  (0x0010)
#define KO_STREAM_POLL_NVAL (0x0020)

// The argument of the SEEK request; offset receives the new absolute position.
struct ko_stream_seek_t {
    ko_int_t offset;
    int whence; // 0 from the start, 1 from the current position, 2 from the end
};

struct ko_stream_p_t {
    KO_PROTOCOL_HEAD // KO_STREAM_PROTOCOL_NAME
        ko_uint_t (*read)(ko_obj_t obj, void *buf, ko_uint_t size, int *errcode);
    ko_uint_t (*write)(ko_obj_t obj, const void *buf, ko_uint_t size, int *errcode);
    ko_uint_t (*ioctl)(ko_obj_t obj, ko_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1; // reads give str rather than bytes
    // Per-type switches for serial-port style read behaviour, carried for the device types.
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// Operations a caller needs from a stream (ko_get_stream_raise).
#define KO_STREAM_OP_READ  (1)
#define KO_STREAM_OP_WRITE (2)
#define KO_STREAM_OP_IOCTL (4)

// Flags of the transfer loop.
#define KO_STREAM_RW_READ  (0)
#define KO_STREAM_RW_ONCE  (1) // return after the first successful transfer
#define KO_STREAM_RW_WRITE (2)

const ko_stream_p_t *ko_get_stream(ko_const_obj_t obj);
const ko_stream_p_t *ko_get_stream_raise(ko_obj_t obj, int flags);

// Reads or writes until size bytes are done, the stream ends or an error occurs; returns the
// count. An EAGAIN after some bytes is cleared from *errcode, so the caller sees a short success.
ko_uint_t ko_stream_rw(ko_obj_t stream, void *buf, ko_uint_t size, int *errcode, uint8_t flags);
#define ko_stream_write_exactly(stream, buf, size, err)                                            \
    ko_stream_rw(stream, (uint8_t *)(buf), size, err, KO_STREAM_RW_WRITE)
#define ko_stream_read_exactly(stream, buf, size, err)                                             \
    ko_stream_rw(stream, buf, size, err, KO_STREAM_RW_READ)

// The count written as an int, None for EAGAIN with nothing written; other errors raise OSError.
ko_obj_t ko_stream_write(ko_obj_t self_in, const void *buf, size_t len, uint8_t flags);
ko_obj_t ko_stream_close(ko_obj_t stream);
ko_obj_t ko_stream_flush(ko_obj_t stream);
// The new offset, or -1 (KO_STREAM_ERROR) with *errcode set.
ko_int_t ko_stream_seek(ko_obj_t stream, ko_int_t offset, int whence, int *errcode);
// The iternext of every stream type, ko_stream_unbuffered_iter, is declared in py/obj.h.

// A print sink's function writing to the stream in data (a ko_obj_t); errors are ignored.
void ko_stream_write_adaptor(void *self, const char *buf, size_t len);

// The generic methods, for the locals dicts of stream types.
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_read_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_readinto_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_unbuffered_readline_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_unbuffered_readlines_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_write_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_flush_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_close_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_seek_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_tell_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream___exit___obj);

// The console streams sys.stdin, sys.stdout and sys.stderr (shared/runtime/sys_stdio_kohal.cpp).
struct sys_stdio_obj_t;
extern const sys_stdio_obj_t ko_sys_stdin_obj;
extern const sys_stdio_obj_t ko_sys_stdout_obj;
extern const sys_stdio_obj_t ko_sys_stderr_obj;
