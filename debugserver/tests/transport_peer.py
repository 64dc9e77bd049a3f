#!/usr/bin/env python3
"""A debugger over TCP: registers, then lists the instances, over OnivJson frames, OnivU64Json
answers, HTTP and WebSocket."""
import asyncio
import json
import socket
import struct
import sys

from oniv_frames import frame, post, read_header, read_http, read_json_frame, read_to_close
from oniv_frames import handshake as connect

port = int(sys.argv[1])
mode = sys.argv[2]

REGISTER = {"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
            "params": {"instId": 0, "instName": "client.py_" + mode, "channelId": 99}}


def listing(inst_id):
    return {"jsonrpc": "2.0", "id": (inst_id << 32) | 2, "method": "instanceRegistry_getList",
            "params": {"instId": 0, "prefix": ""}}


if mode == "onivjson":
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivJson")
        # Garbage before the frame is skipped; the frame is split over two sends.
        f = b"garbage!" + frame(REGISTER)
        s.sendall(f[:15])
        s.sendall(f[15:])
        reg, buf = read_json_frame(s, buf)
        print("registered", json.dumps(reg, sort_keys=True))
        # One malformed frame costs only itself: it is dropped unanswered, and the next is read.
        s.sendall(b"OnivJson:5:{bad}\n" + frame(listing(reg["result"]["instId"])))
        lst, buf = read_json_frame(s, buf)
        print("listed", json.dumps(lst, sort_keys=True))
        # Plug-ins are not loaded for callers outside the process, asked or told.
        load = {"jsonrpc": "2.0", "method": "plugin_load", "params": {"instId": 0, "path": sys.argv[3]}}
        s.sendall(frame(load))
        load["id"] = (reg["result"]["instId"] << 32) | 3
        s.sendall(frame(load))
        res, buf = read_json_frame(s, buf)
        print("plugin_load", json.dumps(res, sort_keys=True))
