name = "world"
width = 12
print(f"hello {name}!")
print(f"{name=} {width:>{width}} {{literal}} {name!s:^8}")
print(f'{[x * 2 for x in range(3)]}' f"{ {'a': 1}['a'] }")
print(rf"raw {name}\n")
