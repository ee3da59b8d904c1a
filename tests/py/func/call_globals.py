# Each Python function runs with its own module's globals, also when called from code with other
# globals, and a function that rebinds a global is seen by its caller at once.
counter = 0

def bump():
    global counter
    counter += 1
    return counter

def reader():
    before = counter
    bump()
    return before, counter

print(reader(), reader(), counter)

# Code run by exec with a globals dict of its own calls functions of this module and defines
# functions that keep that dict as their globals.
g = {'bump': bump, 'counter': 'not this one'}
exec("def local_reader():\n    return counter\nresult = (bump(), local_reader())\n", g)
print(g['result'], counter)
local_reader = g['local_reader']
print(local_reader(), reader())

def passes(f):
    return f()
print(passes(local_reader), passes(bump))

# A module on the volume: its functions see its globals, this module's calls see ours.
with open('/call_globals_mod.py', 'w') as f:
    f.write("counter = 100\n"
            "def bump():\n    global counter\n    counter += 10\n    return counter\n"
            "def call_back(f):\n    return (f(), counter)\n")
import call_globals_mod as m
print(m.bump(), counter, m.counter)
print(m.call_back(bump), counter)
print(m.call_back(m.bump), m.counter)
def mixed():
    return [m.bump(), bump(), m.call_back(reader)]
print(mixed(), counter, m.counter)
import os
os.remove('/call_globals_mod.py')

# A name error inside a called function is raised with that function's globals in effect, and
# the caller's globals are back in the handler.
def missing():
    return not_defined_anywhere
def handler():
    try:
        missing()
    except NameError as e:
        return ('NameError', counter)
print(handler())
