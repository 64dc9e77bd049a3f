#!/usr/bin/env python3
"""A debugger drives the board's OLZC DMA unit, which no bus row maps, through the display
processor's register groups "ADU:DS" and "ADU:AES" (writes with a bus write's effects): it
programs a 64 x 16 ABGR_8888 frame, writes DS_CONFIG_VALID, lets the simulation run for a microsecond and reads the interrupt registers,
reads the output area through the first core's memory before and after, and the
distributor's level of shared input 70 before and after the clears. Prints one line per
step."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

port = int(sys.argv[1])
OUT = 0x08080000


d = Session(port, "client.adu")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})


def instance(suffix):
    found = [e for e in listed if e["instName"].endswith(suffix)]
    return found[0]["instId"] if found else None


dpu = instance("css.display_processor")
core = instance("css.cluster0.cpu0")
regs = {}
for group in ("ADU", "ADU:DS", "ADU:AES"):
    for r in d.call("resource_getList", {"instId": dpu, "group": group}):
        regs[r["name"]] = r["rscId"]
print("registers", all(n in regs for n in ("ADU_IRQ_STATUS", "DS_CONFIG_VALID", "AES_OUT_P0_PTR_LOW")))


def write(name, value):
    d.call("resource_write", {"instId": dpu, "rscIds": [regs[name]], "data": [value]})


def read(name):
    return d.call("resource_read", {"instId": dpu, "rscIds": [regs[name]]})["data"][0]


def output():
    got = d.call("memory_read", {"instId": core, "spaceId": 0, "address": OUT, "byteWidth": 8, "count": 32})
    return got.get("data") if isinstance(got, dict) else got


before = output()
print("DS_AXI_CONTROL", hex(read("DS_AXI_CONTROL")))
for name, value in (("DS_CONTROL", 1), ("DS_FORMAT", 9), ("DS_IN_SIZE", 16 << 16 | 64),
                    ("DS_IN_P0_PTR_LOW", 0x08000000), ("DS_IN_P0_STRIDE", 256), ("DS_IRQ_MASK", 0x304),
                    ("AES_FORMAT", 5), ("AES_IN_HSIZE", 64), ("AES_IN_VSIZE", 16),
                    ("AES_OUT_P0_PTR_LOW", OUT), ("AES_IRQ_MASK", 0xF)):
    write(name, value)
write("DS_CONFIG_VALID", 1)
print("DS_CONFIG_VALID", hex(read("DS_CONFIG_VALID")))
# Accepted at once; the frame runs on the unit's thread once the simulation runs.
print("accepted", hex(read("DS_IRQ_RAW_STATUS")), hex(read("AES_IRQ_RAW_STATUS")))
start = d.call("simulationTime_get", {})["ticks"]
d.call("simulationTime_run", {})
end = time.monotonic() + 30
while d.call("simulationTime_get", {})["ticks"] < start + 1000000 and time.monotonic() < end:
    time.sleep(0.02)
d.call("simulationTime_stop", {})
while d.call("simulationTime_get", {})["running"] and time.monotonic() < end:
    time.sleep(0.02)
print("DS_IRQ_RAW_STATUS", hex(read("DS_IRQ_RAW_STATUS")))
print("AES_IRQ_RAW_STATUS", hex(read("AES_IRQ_RAW_STATUS")))
print("ADU_IRQ_STATUS", hex(read("ADU_IRQ_STATUS")))
print("ADU_STATUS", hex(read("ADU_STATUS")))
print("output written", before is not None and output() != before)
# irq1_adu_out drives the distributor's shared input 70: bit 6 of the levels of inputs 64 to 95.
levels = d.call("memory_read", {"instId": core, "spaceId": 0, "address": 0x30000208, "byteWidth": 4, "count": 1})
print("spi70", bool(levels["data"][0] & 0x40) if isinstance(levels, dict) and levels.get("data") else levels)
write("DS_IRQ_CLEAR", 0x304)
write("AES_IRQ_CLEAR", 0xF)
levels = d.call("memory_read", {"instId": core, "spaceId": 0, "address": 0x30000208, "byteWidth": 4, "count": 1})
print("spi70 after clear", bool(levels["data"][0] & 0x40) if isinstance(levels, dict) and levels.get("data") else levels)
print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
