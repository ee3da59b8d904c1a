# A value removed from a dict, a module's globals, an instance or a class is no longer kept alive
# by the slot it was removed from: a collection gives its memory back.
import gc


class C:
    pass


o = C()
d = {'a': 1}
gc.collect()
base = gc.mem_free()
results = []
for i in range(5):
    if i == 0:
        d['big'] = 'x' * 20000
        del d['big']
    elif i == 1:
        g = 'y' * 20000
        del g
    elif i == 2:
        o.attr = 'z' * 20000
        del o.attr
    elif i == 3:
        C.big = 'w' * 20000
        del C.big
    else:
        d['big'] = 'v' * 20000
        d.pop('big')
    for j in range(2):
        pass
    gc.collect()
    results.append(base - gc.mem_free() < 8000)
print(results)
