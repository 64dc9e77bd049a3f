#!/usr/bin/env python3
"""A debugger that speaks the word form (OnivU64Json frames): registers, then sends requests
that do not decode to the registry (instance 0) and to the engine (instance 1), whose calls
the simulation thread serves, and a few that do; prints each answer's words as it reads them."""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import handshake  # noqa: E402

port = int(sys.argv[1])


def text(t):
    """A string value: the short form when its seventh byte may stand in the top byte."""
    b = t.encode()
    if len(b) <= 6 or (len(b) <= 255 and 0x20 <= b[6] <= 0x7F):
        raw = bytes([len(b)]) + b
        raw += b"\0" * (-len(raw) % 8)
        w = list(struct.unpack("<%dQ" % (len(raw) // 8), raw))
        w[0] |= 0x2000000000000000
        return w
    raw = b + b"\0" * (-len(b) % 8)
    return [0xCC00000000000000 | len(b)] + list(struct.unpack("<%dQ" % (len(raw) // 8), raw))


def obj(members):
    body = []
    for name, value in members:
        body += text(name) + value
    return [0xB000000000000000 | (len(body) + 2), len(members)] + body


def request(ident, target, method, params, head=0xE020):
    w = [0, ident, target] + text(method) + params
    w[0] = (head << 48) | len(w)
    return w


def read_string(w, i):
    """The text of the string value at i, and the index after it."""
    if w[i] >> 56 == 0xCC:
        n = w[i] & 0xFFFFFFFFFFFFFF
        return struct.pack("<%dQ" % ((n + 7) // 8), *w[i + 1:i + 1 + (n + 7) // 8])[:n].decode(), i + 1 + (n + 7) // 8
    n = w[i] & 0xFF
    raw = struct.pack("<%dQ" % (n // 8 + 1), *w[i:i + n // 8 + 1])
    return raw[1:1 + n].decode(), i + n // 8 + 1


# Hang guards only: with the message log on, a loaded host may take minutes to answer, and the
# test that starts this peer bounds the whole session.
s = socket.create_connection(("127.0.0.1", port), timeout=600)
buf = handshake(s, b"OnivU64Json")


def send(words):
    body = struct.pack("<%dQ" % len(words), *words)
    s.sendall(b"OnivU64Json:" + struct.pack("<I", len(body)) + body + b"\n")


def answer():
    global buf
    while len(buf) < 16 or len(buf) < 17 + struct.unpack("<I", buf[12:16])[0]:
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("closed early")
        buf += chunk
    n = struct.unpack("<I", buf[12:16])[0]
    words = list(struct.unpack("<%dQ" % (n // 8), buf[16:16 + n]))
    buf = buf[17 + n:]
    return words


send(request(1, 0, "instanceRegistry_registerInstance",
             obj([("instId", [0]), ("instName", text("client.words"))])))
me = answer()[7] << 32


def show(label, ident):
    """The answer to the request of `ident`: its header, whether the id and route are the
    request's, the code and the error message with the data's words when there are any."""
    w = answer()
    line = [label, hex(w[0]), w[1] == ident, w[2] == ident >> 32, hex(w[3])]
    if w[3]:
        message, at = read_string(w, 4)
        line += [message, [hex(x) for x in w[at:]]]
    else:
        line += [[hex(x) for x in w[4:]]]
    print(*line)


# Four words: header, id, target and a one-word method, with no parameters.
for target in (0, 1):
    send([0xE020000000000004, me | (10 + target), target, 0x2000000000007801])
    show("four %d" % target, me | (10 + target))
# A parameter object that runs past its message's end.
params = obj([("instId", [1])])
params[0] += 1
send(request(me | 12, 1, "instance_ping", params))
show("params past end", me | 12)
# A version byte other than 0x20.
send(request(me | 13, 1, "instance_ping", obj([]), head=0xE021))
show("version", me | 13)
# The engine still answers, with the five words of a void result.
send(request(me | 14, 1, "instance_ping", obj([("instId", [1])])))
show("ping", me | 14)
# A missing argument names itself in the data object.
send(request(me | 15, 0, "event_getEventSource", obj([("instId", [0])])))
show("missing", me | 15)
# A member whose value runs past its object's end, though not past the message's: the lookup
# walks it within the message and still finds the argument missing.
params = obj([("instId", [0]), ("x", [0x8000000000000003, 1, 2, 3])])
params[0] -= 2
send(request(me | 16, 0, "event_getEventSource", params))
show("overrun", me | 16)

# A text client that asked for split numbers: every number above 32 bits, the request id among
# them, comes as an object of two halves.
from oniv_frames import frame  # noqa: E402

t = socket.create_connection(("127.0.0.1", port), timeout=600)
tbuf = handshake(t, b"OnivJson")


def text_answer():
    global tbuf
    while tbuf.count(b"\n") < 1:
        chunk = t.recv(65536)
        if not chunk:
            raise SystemExit("closed early")
        tbuf += chunk
    line, tbuf = tbuf.split(b"\n", 1)
    return line.split(b":", 2)[2].decode()  # the JSON text after "OnivJson:<length>:"


t.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                 "params": {"instId": 0, "instName": "client.split", "__sendIntegersAsObjects": True}}))
split = int(text_answer().split('"instId":')[1].split(",")[0])
t.sendall(frame({"jsonrpc": "2.0", "id": {"__OnivU64H": split, "__Oniv64L": 2}, "method": "simulationTime_get",
                 "params": {"instId": 1}}))
print("split", text_answer().replace(str(split), "ME"))
