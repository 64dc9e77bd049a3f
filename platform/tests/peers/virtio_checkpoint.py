#!/usr/bin/env python3
"""A checkpoint of the board saved through the debug server in the middle of virtio block
traffic, and restored in a new process where the traffic completes. The core program
(virtio_block_core.s, assembled to ELF) writes eight sectors of IMAGE; the debugger stops it at
its request_done breakpoint after the fourth request, saves every instance into WORK/saved and
ends the run; a second platform restores it. Usage: virtio_checkpoint.py BUILD ELF IMAGE WORK.

Prints "stopped after N", "saved FAILURES", "first run SECTORS" (the sectors the image holds
then), for each legacy virtio device "NAME stream MEMBERS queue MEMBERS" (of its saved stream and
of its first queue), the restored run's exit status and output lines, and "image SECTORS" at the end."""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_platform import Client, Platform  # noqa: E402
from oniv_frames import frame, read_json_frame  # noqa: E402

build, elf, image, work = sys.argv[1:5]
saved = os.path.join(work, "saved")
os.makedirs(saved, exist_ok=True)
REQUEST_DONE = 0x08000008
STOP_AFTER = 4
settings = ["-f", os.path.join(build, "bin", "board_demo.params"),
            "-a", "css.cluster0.cpu0=" + elf, "-C", "board.virtioblockdevice.image_path=" + image]


def written_sectors():
    """The sectors of the image that hold their request's words."""
    with open(image, "rb") as f:
        data = f.read(8 * 512)
    return [k for k in range(8)
            if list(struct.unpack_from("<128I", data, k * 512)) == [0xB10C0000 + k * 256 + i for i in range(128)]]


def wait_event(c, func):
    """The next event `func`; the client's socket timeout ends a wait that never ends."""
    while True:
        for i, msg in enumerate(c.events):
            if msg["method"] == func:
                return c.events.pop(i)["params"]["fields"]
        msg, c.buf = read_json_frame(c.s, c.buf)
        if "method" in msg:
            if "id" in msg:
                c.s.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))
            c.events.append(msg)


first = Platform(build, settings)
c = Client(first.port, "client.virtio")
c.call("simulation_waitForInstantiation", {})
listed = c.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
core = [e for e in listed if e["instName"].endswith("cluster0.cpu0")][0]["instId"]
src = c.call("event_getEventSource", {"instId": core, "name": "ONIV_BREAKPOINT_HIT"})
c.call("eventStream_create", {"instId": core, "evSrcId": src["evSrcId"], "ecInstId": c.me, "ecFunc": "ec_hit"})
c.call("breakpoint_set", {"instId": core, "type": "code", "address": REQUEST_DONE, "spaceId": 0})
regs = {r["name"]: r["rscId"] for r in c.call("resource_getList", {"instId": core})}
done = 0
for _ in range(STOP_AFTER):
    c.call("simulationTime_run", {})
    wait_event(c, "ec_hit")
    for _ in range(100000):
        if not c.call("simulationTime_get", {})["running"]:
            break
    done = c.call("resource_read", {"instId": core, "rscIds": [regs["R8"]]})["data"][0]
print("stopped after", done)
failed = []
for e in [{"instId": 1, "instName": "engine"}] + listed:
    answer = c.call("checkpoint_save", {"instId": e["instId"], "checkpointDir": saved})
    if answer is not None and answer.get("code") != 57616:  # 57616: the target has no checkpoint
        failed.append((e["instName"], answer))
print("saved", failed)
c.call("simulation_requestShutdown", {})
first.wait()
print("first run", written_sectors())
# The legacy virtio devices' streams hold the device state as members of the stream itself.
for name in ("virtioblockdevice", "virtio_p9"):
    with open(os.path.join(saved, "Quorvel_Top.board.%s-root" % name)) as f:
        stream = json.load(f)
    queues = stream.get("queues") or [{}]
    print(name, "stream", sorted(stream), "queue", sorted(queues[0]))

env = dict(os.environ, SYSTEMC_DISABLE_COPYRIGHT_MESSAGE="1")
second = subprocess.run([os.path.join(build, "bin", "platform")] + settings + ["--restore", saved],
                        capture_output=True, text=True, timeout=90, env=env)
print("restored exit", second.returncode)
for line in second.stdout.splitlines():
    if line.startswith("virtio") or line.startswith("Demo"):
        print(line)
if second.returncode != 0:
    print(second.stderr[-3000:])
print("image", written_sectors())
