# super() in __init__, __new__ and methods; lookup order across bases; subclass tests; exception subclasses.
class A:
    def __init__(self):
        super().__init__()
        print('A init')
A()
class N:
    def __new__(cls, *a):
        print('new', a)
        if a and a[0] == 'other': return 42
        return super().__new__(cls)
    def __init__(self, *a): print('init', a)
print(type(N(1, 2)) is N)
print(N('other'))
class I(int):
    def __new__(cls, v):
        return super().__new__(cls, v * 2)
print(I(4) + 1)
class O:
    pass
print(type(object.__new__(O)) is O)
try:
    super().__init__(1)
except Exception as e:
    print(repr(e))
class RI:
    def __init__(self): return 5
try:
    RI()
except TypeError as e:
    print(e)
class B1:
    def who(self): return 'B1'
class B2:
    def who(self): return 'B2'
    def only2(self): return 'only2'
class M(B1, B2):
    def who(self): return 'M>' + super().who()
m = M()
print(m.who(), m.only2(), isinstance(m, B2), issubclass(M, (int, B2)))
class Base0:
    def f(self): return 'Base0'
class Bx(Base0): pass
class Cx:
    def f(self): return 'Cx'
class Dx(Bx, Cx): pass
print(Dx().f())
print(isinstance(5, object), issubclass(M, object), issubclass(bool, int), isinstance(True, (str, int)))
for a in ((1, int), (M, 5), (M, [B1])):
    try:
        issubclass(*a)
    except TypeError as e:
        print(e)
try:
    isinstance(1, 'x')
except TypeError as e:
    print(e)
class SP(B1):
    pass
try:
    B1.p = property(lambda s: 1)
except AttributeError as e:
    print(e)
class Fresh: pass
Fresh.p = property(lambda s: 'prop')
print(Fresh().p)
Fresh.q = 9
del Fresh.q
try:
    del Fresh.q
except AttributeError as e:
    print(e)
try:
    int.foo = 1
except AttributeError as e:
    print(e)
class Ex(Exception):
    def __init__(self, code):
        super().__init__('code', code)
        self.code = code
try:
    raise Ex(3)
except Exception as e:
    print(repr(e), str(e), e.args, e.code, isinstance(e, Ex))
class Ex2(ValueError):
    def __str__(self): return 'custom'
print(str(Ex2(1)), repr(Ex2(1)))
