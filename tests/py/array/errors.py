# Every error of the buffer types and of the math, struct, time and rainbowio modules, with its
# exact text, in one table.
from array import array
import math, struct, time

def store(o, i, v):
    o[i] = v

cases = [
    # the buffer types
    lambda: array('x'), lambda: array('e'), lambda: array('z', [1]), lambda: array(''),
    lambda: array('i', b'abc'), lambda: array('h', bytearray(b'a')),
    lambda: bytearray('ab'), lambda: bytearray(3, 'utf-8'), lambda: bytearray(-1),
    lambda: bytearray(b'abcd')[::2], lambda: array('h', [1, 2])[1:0:-1],
    lambda: store(bytearray(b'ab'), slice(0, 1), [1]), lambda: store(array('h', [1]), slice(0, 1), b'\x01\x00'),
    lambda: store(array('h', [1]), slice(0, 1), array('b', [1])),
    lambda: store(memoryview(bytearray(b'ab')), slice(0, 1), b'xy'),
    lambda: store(bytearray(1), 0, 256), lambda: store(bytearray(1), 0, -1),
    lambda: store(array('b', [0]), 0, 128), lambda: store(array('h', [0]), 0, -32769),
    lambda: store(array('I', [0]), 0, 2**32), lambda: store(array('q', [0]), 0, 2**63),
    lambda: store(array('Q', [0]), 0, -1), lambda: array('B', [1, 2, 300]),
    lambda: bytearray(b'a').append(1000), lambda: array('i').append(1.5),
    lambda: store(bytearray(2), 5, 1), lambda: bytearray(2)[-3], lambda: bytearray(2)['a'],
    lambda: memoryview(5), lambda: memoryview(), lambda: bytearray(b'a') + 5,
    lambda: array('h') + [1], lambda: bytearray(b'ab').extend(5),
    lambda: struct.pack_into('<h', memoryview(b'ab'), 0, 1),
    # math
    lambda: math.sqrt(-1), lambda: math.log(0), lambda: math.log(-2.0), lambda: math.log(8, 0),
    lambda: math.log(8, 1), lambda: math.log(8, -2), lambda: math.log(1, 1), lambda: math.floor(float('inf')),
    lambda: math.ceil(float('nan')), lambda: math.trunc('a'), lambda: math.sin(None),
    # struct
    lambda: struct.calcsize('z'), lambda: struct.calcsize('=i'), lambda: struct.calcsize('3'),
    lambda: struct.pack('<hh', 1), lambda: struct.pack('<h', 1, 2), lambda: struct.pack('<b', 128),
    lambda: struct.pack('<B', -1), lambda: struct.pack('>H', 65536), lambda: struct.pack('<i', 'a'),
    lambda: struct.pack('<s', 5), lambda: struct.unpack('<h', b'abc'), lambda: struct.unpack('<h', b'a'),
    lambda: struct.unpack_from('<i', b'abc'), lambda: struct.unpack_from('<h', b'abc', 2),
    lambda: struct.unpack_from('<h', b'abc', -4), lambda: struct.pack_into('<i', bytearray(3), 0, 1),
    lambda: struct.pack_into('<h', bytearray(4), 3, 1), lambda: struct.pack_into('<h', bytearray(4), -5, 1),
    lambda: struct.pack_into('<h', b'abcd', 0, 1), lambda: struct.unpack_from('<h'),
    lambda: struct.calcsize('99999999999999999999b'),
    # time
    lambda: time.time(), lambda: time.localtime(), lambda: time.localtime(None),
    lambda: time.localtime(946684799), lambda: time.localtime(-1), lambda: time.localtime(2**40),
    lambda: time.localtime(4102444800), lambda: time.mktime([2000, 1, 1, 0, 0, 0, 0, 0, 0]),
    lambda: time.mktime((2000, 1, 1)), lambda: time.mktime((1999, 12, 31, 0, 0, 0, 0, 0, 0)),
    lambda: time.mktime((2099, 13, 1, 0, 0, 0, 0, 0, 0)), lambda: time.struct_time((1, 2)),
    lambda: time.struct_time(5), lambda: time.sleep(-1), lambda: time.sleep(float('nan')),
    lambda: time.sleep('a'),
]
for c in cases:
    try:
        print(repr(c()))
    except Exception as e:
        print(repr(e))
