# Subclasses of native types: the native part, its methods, and use before super().__init__().
class L(list):
    def __init__(self):
        try:
            self.append(1)
            print("appended")
        except NotImplementedError as e:
            print(e)
l = L()
print(l)
l2 = L()
list.append(l2, 7)
l2.append(8)
print(l2, len(l2))
class C:
    @classmethod
    def k(cls): return 'C.k'
    def m(self): return 'C.m'
class D(C):
    @classmethod
    def k(cls): return 'D+' + super().k()
    def m(self): return 'D+' + super().m()
print(D.k(), D().k(), D().m())
print(super(D, D()).m())
print(repr(super(D, D()))[:20])
try:
    super(1, 2)
except TypeError as e:
    print(e)
try:
    super(D, 5)
except TypeError as e:
    print(repr(e))
class S(str):
    def shout(self): return self.upper() + '!'
s = S('hi')
print(s, s.shout(), len(s), s + 'x', s == 'hi', isinstance(s, str))
class I(int):
    pass
i = I(5)
print(i + 1, i * 3, -i, i == 5, int(i))
class Dd(dict):
    def __missing__(self, k): return 0
dd = Dd(a=1)
dd['b'] = 2
print(sorted(dd.items()), dd['a'], len(dd))
class T(tuple): pass
t = T((1, 2))
print(t, t[1], len(t), t + (3,))
