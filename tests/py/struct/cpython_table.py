# struct where it agrees with CPython's: the size, the packed bytes and the values read back
# for every prefix and code, with counts, strings, pads and native alignment.
import struct

def show(values): # floats to 5 digits: the floats here are single precision
    return tuple('%.5g' % v if type(v) is float else v for v in values)

cases = [
    ('<b', (-128,)), ('<B', (255,)), ('>h', (-2,)), ('<H', (65535,)), ('!i', (-2147483648,)),
    ('<I', (4294967295,)), ('>l', (-1,)), ('<L', (2**31,)), ('<q', (-2**63,)), ('>Q', (2**64 - 1,)),
    ('<q', (2**40 + 5,)), ('>q', (-2**33,)), ('<Q', (7,)), ('<f', (1.5,)), ('>f', (-0.25,)),
    ('<d', (0.5,)), ('>d', (-1048576.0,)), ('<e', (1.0,)), ('>e', (-2.5,)), ('<e', (65504.0,)),
    ('<e', (0.0,)), ('<e', (-0.0,)), ('<e', (6.103515625e-05,)), ('<e', (0.5,)),
    ('<3h', (1, -1, 256)), ('>2B3x', (1, 2)), ('<5s', (b'abc',)), ('<2s', (b'abc',)),
    ('<0s', (b'x',)), ('>hsb', (1, b'z', -3)), ('<2sh', (b'abc', 1)), ('>4x', ()),
    ('bi', (1, 2)), ('bh', (1, 2)), ('bq', (1, 2)), ('bd', (1, 0.5)), ('hf', (3, 2.0)),
    ('@bbi', (1, 2, 3)), ('ihb', (1, 2, 3)), ('3bh', (1, 2, 3, 4)), ('b3s', (1, b'ab')),
    ('be', (1, 1.5)), ('b2xh', (1, 2)), ('', ()), ('<', ()), ('10x', ()),
]
for fmt, values in cases:
    data = struct.pack(fmt, *values)
    print(repr(fmt), struct.calcsize(fmt), data, show(struct.unpack(fmt, data)))

# bytes that are not exactly some packed value
raw = b'\x01\x80\xff\x7f\x00\x10\xfe\xff'
for fmt in ('<4h', '>4h', '<2I', '>2i', '<q', '>Q', '8b', '<4e', '>2f'):
    print(fmt, show(struct.unpack(fmt, raw)))

# the half-precision rounding of values between representable ones (no ties)
for v in (1.0009765625 * 1.3, 3.14159, 1e-5, 3e-7, 70000.0 / 2, -1.0e-4):
    print(struct.pack('<e', v))

# pack_into and unpack_from with offsets from either end, keywords, other buffers
buf = bytearray(8)
struct.pack_into('<hh', buf, 2, 258, -1)
print(buf)
struct.pack_into('>H', buf, -2, 0xabcd)
print(buf, struct.unpack_from('<h', buf, 2), struct.unpack_from('<h', b'\x01\x02\x03', -2))
print(struct.unpack_from('>H', buf, offset=6), struct.unpack_from('<b', buffer=buf))
print(struct.unpack('<hh', bytearray(b'\x01\x00\x02\x00')), struct.unpack('<i', memoryview(b'\x05\x00\x00\x00')))
from array import array
a = array('h', [0, 0])
struct.pack_into('<h', a, 2, 1234)
print(a, struct.unpack('<I', array('B', [1, 2, 3, 4])))
