#!/usr/bin/env python3
"""Register breakpoints of the board's virtio block device, hit by the core's own bus writes of
QueueNotify, against the engine's real run control. The core program (virtio_block_core.s)
notifies the queue once for each of its eight sector writes. Usage:
virtio_register_breakpoint.py BUILD ELF IMAGE.

A breakpoint that stops: the run ends at a hit with the engine's time stopped and the traffic
midway ("run 0 running False midway True"). Its delete leaves the lists but the device keeps no
delete of its own, so the answer is a refusal and the id stays taken. Set again with dontStop: one
run reports every remaining notify, eight hits in all, and the core writes all eight sectors and
ends the demo.
Each hit's fields are printed as the debugger received them."""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_platform import Client, Platform  # noqa: E402
from oniv_frames import frame, read_json_frame  # noqa: E402

build, elf, image = sys.argv[1:4]
settings = ["-f", os.path.join(build, "bin", "board_demo.params"),
            "-a", "css.cluster0.cpu0=" + elf, "-C", "board.virtioblockdevice.image_path=" + image]


def next_event(c):
    """The next event callback; the client's socket timeout ends a wait that never ends."""
    while not c.events:
        msg, c.buf = read_json_frame(c.s, c.buf)
        if "method" in msg:
            if "id" in msg:
                c.s.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))
            c.events.append(msg)
    return c.events.pop(0)


def stopped(c):
    """The engine's run state, once it has taken the stop (bounded: a stop never taken hangs)."""
    for _ in range(2000):
        now = c.call("simulationTime_get", {})
        if "running" not in now:
            return "no time: %s" % now
        if not now["running"]:
            return "running False"
        time.sleep(0.01)
    return "running True"


def written_sectors():
    with open(image, "rb") as f:
        data = f.read(8 * 512)
    return [k for k in range(8)
            if list(struct.unpack_from("<128I", data, k * 512)) == [0xB10C0000 + k * 256 + i for i in range(128)]]


def fields(f):
    return " ".join("%s=%s" % (k, f[k]) for k in sorted(f))


p = Platform(build, settings)
c = Client(p.port, "client.virtio_bpt")
c.call("simulation_waitForInstantiation", {})
listed = c.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
dev = [e for e in listed if e["instName"].endswith("virtioblockdevice")][0]["instId"]
src = c.call("event_getEventSource", {"instId": dev, "name": "ONIV_BREAKPOINT_HIT"})
c.call("eventStream_create", {"instId": dev, "evSrcId": src["evSrcId"], "ecInstId": c.me, "ecFunc": "ec_reg"})
dev_regs = {r["name"]: r["rscId"] for r in c.call("resource_getList", {"instId": dev})}
notify = {"instId": dev, "type": "register", "rscId": dev_regs["QueueNotify"], "rwMode": "w"}
bpt = c.call("breakpoint_set", notify)
print("set", bpt)


def hits(count):
    """The next `count` hit events of the device."""
    got = []
    while len(got) < count:
        e = next_event(c)
        if e["method"] == "ec_reg":
            got.append(e["params"]["fields"])
    return got


# A breakpoint that stops: the run ends with the engine's time stopped, the traffic midway.
c.call("simulationTime_run", {})
first = hits(1)[0]
print("run 0", stopped(c), "midway", len(written_sectors()) < 8)
print("fields", fields(first))
seen = 1 + sum(1 for e in c.events if e["method"] == "ec_reg")
c.events.clear()

# The same with dontStop: one run reports every remaining notify and the core ends the demo,
# which ends the simulation and closes the connection.
gone = c.call("breakpoint_delete", {"instId": dev, "bptId": bpt})
print("delete", gone.get("code") if isinstance(gone, dict) else gone, gone.get("message") if isinstance(gone, dict) else "")
print("set", c.call("breakpoint_set", dict(notify, dontStop=True)))
c.call("simulationTime_run", {})
rest = []
try:
    while True:
        e = next_event(c)
        if e["method"] == "ec_reg":
            rest.append(e["params"]["fields"])
except SystemExit:
    pass
p.wait()
print("run 1 hits", seen + len(rest), "dontStop", bool(rest) and all(f.get("DONTSTOP") is True for f in rest))
print("fields", fields(rest[-1]) if rest else "none")
print("sectors", written_sectors())
