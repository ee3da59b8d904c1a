# Construction, printing, operators and the non-raising methods of list.
print([], [1], [1, 'a', [2, ()]], list(), list((1, 2)), list('ab'), list(range(3)))
a = [1, 2, 3]
print(a + [4], a * 2, 2 * a, [0] * -1, [] * 5, a)
b = a
b += (5, 6)
print(a, b is a)
b += 'x'
print(a)
for x, y in [([1, 2], [1, 2, 3]), ([1, 2], [1, 2]), ([1, 3], [1, 2, 9]), ([], [0])]:
    print(x < y, x <= y, x > y, x >= y, x == y, x != y)
print([1, 2] == (1, 2), [1, 2] != (1, 2), [1] == 1, [1, 2.0] == [1, 2])
a = [5, 3, 5, 1]
print(a.count(5), a.count(7), a.index(5), a.index(5, 1), a.index(5, -2), a.index(1, 0, 4))
a.insert(0, 9)
a.insert(-100, 8)
a.insert(100, 7)
a.insert(-1, 6)
print(a)
a.remove(5)
print(a, a.pop(), a.pop(0), a.pop(-2), a)
c = a.copy()
c.reverse()
print(a, c, c is a)
c.clear()
print(c, len(c), bool(c), bool(a), len(a))
c.append(1)
c.extend([2, 3])
c.extend(range(4, 6))
c.extend(c)
print(c)
print(a.append(0), a.extend([]), a.reverse(), a.insert(0, 0), a.remove(0), a.clear())
n = [1, 2, 3]
print(n[0], n[-1], n[1:], n[:-1], n[::2], n[::-1], n[-100:100], n[2:1], n[3:], n[1::-1])
n[0] = 7
n[-1] = 9
del n[1]
print(n)
m = [1, 2]
for x in m:
    if len(m) < 5:
        m.append(x + 10)
print(m)
