# Generators, yield from and iteration protocols.
def numbers(n):
    for i in range(n):
        yield i

def evens(n):
    yield from (x for x in numbers(n) if x % 2 == 0)

def run(n):
    return sum(evens(n)) + sum(1 for _ in numbers(n // 2))

print(run(800000))
