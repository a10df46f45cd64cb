#!/usr/bin/env python3
"""Sends one {ping: 1} over the MongoDB wire protocol (OP_MSG); exit 0 when
the server answers ok. Standard library only, so no driver is needed."""
import socket
import struct
import sys


def bson_doc(items):
    body = b""
    for key, value in items:
        k = key.encode() + b"\x00"
        if isinstance(value, int):
            body += b"\x10" + k + struct.pack("<i", value)
        else:
            v = value.encode() + b"\x00"
            body += b"\x02" + k + struct.pack("<i", len(v)) + v
    return struct.pack("<i", len(body) + 5) + body + b"\x00"


def ping(target, timeout):
    if target.startswith("/"):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        addr = target
    else:
        host, port = target.rsplit(":", 1)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        addr = (host, int(port))
    sock.settimeout(timeout)
    sock.connect(addr)
    section = b"\x00" + bson_doc([("ping", 1), ("$db", "admin")])
    payload = struct.pack("<I", 0) + section
    header = struct.pack("<iiii", 16 + len(payload), 1, 0, 2013)
    sock.sendall(header + payload)
    data = b""
    while len(data) < 4 or len(data) < struct.unpack("<i", data[:4])[0]:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    sock.close()
    # ok: 1.0 shows up as the double 1.0 after the key "ok"
    return b"\x01ok\x00" + struct.pack("<d", 1.0) in data


if __name__ == "__main__":
    try:
        sys.exit(0 if ping(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 1.0) else 1)
    except OSError:
        sys.exit(1)
