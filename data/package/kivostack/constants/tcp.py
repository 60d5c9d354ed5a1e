"""The connection to a TCP gateway: an HTTP CONNECT request with digest authentication."""

DEFAULT_KIVOTCP_HOST = "127.0.0.1"
DEFAULT_KIVOTCP_PORT = 48625

# Site-specific; set them with --config (e.g. tcp.DEFAULT_KIVOTCP_USER='me').
DEFAULT_KIVOTCP_USER = None
DEFAULT_KIVOTCP_PASSWORD = None

AUTH_SETTINGS = {
    "realm": "KivoGate",
    "algorithm": "MD5",
    "qop": "auth",
}
AUTH_METHOD = "CONNECT"
AUTH_URI = "/"

CONNECT_HEADER = b"CONNECT localhost:48625 HTTP/1."
CONNECTION_ESTABLISHED = b"HTTP/1.0 200 Connection established\r\n"
UNAUTHORIZED = b"401 Unauthorized\r\n"
FORBIDDEN = b"403 Forbidden\r\n"

MAX_READ_SIZE = 1024
MAX_READ_BUFFER_SIZE = 16384
MAX_WRITE_QUEUE_SIZE = 100
