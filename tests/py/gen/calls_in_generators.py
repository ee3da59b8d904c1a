# Generators whose bodies call Python functions: the calls return into the generator between
# its yields, exceptions from them are caught inside it or leave it, and a call that resumes
# the running generator is refused.
def square(x):
    return x * x

def checked(x):
    if x == 3:
        raise ValueError('three')
    return square(x) + 1

def gen(n):
    for i in range(n):
        try:
            yield checked(i)
        except ValueError as e:
            yield 'handled ' + str(e)
    yield square(n)

print(list(gen(5)))

def leaky(n):
    for i in range(n):
        yield checked(i)

g = leaky(5)
out = []
try:
    for v in g:
        out.append(v)
except ValueError as e:
    print(out, 'left the generator:', e)
print(list(g))  # finished

# A function called from the generator's body resumes that same generator.
def resume(it):
    return next(it)

def self_resuming():
    yield 1
    yield resume(me)

me = self_resuming()
print(next(me))
try:
    next(me)
except ValueError as e:
    print('ValueError', e)

# Calls between yields, with the loop of the generator and the callee's own loop.
def total(n):
    s = 0
    for i in range(n):
        s += i
    return s

def sums(n):
    for i in range(n):
        yield total(i)

print(list(sums(8)))

# send() and throw() into a generator that is between calls.
def echo():
    got = None
    while True:
        try:
            got = yield square(got if got is not None else 0)
        except KeyError as e:
            got = checked(len(str(e)))

e = echo()
print(next(e), e.send(4), e.send(5), e.throw(KeyError('ab')), e.send(2))

# A generator expression that calls a function, inside a function call.
def count_big(xs):
    return sum(1 for x in xs if square(x) > 10)
print(count_big(range(10)))

# The traceback of an exception that leaves a generator through calls.
def inner_fail(x):
    return 1 // x
def failing_gen():
    yield inner_fail(1)
    yield inner_fail(0)
def consume():
    return list(failing_gen())
consume()
