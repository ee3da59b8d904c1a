# Containers that hold themselves: printing and comparing them ends in RuntimeError, not a crash.
a = [1]
a.append(a)
b = [1]
b.append(b)
print(a[1] is a, len(a), a == a)
for f in [lambda: repr(a), lambda: a == b, lambda: str({1: a})]:
    try:
        f()
    except RuntimeError as e:
        print('RuntimeError', e)
d = {}
d[1] = d
e = {}
e[1] = e
try:
    d == e
except RuntimeError as x:
    print('RuntimeError', x)
t = ()
for i in range(2000):
    t = (t,)
try:
    hash(t)
    print('hashed')
except RuntimeError as x:
    print('RuntimeError', x)
