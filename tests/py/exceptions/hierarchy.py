# The built-in hierarchy; a reload request is not an Exception; except accepts classes.
pairs = [
    (ZeroDivisionError, ArithmeticError), (OverflowError, ArithmeticError),
    (IndexError, LookupError), (KeyError, LookupError), (BrokenPipeError, ConnectionError),
    (ConnectionError, OSError), (TimeoutError, OSError), (NotImplementedError, RuntimeError),
    (IndentationError, SyntaxError), (UnicodeError, ValueError), (StopIteration, Exception),
    (SystemExit, BaseException), (KeyboardInterrupt, BaseException), (GeneratorExit, BaseException),
]
print(all(issubclass(a, b) for a, b in pairs))
print(issubclass(SystemExit, Exception), issubclass(KeyboardInterrupt, Exception))
print(issubclass(ReloadException, Exception), issubclass(ReloadException, BaseException))
try:
    raise ReloadException
except Exception:
    print('caught as Exception')
except ReloadException as e:
    print('caught as', repr(type(e))[8:-2])
try:
    raise ZeroDivisionError
except (KeyError, ArithmeticError) as e:
    print('tuple match', repr(type(e))[8:-2])
try:
    1 // 0
except ZeroDivisionError as e:
    print(e)
try:
    raise 5
except TypeError as e:
    print(e)
