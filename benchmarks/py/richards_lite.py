# A small scheduler in the style of the classic task benchmarks: objects, queues, dispatch.
class Task:
    def __init__(self, ident, prio, work):
        self.ident = ident
        self.prio = prio
        self.work = work
        self.done = 0

    def step(self):
        self.work -= 1
        self.done += self.prio
        return self.work > 0

class Scheduler:
    def __init__(self):
        self.queue = []

    def add(self, task):
        self.queue.append(task)

    def run(self):
        ticks = 0
        while self.queue:
            task = self.queue.pop(0)
            ticks += 1
            if task.step():
                self.queue.append(task)
        return ticks

def run(n):
    s = Scheduler()
    for i in range(n):
        s.add(Task(i, i % 5 + 1, i % 13 + 1))
    ticks = s.run()
    return ticks

print(sum(run(400) for _ in range(50)))
