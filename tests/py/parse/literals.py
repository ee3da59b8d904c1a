# Literal forms and escapes, joined literals, numbers in every base.
print(len("\x41\u00e9\U0001F600"), "\101\x42", "\q")
print(b"\xff\x00\101", b"\u12", r"\n", rb"\x")
print("a" 'b' """c""", b"x" b'y')
print('''two
lines''')
print("con\
tinued")
print(0x1F, 0o17, 0b101, 1_000, 0X_f)
print(1e3, 2.5e-1, .5, 1.)
print(len('\0\7'))
