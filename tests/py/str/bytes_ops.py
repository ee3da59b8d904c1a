# bytes construction, operators shared with str, length and truth.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

class B:
    def __bytes__(self):
        return b'from B'

cases = [
    lambda: bytes(), lambda: bytes(3), lambda: bytes(0), lambda: bytes([65, 66, 255]), lambda: bytes((1, 2)),
    lambda: bytes(range(3)), lambda: bytes(x for x in [97, 98]), lambda: bytes(b'xy'), lambda: bytes(B()),
    lambda: bytes('abc', 'utf-8'), lambda: bytes('é', 'utf-8'), lambda: bytes('', 'utf-8'),
    lambda: bytes('abc'), lambda: bytes(-1), lambda: bytes([256]), lambda: bytes([-1]), lambda: bytes(['a']),
    lambda: bytes(1, 2), lambda: bytes(None),
    lambda: str(), lambda: str(12), lambda: str([1, 'a']), lambda: str(b'ab'), lambda: str(b'ab', 'utf-8'),
    lambda: str(b'\xc3\xa9', 'utf-8'), lambda: str(b'\xff', 'utf-8'), lambda: str(b'\xc3', 'utf-8'),
    lambda: str('a', 'b', 'c', 'd'),
    lambda: 'ab' + 'cd', lambda: '' + 'x', lambda: 'x' + '', lambda: b'ab' + b'cd', lambda: 'ab' * 3,
    lambda: 'ab' * 0, lambda: 'ab' * -2, lambda: b'ab' * 2, lambda: 'é' * 2, lambda: 'a' + 1, lambda: 'a' * 'b',
    lambda: 'a' + b'b', lambda: 'bc' in 'abcd', lambda: '' in 'abc', lambda: 'x' in 'abc', lambda: b'b' in b'abc',
    lambda: 1 in 'abc', lambda: 'a' < 'b', lambda: 'ab' < 'a', lambda: 'a' <= 'a', lambda: 'b' > 'ab',
    lambda: 'é' > 'z', lambda: b'a' < b'b', lambda: b'b' >= b'b', lambda: 'a' < 1,
    lambda: 'a' == 'a', lambda: 'a' == b'a', lambda: b'a' == 'a', lambda: b'a' == b'a', lambda: 'a' != 'b',
    lambda: len(''), lambda: len('aé€'), lambda: len(b'a\xff'), lambda: bool(''), lambda: bool('x'),
    lambda: bool(b''), lambda: bool(b'\x00'), lambda: hash('abc') == hash('ab' + 'c'),
    lambda: hash(b'abc') == hash(bytes('abc', 'utf-8')),
]
for c in cases:
    t(c)
s = 'x'
print(s + '' is s, '' + s is s)
x = 'a'
x += 'b'
x *= 2
print(x)
