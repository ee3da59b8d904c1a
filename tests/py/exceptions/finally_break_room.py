# A break or continue inside a finally body entered by another jump or a return: the frame
# must have room for both pending jumps without touching the locals.
def skip_then_break(n):
    for i in range(n, n + 1):
        try:
            continue
        finally:
            break
    return i


def return_then_continue(n):
    k = 0
    for i in range(n):
        try:
            k += i
            return k
        finally:
            continue
    return k, i


def nested(n):
    a = b = -1
    for a in range(n, n + 2):
        for b in range(a, a + 2):
            try:
                try:
                    continue
                finally:
                    break
            finally:
                pass
    return a, b


print(skip_then_break(7))
print(return_then_continue(4))
print(nested(3))
