# String building, joining, slicing and searching.
def run(n):
    parts = []
    for i in range(n):
        parts.append(str(i % 100))
    s = ','.join(parts)
    count = 0
    for i in range(0, len(s) - 3, 7):
        if s[i:i + 3].find('9') >= 0:
            count += 1
    return len(s) + count + s.count('42')

print(sum(run(1000) for _ in range(100)))
