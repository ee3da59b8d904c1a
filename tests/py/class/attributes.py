# Properties, descriptors, __set_name__, static and class methods, __getattr__, shadowing, type(name, bases, dict).
class Pr:
    def __init__(self): self._v = 1
    @property
    def v(self): return self._v
    @v.setter
    def v(self, x): self._v = x * 2
    @v.deleter
    def v(self): print('deleting'); self._v = None
    ro = property(lambda self: 'ro')
    wo = property(None, lambda self, x: print('wo', x))
p = Pr()
print(p.v); p.v = 5; print(p.v); del p.v; print(p.v, p.ro)
p.wo = 3
for stmt in ('p.ro = 1', 'del p.ro', 'p.wo'):
    try:
        exec(stmt)
    except AttributeError as e:
        print(stmt, '->', e)
print(type(Pr.v))
class D:
    def __get__(self, obj, typ):
        return ('get', obj is not None, typ)
    def __set__(self, obj, val):
        print('set', val)
    def __delete__(self, obj):
        print('delete')
    def __set_name__(self, owner, name):
        print('set_name', name)
class H:
    d = D()
h = H()
print(h.d[0], h.d[1], h.d[2] is H)
h.d = 4
del h.d
class K:
    @staticmethod
    def s(a): return ('s', a)
    @classmethod
    def c(cls, a): return ('c', cls is K or cls.__qualname__, a)
print(K.s(1), K().s(2), K.c(3), K().c(4))
class K2(K): pass
print(K2.c(5)[1], K2().c(6)[1])
class GA:
    y = 2
    def __getattr__(self, n): return 'ga:' + n
g = GA(); g.z = 1
print(g.z, g.y, g.q)
class Sh:
    a = 'class'
s = Sh(); s.a = 'inst'; print(s.a); del s.a; print(s.a)
try:
    del s.a
except AttributeError as e:
    print(e)
try:
    Sh().missing
except AttributeError as e:
    print(e)
try:
    Sh.__name__
except AttributeError:
    print('no __name__')
print(Sh.__qualname__, Sh.__module__)
T = type('T', (Sh,), {'b': 5, 'm': lambda self: self.b + 1})
print(T().m(), T.a, type(T()) is T, type(5), type(T))
for args in ((), ('n', ()), ('n', (), {}, 4), (1, (), {}), ('n', [], {}), ('n', (), []), ('n', (3,), {})):
    try:
        type(*args)
        print('ok?')
    except TypeError as e:
        print(len(args), repr(e))
def fn(): pass
try:
    type('Bad', (fn,), {})
except TypeError as e:
    print(repr(e))
try:
    type('Bad', (type(len),), {})
except TypeError as e:
    print(e)
try:
    class Bad(fn): pass
except TypeError as e:
    print(e)
try:
    class LX(list, dict): pass
except TypeError as e:
    print(e)
