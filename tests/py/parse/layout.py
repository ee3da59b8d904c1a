# Indentation with spaces and tabs, continuation lines, comments and blank lines.
def f(a,
      b):  # a comment
    total = a + \
        b

    # a comment line inside the block
    if total > 2:
	    return [total,
                2]
    return None
print(f(1, 2))
if True: print("one line")
x = 1; y = 2; print(x + y)
