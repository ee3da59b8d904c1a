# Locals past the sixteenth (indexed by an operand), deleted locals and cells, read and written
# in frames the interpreter enters and leaves for calls, and after an exception that ends a
# callee is caught in its caller: each frame must see its own locals.

def wide(k):
    a0 = a1 = a2 = a3 = a4 = a5 = a6 = a7 = a8 = a9 = a10 = a11 = a12 = a13 = a14 = a15 = 0
    a16 = k
    a17 = k * 2
    a18 = a16 + a17
    return a0 + a15, a16, a17, a18


def fails_wide(k):
    b0 = b1 = b2 = b3 = b4 = b5 = b6 = b7 = b8 = b9 = b10 = b11 = b12 = b13 = b14 = b15 = 9
    b16 = k
    raise ValueError(b16)


def caller():
    c0 = c1 = c2 = c3 = c4 = c5 = c6 = c7 = c8 = c9 = c10 = c11 = c12 = c13 = c14 = c15 = 1
    c16 = 'mine'
    out = []
    for k in range(3):
        out.append(wide(k))
        out.append(c16)
        try:
            fails_wide(k + 10)
        except ValueError as e:
            out.append((e.args[0], c16, c0))
        c17 = c16 + str(k)
        out.append(c17)
    del c17
    try:
        c17
    except NameError:
        out.append('c17 deleted')

    def inner():
        return c16 + '!'

    out.append(inner())
    c16 = 'changed'
    out.append(inner())
    del c16
    try:
        inner()
    except NameError:
        out.append('cell deleted')
    return out


for row in caller():
    print(row)
