#!/usr/bin/env python3
"""A trace client of the trace server: sets items, starts, reads the capture buffer back,
stops and resets, printing what it saw one line per fact. Every wait is bounded."""
import socket
import struct
import sys
import time

DEADLINE = time.time() + 20


def item_int(v, n):
    return bytes([2, n]) + v.to_bytes(n, "little")


def item_text(s, zero=True):
    b = s.encode() + (b"\0" if zero else b"")
    return bytes([22, len(b)]) + b


def packet(t, items=b""):
    return bytes([t, 2 + len(items)]) + items


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        if time.time() > DEADLINE:
            raise SystemExit("timeout")
        chunk = s.recv(n - len(out))
        if not chunk:
            raise SystemExit("connection closed")
        out += chunk
    return out


def read_event(s):
    head = recv_exact(s, 2)
    assert head[0] == 0x12, head
    body = recv_exact(s, head[1] - 2)
    pos = int.from_bytes(body[2:6], "little")
    tlen = body[7]
    text = body[8:8 + tlen].rstrip(b"\0").decode()
    bits = int.from_bytes(body[8 + tlen + 2:8 + tlen + 6], "little")
    print(f"EVENT {text} pos={pos} bits=0x{bits:x}", flush=True)


def parse(buf):
    recs, p = [], 0
    while p + 2 <= len(buf) and buf[p] != 0:
        t, n = buf[p], buf[p + 1]
        items, q = [], p + 2
        while q + 2 <= p + n:
            tag, size = buf[q], buf[q + 1]
            items.append(int.from_bytes(buf[q + 2:q + 2 + size], "little"))
            q += 2 + size
        recs.append((t, n, items))
        p += n
    return recs


def main():
    port = int(sys.argv[1])
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    # A set-configuration packet cut in two: the server puts it back together.
    cfg = packet(0x11, item_text("fmTraceBufferSize") + item_text("16"))
    s.sendall(cfg[:7])
    time.sleep(0.2)
    s.sendall(cfg[7:])
    s.sendall(packet(0x14))
    read_event(s)
    print("STARTED", flush=True)
    recs = []
    while time.time() < DEADLINE:
        s.sendall(packet(0x16, item_int(0, 1) + item_int(1, 1)))
        buf = recv_exact(s, 256)
        recs = parse(buf)
        if len(recs) >= 4:
            break
        time.sleep(0.05)
    for t, n, items in recs:
        print(f"REC type=0x{t:x} len={n} items={','.join(hex(i) for i in items)}", flush=True)
    # 4096-byte buffer: a request for 17 blocks is served from 0 with padding.
    s.sendall(packet(0x16, item_int(0, 4) + item_int(17, 4)))
    data = recv_exact(s, 17 * 256)
    print(f"PADDED size={len(data)} tail_zero={data[4096:] == bytes(len(data) - 4096)}", flush=True)
    # Unknown bytes in front of a command are skipped.
    s.sendall(b"\0\0\0" + packet(0x15))
    read_event(s)
    s.sendall(packet(0x13))
    s.sendall(packet(0x16, item_int(0, 1) + item_int(1, 1)))
    print(f"AFTER_RESET zero={recv_exact(s, 256) == bytes(256)}", flush=True)
    s.close()
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
