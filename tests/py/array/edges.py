# The buffer types where they differ from CPython or where the storage rules show: comparisons
# by folded item code, membership only for bytearray, views that share and outlive storage,
# iterables that misreport their length, repetition by negative counts.
from array import array

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(repr(e))

# comparisons: unsigned codes order, signed ones only compare equal, floats never compare
cmp = [
    lambda: array('b', [1, 2]) == array('b', [1, 2]), lambda: array('b', [1]) < array('b', [2]),
    lambda: array('f', [1.0]) == array('f', [1.0]), lambda: array('B', [1]) < array('B', [2]),
    lambda: array('B', [1]) == bytearray(b'\x01'), lambda: bytearray(b'\x01') == array('b', [1]),
    lambda: array('h', [1]) == array('H', [1]), lambda: array('h', [1]) == array('i', [1]),
    lambda: array('b', [1]) == 5, lambda: array('b', [1]) < 5, lambda: array('H', [1]) >= b'\x01\x00',
    lambda: bytearray(b'ab') != bytearray(b'ab'), lambda: memoryview(b'ab') == b'ab',
    lambda: array('d', [1.0]) != array('d', [2.0]),
]
for c in cmp:
    t(c)
# membership: a substring search in a bytearray, False for other buffers, numbers refused
member = [
    lambda: b'bc' in bytearray(b'abcd'), lambda: b'bc' in array('B', b'abcd'),
    lambda: 5 in bytearray(b'abc'), lambda: 1.5 in array('f', [1.5]), lambda: 'x' in bytearray(b'x'),
    lambda: bytearray(b'c') in bytearray(b'abc'), lambda: b'' in memoryview(b'a'),
]
for c in member:
    t(c)

# printing
print(array('h'), array('h', [1, 2]), bytearray(b'\x00'), bytearray(b"'\""), array('q', [-1]))
print(type(memoryview(b'')), type(iter(bytearray())), bool(memoryview(b'')), len(memoryview(b'ab')))

# a view shares storage, slices of views are views, writes go through
b = bytearray(b'abcd')
m = memoryview(b)
m2 = m[1:3]
m2[0] = 65
print(b, m2[1], bytes(m2[1:]), len(m2[5:]))
def store(): memoryview(b'abcd')[0] = 1
t(store)
def store_slice(): memoryview(b'abcd')[0:1] = b'x'
t(store_slice)
# a view outlives a reallocation of what it viewed: it keeps the old storage, never freed memory
b = bytearray(b'xy')
m = memoryview(b)
for i in range(64):
    b.append(i)
junk = [bytearray(b'\xee' * 16) for i in range(20)]
print(bytes(m), len(b), b[:4])

# iterables that report a length other than what they give
class Liar:
    def __init__(self, n, real):
        self.n, self.real = n, real
    def __len__(self):
        return self.n
    def __iter__(self):
        return iter(range(self.real))
print(array('h', Liar(2, 5)), array('h', Liar(5, 2)), bytearray(Liar(0, 3)))

# repetition: negative counts give empty results, in place too
a = array('i', [1, 2])
print(a * -3, bytearray(b'ab') * -1)
a *= -2
print(a, len(a))
a.append(7)
print(a)
b = bytearray(b'xy')
b *= 3
b.append(33)
print(b)
def view_imul(): # a new object: the view does not own the storage it would have to resize
    b = bytearray(b'ab')
    v = memoryview(b)
    v *= 2
    return v, b
t(view_imul)
def view_iadd():
    v = memoryview(bytearray(b'ab'))
    v += b'c'
t(view_iadd)
t(lambda: memoryview(b'ab') + b'c')

# + and extend take the raw bytes of any buffer, whole items only
print(array('h', [1]) + b'\x02\x00\x03', bytearray(b'a') + array('h', [0x4242]))
a = array('h', [1])
a.extend(b'\x05\x00\x06')
a.extend(a)
print(a)
b = bytearray(b'ab')
b[1:1] = b
b[0:0] = memoryview(b)[1:2]
print(b)

# many appends reuse the spare slots: nine appends grow the storage twice
a = array('b')
for i in range(9):
    a.append(i)
print(a, len(a))

# streams take any buffer
import sys
print(sys.stdout.write(bytearray(b'written\n')), sys.stdout.write(memoryview(b'view\n')[1:]))

# Python subclasses reach the native slots and methods
class A(array):
    pass
class B(bytearray):
    def extra(self):
        return len(self)
a = A('h', [1, 2])
a.append(5)
print(a[0], len(a), list(a), a + array('h', [3]), a == array('h', [1, 2, 5]))
b = B(b'xy')
b.append(65)
print(b, b.extra(), b[0:2], b.upper(), bytes(b), memoryview(b)[2])
