"""A python3 client's view of the remote component-debug wire (struct only).

Values, records and a few call payloads, encoded and decoded at a protocol version
(major << 16 | minor). Used by the wire tests and by end-to-end tests of the server.

  python3 huve_wire.py check GOLDEN          encode and decode every golden case; prints "ok N"
  python3 huve_wire.py decode KIND VER HEX   a record as JSON (target_info, reg_info, bpt, reg)
"""
import json
import struct
import sys


class WireError(Exception):
    pass


class Wire:
    def __init__(self, version=0x20000):
        self.version = version

    @property
    def name_length(self):
        return 64 if self.version < 0x70000 else 1024

    # gates
    def exactly20(self): return self.version == 0x20000
    def is20or30(self): return self.version & ~0x10000 == 0x20000
    def after20(self): return self.version > 0x20000
    def after30(self): return self.version > 0x30000
    def from60(self): return self.version >= 0x60000
    def above60(self): return self.version > 0x60000
    def from70(self): return self.version >= 0x70000

    # ---- encoders: each returns bytes
    def u8(self, v): return struct.pack('<B', v & 0xFF)
    def u16(self, v): return struct.pack('<H', v & 0xFFFF)
    def u32(self, v): return struct.pack('<I', v & 0xFFFFFFFF)
    def u64(self, v): return struct.pack('<Q', v & 0xFFFFFFFFFFFFFFFF)

    def addr(self, v):
        return self.u32(v) if self.exactly20() else self.u64(v)

    def bounded(self, s, limit):
        b = s.encode() if isinstance(s, str) else s
        b = b.split(b'\0', 1)[0]
        return (b[:limit - 1] if limit > 1 else b'') + b'\0'

    def name(self, s): return self.bounded(s, self.name_length)
    def text(self, s): return self.bounded(s, 1024)

    def whole(self, s):
        b = b'' if s is None else s.encode()
        return b.split(b'\0', 1)[0] + b'\0'

    def std(self, s):
        b = s.encode()
        return self.u32(len(b) + 1) + b + b'\0'

    def open_name(self, s):
        b = s.encode()[:self.name_length]
        return b + (b'\0' if len(b) < self.name_length else b'')

    def block(self, s, n):
        b = s.encode() if isinstance(s, str) else s
        return b[:n].ljust(n, b'\0')

    # ---- records
    def location(self, r): return self.u32(r['spaceId']) + self.addr(r['addr'])

    def overlay_addr(self, r): return self.u32(r['overlay']) + self.location(r['location'])

    def bpt(self, r):
        out = self.overlay_addr(r['address'])
        if self.from60():
            c = r['formalCondition']
            out += self.addr(r['sizeOfAddressRange']) + self.u32(1 if r['enabled'] else 0)
            out += self.block(r['conditions'], 1024) + self.u8(1 if r['useFormalCondition'] else 0)
            out += self.u32(c['conditionOperator']) + self.addr(c['comparisonValue'])
            out += self.u32(c['threadID']) + self.u32(c['ignoreCount'])
            if self.from70():
                out += self.u32(c['bitwidth'])
            out += self.u32(r['type']) + self.u32(r['regNumber']) + self.u32(1 if r['temporary'] else 0)
            out += self.u8(r['triggerType']) + self.u32(1 if r['continueExecution'] else 0)
            return out
        out += self.u32(1 if r['enabled'] else 0) + self.block(r['conditions'], 256)
        if self.after20():
            out += self.u32(r['type']) + self.u32(r['regNumber']) + self.u32(1 if r['temporary'] else 0)
        return out

    def reg(self, r):
        out = self.u32(r['regNumber']) + bytes(r['bytes'])
        if self.from60():
            out += self.u16(r['offset128'])
        if self.after20():
            out += self.u8(1 if r['isUndefined'] else 0)
        if self.from60():
            out += self.u32(r['attribute'])
        return out

    COUNTS = ('nrResetLevels', 'nrExecModes', 'nrExceptions', 'nrMemSpaces', 'nrRegisterGroups',
              'nrPipeStages', 'nPCRegNum')

    def features(self, r):
        if not self.from60():
            out = self.whole(r['targetName']) + self.whole(r['targetVersion'])
            out += self.u32(r['nrBreakpointsAvailable'])
            out += self.u8(r['fOverlaySupportAvailable']) + self.u8(r['fProfilingAvailable'])
            if self.is20or30():
                out += b'\xff' * 32
            return out + b''.join(self.u32(r[k]) for k in self.COUNTS)
        out = self.name(r['targetName']) + self.name(r['targetVersion']) + self.u32(r['nrBreakpointsAvailable'])
        out += self.u8(r['fOverlaySupportAvailable']) + self.u8(r['fProfilingAvailable'])
        out += b''.join(self.u32(r[k]) for k in self.COUNTS)
        out += self.u16(r['handledBreakpoints']) + self.u32(r['nrOfHWThreads'])
        if self.from70():
            out += self.u8(r['nExtendedTargetFeaturesRegNumValid']) + self.u32(r['nExtendedTargetFeaturesRegNum'])
            out += self.text(r['canonicalRegisterDescription']) + self.text(r['canonicalMemoryDescription'])
            out += self.u8(r['canCompleteMultipleInstructionsPerCycle'])
        return out

    def mem_space(self, r):
        out = self.whole(r['name']) + self.whole(r['description']) + self.u32(r['memSpaceId'])
        out += self.u32(r['bitsPerMau']) + self.addr(r['maxAddress']) + self.u32(r['nrMemBlocks'])
        out += self.u32(1 if r['isProgramMemory'] else 0)
        if self.after20():
            out += self.u64(r['minAddress']) + self.u32(1 if r['isVirtualMemory'] else 0)
            out += self.u32(1 if r['isCache'] else 0) if self.after30() else self.u8(1 if r['isCache'] else 0)
        if self.from60():
            out += self.u8(r['endianness']) + self.u8(r['invariance'])
        if self.from70():
            out += self.u32(r['dwarfMemSpaceId']) + self.u32(r['canonicalMemoryNumber'])
        return out

    def reg_group(self, r):
        out = self.u32(r['groupID']) + self.text(r['description']) + self.u32(r['numRegsInGroup'])
        if self.after20():
            out += self.open_name(r['name']) + self.u8(1 if r['isPseudo'] else 0)
        return out

    def reg_info(self, r):
        out = self.name(r['name']) + self.text(r['description']) + self.u32(r['regNumber'])
        out += self.u32(r['bitsWide']) + self.u32(1 if r['hasSideEffects'] else 0) + self.u32(r['type'])
        if r['type'] == 1:
            out += self.u32(r['count'])
        if self.after20():
            out += self.u32(r['display'])
            if r['display'] == 5:
                out += self.u32(len(r['symbols'])) + b''.join(self.whole(s) for s in r['symbols'])
            if r['display'] == 4:
                out += self.whole(r['fpFormat'])
        if self.from60():
            out += self.u32(r['lsbOffset']) + self.u32(r['dwarfIndex'])
            out += self.u8(r['isProfiled']) + self.u8(r['isPipeStageField'])
            out += self.u32(r['threadID']) + self.u32(r['attribute'])
        if self.from70():
            out += self.u32(r['canonicalRegisterNumber'])
        return out

    # ---- payloads
    def add_callback_request(self, flags):
        return b''.join(self.u8(f) for f in flags[:14 if self.exactly20() else 16])

    def mem_write_request(self, start, unit_size, data, side_effects):
        out = self.overlay_addr(start) + self.u32(len(data) // unit_size) + self.u32(unit_size) + data
        return out + (self.u8(side_effects) if self.from60() else self.u32(side_effects))

    # ---- headers
    def header(self, kind, number, seq=None):
        if seq is not None:
            return self.u32(3) + self.u32(seq) + self.u32(kind) + self.u32(number)
        return self.u32(kind) + self.u32(number)


class Reader:
    def __init__(self, wire, data):
        self.w = wire
        self.data = data
        self.pos = 0

    def left(self): return len(self.data) - self.pos

    def take(self, n):
        if n > self.left():
            raise WireError('message ends at byte %d (%d wanted)' % (self.pos, n))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self): return self.take(1)[0]
    def u16(self): return struct.unpack('<H', self.take(2))[0]
    def u32(self): return struct.unpack('<I', self.take(4))[0]
    def u64(self): return struct.unpack('<Q', self.take(8))[0]
    def addr(self): return self.u32() if self.w.exactly20() else self.u64()
    def flag(self): return 1 if self.u8() else 0
    def flag32(self): return 1 if self.u32() else 0

    def bounded(self, limit):
        if limit <= 0:
            self.take(1)
            return ''
        rest = self.data[self.pos:self.pos + limit]
        z = rest.find(b'\0')
        if z >= 0:
            self.pos += z + 1
            return rest[:z].decode('latin-1')
        s = self.take(limit)
        self.take(1)
        return s[:limit - 1].decode('latin-1')

    def name(self): return self.bounded(self.w.name_length)
    def text(self): return self.bounded(1024)

    def whole(self, keep=1000):
        z = self.data.find(b'\0', self.pos)
        if z < 0:
            raise WireError('string without a terminator at byte %d' % self.pos)
        s = self.data[self.pos:z]
        self.pos = z + 1
        return s[:keep].decode('latin-1')

    def std(self):
        n = self.u32()
        return self.take(n).split(b'\0', 1)[0].decode('latin-1')

    def open_name(self):
        n = self.w.name_length
        rest = self.data[self.pos:self.pos + n]
        z = rest.find(b'\0')
        if z >= 0:
            self.pos += z + 1
            return rest[:z].decode('latin-1')
        return self.take(n).decode('latin-1')

    def block(self, n):
        return self.take(n).split(b'\0', 1)[0].decode('latin-1')

    # ---- records
    def location(self): return {'spaceId': self.u32(), 'addr': self.addr()}
    def overlay_addr(self): return {'overlay': self.u32(), 'location': self.location()}

    def bpt(self):
        r = {'address': self.overlay_addr()}
        if self.w.from60():
            r['sizeOfAddressRange'] = self.addr()
            r['enabled'] = self.flag32()
            r['conditions'] = self.block(1024)
            r['useFormalCondition'] = self.flag()
            c = {'conditionOperator': self.u32(), 'comparisonValue': self.addr(), 'threadID': self.u32(),
                 'ignoreCount': self.u32(), 'bitwidth': self.u32() if self.w.from70() else 0}
            r['formalCondition'] = c
            r['type'], r['regNumber'], r['temporary'] = self.u32(), self.u32(), self.flag32()
            r['triggerType'], r['continueExecution'] = self.u8(), self.flag32()
            return r
        r['enabled'] = self.flag32()
        r['conditions'] = self.block(256)
        if self.w.after20():
            r['type'], r['regNumber'], r['temporary'] = self.u32(), self.u32(), self.flag32()
        return r

    def reg(self):
        r = {'regNumber': self.u32(), 'bytes': list(self.take(16)), 'offset128': 0, 'isUndefined': 0, 'attribute': 0}
        if self.w.from60():
            r['offset128'] = self.u16()
        if self.w.after20():
            r['isUndefined'] = self.flag()
        if self.w.from60():
            r['attribute'] = self.u32()
        return r

    def features(self):
        r = {}
        if not self.w.from60():
            r['targetName'] = self.whole(self.w.name_length - 1)
            r['targetVersion'] = self.whole(self.w.name_length - 1)
            r['nrBreakpointsAvailable'] = self.u32()
            r['fOverlaySupportAvailable'], r['fProfilingAvailable'] = self.flag(), self.flag()
            if self.w.is20or30():
                self.take(32)
            for k in Wire.COUNTS:
                r[k] = self.u32()
            return r
        r['targetName'], r['targetVersion'] = self.name(), self.name()
        r['nrBreakpointsAvailable'] = self.u32()
        r['fOverlaySupportAvailable'], r['fProfilingAvailable'] = self.flag(), self.flag()
        for k in Wire.COUNTS:
            r[k] = self.u32()
        r['handledBreakpoints'], r['nrOfHWThreads'] = self.u16(), self.u32()
        if self.w.from70():
            r['nExtendedTargetFeaturesRegNumValid'] = self.flag()
            r['nExtendedTargetFeaturesRegNum'] = self.u32()
            r['canonicalRegisterDescription'] = self.text()
            r['canonicalMemoryDescription'] = self.text()
            r['canCompleteMultipleInstructionsPerCycle'] = self.flag()
        return r

    def mem_space(self):
        r = {'name': self.whole(self.w.name_length - 1), 'description': self.whole(1023), 'memSpaceId': self.u32(),
             'bitsPerMau': self.u32(), 'maxAddress': self.addr(), 'nrMemBlocks': self.u32(),
             'isProgramMemory': self.flag32()}
        if self.w.after20():
            r['minAddress'], r['isVirtualMemory'] = self.u64(), self.flag32()
            r['isCache'] = self.flag32() if self.w.after30() else self.flag()
        if self.w.from60():
            r['endianness'], r['invariance'] = self.u8(), self.u8()
        if self.w.from70():
            r['dwarfMemSpaceId'], r['canonicalMemoryNumber'] = self.u32(), self.u32()
        return r

    def reg_group(self):
        r = {'groupID': self.u32(), 'description': self.text(), 'numRegsInGroup': self.u32()}
        if self.w.after20():
            r['name'], r['isPseudo'] = self.open_name(), self.flag()
        return r

    def reg_info(self):
        r = {'name': self.name(), 'description': self.text(), 'regNumber': self.u32(), 'bitsWide': self.u32(),
             'hasSideEffects': self.flag32(), 'type': self.u32(), 'display': 0}
        if r['type'] == 1:
            r['count'] = self.u32()
        if self.w.after20():
            r['display'] = self.u32()
            if r['display'] == 5:
                n = self.u32()
                if n > self.left():
                    raise WireError('symbol count %d with %d bytes left' % (n, self.left()))
                r['symbols'] = [self.whole(1 << 30) for _ in range(n)]
            if r['display'] == 4:
                r['fpFormat'] = self.whole(self.w.name_length - 1)
        if self.w.from60():
            for k in ('lsbOffset', 'dwarfIndex'):
                r[k] = self.u32()
            r['isProfiled'], r['isPipeStageField'] = self.flag(), self.flag()
            r['threadID'], r['attribute'] = self.u32(), self.u32()
        if self.w.from70():
            r['canonicalRegisterNumber'] = self.u32()
        return r

    def target_info(self):
        r = {'id': self.u32(), 'targetName': self.name(), 'instanceName': self.name(), 'version': self.text(),
             'description': self.text(), 'componentType': self.name(), 'numberOfParameters': self.u32(),
             'executesSoftware': self.flag(), 'isHardwareModel': self.flag32(), 'systemName': self.name(),
             'systemID': self.u32(), 'systemDescription': self.text()}
        if self.w.from70():
            r['canRunInBackground'] = self.flag()
        return r

    # ---- payloads
    def add_callback_request(self):
        return list(self.take(14 if self.w.exactly20() else 16))

    def mem_write_request(self):
        start = self.overlay_addr()
        units, size = self.u32(), self.u32()
        data = self.take(units * size)
        side = self.u8() if self.w.from60() else self.u32()
        return start, size, data, side


