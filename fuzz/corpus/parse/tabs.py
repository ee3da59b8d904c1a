if True:
	x = 1
	if x:
		y = [
1,
			2]
	z = x + \
		y[0]
