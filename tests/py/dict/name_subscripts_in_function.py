# Subscripts of dicts by a constant name inside a function, which the interpreter answers where
# it loads the name; each row checks the answer against the general subscript.
class D(dict):
    def __getitem__(self, k):
        return ('D get', k)
    def __setitem__(self, k, v):
        dict.__setitem__(self, k, ('D set', v))

class Box:
    def __getitem__(self, k):
        return ('Box', k)
    def __setitem__(self, k, v):
        print('Box set', k, v)

def loads(d):
    try:
        return d['k']
    except KeyError:
        return 'KeyError'

def stores(d, v):
    d['k'] = v
    d['k'] = d['k']  # a store of what was just loaded
    return d

long_key = ''.join(['k', 'x' * 40])  # a long str: not interned
many = {}
for c in 'abcdefghij':
    many[c] = c.upper()
for d in ({'k': 1}, {}, {'a': 1, 'k': 2}, D(k=3), Box(), {long_key: 1, 'k': 4}, many,
          {1: 'one', 'k': 5}, {'k': None}):
    print(loads(d))

for d in ({}, {'k': 0}, {'a': 1}, D(), Box(), {long_key: 1}, dict(many), {1: 'one'}):
    r = stores(d, [7])
    if isinstance(r, dict):
        print(sorted(r.items(), key=repr))

# The first store adds the name; later ones find it; the order of insertion holds.
def fill(n):
    d = {}
    for i in range(n):
        d['b'] = i
        d['a'] = i * 2
        d['k'] = d['a'] + d['b']
    return d
print(list(fill(3).items()))

# A deleted name is added again at the end.
d = {'k': 1, 'z': 2}
del d['k']
print(stores(d, 3), list(d))

# The same value object is stored and loaded, not a copy.
v = [1]
d = stores({}, v)
print(d['k'] is v)
