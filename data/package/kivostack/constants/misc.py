"""Limits, time-outs and default addresses."""

MAX_PACKET_LEN = 123
MAX_NETWORK_NODES = 10000
SEQ_CHECK_TIMEOUT_NS = 5 * 1000 * 1000 * 1000
SEQ_HISTORY_SIZE = 5
MAX_ROUTES = 10000
ASYNC_SLEEP_SECONDS = 0.005

# Node addresses as six hexadecimal characters.
DUMMY_ADDR = b"5ce8c8"
MORVENT_MAC_PREFIX = b"026b0e"
DEFAULT_ADDR = b"000020"

# Where a KG1 gateway reads the hardware address of its first Ethernet port.
KG1_ETH0_MAC_PATH = "/sys/class/net/eth0/address"
