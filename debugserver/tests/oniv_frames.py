"""OnivJson frames of the python peers: one message written, one read from a socket."""
import json


def frame(msg):
    body = json.dumps(msg).encode()
    return b"OnivJson:%d:" % len(body) + body + b"\n"


def read_json_frame(s, buf):
    """The first whole frame's message and what followed it."""
    while True:
        if buf.startswith(b"OnivJson:") and buf.count(b":") >= 2:
            head, rest = buf[9:].split(b":", 1)
            n = int(head)
            if len(rest) >= n + 1:
                return json.loads(rest[:n]), rest[n + 1:]
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("closed early")
        buf += chunk


def call(s, buf, msg):
    """Sends a request; its answer and what followed it, skipping anything else that arrives first."""
    s.sendall(frame(msg))
    while True:
        got, buf = read_json_frame(s, buf)
        if got.get("id") == msg["id"] and "method" not in got:
            return got, buf


def handshake(s, form=b"OnivJson"):
    """The CONNECT handshake; what followed the answer's header."""
    s.sendall(b"CONNECT / OnivRpc/1.0\r\nSupported-Formats: " + form + b"\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    return data.split(b"\r\n\r\n", 1)[1]
