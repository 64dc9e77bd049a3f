#!/usr/bin/env python3
"""A trace client of the trace server, printing what it saw one line per fact. Every wait is
bounded.

    trace_client.py PORT                 sets items, starts, reads the capture buffer back, stops
                                         and resets (the protocol step by step)
    trace_client.py PORT --capture N [LOW HIGH]
                                         captures into a buffer of N blocks that stops when full
                                         (only instructions from LOW to HIGH when given), then
                                         reads it back two blocks at a time and once whole

The server answers a data request from the start of the packet its first block begins in, so
a window seldom starts at its block and a record may run past its end. The client keeps the
bytes it has read at their places in the buffer, works out where each window starts as the
server does, and hands out a record only once all of it has arrived.
"""
import collections
import socket
import sys
import time

DEADLINE = time.time() + 20
BLOCK = 256
FULL = 0x200000


def item_int(v, n):
    return bytes([2, n]) + v.to_bytes(n, "little")


def item_text(s, zero=True):
    b = s.encode() + (b"\0" if zero else b"")
    return bytes([22, len(b)]) + b


def packet(t, items=b""):
    return bytes([t, 2 + len(items)]) + items


def is_packet_start(t, n):
    return n >= 8 and (0x20 <= t <= 0x2F or 0x10 <= t <= 0x16)


Event = collections.namedtuple("Event", "text pos bits")


