# Block names of a lambda and a generator expression.
g = (1 // x for x in [1, 0])
h = lambda it: list(it)
h(g)
