"""A debugger's session with one target of the remote debug server, as a python3 client.

  python3 huve_server_peer.py PORT NAME
binds to the target, announces protocol 7.1 and then, with sequence numbers, reads the
features and two registers, writes and reads memory, asks the pc, asks for mode changes,
continues and sees the target run, sends an unknown call, asks for parameter values and reads
a cache that is not there; one line per step.
"""
import sys

import huve_wire as hw


def call(c, w, seq, number, body=b''):
    c.send_frame(w.header(0, number, seq) + body)
    r = hw.Reader(w, c.recv_frame())
    marker, got_seq, kind, got = r.u32(), r.u32(), r.u32(), r.u32()
    if (marker, got_seq, kind, got) != (3, seq, 0, number):
        raise hw.WireError('reply header %r' % ((marker, got_seq, kind, got),))
    return r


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

    r = call(c, w, 5, 2)
    f = r.features()
    print('seq=5 features name=%s groups=%d status=%d' % (f['targetName'], f['nrRegisterGroups'], r.u32()))

    regs = [{'regNumber': n, 'bytes': [0] * 16, 'offset128': 0, 'isUndefined': 0, 'attribute': 3} for n in (1, 3)]
    r = call(c, w, 6, 31, w.u32(2) + b''.join(w.reg(x) for x in regs) + w.u8(0))
    got = [r.reg() for _ in range(r.u32())]
    vals = ' '.join('r%d=0x%x' % (x['regNumber'], int.from_bytes(bytes(x['bytes'][:4]), 'little')) for x in got)
    print('seq=6 regs %s status=%d' % (vals, r.u32()))

    start = {'overlay': 0, 'location': {'spaceId': 0, 'addr': 0x20}}
    r = call(c, w, 7, 24, w.mem_write_request(start, 1, bytes([10, 11, 12, 13]), 0))
    print('seq=7 mem write units=%d status=%d' % (r.u32(), r.u32()))
    r = call(c, w, 8, 25, w.overlay_addr(start) + w.u32(4) + w.u32(1) + w.u8(0))
    n = r.u32()
    print('seq=8 mem read %s status=%d' % (r.take(n).hex(), r.u32()))

    r = call(c, w, 9, 115)
    print('seq=9 pc=0x%x' % r.addr())
    flags = [0] * 16
    flags[5] = 1  # mode changes
    r = call(c, w, 12, 4, bytes(flags))
    print('seq=12 add callback status=%d' % r.u32())
    # The target reports running as a mode change before the call's reply.
    c.send_frame(w.header(0, 17, 10))
    cb = hw.Reader(w, c.recv_frame())
    cb.u32(), cb.u32()
    kind, number = cb.u32(), cb.u32()
    print('callback kind=%d type=%d mode=%d bpt=%d' % (kind, number, cb.u32(), cb.u32()))
    r = hw.Reader(w, c.recv_frame())
    r.u32(), r.u32(), r.u32(), r.u32()
    print('seq=10 continue status=%d' % r.u32())
    r = call(c, w, 11, 200)
    print('seq=11 unknown type=200 status=%d' % r.u32())
    # At 7.1 the count travels alone.
    r = call(c, w, 13, 144, w.u32(2))
    values = [(r.u32(), r.u32(), r.u64(), r.text()) for _ in range(r.u32())]
    print('seq=13 parameter values %s status=%d' % (' '.join('%d:%d=%d' % v[:3] for v in values), r.u32()))
    # A space without a cache gets no answer: the next frame answers the next call.
    c.send_frame(w.header(0, 99, 14) + w.location({'spaceId': 0, 'addr': 0}) + w.u32(1) + w.u32(0))
    r = call(c, w, 15, 14)
    print('seq=14 cache read unanswered, seq=15 mode=%d status=%d' % (r.u32(), r.u32()))
    c.close()


if __name__ == '__main__':
    main(int(sys.argv[1]), sys.argv[2])
