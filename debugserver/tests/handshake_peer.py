#!/usr/bin/env python3
"""Real peers of the server's handshake: a raw socket CONNECT and a python3-websockets client."""
import asyncio
import socket
import sys

from oniv_frames import read_header

port = int(sys.argv[1])


def raw(header):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(header)
        return read_header(s).decode()


print(repr(raw(b"CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n\r\n")))
print(repr(raw(b"CONNECT / OnivRpc/2.0\r\n\r\n")))


async def ws():
    import websockets
    conn = await asyncio.wait_for(
        websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["OnivJson"], close_timeout=1), 5)
    print("websocket", conn.subprotocol)
    pong = await conn.ping(b"hi")
    await asyncio.wait_for(pong, 30)
    print("pong")
    await asyncio.wait_for(conn.close(), 30)
    print("closed", conn.close_code, conn.close_reason)


asyncio.run(ws())



def masked(opcode, payload, fin=True):
    key = b"\x01\x02\x03\x04"
    body = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes([(0x80 if fin else 0) | opcode, 0x80 | len(payload)]) + key + body


def ws_raw(frames):
    """The close frame the server answers these frames with, as code and reason."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(4096)
        s.sendall(frames)
        rest = data.split(b"\r\n\r\n", 1)[1]
        while len(rest) < 2 or len(rest) < 2 + (rest[1] & 0x7F):
            chunk = s.recv(256)
            if not chunk:
                break
            rest += chunk
        n = rest[1] & 0x7F
        return "%02x %d %s" % (rest[0], int.from_bytes(rest[2:4], "big"), rest[4:2 + n].decode())


# Each protocol error is closed with its status and reason; a client's frame is taken whether
# it is masked or not.
for name, frames in [("unmasked", b"\x88\x02\x03\xe8"),
                     ("continuation", masked(0, b"x")),
                     ("mixed", masked(1, b"{", fin=False) + masked(2, b"}")),
                     ("opcode", masked(3, b"")),
                     ("close", masked(8, b"\x03\xe8"))]:
    print(name, ws_raw(frames))
