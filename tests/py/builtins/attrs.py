# getattr, setattr, hasattr and dir.
def err(f, *args):
    try:
        print("no error:", repr(f(*args)))
    except Exception as e:
        print(repr(e))

class Prop:
    x = 1
    def meth(self):
        return "meth of %s" % self.tag
    @property
    def raises_value(self):
        raise ValueError("getter")
    @property
    def raises_attr(self):
        raise AttributeError("getter")
    @property
    def fine(self):
        return 42

p = Prop()
p.tag = "p"
print(getattr(p, "x"), getattr(p, "tag"), getattr(p, "fine"), getattr(p, "nope", None), getattr(p, "nope", 3))
m = getattr(p, "meth")
print(m())
print(getattr(p, "raises_attr", "dflt"))
err(getattr, p, "nope")
err(getattr, p, "raises_value", 0)
err(getattr, p, "raises_attr")
err(getattr, p, 5)
err(getattr, p, 5, 0)
print(getattr("s", "upper")(), getattr([], "nope", "d"))

print(setattr(p, "y", 9), p.y)
setattr(Prop, "z", 10)
print(p.z)
err(setattr, p, 5, 1)
err(setattr, 5, "y", 1)
err(setattr, p, "fine", 1)

print(hasattr(p, "x"), hasattr(p, "meth"), hasattr(p, "nope"), hasattr(p, "fine"), hasattr(p, "raises_attr"))
err(hasattr, p, "raises_value")
err(hasattr, p, 5)
print(hasattr(5, "nope"), hasattr([], "append"), hasattr(Prop, "meth"))

# dir of an object: names it answers to, each once, getters that raise left out
d = dir(p)
print(len(d) == len(set(d)))
for n in ("x", "meth", "tag", "y", "z", "fine", "raises_attr", "raises_value", "__class__"):
    print(n, n in d)
print("append" in dir([]), "upper" in dir(""), "keys" in dir({}))
import sys
print("path" in dir(sys), "argv" in dir(sys))

# dir() lists the current local names; inside a class body, the body's
def f():
    return dir()
class Body:
    aa = 1
    names = dir()
print(sorted(Body.names))
print("f" in dir(), "Body" in dir(), "d" in dir())
err(dir, 1, 2)
