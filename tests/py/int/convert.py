# int() and the conversions between integers and text, floats and bytes. The float 1e10 keeps
# 10000001024 in the value word (its two dropped mantissa bits come back as copies of the two
# above them), so int(1e10) is that number here.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(repr(type(e))[8:-2])

cases = [
    lambda: int(), lambda: int(7), lambda: int(True), lambda: int(-2.9), lambda: int(2.9),
    lambda: int(1e10), lambda: int(-1073741824.0), lambda: int(1073741824.0), lambda: int(3.4e38),
    lambda: int(float('nan')), lambda: int(float('inf')), lambda: int(float('-inf')),
    lambda: int('  42  '), lambda: int('-0'), lambda: int('+17'), lambda: int(b'123'),
    lambda: int('0x1F', 0), lambda: int('0x1F', 16), lambda: int('0b1', 16), lambda: int('0123', 0),
    lambda: int('000', 0), lambda: int('1_000'), lambda: int('12', 1), lambda: int('12', 37),
    lambda: int('zz', 36), lambda: int('ZZ', 36), lambda: int('0o777', 0), lambda: int('777', 8),
    lambda: int('12a'), lambda: int(''), lambda: int(' '), lambda: int('0x'), lambda: int('1 2'),
    lambda: int('99999999999999999999999999'), lambda: int('-0xffffffffffffffffffff', 16),
    lambda: int(None), lambda: int([]), lambda: int(5, 10), lambda: int('5', 10, 2),
    lambda: int.from_bytes(b'\x01\x00\x00\x00\x00', 'big'), lambda: int.from_bytes(b'\x01\x00', 'little'),
    lambda: int.from_bytes(b'', 'big'), lambda: int.from_bytes(b'\xff' * 20, 'big'),
    lambda: int.from_bytes(b'\x12\x34', 'middle'), lambda: int.from_bytes(5, 'big'),
    lambda: (2 ** 31).to_bytes(4, 'little'), lambda: (-1).to_bytes(2, 'big', signed=True),
    lambda: (2 ** 31).to_bytes(4, 'little', signed=True), lambda: (255).to_bytes(1, 'big'),
    lambda: (256).to_bytes(1, 'big'), lambda: (-1).to_bytes(1, 'big'), lambda: (5).to_bytes(-1, 'big'),
    lambda: (2 ** 70).to_bytes(10, 'big'), lambda: (-2 ** 70).to_bytes(10, 'little', signed=True),
    lambda: (-2 ** 79).to_bytes(10, 'big', signed=True), lambda: (2 ** 79).to_bytes(10, 'big', signed=True),
    lambda: (1).to_bytes(8, 'little'), lambda: (-129).to_bytes(2, 'big', signed=True), lambda: (0).to_bytes(0, 'big'),
    lambda: hash(2 ** 40) == hash(0), lambda: hash(5) == 5, lambda: hash(-(2 ** 30)) == -(2 ** 30),
]
for c in cases:
    t(c)

# The texts of the errors.
def m(f):
    try:
        f()
    except Exception as e:
        print(repr(type(e))[8:-2], e)

m(lambda: int('0123', 0))
m(lambda: int('12', 1))
m(lambda: int(float('nan')))
m(lambda: int(float('inf')))
m(lambda: int(None))
m(lambda: (256).to_bytes(1, 'big'))
m(lambda: int.from_bytes(b'\x01', 'middle'))
m(lambda: int.from_bytes(b'\x01', 'big', signed=True))
m(lambda: 1 << -1)
m(lambda: 5 // 0)
m(lambda: (2 ** 40) % 0)
