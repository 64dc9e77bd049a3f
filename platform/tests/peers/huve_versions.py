"""One debugger session per protocol version, through the platform's remote component-debug server.

  python3 huve_versions.py PORT VERSION...
For each version (as "major.minor"), on a fresh connection: the greeting, a heartbeat on the
unbound channel, the bind to the first cluster's core, the version command, then the calls whose
records change with the version: features, memory spaces and blocks, register groups and map, a
register, the pc, the instruction and cycle counts, a memory read, exception and execution-mode lists, the
target information and the add-callback flags; then a memory device's parameters and a value. Every reply is
decoded with that version's layouts and must be used up to its last byte; one line per step, led
by the version, with the values that every version carries alike. Last, two clients of one core
at 2.0 and 7.1: each is answered in its own version; the run is ended through the broker.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import huve_session as hs  # noqa: E402

hw = hs.hw

CORE = 'css.cluster0.cpu0'  # as the target list names them
DEVICE = 'board.ddr3'
FIRST_READ = {}
PARAMETER = {}
MODE_CHANGE = 5
EXEC_STOP, EXEC_RUN = 0, 1
TARGET_BUSY = 8
DEMO_BASE = 0x08000000


def version_of(text):
    major, minor = text.split('.')
    return int(major) << 16 | int(minor)


def mem_block(r):
    w = r.w
    b = {'name': r.name(), 'description': r.text(), 'id': r.u16(), 'parentID': r.u16(), 'startAddr': r.addr(),
         'endAddr': r.addr(), 'cyclesToAccess': r.u32(), 'readWrite': r.u32()}
    if w.from60():
        r.take(128)
        b['endianness'], b['invariance'] = r.u8(), r.u8()
    return b


class Session:
    def __init__(self, port, text):
        self.c = hw.Connection(port, timeout=30)
        self.accepted, self.channel = self.c.greeting()
        self.version = version_of(text)
        self.w = hw.Wire(self.version)
        self.seq = 0
        self.modes = []  # the modes of the mode-change callbacks, in their order

    def plain(self, words):
        """A connection-level request on the unbound channel: its answer's words."""
        w = hw.Wire()
        self.c.send_frame(b''.join(w.u32(x) for x in words))
        return self.c.recv_frame()

    def announce(self, text):
        w = hw.Wire()
        command = text.encode() + b'\0'
        self.c.send_frame(w.header(0, 6) + w.u32(len(command)) + command + w.u32(64))
        return self.c.recv_frame()

    def call(self, number, body=b''):
        prefixed = self.version > 0x70000
        self.seq += 1
        self.c.send_frame(self.w.header(0, number, self.seq if prefixed else None) + body)
        while True:
            r = hw.Reader(self.w, self.c.recv_frame())
            head = (r.u32(), r.u32(), r.u32(), r.u32()) if prefixed else (None, None, r.u32(), r.u32())
            if head[2] == 1:  # a callback between the request and its reply
                self.callback(head[3], r)
                continue
            if head != ((3, self.seq) if prefixed else (None, None)) + (0, number):
                raise hw.WireError('reply header %r' % (head,))
            return r


    def callback(self, number, r):
        if number == MODE_CHANGE:
            self.modes.append(r.u32())
            r.u32()  # the breakpoint
            if r.left():
                raise hw.WireError('mode change with %d bytes more' % r.left())

    def wait_mode(self, mode, since=0):
        """Reads callbacks until a mode change to `mode` from number `since` on has come; the number after it."""
        prefixed = self.version > 0x70000
        while mode not in self.modes[since:]:
            r = hw.Reader(self.w, self.c.recv_frame())
            head = (r.u32(), r.u32(), r.u32(), r.u32()) if prefixed else (None, None, r.u32(), r.u32())
            if head[2] != 1 or (prefixed and head[0] != 3):
                raise hw.WireError('not a callback %r' % (head,))
            self.callback(head[3], r)
        return self.modes.index(mode, since) + 1


