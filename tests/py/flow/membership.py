# Membership in lists, tuples and other containers, with equality that is unusual or that
# changes the container while it is searched.
print(3 in [1, 2, 3], 4 in [1, 2, 3], 'a' in ('a',), 1.0 in [1], True in [1], None in [])
print([1, 2] in [[1, 2]], (1,) in [(1,)], 5 not in (1, 2), 2 in range(5), 'b' in 'abc')
nan = float('nan')
print(nan in [1.0], nan in (2.0,))

class Never:
    def __eq__(self, other):
        return False
n = Never()
print(n in [n], n in (n,), n in [1, n])

class Shrinker:
    def __init__(self, lst):
        self.lst = lst
    def __eq__(self, other):
        if self.lst:
            self.lst.pop()
        return False
lst = [1, 2, 3, 4, 5, 6]
print(Shrinker(lst) in lst, lst)

class Grower:
    count = 0
    def __eq__(self, other):
        Grower.count += 1
        if len(big) < 10:
            big.append(other)
        return other == 'end'
big = [0]
print(Grower() in big, len(big), Grower.count)

class Seq:
    def __iter__(self):
        return iter([10, 20])
print(20 in Seq(), 30 in Seq())
print(1 in {1: 2}, 2 in {1: 2}, 1 in {1}, 'x' in {'x': 0}.keys())

# A small int looked for among other kinds of items, and among items whose __eq__ changes the list.
print(1 in [0, 2, 1.0], 1 in [True], 0 in (False,), 2 in [2 ** 40, 2], 2 ** 40 in [1, 2 ** 40])
lst = [1, 2, 0, 3, 4]
lst[2] = Shrinker(lst)
print(4 in lst, 3 in lst, len(lst))
big = [0, 1, Grower(), 5]
print(7 in big, len(big), 0 in big[4:])
