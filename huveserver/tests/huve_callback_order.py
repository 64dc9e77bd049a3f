"""Two clients of one target: while the first leaves an open-file callback unanswered, the second
removes its callback object.

  python3 huve_callback_order.py PORT NAME
tells how many bytes the second client got before the first answers with 42, and then, in order,
what it gets (it answers the open-file callback with 7).
"""
import sys
import time

import huve_wire as hw


def attach(port, name, w):
    c = hw.Connection(port)
    c.greeting()
    c.bind(name)
    flags = [0] * 14
    flags[0] = 1  # opening files
    c.send_frame(w.header(0, 4) + bytes(flags))
    r = hw.Reader(w, c.recv_frame())
    r.u32(), r.u32(), r.u32()
    return c


def main(port, name):
    w = hw.Wire(0x20000)
    a = attach(port, name, w)
    b = attach(port, name, w)
    cb = hw.Reader(w, a.recv_frame())
    print('a kind=%d type=%d file=%s' % (cb.u32(), cb.u32(), cb.std()))
    b.send_frame(w.header(0, 5))
    time.sleep(0.5)
    b.sock.setblocking(False)
    try:
        early = b.sock.recv(65536)
    except BlockingIOError:
        early = b''
    b.sock.setblocking(True)
    b.sock.settimeout(10)
    b.buf += early
    print('b before the answer: %d bytes' % len(early))
    a.send_frame(w.header(2, 0) + w.u32(42))
    for _ in range(2):
        r = hw.Reader(w, b.recv_frame())
        kind, number = r.u32(), r.u32()
        if kind == 1:
            print('b kind=%d type=%d' % (kind, number))
            b.send_frame(w.header(2, number) + w.u32(7))
        else:
            print('b kind=%d type=%d status=%d' % (kind, number, r.u32()))
    a.close()
    b.close()


if __name__ == '__main__':
    main(int(sys.argv[1]), sys.argv[2])
