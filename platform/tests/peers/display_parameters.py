#!/usr/bin/env python3
"""A debugger of the board's display processor through the platform's debug server: reads the
given parameters back, counts the register groups and reads LPU 0's layer 2 LAYER_INFO, then
ends the run. Prints one line per step:
  param <name> <value>
  groups <count>
  LAYER_INFO <group> <value>
Arguments: port, then the parameter names."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

port = int(sys.argv[1])
names = sys.argv[2:]

d = Session(port, "client.display_parameters")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
inst = [e for e in listed if e["instName"].endswith("css.display_processor")][0]["instId"]
params = {r["name"]: r for r in d.call("resource_getList", {"instId": inst}) if "parameterInfo" in r}
for name in names:
    value = d.call("resource_read", {"instId": inst, "rscIds": [params[name]["rscId"]]})["data"][0]
    print("param", name, hex(value))
groups = [g["name"] for g in d.call("resource_getListOfResourceGroups", {"instId": inst})]
blocks = groups[:groups.index("ADU:ADU_TRUSTED") + 1]
print("groups", len(blocks))
for r in d.call("resource_getList", {"instId": inst, "group": "LPU_0:Layer_2"}):
    if r["name"].endswith("_LAYER_INFO"):
        value = d.call("resource_read", {"instId": inst, "rscIds": [r["rscId"]]})["data"][0]
        print("LAYER_INFO", r["name"], hex(value))
print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
