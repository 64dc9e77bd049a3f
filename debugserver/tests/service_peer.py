#!/usr/bin/env python3
"""A debug server the simulator connects to: none at all, silent, closing without an answer, refusing
with 405, or serving one registration and then closing with the simulator's request unanswered.
Prints its port first."""
import json
import socket
import sys
import time

from oniv_frames import frame, read_json_frame

mode = sys.argv[1]
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
if mode == "none":
    raise SystemExit(0)  # the port is free again
conn, _ = srv.accept()
conn.settimeout(5)


def read_until(buf, marker):
    while marker not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            raise SystemExit("closed early")
        buf += chunk
    return buf


buf = read_until(b"", b"\r\n\r\n")
header, buf = buf.split(b"\r\n\r\n", 1)
print("header", repr(header.decode()), flush=True)
if mode == "silent":
    time.sleep(1.5)
elif mode == "close":
    pass
elif mode == "upgrade":
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                 b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n")
    time.sleep(0.5)
elif mode == "refuse":
    conn.sendall(b"OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n")
    time.sleep(0.5)
elif mode == "serve":
    conn.sendall(b"OnivRpc/1.0 200 OK\r\nSupported-Formats: OnivJson\r\n\r\n")
    conn.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                        "params": {"instId": 0, "instName": "client.remote", "channelId": 7}}))
    # The simulator may call the new instance before its answer to the registration is written:
    # take both in either order.
    for _ in range(2):
        msg, buf = read_json_frame(conn, buf)
        if "method" in msg:
            print("asked", msg["method"], flush=True)
        else:
            print("registered", json.dumps(msg, sort_keys=True), flush=True)
conn.close()