# ---- the transport: u32 length-prefixed frames over TCP

ACCEPT_CODE = 0x48555645


class Connection:
    """A client connection: the greeting, frames, binding to a channel by name."""

    def __init__(self, port, host='127.0.0.1', timeout=10):
        import socket
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b''
        self.channel_id = None

    def send_frame(self, payload):
        self.sock.sendall(struct.pack('<I', len(payload)) + payload)

    def recv_frame(self):
        while True:
            if len(self.buf) >= 4:
                n = struct.unpack('<I', self.buf[:4])[0]
                if len(self.buf) >= 4 + n:
                    out, self.buf = self.buf[4:4 + n], self.buf[4 + n:]
                    return out
            chunk = self.sock.recv(65536)
            if not chunk:
                raise WireError('connection closed')
            self.buf += chunk

    def greeting(self):
        """(accepted, channel id) from the server's first message."""
        g = self.recv_frame()
        if len(g) != 8:
            raise WireError('greeting of %d bytes' % len(g))
        code, self.channel_id = struct.unpack('<II', g)
        return code == ACCEPT_CODE, self.channel_id

    def bind(self, name):
        self.send_frame(struct.pack('<I', 7) + name.encode() + b'\0')
        return self.recv_frame()

    def close(self):
        self.sock.close()


