"""Blinks a LED in a pattern, counts button presses and reports them."""
from kivostack.constants.nvparams import NV_DEVICE_NAME_ID
from kivostack.constants.get_info import VERSION_MAJOR_INFO

API('blink_now', 'get_count', 'reset_count', 'describe', builtins=['rpc', 'readAdc'])

LED_PIN = 5
BUTTON_PIN = 7
BLINK_TIMES = 3
GREETING = 'blink ready'
PATTERN = [1, 0, 1, 1, 0]
MAGIC = b'\x01\x02kv'
SETTINGS = (LED_PIN, 'led', None)
press_count = 0
led_state = False


@setHook(HOOK_STARTUP)
def start():
    setPinDir(LED_PIN, True)
    setPinDir(BUTTON_PIN, False)
    setPinPullup(BUTTON_PIN, True)
    monitorPin(BUTTON_PIN, True)
    print(GREETING)


@setHook(HOOK_GPIN)
def button_event(pin, is_set):
    global press_count
    if pin == BUTTON_PIN and not is_set:
        press_count += 1
        print('presses: ', press_count)


@setHook(HOOK_1S)
def tick():
    global led_state
    led_state = not led_state
    writePin(LED_PIN, led_state)


def blink_now():
    done = 0
    while done < BLINK_TIMES:
        for i in range(len(PATTERN)):
            writePin(LED_PIN, PATTERN[i])
        done += 1
    return done


def get_count():
    return press_count


def reset_count():
    global press_count
    old = press_count
    press_count = 0
    return old


def describe():
    name = loadNvParam(NV_DEVICE_NAME_ID)
    print(name, end='')
    print(' pin ', SETTINGS[0], ' magic ', len(MAGIC))
    return str(getInfo(VERSION_MAJOR_INFO))


def never_called():
    return 'not in the image'
