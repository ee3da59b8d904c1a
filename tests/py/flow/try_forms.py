# try/except/else/finally in all forms, return/break/continue through finally, re-raise.
def ret_in_try():
    try:
        return 'try'
    finally:
        print('finally ran')
print(ret_in_try())

def finally_overrides():
    try:
        return 'first'
    finally:
        return 'second'
print(finally_overrides())

def finally_swallows():
    try:
        raise ValueError
    finally:
        return 'swallowed'
print(finally_swallows())

def else_clause(x):
    try:
        r = 10 // x
    except ZeroDivisionError:
        print('except')
    else:
        print('else', r)
    finally:
        print('finally')
else_clause(2)
else_clause(0)

def multi_except(e):
    try:
        raise e
    except (KeyError, IndexError) as err:
        return 'lookup ' + repr(err)
    except ArithmeticError:
        return 'arith'
    except Exception:
        return 'other'
for e in (KeyError('k'), IndexError, ZeroDivisionError(), OverflowError, TypeError('t')):
    print(multi_except(e))

# break and continue out of nested try/finally, innermost finally first.
for i in range(4):
    try:
        try:
            if i == 1:
                continue
            if i == 3:
                break
            print('body', i)
        finally:
            print('inner finally', i)
    finally:
        print('outer finally', i)
print('after loop', i)

def ret_from_loop_in_finally():
    for x in [1, 2, 3]:
        try:
            for y in 'ab':
                try:
                    if x == 2 and y == 'b':
                        return (x, y)
                finally:
                    print('f', x, y)
        finally:
            print('g', x)
print(ret_from_loop_in_finally())

# Bare raise re-raises the exception being handled; outside a handler it fails.
def reraise():
    try:
        raise KeyError('orig')
    except KeyError:
        try:
            raise
        except KeyError as e:
            return repr(e)
print(reraise())
try:
    raise
except RuntimeError as e:
    print(repr(e))

def nested_reraise():
    try:
        try:
            raise ValueError('inner')
        except ValueError:
            try:
                raise TypeError('other')
            except TypeError:
                pass
            raise
    except ValueError as e:
        return repr(e)
print(nested_reraise())

# raise from evaluates and drops the cause; raising a non-exception is refused.
try:
    raise ValueError('x') from KeyError('y')
except ValueError as e:
    print(repr(e))
for bad in (1, 'text', None, [ValueError]):
    try:
        raise bad
    except TypeError as e:
        print(repr(e))

# An exception inside an except clause replaces the handled one.
try:
    try:
        1 / 0
    except ZeroDivisionError:
        {}['missing']
except KeyError as e:
    print('replaced by', repr(e))

# except without a match lets the exception through the finally.
def passthrough():
    try:
        try:
            raise IndexError('deep')
        except KeyError:
            print('wrong handler')
        finally:
            print('finally on the way out')
    except IndexError as e:
        return repr(e)
print(passthrough())

# The handler variable is only bound inside the handler.
try:
    raise ValueError
except ValueError as err:
    pass
try:
    err
except NameError:
    print('err unbound after handler')

# Deep try nesting in a loop, with exception handlers entered many times.
total = 0
for i in range(100):
    try:
        try:
            if i % 3 == 0:
                raise ValueError
            total += 1
        except ValueError:
            total += 100
        finally:
            total += 10000
    except Exception:
        total = -1
print(total)
