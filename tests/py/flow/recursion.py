# Runaway recursion raises RuntimeError, and the interpreter carries on normally afterwards.
def down(n):
    return down(n + 1)
for attempt in range(3):
    try:
        down(0)
    except RuntimeError as e:
        print('recursion stopped', attempt)

def deep_kw(n, *a, **k):
    return deep_kw(n + 1, *a, **k)
try:
    deep_kw(0, 1, 2, x=3)
except RuntimeError:
    print('stopped with star calls')

class Loop:
    def __getitem__(self, i):
        return self[i]
try:
    Loop()[0]
except RuntimeError:
    print('stopped in a method')

def gen_rec():
    yield from gen_rec()
try:
    next(gen_rec())
except RuntimeError:
    print('stopped in generators')

def rec_in_finally(n):
    try:
        return rec_in_finally(n + 1)
    finally:
        pass
try:
    rec_in_finally(0)
except RuntimeError:
    print('stopped through finally')

# Bounded recursion still works after the runaway cases.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
print(fib(20))
def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)
print(depth(30))
print([x for x in range(3)])
