def risky(d, key):
    try:
        value = d[key]
    except KeyError as e:
        print("missing", e)
        raise ValueError("bad key") from e
    except (TypeError, IndexError):
        return None
    else:
        return value * 2
    finally:
        print("done")

with open("data.txt") as f, open("out.txt", "w") as g:
    for line in f:
        g.write(line.strip() + "\n")