# ---- the values behind the golden cases (the same as the C++ tests build)

def sample_bpt():
    return {'address': {'overlay': 1, 'location': {'spaceId': 2, 'addr': 0x100001000}}, 'sizeOfAddressRange': 4,
            'enabled': 1, 'conditions': 'x>1', 'useFormalCondition': 1,
            'formalCondition': {'conditionOperator': 1, 'comparisonValue': 0x55, 'threadID': 3, 'ignoreCount': 2,
                                'bitwidth': 32},
            'type': 2, 'regNumber': 7, 'temporary': 1, 'triggerType': 6, 'continueExecution': 1}


def sample_reg():
    return {'regNumber': 7, 'bytes': list(range(1, 17)), 'offset128': 5, 'isUndefined': 1, 'attribute': 2}


def sample_features():
    r = {'targetName': 'T', 'targetVersion': '1', 'nrBreakpointsAvailable': 8, 'fOverlaySupportAvailable': 1,
         'fProfilingAvailable': 0, 'handledBreakpoints': 3, 'nrOfHWThreads': 1,
         'nExtendedTargetFeaturesRegNumValid': 1, 'nExtendedTargetFeaturesRegNum': 9,
         'canonicalRegisterDescription': 'R', 'canonicalMemoryDescription': 'M',
         'canCompleteMultipleInstructionsPerCycle': 1}
    for i, k in enumerate(Wire.COUNTS):
        r[k] = i + 1 if k != 'nPCRegNum' else 15
    return r


