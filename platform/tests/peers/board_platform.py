"""The real platform as a child of a python peer, serving debuggers on a port it takes itself,
and an OnivJson client of it. Shared by the whole-board checkpoint and the debug-server soak."""
import json
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

# A range of its own, below the host's ephemeral ports: the platform binds the first free port
# itself, so no neighbour can take it between a probe and the bind.
PORT_RANGE = "%d:22999" % (21000 + os.getpid() % 1500)
LISTENING = "Oniv server started listening to port "


def demo_settings(build):
    return ["-f", os.path.join(build, "bin", "board_demo.params"),
            "-a", "css.cluster0.cpu0=" + os.path.join(build, "bin", "board_demo.elf")]


class Platform:
    """A platform started with -I; its output is drained all along into `out` and `err`."""

    def __init__(self, build, args, wait=60, env=None):
        env = dict(os.environ if env is None else env, SYSTEMC_DISABLE_COPYRIGHT_MESSAGE="1")
        self.proc = subprocess.Popen([os.path.join(build, "bin", "platform"), "-I", "-p",
                                      "--oniv-port-range", PORT_RANGE] + args,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out, self.err = [], []
        self.port = None
        self.ready = threading.Event()
        for stream, keep in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self.drain, args=(stream, keep), daemon=True).start()
        if not self.ready.wait(wait):
            self.kill()
            raise SystemExit("no debug server: " + self.text())

    def drain(self, stream, keep):
        for raw in stream:
            line = raw.decode(errors="replace")
            keep.append(line)
            if line.startswith(LISTENING):
                self.port = int(line[len(LISTENING):])
                self.ready.set()
        self.ready.set()

    def text(self):
        return "".join(self.out) + "".join(self.err)

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise SystemExit("platform did not end: " + self.text()[-2000:])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Client:
    """Requests with ids of our own instance; events answered and kept."""

    def __init__(self, port, name, timeout=30):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = handshake(self.s)
        self.events = []
        self.s.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                              "params": {"instId": 0, "instName": name}}))
        reg, self.buf = read_json_frame(self.s, self.buf)
        self.me = reg["result"]["instId"]
        self.n = 1

    def send(self, method, params):
        self.n += 1
        ident = (self.me << 32) | self.n
        self.s.sendall(frame({"jsonrpc": "2.0", "id": ident, "method": method, "params": params}))
        return ident

    def call(self, method, params):
        ident = self.send(method, params)
        while True:
            msg, self.buf = read_json_frame(self.s, self.buf)
            if msg.get("id") == ident and "method" not in msg:
                return msg.get("result", msg.get("error"))
            if "method" in msg:
                if "id" in msg:
                    self.s.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))
                self.events.append(msg)

    def close(self):
        self.s.close()


def run_until(client, ticks, bound=60):
    """Runs the simulation until its time reaches `ticks` (ps), then stops it."""
    client.call("simulationTime_run", {})
    end = time.monotonic() + bound
    while client.call("simulationTime_get", {})["ticks"] < ticks:
        if time.monotonic() > end:
            raise SystemExit("simulated time did not reach %d" % ticks)
        time.sleep(0.02)
    # The stop is asked for here and taken by the simulation thread at its next
    # synchronisation point.
    client.call("simulationTime_stop", {})
    while True:
        now = client.call("simulationTime_get", {})
        if not now["running"]:
            return now
        if time.monotonic() > end:
            raise SystemExit("the simulation did not stop")
        time.sleep(0.02)
