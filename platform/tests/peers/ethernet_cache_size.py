#!/usr/bin/env python3
"""A debugger reading back the board's ethernet controller's packet memory size through the
platform's debug server: the cache_size parameter and the MIR register (the memory in 2 KiB
units, in both bytes), then ends the simulation. Prints:
  cache_size <value> MIR 0x<value>
  shutdown <result>
Argument: the server's port."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

CONTROLLER = "component.Quorvel_Top.board.smsc_91c111"


d = Session(int(sys.argv[1]), "client.eth")
d.call("simulation_waitForInstantiation", {})
inst = d.call("instanceRegistry_getInstanceInfoByName", {"instId": 0, "instName": CONTROLLER})["instId"]
resources = {r["name"]: r["rscId"] for r in d.call("resource_getList", {"instId": inst})}


def read(name):
    return d.call("resource_read", {"instId": inst, "rscIds": [resources[name]]})["data"][0]


print("cache_size", read("cache_size"), "MIR", hex(read("MIR")))
print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
