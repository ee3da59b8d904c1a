# next() on a generator: each step runs the generator's frame until its next yield, with calls,
# counted loops and handlers on both sides, and its end or an exception it lets out coming back
# at the next() that resumed it.
def double(x):
    return 2 * x

def counting(n):
    total = 0
    for i in range(n):
        total += double(i)
        yield total
        total = double(total) - total
    return total * 10

g = counting(4)
seen = []
for k in range(3):  # a counted loop in the caller around each step
    seen.append(next(g))
    seen.append(k)
print(seen)
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('returned', e.value)
for _ in range(2):
    try:
        next(g)
    except StopIteration as e:
        print('finished', e.value)

# The value of a bare return or of running off the end is None.
def short():
    yield 'only'

s = short()
print(next(s))
try:
    next(s)
except StopIteration as e:
    print('empty', e.value, e.args)

# Steps of generators interleaved, each resumed from the other's body.
def ping(other):
    for i in range(3):
        yield 'ping%d/%s' % (i, next(other))

def pong():
    i = 0
    while True:
        yield 'pong%d' % i
        i += 1

print(list(ping(pong())))

# A generator that resumes itself is refused, and stays usable afterwards.
def selfish():
    x = yield 1
    try:
        next(me)
    except ValueError as e:
        yield 'refused: ' + str(e)
    yield 'after'

me = selfish()
print(next(me), next(me), next(me))

# A handler of the generator that is active at its yield still catches after the resume.
def guarded():
    for d in (2, 0, 5):
        try:
            yield 'start'
            yield 10 // d
        except ZeroDivisionError:
            yield 'caught in generator'

gd = guarded()
print([next(gd) for _ in range(6)])

# StopIteration raised in the body becomes RuntimeError and finishes the generator.
def stops():
    yield 1
    raise StopIteration('inner')

st = stops()
print(next(st))
try:
    next(st)
except RuntimeError as e:
    print('RuntimeError', e)
try:
    next(st)
except StopIteration:
    print('finished after the error')

# An exception from a function called in the generator passes several generator frames and
# calls, each finishing its generator, and is caught around the outermost next().
def fail(x):
    if x > 1:
        raise KeyError(x)
    return x

def inner():
    for i in range(5):
        yield fail(i)

def middle(it):
    while True:
        yield double(next(it))

def outer(it):
    while True:
        yield next(it) + 1

chain = inner()
o = outer(middle(chain))
out = []
try:
    while True:
        out.append(next(o))
except KeyError as e:
    print(out, 'KeyError', e)
try:
    next(chain)
except StopIteration:
    print('inner finished')
try:
    next(o)
except StopIteration:
    print('outer finished')

# Module globals inside the generator are its own module's; the caller's stay current after.
G = 'module'
def reads_global():
    yield G
    yield G + '!'

rg = reads_global()
def caller():
    return next(rg) + next(rg)
print(caller())

# Uncaught: the traceback names the generator frames and their resuming lines.
def deepest():
    yield 0
    [][1]

def via(it):
    yield next(it)
    yield next(it)

v = via(deepest())
next(v)
next(v)
