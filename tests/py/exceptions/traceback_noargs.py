# A Python exception class raised without arguments: name, colon and space.
class Quiet(Exception):
    pass
raise Quiet
