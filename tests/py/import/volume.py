# Modules and packages on the volume: found through sys.path ('' then '/' then '/lib'),
# registered once, with their file names; a package directory with __init__.py.
import os, sys
print(sys.path)
with open("/lib/vol_mod.py", "w") as f:
    f.write("print('loading vol_mod')\nvalue = 42\ndef twice(x):\n    return 2 * x\n")
os.mkdir("/lib/vol_pkg")
with open("/lib/vol_pkg/__init__.py", "w") as f:
    f.write("name = 'pkg'\n")
with open("/lib/vol_pkg/part.py", "w") as f:
    f.write("from vol_mod import twice\nresult = twice(21)\n")
with open("/vol_top.py", "w") as f:
    f.write("where = 'root'\n")
import vol_mod
import vol_mod as again
print(vol_mod.value, vol_mod.twice(4), again is vol_mod, vol_mod.__file__)
from vol_pkg import part
import vol_pkg
print(vol_pkg.name, part.result, part.__name__, vol_pkg.__file__)
import vol_top
print(vol_top.where, vol_top.__file__)
try:
    import vol_missing
except ImportError as e:
    print("ImportError", e)
for name in ("/lib/vol_mod.py", "/lib/vol_pkg/__init__.py", "/lib/vol_pkg/part.py",
             "/vol_top.py"):
    os.remove(name)
os.rmdir("/lib/vol_pkg")
