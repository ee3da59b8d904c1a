# Unbound locals, del, globals, and calling things that are not callable.
def read_before():
    try:
        print(x)
    except NameError as e:
        print(repr(e))
    x = 1
    return x
print(read_before())

def after_del():
    x = 1
    del x
    try:
        x
    except NameError as e:
        print(repr(e))
    try:
        del x
    except NameError as e:
        print(repr(e))
after_del()

g = 1
def use_global():
    global g
    g += 1
    del g
    try:
        g
    except NameError as e:
        print(repr(e))
use_global()
try:
    g
except NameError as e:
    print(repr(e))
# Deleting a missing global name reports the missing key.
try:
    del undefined_name
except KeyError as e:
    print(repr(e))

def store_global():
    global made_here
    made_here = 42
store_global()
print(made_here)

for bad in (1, 'x', None, [1]):
    try:
        bad()
    except TypeError as e:
        print(repr(e))

# Builtins can be shadowed by a global and seen again after del.
len = lambda x: -1
print(len([1, 2]))
del len
print(len([1, 2]))
