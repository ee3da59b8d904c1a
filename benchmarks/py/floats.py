# Float arithmetic: a Mandelbrot count and a numerical integration, results kept coarse so
# that single and double precision agree.
def mandel(w, h, iters):
    inside = 0
    for y in range(h):
        ci = -1.0 + 2.0 * y / h
        for x in range(w):
            cr = -2.0 + 2.5 * x / w
            zr = zi = 0.0
            k = 0
            while k < iters and zr * zr + zi * zi < 4.0:
                zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
                k += 1
            if k == iters:
                inside += 1
    return inside

def integrate(n):
    s = 0.0
    dx = 1.0 / n
    for i in range(n):
        x = (i + 0.5) * dx
        s += 4.0 / (1.0 + x * x)
    return s * dx

print(mandel(140, 100, 80) // 50, round(integrate(200000), 1))
