# Methods taken from the class refuse receivers and arguments of the wrong kind.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e))

cases = [
    lambda: str.lower(5), lambda: str.upper([]), lambda: str.find(5, 'a'), lambda: str.join(None, ['a']),
    lambda: str.split(1.5), lambda: str.format(5), lambda: str.replace(7, 'a', 'b'),
    lambda: str.strip(()), lambda: str.count({}, 'a'), lambda: str.isdigit(3),
    lambda: bytes.lower(5), lambda: bytes.split([b'a']), lambda: str.lower(b'AB'),
    lambda: 'abc'.startswith(1), lambda: 'abc'.endswith((1,)), lambda: 'abc'.startswith(('x', b'a')),
    lambda: 'abc'.find('a', 'b'), lambda: 'abc'.split(',', 'x'), lambda: 'abc'.replace('a', 'b', 'c'),
    lambda: str.lower('ABC'), lambda: bytes.upper(b'ab'), lambda: str.join('-', ['a', 'b']),
]
for c in cases:
    t(c)
