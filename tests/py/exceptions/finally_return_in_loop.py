# A return or break out of a finally body that is running, from inside a loop of that body: the
# loop's state on the stack is dropped with the handler's.
def first_match(lst, want):
    try:
        pass
    finally:
        for x in lst:
            if x == want:
                return x
    return None


def first_key(d):
    try:
        return "body"
    finally:
        for k in d:
            return k


def counted(n):
    try:
        raise ValueError(n)
    except ValueError as e:
        for i in range(n):
            if i == 2:
                return i, e.args
    return None


def nested(lst):
    out = []
    for a in lst:
        try:
            out.append(a)
        finally:
            for b in lst:
                try:
                    if b > a:
                        return out, a, b
                finally:
                    out.append(-b)
    return out


def broken(lst):
    r = []
    for a in lst:
        try:
            pass
        finally:
            r.append(a)
            if a == 2:
                break
    return r


print(first_match([5, 6, 7], 6), first_match([1], 6))
print(first_key({"a": 1}))
print(counted(4))
print(nested([1, 2]))
print(broken([1, 2, 3]))
