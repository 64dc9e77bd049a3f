#!/usr/bin/env python3
"""Enumerates the board's PCIe tree the way firmware does, through the platform's debug server:
the memory service of the first core reads and writes the root complex's ECAM window. It numbers
the buses below the root ports and the switch, then prints one line per function found,
"BB:DD.F vvvv:dddd class cccccc", and writes each function's 4 KiB configuration space as an
lspci -xxxx dump into DIR/BB_DD_F.dump. Arguments: debug-server port, ECAM base, DIR."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402
import socket  # noqa: E402

port = int(sys.argv[1])
ecam = int(sys.argv[2], 0)
out_dir = sys.argv[3]


class Session:
    def __init__(self, name):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = handshake(self.s)
        self.n = 1
        self.s.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                              "params": {"instId": 0, "instName": name}}))
        reg, self.buf = read_json_frame(self.s, self.buf)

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


d = Session("client.pcie")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
core = [e for e in listed if e["instName"].endswith("cluster0.cpu0")][0]["instId"]


def at(bus, dev, fn, reg):
    return ecam + (bus << 20) + (dev << 15) + (fn << 12) + reg


def read_bytes(a, n):
    # The memory service answers in 64-bit little-endian words, whatever the unit width.
    words = d.call("memory_read", {"instId": core, "spaceId": 0, "address": a, "byteWidth": 4, "count": n // 4})["data"]
    return b"".join(w.to_bytes(8, "little") for w in words)[:n]


def r32(a):
    return int.from_bytes(read_bytes(a, 4), "little")


def w32(a, v):
    d.call("memory_write", {"instId": core, "spaceId": 0, "address": a, "byteWidth": 4, "count": 1, "data": [v]})


# Bus numbers: root ports at 0:1-3 give buses 1, 2 and 3-7; the switch below 0:3 gives 4, then 5-7.
for a, v in ((at(0, 1, 0, 0x18), 0x00010100), (at(0, 2, 0, 0x18), 0x00020200), (at(0, 3, 0, 0x18), 0x00070300),
             (at(3, 0, 0, 0x18), 0x00070403), (at(4, 0, 0, 0x18), 0x00050504), (at(4, 1, 0, 0x18), 0x00060604),
             (at(4, 2, 0, 0x18), 0x00070704)):
    w32(a, v)

for bus in range(8):
    for dev in range(32):
        for fn in range(8):
            ident = r32(at(bus, dev, fn, 0))
            if ident in (0xFFFFFFFF, 0):
                continue
            cls = r32(at(bus, dev, fn, 8)) >> 8
            print("%02x:%02x.%d %04x:%04x class %06x" % (bus, dev, fn, ident & 0xFFFF, ident >> 16, cls))
            space = read_bytes(at(bus, dev, fn, 0), 4096)
            with open(os.path.join(out_dir, "%02x_%02x_%d.dump" % (bus, dev, fn)), "w") as f:
                f.write("%02x:%02x.%d x\n" % (bus, dev, fn))
                for row in range(0, 4096, 16):
                    f.write("%02x:" % row)
                    f.write("".join(" %02x" % b for b in space[row:row + 16]))
                    f.write("\n")
sys.stdout.flush()
