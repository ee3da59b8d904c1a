# Indexing and slicing str by character and bytes by byte.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

s = 'aé€😀z'
cases = [
    lambda: len(s),
    lambda: s[0], lambda: s[1], lambda: s[2], lambda: s[3], lambda: s[4],
    lambda: s[-1], lambda: s[-2], lambda: s[-5],
    lambda: s[5], lambda: s[-6], lambda: 'abc'[5], lambda: ''[0],
    lambda: s[1:3], lambda: s[-3:], lambda: s[:-3], lambda: s[3:1], lambda: s[-100:100],
    lambda: 'abc'[1:10], lambda: 'abc'[True],
    lambda: 'abc'[::2], lambda: 'abc'[::-1], lambda: 'abc'[::1],
    lambda: 'abc'['x'],
    lambda: b'abc'[0], lambda: b'abc'[-1], lambda: b'abc'[1:], lambda: b'abc'[5],
    lambda: b'abc'[::2], lambda: b''[0:5],
]
for c in cases:
    t(c)
print([c for c in s])
print(list(b'\x00\x7f\xff'))
print(s[2] is s[2:3], 'a'[0] is 'a')
