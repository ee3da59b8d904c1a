# Dicts iterate, print and pop in the slot order of their hash table, not in insertion order.
d = {}
d[5] = 'x'
d[1] = 'y'
print(d, list(d), list(d.keys()), list(d.values()), list(d.items()))
print({1: 'a', 2: 'b', 3: 'c'})
print({1: 2, 3: 4})
e = {}
for k in [7, 3, 10]:
    e[k] = k * 2
print(e, e.popitem(), e)
print({k: k * 10 for k in range(8)})
f = {1: 2, 3: 4}
print(f.popitem(), f.popitem(), f)
g = dict.fromkeys([2, 1, 0])
print(g)
h = {0: 0, 1: 1}
h2 = h.copy()
h2[2] = 2
print(h, h2)
