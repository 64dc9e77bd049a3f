#!/usr/bin/env python3
"""Real peers of the server's handshake: a raw socket CONNECT and a python3-websockets client."""
import asyncio
import socket
import sys

port = int(sys.argv[1])


def raw(header):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(header)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode()


print(repr(raw(b"CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n\r\n")))
print(repr(raw(b"CONNECT / OnivRpc/2.0\r\n\r\n")))


async def ws():
    import websockets
    conn = await asyncio.wait_for(
        websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["OnivJson"], close_timeout=1), 5)
    print("websocket", conn.subprotocol)
    pong = await conn.ping(b"hi")
    await asyncio.wait_for(pong, 5)
    print("pong")
    await asyncio.wait_for(conn.close(), 5)
    print("closed", conn.close_code)


asyncio.run(ws())

# A client that does not mask its frames is closed with 1002.
with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    s.sendall(b"\x81\x02hi")
    rest = data.split(b"\r\n\r\n", 1)[1]
    while len(rest) < 4:
        chunk = s.recv(16)
        if not chunk:
            break
        rest += chunk
    print("unmasked", rest.hex())
