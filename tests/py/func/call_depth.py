# How deep Python calls may nest: the frame space bounds it, so the deepest call that works is
# the same every run, and one level more raises "pystack exhausted"; the program goes on.
def tiny(n):
    if n:
        return tiny(n - 1)
    return 0

def with_try(n):
    try:
        if n:
            return with_try(n - 1)
        return 0
    except KeyError:
        return -1

class Node:
    def down(self, n):
        if n:
            return self.down(n - 1)
        return 0

def attempt(f, n):
    try:
        return f(n)
    except RuntimeError as e:
        return e.args[0]

def probe(f):
    # The deepest n for which f(n) returns when called from attempt, then that depth and one
    # more once again.
    n = 1
    while attempt(f, n) == 0:
        n += 1
    return n - 1, attempt(f, n - 1), attempt(f, n), attempt(f, n - 1)

def make_closure():
    step = 1
    def rec(n):
        if n:
            return rec(n - step)
        return 0
    return rec

node = Node()
for name, f in (('tiny', tiny), ('with_try', with_try), ('method', node.down),
                ('method call', lambda n: node.down(n)), ('closure', make_closure())):
    print(name, probe(f))

# Recursion that passes a built-in call at every level keeps its own check.
def through_builtin(n):
    return list(map(through_builtin, [n + 1]))

try:
    through_builtin(0)
except RuntimeError as e:
    print('through a built-in: stopped')

def through_init(n):
    class K:
        def __init__(self):
            through_init(n + 1)
    K()

try:
    through_init(0)
except RuntimeError as e:
    print('through __init__:', e)
print(tiny(20))
