# Creating instances: how __init__ is found (own class, bases, added or removed later, through
# type()), what kinds of object it may be, the arguments it gets, and what its failures raise.
import gc


def name(cls):
    return repr(cls).split("'")[1]


def show(what, f):
    try:
        print(what, f())
    except Exception as e:
        print(what, name(type(e)), e)


class Bare:
    pass


class Args:
    def __init__(self, a, b=2, *rest, c=3, **kw):
        self.v = (a, b, rest, c, sorted(kw.items()))


class Ten:
    def __init__(self, a, b, c, d, e, f, g, h, i, j):
        self.v = a + b + c + d + e + f + g + h + i + j


class A:
    def __init__(self, x):
        self.x = ('A', x)


class B(A):
    pass


class C(B):
    def __init__(self, x):
        super().__init__(x)
        self.y = 'C'


class D(C):
    pass


show('bare', lambda: name(type(Bare())))
show('bare args', lambda: type(Bare(1)) is Bare)
for args, kw in [((1,), {}), ((1, 5), {}), ((1, 5, 6, 7), {}), ((1,), {'c': 9}), ((1,), {'z': 0, 'y': 1}),
                 ((), {'a': 4}), ((), {}), ((1,), {'a': 2})]:
    show('args %r %r' % (args, sorted(kw.items())), lambda: Args(*args, **kw).v)
show('ten', lambda: Ten(1, 2, 3, 4, 5, 6, 7, 8, 9, 10).v)
show('ten short', lambda: Ten(1, 2, 3).v)
show('chain B', lambda: B(1).x)
show('chain D', lambda: (D(2).x, D(2).y))


# __init__ and __new__ added, replaced and removed after the classes exist.
class Base:
    pass


class Sub(Base):
    pass


def init_one(self, v=0):
    self.v = ('one', v)


def init_two(self, v=0):
    self.v = ('two', v)


show('late none', lambda: hasattr(Sub(), 'v'))
Base.__init__ = init_one
show('late base', lambda: Sub(1).v)
Sub.__init__ = init_two
show('late own', lambda: Sub(2).v)
del Sub.__init__
show('late removed', lambda: Sub(3).v)
del Base.__init__
show('late all removed', lambda: hasattr(Sub(), 'v'))


def new_other(cls, *args):
    return 'made by __new__'


Base.__new__ = staticmethod(new_other)
show('late __new__', lambda: Sub(4))
del Base.__new__
show('late __new__ removed', lambda: name(type(Sub(5))))

# A class from type(): its dictionary and later stores into the class.
T = type('T', (), {'__init__': init_one})
show('type()', lambda: T(6).v)
T.__init__ = init_two
show('type() replaced', lambda: T(7).v)


# Kinds of __init__.
class Callable:
    def __call__(self, *args):
        print('  called with', len(args), 'arguments')


def plain(*args):
    print('  plain got', len(args), 'arguments')


kinds = [
    ('staticmethod', staticmethod(plain)),
    ('classmethod', classmethod(plain)),
    ('lambda', lambda self, *a: print('  lambda got', len(a), 'arguments')),
    ('callable instance', Callable()),
    ('builtin', print),
    ('returns 1', lambda self, *a: 1),
    ('returns None', lambda self, *a: None),
    ('raises', lambda self, *a: [][0]),
    ('not callable', 5),
    ('property', property(lambda self: 0)),
]
for what, f in kinds:
    K = type('K', (), {'__init__': f})
    show(what, lambda: name(type(K(1, 2))))


# A class with many members: its dictionary is a hash table, not a short list.
class Big:
    def m1(self): pass
    def m2(self): pass
    def m3(self): pass
    def m4(self): pass
    def m5(self): pass
    def m6(self): pass
    def m7(self): pass
    def __init__(self, v):
        self.v = v


class BigSub(Big):
    def n1(self): pass
    def n2(self): pass
    def n3(self): pass
    def n4(self): pass
    def n5(self): pass
    def n6(self): pass


show('big', lambda: Big(8).v)
show('big sub', lambda: BigSub(9).v)


# Several bases and a native base take the general path; the answers are the same kind.
class Left:
    pass


class Right:
    def __init__(self, v):
        self.v = ('Right', v)


class Both(Left, Right):
    pass


class MyList(list):
    def __init__(self, *a):
        self.note = len(a)


show('two bases', lambda: Both(1).v)
m = MyList([1, 2])
show('native base', lambda: (m, m.note))


# Nested creation, each level with arguments: every frame's arguments stay intact.
class Node:
    def __init__(self, depth, tag, kids=()):
        self.depth = depth
        self.tag = tag
        self.kid = Node(depth - 1, tag + 1) if depth > 0 else None
        self.kids = kids

    def chain(self):
        n, out = self, []
        while n is not None:
            out.append((n.depth, n.tag))
            n = n.kid
        return out


show('nested', lambda: Node(12, 0).chain())


# What instances keep on the heap: an empty one, one with an attribute, one with five.
class Five:
    def __init__(self):
        self.a = self.b = self.c = self.d = self.e = 0


class One:
    def __init__(self):
        self.a = 1


def heap_of_eight(cls):
    objs = [None] * 8
    gc.collect()
    gc.disable()
    before = gc.mem_alloc()
    for i in range(8):
        objs[i] = cls()
    after = gc.mem_alloc()
    gc.enable()
    return after - before


for cls in (Bare, One, Five):
    print('heap', name(cls), heap_of_eight(cls))


# An exception raised in __init__ two creations deep reaches the top with every frame listed.
class Fails:
    def __init__(self, v):
        self.v = 1 // v


class Outer:
    def __init__(self, v):
        self.inner = Fails(v)


Outer(0)
