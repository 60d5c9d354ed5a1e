# Relay node: no application of its own; the radio forwards through it.

API('status')


@setHook(HOOK_STARTUP)
def init():
    print('relay up on channel', getChannel())


# The radio channel, for a service tool.
def status():
    return getChannel()
