# A bare raise in a handler adds no entry for the re-raising frame; two arguments print as a tuple.
def a():
    raise KeyError('k', 2)
def reraiser():
    try:
        a()
    except KeyError:
        print('handling')
        raise
reraiser()