class Connection:
    """The byte stream from the server: status events (type 0x12), which the simulation sends
    whenever it likes, and data answers, which never begin with 0x12."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.events = collections.deque()  # events that came in front of a data answer

    def send(self, data):
        self.sock.sendall(data)

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            if time.time() > DEADLINE:
                raise SystemExit("timeout")
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise SystemExit("connection closed")
            out += chunk
        return out

    def _read_event(self, head):
        body = self.recv_exact(head[1] - 2)
        pos = int.from_bytes(body[2:6], "little")
        tlen = body[7]
        text = body[8:8 + tlen].rstrip(b"\0").decode()
        bits = int.from_bytes(body[8 + tlen + 2:8 + tlen + 6], "little")
        return Event(text, pos, bits)

    def event(self):
        if self.events:
            return self.events.popleft()
        head = self.recv_exact(2)
        if head[0] != 0x12:
            raise SystemExit("expected a status event, got 0x%02x" % head[0])
        return self._read_event(head)

    def wait_event(self, wanted):
        while True:
            e = self.event()
            if wanted(e):
                return e

    def request(self, start_blocks, blocks):
        """The answer to a data request, the events in front of it set aside."""
        self.send(packet(0x16, item_int(start_blocks, 4) + item_int(blocks, 4)))
        while True:
            head = self.recv_exact(2)
            if head[0] != 0x12:
                return head + self.recv_exact(blocks * BLOCK - 2)
            self.events.append(self._read_event(head))

    def close(self):
        self.sock.close()


class BufferReader:
    """The capture buffer of a server whose buffer has not wrapped, read window by window, and
    the whole records in it."""

    def __init__(self, conn, size):
        self.conn, self.size = conn, size
        self.image = bytearray()  # the buffer's first bytes, as far as they have been read
        self.windows = []  # where each answer began

    def window_start(self, start):
        # The server's rule: the last packet start at or before the block (none counts at 0).
        for q in range(start, 0, -1):
            if q + 1 < self.size and is_packet_start(self.image[q], self.image[q + 1]):
                return q
        return 0

    def read_more(self, blocks=2):
        """Reads the next window: from a block whose packet starts the client can see, so
        that it knows where the window lands. False once the whole buffer is there."""
        end = len(self.image)
        if end >= self.size:
            return False
        block = max(end - 2, 0) // BLOCK
        at = self.window_start(block * BLOCK)
        data = self.conn.request(block, blocks)
        self.windows.append(at)
        if data[:end - at] != self.image[at:end]:
            raise SystemExit("window at block %d does not continue the buffer" % block)
        self.image += data[end - at:self.size - at]
        return True

    def records(self, until=None):
        """The whole records from the buffer's start up to `until` bytes (the end of the
        captured data: the rest of the buffer is zeros), reading as far as they need."""
        until = self.size if until is None else until
        recs, p = [], 0
        while p < until:
            while p + 2 > len(self.image) or p + self.image[p + 1] > len(self.image):
                if not self.read_more():
                    return recs
            t, n = self.image[p], self.image[p + 1]
            if t == 0 or n < 2:
                return recs
            recs.append((p, t, n, items(self.image[p:p + n])))
            p += n
        return recs


def items(record):
    out, q = [], 2
    while q + 2 <= len(record):
        size = record[q + 1]
        out.append(int.from_bytes(record[q + 2:q + 2 + size], "little"))
        q += 2 + size
    return out


def well_formed(t, n, its):
    """A record of a slot in one of its layouts: instruction (kind 1), exception (2), debug
    note (3 to 5), trigger hit (6)."""
    if not 0x20 <= t <= 0x2F or len(its) < 2:
        return False
    kind = its[1]
    if kind == 1:
        return n in (20, 24) and len(its) == 5
    if kind == 2:
        return n in (14, 18) and len(its) == 3
    if kind == 6:
        return n == 18 and len(its) == 2
    return 3 <= kind <= 5 and n >= 16 and its[0] == 0


def whole(buf):
    """The records of a buffer read in one piece from its start."""
    recs, p = [], 0
    while p + 2 <= len(buf) and buf[p] != 0 and p + buf[p + 1] <= len(buf):
        n = buf[p + 1]
        recs.append((p, buf[p], n, items(buf[p:p + n])))
        p += n
    return recs


def print_event(e):
    print(f"EVENT {e.text} pos={e.pos} bits=0x{e.bits:x}", flush=True)


def walk_through(conn):
    # A set-configuration packet cut in two: the server puts it back together.
    cfg = packet(0x11, item_text("fmTraceBufferSize") + item_text("16"))
    conn.send(cfg[:7])
    time.sleep(0.2)
    conn.send(cfg[7:])
    conn.send(packet(0x14))
    print_event(conn.event())
    print("STARTED", flush=True)
    recs = []
    while time.time() < DEADLINE:
        recs = BufferReader(conn, 16 * BLOCK).records()
        if len(recs) >= 4:
            break
        time.sleep(0.05)
    for _, t, n, its in recs:
        print(f"REC type=0x{t:x} len={n} items={','.join(hex(i) for i in its)}", flush=True)
    # 4096-byte buffer: a request for 17 blocks is served from 0 with padding.
    data = conn.request(0, 17)
    print(f"PADDED size={len(data)} tail_zero={data[4096:] == bytes(len(data) - 4096)}", flush=True)
    # Unknown bytes in front of a command are skipped.
    conn.send(b"\0\0\0" + packet(0x15))
    print_event(conn.wait_event(lambda e: e.text == "STOP"))
    conn.send(packet(0x13))
    print(f"AFTER_RESET zero={conn.request(0, 1) == bytes(BLOCK)}", flush=True)


def capture(conn, blocks, pcs=None):
    size = blocks * BLOCK
    settings = [("fmTraceBufferSize", str(blocks)), ("WRAP_ON_FULL", "OFF")]
    if pcs:
        settings += [("trace_range_start", str(pcs[0])), ("trace_range_end", str(pcs[1])),
                     ("trace_range_enable", "on")]
    for name, value in settings:
        conn.send(packet(0x11, item_text(name) + item_text(value)))
    conn.send(packet(0x14))
    full = conn.wait_event(lambda e: e.bits & FULL)
    print(f"FULL pos={full.pos}", flush=True)
    reader = BufferReader(conn, size)
    recs = reader.records(full.pos)
    crossing = sum(1 for p, _, n, _ in recs if p // BLOCK != (p + n - 1) // BLOCK)
    end = recs[-1][0] + recs[-1][2] if recs else 0
    starts = {p for p, _, _, _ in recs}
    inside = sum(1 for at in reader.windows if at not in starts)
    print(f"RECORDS count={len(recs)} end={end} crossing={crossing}", flush=True)
    # A record's bytes can look like the start of one: the server then starts a window there.
    print(f"WINDOWS reads={len(reader.windows)} inside_records={inside}", flush=True)
    kinds = collections.Counter(its[1] if len(its) > 1 else None for _, _, _, its in recs)
    print("PCS " + ",".join(hex(pc) for pc in sorted({its[0] for _, _, _, its in recs})), flush=True)
    print("KINDS " + " ".join(f"{k}:{v}" for k, v in sorted(kinds.items(), key=str)), flush=True)
    print(f"MALFORMED {sum(1 for _, t, n, its in recs if not well_formed(t, n, its))}", flush=True)
    print(f"SAME_AS_WHOLE {recs == whole(conn.request(0, blocks))}", flush=True)
    conn.send(packet(0x15))
    print_event(conn.wait_event(lambda e: e.text == "STOP"))


def main():
    port = int(sys.argv[1])
    conn = Connection(port)
    if len(sys.argv) > 3 and sys.argv[2] == "--capture":
        capture(conn, int(sys.argv[3]), [int(a, 0) for a in sys.argv[4:6]] if len(sys.argv) > 5 else None)
    else:
        walk_through(conn)
    conn.close()
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
