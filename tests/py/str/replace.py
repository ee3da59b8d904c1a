# replace with and without a count, with an empty pattern, on str and bytes.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

cases = [
    lambda: 'abc'.replace('', '-'), lambda: 'abc'.replace('', '-', 2), lambda: ''.replace('', 'x'),
    lambda: 'aaa'.replace('a', 'b', 2), lambda: 'aaa'.replace('a', 'b', 0), lambda: 'aaa'.replace('a', 'b', -1),
    lambda: 'aaa'.replace('aa', 'x'), lambda: 'abc'.replace('abcd', 'x'), lambda: 'abc'.replace('z', 'x'),
    lambda: 'a.b.c'.replace('.', '::'), lambda: 'a::b'.replace('::', ''), lambda: 'éé'.replace('', '|'),
    lambda: 'aéa'.replace('é', '€'), lambda: b'aXa'.replace(b'X', b'yy'), lambda: b'ab'.replace(b'', b'.'),
    lambda: 'abc'.replace('a', 1), lambda: 'abc'.replace(b'a', 'b'), lambda: b'abc'.replace('a', 'b'),
]
for c in cases:
    t(c)
s = 'abc'
print(s.replace('z', 'y') is s, s.replace('a', 'b', 0) is s)
