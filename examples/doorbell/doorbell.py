# Doorbell node: rings a buzzer and tells the gateway.

BUZZER_PIN = 3
BELL_PIN = 4
GATEWAY = b'\x00\x00\x01'
RING_PATTERN = (1, 0, 1)
ring_count = 0


# Start-up: configure the pins.
@setHook(HOOK_STARTUP)
def init():
    setPinDir(BUZZER_PIN, True)
    setPinDir(BELL_PIN, False)
    monitorPin(BELL_PIN, True)


# A press of the bell button.

# Rings the buzzer in its pattern and reports to the gateway.
@setHook(HOOK_GPIN)
@API
def bell(pin, is_set):
    global ring_count
    if pin != BELL_PIN or is_set:
        return False

    ring_count += 1
    for i in range(3):
        writePin(BUZZER_PIN, RING_PATTERN[i])

    rpc(GATEWAY, 'rang', ring_count)
    return True


# Counts since start-up, for the service tool only.
@DEBUG_API
def ring_total():
    return ring_count


@API
def silence():
    global ring_count
    ring_count = 0
    writePin(BUZZER_PIN, False)
