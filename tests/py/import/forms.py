# Importing built-in modules in every statement form, __import__ itself, and the errors.
def err(f, *args):
    try:
        print("no error:", repr(f(*args)))
    except Exception as e:
        print(repr(e))

import sys
import gc, koru
import collections as c
from sys import path, argv as av
from koru import *
print(sys, gc, koru, c)
print(path is sys.path, av is sys.argv, const(3))
import usys
print(usys is sys)
from usys import maxsize
print(maxsize == sys.maxsize)
import builtins, __future__
print(builtins, __future__)
import __main__
print(__main__, __main__.sys is sys)
def inner():
    import sys as s2
    from gc import collect
    return s2 is sys, callable(collect)
print(inner())

# built-in modules are not registered in sys.modules; importing again gives the same object
print(sys.modules, "sys" in sys.modules)
import sys as again
print(again is sys)

# __import__: returns the top-level module; a fromlist returns the innermost
print(__import__("sys") is sys, __import__("gc", None, None, ("collect",)) is gc)
print(__import__("koru", {}, {}, None, 0) is koru)
err(__import__, "sys", None, None, None, -1)
err(__import__, "")
err(__import__, "x", 5, None, None, 1)
err(__import__, "x", {"__name__": "top"}, None, None, 1)
err(__import__, "x", {}, None, None, 1)
err(__import__, "x", {"__name__": 5}, None, None, 1)
err(__import__, "x", {"__name__": "pkg.mod"}, None, None, 2)
err(__import__, "", {"__name__": "top", "__path__": "/top"}, None, None, 2)
err(__import__)
err(__import__, 5)

# modules that do not exist, also as a first or later component
for stmt in ("import nosuch", "import nosuch.sub", "from nosuch import x", "import sys.nosuch",
             "from sys import nosuch", "import gc.collect", "from . import x", "from .. import x",
             "from .sib import x", "import " + "a" * 120, "import " + "b" * 90 + ".c"):
    try:
        exec(stmt)
        print("no error:", stmt)
    except ImportError as e:
        print(stmt[:30], repr(e)[:70])

# an empty search path leaves only the built-ins reachable
saved = sys.path
sys.path = []
import sys as s3
print(s3 is sys, sys.path)
err(__import__, "nosuch")
sys.path = saved
print(sys.path)

# a star import takes the module's own table entries that do not start with _
def star():
    g = {}
    exec("from sys import *", g)
    return sorted(k for k in g if k != "__builtins__")
print(star())
