#!/usr/bin/env python3
"""The guest's side of the network card's end-to-end check, independent of the simulator's own
frame code: builds the frames the guest sends and reads the ones it gets, RFC 1071 checksums
included. Frames are hexadecimal text.
  arp MAC [FROM TO]        an ARP request from MAC (address FROM, default 172.20.51.1) for TO
                           (default the user-mode gateway 172.20.51.254)
  ping MAC GWMAC [FROM TO] an ICMP echo request to TO (id 0x5157, sequence 1, 56 bytes of data)
  reply HEX...             one line per frame: "arp GWMAC is-at 172.20.51.254", or
                           "echo-reply from 172.20.51.254 id 0x5157 seq 1 data ok checksums ok", or "other"."""
import struct
import sys

def address(text):
    return bytes(int(x) for x in text.split("."))


GUEST, GATEWAY = address("172.20.51.1"), address("172.20.51.254")
if __name__ == "__main__" and len(sys.argv) >= 5 and sys.argv[1] in ("arp", "ping"):
    GUEST, GATEWAY = address(sys.argv[-2]), address(sys.argv[-1])
DATA = bytes(range(56))


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def mac(text):
    return bytes(int(x, 16) for x in text.split(":"))


def ether(dst, src, kind, payload):
    return dst + src + struct.pack("!H", kind) + payload


def arp(src):
    body = struct.pack("!HHBBH", 1, 0x800, 6, 4, 1) + src + GUEST + bytes(6) + GATEWAY
    return ether(b"\xff" * 6, src, 0x0806, body)


def ping(src, gw):
    icmp = struct.pack("!BBHHH", 8, 0, 0, 0x5157, 1) + DATA
    icmp = icmp[:2] + struct.pack("!H", csum(icmp)) + icmp[4:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 7, 0, 64, 1, 0, GUEST, GATEWAY)
    ip = ip[:10] + struct.pack("!H", csum(ip)) + ip[12:]
    return ether(gw, src, 0x0800, ip + icmp)


def reply(f):
    kind = struct.unpack("!H", f[12:14])[0]
    if kind == 0x0806 and struct.unpack("!H", f[20:22])[0] == 2:
        return "arp %s is-at %s" % (f[22:28].hex(":"), ".".join(map(str, f[28:32])))
    if kind == 0x0800 and f[23] == 1:
        ihl = (f[14] & 15) * 4
        total = struct.unpack("!H", f[16:18])[0]
        ip, icmp = f[14:14 + ihl], f[14 + ihl:14 + total]
        typ, _, _, ident, seq = struct.unpack("!BBHHH", icmp[:8])
        sums = csum(ip) == 0 and csum(icmp) == 0
        if typ == 0:
            return "echo-reply from %s id 0x%04x seq %d data %s checksums %s" % (
                ".".join(map(str, f[26:30])), ident, seq, "ok" if icmp[8:] == DATA else "bad",
                "ok" if sums else "bad")
    return "other"


if __name__ == "__main__":
    if sys.argv[1] == "arp":
        print(arp(mac(sys.argv[2])).hex())
    elif sys.argv[1] == "ping":
        print(ping(mac(sys.argv[2]), mac(sys.argv[3])).hex())
    else:
        for h in sys.argv[2:]:
            print(reply(bytes.fromhex(h)))
