# busio.UART and board.UART(): the argument checks in their order and with their texts, and the
# deinitialised error of every UART on this board (the console owns the data register).
import board
import busio


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(repr(e))


TX, RX = board.TX, board.RX
for f in (
    lambda: busio.UART(),
    lambda: busio.UART(None, None),
    lambda: busio.UART(3),
    lambda: busio.UART(TX, 3),  # rx is looked at first
    lambda: busio.UART(3, 3),
    lambda: busio.UART(TX, rts=1),
    lambda: busio.UART(TX, TX),
    lambda: busio.UART(TX, RX, rts=TX),
    lambda: busio.UART(TX, RX, cts=RX),
    lambda: busio.UART(None, RX, rts=TX, cts=TX),
    lambda: busio.UART(TX, rs485_dir=TX),
    lambda: busio.UART(TX, bits=4),
    lambda: busio.UART(TX, bits=10),
    lambda: busio.UART(TX, stop=0),
    lambda: busio.UART(TX, stop=3),
    lambda: busio.UART(TX, receiver_buffer_size=0),
    lambda: busio.UART(TX, receiver_buffer_size=65536),
    lambda: busio.UART(TX, timeout=-1),
    lambda: busio.UART(TX, timeout=101),
    lambda: busio.UART(TX, timeout="x"),
    lambda: busio.UART(TX, 9600),
    lambda: busio.UART(TX, nope=1),
    lambda: busio.I2C(),
    lambda: busio.I2C(TX, RX),
    lambda: busio.SPI(TX),
):
    attempt(f)

u = busio.UART(TX, RX, baudrate=115200, bits=9, parity=busio.UART.Parity.ODD, stop=2,
               timeout=100.5, receiver_buffer_size=65535)
print(type(u) is busio.UART)
for f in (lambda: u.baudrate, lambda: u.timeout, lambda: u.in_waiting, lambda: u.read(1),
          lambda: u.read(), lambda: u.readline(), lambda: u.readinto(bytearray(2)),
          lambda: u.write(b"x"), lambda: u.reset_input_buffer(), lambda: u.__enter__(),
          lambda: setattr(u, "baudrate", 9600), lambda: setattr(u, "timeout", 1)):
    attempt(f)
print(u.deinit(), u.deinit(), u.__exit__(None, None, None))
print(busio.UART.Parity.EVEN, busio.UART.Parity.ODD)

b = board.UART()
print(b is board.UART(), type(b) is busio.UART)
attempt(lambda: b.write(b"x"))
print(b.deinit())
