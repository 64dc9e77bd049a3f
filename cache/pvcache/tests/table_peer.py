#!/usr/bin/env python3
"""A debugger over TCP that lists a cache's tables, reads row 3 of "Cache Content" and asks
for rows past its end: from the last row on, and from past the end."""
import json
import socket
import sys

sys.path.insert(0, sys.argv[3])
from oniv_frames import call, handshake

port = int(sys.argv[1])
cache = int(sys.argv[2])



with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
    buf = handshake(s)
    reg, buf = call(s, buf, {"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                             "params": {"instId": 0, "instName": "client.tables", "channelId": 0}})
    me = reg["result"]["instId"]
    listed, buf = call(s, buf, {"jsonrpc": "2.0", "id": (me << 32) | 1, "method": "table_getList",
                                "params": {"instId": cache}})
    print("tables", json.dumps([t["name"] for t in listed["result"]]))
    read, buf = call(s, buf, {"jsonrpc": "2.0", "id": (me << 32) | 2, "method": "table_read",
                              "params": {"instId": cache, "tableId": 0, "index": 3, "count": 1}})
    row = read["result"]["data"][0]["row"]
    print("row", read["result"]["data"][0]["index"],
          json.dumps({k: row[k] for k in ("Set", "Valid", "Way", "PAddr")}))
    over, buf = call(s, buf, {"jsonrpc": "2.0", "id": (me << 32) | 3, "method": "table_read",
                              "params": {"instId": cache, "tableId": 0, "index": 3, "count": 2}})
    print("running past the end", over["error"]["code"], over["error"]["message"], "result" in over)
    past, buf = call(s, buf, {"jsonrpc": "2.0", "id": (me << 32) | 4, "method": "table_read",
                              "params": {"instId": cache, "tableId": 0, "index": 4}})
    print("past the end", past["error"]["code"])
