# print: sep, end and flush keywords; values printed as str; errors before any output.
print()
print(1, 2, sep="-", end="!\n")
print("a", "b", "c", sep="")
print("x", end="")
print("y", end="")
print()
print(1, "two", [3], (4,), None, b"5", 6.5, {7: 8})
print("no", "sep", sep=b"|")
print("bytes end", end=b"\n")
print(sep=":", end="<\n")
print(1, flush=True)
print("s", end="", flush=False)
print()
print("multi", "line", sep="\n")
for kw in ({"sep": 5}, {"end": 5}, {"file": None}, {"bogus": 1}, {"sep": None}):
    try:
        print("lost", **kw)
    except TypeError as e:
        print(repr(e))

class Raises:
    def __str__(self):
        raise ValueError("str")
try:
    print("before", Raises(), "after")
except ValueError as e:
    print()
    print(repr(e))
class S:
    def __str__(self):
        return "S!"
    def __repr__(self):
        return "S?"
print(S(), [S()])
r = print("returns")
print(r)
