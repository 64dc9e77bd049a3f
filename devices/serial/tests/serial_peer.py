#!/usr/bin/env python3
"""Real clients of a terminal's socket server, driven by the terminal tests.

negotiate PORT            answer the five telnet requests one by one; print them in hex and how
                          many came before their predecessor was answered
collect PORT N            print the first N bytes the server sends, in hex, answering only the
                          telnet requests at its start
replace PORT              first client displaced by a second; checks the telnet filters
oob PORT                  send urgent data and report whether the server closed the link
telnet PORT               a real telnet session (inetutils-telnet under pexpect)
handover PORT FILE MODE   a stalled first client, then a second on SIGUSR1 (FILE then holds how
                          many bytes both get in all); in telnet MODE each answers the requests
                          and reads doubled 0xFF as one: prints what each got
"""
import select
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


# The client's answer to a request: WILL for DO, DO for WILL.
ANSWER = {253: 251, 251: 253}


def answer_requests(s, check=False):
    """Reads the five 3-byte requests, answering each; returns them and how many arrived
    before the one ahead of them was answered."""
    got = b""
    early = 0
    for _ in range(5):
        request = read_exact(s, 3)
        got += request
        if len(request) < 3:
            break
        if check:
            # The server waits up to 2 s for the answer: within 0.3 s nothing more may come.
            ready, _, _ = select.select([s], [], [], 0.3)
            early += bool(ready)
        s.sendall(bytes([255, ANSWER.get(request[1], 252), request[2]]))
    return got, early


def negotiate(port):
    s = connect(port)
    got, early = answer_requests(s, check=True)
    print(got.hex(), "early", early)


def collect(port, count):
    s = connect(port)
    data = b""
    while len(data) < count:
        first = read_exact(s, 1)
        if not first:
            break
        if first == b"\xff" and len(data) < 15:
            rest = read_exact(s, 2)
            data += first + rest
            s.sendall(bytes([255, ANSWER.get(rest[0], 252), rest[1]]))
        else:
            data += first
            data += read_exact(s, count - len(data))
    print(data.hex())


def replace(port):
    first = connect(port)
    answer_requests(first)
    second = connect(port)
    print("second-negotiation", answer_requests(second)[0].hex())
    first.settimeout(10)
    print("first-closed", first.recv(16) == b"")
    # Answers to the server's options, an unknown option, a subnegotiation split over two
    # sends and a doubled 0xFF, mixed with data the target must see as "a\xffb".
    second.sendall(b"\xff\xfb\x03\xff\xfd\x01a\xff\xff\xff\xfa\x18\x00xt")
    time.sleep(0.2)
    second.sendall(b"erm\xff\xf0b\xff\xfb\x18")
    # Nothing answers the unknown option: the first bytes back are the target's data.
    print("data", read_exact(second, 4).hex())


def oob(port):
    s = connect(port)
    answer_requests(s)
    s.send(b"!", socket.MSG_OOB)
    s.settimeout(10)
    try:
        closed = s.recv(16) == b""
    except ConnectionResetError:
        closed = True
    print("closed", closed)


def undouble(raw):
    """Telnet data: IAC IAC is one 0xFF; a lone 0xFF at the end is half of one not yet whole."""
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i] == 0xFF:
            if i + 1 < len(raw) and raw[i + 1] == 0xFF:
                out.append(0xFF)
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def handover(port, count_file, mode):
    telnet = mode == "telnet"
    data = undouble if telnet else (lambda raw: raw)
    # The first client takes almost nothing, so the server's send stalls part-way.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    first = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    first.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    first.connect(("127.0.0.1", port))
    if telnet:
        answer_requests(first)
    print("first-connected", first.getsockname()[1], flush=True)
    signal.sigwait({signal.SIGUSR1})
    with open(count_file) as f:
        total = int(f.read())
    second = connect(port)
    if telnet:
        answer_requests(second)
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
        while len(data(a)) + len(data(b)) < total:
            chunk = second.recv(65536)
            if not chunk:
                break
            b += chunk
    except socket.timeout:
        pass
    a, b = data(a), data(b)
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
        handover(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        {"negotiate": negotiate, "replace": replace, "oob": oob, "telnet": telnet}[sys.argv[1]](int(sys.argv[2]))
