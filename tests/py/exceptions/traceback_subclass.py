# An exception class written in Python prints its own name and the native part's arguments.
class AppError(RuntimeError):
    pass
class Sub(AppError):
    def __init__(self, code):
        super().__init__('failed with', code)
def run():
    raise Sub(7)
run()
