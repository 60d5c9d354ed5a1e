"""A node with every input the tests drive."""
API('ticks', 'edges', 'last_text', 'level', 'reading', 'caller', 'save', 'load', 'boom', 'add')

LED_PIN = 1
tick_count = 0
edge_count = 0
text = ''


@setHook(HOOK_STARTUP)
def start():
    print('up')


@setHook(HOOK_100MS)
def tick(now):
    global tick_count
    tick_count += 1


@setHook(HOOK_GPIN)
def edge(pin, is_set):
    global edge_count
    edge_count += 1
    writePin(LED_PIN, is_set)
    print('edge', pin, is_set)


@setHook(HOOK_STDIN)
def got(data):
    global text
    text = data


def ticks():
    return tick_count


def edges():
    return edge_count


def last_text():
    return text


def level(pin):
    return readPin(pin)


def reading(channel):
    return readAdc(channel)


def caller():
    return rpcSourceAddr()


def save(value):
    saveNvParam(20, value)


def load():
    return loadNvParam(20)


def divide(x, by):
    part = x + 1
    return part / by


def boom(by):
    return divide(7, by)


def add(a, b):
    return a + b
