"""A node of the mesh benchmark: a little arithmetic every 100 ms and one
reading to group 1, two hops far, every second."""
API('reading')

acc = 1
ticks = 0
heard = 0


@setHook(HOOK_100MS)
def tick(now):
    global acc, ticks
    for i in range(10):
        acc = (acc * 3 + i) % 1000
    ticks += 1
    if ticks % 10 == 0:
        mcastRpc(1, 2, 'reading', acc)


def reading(value):
    global heard
    heard += 1
