# Calls with many positional arguments (through a star) bind or refuse them by the callee's
# signature, whatever the count: 128 to 131 arguments are not mistaken for a short call.
def four(a, b, c, d):
    return (a, d)

def seventeen(x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16):
    return x0 + x16

def star(*args):
    return len(args)

def first_and_rest(a, *rest):
    return (a, len(rest))

for n in (3, 4, 5, 17, 127, 128, 129, 130, 131, 132):
    for f in (four, seventeen, star, first_and_rest):
        try:
            r = f(*range(n))
        except TypeError as e:
            r = 'TypeError: ' + str(e)
        print(n, r)

# The same counts from a caller that goes on after the refusal.
def caller(n):
    try:
        return four(*range(n))
    except TypeError:
        return 'refused'
print([caller(n) for n in (4, 128, 131, 4)])
