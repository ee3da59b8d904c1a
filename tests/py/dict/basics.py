# The dict methods, views, membership and equality (single-key or sorted output, so that the
# table's slot order does not matter here).
d = {'a': 1}
print(d, str({'a': 'b'}), {}, dict(), dict(a=1), dict([('a', 1)]), dict({'a': 1}))
print(sorted(dict([('a', 1), 'bc']).items()), sorted(dict({'x': 1}, y=2).items()))
print(d.get('a'), d.get('missing'), d.get('missing', 0), d)
print(d.setdefault('k'), sorted(d.items(), key=str), d.setdefault('a', 5), d.setdefault('n', 7))
print(d.pop('k'), d.pop('missing', 0), d.pop('n'), d)
d.update(d)
d.update(b=2)
d.update([('c', 3)])
d.update({'a': 9})
print(sorted(d.items()), len(d), bool(d), bool({}))
print('a' in d, 'z' in d, 'a' in d.keys(), 9 in d.values(), ('a', 9) in d.items(), 3 in d)
v = d.values()
print(hash(v) == hash(v), d.keys() == d.keys(), v == v, len(d.keys()), bool({}.items()))
print({'x': 1}.keys(), {'x': 1}.values(), {1: 2}.items())
print({1: 2} == {1: 2.0}, {1: 2} == {1: 3}, {1: 2} == {2: 2}, {1: 2} == [1], {} == {})
c = d.copy()
c['new'] = 0
print('new' in d, 'new' in c, c.copy() == c)
print(sorted(dict.fromkeys('ab').items()), sorted(dict.fromkeys([1, 2], 0).items()))
d.clear()
print(d, len(d))
x = {1: 1}
for k in x:
    x[k + 1] = 1
    if len(x) > 20:
        break
print(len(x) > 1)
del c['new']
print('new' in c)
