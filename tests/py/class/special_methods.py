# Special method families: operators, comparisons, len/bool/contains, subscripts, calls, int/float, hash, iteration, with.
class V:
    def __init__(self, x): self.x = x
    def __add__(self, o): return V(self.x + o.x)
    def __sub__(self, o): return V(self.x - o.x)
    def __iadd__(self, o):
        self.x += o.x * 10
        return self
    def __eq__(self, o): return self.x == o.x
    def __lt__(self, o): return self.x < o.x
    def __le__(self, o): return self.x <= o.x
    def __gt__(self, o): return self.x > o.x
    def __ge__(self, o): return self.x >= o.x
    def __repr__(self): return 'V(%d)' % self.x
    def __len__(self): return self.x
    def __bool__(self): return self.x != 7
    def __contains__(self, i): return i == 3
    def __getitem__(self, i): return i * 2
    def __setitem__(self, i, v): print('set', i, v)
    def __delitem__(self, i): print('del', i)
    def __call__(self, *a, **k): return (a, sorted(k.items()))
    def __int__(self): return self.x
    def __float__(self): return 0.5
a = V(1); b = V(2)
print(a + b, b - a, a == V(1), a != V(1), a != b, a < b, a <= b, a > b, a >= b)
c = a
c += b
print(c, a, len(V(4)), bool(V(7)), bool(V(0)), 3 in a, 4 in a, 4 not in a)
print(a[5]); a[1] = 2; del a[3]
print(a(1, 2, k=3))
print(int(V(9)), float(V(1)))
try:
    a * b
except TypeError as e:
    print(e)
try:
    hash(a)
except TypeError as e:
    print(e)
class W:
    def __init__(self, x): self.x = x
    def __add__(self, o): return W(self.x + o)
    def __hash__(self): return 12345678901
    def __str__(self): return 'W<%d>' % self.x
w = W(1)
w += 5
print(w, repr(w)[:9], hash(w) == hash(w), type(hash(w)))
class P: pass
print(repr(P())[:10], hash(P()) != 0, bool(P()))
d = {P(): 1}
try:
    len(P())
except TypeError as e:
    print(e)
class It:
    def __init__(self): self.i = 0
    def __iter__(self): return self
    def __next__(self):
        self.i += 1
        if self.i > 3: raise StopIteration
        return self.i
print(list(It()), [x for x in It()], sum(It()))
class G:
    def __getitem__(self, i):
        if i >= 3: raise IndexError
        return i
print(list(G()))
class Gen:
    def __iter__(self):
        yield 1
        yield 2
print(list(Gen()), tuple(Gen()))
try:
    iter(P())
except TypeError as e:
    print(e)
try:
    P()()
except TypeError as e:
    print(e)
print(callable(P()), callable(V(1)), callable(P))
class CM:
    def __enter__(self):
        print('enter'); return 'val'
    def __exit__(self, t, v, tb):
        print('exit', t, v)
        return self.swallow
    swallow = False
with CM() as v:
    print(v)
CM.swallow = True
with CM():
    raise ValueError('inside')
print('after')
CM.swallow = False
try:
    with CM():
        raise KeyError(3)
except KeyError as e:
    print('propagated', repr(e))
