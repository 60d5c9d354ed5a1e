"""Keeps a room between two temperatures."""
import sensor_math
from sensor_math import clamp

LOW_LIMIT = 180
HIGH_LIMIT = 230
HEATER_PIN = 12
target = 200
heating = False
last_reading = 0


@setHook(HOOK_100MS)
def poll():
    global heating, last_reading
    last_reading = sensor_math.average(readAdc(0), readAdc(1))
    t = clamp(last_reading, LOW_LIMIT, HIGH_LIMIT)
    if t < target:
        heating = True
    elif t > target + 5:
        heating = False
    writePin(HEATER_PIN, heating)


@API
def set_target(value):
    global target
    target = clamp(value, LOW_LIMIT, HIGH_LIMIT)
    return target


@API
def status():
    print('target ', target, ' heating ', heating)
    return sensor_math.to_text(last_reading)
