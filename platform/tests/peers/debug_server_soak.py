#!/usr/bin/env python3
"""The debug server of a running board under many clients: rounds of 50 clients over TCP
(OnivJson frames), WebSocket and HTTP that register, list the instances, read registers and
memory, subscribe to an event and leave; a third of them in the middle of a call, some without
closing (a reset, no WebSocket close). Usage: debug_server_soak.py BUILD_DIR [SECONDS].

Prints per round what was answered, then the process's descriptors, threads, the bytes it
holds allocated (heap_in_use.so of the build, preloaded into it) and its resident memory at the
start and at the end."""
import base64
import http.client
import json
import os
import select
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_platform import Platform, demo_settings  # noqa: E402
from oniv_frames import frame, read_json_frame  # noqa: E402

build = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
CLIENTS = 50
MIN_ROUNDS = 3
MAX_ROUNDS = 200
MARK = 0x08100000
CONNECT_ATTEMPTS = 20


def request(ident, method, params):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}


def reset(sock):
    """Gone without closing: the peer sees a reset, not an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def retried(open_link):
    """What a client does when the listener's queue is full: a connection refused, reset or closed
    before it was answered is tried again, a bounded number of times, a little later each time."""
    for attempt in range(CONNECT_ATTEMPTS):
        try:
            return open_link()
        except (ConnectionRefusedError, ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected,
                EOFError):
            if attempt == CONNECT_ATTEMPTS - 1:
                raise
            time.sleep(0.05 * (attempt + 1))


def header_answer(s, request):
    """Sends a first header; the answer's header and what followed it."""
    try:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                raise EOFError("closed in the handshake")
            data += chunk
    except BaseException:
        s.close()
        raise
    return data.split(b"\r\n\r\n", 1)


class Tcp:
    def __init__(self, port):
        def connect():
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            return s, header_answer(s, b"CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n\r\n")[1]
        self.s, self.buf = retried(connect)

    def send(self, msg):
        self.s.sendall(frame(msg))

    def receive(self):
        msg, self.buf = read_json_frame(self.s, self.buf)
        return msg


class WebSocket:
    """A minimal client of RFC 6455: masked text frames out, unmasked frames in."""

    def __init__(self, port):
        key = base64.b64encode(os.urandom(16)).decode()
        upgrade = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Protocol: OnivJson\r\n\r\n" % (port, key)).encode()

        def connect():
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            return (s,) + tuple(header_answer(s, upgrade))
        self.s, head, self.buf = retried(connect)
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
        s = retried(lambda: socket.create_connection(("127.0.0.1", port), timeout=30))
        body = json.dumps(request(ident, method, params)).encode()
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                  % len(body) + body[:len(body) // 2])
        reset(s)
        return None

    def post():
        h = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            h.request("POST", "/", json.dumps(request(ident, method, params)), {"Content-Type": "application/json"})
            return json.loads(h.getresponse().read())
        finally:
            h.close()
    # Tried again only while nothing was answered: a connection the listener never took.
    got = retried(post)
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


class HeapInUse:
    """The bytes the platform holds allocated, told on request by heap_in_use.so preloaded into it
    (platform/tests/peers/heap_in_use.cpp): what its objects hold, whatever pages its allocator
    keeps from its busiest moment."""

    def __init__(self, build):
        self.dir = tempfile.mkdtemp(prefix="vp-soak-heap-")
        self.base = os.path.join(self.dir, "heap")
        for end in (".ask", ".tell"):
            os.mkfifo(self.base + end)
        self.library = os.path.join(build, "platform", "heap_in_use.so")
        self.ask = self.tell = None

    def environment(self):
        env = dict(os.environ, VP_HEAP_IN_USE=self.base)
        # After any library preloaded already (a sanitizer's runtime must stay first).
        env["LD_PRELOAD"] = " ".join(p for p in (env.get("LD_PRELOAD", ""), self.library) if p)
        # glibc's per-thread caches keep freed blocks, which its count takes as in use: without
        # them what it counts is what the process's objects hold.
        env["GLIBC_TUNABLES"] = ":".join(t for t in (env.get("GLIBC_TUNABLES", ""), "glibc.malloc.tcache_count=0") if t)
        if "ASAN_OPTIONS" in env:
            # A dynamic sanitizer runtime (gcc's) would refuse to come after a preloaded library.
            env["ASAN_OPTIONS"] += ":verify_asan_link_order=0"
        return env

    def held(self):
        if self.ask is None:
            try:
                # The platform holds both FIFOs open from its start: neither open waits.
                self.ask = os.open(self.base + ".ask", os.O_WRONLY | os.O_NONBLOCK)
                self.tell = os.open(self.base + ".tell", os.O_RDONLY | os.O_NONBLOCK)
            except OSError as e:
                raise SystemExit("%s is not answering in the platform: %s" % (self.library, e))
        os.write(self.ask, b"?")
        line = b""
        while not line.endswith(b"\n"):
            # A hang guard only.
            if not select.select([self.tell], [], [], 60)[0]:
                raise SystemExit("%s did not answer" % self.library)
            line += os.read(self.tell, 64)
        return int(line)

    def close(self):
        for fd in (self.ask, self.tell):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)


def sim_ticks(port):
    link = Tcp(port)
    try:
        return Session(link, "client.soak_time").call("simulationTime_get", {})
    finally:
        link.s.close()


heap = HeapInUse(build)
# The board runs on past the demo's end: its UART no longer ends the run.
board_process = Platform(build, demo_settings(build) + ["-R", "-C", "board.uart0.shutdown_tag="],
                         env=heap.environment())
port, pid = board_process.port, board_process.proc.pid
board = Board(port)
time.sleep(0.5)
start = usage(pid)
print("start fds %d threads %d" % start[:2])
failures, rss, held, ticks = [], [], [], [sim_ticks(port)["ticks"]]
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
    held.append(heap.held())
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
# What the process holds allocated over the second half of the rounds (the first ones warm the
# server up: its buffers, the TLS library's tables). A window's floor, its smallest sample, is what
# stays; a sample above it caught work still in flight. A client that left even a hundred bytes
# behind would raise the floor by 5 KiB a round, 64 KiB within 13 rounds; the floors of a steady
# server differ by a few KiB. Resident memory is told for the record only: the allocator keeps
# the pages of the busiest moment a round had, so it climbs by megabytes, now and then, whenever
# a round's clients happen to overlap more than before (under load more of them do).
half = held[len(held) // 2:]
third = max(1, len(half) // 3)
growth = min(half[-third:]) - min(half[:third])
print("heap KiB first %d half %d last %d max %d" % tuple(v // 1024 for v in (held[0], half[0], held[-1], max(held))))
print("heap floor rose KiB", growth // 1024)
print("heap held steady", growth <= 64 * 1024)
print("heap by round", " ".join(str((h - held[0]) // 1024) for h in held[::max(1, len(held) // 12)]))
print("rss KiB first %d last %d max %d" % (rss[0], rss[-1], max(rss)))
print("rss by round", " ".join(str(r - rss[0]) for r in rss[::max(1, len(rss) // 12)]))
fds = os.listdir("/proc/%d/fd" % pid)
if final[0] > start[0]:
    print("open", sorted(os.readlink("/proc/%d/fd/%s" % (pid, f)) for f in fds))
link = Tcp(port)
last = Session(link, "client.soak_end")
print("clients left registered", len(last.call("instanceRegistry_getList", {"instId": 0, "prefix": "client.soak_"})))
last.call("simulation_requestShutdown", {})
print("exit", board_process.wait())
heap.close()
