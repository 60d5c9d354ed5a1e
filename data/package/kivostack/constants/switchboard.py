"""Endpoints of the node's data switchboard (crossConnect, uniConnect)."""

DS_NULL = 0
DS_UART0 = 1
DS_UART1 = 2
DS_TRANSPARENT = 3
DS_STDIO = 4
DS_ERROR = 5
DS_PACKET_SERIAL = 6
