# The sys and koru modules.
import sys, koru
print(sys.__name__, sys.argv, sys.path, sys.version_info, sys.platform, sys.byteorder)
print(sys.version.startswith("3.4.0; Kestrel "), " on " in sys.version)
print(sys.implementation)
print(sys.implementation.name, sys.implementation.version, sys.implementation._machine)
print(sys.implementation._kbc, hex(sys.implementation._kbc), sys.implementation._build)
print(sys.maxsize, sys.maxsize + 1, sys.maxsize == 2**31 - 1, type(sys.maxsize))
print(type(sys.modules), sys.stdout is sys.stdout, sys.stdin is not sys.stdout)
# sys.path can be changed in place and replaced
sys.path.append("/extra")
print(sys.path)
sys.path = ["/only"]
print(sys.path)
sys.path = ['', '/', '/lib']
# sys.exit raises SystemExit, with or without a code
for args in ((), (3,), ("bye",)):
    try:
        sys.exit(*args)
    except SystemExit as e:
        print("SystemExit", e.args)
try:
    sys.exit(1, 2)
except TypeError as e:
    print(repr(e))
# other names cannot be stored into sys
try:
    sys.newname = 1
    print("stored")
except AttributeError as e:
    print(repr(e))
try:
    sys.nothing
except AttributeError as e:
    print(repr(e))
print(koru.const(5), koru.const("s"), koru.__name__)
from koru import const
X = const(7)
print(X * 2)
