// The generic stream methods over a scripted device: text reads counted in characters, the
// growing read-all, line limits, the no-data-now (EAGAIN) cases, device errors, write offsets,
// seek and tell, and the transfer loop.
#include <gtest/gtest.h>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/stream.h"
#include "tests/unit/objcore_support.h"

namespace {

// A device that serves `data` at most `chunk` bytes per call; once the data is used up it
// reports `end_error` (0: end of stream). Writes are recorded, seeks remembered.
struct device_t {
    ko_obj_base_t base;
    const char *data;
    size_t len, pos, chunk;
    int end_error;
    char written[64];
    size_t n_written;
    // Separate from pos: seeking changes what tell reports but not which bytes dev_read serves
    // next.
    ko_int_t offset;
};

// Serves the smallest of size, chunk and what is left: with 6 bytes, chunk 4 and requests of 5,
// the calls return 4, then 2, and after that end_error decides between 0 and an error. As the
// error waits until the data is used up, a test can have data arrive before it.
ko_uint_t dev_read(ko_obj_t o, void *buf, ko_uint_t size, int *errcode) {
    device_t *d = (device_t *)o;
    if (d->pos >= d->len) {
        if (d->end_error) {
            *errcode = d->end_error;
            return KO_STREAM_ERROR;
        }
        return 0;
    }
    size_t n = size < d->chunk ? size : d->chunk;
    if (n > d->len - d->pos) {
        n = d->len - d->pos;
    }
    memcpy(buf, d->data + d->pos, n);
    d->pos += n;
    return n;
}

// Unlike a read, a write fails at once when end_error is set. Otherwise it takes at most chunk
// bytes, so the caller has to repeat the call until the rest is accepted.
ko_uint_t dev_write(ko_obj_t o, const void *buf, ko_uint_t size, int *errcode) {
    device_t *d = (device_t *)o;
    if (d->end_error) {
        *errcode = d->end_error;
        return KO_STREAM_ERROR;
    }
    size_t n = size < d->chunk ? size : d->chunk;
    memcpy(d->written + d->n_written, buf, n);
    d->n_written += n;
    return n;
}

ko_uint_t dev_ioctl(ko_obj_t o, ko_uint_t request, uintptr_t arg, int *errcode) {
    device_t *d = (device_t *)o;
    // Whence 0 is absolute, 1 is relative to the current offset, and any other value is relative
    // to a pretended end at 100, so -1 from the end is 99. The new position goes back to the
    // caller through the same struct.
    if (request == KO_STREAM_SEEK) {
        ko_stream_seek_t *s = (ko_stream_seek_t *)arg;
        d->offset = s->whence == 0   ? s->offset
                    : s->whence == 1 ? d->offset + s->offset
                                     : 100 + s->offset;
        s->offset = d->offset;
        return 0;
    }
    if (request == KO_STREAM_FLUSH || request == KO_STREAM_CLOSE) {
        return 0;
    }
    *errcode = KO_EINVAL;
    return KO_STREAM_ERROR;
}

const ko_stream_p_t binary_p = {
    KO_STREAM_PROTOCOL_NAME, dev_read, dev_write, dev_ioctl, 0, 0, 0, 0};
// Differs from binary_p only in the fifth field; that alone makes the stream methods count
// characters and return str over the same device functions.
const ko_stream_p_t text_p = {KO_STREAM_PROTOCOL_NAME, dev_read, dev_write, dev_ioctl, 1, 0, 0, 0};
const ko_stream_p_t read_only_p = {KO_STREAM_PROTOCOL_NAME, dev_read, nullptr, nullptr, 0, 0, 0, 0};

} // namespace

// A const object at namespace scope has internal linkage in C++ unless it was first declared
// extern, so these declarations have to precede the definitions.
extern const ko_obj_type_t test_binary_stream, test_text_stream, test_read_only_stream;
KO_DEFINE_CONST_OBJ_TYPE(test_binary_stream, KO_QSTR_FileIO, KO_TYPE_FLAG_ITER_IS_STREAM, protocol,
                         &binary_p);
KO_DEFINE_CONST_OBJ_TYPE(test_text_stream, KO_QSTR_TextIOWrapper, KO_TYPE_FLAG_ITER_IS_STREAM,
                         protocol, &text_p);
