# object.__init__ and object.__new__; super() follows a class's own bases (no linearisation), so A's super() is object, not B.
class P: pass
print(object.__init__(P()), type(object()) is object, type(object.__new__(object)) is object)
class A:
    def __init__(self):
        print('A'); super().__init__()
class B:
    def __init__(self):
        print('B'); super().__init__()
class C(A, B):
    def __init__(self):
        print('C'); super().__init__()
C()
class Single:
    _inst = None
    def __new__(cls):
        if cls._inst is None:
            cls._inst = super().__new__(cls)
        return cls._inst
print(Single() is Single())
try:
    object.__new__(int)
except TypeError as e:
    print(e)
