#!/usr/bin/env python3
"""A packet-pipe server of the tests' own: listens on 127.0.0.1 at a free port (printed first),
plays one scripted exchange with the controller's pipe, then prints what it received."""
import socket
import struct
import sys

mode = sys.argv[1]
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
srv.settimeout(20)
conn, _ = srv.accept()
conn.settimeout(20)


def msg(kind, payload):
    return b"S" + bytes([kind]) + struct.pack("<H", len(payload)) + payload


def data(status, frame):
    return msg(3, struct.pack("<H", status) + frame)


welcome = msg(2, struct.pack("<III", 7, 12, 9))
frame = bytes(range(60))
if mode == "exchange":
    conn.sendall(data(0x0777, b"early"))  # before the welcome: ignored
    conn.sendall(welcome)
    conn.sendall(data(0x1234, frame))
elif mode == "oversize":
    conn.sendall(welcome)
    conn.sendall(b"S\x03" + struct.pack("<H", 2045) + bytes(2045))
    conn.sendall(data(0, frame))
elif mode == "nomagic":
    conn.sendall(welcome)
    conn.sendall(b"X\x03\x02\x00\x00\x00")
    conn.sendall(data(0, frame))
elif mode == "flood":
    conn.sendall(welcome)
    for i in range(130):
        conn.sendall(data(i, bytes([i]) * 20))
elif mode == "close":
    conn.sendall(welcome)
    conn.sendall(msg(4, b""))
    conn.sendall(data(0, frame))
elif mode == "cut":
    # A frame cut short by the end of the connection.
    conn.sendall(welcome)
    conn.sendall(data(0, frame)[:30])
    conn.shutdown(socket.SHUT_WR)
elif mode == "listen":
    # Sends nothing: only what the client sends is printed.
    pass
elif mode == "reply":
    # Answers the first frame the client sends with one addressed back to its sender.
    conn.sendall(welcome)
    got = b""
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            break
        got += chunk
        rest, first = got, None
        while len(rest) >= 4:
            length = struct.unpack("<H", rest[2:4])[0]
            if len(rest) < 4 + length:
                break
            if rest[1] == 3:
                first = rest[6:4 + length]
                break
            rest = rest[4 + length:]
        if first is not None:
            conn.sendall(data(0, first[6:12] + first[0:6] + b"\x88\xb5" + b"pong" + bytes(46)))
            break
    # What came so far is printed with the rest.
    conn.settimeout(3)
    buf_start = got

# Everything the client sends, until it closes: one line per message.
buf = buf_start if mode == "reply" else b""
try:
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            break
        buf += chunk
except socket.timeout:
    pass
while len(buf) >= 4:
    kind, length = buf[1], struct.unpack("<H", buf[2:4])[0]
    body, buf = buf[4:4 + length], buf[4 + length:]
    print("msg %d %d %s" % (kind, length, body.hex()), flush=True)
