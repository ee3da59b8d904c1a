# min, max and round.
def err(f, *args, **kw):
    try:
        print("no error:", repr(f(*args, **kw)))
    except Exception as e:
        print(repr(e))

# ties keep the earliest item; the key decides, the item is returned
a, b = [3], [3]
print(max([a, [1], b]) is a, max(a, [1], b) is a, min([b, [5], a]) is b)
print(max([3, 1, 3]), max(3, 1, 3), max([-3, 3], key=abs), min([2, -2], key=abs))
print(max("hello"), min("hello"), max(range(5)), min(1.5, 2), max((1, 2), (1, 3)))
print(max([], default=7), max(1, 2, default=7), max([1, 2], foo=1), min([], default=None))
print(max([5], default=7), min([[1], [0]], key=lambda l: l[0]))
err(max, [])
err(min, ())
err(max)
err(max, 5)
err(max, [1, "a"])
err(max, [1, 2], key=None)
err(max, [1, 2], key=5)

# only the object True replaces the best item
class Cmp:
    def __init__(self, n):
        self.n = n
    def __gt__(self, other):
        return 1
    def __lt__(self, other):
        return True
    def __repr__(self):
        return "Cmp(%d)" % self.n
print(max([Cmp(1), Cmp(2), Cmp(3)]), min([Cmp(1), Cmp(2), Cmp(3)]))

# round of ints: ties go to the even multiple, big ints too
print(round(25, -1), round(35, -1), round(-25, -1), round(-35, -1), round(24, -1), round(26, -1))
print(round(123, 1), round(123, 0), round(123), round(150, -2), round(250, -2), round(-150, -2))
print(round(5, -1), round(15, -1), round(4, -1))
print(round(10**25 + 5, -1) == 10**25, round(10**25 + 15, -1) == 10**25 + 20, round(999, -5))
print(round(10**25 + 6, -1) - 10**25, round(-(10**25) - 5, -1) == -(10**25))
print(round(True), round(False, -1))
err(round, 7, None)
err(round, 7, 1.5)
# round of floats: nearest, ties to even; an int without ndigits
print(round(2.5), round(3.5), round(-2.5), round(0.4), round(-0.6), type(round(1.7)))
print(round(1.25, 1), round(2.675, 2) < 2.68, round(1234.5, -2), type(round(1.5, 0)))
err(round, float("inf"))
err(round, float("nan"))
err(round, "1.5")
print(round(float("inf"), 1), round(float("nan"), 2))
