# Every name of the builtins module, in table order, is reachable both as a global name and as
# an attribute of the builtins module; names outside the table are NameErrors.
import builtins
names = """__name__ __build_class__ __import__ __repl_print__
bool bytes bytearray dict enumerate filter float int list map memoryview object property range
reversed set slice str super tuple type zip classmethod staticmethod Ellipsis
abs all any bin callable compile chr dir divmod eval exec getattr setattr globals hasattr hash
help hex id input isinstance issubclass iter len locals max min next oct ord pow print repr
round sorted sum
BaseException ArithmeticError AssertionError AttributeError EOFError Exception GeneratorExit
ImportError IndentationError IndexError KeyboardInterrupt ReloadException KeyError LookupError
MemoryError NameError NotImplementedError OSError TimeoutError ConnectionError BrokenPipeError
OverflowError RuntimeError StopIteration SyntaxError SystemExit TypeError UnicodeError
ValueError ZeroDivisionError open""".split()
print(len(names))
missing = [n for n in names if not hasattr(builtins, n)]
print("missing:", missing)
for n in names:
    if n not in missing and n != "__name__" and eval(n) is not getattr(builtins, n):
        print("differs:", n)
print(builtins.__name__, __name__)
print(Ellipsis, type(len), type(int))
for n in ("delattr", "frozenset", "complex", "NotImplemented", "ascii", "format", "vars", "_"):
    try:
        eval(n)
        print(n, "found")
    except NameError as e:
        print(n, repr(e))
print(hasattr(builtins, "delattr"))