elif mode == "u64":
    # Answers in the word form; requests may still come as OnivJson frames.
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivU64Json")
        s.sendall(frame(REGISTER))
        while len(buf) < 16 or len(buf) < 17 + struct.unpack("<I", buf[12:16])[0]:
            buf += s.recv(65536)
        n = struct.unpack("<I", buf[12:16])[0]
        words = struct.unpack("<%dQ" % (n // 8), buf[16:16 + n])
        print("u64", buf[:12].decode(), n == 8 * (words[0] & 0xFFFFFFFFFFFF), hex(words[0] >> 56), words[1],
              buf[16 + n:17 + n] == b"\n")
elif mode == "websocket":
    async def ws():
        import websockets
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["OnivJson"],
                                      close_timeout=1) as conn:
            await conn.send(json.dumps(REGISTER))
            reg = json.loads(await asyncio.wait_for(conn.recv(), 30))
            print("registered", json.dumps(reg, sort_keys=True))
            await conn.send(json.dumps(listing(reg["result"]["instId"])))
            lst = json.loads(await asyncio.wait_for(conn.recv(), 30))
            print("listed", json.dumps(lst, sort_keys=True))
    asyncio.run(ws())
elif mode == "late_answer":
    # A client leaves while its call to instance SLOW waits; the next client gets its id (the
    # most recently freed) and makes the same call with the same id, and prints the answer.
    slow = int(sys.argv[3])

    def session(name):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        buf = connect(s, b"OnivJson")
        s.sendall(frame(dict(REGISTER, params={"instId": 0, "instName": name})))
        reg, buf = read_json_frame(s, buf)
        return s, buf, reg["result"]["instId"]

    def slow_call(s, me):
        s.sendall(frame({"jsonrpc": "2.0", "id": (me << 32) | 2, "method": "slow_call", "params": {"instId": slow}}))

    watch, wbuf, watcher = session("client.watch")
    left, _, gone = session("client.left")
    slow_call(left, gone)
    left.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    left.close()
    # Until the server has seen it leave (the bound only catches a hang).
    for n in range(3, 3000):
        watch.sendall(frame({"jsonrpc": "2.0", "id": (watcher << 32) | n, "method": "instanceRegistry_getList",
                             "params": {"instId": 0, "prefix": "client.left"}}))
        got, wbuf = read_json_frame(watch, wbuf)
        if got["result"] == []:
            break
    nxt, buf, me = session("client.next")
    slow_call(nxt, me)
    got, buf = read_json_frame(nxt, buf)
    print("answered", json.dumps(got.get("result", got.get("error")), sort_keys=True))
    # Once the late answer has passed, the id of the client that left is free again.
    print("freed again", session("client.last")[2] == gone)
    nxt.close()
elif mode == "stop":
    # A client stops the server it is connected to: its connection goes with the server before
    # any answer, then the port is closed.
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivJson")
        s.sendall(frame(REGISTER))
        reg, buf = read_json_frame(s, buf)
        stop = {"jsonrpc": "2.0", "id": (reg["result"]["instId"] << 32) | 2, "method": "tcpServer_stop",
                "params": {"instId": 0}}
        s.sendall(frame(stop))
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
        except ConnectionResetError:
            pass
        print("stopped, then closed after", repr(buf))
    import time
    end = time.monotonic() + 30  # a bound that only catches a server that never closes
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            time.sleep(0.1)
        except ConnectionResetError:
            # Taken into the backlog as the listener closed: the next attempt tells.
            time.sleep(0.01)
        except ConnectionRefusedError:
            print("port closed")
            break
elif mode == "service":
    # service_connect, service_disconnect and plugin_load asked over each form: OnivJson frames,
    # WebSocket, HTTP.
    target = int(sys.argv[3])

    def call(method, ident, params):
        msg = {"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params, instId=0)}
        return msg

    connect_args = {"hostname": "127.0.0.1", "port": target}
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivJson")
        s.sendall(frame(REGISTER))
        reg, buf = read_json_frame(s, buf)
        base = reg["result"]["instId"] << 32
        for n, (method, args) in enumerate([("service_connect", connect_args), ("service_connect", connect_args),
                                            ("service_disconnect", connect_args),
                                            ("plugin_load", {"path": "/nonexistent.so"})]):
            s.sendall(frame(call(method, base | (n + 2), args)))
            res, buf = read_json_frame(s, buf)
            print("onivjson", method, json.dumps(res.get("result", res.get("error")), sort_keys=True))

    async def ws():
        import websockets
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["OnivJson"],
                                      close_timeout=1) as conn:
            await conn.send(json.dumps(dict(REGISTER, params=dict(REGISTER["params"], instName="client.ws"))))
            reg = json.loads(await asyncio.wait_for(conn.recv(), 30))
            for n, (method, args) in enumerate([("service_connect", connect_args),
                                                ("plugin_load", {"path": "/nonexistent.so"})]):
                await conn.send(json.dumps(call(method, (reg["result"]["instId"] << 32) | (n + 2), args)))
                res = json.loads(await asyncio.wait_for(conn.recv(), 30))
                print("websocket", method, json.dumps(res.get("result", res.get("error")), sort_keys=True))
    asyncio.run(ws())

    import http.client
    h = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    hdr = {"Content-Type": "application/json"}
    h.request("POST", "/", json.dumps(dict(REGISTER, params=dict(REGISTER["params"], instName="client.http"))), hdr)
    reg = json.loads(h.getresponse().read())
    for n, (method, args) in enumerate([("service_connect", connect_args), ("plugin_load", {"path": "/nonexistent.so"})]):
        h.request("POST", "/", json.dumps(call(method, (reg["result"]["instId"] << 32) | (n + 2), args)), hdr)
        res = json.loads(h.getresponse().read())
        print("http", method, json.dumps(res.get("result", res.get("error")), sort_keys=True))
elif mode == "lengths":
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivJson")
        # A frame's length is one decimal number, however many digits it is written with.
        body = json.dumps(listing(0)).encode()
        s.sendall(b"OnivJson:%020d:" % len(body) + body + b"\n")
        msg, buf = read_json_frame(s, buf)
        print("zeros", "result" in msg)
        # A C client's frame may count the zero byte that ends its text.
        body = json.dumps(listing(0)).encode() + b"\0"
        s.sendall(b"OnivJson:%d:" % len(body) + body + b"\n")
        msg, buf = read_json_frame(s, buf)
        print("terminated", "result" in msg)
        # A length past the limit is dropped unanswered; the frame after it is read.
        s.sendall(b"OnivJson:99999999999999999999999:{}\n" + frame(dict(listing(0), id=3)))
        msg, buf = read_json_frame(s, buf)
        print("long then", msg["id"], "result" in msg)
    # Over HTTP too (the log names the length that was sent), and the POST after it is read.
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  b"Content-Length: 0099999999999\r\n\r\n" + post(json.dumps(dict(listing(0), id=4)).encode()))
        start, body, _ = read_http(s, b"")
        print("http then", start, json.loads(body)["id"])
