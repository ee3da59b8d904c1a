def counter(limit):
    n = 0
    while n < limit:
        received = yield n
        if received:
            n = received
        n += 1

def chain(*iterables):
    for it in iterables:
        yield from it

def outer():
    x = 1
    def inner():
        nonlocal x
        global total
        x += 1
        return x
    return inner

async_like = [v for v in chain(counter(3), "ab")]
