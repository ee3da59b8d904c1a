# find, rfind, index, rindex and count, with start and end, on str and bytes.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

s = 'abcabcé€abc'
cases = [
    lambda: s.find('bc'), lambda: s.rfind('bc'), lambda: s.find('bc', 2), lambda: s.find('bc', 2, 4),
    lambda: s.find('€'), lambda: s.rfind('abc'), lambda: s.find('zz'), lambda: s.find(''),
    lambda: s.rfind(''), lambda: s.find('', 3), lambda: s.rfind('', 0, 3), lambda: s.find('a', 5, 2),
    lambda: s.find('a', -3), lambda: s.find('a', None, None), lambda: s.rfind('a', None, -3),
    lambda: s.index('é'), lambda: s.rindex('c'), lambda: s.index('zz'), lambda: s.rindex('zz'),
    lambda: s.index('a', 5, 2),
    lambda: s.count('abc'), lambda: s.count(''), lambda: s.count('', 2, 5), lambda: s.count('', 5, 2),
    lambda: 'aaaa'.count('aa'), lambda: 'abc'.count(''), lambda: s.count('abc', 1), lambda: s.count('é€'),
    lambda: b'abcab'.find(b'b'), lambda: b'abcab'.rfind(b'b'), lambda: b'abcab'.count(b'ab'),
    lambda: b'abcab'.index(b'c', 1, 3), lambda: b'abc'.count(b''),
    lambda: s.find(1), lambda: s.find(b'a'), lambda: b'abc'.find('a'), lambda: s.count(None),
]
for c in cases:
    t(c)
