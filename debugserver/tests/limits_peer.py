#!/usr/bin/env python3
"""Clients that test what the server holds and what it tells: connections that never send a
byte or half a header, many connections at once, HTTP methods it does not serve, and garbage.

limits_peer.py PORT many COUNT
limits_peer.py PORT idle
limits_peer.py PORT options
limits_peer.py PORT garbage COUNT
limits_peer.py PORT answers
limits_peer.py PORT intake
limits_peer.py PORT large PATH
Every wait is bounded: a server that never answers or never closes ends the peer."""
import json
import select
import socket
import struct
import sys
import time

from oniv_frames import frame, handshake, post, read_http, read_json_frame

port = int(sys.argv[1])
mode = sys.argv[2]
PING = {"jsonrpc": "2.0", "id": 7, "method": "instance_ping", "params": {"instId": 1}}


def connection():
    return socket.create_connection(("127.0.0.1", port), timeout=30)


def until_closed(s):
    """Everything the server sends before it closes (a reset counts as a close)."""
    got = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return got
            got += chunk
    except ConnectionResetError:
        return got



def received_until(s, marker):
    """What the server sent up to and past the first marker; a close before it ends the peer."""
    data = b""
    while marker not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("closed")
        data += chunk
    return data


def pinged(s, buf):
    s.sendall(frame(PING))
    answer, buf = read_json_frame(s, buf)
    return json.dumps(answer, sort_keys=True)


if mode == "many":
    # Every connection is held and served, however many are open at once.
    links = [connection() for _ in range(int(sys.argv[3]))]
    answers = set(pinged(s, handshake(s)) for s in links)
    print("served", len(links), sorted(answers), flush=True)
elif mode == "idle":
    # Connections that sent nothing or half a header are waited for, however long they take.
    silent = [connection() for _ in range(3)]
    half_http = connection()
    half_http.sendall(b"POST / HTTP/1.1\r\nHost: 127")
    half_connect = connection()
    half_connect.sendall(b"CONNECT / OnivRpc/1.0\r\n")
    # Longer than any bound a server might keep: a closed one would be readable by now.
    time.sleep(1.5)
    readable, _, _ = select.select(silent + [half_http, half_connect], [], [], 0)
    print("still open", not readable, flush=True)
    print("silent", sorted(set(pinged(s, handshake(s)) for s in silent)), flush=True)
    half_connect.sendall(b"Supported-Formats: OnivJson\r\n\r\n")
    data = received_until(half_connect, b"\r\n\r\n")
    print("half connect", pinged(half_connect, data.split(b"\r\n\r\n", 1)[1]), flush=True)
    body = json.dumps(PING).encode()
    half_http.sendall(b".0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    got = received_until(half_http, b"}")
    print("half http", got.split(b"\r\n")[0].decode(), got.split(b"\r\n\r\n", 1)[1].decode(), flush=True)
elif mode == "options":
    # A browser's preflight: refused with no leave to go on.
    s = connection()
    s.sendall(b"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
              b"Access-Control-Request-Method: POST\r\n\r\n")
    print("preflight", repr(until_closed(s)), flush=True)
    # On a connection that has posted already, another method is skipped as garbage unanswered
    # and the connection stays: the POST after it is the next one answered.
    s = connection()
    s.sendall(post(json.dumps(PING).encode()))
    start, body, buf = read_http(s, b"")
    print("post", start.split(" ", 1)[1], body.decode(), flush=True)
    s.sendall(b"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n" +
              post(json.dumps(dict(PING, id=8)).encode()))
    start, body, buf = read_http(s, buf)
    print("options then", start.split(" ", 1)[1], body.decode(), flush=True)
elif mode == "garbage":
    count = int(sys.argv[3])
    s = connection()
    buf = handshake(s)
    # JSON that does not parse, with bytes that would move a terminal's cursor or clear it: each
    # is dropped unanswered, so the ping after them is the first answer.
    for i in range(count):
        body = b"\x1b[2J\x1b[H\x07{" + bytes([i % 32]) + b"\xff" + b"x" * 500
        s.sendall(b"OnivJson:%d:" % len(body) + body + b"\n")
    s.sendall(frame(PING))
    answer, buf = read_json_frame(s, buf)
    print("unanswered", count, answer["id"], "result" in answer, flush=True)
    s.close()
    # An HTTP client's error answer, with the same bytes in its reason and body.
    h = connection()
    h.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
              % len(json.dumps(PING)) + json.dumps(PING).encode())
    got = b""
    while b"\"result\"" not in got:
        r, _, _ = select.select([h], [], [], 30)
        if not r:
            raise SystemExit("no answer")
        got += h.recv(4096)
    h.sendall(b"HTTP/1.1 404 Not\x1b[31mFound\r\nContent-Length: 6\r\n\r\n\x1b[2J\r\n")
    h.close()
    print("done", flush=True)
