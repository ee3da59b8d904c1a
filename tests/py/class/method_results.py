# What special methods return: __bool__ counts by truth, __len__ must give a non-negative small int, hash/str/float results.
class B:
    def __init__(self, v): self.v = v
    def __bool__(self): return self.v
for v in (1, 0, [], [1], None):
    try:
        print(repr(v), bool(B(v)), 'yes' if B(v) else 'no', not B(v))
    except TypeError as e:
        print(repr(v), 'TypeError', e)
class L:
    def __init__(self, v): self.v = v
    def __len__(self): return self.v
for v in (3, 0, 'abc', -1, 2**40):
    try:
        print(repr(v), len(L(v)), bool(L(v)))
    except Exception as e:
        print(repr(v), repr(e))
class H:
    def __hash__(self): return 'str'
try:
    print(hash(H()))
except TypeError as e:
    print('hash', e)
class S:
    def __str__(self): return 5
    def __repr__(self): return None
try:
    print(str(S()))
except TypeError as e:
    print('str', e)
try:
    print(repr(S()))
except TypeError as e:
    print('repr', e)
class F:
    def __float__(self): return 'x'
try:
    print(float(F()))
except TypeError as e:
    print('float', e)
