#!/usr/bin/env python3
"""A counter stream that stops the simulation on overflow, on the virtio block device's register
write event, against the engine's real run control. The core program (virtio_block_core.s)
writes the device's registers; the stream's counter starts one below the wrap, so the first
write overflows it. Usage: counter_overflow_stop.py BUILD ELF IMAGE.

Prints the messages the server routed (its -i log) that stop the simulation or carry the
callback, in their order, then the engine's run state once it has taken the stop."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_platform import Client, Platform  # noqa: E402
from oniv_frames import frame, read_json_frame  # noqa: E402

build, elf, image = sys.argv[1:4]
settings = ["-i", "-f", os.path.join(build, "bin", "board_demo.params"),
            "-a", "css.cluster0.cpu0=" + elf, "-C", "board.virtioblockdevice.image_path=" + image]

p = Platform(build, settings)
c = Client(p.port, "client.counter")
c.call("simulation_waitForInstantiation", {})
listed = c.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
dev = [e for e in listed if e["instName"].endswith("virtioblockdevice")][0]["instId"]
src = c.call("event_getEventSource", {"instId": dev, "name": "Virtio_REG_WRITE"})
c.call("eventStream_create", {"instId": dev, "evSrcId": src["evSrcId"], "ecInstId": c.me, "ecFunc": "ec_w",
                              "syncEc": True, "counter": True, "startVal": 2**64 - 1,
                              "counterMode": {"overflowTrace": True, "overflowStopSim": True}})
c.call("simulationTime_run", {})
while True:  # the client's socket timeout ends a wait that never ends
    msg, c.buf = read_json_frame(c.s, c.buf)
    if msg.get("method") == "ec_w":
        c.s.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))
        break
running = True
for _ in range(2000):  # bounded: a stop never taken shows as "running True"
    running = c.call("simulationTime_get", {})["running"]
    if not running:
        break
    time.sleep(0.01)
c.call("simulation_requestShutdown", {})
p.wait()
for line in p.out:
    if "-> framework.SimulationEngine simulationTime_stop(" in line or " ec_w(" in line:
        print(line.split(":", 3)[3].split("(")[0].strip())
print("running", running)
