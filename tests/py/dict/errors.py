# The errors of dict operations and their texts.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(repr(type(e))[8:-2], e)

d = {'a': 1}
t(lambda: d['missing'])
t(lambda: d[5])
t(lambda: d.pop('missing'))
t(lambda: {}.popitem())
t(lambda: dict([(1, 2, 3)]))
t(lambda: dict([(1,)]))
t(lambda: dict([1]))
t(lambda: dict(1, 2))
t(lambda: d.update(1, 2))
t(lambda: {}[[]])  # an empty table is searched without hashing the key
t(lambda: {[]: 1})
t(lambda: hash({}))
t(lambda: hash(d.keys()))
t(lambda: hash(d.items()))
t(lambda: {1: 2} < {1: 2})
t(lambda: {1: 2} | {3: 4})
t(lambda: dict.get(1, 2))
t(lambda: dict.keys([]))
t(lambda: dict.update([], {}))
t(lambda: dict.pop(set(), 1))
def delete():
    del d['zz']
t(delete)
e = {}
def partial():
    e.update([(1, 2), (3, 4), (5,)])
t(partial)
print(sorted(e.items()), d)