def sample_mem_space():
    return {'name': 'Memory', 'description': 'Main', 'memSpaceId': 1, 'bitsPerMau': 8, 'maxAddress': 0xFFFF,
            'nrMemBlocks': 2, 'isProgramMemory': 1, 'minAddress': 0x10, 'isVirtualMemory': 0, 'isCache': 1,
            'endianness': 1, 'invariance': 0, 'dwarfMemSpaceId': 3, 'canonicalMemoryNumber': 4}


GROUP = {'groupID': 1, 'description': 'd', 'numRegsInGroup': 2, 'name': 'B' * 64, 'isPseudo': 1}
REG_INFO = {'name': 'S', 'description': '', 'regNumber': 1, 'bitsWide': 8, 'hasSideEffects': 0, 'type': 0,
            'display': 5, 'symbols': [], 'lsbOffset': 0, 'dwarfIndex': 0, 'isProfiled': 0, 'isPipeStageField': 0,
            'threadID': 0, 'attribute': 0, 'canonicalRegisterNumber': 0}
MEM_START = {'overlay': 0, 'location': {'spaceId': 1, 'addr': 0x100}}

# case name: (encoder, decoder-and-re-encoder)
CASES = {
    'addr': (lambda w: w.addr(0x100000005), lambda w, r: w.addr(r.addr())),
    'name70': (lambda w: w.name('A' * 70), lambda w, r: w.name(r.name())),
    'empty_strings': (lambda w: w.name('') + w.std(''), lambda w, r: w.name(r.name()) + w.std(r.std())),
    'tiny_strings': (lambda w: w.whole(None) + w.bounded('abc', 1) + w.bounded('abc', 0),
                     lambda w, r: w.whole(r.whole()) + w.bounded(r.bounded(1), 1) + w.bounded(r.bounded(0), 0)),
    'group_exact_name': (lambda w: w.reg_group(GROUP), lambda w, r: w.reg_group(dict(GROUP, **r.reg_group()))),
    'bpt': (lambda w: w.bpt(sample_bpt()), lambda w, r: w.bpt(dict(sample_bpt(), **r.bpt()))),
    'reg': (lambda w: w.reg(sample_reg()), lambda w, r: w.reg(r.reg())),
    'addcallback_flags': (lambda w: w.add_callback_request([1] * 16),
                          lambda w, r: w.add_callback_request(r.add_callback_request())),
    'features': (lambda w: w.features(sample_features()),
                 lambda w, r: w.features(dict(sample_features(), **r.features()))),
    'memspace': (lambda w: w.mem_space(sample_mem_space()),
                 lambda w, r: w.mem_space(dict(sample_mem_space(), **r.mem_space()))),
    'reginfo_no_symbols': (lambda w: w.reg_info(REG_INFO), lambda w, r: w.reg_info(dict(REG_INFO, **r.reg_info()))),
    'mem_write': (lambda w: w.mem_write_request(MEM_START, 1, b'\xab\xcd', 1),
                  lambda w, r: w.mem_write_request(*r.mem_write_request())),
}


