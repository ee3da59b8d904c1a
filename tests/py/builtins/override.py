# Stores into the builtins module go to an override that every module's global lookup sees
# first; deleting the entry brings the built-in back. The echo at the prompt sets _ the same way.
import builtins
orig = print
def loud(*args, **kw):
    orig("LOUD:", *args, **kw)
builtins.print = loud
print("hello")
exec("print('from exec')", {})
def f():
    print("from a function")
f()
del builtins.print
print("restored", print is orig, builtins.print is orig)
try:
    del builtins.print
except KeyError as e:
    print("KeyError", e.args == ("print",) or e.args)
builtins.answer = 42
print(answer, builtins.answer)
answer = 1
print(answer, builtins.answer)
del answer
print(answer)
builtins.len = lambda x: -1
print(len([1, 2]))
del builtins.len
print(len([1, 2]))

# the echo of the prompt's single mode: prints the repr and sets _
exec(compile("2 + 3", "<stdin>", "single"), {})
print(_)
exec(compile("None", "<stdin>", "single"), {})
print(_)
exec(compile("'s'", "<stdin>", "single"), {})
print(_, builtins._)
__repl_print__([1])
print(_)
_ = "mine"
print(_, builtins._)

# other built-in modules refuse stores
import sys, koru
for mod, name in ((koru, "const"), (koru, "new"), (builtins, "__name__")):
    try:
        setattr(mod, name, 1)
        print("stored", name, getattr(mod, name))
    except AttributeError as e:
        print(repr(e))