KO_DEFINE_CONST_OBJ_TYPE(test_read_only_stream, KO_QSTR_FileIO, 0, protocol, &read_only_p);

namespace {

class Stream : public objcore_test::CoreTestOn<32768, 256 * 1024> {};

// data is kept by pointer and measured with strlen, so it must outlive the device and cannot
// contain a NUL. The default chunk of 1000 is larger than the short test strings, which then
// arrive in one call.
device_t *dev(const ko_obj_type_t *type, const char *data, size_t chunk = 1000, int end_error = 0) {
    device_t *d = (device_t *)ko_obj_malloc_helper(sizeof(device_t), type);
    d->data = data;
    d->len = strlen(data);
    d->chunk = chunk;
    d->end_error = end_error;
    return d;
}

std::string repr(ko_obj_t o) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ko_obj_print_helper(&print, o, PRINT_REPR);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

// Calls a built-in method object directly (one fixed argument or a variable count).
ko_obj_t invoke(const void *method, size_t n, const ko_obj_t *args) {
    const ko_obj_base_t *f = (const ko_obj_base_t *)method;
    // A one-argument method ignores n; anything else is taken to have a variable count, so a
    // method with another fixed count must not be passed here.
    if (f->type == &ko_type_fun_builtin_1) {
        return ((const ko_obj_fun_builtin_fixed_t *)method)->fun._1(args[0]);
    }
    return ((const ko_obj_fun_builtin_var_t *)method)->fun.var(n, args);
}

// Calls a method object with the device first; the repr of the result, or the exception as
// "Type: text".
std::string call(const void *method, device_t *d, std::initializer_list<ko_obj_t> more = {}) {
    ko_obj_t args[5] = {KO_OBJ_FROM_PTR(d)};
    size_t n = 1;
    for (ko_obj_t a : more) {
        args[n++] = a;
    }
    ko_obj_t result = KO_OBJ_NULL;
    nlr_buf_t nlr;
    // nlr_push returns 0 when it sets the handler up and nonzero when a raise jumps back to it. On
    // the normal path nlr_pop has to take the handler off before this frame is left.
    if (nlr_push(&nlr) == 0) {
        result = invoke(method, n, args);
        nlr_pop();
        return repr(result);
    }
    ko_obj_t exc = (ko_obj_t)nlr.ret_val;
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ko_obj_print_helper(&print, exc, PRINT_EXC);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

ko_obj_t I(ko_int_t v) {
    return KO_OBJ_NEW_SMALL_INT(v);
}
ko_obj_t B(const char *s) {
    return ko_obj_new_bytes((const uint8_t *)s, strlen(s));
}

TEST_F(Stream, ReadCountsCharactersOnTextStreamsAndBytesOtherwise) {
    struct Case {
        const ko_obj_type_t *type;
        const char *data;
        size_t chunk;
        ko_int_t n; // -2: no argument
        const char *result;
    } cases[] = {
        {&test_text_stream, "a\xc3\xa9z", 1, 2, "'a\xc3\xa9'"}, // 3 bytes for 2 characters
        {&test_text_stream, "\xe2\x82\xac\xe2\x82\xac!", 2, 2, "'\xe2\x82\xac\xe2\x82\xac'"},
        {&test_text_stream,
         "\xf0\x9f\x98\x80"
         "ab",
         1000, 1, "'\xf0\x9f\x98\x80'"},
        {&test_text_stream, "ab", 1, 5, "'ab'"},
        {&test_text_stream, "", 1, -2, "''"},
        {&test_binary_stream, "abcdef", 2, 3, "b'abc'"},
        {&test_binary_stream, "abcdef", 4, 0, "b''"},
        {&test_binary_stream, "", 2, 3, "b''"},
        {&test_binary_stream, "", 2, -2, "b''"},
        {&test_binary_stream, "xyz", 1, -1, "b'xyz'"},
    };
    // In the second case chunk 2 cuts the three-byte euro signs apart, and two characters need six
    // bytes, so the method has to keep reading until both are whole, and still leave out the "!".
    for (const auto &c : cases) {
        device_t *d = dev(c.type, c.data, c.chunk);
        // -1 is a real argument that reads to the end, so the table marks a call without an
        // argument by -2.
        std::string got =
            c.n == -2 ? call(&ko_stream_read_obj, d) : call(&ko_stream_read_obj, d, {I(c.n)});
        EXPECT_EQ(got, c.result) << "data " << c.data << " n " << c.n;
    }
}

TEST_F(Stream, ReadAllGrowsPastItsFirstBuffer) {
    static char big[601];
    // The static array starts zeroed and only 600 of its 601 bytes are filled, so the last one
    // stays as the NUL that strlen in dev needs.
    memset(big, 'x', 600);
    for (size_t chunk : {1u, 100u, 256u, 1000u}) {
        ko_obj_t args[1] = {KO_OBJ_FROM_PTR(dev(&test_binary_stream, big, chunk))};
        ko_obj_t b = invoke(&ko_stream_read_obj, 1, args);
        size_t len;
        const char *data = ko_obj_str_get_data(b, &len);
        EXPECT_EQ(std::string(data, len), std::string(big)) << "chunk " << chunk;
    }
}

TEST_F(Stream, ReadlineStopsAtNewlineLimitOrEnd) {
    struct Case {
        const ko_obj_type_t *type;
        const char *data;
        ko_int_t limit; // -2: no argument
        const char *result;
    } cases[] = {
        {&test_binary_stream, "abcdef\n", 3, "b'abc'"},
        {&test_binary_stream, "abcdef\nxy", -2, "b'abcdef\\n'"},
        {&test_binary_stream, "ab", -2, "b'ab'"},
        {&test_binary_stream, "ab", 0, "b''"},
        {&test_binary_stream, "", -2, "b''"},
        {&test_text_stream, "\xc3\xa9\xe2\x82\xacx", 2,
         "'\xc3\xa9\xe2\x82\xac'"}, // a limit of characters
        {&test_text_stream, "l1\nl2", -1, "'l1\\n'"},
    };
    // The newline is kept in the line, and a limit can end it sooner: "abcdef" with limit 3 gives
    // "abc". On the text stream limit 2 takes a two-byte and a three-byte character, five bytes in
    // all. A limit of -1 means none.
    for (const auto &c : cases) {
        device_t *d = dev(c.type, c.data, 1);
        std::string got = c.limit == -2 ? call(&ko_stream_unbuffered_readline_obj, d)
                                        : call(&ko_stream_unbuffered_readline_obj, d, {I(c.limit)});
        EXPECT_EQ(got, c.result) << c.data;
    }
    EXPECT_EQ(call(&ko_stream_unbuffered_readlines_obj, dev(&test_text_stream, "a\nb\n\nc")),
              "['a\\n', 'b\\n', '\\n', 'c']");
}

TEST_F(Stream, NoDataNowGivesNoneOrThePartialResult) {
    // None says that nothing is available yet, where empty bytes would mean the end of the stream.
    auto again = [](const char *data) { return dev(&test_binary_stream, data, 1, KO_EAGAIN); };
    EXPECT_EQ(call(&ko_stream_read_obj, again(""), {I(10)}), "None");
    EXPECT_EQ(call(&ko_stream_read_obj, again("")), "None");
    EXPECT_EQ(call(&ko_stream_unbuffered_readline_obj, again("")), "None");
    EXPECT_EQ(call(&ko_stream_write_obj, again(""), {B("x")}), "None");
    // The two bytes have already left the device when it reports KO_EAGAIN; returning None here
    // would lose them.
    EXPECT_EQ(call(&ko_stream_read_obj, again("ab"), {I(10)}), "b'ab'");
    EXPECT_EQ(call(&ko_stream_read_obj, again("ab")), "b'ab'");
    EXPECT_EQ(call(&ko_stream_unbuffered_readline_obj, again("ab")), "b'ab'");
}

TEST_F(Stream, DeviceErrorsRaiseOSErrorWithTheirNumber) {
    auto broken = []() { return dev(&test_binary_stream, "", 1, KO_EIO); };
    EXPECT_EQ(call(&ko_stream_read_obj, broken(), {I(10)}), "OSError: 5");
    EXPECT_EQ(call(&ko_stream_read_obj, broken()), "OSError: 5");
    EXPECT_EQ(call(&ko_stream_unbuffered_readline_obj, broken()), "OSError: 5");
    EXPECT_EQ(call(&ko_stream_write_obj, broken(), {B("x")}), "OSError: 5");
    device_t *ro = dev(&test_read_only_stream, "");
    EXPECT_EQ(call(&ko_stream_write_obj, ro, {B("x")}), "OSError: stream operation not supported");
    EXPECT_EQ(call(&ko_stream_seek_obj, ro, {I(0)}), "OSError: stream operation not supported");
    // Text streams never hand out broken text.
    EXPECT_EQ(call(&ko_stream_read_obj, dev(&test_text_stream, "\xff")), "UnicodeError: ");
}

TEST_F(Stream, WriteTakesAnOffsetAndALengthLimit) {
    struct Case {
        std::initializer_list<ko_obj_t> args;
        const char *count, *written;
    } cases[] = {
        {{B("abcdef")}, "6", "abcdef"},
        {{B("abcdef"), I(4)}, "4", "abcd"},
        {{B("abcdef"), I(2), I(3)}, "3", "cde"},
        {{B("abcdef"), I(4), I(10)}, "2", "ef"},
        {{B("ab"), I(9), I(3)}, "0", ""}, // the offset is clipped to the buffer
        {{ko_obj_new_str("t\xc3\xa9", 3)}, "3", "t\xc3\xa9"},
    };
    for (const auto &c : cases) {
        // With one number the argument is a length, with two it is an offset and then a length: 2
        // and 3 write "cde" of "abcdef", and 4 with 10 writes only "ef". Chunk 2 makes longer
        // writes take several device calls, so the count is their sum.
        device_t *d = dev(&test_binary_stream, "", 2);
        EXPECT_EQ(call(&ko_stream_write_obj, d, c.args), c.count);
        EXPECT_EQ(std::string(d->written, d->n_written), c.written);
    }
}

TEST_F(Stream, SeekRefusesNegativeAbsoluteOffsets) {
    device_t *d = dev(&test_binary_stream, "");
    EXPECT_EQ(call(&ko_stream_tell_obj, d), "0");
    // The device would accept -1 and move there, so this error has to come from the seek method
    // itself.
    EXPECT_EQ(call(&ko_stream_seek_obj, d, {I(-1)}), "OSError: 22");
    EXPECT_EQ(call(&ko_stream_seek_obj, d, {I(-1), I(2)}), "99")
        << "relative to the end goes to the device";
    EXPECT_EQ(call(&ko_stream_tell_obj, d), "99");
    EXPECT_EQ(call(&ko_stream_seek_obj, d, {I(5)}), "5");
    EXPECT_EQ(call(&ko_stream_seek_obj, d, {I(3), I(1)}), "8");
    EXPECT_EQ(call(&ko_stream_flush_obj, d), "None");
    EXPECT_EQ(call(&ko_stream_close_obj, d), "None");
    EXPECT_EQ(call(&ko_stream___exit___obj, d, {ko_const_none, ko_const_none, ko_const_none}),
              "None");
}

TEST_F(Stream, TransferLoopAndLineIteration) {
    device_t *d = dev(&test_binary_stream, "abcdef", 2);
    char buf[8];
    int err;
    // KO_STREAM_RW_ONCE stops after one device call, so chunk 2 gives 2 of the 5 bytes asked for.
    // Without it the loop goes on from there, gets 2 and 2 more, and comes up short at the end of
    // the data, which is no error: err is 0.
    EXPECT_EQ(ko_stream_rw(KO_OBJ_FROM_PTR(d), buf, 5, &err, KO_STREAM_RW_READ | KO_STREAM_RW_ONCE),
              2u);
    EXPECT_EQ(ko_stream_rw(KO_OBJ_FROM_PTR(d), buf, 5, &err, KO_STREAM_RW_READ), 4u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::string(buf, 4), "cdef");

    ko_obj_t lines = KO_OBJ_FROM_PTR(dev(&test_text_stream, "x\ny", 1));
    EXPECT_EQ(repr(ko_stream_unbuffered_iter(lines)), "'x\\n'");
    EXPECT_EQ(repr(ko_stream_unbuffered_iter(lines)), "'y'");
    EXPECT_EQ(ko_stream_unbuffered_iter(lines), KO_OBJ_STOP_ITERATION);
}

} // namespace
