# Class attributes read through an instance, which the interpreter answers from the classes when
# they need no binding, beside the cases that must still take the general lookup; every answer
# must be the general one.
class A:
    N = 1
    S = 'a'
    F = 1.5
    Z = None
    T = True
    BIG = 1 << 40
    def m(self):
        return 'm'
class B(A):
    N = 2
class C(B):
    pass
class D:
    S = 'd'
    Q = 'q'
class M(C, D):
    pass
class P(A):
    @property
    def N(self):
        return 'property'
class G(A):
    def __getattr__(self, name):
        return ('getattr', name)
class L(list):
    K = 'list const'

def read(o, names):
    out = []
    for n in names:
        try:
            out.append(getattr(o, n) if n.startswith('_') else eval('o.' + n, {'o': o}))
        except AttributeError:
            out.append('AttributeError')
    return out

def direct(o):
    r = []
    for _ in range(2):
        try:
            r.append((o.N, o.S, o.F, o.Z, o.T, o.BIG == 1 << 40))
        except AttributeError:
            r.append('AttributeError')
    return r

for label, o in (('A', A()), ('B', B()), ('C', C()), ('M', M()), ('P', P()), ('G', G())):
    print(label, direct(o))
print(read(M(), ['Q', 'S', 'missing']), G().missing, L().K, A().m(), A().m())

o = C()
o.N = 'member'
print(direct(o))
del o.N
print(direct(o))
B.N = 'changed'
print(direct(C()))
del B.N
print(direct(C()))
del A.N
print(direct(C()))
A.N = 'back'
print(direct(C()), direct(B()))
