#!/usr/bin/env python3
"""A trace client of the trace server, printing what it saw one line per fact. Every wait is
bounded.

    trace_client.py PORT [--wrapped]     sets items, starts, reads the capture buffer back once
                                         it holds four records (with --wrapped, once it has
                                         wrapped too), stops and resets (the protocol step by step)
    trace_client.py PORT --capture N [LOW HIGH]
                                         captures into a buffer of N blocks that stops when full
                                         (only instructions from LOW to HIGH when given), then
                                         reads it back two blocks at a time and once whole

The server answers a data request from the start of the packet its first block begins in, so
a window seldom starts at its block and a record may run past its end. The client keeps the
bytes it has read at their places in the buffer, works out where each window starts as the
server does, and hands out a record only once all of it has arrived.

A buffer that wraps (the default) is read in one answer while the capture runs, since every
packet the simulation adds moves its oldest byte, and blocks count from there. The answer begins
at the last packet head at or before the write position and runs round the buffer's end: the
client finds the buffer's start in it behind the zeros that end the buffer, and so where the
write position lies.
"""
import collections
import socket
import sys
import time

DEADLINE = time.time() + 50
BLOCK = 256
FULL = 0x200000
MAX_READ_BLOCKS = 256  # the most one answer holds
INT, BOOL, TEXT = 2, 3, 22  # item tags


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
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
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

    def request(self, start_blocks, blocks, sizes=(4, 4), length_item=None):
        """The answer to a data request, the events in front of it set aside. `sizes` are the
        value sizes of its two integer items (1, 4 or 8); `length_item`, when given, is sent
        as the length instead of `blocks`, which the server must read it as."""
        length = blocks if length_item is None else length_item
        self.send(packet(0x16, item_int(start_blocks, sizes[0]) + item_int(length, sizes[1])))
        while True:
            head = self.recv_exact(2)
            if head[0] != 0x12:
                return head + self.recv_exact(blocks * BLOCK - 2)
            self.events.append(self._read_event(head))

    def close(self):
        self.sock.close()


class BufferReader:
    """The capture buffer of a server whose buffer has not wrapped (one that stops when full),
    read window by window, and the whole records in it."""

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


def record_length(buf, p, end):
    """The length of the packet at `p` when it is one the capture buffer holds, item by item in
    its layout and inside `end`; else 0. A record whose last item did not fit lacks it."""
    if p + 2 > end:
        return 0
    t, n = buf[p], buf[p + 1]
    if n < 8 or p + n > end:
        return 0
    its, q = [], p + 2
    while q < p + n:
        if q + 2 > p + n or q + 2 + buf[q + 1] > p + n:
            return 0
        tag, size = buf[q], buf[q + 1]
        its.append((tag, size, int.from_bytes(buf[q + 2:q + 2 + size], "little")))
        q += 2 + size
    shape = [(tag, size) for tag, size, _ in its]
    if t == 0x10:  # an event kind's name
        ok = len(its) == 2 and shape[0] == (INT, 4) and its[1][0] == TEXT
    elif 0x20 <= t <= 0x2F and len(its) >= 2:
        kind, pc = its[1][2], shape[0]
        if shape[1] == (INT, 1) and kind == 1:  # instruction: a 64-bit PC for instruction set 4
            ok = (shape[1:] == [(INT, 1)] * 3 + [(BOOL, 1)] and its[4][2] <= 1
                  and pc == (INT, 8 if its[2][2] == 4 else 4))
        elif shape[1] == (INT, 1) and kind == 2:  # exception
            ok = len(its) == 3 and pc in ((INT, 4), (INT, 8)) and shape[2] == (INT, 1)
        elif shape[1] == (INT, 4) and kind == 6:  # trigger hit
            ok = len(its) == 2 and pc == (INT, 8)
        elif shape[1] == (INT, 4) and 3 <= kind <= 5:  # debug note, its text when it fitted
            ok = pc == (INT, 4) and its[0][2] == 0 and (len(its) == 2 or (len(its) == 3 and its[2][0] == TEXT))
        else:
            ok = False
    else:
        ok = False
    return n if ok else 0


def chain(buf, start, end):
    """The places of the packets that follow one another from `start` inside `end`, and where
    they end."""
    places, p = [], start
    while True:
        n = record_length(buf, p, end)
        if not n:
            return places, p
        places.append(p)
        p += n


Snapshot = collections.namedtuple("Snapshot", "wrapped write_pos image records")


