# A class derived from dict: item access on its instances, dict methods called through the class,
# and the instance read as a sequence of pairs (through its keys) by dict() and update().
class D(dict):
    def put(self, k, v):
        dict.update(self, {k: v})

d = D()
d['a'] = 1
d.put('b', 2)
print(sorted(d.items()), d['a'], len(d), 'b' in d)
del d['a']
print(list(d.keys()), repr(type(d.copy()))[8:-2], d.get('b'))
x = D()
x[('k', 'v')] = 0
print(dict(x))
y = D()
y['abc'] = 0
try:
    dict(y)
except ValueError as e:
    print('ValueError', e)
