#!/usr/bin/env python3
"""Real clients of a terminal's socket server, driven by the terminal tests.

negotiate PORT            print the first 15 bytes the server sends, in hex
collect PORT N            print the first N bytes the server sends, in hex, answering nothing
replace PORT              first client displaced by a second; checks the telnet filters
oob PORT                  send urgent data and report whether the server closed the link
telnet PORT               a real telnet session (inetutils-telnet under pexpect)
handover PORT FILE        a stalled first client, then a second on SIGUSR1 (FILE then holds how
                          many bytes both get in all): prints what each got
"""
import signal
import socket
import sys
import time


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def negotiate(port):
    s = connect(port)
    print(read_exact(s, 15).hex())


def collect(port, count):
    s = connect(port)
    print(read_exact(s, count).hex())


def replace(port):
    first = connect(port)
    read_exact(first, 15)
    second = connect(port)
    print("second-negotiation", read_exact(second, 15).hex())
    first.settimeout(10)
    print("first-closed", first.recv(16) == b"")
    # Answers to the server's options, an unknown option, a subnegotiation split over two
    # sends and a doubled 0xFF, mixed with data the target must see as "a\xffb".
    second.sendall(b"\xff\xfb\x03\xff\xfd\x01a\xff\xff\xff\xfa\x18\x00xt")
    time.sleep(0.2)
    second.sendall(b"erm\xff\xf0b\xff\xfb\x18")
    print("refusal", read_exact(second, 3).hex())
    print("data", read_exact(second, 4).hex())


def oob(port):
    s = connect(port)
    read_exact(s, 15)
    s.send(b"!", socket.MSG_OOB)
    s.settimeout(10)
    try:
        closed = s.recv(16) == b""
    except ConnectionResetError:
        closed = True
    print("closed", closed)


def handover(port, count_file):
    # The first client takes almost nothing, so the server's send stalls part-way.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    first = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    first.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    first.connect(("127.0.0.1", port))
    print("first-connected", first.getsockname()[1], flush=True)
    signal.sigwait({signal.SIGUSR1})
    with open(count_file) as f:
        total = int(f.read())
    second = connect(port)
    # The server closes the first client for the second: it gets all it was sent, then EOF.
    first.settimeout(10)
    a = b""
    while True:
        chunk = first.recv(65536)
        if not chunk:
            break
        a += chunk
    second.settimeout(5)
    b = b""
    try:
        while len(a) + len(b) < total:
            chunk = second.recv(65536)
            if not chunk:
                break
            b += chunk
    except socket.timeout:
        pass
    print("first", len(a), a.hex())
    print("second", len(b), b.hex())


def telnet(port):
    import pexpect
    child = pexpect.spawn("inetutils-telnet", ["127.0.0.1", str(port)], timeout=15, encoding="latin-1")
    child.expect("Connected to")
    child.expect("Escape character is")
    time.sleep(0.5)
    child.send("hello")
    child.expect("HELLO")
    child.sendcontrol("]")
    child.expect("telnet>")
    child.sendline("quit")
    child.expect(pexpect.EOF)
    print("telnet-ok")


if __name__ == "__main__":
    if sys.argv[1] == "collect":
        collect(int(sys.argv[2]), int(sys.argv[3]))
    elif sys.argv[1] == "handover":
        handover(int(sys.argv[2]), sys.argv[3])
    else:
        {"negotiate": negotiate, "replace": replace, "oob": oob, "telnet": telnet}[sys.argv[1]](int(sys.argv[2]))
