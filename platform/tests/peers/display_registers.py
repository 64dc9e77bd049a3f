#!/usr/bin/env python3
"""A debugger of the board's display processor through the platform's debug server: lists its
register groups, reads GLB_CORE_ID of the group "GCU" and PERIPHERAL_ID_0 of "PERIPHERAL",
writes GCU_IRQ_MASK (kept within its defined bits, as a bus write is) and reads it back, then
ends the run. Prints one line per step."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

port = int(sys.argv[1])


d = Session(port, "client.display")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
dpu = [e for e in listed if e["instName"].endswith("css.display_processor")]
print("instance", dpu[0]["instName"] if dpu else None)
inst = dpu[0]["instId"]
groups = d.call("resource_getListOfResourceGroups", {"instId": inst})
names = [g["name"] for g in groups]
# One group per block, in offset order, before the debug interface's own groups.
blocks = names[:names.index("ADU:ADU_TRUSTED") + 1] if "ADU:ADU_TRUSTED" in names else names
print("groups", len(blocks), blocks[0], blocks[-1])


def find(group, name):
    for r in d.call("resource_getList", {"instId": inst, "group": group}):
        if r["name"] == name:
            return r["rscId"]
    return None


core_id = find("GCU", "GLB_CORE_ID")
print("GLB_CORE_ID", hex(d.call("resource_read", {"instId": inst, "rscIds": [core_id]})["data"][0]))
pid = find("PERIPHERAL", "PERIPHERAL_ID_0")
print("PERIPHERAL_ID_0", hex(d.call("resource_read", {"instId": inst, "rscIds": [pid]})["data"][0]))
mask = find("GCU", "GCU_IRQ_MASK")
d.call("resource_write", {"instId": inst, "rscIds": [mask], "data": [0xFFFFFFFF]})
print("GCU_IRQ_MASK", hex(d.call("resource_read", {"instId": inst, "rscIds": [mask]})["data"][0]))
print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
