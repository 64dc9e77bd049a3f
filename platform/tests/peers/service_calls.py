#!/usr/bin/env python3
"""A debugger's calls on the platform's debug server, one answer a line: argv[2] is a JSON array
of [method, params]; a string instId names an instance by its instName. Each answer is printed as
compact JSON: the result, or the error object. The calls begin once the simulation is instantiated."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

session = Session(int(sys.argv[1]), "client.services")
session.call("simulation_waitForInstantiation", {})  # every target registered
ids = {e["instName"]: e["instId"] for e in session.call("instanceRegistry_getList", {"instId": 0})}
for method, params in json.loads(sys.argv[2]):
    if isinstance(params.get("instId"), str):
        params["instId"] = ids.get(params["instId"], 999999)
    print(json.dumps(session.call(method, params), separators=(",", ":")), flush=True)
