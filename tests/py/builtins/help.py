# help: the module list in four columns, and objects with the entries of their dict.
help("modules")
help(len)
help(5)
class Small:
    a = 1
help(Small)
import koru
help(koru)
try:
    help(1, 2)
except TypeError as e:
    print(repr(e))
print(help(None) is None)
