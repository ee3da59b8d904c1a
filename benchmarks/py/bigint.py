# Big-integer arithmetic: additions, multiplications, division and decimal conversion.
def run(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    s = str(a)
    x = 3 ** 300
    p = 1
    for i in range(1, 25):
        p = p * x + i
    q = p // (x + 12345)
    return len(s) + len(str(q)) + q % 1000003 + a % 99991

print(sum(run(1500) for _ in range(100)))
