# The sort's calls, in order: key functions, __lt__ and __eq__ of the items, and the errors of
# items that do not compare. Both targets must give the same log.
log = []


def k(x):
    log.append(x)
    return x


for data, rev in [([1, 2, 3, 4, 5, 6], True), ([1, 1, 2, 2, 3, 3], True), ([6, 5, 4, 3, 2, 1], False),
                  ([6, 5, 4, 3, 2, 1, 7, 0, 9], False), ([3, 1, 2, 3, 1, 2, 0], True),
                  ([2, 2, 2, 2], False), ([1, 2, 3, 3, 4], False), ([5, 4, 4, 1], True)]:
    log.clear()
    print(sorted(data, key=k, reverse=rev), log)


class V:
    def __init__(self, v):
        self.v = v

    def __lt__(self, o):
        log.append(('lt', self.v, o.v))
        return self.v < o.v

    def __gt__(self, o):
        log.append(('gt', self.v, o.v))
        return self.v > o.v

    def __eq__(self, o):
        log.append(('eq', self.v, o.v))
        return self.v == o.v

    def __repr__(self):
        return 'V%d' % self.v


# Items of a user class, alone and inside tuples beside small ints and strs.
for data in [[V(3), V(1), V(2)], [(1, V(2)), (1, V(1)), (0, V(5))], [('a', V(1)), ('a', V(0))]]:
    log.clear()
    print(sorted(data), log)


class W:
    def __lt__(self, o):
        return True

    def __repr__(self):
        return 'W'

# Mixed numbers, floats, strs and tuples of them.
nan = float('nan')
print(sorted([3, 1.5, -2, 2.5, 0, -0.0, 7]))
print(sorted([1.5, -0.0, 0.0, -3.25, 1e30, -1e30]))
print(sorted([(1, 'b'), (1, 'a'), (0, 'z'), (1,), (1, 'a', 0), ()]))
print(sorted(['', 'ab', 'a', 'abc', 'b', 'aa', 'B']))
print(sorted([(2.5, 1), (2, 0), (True, 'x'), (1, 'x')]))
print(sorted([10 ** 20, -10 ** 20, 5, 10 ** 19]))
print(sorted([nan, 1.0, 0.5]) == sorted([nan, 1.0, 0.5]), sorted([2.0, nan, 1.0])[1:])
for data in [[1, 'a'], ['a', 1], [(1, 2), (1, 'a')], [(1, 'a'), (1, 2)], [(1,), [1]], [None, None],
             [b'a', 'a'], [1.5, 'x'], [(1, W()), (1, W())], [W(), 2], [2, W()], [(1, None), (1, None), (0, None)], [(1, None), (2, None)]]:
    try:
        print(sorted(data))
    except TypeError as e:
        print('TypeError', e)
# nan compares false with everything: the result depends on where it stands, exactly so.
for data in [[nan, 3.0, 1.0, 2.0], [3.0, nan, 1.0, 2.0, 0.5], [1.0, 2.0, nan, 3.0], [2.0, 1.0, nan],
             [nan, nan, 1.0], [(1, nan), (1, 2.0), (0, nan), (1, 0.5)], [nan, 1, 2, 0, nan, -1]]:
    print(sorted(data), sorted(data, reverse=True))
