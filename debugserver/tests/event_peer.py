#!/usr/bin/env python3
"""A debugger over TCP that subscribes to a model's event source synchronously, tells the
model it is ready, answers the callback it gets and leaves."""
import json
import socket
import sys

from oniv_frames import call, frame, handshake, read_json_frame as read_frame

port = int(sys.argv[1])
model = int(sys.argv[2])



with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
    buf = handshake(s)
    reg, buf = call(s, buf, {"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                             "params": {"instId": 0, "instName": "client.events", "channelId": 0}})
    me = reg["result"]["instId"]
    created, buf = call(s, buf, {"jsonrpc": "2.0", "id": (me << 32) | 1, "method": "eventStream_create",
                                 "params": {"instId": model, "evSrcId": 1, "ecInstId": me, "ecFunc": "ec_S",
                                            "syncEc": True}})
    print("created", json.dumps(created, sort_keys=True))
    s.sendall(frame({"jsonrpc": "2.0", "method": "test_go", "params": {"instId": model}}))
    while True:
        got, buf = read_frame(s, buf)
        if got.get("method") == "ec_S":
            p = got["params"]
            print("callback", json.dumps({"fields": p["fields"], "syncEc": p.get("syncEc"), "esId": p["esId"]},
                                         sort_keys=True))
            s.sendall(frame({"jsonrpc": "2.0", "id": got["id"], "result": None}))
            break
print("left")
