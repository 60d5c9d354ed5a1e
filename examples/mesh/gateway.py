# Gateway node: sums the sensors' readings and answers a query with their
# count and mean.

API('report', 'query')

readings = 0
total = 0


@setHook(HOOK_STARTUP)
def init():
    print('gateway up')


# A sensor's reading, sent to group 1.
def report(value):
    global readings, total
    readings += 1
    total += value


# Answers the asker by rpc.
def query():
    mean = 0
    if readings:
        mean = total // readings
    rpc(rpcSourceAddr(), 'answer', readings, mean)