def layout(answer, size):
    """The buffer of `size` bytes that one answer to a request for all of it from block 0 shows.

    A buffer that has not wrapped comes from its start: packets up to the write position, zeros
    behind it. A wrapped one comes from the last packet head at or before the write position,
    round the end: the packets written since the wrap run from the buffer's start to the write
    position, a packet never reaches the end and the rest behind the write position was zeroed
    at the wrap, so the buffer ends in a zero. Behind the write position lie the older packets,
    the first of them overwritten in part, then those zeros."""
    places, end = chain(answer, 0, size)
    if end < size and not any(answer[end:]):
        return Snapshot(False, end, bytes(answer), [record(answer, p) for p in places])
    double = bytes(answer) + bytes(answer)
    lengths = {}

    def length(q):
        if q not in lengths:
            lengths[q] = record_length(double, q, len(double))
        return lengths[q]

    # The server went back from the write position to the answer's start: behind it up to the
    # write position nothing looks like a head.
    head = next((i for i in range(1, size - 1) if is_packet_start(answer[i], answer[i + 1])), size)
    best = None
    for j in range(size):  # the buffer's start at answer[j]: the answer began `size - j` in
        if double[j + size - 1] != 0 or not is_packet_start(double[j], double[j + 1]):
            continue
        begun = j + (size - j) % size
        q, pos = j, None
        while q < min(begun + head, j + size):
            n = length(q)
            if not n or q + n > j + size:
                break
            q += n
            if begun <= q < begun + head:
                pos = q - j
        # Several starts may fit (a record's bytes can look like one): the true one reaches
        # furthest, over every packet since the wrap.
        if pos is not None and (best is None or pos > best[1]):
            best = (j, pos)
    if best is None:
        raise SystemExit("the answer is no buffer this client knows: no place fits its start")
    j, pos = best
    image = double[j:j + size]
    current = chain(image, 0, pos)[0]
    older = []
    if any(image[pos:]):
        # The first of the older packets whose successors run on to the zeros at the end.
        for x in range(pos, min(pos + 99, size)):
            places, end = chain(image, x, size)
            if places and not any(image[end:]):
                older = places
                break
    return Snapshot(True, pos, image, [record(image, p) for p in older + current])


def read_whole(conn, blocks):
    """The buffer of `blocks` blocks in one answer, wrapped or not, and its whole records oldest
    first."""
    if blocks > MAX_READ_BLOCKS:
        raise SystemExit("a buffer of %d blocks does not fit one answer (at most %d)" % (blocks, MAX_READ_BLOCKS))
    return layout(conn.request(0, blocks), blocks * BLOCK)


def record(buf, p):
    n = buf[p + 1]
    return (p, buf[p], n, items(buf[p:p + n]))


def items(record):
    out, q = [], 2
    while q + 2 <= len(record):
        size = record[q + 1]
        out.append(int.from_bytes(record[q + 2:q + 2 + size], "little"))
        q += 2 + size
    return out


def print_event(e):
    print(f"EVENT {e.text} pos={e.pos} bits=0x{e.bits:x}", flush=True)


def walk_through(conn, until_wrapped):
    # A set-configuration packet cut in two: the server puts it back together.
    cfg = packet(0x11, item_text("fmTraceBufferSize") + item_text("16"))
    conn.send(cfg[:7])
    time.sleep(0.2)
    conn.send(cfg[7:])
    conn.send(packet(0x14))
    print_event(conn.event())
    print("STARTED", flush=True)
    # A board's run is read once its buffer has wrapped: its records are then the run's latest,
    # whenever the buffer is read, not those of whichever core came first.
    recs = []
    while time.time() < DEADLINE:
        snapshot = read_whole(conn, 16)
        recs = snapshot.records
        if len(recs) >= 4 and (snapshot.wrapped or not until_wrapped):
            break
        time.sleep(0.05)
    print(f"BUFFER wrapped={snapshot.wrapped} records={len(recs)}", flush=True)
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
    # A length byte shorter than the head still ends a command: the start is obeyed.
    conn.send(bytes([0x14, 1]))
    print(f"SHORT_HEAD {conn.wait_event(lambda e: e.text == 'START').text}", flush=True)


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
    malformed = sum(1 for p, _, n, _ in recs if record_length(reader.image, p, len(reader.image)) != n)
    print(f"MALFORMED {malformed}", flush=True)
    print(f"SAME_AS_WHOLE {recs == read_whole(conn, blocks).records}", flush=True)
    conn.send(packet(0x15))
    print_event(conn.wait_event(lambda e: e.text == "STOP"))


def main():
    port = int(sys.argv[1])
    conn = Connection(port)
    if len(sys.argv) > 3 and sys.argv[2] == "--capture":
        capture(conn, int(sys.argv[3]), [int(a, 0) for a in sys.argv[4:6]] if len(sys.argv) > 5 else None)
    else:
        walk_through(conn, sys.argv[2:3] == ["--wrapped"])
    conn.close()
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
