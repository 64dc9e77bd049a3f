#!/usr/bin/env python3
"""Sends one frame from the board's ethernet controller and reads back the one that returns,
through the memory service of the first core of the platform's debug server. Prints the
controller's address, the received frame and the level of input 13 of the board's interrupt
controller before and after the frame came back.
Argument: debug-server port."""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

port = int(sys.argv[1])
BASE = 0x1D100000
IRQ_LEVELS = 0x1CA00200  # input levels 0..31 of the board's interrupt controller

s = socket.create_connection(("127.0.0.1", port), timeout=20)
buf = handshake(s)
n = 0


def call(method, params):
    global buf, n
    n += 1
    s.sendall(frame({"jsonrpc": "2.0", "id": n, "method": method, "params": params}))
    while True:
        msg, buf = read_json_frame(s, buf)
        if msg.get("id") == n and ("result" in msg or "error" in msg):
            if "error" in msg:
                raise RuntimeError(method + ": " + str(msg["error"]))
            return msg["result"]


call("instanceRegistry_registerInstance", {"instId": 0, "instName": "client.ethernet.pipe"})
call("simulation_waitForInstantiation", {})
listed = call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
core = [e for e in listed if e["instName"].endswith("cluster0.cpu0")][0]["instId"]
call("simulationTime_run", {})


def w(address, value, width):
    call("memory_write", {"instId": core, "spaceId": 0, "address": address, "byteWidth": width, "count": 1,
                          "data": [value]})


def r(address, width):
    # The service answers 64-bit little-endian words.
    return call("memory_read", {"instId": core, "spaceId": 0, "address": address, "byteWidth": width,
                                "count": 1})["data"][0] & ((1 << (8 * width)) - 1)


def irq13():
    return r(IRQ_LEVELS, 4) >> 13 & 1


w(BASE + 0xE, 1, 2)
mac = bytes(r(BASE + 0x4 + i, 1) for i in range(6))
print("mac", mac.hex(":"))
w(BASE + 0xE, 0, 2)
w(BASE + 0x4, 0x0100, 2)  # RXEN
w(BASE + 0x0, 1, 2)       # TXENA
w(BASE + 0xE, 2, 2)
w(BASE + 0xD, 0x01, 1)    # unmask RCV_INT only
print("irq13 before", irq13())

f = b"\xff" * 6 + mac + b"\x88\xb5" + b"ping" + bytes(46)
w(BASE + 0x0, 1 << 5, 1)  # allocate
pn = r(BASE + 0x3, 1)
if pn & 0x80:
    raise SystemExit("allocation failed")
w(BASE + 0x2, pn, 1)
w(BASE + 0x6, 0x4000, 2)  # AUTO INCR
packet = struct.pack("<HH", 0, len(f) + 6) + f + b"\0\0"
for i in range(0, len(packet), 2):
    w(BASE + 0x8, packet[i] | packet[i + 1] << 8, 2)
w(BASE + 0x0, 6 << 5, 1)  # enqueue

# The echo crosses a peer process on a loaded host; the bound only catches one that never comes.
for _ in range(3000):
    if not r(BASE + 0x5, 1) & 0x80:  # RX FIFO not empty
        break
    time.sleep(0.01)
else:
    raise SystemExit("nothing came back")
print("irq13 after", irq13())
w(BASE + 0x6, 0xE000, 2)  # RCV, AUTO INCR, READ
r(BASE + 0x8, 2)
count = r(BASE + 0x8, 2)
data = b"".join(struct.pack("<H", r(BASE + 0x8, 2)) for _ in range((count - 6) // 2))
print("received", data.hex())
w(BASE + 0x0, 4 << 5, 1)  # remove and release
print("irq13 released", irq13())
