# Attribute and method lookups that the interpreter answers in place, next to the cases that
# must still take the general lookup; every answer must be the general one.
class Base:
    def inherited(self):
        return 'base'

class C(Base):
    kind = 'class attr'
    def m(self):
        return ('m', self.x)
    @staticmethod
    def s(a):
        return ('static', a)
    @classmethod
    def k(cls, a):
        return ('class', cls is C, a)
    f = len  # a built-in function in a class does not bind

o = C()
o.x = 1
print(o.m(), o.inherited(), o.s(2), o.k(3), o.f([1, 2, 3]), o.kind)
for _ in range(3):
    print(o.m(), o.x)
    o.x += 1

# An instance member hides the method of the same name; deleting it shows the method again.
o.m = lambda: 'instance'
print(o.m())
del o.m
print(o.m())

# The method replaced on the class, and on a base, after it was called.
def other(self):
    return ('other', self.x)
C.m = other
Base.inherited = lambda self: 'new base'
print(o.m(), o.inherited())

# Classes with descriptors and __getattr__.
class Prop:
    def __init__(self):
        self._v = 5
    @property
    def v(self):
        return self._v * 2
    def m(self):
        return 'prop m'

class Dyn:
    def __getattr__(self, name):
        return lambda: ('dyn', name)
    def real(self):
        return 'real'

p = Prop()
d = Dyn()
print(p.v, p.m(), d.real(), d.missing())
try:
    o.nothing()
except AttributeError:
    print('AttributeError')

# Methods of built-in types and of a subclass of one.
class L(list):
    def append(self, v):
        list.append(self, v * 10)

items = []
sub = L()
for i in range(4):
    items.append(i)
    sub.append(i)
print(items, sub, 'a,b'.split(','), {1: 2}.get(1), (1, 2).index(2))
it = iter([7, 8])
print(it.__next__(), next(it))

# Globals rebound, deleted, shadowing a builtin and deleted again.
counter = 0
def bump():
    global counter
    counter += 1
    return counter
for _ in range(3):
    bump()
print(counter, len('abc'))
len = lambda s: 'shadowed'
print(len('abc'))
del len
print(len('abc'))
del counter
try:
    bump()
except NameError:
    print('NameError')
