# collections.namedtuple: construction by position and keyword, fields as attributes, tuple
# behaviour inherited, read-only attributes.
from collections import namedtuple
P = namedtuple('P', ('x', 'y'))
p = P(1, 2)
q = P(y=4, x=3)
print(p, q, P(1, y=2), p.x, p.y, q[0], q[-1], len(p))
print(p == (1, 2), (1, 2) == p, p == P(1, 2), p < q, p + (3,), p[::1], list(p), tuple(p))
print(p.count(1), p.index(2), hash(p) == hash((1, 2)), isinstance(p, tuple))
x, y = q
print(x, y)
E = namedtuple('E', [])
print(E(), len(E()))
def err(f):
    try:
        print(f())
    except Exception as e:
        print(repr(type(e))[8:-2], e)
err(lambda: P(1))
err(lambda: P(1, 2, 3))
err(lambda: P(1, x=2))
err(lambda: P(1, z=2))
err(lambda: namedtuple('B', 'a b'))
err(lambda: namedtuple('B', [1]))
def store():
    p.x = 5
err(store)
err(lambda: p.z)
print(p)
