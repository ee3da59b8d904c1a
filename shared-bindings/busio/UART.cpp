// busio.UART: argument checks, the Python object and its stream. Every UART of this board reports
// itself deinitialised (the console owns the data register), so after construction everything
// but deinit raises the deinitialised error; the calls behind that check are complete all the
// same, for a port whose UART works.
#include "shared-bindings/busio/UART.h"

#include "py/enum.h"
#include "py/objproperty.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/stream.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

[[noreturn]] void raise_deinited_error() {
    ko_raise_ValueError(KO_ERROR_TEXT(
        "Object has been deinitialized and can no longer be used. Create a new object."));
}

// A plain cast with no state check, used directly by deinit, which must also work on an object
// that is already deinitialised.
busio_uart_obj_t *native_uart(ko_obj_t self_in) {
    return (busio_uart_obj_t *)KO_OBJ_TO_PTR(self_in);
}

// The gate for every method, property and stream call except deinit. It runs before the arguments
// are converted, so a dead object reports its own state first.
busio_uart_obj_t *checked_uart(ko_obj_t self_in) {
    busio_uart_obj_t *self = native_uart(self_in);
    if (common_hal_busio_uart_deinited(self)) raise_deinited_error();
    return self;
}

} // namespace

// ---- busio.UART.Parity ----

extern const ko_obj_type_t busio_uart_parity_type;

// Each member is one constant object, which lets the constructor recognise a parity by comparing
// addresses.
KR_ENUM_VALUE(busio_uart_parity_type, ODD, BUSIO_UART_PARITY_ODD);
KR_ENUM_VALUE(busio_uart_parity_type, EVEN, BUSIO_UART_PARITY_EVEN);

static const ko_rom_map_elem_t parity_locals_table[] = {
    KR_ENUM_MAP_ENTRY(busio_uart_parity_type, ODD),
    KR_ENUM_MAP_ENTRY(busio_uart_parity_type, EVEN),
};
static KO_DEFINE_CONST_DICT(parity_locals, parity_locals_table);

// Prints the full dotted path, for example busio.UART.Parity.EVEN, taking the last part from the
// member's stored name.
static void parity_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t) {
    const kr_enum_obj_t *self = (const kr_enum_obj_t *)KO_OBJ_TO_PTR(self_in);
    ko_printf(print, "%q.%q.%q.%q", KO_QSTR_busio, KO_QSTR_UART, KO_QSTR_Parity, (qstr)self->name);
}

KO_DEFINE_CONST_OBJ_TYPE(busio_uart_parity_type, KO_QSTR_Parity, KO_TYPE_FLAG_NONE, print,
                         parity_print, locals_dict, &parity_locals);

// ---- construction ----

