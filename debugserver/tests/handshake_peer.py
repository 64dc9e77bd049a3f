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
    conn.transport.close()


asyncio.run(ws())
