# One attribute load and one store site used on instances whose member tables differ: in size,
# in where the name sits, after growth, deletion and a name that is not interned. Every load
# must give that instance's own member and every store must change only that instance.
class A:
    pass
class B:
    def __init__(self):
        self.p = 'p'
        self.q = 'q'
        self.v = 'B.v'

def get(o):
    try:
        return o.v
    except AttributeError:
        return 'AttributeError'

def put(o, x):
    o.v = x

def make(names):
    o = A()
    for n in names:
        setattr(o, n, n.upper())
    return o

objs = [make(['v']), make(['a', 'b', 'v']), make(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'v']),
        B(), make(['a']), A(), make(['v', 'w', 'x', 'y', 'z'])]
for _ in range(2):
    print([get(o) for o in objs])

# Growth moves the member: the load after it must find the new slot.
o = make(['v'])
print(get(o))
for n in 'abcdefghijk':
    setattr(o, n, n)
    print(get(o), end=' ')
print()

# Deleted and added again; stores that replace and stores that add.
o = make(['a', 'v'])
print(get(o))
del o.v
print(get(o))
put(o, 'new')
print(get(o), o.a)
for i, o2 in enumerate(objs):
    put(o2, i)
print([get(o2) for o2 in objs], [sorted(k for k in dir(o2) if len(k) == 1) for o2 in objs[:3]])

# A member whose name is a str built at run time (not interned).
long_name = ''.join(['v'] * 40)
class Long:
    pass
o = Long()
setattr(o, long_name, 'long')
o.v = 'short'
def get_long(o):
    return o.vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv
print(get_long(o), get(o), get_long(o))
