"""Names of link metrics."""

METRICS_FRAME_RX = "RxFrame"
METRICS_ACK_RX = "RxAck"
METRICS_INVALID_CHECKSUM = "RxInvalidChecksum"
METRICS_LARGE_FRAME = "RxLargeFrame"
METRICS_TX_ATTEMPT = "TxAttempt"
METRICS_TX_FAILURE = "TxFailure"
