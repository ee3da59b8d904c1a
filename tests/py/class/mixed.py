# Exception classes with mixins, super() through properties, class methods and nested functions, __getattr__, class counters, ordering, equality without hash.
class Mixin:
    def describe(self): return 'mixin:' + str(self)
class AppError(Mixin, ValueError):
    def __init__(self, msg, code):
        self.code = code
class Other(AppError): pass
try:
    raise Other('bad', 3)
except ValueError as e:
    print(repr(e), str(e), e.args, e.code, e.describe(), isinstance(e, Mixin))
try:
    raise Other
except TypeError as e:
    print('raise class needing args:', e)
try:
    class Two(ValueError, KeyError): pass
except TypeError as e:
    print(e)
class Base:
    @property
    def name(self): return 'base-name'
    @classmethod
    def make(cls): return cls()
    def hello(self): return 'hello from Base'
class Child(Base):
    @property
    def name(self): return 'child/' + super().name
    @classmethod
    def make(cls):
        obj = super().make()
        obj.made_by = cls
        return obj
    def hello(self):
        def inner():
            return super(Child, self).hello()
        return inner() + ' via inner'
c = Child.make()
print(c.name, c.made_by is Child, type(c) is Child, c.hello())
class GA:
    def __getattr__(self, name):
        print('fallback for', name)
        return 0
g = GA()
print(g.anything, hasattr(g, '__get__'), getattr(g, 'x', 'dflt'))
class Counter:
    count = 0
    def __init__(self):
        Counter.count += 1
Counter(); Counter()
print(Counter.count, Counter().count)
class WithSlots:
    x = 1
w = WithSlots()
setattr(w, 'y', 2)
print(getattr(w, 'x'), w.y, hasattr(w, 'z'))
del w.y
print(hasattr(w, 'y'))
class Cmp:
    def __init__(self, v): self.v = v
    def __lt__(self, o): return self.v < o.v
    def __repr__(self): return 'Cmp(%d)' % self.v
print(sorted([Cmp(3), Cmp(1), Cmp(2)]), min(Cmp(5), Cmp(4)))
try:
    Cmp(1) > Cmp(2)   # no reflected forms: __lt__ does not answer >
except TypeError as e:
    print('>', e)
class Eq:
    def __init__(self, v): self.v = v
    def __eq__(self, o): return isinstance(o, Eq) and self.v == o.v
print(Eq(1) == Eq(1), Eq(1) != Eq(2), Eq(1) in [Eq(0), Eq(1)], [Eq(2)].index(Eq(2)), Eq(1) == 1)
try:
    {Eq(1): 1}
except TypeError as e:
    print(e)
