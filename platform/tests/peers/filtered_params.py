#!/usr/bin/env python3
"""A debugger's view of children whose parent filters their parameters: lists the parameters of
the given instances as the platform's debug server publishes them, then writes the given integer
parameter out of its range on both sides and reads it back. Prints one line per step:
  params <instance> <name>,<name>,...
  range <instance>.<name> <min> <max> <default>
  wrote <value> read <value>
Arguments: port, the integer parameter as <instance>:<name>, then the instances to list."""
import json
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

port = int(sys.argv[1])
written_instance, written_name = sys.argv[2].split(":")
instances = sys.argv[3:]
PREFIX = "component.Quorvel_Top."


class Session:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = handshake(self.s)
        self.n = 0
        self.me = self.call("instanceRegistry_registerInstance", {"instId": 0, "instName": "client.filters"})["instId"]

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

    def inst(self, name):
        return self.call("instanceRegistry_getInstanceInfoByName", {"instId": 0, "instName": PREFIX + name})["instId"]

    def parameters(self, inst):
        """The resources of the parameters group, by name."""
        listed = self.call("resource_getList", {"instId": inst})
        return {r["name"]: r for r in listed if "parameterInfo" in r}


d = Session()
d.call("simulation_waitForInstantiation", {})
for name in instances:
    print("params", name, ",".join(sorted(d.parameters(d.inst(name)))))
inst = d.inst(written_instance)
param = d.parameters(inst)[written_name]
info = param["parameterInfo"]
print("range", written_instance + "." + written_name, info["min"][0], info["max"][0], info["defaultData"][0])
for value in (1 << 40, (1 << 64) - 5):
    d.call("resource_write", {"instId": inst, "rscIds": [param["rscId"]], "data": [value]})
    got = d.call("resource_read", {"instId": inst, "rscIds": [param["rscId"]]})["data"][0]
    print("wrote", value, "read", got)
print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
