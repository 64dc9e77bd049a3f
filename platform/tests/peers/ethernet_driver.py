#!/usr/bin/env python3
"""A driver of the board's ethernet controller through the platform's debug server: the memory
service of the first core writes hand-built frames into the controller's packet memory at
0x1D100000 and reads received frames back from its receive FIFO. With the user-mode network
behind board.hostbridge it sends a DHCP DISCOVER and a SYN to a host port and prints what comes
back: "offer <yiaddr> from <server>" and "synack <flags> from <address>:<port>".
Arguments: debug-server port, host TCP port for the SYN."""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

port = int(sys.argv[1])
target_port = int(sys.argv[2])
BASE = 0x1D100000


class Session:
    def __init__(self, name):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = handshake(self.s)
        self.n = 1
        self.s.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                              "params": {"instId": 0, "instName": name}}))
        reg, self.buf = read_json_frame(self.s, self.buf)
        self.me = reg["result"]["instId"]

    def call(self, method, params):
        self.n += 1
        ident = self.n
        self.s.sendall(frame({"jsonrpc": "2.0", "id": ident, "method": method, "params": params}))
        while True:
            msg, self.buf = read_json_frame(self.s, self.buf)
            if msg.get("id") == ident and ("result" in msg or "error" in msg):
                if "error" in msg:
                    raise RuntimeError(method + ": " + str(msg["error"]))
                return msg["result"]


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ip(text):
    return bytes(int(x) for x in text.split("."))


def ipv4(src, dst, proto, payload):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, proto, 0, ip(src), ip(dst))
    return h[:10] + struct.pack("!H", csum(h)) + h[12:] + payload


def pseudo(src, dst, proto, seg):
    return ip(src) + ip(dst) + struct.pack("!BBH", 0, proto, len(seg)) + seg


def udp(src, dst, sport, dport, data):
    u = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    return u[:6] + struct.pack("!H", csum(pseudo(src, dst, 17, u)) or 0xFFFF) + u[8:]


def tcp_syn(src, dst, sport, dport):
    t = struct.pack("!HHIIHHHH", sport, dport, 1000, 0, (6 << 12) | 0x02, 65535, 0, 0) + bytes([2, 4, 5, 0xB4])
    return t[:16] + struct.pack("!H", csum(pseudo(src, dst, 6, t))) + t[18:]


def discover():
    b = bytearray(240)
    b[0:3] = bytes([1, 1, 6])
    b[4:8] = b"\x00\x00\x00\x51"
    b[28:34] = MAC
    b[236:240] = bytes([99, 130, 83, 99])
    return bytes(b) + bytes([53, 1, 1, 55, 4, 1, 3, 6, 28, 255])


def ether(dst, payload, kind=0x0800):
    f = dst + MAC + struct.pack("!H", kind) + payload
    return f + (b"\0" if len(f) % 2 else b"")


d = Session("client.ethernet")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
core = [e for e in listed if e["instName"].endswith("cluster0.cpu0")][0]["instId"]
d.call("simulationTime_run", {})


def w(offset, value, width):
    d.call("memory_write", {"instId": core, "spaceId": 0, "address": BASE + offset, "byteWidth": width, "count": 1,
                            "data": [value]})


def r(offset, width):
    return d.call("memory_read", {"instId": core, "spaceId": 0, "address": BASE + offset, "byteWidth": width,
                                  "count": 1})["data"][0]


def send(f):
    w(0xE, 2, 2)
    w(0x0, 1 << 5, 1)  # allocate
    pn = r(0x3, 1)
    if pn & 0x80:
        raise RuntimeError("allocation failed")
    w(0x2, pn, 1)
    w(0x6, 0x4000, 2)  # AUTO INCR
    packet = struct.pack("<HH", 0, len(f) + 6) + f + b"\0\0"
    for i in range(0, len(packet), 2):
        w(0x8, packet[i] | packet[i + 1] << 8, 2)
    w(0x0, 6 << 5, 1)  # enqueue
    time.sleep(0.05)
    w(0x0, 5 << 5, 1)  # release the sent packet: the memory holds only four


def receive():
    w(0xE, 2, 2)
    # The answer comes from the host's network stack when a loaded host gets to it; the bound
    # only catches one that never comes.
    for _ in range(3000):
        if not r(0x5, 1) & 0x80:
            break
        time.sleep(0.01)
    else:
        return None
    w(0x6, 0xE000, 2)  # RCV, AUTO INCR, READ
    r(0x8, 2)
    count = r(0x8, 2)
    data = b"".join(struct.pack("<H", r(0x8, 2)) for _ in range((count - 4) // 2))
    w(0x0, 4 << 5, 1)  # remove and release
    return data


# The controller's own address (bank 1), so that frames to it pass its filter.
w(0xE, 1, 2)
MAC = bytes(r(0x4 + i, 1) for i in range(6))
print("mac", MAC.hex(":"))
w(0xE, 0, 2)
w(0x4, 0x0100, 2)  # RXEN
w(0x0, 1, 2)       # TXENA
send(ether(b"\xff" * 6, ipv4("0.0.0.0", "255.255.255.255", 17, udp("0.0.0.0", "255.255.255.255", 68, 67, discover()))))
for _ in range(10):
    f = receive()
    if f is None:
        break
    if f[12:14] == b"\x08\x00" and f[23] == 17 and f[34:36] == b"\x00\x43":
        print("offer", ".".join(str(x) for x in f[42 + 16:42 + 20]), "from", ".".join(str(x) for x in f[26:30]))
        break
# Who has the gateway? Then the SYN goes to its address.
arp = struct.pack("!HHBBH", 1, 0x800, 6, 4, 1) + MAC + ip("172.20.51.1") + b"\0" * 6 + ip("172.20.51.254")
send(ether(b"\xff" * 6, arp, 0x0806))
gw = None
for _ in range(10):
    f = receive()
    if f is None:
        break
    if f[12:14] == b"\x08\x06":
        gw = f[22:28]
        break
print("gateway", gw.hex(":") if gw else None)
send(ether(gw or b"\xff" * 6, ipv4("172.20.51.1", "127.0.0.1", 6, tcp_syn("172.20.51.1", "127.0.0.1", 40000, target_port))))
for _ in range(10):
    f = receive()
    if f is None:
        break
    if f[12:14] == b"\x08\x00" and f[23] == 6:
        print("synack", hex(f[34 + 13] & 0x3F), "from", ".".join(str(x) for x in f[26:30]) + ":" +
              str(struct.unpack("!H", f[34:36])[0]))
        break
