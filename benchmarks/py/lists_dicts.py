# List and dict work: building, indexing, sorting, membership.
def run(n):
    d = {}
    for i in range(n):
        d[i % 97] = d.get(i % 97, 0) + i
    keys = sorted(d.keys())
    lst = [d[k] % 1000 for k in keys]
    lst.sort()
    hits = 0
    for i in range(n // 10):
        if (i % 1000) in lst:
            hits += 1
    return sum(lst) + hits + len(keys)

print(run(400000))
