"""A debugger's first steps against the remote-debug server, as a python3 client sees them.

  python3 huve_transport_peer.py PORT NAME
prints one line per step: the greeting, binding an unknown and a known channel, a call and its
answer, a callback answered, and a frame of the wrong kind.
"""
import struct
import sys

import huve_wire as hw


def main(port, name):
    w = hw.Wire(0x70000)
    c = hw.Connection(port)
    accepted, cid = c.greeting()
    print('greeting accepted=%d id=%d' % (accepted, cid))
    # An unknown name is not answered; the known one that follows is.
    c.send_frame(w.u32(7) + b'no-such-target\0')
    print('bind %s' % c.bind(name).hex())
    # ZOBI_EXEC_GETMODE: the test's server answers kind 0, the same type, 5 and status 0.
    c.send_frame(w.header(0, 14))
    r = hw.Reader(w, c.recv_frame())
    print('reply kind=%d type=%d mode=%d status=%d' % (r.u32(), r.u32(), r.u32(), r.u32()))
    # The server sends a callback (HUVE_CB_AppliOpen) when asked by a call of type 0xABC.
    c.send_frame(w.header(0, 0xABC))
    cb = hw.Reader(w, c.recv_frame())
    kind, number = cb.u32(), cb.u32()
    print('callback kind=%d type=%d file=%s mode=%s' % (kind, number, cb.std(), cb.std()))
    c.send_frame(w.header(2, number) + w.u32(42))
    r = hw.Reader(w, c.recv_frame())
    print('callback answered kind=%d type=%d result=%d' % (r.u32(), r.u32(), r.u32()))
    # A callback from a client is dropped by the server.
    c.send_frame(w.header(1, 5) + w.u32(0) + w.u32(0))
    c.send_frame(w.header(0, 14))
    r = hw.Reader(w, c.recv_frame())
    print('still served kind=%d type=%d' % (r.u32(), r.u32()))
    c.close()


if __name__ == '__main__':
    main(int(sys.argv[1]), sys.argv[2])
