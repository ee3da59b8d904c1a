# A program sent to the raw prompt runs as the module "<stdin>": its globals hold __file__, an
# uncaught exception ends it with the traceback on the error channel, outermost call first.
print(__file__, __name__)
def inner():
    raise ValueError("deep", 2)
def outer():
    inner()
print("before")
outer()
print("never")
