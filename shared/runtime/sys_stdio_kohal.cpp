// sys.stdin, sys.stdout and sys.stderr: three constant text streams over the console.
// Reading takes one console character per byte (turning CR into LF, as a terminal sends Enter);
// writing goes out cooked, with LF turned into CR LF. Closing them does nothing.
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/serial.h" // the console hooks

// Three constant stream objects share one type and differ only in their fd, which decides what
// each may do: reading needs 0, writing needs 1 or 2. Calls from Python enter through the generic
// stream functions in the locals table, which reach the read, write and ioctl functions here
// through the protocol table. Nothing is buffered or remembered between calls.
struct sys_stdio_obj_t {
    ko_obj_base_t base;
    int fd;
};

static int stdio_fd(ko_obj_t self_in) {
    return ((const sys_stdio_obj_t *)self_in)->fd;
}

static void stdio_obj_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    KO_UNUSED(kind);
    ko_printf(print, "<io.%s %d>", ko_obj_get_type_str(self_in), stdio_fd(self_in));
}

static ko_uint_t stdio_read(ko_obj_t self_in, void *buf, ko_uint_t size, int *errcode) {
    if (stdio_fd(self_in) != 0) {
        *errcode = KO_EPERM;
        return KO_STREAM_ERROR;
    }
    uint8_t *p = (uint8_t *)buf;
    // There are no short reads: a request for 10 bytes makes ten calls to ko_hal_stdin_rx_chr
    // before returning, and one for 0 bytes returns 0 at once.
    for (ko_uint_t i = 0; i < size; ++i) {
        int c = ko_hal_stdin_rx_chr();
        p[i] = c == '\r' ? '\n' : (uint8_t)c;
    }
    return size;
}

static ko_uint_t stdio_write(ko_obj_t self_in, const void *buf, ko_uint_t size, int *errcode) {
    int fd = stdio_fd(self_in);
    // Both output descriptors end in the same console call, so stderr text is interleaved with
    // stdout in call order.
    if (fd != 1 && fd != 2) {
        *errcode = KO_EPERM;
        return KO_STREAM_ERROR;
    }
    ko_hal_stdout_tx_strn_cooked((const char *)buf, size);
    // Counts the caller's bytes, not the added CRs: writing "a\n" sends three bytes but returns 2.
    return size;
}

static ko_uint_t stdio_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    KO_UNUSED(self_in);
    switch (request) {
        // The fd is not consulted, so all three streams give the same answer for the same arg.
        case KO_STREAM_POLL: return ko_hal_stdio_poll(arg);
        // Reports success and changes no state, so the stream stays usable afterwards.
        case KO_STREAM_CLOSE: return 0;
        default: *errcode = KO_EINVAL; return KO_STREAM_ERROR;
    }
}

static const ko_stream_p_t stdio_obj_stream_p = {
    KO_STREAM_PROTOCOL_NAME, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0,
};

// The unbuffered line readers suit an object that has nowhere to keep characters read ahead.
static const ko_rom_map_elem_t stdio_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_readlines), KO_ROM_PTR(&ko_stream_unbuffered_readlines_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&ko_stream___exit___obj)},
};
static KO_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

// A namespace-scope const has internal linkage in C++ unless first declared extern.
extern const ko_obj_type_t ko_type_stdio_textiowrapper;

// Its own iterator: lines, through the generic stream line reader.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_stdio_textiowrapper, KO_QSTR_TextIOWrapper,
                         KO_TYPE_FLAG_ITER_IS_STREAM, print, stdio_obj_print, protocol,
                         &stdio_obj_stream_p, locals_dict, &stdio_locals_dict);

const sys_stdio_obj_t ko_sys_stdin_obj = {{&ko_type_stdio_textiowrapper}, 0};
const sys_stdio_obj_t ko_sys_stdout_obj = {{&ko_type_stdio_textiowrapper}, 1};
const sys_stdio_obj_t ko_sys_stderr_obj = {{&ko_type_stdio_textiowrapper}, 2};
