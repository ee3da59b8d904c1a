# Closures over cells and generator-free higher-order calls.
def make_counter(step):
    count = 0
    def bump():
        nonlocal count
        count += step
        return count
    return bump

def run(n):
    c = make_counter(3)
    last = 0
    for _ in range(n):
        last = c()
    return last

print(run(800000))