static ko_obj_t busio_uart_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const ko_obj_t *all_args) {
    // These indexes must stay in the same order as allowed_args, because the parsed values are
    // looked up by position.
    enum {
        ARG_tx,
        ARG_rx,
        ARG_baudrate,
        ARG_bits,
        ARG_parity,
        ARG_stop,
        ARG_timeout,
        ARG_receiver_buffer_size,
        ARG_rts,
        ARG_cts,
        ARG_rs485_dir,
        ARG_rs485_invert,
    };
    // Only tx and rx may be given by position; everything after them is keyword-only. All have
    // defaults, so leaving out both pins is caught by the separate check below, not by the parser.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_tx, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_rx, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_baudrate, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 9600}},
        {KO_QSTR_bits, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 8}},
        {KO_QSTR_parity, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_stop, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 1}},
        {KO_QSTR_timeout, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(1)}},
        {KO_QSTR_receiver_buffer_size, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 64}},
        {KO_QSTR_rts, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_cts, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_rs485_dir, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_rs485_invert, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[KO_ARRAY_SIZE(allowed_args)];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, KO_ARRAY_SIZE(allowed_args), allowed_args,
                              args);

    // Converts None to a null pointer and checks the rest as pins. The order of these calls
    // decides which argument is reported when several are bad.
    const mcu_pin_obj_t *rx = validate_obj_is_free_pin_or_none(args[ARG_rx].u_obj, KO_QSTR_rx);
    const mcu_pin_obj_t *tx = validate_obj_is_free_pin_or_none(args[ARG_tx].u_obj, KO_QSTR_tx);
    const mcu_pin_obj_t *rts = validate_obj_is_free_pin_or_none(args[ARG_rts].u_obj, KO_QSTR_rts);
    const mcu_pin_obj_t *cts = validate_obj_is_free_pin_or_none(args[ARG_cts].u_obj, KO_QSTR_cts);
    const mcu_pin_obj_t *rs485_dir =
        validate_obj_is_free_pin_or_none(args[ARG_rs485_dir].u_obj, KO_QSTR_rs485_dir);
    if (!tx && !rx) ko_raise_ValueError(KO_ERROR_TEXT("tx and rx cannot both be None"));

    // Each given pin may serve one purpose only.
    const mcu_pin_obj_t *pins[] = {tx, rx, rts, cts, rs485_dir};
    // Compares each pin with the later ones only, so each pair is seen once. Null entries are
    // skipped, otherwise two omitted pins would count as a duplicate.
    for (size_t i = 0; i < KO_ARRAY_SIZE(pins); ++i) {
        if (!pins[i]) continue;
        for (size_t j = i + 1; j < KO_ARRAY_SIZE(pins); ++j) {
            if (pins[i] == pins[j]) raise_ValueError_invalid_pins();
        }
    }

    // The range check comes before the narrowing cast, so an oversized value raises instead of
    // wrapping into a valid one. The same goes for the buffer size, whose upper limit is the
    // largest uint16_t, and for stop.
    uint8_t bits = (uint8_t)ko_arg_validate_int_range(args[ARG_bits].u_int, 5, 9, KO_QSTR_bits);
    uint16_t buffer_size = (uint16_t)ko_arg_validate_int_range(
        args[ARG_receiver_buffer_size].u_int, 1, 65535, KO_QSTR_receiver_buffer_size);
    // None matches neither member and leaves parity off.
    int parity = BUSIO_UART_PARITY_NONE;
    if (args[ARG_parity].u_obj == KO_OBJ_FROM_PTR(&busio_uart_parity_type_EVEN_obj)) {
        parity = BUSIO_UART_PARITY_EVEN;
    } else if (args[ARG_parity].u_obj == KO_OBJ_FROM_PTR(&busio_uart_parity_type_ODD_obj)) {
        parity = BUSIO_UART_PARITY_ODD;
    }
    uint8_t stop = (uint8_t)ko_arg_validate_int_range(args[ARG_stop].u_int, 1, 2, KO_QSTR_stop);
    // The default is the integer 1, so the conversion to float has to accept integers as well.
    float timeout = ko_obj_get_float(args[ARG_timeout].u_obj);
    ko_arg_validate_int_range((ko_int_t)timeout, 0, 100, KO_QSTR_timeout);

    // Allocated only after every argument has passed, so a rejected call leaves no half-built
    // object behind. The finaliser corresponds to the __del__ entry in the locals table, which is
    // deinit.
    busio_uart_obj_t *self = ko_obj_malloc_with_finaliser(busio_uart_obj_t, type);
    // The null pointer means no receive buffer is supplied by the caller, only its size; the last
    // argument leaves sigint handling off.
    common_hal_busio_uart_construct(self, tx, rx, rts, cts, rs485_dir,
                                    args[ARG_rs485_invert].u_bool,
                                    (uint32_t)args[ARG_baudrate].u_int, bits, parity, stop, timeout,
                                    buffer_size, nullptr, false);
    return KO_OBJ_FROM_PTR(self);
}

// ---- methods and properties ----

