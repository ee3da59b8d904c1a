# Creating an instance whose __init__ or __new__ takes arguments puts self (or the class) in front
# of them in a heap block that lives for the call, so the heap use seen inside the call counts
# that block, whichever way the class's creation goes (plain classes, a subclass, __new__).
import gc


class A:
    def __init__(self, a, b):
        gc.collect()
        print("__init__", gc.mem_alloc() - base)


class B:
    def __new__(cls, a):
        gc.collect()
        print("__new__", gc.mem_alloc() - base)
        return object.__new__(cls)

    def __init__(self, a):
        gc.collect()
        print("__init__ after __new__", gc.mem_alloc() - base)


class C(A):
    pass


gc.collect()
base = gc.mem_alloc()
A(1, 2)
C(1, 2)
B(1)
