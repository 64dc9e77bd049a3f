#!/usr/bin/env python3
"""A debugger reading back the board's ethernet controller's packet memory size through the
platform's debug server: the cache_size parameter and the MIR register (the memory in 2 KiB
units, in both bytes), then ends the simulation. Prints:
  cache_size <value> MIR 0x<value>
  shutdown <result>
Argument: the server's port."""
import json
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

CONTROLLER = "component.Quorvel_Top.board.smsc_91c111"


class Session:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = handshake(self.s)
        self.n = 0
        self.me = self.call("instanceRegistry_registerInstance", {"instId": 0, "instName": "client.eth"})["instId"]

    def call(self, method, params):
        self.n += 1
        ident = (getattr(self, "me", 0) << 32) | self.n
        self.s.sendall(frame({"jsonrpc": "2.0", "id": ident, "method": method, "params": params}))
        while True:
            msg, self.buf = read_json_frame(self.s, self.buf)
            if msg.get("id") == ident and "method" not in msg:
                if "error" in msg:
                    raise SystemExit("%s: %s" % (method, json.dumps(msg["error"])))
                return msg["result"]
            if "method" in msg and "id" in msg:  # a synchronous event: answered
                self.s.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))


d = Session(int(sys.argv[1]))
d.call("simulation_waitForInstantiation", {})
inst = d.call("instanceRegistry_getInstanceInfoByName", {"instId": 0, "instName": CONTROLLER})["instId"]
resources = {r["name"]: r["rscId"] for r in d.call("resource_getList", {"instId": inst})}


def read(name):
    return d.call("resource_read", {"instId": inst, "rscIds": [resources[name]]})["data"][0]


print("cache_size", read("cache_size"), "MIR", hex(read("MIR")))
print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
