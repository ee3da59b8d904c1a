# Raising an exception-class instance before its native part exists is refused cleanly.
class E(Exception):
    def __init__(self):
        raise self
try:
    E()
except Exception as e:
    print(repr(e))
print('done')
class Shown(Exception):
    def __init__(self, msg):
        try:
            print(self)
        except NotImplementedError as e:
            print('print before super().__init__:', e)
        super().__init__(msg)
        print(self)
print(repr(Shown('made')))
class Late(KeyError):
    def __init__(self, *args):
        self.note = 'no super call'
e = Late('k', 1)
print(repr(e), e.args, e.note)
