"""Payloads as short as their kind word, and the same kinds with a type, on the broker channel.

  python3 huve_short_payloads.py PORT
Sends kind 1 and kind 2 alone, then each with a type word; a call answered after them shows the
server has taken them. Then ends the run.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import huve_session as hs  # noqa: E402

hw = hs.hw


def main(port):
    b, w, _, handle = hs.broker(port)
    for words in ([1], [2], [1, 2], [2, 3]):
        b.send_frame(struct.pack('<%dI' % len(words), *words))
    b.send_frame(w.header(0, 164) + w.addr(handle) + w.u32(0) + w.u32(1))
    r = hw.Reader(w, b.recv_frame())
    r.u32(), r.u32()
    print('answered after them, status=%d' % r.u32())
    hs.end_run(b, w)


if __name__ == '__main__':
    main(int(sys.argv[1]))
