#!/usr/bin/env python3
"""A debugger reads and writes css.smmu's product registers through its "TCU Registers" and
"TBU0 Registers" groups: TCU_STATUS and TCU_CFG, then TCU_SCR and TBU0_CTRL written and read
back. Prints one line per step."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

d = Session(int(sys.argv[1]), "client.tlu170")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
smmu = [e for e in listed if e["instName"].endswith("css.smmu")][0]["instId"]
regs = {}
for group in ("TCU Registers", "TBU0 Registers"):
    for r in d.call("resource_getList", {"instId": smmu, "group": group}):
        regs[r["name"]] = r["rscId"]
print("registers", all(n in regs for n in ("TCU_STATUS", "TCU_SCR", "TCU_NODE_CTRL0", "TBU0_CTRL")))


def read(name):
    return d.call("resource_read", {"instId": smmu, "rscIds": [regs[name]]})["data"][0]


def write(name, value):
    d.call("resource_write", {"instId": smmu, "rscIds": [regs[name]], "data": [value]})


print("TCU_STATUS", hex(read("TCU_STATUS")))
print("TCU_CFG", hex(read("TCU_CFG")))
print("TCU_ERRFR", hex(read("TCU_ERRFR")))
write("TCU_SCR", 0xF)
print("TCU_SCR", hex(read("TCU_SCR")))
write("TBU0_CTRL", 0xFF)
print("TBU0_CTRL", hex(read("TBU0_CTRL")))
print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
