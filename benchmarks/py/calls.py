# Function calls with positional, default and keyword arguments.
def add(a, b, c=1):
    return a + b + c

def run(n):
    s = 0
    for i in range(n):
        s = add(s, i) - add(i, 0, c=0)
    return s

print(run(500000))
