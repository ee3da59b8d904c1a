def classify(n):
    if n < 0:
        return "negative"
    elif n == 0:
        return "zero"
    elif 0 < n <= 10:
        return "small"
    else:
        return "large"

total = 0
for x in range(-3, 20, 2):
    if x % 3 == 0:
        continue
    total += x
    if total > 50:
        break
else:
    print("no break")

i = 10
while i:
    i -= 1
    assert i >= 0, "went negative"
