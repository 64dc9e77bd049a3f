#!/usr/bin/env python3
"""A client of GDB's remote serial protocol that drives the stub packet by packet and
prints each exchange as "SENT <packet> GOT <bytes>". Every read is bounded in time."""
import socket
import sys
import time

DEADLINE = time.time() + 30


def frame(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) & 0xFF)


class Client:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""

    def more(self):
        if time.time() > DEADLINE:
            raise SystemExit("timeout")
        chunk = self.s.recv(65536)
        if not chunk:
            raise SystemExit("closed")
        self.buf += chunk

    def take(self, n):
        while len(self.buf) < n:
            self.more()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def packet(self):
        """The next "$...#xx" frame, checksum checked."""
        while True:
            while b"$" not in self.buf:
                self.more()
            start = self.buf.index(b"$")
            while b"#" not in self.buf[start:] or len(self.buf) < self.buf.index(b"#", start) + 3:
                self.more()
            end = self.buf.index(b"#", start)
            payload = self.buf[start + 1:end]
            assert int(self.buf[end + 1:end + 3], 16) == sum(payload) & 0xFF
            self.buf = self.buf[end + 3:]
            return payload

    def ask(self, payload, ack=True):
        self.s.sendall(frame(payload))
        got = self.take(1) if ack else b""
        reply = self.packet()
        print(f"SENT {payload.decode(errors='replace')} GOT {got.decode()}{reply.decode(errors='replace')}",
              flush=True)
        return reply


def main():
    port = int(sys.argv[1])
    c = Client(port)
    for p in [b"?", b"qSupported:multiprocess+;swbreak+", b"Hg0", b"Hx0", b"T1", b"vCont?", b"vMustReplyEmpty",
              b"qAttached:1", b"qC", b"qCRC:0,4", b"qThreadExtraInfo,1", b"qsThreadInfo", b"C05", b"vKill;1",
              b"qXfer:features:read:target.xml:0,fff", b"qXfer:features:read:vexa64-core.xml:0,20",
              b"qXfer:features:read:vexa64-core.xml:ffff,20", b"qXfer:features:read:qev-vfp.xml:0,8",
              b"g", b"p20", b"P0=8877665544332211", b"p0", b"p44", b"P44=00", b"G00",
              b"m1000,4", b"M1000,4:deadbeef", b"m1000,4", b"M1000,4:dead", b"M1000,2:zz00", b"m1000,100000",
              b"m1000,0", b"X1000,0:", b"mffffffffffffffffff,4",
              b"Z0,8000,4", b"Z0,8000,4", b"z0,8000,4", b"z0,9000,4", b"!", b"D", b"dt"]:
        c.ask(p)
    # A damaged frame is answered "-" and does not hold up the next one.
    c.s.sendall(b"$g#00" + frame(b"?"))
    got = c.take(2)
    print(f"BADSUM GOT {got.decode()}{c.packet().decode()}", flush=True)
    # A frame cut in two.
    c.s.sendall(b"$m1000,4#")
    time.sleep(0.2)
    c.s.sendall(b"%02x" % (sum(b"m1000,4") & 0xFF))
    print(f"SPLIT GOT {c.take(1).decode()}{c.packet().decode()}", flush=True)
    # Continue: the stop arrives when the core stops.
    c.s.sendall(frame(b"c"))
    print(f"CONTINUED {c.take(1).decode()}", flush=True)
    print(f"STOPPED {c.packet().decode()}", flush=True)
    # Interrupt while running gets through.
    c.s.sendall(frame(b"c"))
    c.take(1)
    c.s.sendall(b"\x03")
    print(f"INTERRUPT GOT {c.take(1).decode()}{c.packet().decode()}", flush=True)
    # Interrupt of a stopped core answers at once.
    c.s.sendall(b"\x03")
    print(f"INTERRUPT_STOPPED GOT {c.take(1).decode()}{c.packet().decode()}", flush=True)
    c.s.sendall(frame(b"s"))
    print(f"STEP GOT {c.take(1).decode()}{c.packet().decode()}", flush=True)
    c.ask(b"QStartNoAckMode")
    c.ask(b"?", ack=False)
    c.s.close()
    # A new client starts with acknowledgements again.
    c = Client(port)
    c.ask(b"?")
    c.s.close()
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
