"""Mesh routing message letters."""

MESH_RREQ = b"Q"
MESH_RREP = b"P"
MESH_RERR = b"E"
