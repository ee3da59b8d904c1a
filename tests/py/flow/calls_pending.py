# A request posted during a call (a reload here) is taken at the next polling point: after a
# method call returns, in the caller, but not after a plain call, whose caller goes on to its
# next jump; a callee's own jumps and method calls take it inside the callee.
import supervisor
r = supervisor.reload

def plain():
    r()
    return 'plain returned'

class O:
    def meth(self):
        r()
        return 'meth returned'
    def meth_then_jump(self):
        r()
        x = 0
        while x < 3:
            x += 1
        return x

def nested_plain():
    v = plain()
    return 'nested ' + v

o = O()

def take(call):
    stage = 'before'
    try:
        stage = call()
        stage = stage + ', next line'
        if stage:
            stage = stage + ', after the jump'
        stage = 'not taken'
    except BaseException:
        pass
    return stage

print(take(plain))
print(take(nested_plain))
print(take(o.meth))
print(take(lambda: o.meth()))
print(take(o.meth_then_jump))

def method_form():
    stage = 'before'
    try:
        stage = o.meth()
        stage = 'after the method call'
    except BaseException:
        pass
    return stage

def plain_form():
    stage = 'before'
    try:
        stage = plain()
        stage = stage + ', after the call'
        stage = stage + ', one more line'
        for i in range(2):
            stage = stage + ', loop ' + str(i)
    except BaseException:
        pass
    return stage

print(method_form())
print(plain_form())
