"""A debugger in another process, through the platform's remote component-debug server.

  python3 huve_session.py PORT DEMO_SOURCE LABEL
(on 127.0.0.1, or on the loopback address HUVE_HOST names);
  python3 huve_session.py PORT --factories
only asks for the features and the broker's factories.
lists the targets, binds to the first core, announces protocol 7.1, reads its features,
register groups, register map and pc, sets a breakpoint at LABEL of the demo, asks for mode
changes, continues and waits for the stop at the breakpoint, reads the pc again, then selects
the simulation through the broker channel, releases it, lists its targets and ends it. One line
per step.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'huveserver', 'tests'))
import huve_wire as hw  # noqa: E402

CORE = 'css.cluster0.cpu0'  # as the target list names it
BASE = 0x08000000
HOST = os.environ.get('HUVE_HOST', '127.0.0.1')
TARGET_BUSY = 8
EXECMODE_STOP = 0


def label_address(path, label):
    """The address of a label of a demo made only of instructions before it (LA 16 bytes, others 8)."""
    pc = BASE
    for raw in open(path):
        line = re.split(r'[;#]', raw, maxsplit=1)[0].strip()
        while True:
            m = re.match(r'([A-Za-z_.][\w.]*)\s*:(.*)', line)
            if not m:
                break
            if m.group(1) == label:
                return pc
            line = m.group(2).strip()
        if line:
            if line.startswith('.'):
                raise hw.WireError('directive before the label')
            pc += 16 if line.split()[0].upper() == 'LA' else 8
    raise hw.WireError('no label ' + label)


class Session:
    def __init__(self, port, name):
        self.c = hw.Connection(port, host=HOST, timeout=30)
        self.c.greeting()
        self.bound = self.c.bind(name)
        self.w = hw.Wire(0x20000)
        self.seq = 0
        self.callbacks = []

    def announce(self, text):
        command = text.encode() + b'\0'
        self.c.send_frame(self.w.header(0, 6) + self.w.u32(len(command)) + command + self.w.u32(64))
        r = hw.Reader(self.w, self.c.recv_frame())
        r.u32(), r.u32()
        return r.u32()

    def call(self, number, body=b''):
        self.seq += 1
        self.c.send_frame(self.w.header(0, number, self.seq) + body)
        while True:
            r = hw.Reader(self.w, self.c.recv_frame())
            marker, seq, kind, got = r.u32(), r.u32(), r.u32(), r.u32()
            if kind == 1:
                self.callbacks.append((got, r.u32(), r.u32()) if got == 5 else (got, None, None))
                continue
            if (marker, seq, kind, got) != (3, self.seq, 0, number):
                raise hw.WireError('reply header %r' % ((marker, seq, kind, got),))
            return r

    def wait_callback(self, match, since=0):
        """The first callback from number `since` on that `match` accepts, waiting for it."""
        while not any(match(c) for c in self.callbacks[since:]):
            r = hw.Reader(self.w, self.c.recv_frame())
            r.u32(), r.u32()
            kind, got = r.u32(), r.u32()
            if kind == 1:
                self.callbacks.append((got, r.u32(), r.u32()) if got == 5 else (got, None, None))
        return [c for c in self.callbacks[since:] if match(c)][0]

    def read_regs(self, numbers):
        regs = [{'regNumber': n, 'bytes': [0] * 16, 'offset128': 0, 'isUndefined': 0, 'attribute': 0}
                for n in numbers]
        r = self.call(31, self.w.u32(len(regs)) + b''.join(self.w.reg(x) for x in regs) + self.w.u8(0))
        got = [r.reg() for _ in range(r.u32())]
        return {x['regNumber']: int.from_bytes(bytes(x['bytes'][:8]), 'little') for x in got}, r.u32()


def list_targets(port):
    c = hw.Connection(port, host=HOST, timeout=30)
    c.greeting()
    c.send_frame(hw.Wire().u32(0) + hw.Wire().u32(2))
    r = hw.Reader(hw.Wire(), c.recv_frame())
    r.u32(), r.u32()
    r.u32()
    for _ in range(5):
        r.whole()
    n = r.u32()
    cores = []
    for _ in range(n):
        target_port = r.u32()
        target, instance = r.bounded(64), r.bounded(64)
        r.bounded(1024), r.bounded(1024), r.bounded(64)
        r.u32()
        software = r.u8()
        r.u32()
        r.bounded(64)
        r.std()
        if os.environ.get('HUVE_SESSION_DEBUG'):
            print('target', instance, software, target_port)
        if software:
            cores.append((instance, target_port))
    status = r.u32()
    c.close()
    return cores, status


def factories(port):
    """The features (request 9) and the broker's factory list (request 11) of an unbound channel."""
    c = hw.Connection(port, host=HOST, timeout=30)
    c.greeting()
    w = hw.Wire()
    c.send_frame(w.u32(0) + w.u32(9))
    r = hw.Reader(w, c.recv_frame())
    head = (r.u32(), r.u32())
    features = r.std()
    print('features %r head=%s rest=%d' % (features, head == (0, 9), r.left()))
    c.send_frame(w.u32(0) + w.u32(11))
    r = hw.Reader(w, c.recv_frame())
    head = (r.u32(), r.u32())
    listed = []
    while True:
        handle = r.u64()
        if handle == 0:
            break
        listed.append((r.std(), r.std()))
    print('factories %r head=%s rest=%d' % (listed, head == (0, 11), r.left()))
    c.close()


