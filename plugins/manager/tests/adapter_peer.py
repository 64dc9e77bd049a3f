#!/usr/bin/env python3
"""A debugger of one component over OnivJson frames: its memory spaces, the program's bytes,
a word written and read back, a write whose data is short, and its registers. With a third
argument "registers", only its resource groups and each group's registers with their values."""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

port, inst = int(sys.argv[1]), int(sys.argv[2])
with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
    buf = handshake(s)
    s.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                     "params": {"instId": 0, "instName": "client.adapter_peer"}}))
    reg, buf = read_json_frame(s, buf)
    base = reg["result"]["instId"] << 32
    n = [1]

    def call(method, **params):
        global buf
        n[0] += 1
        params["instId"] = inst
        s.sendall(frame({"jsonrpc": "2.0", "id": base | n[0], "method": method, "params": params}))
        while True:
            msg, buf = read_json_frame(s, buf)
            if msg.get("id") == base | n[0]:
                return msg

    if len(sys.argv) > 3 and sys.argv[3] == "registers":
        for g in call("resource_getListOfResourceGroups")["result"]:
            regs = call("resource_getList", group=g["name"])["result"]
            values = call("resource_read", rscIds=[r["rscId"] for r in regs])["result"]["data"]
            print("group", g["name"], [r["name"] for r in regs], [hex(v) for v in values])
        sys.exit(0)
    print("spaces", call("memory_getMemorySpaces")["result"])
    got = call("memory_read", spaceId=0, address=0, byteWidth=1, count=16)["result"]
    print("program", [hex(w) for w in got["data"]])
    print("write", call("memory_write", spaceId=0, address=32, byteWidth=4, count=1, data=[0xDEADBEEF])["result"])
    print("readback", [hex(w) for w in call("memory_read", spaceId=0, address=32, byteWidth=4, count=1)["result"]["data"]])
    print("short", call("memory_write", spaceId=0, address=0, byteWidth=8, count=2, data=[1])["error"]["code"])
    regs = call("resource_getList", group="Core")["result"]
    values = call("resource_read", rscIds=[r["rscId"] for r in regs])["result"]["data"]
    print("registers", [r["name"] for r in regs], [hex(v) for v in values])
