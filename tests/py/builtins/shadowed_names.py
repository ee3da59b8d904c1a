# A global that shadows a built-in name takes effect at the next load, and removing it brings the
# built-in back, however the global was stored or removed and however often the name was loaded
# before (loads are remembered between runs of the same code).

def use():
    return len([1, 2, 3])

def loads(n):
    out = []
    for _ in range(n):
        out.append(use())
    return out

def fake_len(x):
    return -1

print("plain", loads(3))
len = fake_len                      # a store at module level
print("shadowed", loads(3))
del len
print("restored", loads(3))
globals()["len"] = fake_len         # through the dict object
print("via globals()", loads(3))
globals().pop("len")
print("after pop", loads(3))
exec("len = fake_len", globals())   # code run in this module's globals
print("via exec", loads(3))
exec("del len", globals())
print("after exec del", loads(3))
globals().setdefault("len", fake_len)
print("via setdefault", loads(3))
del globals()["len"]
print("after del item", loads(3))
globals().update({"len": fake_len})
print("via update", loads(3))
del len
print("restored again", loads(3))

# Many other globals, stored and removed in between, so the table grows and slots move.
for i in range(40):
    globals()["g%d" % i] = i
print("after growth", loads(2))
len = fake_len
print("shadowed after growth", loads(2))
for i in range(0, 40, 2):
    del globals()["g%d" % i]
print("after removals", loads(2))
del len
print("restored after removals", loads(2))

# A key that is not an interned name but equals one.
class S(str):
    pass

globals()[S("len")] = fake_len
print("str subclass key", loads(2))
del globals()[S("len")]
print("str subclass removed", loads(2))

# A key of another type that claims equality with the name.
class Same:
    def __hash__(self):
        return hash("len")
    def __eq__(self, other):
        return other == "len"

globals()[Same()] = fake_len
print("equal object key", loads(2))
for k in list(globals()):
    if isinstance(k, Same):
        del globals()[k]
print("equal object removed", loads(2))

# Loads in code run with its own globals dict, that dict then changed from outside.
code = compile("def f():\n    return abs(-5)\n", "<m>", "exec")
g = {}
exec(code, g)
print("own globals", g["f"](), g["f"]())
g["abs"] = lambda x: "mine"
print("own globals shadowed", g["f"](), g["f"]())
del g["abs"]
print("own globals restored", g["f"]())
g.clear()
g["abs"] = lambda x: "after clear"
exec(code, g)
print("cleared and refilled", g["f"]())

# Fresh dicts that die, and copies made afterwards (which may take a dead dict's place): a copy
# that holds the name must see it.
src = {"abs": lambda x: "copied"}
seen = set()
for i in range(60):
    d = {}
    exec("r = abs(-1)", d)
    seen.add(d["r"])
    d = None
    c = src.copy()
    exec("r = abs(-1)", c)
    seen.add(c["r"])
print("copies", sorted(seen, key=str))

# A store into the builtins module after the name was loaded from there.
import builtins
def use_abs():
    return abs(-2)
print("builtin", use_abs(), use_abs())
orig_abs = abs
builtins.abs = lambda x: "override"
print("overridden", use_abs(), use_abs())
builtins.abs = orig_abs
print("put back", use_abs())
