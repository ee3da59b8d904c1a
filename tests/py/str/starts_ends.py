# startswith and endswith, with tuples of candidates and bounds.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

s = 'héllo wörld'
cases = [
    lambda: s.startswith('hé'), lambda: s.startswith('x'), lambda: s.startswith(''), lambda: s.endswith('rld'),
    lambda: s.endswith('wörld'), lambda: s.startswith(('x', 'hé')), lambda: s.endswith(('a', 'b')),
    lambda: s.startswith('llo', 2), lambda: s.startswith('llo', 3), lambda: s.endswith('hé', 0, 2),
    lambda: s.startswith('o', -5), lambda: s.endswith('', 20), lambda: s.startswith('hé', 1, 0),
    lambda: s.startswith(()), lambda: b'abc'.startswith(b'ab'), lambda: b'abc'.endswith((b'x', b'bc')),
]
for c in cases:
    t(c)
