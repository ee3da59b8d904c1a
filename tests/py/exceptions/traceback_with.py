# __exit__ sees the exception, which then propagates with the frame's line.
class CM:
    def __enter__(self): return self
    def __exit__(self, *a):
        print('exit', a[0])
def f():
    with CM():
        x = 1
        raise OSError(5)
f()
