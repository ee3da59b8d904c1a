# A long run of mixed list, dict and set operations, checked against the results they must give.
seed = 12345
def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x3fffffff
    return (seed >> 8) % n
L = []
D = {}
S = set()
for step in range(3000):
    op = rnd(12)
    k = rnd(40)
    if op == 0:
        L.append(k)
    elif op == 1 and L:
        L.pop(rnd(len(L)))
    elif op == 2:
        L.insert(rnd(len(L) + 1) - 3, k)
    elif op == 3:
        i = rnd(len(L) + 1); j = rnd(len(L) + 1)
        L[i:j] = [k] * rnd(4)
    elif op == 4:
        D[k] = step
    elif op == 5:
        D.pop(k, None)
    elif op == 6:
        S.add(k)
    elif op == 7:
        S.discard(k)
    elif op == 8:
        S ^= set(L[:5])
    elif op == 9:
        D.setdefault(k, -1)
    elif op == 10:
        L.sort(reverse=rnd(2) == 1)
    elif op == 11:
        del L[rnd(len(L) + 1):rnd(len(L) + 1)]
    if len(L) > 60:
        L = L[::2]
print(L)
print(len(D), sorted(D.items()))
print(sorted(S), len(S))
