"""Selections of the simulation through the platform's broker channel, and who lets them go.

  python3 huve_selections.py PORT
A client selects the simulation, releases it and leaves; a second selects it and leaves without a
word; a third selects it and ends the run with a shut-down request. One line per client.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import huve_session as hs  # noqa: E402

hw = hs.hw


def main(port):
    b, w, _, handle = hs.broker(port)
    b.send_frame(w.header(0, 165) + w.addr(handle) + w.u8(0))
    # Answered after the release: the server has taken it before the connection closes.
    b.send_frame(w.header(0, 164) + w.addr(handle) + w.u32(0) + w.u32(1))
    r = hw.Reader(w, b.recv_frame())
    r.u32(), r.u32()
    print('released, then targets status=%d' % r.u32())
    b.close()
    b, w, _, handle = hs.broker(port)
    print('selected handle=%d, gone' % handle)
    b.close()
    b, w, _, handle = hs.broker(port)
    print('selected handle=%d, shut down' % handle)
    hs.end_run(b, w)


if __name__ == '__main__':
    main(int(sys.argv[1]))