elif mode == "answers":
    # Every answer parses as its protocol says, whatever bytes the client sent: text that does not
    # parse is not answered, the answers after it are JSON (strict UTF-8), and a refused request
    # gets the connection protocol's status line.
    # The blank in front of the second makes its frame 20 bytes: a shorter one waits for more data.
    BAD = [b'{"jsonrpc":"2.0","id":1,"method":\xff}', b' {\x80\xc3\xa9 "\x01', b'{"id":2,"method":"\xc3\xa9",}']
    NAMES = [b"audit.client", b"client.ok", b"client.a\\u00e9", b"a..b", b".x", b"framework.SimulationEngine"]

    def register(name):
        return b'{"jsonrpc":"2.0","id":3,"method":"instanceRegistry_registerInstance","params":{"instId":0,' \
               b'"instName":"' + name + b'"}}'

    def show(form, msg):
        error = msg.get("error")
        said = error["message"] if error else msg["result"]["instName"]
        print(form, msg["id"], error["code"] if error else "result", json.dumps(said), flush=True)

    s = connection()
    buf = handshake(s)
    s.sendall(b"".join(b"OnivJson:%d:" % len(body) + body + b"\n" for body in BAD))
    for body in [register(n) for n in NAMES]:
        s.sendall(b"OnivJson:%d:" % len(body) + body + b"\n")
        msg, buf = read_json_frame(s, buf)  # strict: bytes that are no UTF-8 fail here
        show("onivjson", msg)
    s.close()
    s = connection()
    s.sendall(b"".join(post(body) for body in BAD) + post(register(b"audit.client")))
    start, body, _ = read_http(s, b"")
    show("http %s" % start.split(" ")[1], json.loads(body.decode()))
    s.close()
    # Requests in HTTP that the server refuses: each is told in the connection protocol.
    for target in [b"/", b"/x"]:
        s = connection()
        s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        print("get", target.decode(), repr(until_closed(s)), flush=True)
    s = connection()
    s.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
    print("http/1.0", repr(until_closed(s)), flush=True)
    # A CONNECT is told in its own protocol.
    s = connection()
    s.sendall(b"CONNECT / OnivRpc/1.0\r\n\r\n")
    print("connect", repr(until_closed(s)), flush=True)
elif mode == "intake":
    # The length's header name is read in its own letter case only: without it the body is empty,
    # which gives no message and no answer, and its bytes are garbage; the POST after it (id 8) is
    # the first one answered.
    body = json.dumps(PING).encode()
    for name in [b"content-length", b"Content-Length"]:
        h = connection()
        h.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + name +
                  b": %d\r\n\r\n" % len(body) + body + post(json.dumps(dict(PING, id=8)).encode()))
        start, answer, _ = read_http(h, b"")
        print(name.decode(), start, json.loads(answer)["id"], flush=True)
        h.close()
    # A message word of another kind than the three is no malformed message here: it goes on,
    # and the ping after it is the first thing answered.
    s = connection()
    buf = handshake(s)
    words = struct.pack("<4Q", 0xE520000000000004, 0x500000009, 0, 0x2000000000000000)
    s.sendall(b"OnivU64Json:" + struct.pack("<I", len(words)) + words + b"\n" + frame(PING))
    answer, buf = read_json_frame(s, buf)
    print("after kind 0xE5", json.dumps(answer, sort_keys=True), flush=True)
elif mode == "large":
    # A large body that does not parse, then a ping on the same connection: the ping is the
    # first thing answered.
    with open(sys.argv[3], "rb") as f:
        body = f.read()
    s = connection()
    s.sendall(post(body) + post(json.dumps(PING).encode()))
    start, answer, _ = read_http(s, b"")
    print("large then", start, answer.decode(), flush=True)
