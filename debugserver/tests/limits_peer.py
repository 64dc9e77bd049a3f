#!/usr/bin/env python3
"""Clients that test what the server holds and what it tells: connections that never send a
byte, more connections than it keeps, HTTP methods it does not serve, and garbage.

limits_peer.py PORT bound BOUND  (the server runs with ONIV_MAX_CONNECTIONS=BOUND)
limits_peer.py PORT idle         (the server runs with a short ONIV_HANDSHAKE_TIMEOUT_MS)
limits_peer.py PORT options
limits_peer.py PORT garbage COUNT
limits_peer.py PORT answers
Every wait is bounded: a server that never answers or never closes ends the peer."""
import http.client
import json
import select
import socket
import sys

from oniv_frames import frame, handshake, read_json_frame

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


if mode == "bound":
    bound = int(sys.argv[3])
    # The bound is full: a client that did its handshake and silent ones.
    kept = connection()
    buf = handshake(kept)
    held = [connection() for _ in range(bound - 1)]
    # Each one more is closed at once, with nothing said.
    for i in range(3):
        print("extra", i, repr(until_closed(connection())), flush=True)
    readable, _, _ = select.select(held + [kept], [], [], 0)
    print("held open", not readable, flush=True)
    kept.sendall(frame(PING))
    answer, buf = read_json_frame(kept, buf)
    print("kept", json.dumps(answer, sort_keys=True), flush=True)
elif mode == "idle":
    # A client that did its handshake is kept however long it is quiet.
    kept = connection()
    buf = handshake(kept)
    # Silent ones, and ones with half a header: closed once their time has passed.
    silent = [connection() for _ in range(5)]
    half_http = connection()
    half_http.sendall(b"POST / HTTP/1.1\r\nHost: 127")
    half_connect = connection()
    half_connect.sendall(b"CONNECT / OnivRpc/1.0\r\n")
    print("silent closed", [until_closed(s) for s in silent] == [b""] * len(silent), flush=True)
    print("half http", repr(until_closed(half_http)), flush=True)
    print("half connect", repr(until_closed(half_connect)), flush=True)
    # The quiet client, older than all of them, is still served.
    kept.sendall(frame(PING))
    answer, buf = read_json_frame(kept, buf)
    print("kept", json.dumps(answer, sort_keys=True), flush=True)
elif mode == "options":
    # A browser's preflight: answered with a status line and no leave to go on.
    s = connection()
    s.sendall(b"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
              b"Access-Control-Request-Method: POST\r\n\r\n")
    print("preflight", repr(until_closed(s)), flush=True)
    # The same on a connection that has posted already.
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", "/", json.dumps(PING), {"Content-Type": "application/json"})
    r = c.getresponse()
    print("post", r.status, r.read().decode(), flush=True)
    c.request("OPTIONS", "/")
    r = c.getresponse()
    print("options", r.status, r.reason, r.getheader("Allow"), r.getheader("Access-Control-Allow-Origin"),
          repr(r.read()), flush=True)
elif mode == "garbage":
    count = int(sys.argv[3])
    s = connection()
    buf = handshake(s)
    # JSON that does not parse, with bytes that would move a terminal's cursor or clear it.
    for i in range(count):
        body = b"\x1b[2J\x1b[H\x07{" + bytes([i % 32]) + b"\xff" + b"x" * 500
        s.sendall(b"OnivJson:%d:" % len(body) + body + b"\n")
        answer, buf = read_json_frame(s, buf)
    print("answered", count, answer["error"]["code"], flush=True)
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
    # Every answer parses as its protocol says, whatever bytes the client sent: JSON (strict
    # UTF-8) for the error answers, an HTTP status line for a request in HTTP that is refused.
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
    for body in BAD + [register(n) for n in NAMES]:
        s.sendall(b"OnivJson:%d:" % len(body) + body + b"\n")
        msg, buf = read_json_frame(s, buf)  # strict: bytes that are no UTF-8 fail here
        show("onivjson", msg)
    s.close()
    for body in BAD + [register(b"audit.client")]:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        c.request("POST", "/", body, {"Content-Type": "application/json"})
        r = c.getresponse()
        show("http %d" % r.status, json.loads(r.read().decode()))
        c.close()
    # Requests in HTTP that the server refuses: http.client reads each status line.
    for target in ["/", "/x"]:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        c.request("GET", target)
        r = c.getresponse()
        print("get", target, r.status, r.reason, repr(r.read()), flush=True)
        c.close()
    s = connection()
    s.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
    print("http/1.0", repr(until_closed(s)), flush=True)
    # A CONNECT is told in its own protocol.
    s = connection()
    s.sendall(b"CONNECT / OnivRpc/1.0\r\n\r\n")
    print("connect", repr(until_closed(s)), flush=True)
