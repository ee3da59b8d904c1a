# Malformed source raises SyntaxError or IndentationError from compile, eval and exec.
def kind(src, mode="exec"):
    try:
        compile(src, "<t>", mode)
        return "ok"
    except IndentationError:
        return "IndentationError"
    except SyntaxError:
        return "SyntaxError"

cases = [
    "x = 1",
    "  x = 1",
    "if x:\n    y\n  z\n",
    "if x:\ny\n",
    "a b",
    "x = (",
    "'abc",
    "x = '\\x4'",
    "X = const(f())",
    "x = 1abc",
    "f'{x'",
    "def f(:",
    "x = $",
]
for src in cases:
    print(kind(src))
print(kind("1 2", "eval"), kind("1 + 2", "eval"), kind("x = 1", "eval"))
print(eval("2 ** 10"), eval("(1, 2)"), eval("f'{3}'"), eval("'a' 'b'"))
exec("y = 5\nprint(y * 2)")
try:
    exec("z = 1\n  w = 2\n")
except IndentationError:
    print("exec: IndentationError")
