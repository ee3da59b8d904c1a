squares = [x * x for x in range(10) if x % 2]
pairs = {(a, b) for a in range(3) for b in range(a)}
lookup = {k: v for k, v in zip("abc", range(3))}
gen = sum(x for x in squares)
nested = [[y for y in range(x)] for x in range(4)]
fn = lambda a, b=2, *c, **d: (a, b, c, d)
first, *rest = [1, 2, 3]
(p, q), r = (1, 2), 3
if (n := len(rest)) > 1:
    print(n)
