# The same exception object raised 3000 times collects entries until memory runs short (then they
# are dropped, never overflowing); clearing __traceback__ starts it afresh for the final report.
e = ValueError('again')
def f():
    raise e
for i in range(3000):
    try:
        f()
    except ValueError:
        pass
print('caught 3000 times', sum([1] * 50))
e.__traceback__ = None
def g():
    f()
g()
