"""OnivJson frames of the python peers: one message written, one read from a socket, and a
client session over them."""
import json
import socket


def frame(msg):
    body = json.dumps(msg).encode()
    return b"OnivJson:%d:" % len(body) + body + b"\n"


def read_json_frame(s, buf):
    """The first whole frame's message and what followed it; the frame must be UTF-8 JSON."""
    while True:
        if buf.startswith(b"OnivJson:") and buf.count(b":") >= 2:
            head, rest = buf[9:].split(b":", 1)
            n = int(head)
            if len(rest) >= n + 1:
                return json.loads(rest[:n].decode()), rest[n + 1:]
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


def post(body):
    """An HTTP POST of BODY (bytes) to the server's root."""
    return b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" \
        % len(body) + body


def read_http(s, buf):
    """The first whole HTTP message: its start line, its body and what followed it."""
    while True:
        if b"\r\n\r\n" in buf:
            head, rest = buf.split(b"\r\n\r\n", 1)
            lines = head.split(b"\r\n")
            n = 0
            for line in lines[1:]:
                if line.lower().startswith(b"content-length:"):
                    n = int(line.split(b":", 1)[1])
            if len(rest) >= n:
                return lines[0].decode(), rest[:n], rest[n:]
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("closed early")
        buf += chunk


def read_header(s):
    """What the server sends up to the end of its first header, or until it closes."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def read_to_close(s):
    """Everything the server sends before it closes."""
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            return data
        data += chunk


def handshake(s, form=b"OnivJson"):
    """The CONNECT handshake; what followed the answer's header."""
    s.sendall(b"CONNECT / OnivRpc/1.0\r\nSupported-Formats: " + form + b"\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    return data.split(b"\r\n\r\n", 1)[1]


class Session:
    """One debugger client registered as NAME: requests carry ids of its own instance, and the
    server's synchronous events are answered while a call waits."""

    def __init__(self, port, name, timeout=20):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = handshake(self.s)
        self.s.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                              "params": {"instId": 0, "instName": name}}))
        reg, self.buf = read_json_frame(self.s, self.buf)
        self.me = reg["result"]["instId"]
        self.n = 1

    def call(self, method, params):
        """The call's result, or its error object."""
        self.n += 1
        ident = (self.me << 32) | self.n
        self.s.sendall(frame({"jsonrpc": "2.0", "id": ident, "method": method, "params": params}))
        while True:
            msg, self.buf = read_json_frame(self.s, self.buf)
            if msg.get("id") == ident and "method" not in msg:
                return msg.get("result", msg.get("error"))
            if "method" in msg and "id" in msg:
                self.s.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))
