"""A client that takes every callback of one target and prints each as it arrives.

  python3 huve_forwarder_peer.py PORT NAME
binds to the target, announces protocol 7.1, adds a callback object with all sixteen flags and
prints "type=N body=HEX" per callback (a hazard record as its length), answering those that wait:
open 11, input "abc", output 5, close 13, bypass "pong", symbol "sym" and 0x40. After the kill
it prints whether the server closed the connection.
"""
import sys

import huve_wire as hw

ANSWERS = {
    0: lambda w: w.u32(11),
    1: lambda w: w.u32(3) + b'abc',
    2: lambda w: w.u32(5),
    3: lambda w: w.u32(13),
    9: lambda w: b'pong\0',
    10: lambda w: b'sym\0' + w.u32(0x40),
}


def main(port, name):
    w = hw.Wire(0x20000)
    c = hw.Connection(port)
    c.greeting()
    c.bind(name)
    command = b'ZOBI_VERSION 7.1\0'
    c.send_frame(w.header(0, 6) + w.u32(len(command)) + command + w.u32(64))
    r = hw.Reader(w, c.recv_frame())
    r.u32(), r.u32()
    print('version 7.1 status=%d' % r.u32())
    w = hw.Wire(0x70001)
    c.send_frame(w.header(0, 4, 1) + bytes([1] * 16))
    r = hw.Reader(w, c.recv_frame())
    r.u32(), r.u32(), r.u32(), r.u32()
    print('add callback status=%d' % r.u32())
    sys.stdout.flush()
    while True:
        r = hw.Reader(w, c.recv_frame())
        seq = None
        first = r.u32()
        if first == 3:
            seq = r.u32()
            kind = r.u32()
        else:
            kind = first
        number = r.u32()
        body = r.take(r.left())
        shown = 'length=%d' % len(body) if number == 151 else 'body=' + body.hex()
        print('kind=%d type=%d %s' % (kind, number, shown))
        sys.stdout.flush()
        if number in ANSWERS:
            c.send_frame(w.header(2, number, seq) + ANSWERS[number](w))
        if number == 8:
            break
    try:
        c.recv_frame()
        print('still open')
    except (hw.WireError, OSError):
        print('closed')
    c.close()


if __name__ == '__main__':
    main(int(sys.argv[1]), sys.argv[2])
