# Counted loops whose bodies call Python functions: the caller's loop goes on correctly after
# each call, whether the callee is the same function (recursion), calls back, runs loops of its
# own, or raises into a handler inside the loop.
def perms(items):
    if len(items) <= 1:
        return [items]
    out = []
    for i in range(len(items)):
        for rest in perms(items[:i] + items[i + 1:]):
            out.append([items[i]] + rest)
    return out

print(perms([1, 2, 3]))
print(len(perms([1, 2, 3, 4, 5])))

def ping(n, depth):
    s = 0
    for i in range(n):
        s += pong(i, depth)
    return s

def pong(i, depth):
    if depth == 0:
        return i
    return ping(i, depth - 1) + 1

print(ping(6, 3))

def inner_loop(k):
    t = 0
    for j in range(k, 0, -1):
        t += j
    return t

def outer_loop(n):
    r = []
    for i in range(n):
        r.append(inner_loop(i))
    return r

print(outer_loop(10))

def maybe_fail(i):
    if i % 3 == 2:
        raise KeyError(i)
    return i

def caught_in_loop(n):
    got = []
    for i in range(n):
        try:
            got.append(maybe_fail(i))
        except KeyError as e:
            got.append(-e.args[0])
    return got

print(caught_in_loop(10))

# A StopIteration raised by a called function inside a for body is an ordinary exception there.
def stop():
    raise StopIteration

def loop_with_stop(n):
    seen = []
    for i in range(n):
        try:
            stop()
        except StopIteration:
            seen.append(i)
    return seen

print(loop_with_stop(4))

# While loops and loops over lists with calls, and a break out through a finally.
def while_calls(n):
    i = 0
    acc = []
    while i < n:
        acc.append(inner_loop(i))
        i += 1
    return acc

def break_out(items):
    for x in items:
        try:
            if maybe_fail(x) == 4:
                break
        except KeyError:
            continue
        finally:
            print('  finally', x)
    return x

print(while_calls(6))
print(break_out([0, 1, 2, 3, 4, 5]))

# Calls nested as arguments of calls, and a method call in a loop.
class Acc:
    def __init__(self):
        self.total = 0
    def add(self, v):
        self.total += v
        return self

def nested(n):
    a = Acc()
    for i in range(n):
        a.add(inner_loop(maybe_fail(i * 3)))
    return a.total

print(nested(5))
