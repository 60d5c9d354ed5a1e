"""Types shared by the node protocol layer."""
