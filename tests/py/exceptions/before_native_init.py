# Raising an exception-class instance before its native part exists is refused cleanly.
class E(Exception):
    def __init__(self):
        raise self
try:
    E()
except Exception as e:
    print(repr(e))
print('done')
