# With every heap block taken, a MemoryError is still raised (the preallocated record: no message,
# no traceback room), caught, and printed once memory is back; left uncaught, it is still reported.
x = None
e = None
caught = None
try:
    while True:
        x = (x,)
except MemoryError as e:
    caught = e
x = None
print(repr(caught), caught.args, isinstance(caught, Exception))
print('recovered', sum([1] * 100))
while True:
    x = (x,)