static ko_obj_t busio_uart_deinit(ko_obj_t self_in) {
    // Goes round checked_uart on purpose: deinit, __exit__ and __del__ may each run on an object
    // that is already released, and none of them should raise for that.
    common_hal_busio_uart_deinit(native_uart(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_uart_deinit_obj, busio_uart_deinit);

static ko_obj_t busio_uart_enter(ko_obj_t self_in) {
    // Called only for its check; the returned object is what a with statement binds after "as".
    checked_uart(self_in);
    return self_in;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_uart_enter_obj, busio_uart_enter);

// Leaving a with block releases the UART, as deinit does.
static ko_obj_t busio_uart_exit(size_t, const ko_obj_t *args) {
    return busio_uart_deinit(args[0]);
}
// Exactly four arguments: the object and the three exception values that a with block passes. Only
// the first is used, so an exception from the block is not suppressed.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_uart_exit_obj, 4, 4, busio_uart_exit);

static ko_obj_t busio_uart_reset_input_buffer(ko_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(checked_uart(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_uart_reset_input_buffer_obj, busio_uart_reset_input_buffer);

static ko_obj_t busio_uart_get_baudrate(ko_obj_t self_in) {
    return ko_obj_new_int_from_uint(common_hal_busio_uart_get_baudrate(checked_uart(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_baudrate_obj, busio_uart_get_baudrate);

static ko_obj_t busio_uart_set_baudrate(ko_obj_t self_in, ko_obj_t value) {
    busio_uart_obj_t *self = checked_uart(self_in);
    // The value is converted after the state check, so a deinitialised UART raises its own error
    // even when the new value is not a number.
    common_hal_busio_uart_set_baudrate(self, (uint32_t)ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(busio_uart_set_baudrate_obj, busio_uart_set_baudrate);
static KO_PROPERTY_GETSET(busio_uart_baudrate_obj, &busio_uart_get_baudrate_obj,
                          &busio_uart_set_baudrate_obj);

static ko_obj_t busio_uart_get_in_waiting(ko_obj_t self_in) {
    return ko_obj_new_int_from_uint(
        common_hal_busio_uart_rx_characters_available(checked_uart(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_in_waiting_obj, busio_uart_get_in_waiting);
// Getter only, so in_waiting cannot be assigned, unlike baudrate and timeout.
static KO_PROPERTY_GETTER(busio_uart_in_waiting_obj, &busio_uart_get_in_waiting_obj);

static ko_obj_t busio_uart_get_timeout(ko_obj_t self_in) {
    return ko_obj_new_float(common_hal_busio_uart_get_timeout(checked_uart(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_timeout_obj, busio_uart_get_timeout);

static ko_obj_t busio_uart_set_timeout(ko_obj_t self_in, ko_obj_t value) {
    busio_uart_obj_t *self = checked_uart(self_in);
    common_hal_busio_uart_set_timeout(self, ko_obj_get_float(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(busio_uart_set_timeout_obj, busio_uart_set_timeout);
static KO_PROPERTY_GETSET(busio_uart_timeout_obj, &busio_uart_get_timeout_obj,
                          &busio_uart_set_timeout_obj);

// ---- the stream ----

static ko_uint_t busio_uart_read(ko_obj_t self_in, void *buf, ko_uint_t size, int *errcode) {
    busio_uart_obj_t *self = checked_uart(self_in);
    // An empty request succeeds with 0. Without this early return it would fall into the n == 0
    // case below and be reported as an error.
    if (size == 0) return 0;
    size_t n = common_hal_busio_uart_read(self, (uint8_t *)buf, size, errcode);
    // Nothing received is reported as EAGAIN, because a plain 0 from a stream conventionally means
    // end of file and a serial line has none.
    if (n == 0) {
        *errcode = KO_EAGAIN;
        return KO_STREAM_ERROR;
    }
    return n;
}

// The count and errcode from the hardware call are passed on unchanged; there is no zero-length
// special case as in read.
static ko_uint_t busio_uart_write(ko_obj_t self_in, const void *buf, ko_uint_t size, int *errcode) {
    return common_hal_busio_uart_write(checked_uart(self_in), (const uint8_t *)buf, size, errcode);
}

// Supports polling only. The result holds just those requested events that are ready: if both are
// asked for, no input is waiting and the transmitter is free, only the write bit is set. Any other
// request fails with EINVAL.
static ko_uint_t busio_uart_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg,
                                  int *errcode) {
    busio_uart_obj_t *self = checked_uart(self_in);
    if (request == KO_STREAM_POLL) {
        ko_uint_t ret = 0;
        if ((arg & KO_STREAM_POLL_RD) && common_hal_busio_uart_rx_characters_available(self))
            ret |= KO_STREAM_POLL_RD;
        if ((arg & KO_STREAM_POLL_WR) && common_hal_busio_uart_ready_to_tx(self))
            ret |= KO_STREAM_POLL_WR;
        return ret;
    }
    *errcode = KO_EINVAL;
    return KO_STREAM_ERROR;
}

// The Python methods read, readline, readinto and write in the table below are shared stream
// functions; they reach this UART through these three callbacks. The entries are positional, so
// their order matters.
static const ko_stream_p_t busio_uart_stream_p = {
    KO_STREAM_PROTOCOL_NAME, busio_uart_read, busio_uart_write, busio_uart_ioctl, 0, 1, 1, 0,
};

// __del__ and deinit share one function object, so collection and an explicit release take the
// same path.
static const ko_rom_map_elem_t busio_uart_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&busio_uart_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&busio_uart_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&busio_uart_enter_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&busio_uart_exit_obj)},
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset_input_buffer), KO_ROM_PTR(&busio_uart_reset_input_buffer_obj)},
    {KO_ROM_QSTR(KO_QSTR_baudrate), KO_ROM_PTR(&busio_uart_baudrate_obj)},
    {KO_ROM_QSTR(KO_QSTR_in_waiting), KO_ROM_PTR(&busio_uart_in_waiting_obj)},
    {KO_ROM_QSTR(KO_QSTR_timeout), KO_ROM_PTR(&busio_uart_timeout_obj)},
    {KO_ROM_QSTR(KO_QSTR_Parity), KO_ROM_PTR(&busio_uart_parity_type)},
};
static KO_DEFINE_CONST_DICT(busio_uart_locals, busio_uart_locals_table);

// Ties the parts together: the constructor, the stream callbacks and the locals table. Both heap
// objects and the static board UART use this type.
KO_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KO_QSTR_UART, KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         make_new, busio_uart_make_new, protocol, &busio_uart_stream_p, locals_dict,
                         &busio_uart_locals);

// ---- board.UART() ----

namespace {
// Static storage, so board.UART() needs no heap allocation and hands out the same address on every
// call.
busio_uart_obj_t uart_obj;
// True once construction has completed, until reset_board_buses clears it.
bool uart_obj_created;
} // namespace

// Returns the existing object while it is usable and builds it again in place otherwise. The
// instance number is ignored, as there is one UART. Since UARTs here report themselves
// deinitialised, each call takes the construction path.
ko_obj_t common_hal_board_create_uart(int) {
    if (!uart_obj_created || common_hal_busio_uart_deinited(&uart_obj)) {
        // The static object does not come from the allocator that sets the type, so the type is
        // filled in by hand before the object is handed to Python.
        uart_obj.base.type = &busio_uart_type;
        KO_STATE_VM(board_uart_bus) = KO_OBJ_FROM_PTR(&uart_obj);
        // Both pins are checked before the hardware call, as the constructor does for its own
        // arguments. tx is GPIO0 and rx is GPIO1, matching TX and RX in the board module.
        assert_pin_free(&pin_GPIO0);
        assert_pin_free(&pin_GPIO1);
        // The settings equal the defaults of busio.UART: 9600 baud, 8 bits, no parity, 1 stop bit,
        // a timeout of 1 and a 64-byte buffer. Keep the two in step.
        common_hal_busio_uart_construct(&uart_obj, &pin_GPIO0, &pin_GPIO1, nullptr, nullptr,
                                        nullptr, false, 9600, 8, BUSIO_UART_PARITY_NONE, 1, 1.0f,
                                        64, nullptr, false);
        // Set last, so if construction raises, the next call tries again instead of returning an
        // unfinished object.
        uart_obj_created = true;
    }
    return KO_OBJ_FROM_PTR(&uart_obj);
}

// Does nothing if board.UART() was never used. Otherwise it releases the UART, even if the program
// already did, and clears the flag so that the next run constructs it afresh.
void reset_board_buses(void) {
    if (uart_obj_created) {
        common_hal_busio_uart_deinit(&uart_obj);
        uart_obj_created = false;
    }
}
