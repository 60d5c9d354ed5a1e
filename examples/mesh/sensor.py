# Sensor node: sends its reading to group 1 every second and asks the
# gateway for the mean of all readings every fifth second.

API('answer')

SENSORS = 1
GATEWAY = b'\x00\x00\x04'
reading = 0
seconds = 0


@setHook(HOOK_STARTUP)
def init():
    global reading
    reading = loadNvParam(10)


@setHook(HOOK_1S)
def tick(now):
    global seconds
    seconds += 1
    mcastRpc(SENSORS, 3, 'report', reading)
    if seconds % 5 == 0:
        rpc(GATEWAY, 'query')


# The gateway's answer to a query.
def answer(count, mean):
    print('gateway heard', count, 'readings, mean', mean)
