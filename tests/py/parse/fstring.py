# f-strings become format strings with a call of their format method.
x = 5
name = "ab"
print(f"{x}")
print(f"{x=}")
print(f"{name!r}")
print(f"[{x:>4}]")
print(f"{{x}}")
print(f"{x}{name}" f"-{x + 1}")
print(f"{'a' if x else 'b'}")
print(f"{[i * 2 for i in range(3)]}")
w = 6
print(f"[{name:>{w}}]")
print(f'''{
x}''')
