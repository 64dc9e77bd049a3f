"""A debugger in another process on the board's ethernet controller, through the platform's
remote component-debug server.

  python3 ethernet_view_session.py PORT
(on 127.0.0.1, or on the loopback address HUVE_HOST names).
Binds to the controller's debug view and, with register writes and reads that ask for side
effects, allocates a packet, writes four bytes into it and reads them back through DATA, as the
target would; a read without side effects moves nothing. Then ends the simulation through the
broker channel. One line per step.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import huve_session as hs  # noqa: E402

hw = hs.hw
CONTROLLER = 'board.smsc_91c111'  # as the target list names it
# Entries of the view: Bank1 BANK (the bank select), Bank2 MMU_COMMAND, PNR, ALLOCATED, POINTER, DATA.
BANK, MMU_COMMAND, PNR, ALLOCATED, POINTER, DATA = 14, 15, 16, 17, 19, 20


def write(s, number, value, side_effects):
    reg = {'regNumber': number, 'bytes': list(value.to_bytes(16, 'little')), 'offset128': 0, 'isUndefined': 0,
           'attribute': 0}
    r = s.call(30, s.w.u32(1) + s.w.reg(reg) + s.w.u32(side_effects))
    return r.u32(), r.u32()


def read(s, number, side_effects):
    reg = {'regNumber': number, 'bytes': [0] * 16, 'offset128': 0, 'isUndefined': 0, 'attribute': 0}
    r = s.call(31, s.w.u32(1) + s.w.reg(reg) + s.w.u8(side_effects))
    got = [r.reg() for _ in range(r.u32())]
    status = r.u32()
    return (int.from_bytes(bytes(got[0]['bytes'][:8]), 'little') if got else None), status


def main(port):
    s = hs.Session(port, CONTROLLER)
    print('bind %s' % s.bound.hex())
    print('version 7.1 status=%d' % s.announce('ZOBI_VERSION 7.1'))
    s.w = hw.Wire(0x70001)

    steps = [(MMU_COMMAND, 0x20), (PNR, None), (POINTER, 0x4000), (DATA, 0x2211), (DATA, 0x4433),
             (POINTER, 0x6000)]
    for number, value in steps:
        if value is None:
            pn, st = read(s, ALLOCATED, 0)
            print('allocated packet below 64=%s status=%d' % (pn is not None and pn < 64, st))
            value = pn or 0
        written, st = write(s, number, value, 1)
        print('write %d with side effects written=%d status=%d' % (number, written, st))
    for side_effects in (1, 1, 0):
        value, st = read(s, DATA, side_effects)
        print('DATA side_effects=%d 0x%04x status=%d' % (side_effects, value or 0, st))
    value, st = read(s, POINTER, 0)
    print('POINTER 0x%04x status=%d' % (value or 0, st))
    value, st = read(s, BANK, 0)
    print('bank %d status=%d' % ((value or 0) & 0xFF, st))
    s.c.close()

    b, w, _, _ = hs.broker(port)
    hs.end_run(b, w)


if __name__ == '__main__':
    main(int(sys.argv[1]))
