#!/usr/bin/env python3
"""A client of the listening servers, driven by the socket tests.

socket_peer.py PORT SEND N   send the bytes SEND (hexadecimal), then print in hexadecimal the first
                             N bytes the server sends and close
"""
import socket
import sys


def main():
    port, send, count = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3])
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(send)
    got = b""
    while len(got) < count:
        chunk = s.recv(count - len(got))
        if not chunk:
            break
        got += chunk
    s.close()
    print(got.hex())


main()
