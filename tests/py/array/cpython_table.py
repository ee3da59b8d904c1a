# array, bytearray and memoryview where they behave as CPython's: contents of every typecode,
# construction, slicing, slice stores with growth and shrinking, append, extend, concatenation,
# repetition, equality and the buffer protocol through bytes().
from array import array

vals = {'b': [-128, -1, 0, 127], 'B': [0, 1, 200, 255], 'h': [-32768, -2, 32767],
        'H': [0, 65535, 4660], 'i': [-2147483648, -5, 2147483647], 'I': [0, 4294967295, 7],
        'l': [-2147483648, 2147483647], 'L': [4294967295, 1], 'q': [-2**63, 2**40, -1],
        'Q': [2**64 - 1, 2**33, 0], 'f': [1.5, -0.25, 1024.0], 'd': [0.5, -3.0, 1048576.0]}
for code in 'bBhHiIlLqQfd':
    a = array(code, vals[code])
    print(code, a, len(a), a[0], a[-1], list(a), bool(a), bool(array(code)))
    a.append(a[0])
    a.extend(a[1:2])
    print(a, a[1:3], a[:], a[-2:], a[5:9], a[::1])
    if code not in 'fd': # float arrays do not compare
        print(a == array(code, list(a)), a == array(code), array(code) == array(code))

# the buffer of each size, in little-endian order
for code in 'bBhHiIqQfd':
    print(code, bytes(array(code, vals[code][:2])))

# construction from bytes, from iterables with and without a length, from another array
print(array('i', b'\x01\x00\x00\x00\x02\x00\x00\x00'), array('h', bytearray(b'\xff\xff')))
print(array('b', range(5)), array('H', (x * 3 for x in range(4))), array('h', array('b', [1, -1])))
print(array('B', b''), array('q', []), array('d', iter([1, 2])))

# slice stores: same length, growth, shrinking, emptying, at either end
cases = [(1, 2, [7, 8, 9]), (0, 3, []), (1, 1, [5]), (4, 4, [6, 6]), (0, 4, [1]), (2, 3, [0])]
for start, stop, new in cases:
    a = array('h', [1, 2, 3, 4])
    a[start:stop] = array('h', new)
    b = bytearray(b'abcd')
    b[start:stop] = bytes(x + 64 for x in new)
    print(a, b, len(a), len(b))
a = array('i', [1, 2, 3])
a[0:1] = a
print(a)
a = array('i', [1, 2, 3])
a[1:3] = a[0:1]
print(a)

# item stores, negative indices
a = array('H', [1, 2, 3])
a[0] = 65535
a[-1] = 9
print(a)

# concatenation, repetition, in-place forms
a = array('h', [1, 2])
print(a + array('h', [3]), a * 3, a * 0, a * -1)
a += array('h', [5])
a *= 2
print(a)
a *= 0
print(a, len(a))

# bytearray
print(bytearray(), bytearray(3), bytearray(b'ab'), bytearray('ab', 'utf-8'), bytearray([1, 255]))
b = bytearray(b'hello')
b.append(33)
b.extend(b' you')
b.extend([46, 46])
b += b'!'
print(b, b[0], b[-1], b[1:4], len(b))
print(b + b'x', bytearray(b'ab') * 2, b'lo' in b, b'xyz' in b, b'' in b)
print(bytearray(b'abc') == b'abc', bytearray(b'abc') == bytearray(b'abd'), bytearray(b'a') < bytearray(b'b'))
print(b.find(b'l'), b.rfind(b'l'), b.count(b'l'), b.upper(), b.split(b' '), b.startswith(b'he'))
print(b.replace(b'l', b'L'), b.strip(b'h!.'), bytearray(b'ab').hex(), bytearray.fromhex('01ff'))
print(b'-'.join([bytearray(b'x'), b'y']), bytes(bytearray(b'q')), int.from_bytes(bytearray(b'\x01\x02'), 'big'))
print(list(bytearray(b'\x00\x7f\xff')), bytearray(b'z')[0:0], bytearray(b'abc')[5:])

# memoryview shares the storage of what it views
ba = bytearray(b'abcd')
m = memoryview(ba)
s = m[1:3]
print(len(m), m[0], m[-1], bytes(s), s[0], list(m), m.hex())
m[0] = 65
s[1] = 90
print(ba, bytes(m), bytes(s))
m[2:4] = b'xy'
print(ba)
print(bytes(memoryview(b'abcd')[1:]), memoryview(b'abc')[2], len(memoryview(array('h', [1, 2, 3]))))
mv = memoryview(array('h', [1, -2, 3]))
print(mv[1], list(mv), bytes(mv[1:2]), mv[0:2][1])
mv2 = memoryview(mv[1:])
print(list(mv2), mv2[0])
print(bytes(memoryview(ba)) == ba, memoryview(ba) == ba)
