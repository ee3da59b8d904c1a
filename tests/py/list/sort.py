# list.sort and sorted: keyword-only key and reverse, in-place, not stable.
a = [3, 1, 2]
print(a.sort(), a)
a.sort(reverse=True)
print(a)
print(sorted([5, 1, 4, 1, 5, 9, 2, 6]), sorted([3, 1, 2], reverse=True), sorted('cab'))
print(sorted(range(10), key=lambda x: (x % 3, x)))
print(sorted(['bb', 'a', 'ccc'], key=len), sorted([2, 1], key=None))
calls = []
def key(x):
    calls.append(x)
    return x
sorted([4, 3, 2, 1, 0], key=key)
print(len(calls) > 5)
b = list(range(20, 0, -1))
b.sort()
print(b == list(range(1, 21)))
for f in [lambda: [1, 'a'].sort(), lambda: [3, 1].sort(lambda x: x), lambda: sorted([2, 1], len),
          lambda: [1, 2].sort(key=lambda x: 1 / 0)]:
    try:
        f()
    except Exception as e:
        print(repr(type(e))[8:-2])
c = [2, None, 1]
try:
    c.sort()
except TypeError:
    print(sorted(c, key=lambda x: x or 0))
# A key function that changes the list sees it empty; the change is refused, the items kept.
d = [3, 1, 2]
seen = []
def changing(x):
    seen.append(len(d))
    d.append(0)
    return x
try:
    d.sort(key=changing)
except ValueError as e:
    print('ValueError', e)
print(d, seen[0])
