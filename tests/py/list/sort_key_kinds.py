# Key functions of every kind of callable, for sorted, list.sort, min and max: the result and
# the errors must not depend on how the key is called.
def neg(x):
    return -x


def neg_scaled(x, k=2):
    return -x * k


def star(*a):
    return -a[0]


def adder(n):
    def key(x):
        return (x + n) % 5
    return key


class K:
    def __init__(self, m):
        self.m = m

    def key(self, x):
        return x % self.m

    def __call__(self, x):
        return -x


class Wrap:
    def __init__(self, v):
        self.v = v

    def __lt__(self, o):
        return self.v < o.v

    def __gt__(self, o):
        return self.v > o.v


def gen(x):
    yield x


data = [3, 7, 1, 9, 4, 6, 0, 8, 2, 5]
keys = [neg, neg_scaled, star, adder(3), K(4).key, K(1), abs, str, lambda x: (x % 3, x),
        lambda x, y=1: x * y]
for k in keys:
    print(sorted(data, key=k), sorted(data, key=k, reverse=True), min(data, key=k),
          max(data, key=k))
    d = list(data)
    d.sort(key=k)
    print(d)

# A class as the key builds one instance per call.
print(sorted(data, key=Wrap)[:4], min(data, key=Wrap), max(data, key=Wrap))
# A generator function returns generators, which do not compare.
for f in (lambda: sorted([2, 1], key=gen), lambda: min([2, 1], key=gen)):
    try:
        f()
    except TypeError as e:
        print('TypeError', e)
# Callables of the wrong shape raise their own errors.
for k in (lambda: 0, lambda a, b: 0, 5):
    try:
        sorted([2, 1], key=k)
    except TypeError as e:
        print('TypeError', e)
# An exception from the key leaves every item in the list.
d = [3, 1, 2, 0]
try:
    d.sort(key=lambda x: 1 // x)
except ZeroDivisionError:
    print('ZeroDivisionError', sorted(d))