def parse_hex(tokens):
    out = b''
    for t in tokens:
        if '*' in t:
            b, n = t.split('*')
            out += bytes([int(b, 16)]) * int(n)
        else:
            out += bytes.fromhex(t)
    return out


def read_golden(path):
    for line in open(path):
        line = line.strip()
        if line and not line.startswith('#'):
            name, version, *tokens = line.split()
            yield name, int(version, 16), parse_hex(tokens)


def check(path):
    bad = 0
    n = 0
    for name, version, want in read_golden(path):
        n += 1
        w = Wire(version)
        enc, redo = CASES[name]
        got = enc(w)
        if got != want:
            bad += 1
            print('%s at %x: encoded %s, golden %s' % (name, version, got.hex(), want.hex()))
        r = Reader(w, want)
        again = redo(w, r)
        if again != want or r.left():
            bad += 1
            print('%s at %x: decoded and re-encoded %s (%d left)' % (name, version, again.hex(), r.left()))
        for cut in range(len(want)) if name not in ('tiny_strings', 'empty_strings') else ():
            try:
                redo(w, Reader(w, want[:cut]))
            except WireError:
                continue
            bad += 1
            print('%s at %x: accepted when cut to %d bytes' % (name, version, cut))
            break
    print('ok %d' % n if not bad else 'FAILED %d of %d' % (bad, n))
    return 0 if not bad else 1


if __name__ == '__main__':
    if sys.argv[1] == 'check':
        sys.exit(check(sys.argv[2]))
    if sys.argv[1] == 'decode':
        kind, version, data = sys.argv[2], int(sys.argv[3], 16), bytes.fromhex(sys.argv[4])
        r = Reader(Wire(version), data)
        try:
            rec = getattr(r, kind)()
            print(json.dumps({'record': rec, 'left': r.left()}))
        except WireError as e:
            print(json.dumps({'error': str(e)}))
        sys.exit(0)
    sys.exit(__doc__)
