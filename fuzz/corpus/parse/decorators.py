def deco(f):
    return f

@deco
@deco
def wrapped(a: int, b: str = "x") -> bool:
    pass

@deco
class K(object, metaclass=type):
    def m(self): return 1; pass
