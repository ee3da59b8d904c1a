# Every operator between small and big ints of both signs whose results are just above or below
# the small range, so that results computed in stack storage are both kept small and copied out.
big = [3 ** 40, -(3 ** 40), 2 ** 64 - 1, -(2 ** 64), 2 ** 80 + 5, 2 ** 31, -(2 ** 31), 2 ** 47 * 3]
small = [1, -1, 5, -5, 7, 1000, -99999, 2 ** 29, -(2 ** 30)]
for a in big + small:
    for b in big + small:
        print(a // b, a % b, a + b, a - b, a * b, a & b, a | b, a ^ b, divmod(a, b))
