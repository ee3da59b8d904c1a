# Dicts: counting str keys, int keys, lookups, items() iteration and deletion.
def run(n):
    words = ['w%d' % (i % 251) for i in range(200)]
    counts = {}
    for i in range(n):
        w = words[i % 200]
        counts[w] = counts.get(w, 0) + 1
    squares = {}
    for i in range(n // 4):
        squares[i] = i * i
    total = 0
    for k, v in counts.items():
        total += v * len(k)
    for i in range(0, n // 4, 3):
        del squares[i]
    hits = 0
    for i in range(n // 4):
        if i in squares:
            hits += 1
    return total + hits + len(squares)

print(sum(run(8000) for _ in range(60)))
