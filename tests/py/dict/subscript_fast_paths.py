# Subscripts of lists by small integers and of dicts by names, which the interpreter answers
# in place, against their edges: negative and out-of-range indexes, deletion, missing keys,
# keys that are equal but not interned, and subclasses.
l = [10, 20, 30]
for i in (0, 2, -1, -3, 3, -4, True):
    try:
        print(i, l[i])
    except IndexError:
        print(i, 'IndexError')
for i in (1, -1, 5):
    try:
        l[i] = i * 100
    except IndexError:
        print('store', i, 'IndexError')
print(l)
del l[0]
print(l)

d = {'a': 1}
d['b'] = 2
d['a'] += 10
key = ''.join(['x', 'y', 'z' * 40])  # a long str: not interned
d[key] = 3
print(d['a'], d['b'], d[key], d['xy' + 'z' * 40], len(d))
try:
    d['missing']
except KeyError:
    print('KeyError')
del d['b']
try:
    del d['b']
except KeyError:
    print('KeyError on delete')
print(sorted(d.keys()) == sorted(['a', key]))

class D(dict):
    def __getitem__(self, k):
        return ('D', k)

class L(list):
    def __getitem__(self, i):
        return ('L', i)

print(D(a=1)['a'], L([1, 2])[0])
