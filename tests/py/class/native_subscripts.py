# Subscripts and lengths of subclasses of range, bytes, list and dict reach their native parts.
class R(range): pass
r = R(1, 10, 2)
print(list(r), len(r), r[2], r[-1], list(r[1:3]), 5 in r)
class Bt(bytes): pass
b = Bt(b'abc')
print(b, len(b), b[0], b[1:], b + b'd', b == b'abc', list(b))
class L(list): pass
l = L([3, 1, 2])
l[0] = 9
del l[1]
print(l, l[:1], len(l))
class D(dict): pass
d = D(a=1)
d['b'] = 2
del d['a']
print(d, d['b'], 'a' in d)