def session(port, text):
    s = Session(port, text)
    v = text + ' '
    out = []
    out.append(v + 'greeting accepted=%s id=%d' % (s.accepted, s.channel))
    beat = s.plain([0, 3])
    out.append(v + 'heartbeat %s' % beat.hex())
    out.append(v + 'bind %s' % s.c.bind(CORE).hex())
    answer = s.announce('ZOBI_VERSION ' + text)
    out.append(v + 'version answer %s' % answer.hex())

    def done(what, r, status, rest=''):
        out.append(v + '%s status=%d left=%d%s' % (what, status, r.left(), rest))

    r = s.call(2)
    f = r.features()
    done('features', r, r.u32(), ' spaces=%d groups=%d pc=%d' % (f['nrMemSpaces'], f['nrRegisterGroups'],
                                                                f['nPCRegNum']))

    r = s.call(22, s.w.u32(0) + s.w.u32(16))
    spaces = [r.mem_space() for _ in range(r.u32())]
    done('spaces', r, r.u32(), ' ' + ','.join('%s:%d:%x:%d' % (m['name'], m['memSpaceId'], m['maxAddress'],
                                                               m['nrMemBlocks']) for m in spaces))

    first = spaces[0]
    r = s.call(23, s.w.u32(first['memSpaceId']) + s.w.u32(0) + s.w.u32(16))
    blocks = [mem_block(r) for _ in range(r.u32())]
    done('blocks', r, r.u32(), ' ' + ','.join('%s:%x-%x' % (b['name'], b['startAddr'], b['endAddr'])
                                              for b in blocks))

    r = s.call(27, s.w.u32(0) + s.w.u32(64))
    n, st = r.u32(), r.u32()
    groups = [r.reg_group() for _ in range(n)]
    done('groups', r, st, ' ' + ','.join('%d:%s:%d' % (g['groupID'], g['description'], g['numRegsInGroup'])
                                         for g in groups))

    r = s.call(28, s.w.u32(groups[0]['groupID']) + s.w.u32(0) + s.w.u32(4))
    n, st = r.u32(), r.u32()
    infos = [r.reg_info() for _ in range(n)]
    done('map', r, st, ' ' + ','.join('%s:%d:%d' % (i['name'], i['regNumber'], i['bitsWide']) for i in infos))

    reg = {'regNumber': f['nPCRegNum'], 'bytes': [0] * 16, 'offset128': 0, 'isUndefined': 0, 'attribute': 0}
    r = s.call(31, s.w.u32(1) + s.w.reg(reg) + s.w.u8(0))
    got = [r.reg() for _ in range(r.u32())]
    done('pc', r, r.u32(), ' ' + ','.join('%d=%x' % (g['regNumber'], int.from_bytes(bytes(g['bytes'][:8]), 'little'))
                                          for g in got))

    r = s.call(115)
    done('get pc', r, 0, ' pc=%x' % r.addr())
    r = s.call(113)
    count = r.addr()
    done('instructions', r, r.u32(), ' count=%d' % count)

    r = s.call(114, s.w.u8(0))
    count = r.addr()
    done('cycles', r, r.u32(), ' count=%d' % count)
    r = s.call(125)
    count = r.u32()
    done('instructions executed', r, r.u32() if s.w.from70() else 0, ' count=%d' % count)

    start = s.w.u32(0) + s.w.u32(first['memSpaceId']) + s.w.addr(DEMO_BASE)
    side = s.w.u8(0) if s.version > 0x5FFFF else s.w.u32(0)
    r = s.call(25, start + s.w.u32(8) + s.w.u32(1) + side)
    n = r.u32()
    data = r.take(n)
    FIRST_READ.setdefault('data', data)
    done('memory', r, r.u32(), ' units=%d as first=%s' % (n, data == FIRST_READ['data']))

    r = s.call(11, s.w.u32(0) + s.w.u32(8))
    modes = [(r.u32(), r.whole()) for _ in range(r.u32())]
    done('modes', r, r.u32(), ' ' + ','.join('%d:%s' % m for m in modes))

    r = s.call(19, s.w.u32(0) + s.w.u32(2))
    n = r.u32()
    exceptions = [(r.u32(), r.name(), r.location()) for _ in range(n)]
    done('exceptions', r, r.u32(), ' count=%d' % n + ''.join(' %d:%s' % (e[0], e[1]) for e in exceptions))

    r = s.call(145)
    t = r.target_info()
    done('target', r, r.u32(), ' name=%s instance=%s' % (t['targetName'], t['instanceName']))

    flags = [0] * 16
    r = s.call(4, s.w.add_callback_request(flags))
    done('add callback', r, r.u32(), ' flags=%d' % (14 if s.w.exactly20() else 16))
    r = s.call(5)
    done('remove callback', r, r.u32())
    s.c.close()

    # A memory device has parameters: their records are on the wire from 6.0 only.
    d = Session(port, text)
    d.c.bind(DEVICE)
    d.announce('ZOBI_VERSION ' + text)
    r = d.call(102, d.w.u32(0) + d.w.u32(2))
    n = r.u32()
    names = []
    if d.w.from60():
        for _ in range(n):
            r.u32()
            names.append(r.name())
            r.u32(), r.text(), r.u32(), r.u64(), r.u64(), r.u64(), r.text()
    done('parameters', r, r.u32(), ' count=%d' % n + ''.join(' ' + x for x in names))
    # The parameter asked for by id and type from 7.2 (before, every value asked is parameter 0);
    # the value's record is on the wire from 6.0.
    asked = d.w.u32(PARAMETER['id']) + d.w.u32(PARAMETER['type']) if d.w.version > 0x70001 else b''
    r = d.call(144, d.w.u32(1) + asked)
    n = r.u32()
    values = []
    if d.w.from60():
        for _ in range(n):
            values.append('%x:%d:%x' % (r.u32(), r.u32(), r.u64()))
            r.text()
    done('parameter values', r, r.u32(), ' count=%d' % n + ''.join(' ' + x for x in values))
    d.c.close()
    return out


