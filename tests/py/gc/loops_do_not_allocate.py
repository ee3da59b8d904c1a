# Loops over small integers, floats already made, range, lists and dicts, and attribute
# loads and method calls on instances leave nothing on the heap (the heap counter does not
# move while the collector is off).
import gc
class P:
    def __init__(self):
        self.a = 1
        self.b = 2.5
    def get(self):
        return self.a
def f1(n):
    t = 0
    for i in range(n):
        t += i * 3 - 1
        t = t % 1000
    return t
def f2(n):
    j = 0
    while j < n:
        j += 1
def f3(n, f):
    x = f
    for i in range(n):
        x = x * 1.0001 + 0.5
def f4(lst):
    t = 0
    for v in lst:
        t += v
def f5(d):
    t = 0
    for k in d:
        t += d[k]
def f6(n, p):
    t = 0
    for i in range(n):
        t += p.a + p.get()
        q = p.b
def endless():
    k = 0
    while True:
        k += 1
        yield k
def f7(n, g):
    t = 0
    for i in range(n):
        t += next(g)
    for v in g:
        if v > t:
            break
def f8(n, l, d, s):
    t = 0
    for i in range(n):
        t += l.count(3) + l.index(2) + d.get('b') + s.count('a') + s.find('n')
p = P()
lst = [1, 2, 3, 4, 5, 6, 7, 8]
d = {'a': 1, 'b': 2, 'c': 3}
for name, fn, args in [('range', f1, (50,)), ('while', f2, (50,)), ('float', f3, (50, 1.5)), ('list', f4, (lst,)), ('dict', f5, (d,)), ('inst', f6, (50, p)), ('gen', f7, (50, endless())), ('methods', f8, (50, lst, d, 'banana'))]:
    fn(*args)
    gc.collect()
    gc.disable()
    before = gc.mem_alloc()
    fn(*args)
    after = gc.mem_alloc()
    gc.enable()
    print(name, after - before)
