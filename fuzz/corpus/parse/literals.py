a = 0x1F + 0o17 + 0b1011 + 1_000_000
b = 1.5e-3 + .25 + 3. + 2E+2
c = 'single' "double" '''triple
quoted''' r'raw\n' b'bytes\x00\xff' rb'\d+'
d = "\t\n\r\\\'\"\x41\101\u00e9\U0001F600"
e = (1, 2, 3), [4, 5], {6: 7, 'k': None}, {8, 9}, ()
f = ..., True, False, None, __debug__
g = 2 ** 100 - 1, -2 ** 2, ~5, 7 // 2 % 3, 1 << 10 | 3 & 1 ^ 2
h = not 0, x or True or y, False and z, 'a' * 3
