# Tuples: printing, the shared empty tuple, hashing, operators, subscripts and methods.
print((), (1,), (1, 2), ((),), tuple(), tuple([1, 2]), tuple('ab'), tuple(range(3)))
t = (1, 2)
e = ()
print(tuple() is e, tuple(e) is e, tuple(t) is t, t[0:0] is e, t * 0 is e)
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), {(1, 2): 'x'}[(1, 2)])
print(t + (3,), t * 2, 3 * t, t * -1, t + ())
x = t
x += (9,)
print(t, x)
for a, b in [((1, 2), (1, 3)), ((1, 2), (1, 2)), ((1, 2), (1, 2, 3)), ((2,), (1, 9))]:
    print(a < b, a <= b, a > b, a >= b, a == b, a != b)
print((1, 2) == [1, 2], (1,) == 1)
u = (5, 3, 5, 1)
print(u.count(5), u.index(5), u.index(5, 1), u.index(1, -1), u[1:3], u[-1], u[:100])
print(len(u), bool(u), bool(()), 5 in u, 7 in u)
a, b = t
print(a, b)
def t1(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(repr(type(e))[8:-2], e)
t1(lambda: u[4])
t1(lambda: u[::-1])
t1(lambda: u.index(9))
t1(lambda: hash(([],)))
t1(lambda: tuple(1, 2))
t1(lambda: (1,) + [1])
t1(lambda: tuple.count(5, 1))
t1(lambda: tuple.index([1], 1))
def store():
    u[0] = 1
t1(store)
