# Binding of calls to functions with more than three parameters, many locals, a default for the
# last parameter or exception handlers: every parameter gets its argument or default, the other
# locals start unbound, and wrong counts are refused as before.
def four(a, b, c, d):
    return (a, b, c, d)

def seven(a, b, c, d, e, f, g=70):
    return (a, b, c, d, e, f, g)

def last_default(a, b=20):
    return (a, b)

def many_locals(a, b):
    v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = a
    w0 = w1 = w2 = w3 = w4 = w5 = w6 = w7 = w8 = w9 = b
    try:
        print(z)
    except NameError:
        print("z unbound")
    z = 0
    return v0 + v9 + w0 + w9 + z

def with_handlers(a, b, c=3):
    try:
        try:
            return a // b + c
        except ZeroDivisionError:
            return -c
    finally:
        pass

def reads_unbound(a, b=2):
    if a:
        x = 1
    return x

print(four(1, 2, 3, 4))
print(seven(1, 2, 3, 4, 5, 6))
print(seven(1, 2, 3, 4, 5, 6, 7))
print(last_default(1), last_default(1, 2))
print(many_locals(1, 2))
print(with_handlers(7, 2), with_handlers(7, 0), with_handlers(7, 2, 10))
for args in ((1,), (0,), (), (1, 2, 3)):
    try:
        print(reads_unbound(*args))
    except NameError as e:
        print("NameError", e)
    except TypeError as e:
        print("TypeError", e)
for f, args in ((four, (1, 2, 3)), (four, (1, 2, 3, 4, 5)), (seven, (1, 2, 3, 4, 5)),
                (seven, (1, 2, 3, 4, 5, 6, 7, 8)), (last_default, ())):
    try:
        f(*args)
    except TypeError as e:
        print("TypeError", e)
print(seven(1, 2, 3, 4, 5, 6, g=0), seven(*range(7)))
