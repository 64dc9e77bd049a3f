#!/usr/bin/env python3
"""A raw client of the GDB stub: turns on its debug lines ("d3"), sends each packet given
and, after each, a debug-control packet ("dz") whose status line marks the end of what the
packet printed on the platform's standard output. Prints one line per packet:
"GOT <hex of every byte the stub sent back for it>".

Arguments: PORT, then one item per packet: "f:HEX" a frame with that payload, "r:HEX" the raw
bytes, "w:HEX" a frame whose answer comes later (a resume: its stop reply is waited for before
the marker), "reconnect" a fresh connection. Every wait is bounded."""
import socket
import sys
import time

DEADLINE = time.time() + 60
# The marker ("dz") and a query whose answer ("T1") no packet here shares: what precedes
# both answers is the packet's own.
MARKER_ANSWERS = b"+$OK#9a+$T1#85"


def frame(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) & 0xFF)


class Stub:
    def __init__(self, port):
        self.port = port
        self.connect()

    def connect(self):
        self.s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.buf = b""

    def more(self):
        if time.time() > DEADLINE:
            raise SystemExit("timeout; had " + self.buf.hex())
        chunk = self.s.recv(65536)
        if not chunk:
            raise SystemExit("closed")
        self.buf += chunk

    def until(self, suffix):
        while not self.buf.endswith(suffix):
            self.more()
        out, self.buf = self.buf[:-len(suffix)], b""
        return out

    def frames_after_ack(self, count):
        """Reads the acknowledgement and `count` whole frames after it."""
        while True:
            rest = self.buf[1:] if self.buf.startswith(b"+") else None
            if rest is not None:
                found, at = 0, 0
                while found < count:
                    end = rest.find(b"#", at)
                    if end < 0 or len(rest) < end + 3:
                        break
                    found, at = found + 1, end + 3
                if found == count:
                    return
            self.more()

    def mark(self):
        self.s.sendall(frame(b"dz") + frame(b"qfThreadInfo"))
        return self.until(MARKER_ANSWERS)


def main():
    stub = Stub(int(sys.argv[1]))
    stub.s.sendall(frame(b"d3"))
    stub.until(b"+$OK#9a")
    for item in sys.argv[2:]:
        if item == "reconnect":
            stub.s.close()
            stub.connect()
            got = stub.mark()
        else:
            kind, data = item[0], bytes.fromhex(item[2:])
            stub.s.sendall(data if kind == "r" else frame(data))
            if kind == "w":
                stub.frames_after_ack(1)
            got = stub.mark()
        print("GOT " + got.hex(), flush=True)
    stub.s.sendall(frame(b"d2"))
    stub.until(b"+$OK#9a")
    stub.s.close()


if __name__ == "__main__":
    main()
