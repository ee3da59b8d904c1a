# The simple built-in functions: main paths and their errors.
def err(f, *args):
    try:
        r = f(*args)
        print("no error:", repr(r))
    except Exception as e:
        print(repr(e))

print(abs(-3), abs(3), abs(-2.5), abs(-(2**40)), abs(True))
print(all([]), all([1, 2]), all([1, 0, 2]), all("ab"), all(range(3)))
print(any([]), any([0, 0]), any([0, 3]), any(x > 2 for x in range(5)))
# all and any stop at the first deciding item
it = iter([1, 0, 5, 6])
print(all(it), list(it))
it = iter([0, 7, 8])
print(any(it), list(it))
print(bin(0), bin(5), bin(-5), bin(2**40))
print(hex(0), hex(255), hex(-255), hex(2**40), oct(0), oct(8), oct(-8))
err(bin, 1.5)
err(hex, "a")
print(callable(len), callable(1), callable(int), callable(lambda: 0), callable(print))

# chr: the interned character, from 0 to 0x10FFFF
print(chr(65), chr(0x3b1), chr(0x20ac), len(chr(0x10FFFF)), chr(65) is chr(65))
print(chr(0x10FFFF) == "\U0010ffff", chr(0) == "\x00")
for v in (-1, 0x110000, 2**31 - 1):
    err(chr, v)
err(chr, 2**40)
err(chr, "a")

# ord of a one-character str or one-byte bytes
print(ord("a"), ord("\xe9"), ord("\u20ac"), ord("\U0010ffff"), ord(b"\xff"), ord(b"\x00"))
for v in ("", "ab", b"", b"ab", 5):
    err(ord, v)

print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(2**40, 7))
err(divmod, 1, 0)
print(hash(5) == hash(5), hash("ab") == hash("ab"), hash(True))
err(hash, [])
print(id(None) == id(None), id([]) is not None)
print(len("abc"), len([1, 2]), len({}), len(range(10)), len(b"\x00\x01"))
err(len, 5)
print(pow(2, 10), pow(2, -1), pow(-2, 3), pow(2, 100))
err(pow, 2, 10, 7)
err(pow, 0, -1)

# repr and the printed forms
print(repr("a'b"), repr(b"x"), repr([1, "a"]), repr(None), repr(1.5))

# iter and next
it = iter([1, 2])
print(next(it), next(it))
err(next, it)
err(next, iter([]))
def gen():
    yield 1
    return 5
g = gen()
print(next(g))
try:
    next(g)
except StopIteration as e:
    print("stop", e.args, e.value)
err(next, [1])
err(iter, 5)
err(iter, lambda: 1, 0)
err(next, iter([1]), 0)

# sum: start, any item type the addition accepts
print(sum([]), sum([1, 2, 3]), sum([1, 2], 10), sum(["a", "b"], ""), sum([[1], [2]], []))
print(sum(range(101)), sum([0.5, 0.25]), sum((), 7))
err(sum, [1, "a"])
err(sum, 5)

# sorted: a new list; key and reverse by keyword only
print(sorted([3, 1, 2]), sorted("cab"), sorted((2, 1), reverse=True), sorted([2, 1], key=None))
print(sorted(["bb", "a", "ccc"], key=len), sorted({3: 0, 1: 0}))
l = [3, 1]
print(sorted(l) is not l, l)
err(sorted, [3, 1, 2], len)
err(sorted, [1, "a"])
