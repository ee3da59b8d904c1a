s = "abcdefgh"
print(s[1:], s[:2], s[::2], s[1:5:2], s[-1], s[:])
m = [[1, 2], [3, 4]]
m[0][1:] = [9]
t = s[1, 2] if False else s[slice(1, 2)]
a @= b
x: int = 5
y: list
