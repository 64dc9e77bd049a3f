"""A debugger in another process on the system control processor's power integration block,
through the platform's remote component-debug server.

  python3 power_block_registers.py PORT
(on 127.0.0.1, or on the loopback address HUVE_HOST names).
Reads CONS_MMU_INT_STATUS, a listed register with no register behind it, then writes CORECLK_CTRL
with side effects and reads it back, and ends the simulation through the broker channel. One line
per step.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import huve_session as hs  # noqa: E402

hw = hs.hw
PIK = 'css.scp.scp_pik'  # as the target list names it
# Positions in the block's register list.
CORECLK_CTRL, CONS_MMU_INT_STATUS = 10, 17


def read(s, number):
    reg = {'regNumber': number, 'bytes': [0xEE] * 16, 'offset128': 0, 'isUndefined': 0, 'attribute': 0}
    r = s.call(31, s.w.u32(1) + s.w.reg(reg) + s.w.u8(0))
    got = [r.reg() for _ in range(r.u32())]
    status = r.u32()
    value = int.from_bytes(bytes(got[0]['bytes'][:4]), 'little') if got else None
    return len(got), value, status


def write(s, number, value):
    reg = {'regNumber': number, 'bytes': list(value.to_bytes(16, 'little')), 'offset128': 0, 'isUndefined': 0,
           'attribute': 0}
    r = s.call(30, s.w.u32(1) + s.w.reg(reg) + s.w.u32(1))
    return r.u32(), r.u32()


def main(port):
    s = hs.Session(port, PIK)
    print('version 7.1 status=%d' % s.announce('ZOBI_VERSION 7.1'))
    s.w = hw.Wire(0x70001)
    n, value, st = read(s, CONS_MMU_INT_STATUS)
    print('CONS_MMU_INT_STATUS read=%d value=%s status=%d' % (n, value, st))
    # Marks where the write's own lines start in the platform's output.
    sys.stdout.flush()
    written, st = write(s, CORECLK_CTRL, 0x3)
    print('CORECLK_CTRL write written=%d status=%d' % (written, st))
    n, value, st = read(s, CORECLK_CTRL)
    print('CORECLK_CTRL read=%d value=%s status=%d' % (n, value, st))
    s.c.close()

    b, w, _, _ = hs.broker(port)
    hs.end_run(b, w)


if __name__ == '__main__':
    main(int(sys.argv[1]))
