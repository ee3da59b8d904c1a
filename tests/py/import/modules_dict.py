# sys.modules is consulted before the search path: whatever a program stores there is what
# import gives, and a later component of a non-module object is looked up through __path__.
import sys
sys.modules["fake"] = 5
import fake
print(fake)
try:
    from fake import real
except ImportError as e:
    print(repr(e))
class Pkg:
    __path__ = 5
class NoPath:
    pass
sys.modules["pk"] = Pkg()
sys.modules["np"] = NoPath()
for stmt in ("import fake.sub", "import np.sub", "import pk.sub", "from np import sub"):
    try:
        exec(stmt)
        print("no error:", stmt)
    except Exception as e:
        print(stmt, repr(e))
del sys.modules["fake"]
try:
    import fake
except ImportError as e:
    print(repr(e))
# with an empty search path the registry is bypassed
sys.modules["fake"] = 7
sys.path = []
try:
    import fake
except ImportError as e:
    print(repr(e))
sys.path = ['']
import fake
print(fake)
# a module made from a dict takes stores and deletes; deleting a missing name is a KeyError
import __main__
__main__.made = 1
print(made)
del __main__.made
try:
    del __main__.made
except KeyError as e:
    print("KeyError", e.args)
try:
    del sys.argv
except AttributeError as e:
    print(repr(e))
print(sys.argv)
