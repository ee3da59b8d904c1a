# compile, eval and exec with their namespaces and input kinds.
def err(f, *args):
    try:
        print("no error:", repr(f(*args)))
    except Exception as e:
        print(repr(e))

x = 10
print(eval("x + 1"), eval("x", {"x": 1}), eval("x", {}, {"x": 2}), eval("x", None, {"x": 3}))
print(eval(b"2 * 3"), eval("[i for i in range(3)]"))
d = {}
print(exec("x = 1\ny = x + 1", d), d["x"], d["y"], x)
exec("x = 5")
print(x)
g = {"a": 1}
l = {}
exec("b = a + 1", g, l)
print(l, "b" in g)
exec("def f():\n    return a * 100", g)
print(g["f"]())
# the namespace dict gets no builtins entry; names still resolve to built-ins
exec("r = len('abc')", d)
print(d["r"], "__builtins__" in d)

# code objects: compile once, run in any namespace
c = compile("q = p * 2", "src", "exec")
print(type(c) is type(compile("1", "f", "eval")))
g1 = {"p": 3}
print(exec(c, g1), g1["q"])
g2 = {"p": 4}
exec(c, g2)
print(g2["q"])
e = compile("p + 1", "f", "eval")
print(eval(e, {"p": 1}), eval(e, {"p": 41}))
s = compile("p", "f", "single")
print(eval(s, {"p": 9}))
print(eval(compile("1", "f", "exec")))
print(compile("1", "f", "eval", 0, True, -1) is not None)

err(compile, "1+", "f", "eval")
err(compile, "x", "f", "bad")
err(compile, b"1", "f", "eval")
err(compile, 1, "f", "eval")
err(compile, "1", "f")
err(eval, "1", [])
err(eval, "1", {}, 5)
err(exec, "1", 5)
err(eval, 5)
err(eval, "x = 1")
err(eval, "undefined_name")
err(exec, "raise KeyError(7)")
err(exec, "def")
# the caller's namespaces are back after an error
try:
    exec("zz = 1\n1/0", {})
except ZeroDivisionError:
    pass
print("zz" in globals(), x)
# globals() and locals() inside a function give the module's dict
def h():
    return globals() is locals(), "h" in globals()
print(h())
print(globals() is locals())
