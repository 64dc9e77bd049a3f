"""A client that asks for a large answer and a small one, then reads nothing for two seconds.

  python3 huve_slow_reader.py PORT NAME
prints what arrived: the size of the first answer and whether every byte of it is the one the
test's server sent, then the second answer's bytes.
"""
import socket
import struct
import sys
import time

import huve_wire as hw


def main(port, name):
    w = hw.Wire(0x70000)
    c = hw.Connection.__new__(hw.Connection)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window, so that the server's sends stall while this client pauses.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(20)
    s.connect(('127.0.0.1', port))
    c.sock, c.buf, c.channel_id = s, b'', None
    c.greeting()
    c.bind(name)
    c.send_frame(w.header(0, 0xB16))
    time.sleep(2)
    big = c.recv_frame()
    body = big[8:]
    intact = struct.unpack('<II', big[:8]) == (0, 0xB16) and body == bytes(i & 0xFF for i in range(len(body)))
    print('first %d intact=%d' % (len(big), intact))
    print('second %s' % c.recv_frame().hex())
    c.close()


if __name__ == '__main__':
    main(int(sys.argv[1]), sys.argv[2])