def main(port, demo, label):
    cores, status = list_targets(port)
    names = [n for n, _ in cores]
    print('targets status=%d core listed=%s ports=%s' % (
        status, CORE in names, all(p == port for _, p in cores)))
    factories(port)

    s = Session(port, CORE)
    print('bind %s' % s.bound.hex())
    print('version 7.1 status=%d' % s.announce('ZOBI_VERSION 7.1'))
    s.w = hw.Wire(0x70001)

    r = s.call(2)
    f = r.features()
    st = r.u32()
    pc_reg = f['nPCRegNum']
    print('features status=%d' % st)

    # The server always offers its disassembler calls (they answer for a core without one).
    r = s.call(129)
    offered = r.u8()
    print('disassembler offered=%d status=%d' % (offered, r.u32()))

    r = s.call(27, s.w.u32(0) + s.w.u32(16))
    n, st = r.u32(), r.u32()
    groups = [r.reg_group() for _ in range(n)]
    print('groups status=%d count>0=%s' % (st, n > 0))

    r = s.call(28, s.w.u32(groups[0]['groupID']) + s.w.u32(0) + s.w.u32(64))
    n, st = r.u32(), r.u32()
    infos = [r.reg_info() for _ in range(n)]
    print('map status=%d count>0=%s' % (st, n > 0 and all(i['name'] for i in infos)))

    values, st = s.read_regs([pc_reg])
    print('pc read status=%d' % st)

    address = label_address(demo, label)
    bpt = {'address': {'overlay': 0, 'location': {'spaceId': 0, 'addr': address}}, 'sizeOfAddressRange': 1,
           'enabled': 1, 'conditions': '', 'useFormalCondition': 0,
           'formalCondition': {'conditionOperator': 0, 'comparisonValue': 0, 'threadID': 0, 'ignoreCount': 0,
                               'bitwidth': 0},
           'type': 0, 'regNumber': 0, 'temporary': 0, 'triggerType': 0, 'continueExecution': 0}
    r = s.call(8, s.w.bpt(bpt))
    bpt_id, st = r.u32(), r.u32()
    print('bpt set status=%d' % st)

    flags = [0] * 16
    flags[5] = 1  # mode changes
    print('add callback status=%d' % s.call(4, bytes(flags)).u32())
    seen = len(s.callbacks)
    st = s.call(17).u32()
    if st == TARGET_BUSY:
        # The run that starts stopped counts as running until its first stop is made, which
        # its mode change announces: then the target takes the continue.
        s.wait_callback(lambda c: c[0] == 5 and c[1] == EXECMODE_STOP, seen)
        st = s.call(17).u32()
    print('continue status=%d' % st)
    # The target reports the breakpoint by its number in a mode change.
    _, mode, hit = s.wait_callback(lambda c: c[0] == 5 and c[2] == bpt_id)
    print('mode change at the breakpoint')
    values, st = s.read_regs([pc_reg])
    print('pc at label=%s status=%d' % (values.get(pc_reg) == address, st))
    s.c.close()

    # The id a client names is not used: the broker's first simulation is selected.
    b, w, bound, handle = broker(port, 5)
    print('broker bind %s' % bound.hex())
    print('select handle=%d' % handle)
    # A release (its shut-down flag is not used, and it has no answer) leaves the simulation
    # selected: its targets are still listed.
    b.send_frame(w.header(0, 165) + w.addr(handle) + w.u8(1))
    b.send_frame(w.header(0, 164) + w.addr(handle) + w.u32(0) + w.u32(100))
    r = hw.Reader(w, b.recv_frame())
    r.u32(), r.u32()
    st, n = r.u32(), r.u32()
    print('after release targets status=%d listed=%s' % (st, n > 0))
    end_run(b, w)


def broker(port, simulation=0):
    """A channel bound to the broker that has selected the simulation: (connection, wire, the
    bind's answer, the simulation handle)."""
    b = hw.Connection(port, host=HOST, timeout=30)
    b.greeting()
    bound = b.bind('_BROKER_CHANNEL_')
    w = hw.Wire(0x20000)
    b.send_frame(w.header(0, 163) + w.u32(simulation) + w.addr(0x11) + w.addr(0x22) + w.u8(0) + w.u8(0) + w.u8(0))
    r = hw.Reader(w, b.recv_frame())
    r.u32(), r.u32()
    return b, w, bound, r.addr()


def end_run(b, w):
    """Shuts the simulation down through the broker channel `b`; the platform ends and the
    connection closes."""
    b.send_frame(w.header(0, 161) + w.u32(1))
    try:
        while True:
            b.recv_frame()
    except (hw.WireError, OSError):
        pass
    print('closed')


if __name__ == '__main__':
    if sys.argv[2:] == ['--factories']:
        factories(int(sys.argv[1]))
    else:
        main(int(sys.argv[1]), sys.argv[2], sys.argv[3])
