# String building: concatenation in a loop, join, formatting and conversions.
def run(n):
    s = ''
    for i in range(n):
        s += str(i % 10)
    parts = []
    for i in range(n):
        parts.append('%d:%s' % (i, 'x' * (i % 5)))
    joined = '-'.join(parts)
    fmt = ''
    for i in range(n // 4):
        fmt = '{}/{}'.format(i, len(fmt) % 100)
    up = joined.upper().replace('X', 'ab')
    return len(s) + len(joined) + len(fmt) + len(up) + s.count('7')

print(sum(run(600) for _ in range(250)))
