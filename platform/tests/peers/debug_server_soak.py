#!/usr/bin/env python3
"""The debug server of a running board under many clients: rounds of 50 clients over TCP
(OnivJson frames), WebSocket and HTTP that register, list the instances, read registers and
memory, subscribe to an event and leave; a third of them in the middle of a call, some without
closing (a reset, no WebSocket close). Usage: debug_server_soak.py BUILD_DIR [SECONDS].

Prints per round what was answered, then the process's descriptors, threads and resident
memory at the start and at the end."""
import base64
import http.client
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_platform import Platform, demo_settings  # noqa: E402
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

build = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
CLIENTS = 50
MIN_ROUNDS = 3
MAX_ROUNDS = 200
MARK = 0x08100000


def request(ident, method, params):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}


def reset(sock):
    """Gone without closing: the peer sees a reset, not an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Tcp:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = handshake(self.s)

    def send(self, msg):
        self.s.sendall(frame(msg))

    def receive(self):
        msg, self.buf = read_json_frame(self.s, self.buf)
        return msg


class WebSocket:
    """A minimal client of RFC 6455: masked text frames out, unmasked frames in."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Protocol: OnivJson\r\n\r\n" % (port, key)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.s.recv(4096)
            if not chunk:
                raise OSError("closed in the handshake")
            data += chunk
        head, self.buf = data.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise OSError("refused: " + head.decode(errors="replace"))

    def send(self, msg):
        body = json.dumps(msg).encode()
        mask = os.urandom(4)
        n = len(body)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(body)))

    def need(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise OSError("closed early")
            self.buf += chunk

    def receive(self):
        while True:
            self.need(2)
            op, n = self.buf[0] & 0x0F, self.buf[1] & 0x7F
            at = 2
            if n == 126:
                self.need(4)
                n, at = struct.unpack(">H", self.buf[2:4])[0], 4
            elif n == 127:
                self.need(10)
                n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
            self.need(at + n)
            body, self.buf = self.buf[at:at + n], self.buf[at + n:]
            if op == 1:
                return json.loads(body)
            if op == 8:
                raise OSError("closed by the server")

    def close(self):
        self.s.sendall(bytes([0x88, 0x82]) + b"\0\0\0\0" + struct.pack(">H", 1000))
        self.s.close()


class Session:
    """One client's calls with ids of its own instance; events answered and counted."""

    def __init__(self, link, name):
        self.link = link
        link.send(request(1, "instanceRegistry_registerInstance", {"instId": 0, "instName": name}))
        self.me = self.answer(1)["result"]["instId"]
        self.n = 1
        self.events = 0

    def answer(self, ident):
        while True:
            msg = self.link.receive()
            if msg.get("id") == ident and "method" not in msg:
                return msg
            if "method" in msg:
                self.events += 1
                if "id" in msg:
                    self.link.send({"jsonrpc": "2.0", "id": msg["id"], "result": None})

    def send(self, method, params):
        self.n += 1
        ident = (self.me << 32) | self.n
        self.link.send(request(ident, method, params))
        return ident

    def call(self, method, params):
        got = self.answer(self.send(method, params))
        if "result" not in got:
            raise RuntimeError("%s: %s" % (method, json.dumps(got.get("error"))))
        return got["result"]


def http_call(port, ident, method, params, cut=False):
    if cut:
        # The headers and half the body, then gone.
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        body = json.dumps(request(ident, method, params)).encode()
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                  % len(body) + body[:len(body) // 2])
        reset(s)
        return None
    h = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        h.request("POST", "/", json.dumps(request(ident, method, params)), {"Content-Type": "application/json"})
        got = json.loads(h.getresponse().read())
    finally:
        h.close()
    if got.get("id") != ident or "result" not in got:
        raise RuntimeError("%s: %s" % (method, json.dumps(got)))
    return got["result"]


class Board:
    """What every client reads: a core, a UART and a RAM, found once."""

    def __init__(self, port):
        link = Tcp(port)
        s = Session(link, "client.soak_setup")
        s.call("simulation_waitForInstantiation", {})
        listed = {e["instName"]: e["instId"] for e in s.call("instanceRegistry_getList",
                                                              {"instId": 0, "prefix": "component"})}
        self.core = listed["component.Quorvel_Top.css.cluster0.cpu0"]
        self.uart = listed["component.Quorvel_Top.board.uart0"]
        self.regs, self.slots = {}, {}
        for i in (self.core, self.uart):
            resources = s.call("resource_getList", {"instId": i})
            self.regs[i] = [r["rscId"] for r in resources]
            # What a read of them all answers: a text per string, a word per 64 bits of a number.
            self.slots[i] = sum(1 if r.get("type") == "string" else -(-r.get("bitWidth", 0) // 64) for r in resources)
        link.s.close()


def work(session, board, leave_mid_call):
    """Register (done), list, read registers and memory, subscribe; True when all was answered."""
    s = session
    listed = s.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
    if len(listed) < 100:
        raise RuntimeError("listed %d instances" % len(listed))
    if leave_mid_call:
        s.send("resource_read", {"instId": board.core, "rscIds": board.regs[board.core]})
        s.send("memory_read", {"instId": board.core, "spaceId": 0, "address": MARK, "byteWidth": 8, "count": 64})
        return True
    for inst in (board.core, board.uart):
        got = s.call("resource_read", {"instId": inst, "rscIds": board.regs[inst]})
        if len(got["data"]) + len(got.get("strings", [])) != board.slots[inst]:
            raise RuntimeError("resource_read %s" % json.dumps(got)[:200])
    got = s.call("memory_read", {"instId": board.core, "spaceId": 0, "address": 0x08000000, "byteWidth": 8,
                                 "count": 64})
    if len(got["data"]) != 64:
        raise RuntimeError("memory_read %s" % json.dumps(got)[:200])
    src = s.call("event_getEventSource", {"instId": 1, "name": "ONIV_SIMULATION_TIME_EVENT"})
    stream = s.call("eventStream_create", {"instId": 1, "evSrcId": src["evSrcId"], "ecInstId": s.me,
                                           "ecFunc": "ec_time"})
    s.call("eventStream_destroy", {"instId": 1, "esId": stream})
    s.call("eventStream_create", {"instId": 1, "evSrcId": src["evSrcId"], "ecInstId": s.me, "ecFunc": "ec_time"})
    return True


def client(port, board, index, round_no, results):
    kind = ("tcp", "websocket", "http")[index % 3]
    leave_mid_call = index % 3 == round_no % 3          # a third of them, a different third each round
    unclosed = index % 5 == 0                           # some leave without closing
    name = "client.soak_%d_%d" % (round_no, index)
    try:
        if kind == "http":
            ident = 0x100 + index
            me = http_call(port, ident, "instanceRegistry_registerInstance", {"instId": 0, "instName": name})
            listed = http_call(port, ident, "instanceRegistry_getList", {"instId": 0, "prefix": "component"})
            if len(listed) < 100:
                raise RuntimeError("listed %d" % len(listed))
            if leave_mid_call:
                http_call(port, ident, "resource_read", {"instId": board.core, "rscIds": board.regs[board.core]},
                          cut=True)
            else:
                got = http_call(port, ident, "resource_read", {"instId": board.uart, "rscIds": board.regs[board.uart]})
                if len(got["data"]) + len(got.get("strings", [])) != board.slots[board.uart]:
                    raise RuntimeError("resource_read")
                got = http_call(port, ident, "memory_read", {"instId": board.core, "spaceId": 0,
                                                             "address": 0x08000000, "byteWidth": 8, "count": 64})
                if len(got["data"]) != 64:
                    raise RuntimeError("memory_read")
                if "instId" not in me:
                    raise RuntimeError("registered %s" % json.dumps(me))
            results[index] = "ok"
            return
        link = Tcp(port) if kind == "tcp" else WebSocket(port)
        work(Session(link, name), board, leave_mid_call)
        if unclosed or leave_mid_call:
            reset(link.s)
        elif kind == "websocket":
            link.close()
        else:
            link.s.close()
        results[index] = "ok"
    except Exception as e:  # noqa: BLE001 - every failure is reported, none is fatal to the soak
        results[index] = "%s %s: %s" % (kind, type(e).__name__, e)


def usage(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid)), rss


def sim_ticks(port):
    link = Tcp(port)
    try:
        return Session(link, "client.soak_time").call("simulationTime_get", {})
    finally:
        link.s.close()


# Under the address sanitizer freed memory waits in a quarantine of up to 256 MB before it is
# reused, so resident memory swings by megabytes from round to round. Without the quarantine a
# client that leaves memory behind still shows as growth (and the leak checker sees it at exit).
if "ASAN_OPTIONS" in os.environ:
    os.environ["ASAN_OPTIONS"] += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
# The board runs on past the demo's end: its UART no longer ends the run.
board_process = Platform(build, demo_settings(build) + ["-R", "-C", "board.uart0.shutdown_tag="])
port, pid = board_process.port, board_process.proc.pid
board = Board(port)
time.sleep(0.5)
start = usage(pid)
print("start fds %d threads %d" % start[:2])
failures, rss, ticks = [], [], [sim_ticks(port)["ticks"]]
end = time.monotonic() + SECONDS
rounds = 0
# At least MIN_ROUNDS however slow a loaded host makes them; then rounds until the time is up.
while (rounds < MIN_ROUNDS or time.monotonic() < end) and rounds < MAX_ROUNDS:
    results = [None] * CLIENTS
    threads = [threading.Thread(target=client, args=(port, board, i, rounds, results)) for i in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    failures += ["round %d client %d: %s" % (rounds, i, r) for i, r in enumerate(results) if r != "ok"]
    now = sim_ticks(port)
    ticks.append(now["ticks"])
    # Each round is measured once the server has let its clients go, as the end is: a sample
    # taken while some of their connections still close would swing by what they hold.
    settle = time.monotonic() + 30
    while time.monotonic() < settle and usage(pid)[:2] > start[:2]:
        time.sleep(0.05)
    rss.append(usage(pid)[2])
    rounds += 1

print("rounds", rounds, rounds >= MIN_ROUNDS)
print("failures", len(failures))
for f in sorted(set(f.split(": ", 1)[1] for f in failures))[:20]:
    print(" ", f)
print("time advanced every round", all(b > a for a, b in zip(ticks, ticks[1:])))
# Descriptors and threads of the clients that left are given back; a bounded wait for the
# server to notice the last of them (the bound only catches a hang).
deadline = time.monotonic() + 60
while time.monotonic() < deadline and usage(pid)[:2] > start[:2]:
    time.sleep(0.2)
final = usage(pid)
print("end fds %d threads %d" % final[:2])
print("fds held", final[0] <= start[0], "threads held", final[1] <= start[1])
# Resident memory over the second half of the rounds (the first ones warm the server's
# buffers up): flat but for noise, where a client that left behind even a few hundred bytes
# would make it climb round by round.
half = rss[len(rss) // 2:]
if "ASAN_OPTIONS" in os.environ:
    # The sanitizer's allocator makes resident memory swing by megabytes from sample to sample
    # even without the quarantine, so a climb shows as the later rounds' median rising above the
    # earlier ones'; what a client leaks outright the leak checker reports at exit.
    third = max(1, len(half) // 3)
    growth = sorted(half[-third:])[third // 2] - sorted(half[:third])[third // 2]
    bound = 4096
else:
    growth = max(half) - half[0]
    bound = max(1024, 8 * len(half))
print("rss KiB first %d half %d last %d max %d" % (rss[0], half[0], rss[-1], max(rss)))
print("rss steady", growth <= bound)
print("rss by round", " ".join(str(r - rss[0]) for r in rss[::max(1, len(rss) // 12)]))
fds = os.listdir("/proc/%d/fd" % pid)
if final[0] > start[0]:
    print("open", sorted(os.readlink("/proc/%d/fd/%s" % (pid, f)) for f in fds))
link = Tcp(port)
last = Session(link, "client.soak_end")
print("clients left registered", len(last.call("instanceRegistry_getList", {"instId": 0, "prefix": "client.soak_"})))
last.call("simulation_requestShutdown", {})
print("exit", board_process.wait())