def shared(port):
    old, new = Session(port, '2.0'), Session(port, '7.1')
    for c in (old, new):
        c.c.bind(CORE)
        c.announce('ZOBI_VERSION ' + ('2.0' if c is old else '7.1'))
    # Each channel keeps the version it announced: the later one changes nothing for the first.
    for c, text in ((old, '2.0'), (new, '7.1')):
        r = c.call(115)
        print('shared %s get pc pc=%x left=%d' % (text, r.addr(), r.left()))
    # Both hear a single step run and stop, each channel's callbacks in its own frame.
    flags = [0] * 16
    flags[5] = 1
    for c in (old, new):
        c.call(4, c.w.add_callback_request(flags))
    since = {c: len(c.modes) for c in (old, new)}
    step = new.w.u32(1) + new.w.u8(0) + new.w.u8(0)
    st = new.call(15, step).u32()
    if st == TARGET_BUSY:
        # The run that starts stopped counts as running until its first stop is made.
        since[new] = new.wait_mode(EXEC_STOP, since[new])
        st = new.call(15, step).u32()
    for c in (old, new):
        c.wait_mode(EXEC_STOP, c.wait_mode(EXEC_RUN, since[c]))
    print('shared single step status=%d' % st)
    for c, text in ((old, '2.0'), (new, '7.1')):
        print('shared %s heard the run and the stop' % text)
    r = old.call(115)
    print('shared 2.0 get pc pc=%x left=%d' % (r.addr(), r.left()))
    old.c.close()
    new.c.close()


def learn_parameter(port):
    """The memory device's first parameter, its id and type, as a 7.1 client reads them."""
    d = Session(port, '7.1')
    d.c.bind(DEVICE)
    d.announce('ZOBI_VERSION 7.1')
    r = d.call(102, d.w.u32(0) + d.w.u32(1))
    r.u32()
    PARAMETER['id'] = r.u32()
    r.name()
    PARAMETER['type'] = r.u32()
    d.c.close()


def main(port, versions):
    learn_parameter(port)
    for text in versions:
        for line in session(port, text):
            print(line)
    shared(port)
    b, w, _, _ = hs.broker(port)
    hs.end_run(b, w)
    sys.stdout.flush()


if __name__ == '__main__':
    main(int(sys.argv[1]), sys.argv[2:])