elif mode == "registrations":
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivJson")
        # A registration that does not read registers nothing: a flag that is no boolean is
        # answered with the type mismatch naming it, a notification (no id to answer with) is
        # dropped.
        bad = dict(REGISTER, id=10, params={"instId": 0, "instName": "client.bad_flag", "__sendIntegersAsObjects": 5})
        s.sendall(frame(bad))
        msg, buf = read_json_frame(s, buf)
        err = msg.get("error", {})
        print("flag", msg["id"], err.get("code"), err.get("message"), json.dumps(err.get("data")))
        told = {"jsonrpc": "2.0", "method": "instanceRegistry_registerInstance",
                "params": {"instId": 0, "instName": "client.told"}}
        s.sendall(frame(told) + frame(listing(0)))
        msg, buf = read_json_frame(s, buf)
        print("names", sorted(e["instName"] for e in msg["result"]))
elif mode == "stray":
    # A response to a request this connection was never sent still goes to the routing, which
    # looks for the instance it answers (5, none here); the listing after it is answered.
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivJson")
        s.sendall(frame({"jsonrpc": "2.0", "id": (5 << 32) | 9, "result": None}) + frame(listing(0)))
        msg, buf = read_json_frame(s, buf)
        print("stray then", msg["id"], "result" in msg)
elif mode == "malformed":
    # Text that gives no message, in each text form: every one is logged and dropped unanswered,
    # and the connection is served on, so the first answer is the listing's after them. The blanks
    # in front make each frame 20 bytes at least: a shorter one waits for more data.
    BAD = [b"   {bad}", b"  [1, 2]", b'{"jsonrpc": "2.0", "id": 4, "method": 5}', b'{"jsonrpc": "2.0", "id": 5}',
           b'{"jsonrpc":"2.0","id":80,"method":"resource_read","params":{"instId":1,"rscIds":[0, ]}}',
           b'  "text"', b'{"jsonrpc":"2.0","id":6,"method":"instance_ping","params":[1]}']
    LIST = dict(listing(0), id=9)

    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        buf = connect(s, b"OnivJson")
        s.sendall(b"".join(b"OnivJson:%d:" % len(body) + body + b"\n" for body in BAD) + frame(LIST))
        msg, buf = read_json_frame(s, buf)
        print("onivjson first", msg["id"], "result" in msg)
        # A frame whose length does not read is dropped as well, and the next frame is read.
        s.sendall(b"OnivJson:x:{}\n" + frame(LIST))
        msg, buf = read_json_frame(s, buf)
        print("onivjson frame then", msg["id"], "result" in msg)
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"".join(post(body) for body in BAD) + post(json.dumps(LIST).encode()))
        start, body, _ = read_http(s, b"")
        print("http first", start, json.loads(body)["id"])

    async def ws(protocol):
        import websockets
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=[protocol],
                                      close_timeout=1) as conn:
            for body in BAD:
                await conn.send(body.decode())
            await conn.send(json.dumps(LIST))
            got = await asyncio.wait_for(conn.recv(), 30)
            if isinstance(got, bytes):
                # The word form: the kind and the id in the first two words.
                words = struct.unpack("<2Q", got[:16])
                print(protocol, "first", hex(words[0] >> 56), words[1])
            else:
                msg = json.loads(got)
                print(protocol, "first", msg["id"], "result" in msg)
    asyncio.run(ws("OnivJson"))
    asyncio.run(ws("OnivU64Json"))
elif mode == "refusals":
    # Each first header on a connection of its own: the answer, up to the server's close.
    HEADERS = [b"\r\n\r\n", b"GET\r\n\r\n", b"BREW / OnivRpc/1.0\r\n\r\n", b"GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
               b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", b"POST / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
               b"CONNECT / HTTP/1.1\r\n\r\n", b"CONNECT / OnivRpc/1.1\r\n\r\n",
               b"CONNECT / OnivRpc/1.0\r\nsupported-formats: OnivJson\r\n\r\n",
               b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket, h2c\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n",
               b"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
               # The key's name is only read with the blank after its colon.
               b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               b"Sec-WebSocket-Key:dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n"]
    for header in HEADERS:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(header)
            print("refused", repr(read_to_close(s)))
    # An upgrade whose header names are in another letter case.
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"GET / HTTP/1.1\r\nhost: 127.0.0.1\r\nUPGRADE: WebSocket\r\nsec-websocket-key: "
                  b"dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-protocol: OnivU64Json, OnivJson\r\n\r\n")
        print("upgraded", repr(read_header(s)))
        # Further upgrades: the key as an accept line (the last one wins), and one kept untrimmed.
        for key_lines in [b"Sec-WebSocket-Accept: x\r\nSec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n",
                          b"Sec-WebSocket-Key:  dGhlIHNhbXBsZSBub25jZQ==\r\n"]:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as u:
                u.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n" + key_lines +
                          b"Sec-WebSocket-Protocol: OnivJson\r\n\r\n")
                print("upgraded", repr(read_header(u)))
        # The start of a ping, and no more.
        s.sendall(b"\x89\x85\x01")
