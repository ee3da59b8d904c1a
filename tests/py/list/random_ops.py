# Many slices, ranges, searches, set algebra and comparisons, checked against the results they
# must give (the same as Python's for all of these).
seed = 777
def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x3fffffff
    return (seed >> 8) % n
def rint():
    return rnd(21) - 10
out = []
L = list(range(10))
for step in range(800):
    op = rnd(14)
    a = rint(); b = rint(); c = rint() or 1
    if rnd(4) == 0: a = None
    if rnd(4) == 0: b = None
    if rnd(3) == 0: c = None
    try:
        if op == 0:
            print(L[a:b:c])
        elif op == 1:
            print(tuple(L)[a:b])
        elif op == 2:
            L[a:b] = [rnd(9) for i in range(rnd(4))]
        elif op == 3:
            del L[a:b]
        elif op == 4:
            print(L[a if a is not None else 0])
        elif op == 5:
            L.insert(a if a is not None else 0, rnd(9))
        elif op == 6:
            print(L.index(rnd(9), a if a is not None else 0, b if b is not None else 100))
        elif op == 7:
            print((L.count(rnd(9)), len(L), L < [rnd(9)], tuple(L) >= (rnd(9), rnd(9))))
        elif op == 8:
            s1 = set(L[:5]); s2 = set(L[3:])
            print((sorted(s1 | s2), sorted(s1 & s2), sorted(s1 - s2), sorted(s1 ^ s2), s1 <= s2, s1 < s2, s1 == s2, s1.isdisjoint(s2)))
        elif op == 9:
            print(list(range(a or 0, b or 5, c or 1))[a:b])
            print(len(range(a or 0, b or 5, c or 1)))
        elif op == 10:
            r = range(a or 0, b or 9, c or 1)
            print(list(r[a:b:c]) == list(r)[a:b:c])
        elif op == 11:
            print(sorted(L, key=lambda x: (x % 3, -x), reverse=rnd(2) == 1))
        elif op == 12:
            print(L.pop(a if a is not None else -1))
        elif op == 13:
            d = dict(zip(L, range(len(L))))
            d.update({rnd(9): 1}, k=2)
            print((sorted(d.items(), key=str), len(d), rnd(9) in d, sorted(d.values())))
    except (IndexError, ValueError) as e:
        print(type(e) is IndexError)
    if len(L) > 40:
        L = L[:20]
    if len(L) < 3:
        L.extend(range(5))
