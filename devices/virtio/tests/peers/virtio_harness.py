#!/usr/bin/env python3
"""A driver of the board's legacy virtio devices through the platform's debug server: rings and
buffers are written into DDR3 with memory_write on the first core, the device is programmed with
resource_write on its own instance (a debugger's QueueNotify starts the DMA) and the results are
read back with memory_read. Modes:
  block PORT       a write of sector 2 and a read of sectors 0-1 of the image;
  block-shrunk PORT IMAGE  IMAGE is cut to 612 bytes under the running device, then sectors 0-1
                   are read into a buffer of 0x5a bytes: status 1, the file's bytes, zeros after;
  p9 PORT ROOT     a small 9P2000.L client runs the sixteen operations, the host file system under
                   ROOT as its oracle, then tries every way out of ROOT;
  rng PORT SEED    the modern entropy device (virtio_rng, enabled, generator 0) negotiated as a
                   version-1 driver, its bytes against the python3 reference of the generator;
  net PORT         the network card (virtio_net, enabled, on the user-mode network) negotiated as
                   a version-1 driver; an ARP request for the gateway goes out, the answer is
                   read back (frames by net_frames.py).
Each check prints one line "ok NAME" or "FAIL NAME ..."."""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

port = int(sys.argv[2])
# Target memory for the rings and buffers (DDR3 on the board) and the devices' instance prefix;
# both can be moved for a smaller stand-in system.
MEMORY = int(os.environ.get("VIRTIO_HARNESS_MEMORY", "0x09000000"), 0)
PREFIX = os.environ.get("VIRTIO_HARNESS_PREFIX", "component.Quorvel_Top.board.")
RING = MEMORY               # descriptor table; available ring follows; used ring at the next page
REQ = MEMORY + 0x100000     # device-readable buffer
REPLY = MEMORY + 0x200000   # device-writable buffer
N = 8
failures = 0
REGISTERS = ["MagicValue", "Version", "DeviceID", "VendorID", "HostFeatures", "HostFeaturesSel", "GuestFeatures",
             "GuestFeaturesSel", "GuestPageSize", "QueueSel", "QueueNumMax", "QueueNum", "QueueAlign", "QueuePFN",
             "QueueNotify", "InterruptStatus", "InterruptACK", "Status"]
FIELDS = ["Used Ring Update", "Configuration Change", "Acknowledge", "Driver", "Driver OK", "Failed"]


def check(name, ok, detail=""):
    global failures
    print(("ok " if ok else "FAIL ") + name + ("" if ok else " " + str(detail)))
    failures += 0 if ok else 1


d = Session(port, "client.virtio")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
core = [e for e in listed if e["instName"].endswith("cluster0.cpu0")][0]["instId"]


def open_io_home():
    """What firmware does before a device's coherent DMA reaches the board's memory: the mesh's
    I/O home node that leads to the board (HNI1, its HN-D) stops answering coherent requests
    with an error (POR_HNI_CFG_CTL.reqerr_cohreq_en, set at reset)."""
    mesh = [e for e in listed if e["instName"].endswith("css.hln310")]
    if not mesh:
        return
    regs = {r["name"]: r["rscId"] for r in d.call("resource_getList", {"instId": mesh[0]["instId"]})}
    rsc = regs.get("HNI1.POR_HNI_CFG_CTL")
    if rsc is None:
        return
    value = d.call("resource_read", {"instId": mesh[0]["instId"], "rscIds": [rsc]})["data"][0]
    d.call("resource_write", {"instId": mesh[0]["instId"], "rscIds": [rsc], "data": [value & ~1]})


open_io_home()


def _words(address, count):
    r = d.call("memory_read", {"instId": core, "spaceId": 0, "address": address, "byteWidth": 8, "count": count})
    if "error" in r or len(r.get("data", [])) != count:
        raise SystemExit("memory_read failed: %r" % r)
    return b"".join(struct.pack("<Q", w) for w in r["data"])


def peek(address, count):
    """Bytes of target memory, read as aligned 64-bit words (at most 512 per call)."""
    start, end = address & ~7, (address + count + 7) & ~7
    out = b""
    for at in range(start, end, 4096):
        out += _words(at, min(512, (end - at) // 8))
    return out[address - start:address - start + count]


def poke(address, data):
    """Bytes into target memory as aligned 64-bit words; partial words keep their other bytes."""
    start, end = address & ~7, (address + len(data) + 7) & ~7
    if start != address or end != address + len(data):
        data = bytearray(peek(start, end - start)[:address - start]) + bytes(data) + \
            peek(address + len(data), end - address - len(data))
    for at in range(0, len(data), 4096):
        part = data[at:at + 4096]
        words = [struct.unpack("<Q", part[k:k + 8])[0] for k in range(0, len(part), 8)]
        r = d.call("memory_write", {"instId": core, "spaceId": 0, "address": start + at, "byteWidth": 8,
                                    "count": len(words), "data": words})
        if r:
            raise SystemExit("memory_write failed: %r" % r)


class Device:
    """One legacy virtio MMIO device programmed through its debug registers."""

    def __init__(self, name):
        self.inst = [e for e in listed if e["instName"] == PREFIX + name][0]["instId"]
        listing = d.call("resource_getList", {"instId": self.inst})
        self.regs = {r["name"]: r["rscId"] for r in listing}
        # One register list (the component's own), the fields of two registers within it.
        names = [r["name"] for r in listing if r.get("parentRscId", -1) in (-1, 2 ** 64 - 1)]
        check(name + " registers", names[:18] == REGISTERS and names.count("QueueNotify") == 1 and
              [r["name"] for r in listing if r.get("parentRscId", -1) not in (-1, 2 ** 64 - 1)] == FIELDS, names)
        self.avail = 0
        self.used_seen = 0
        self.head = 0
        for reg, value in (("Status", 0), ("Status", 7), ("GuestPageSize", 4096), ("QueueNum", N),
                           ("QueueAlign", 4096), ("QueuePFN", RING >> 12)):
            self.write(reg, value)
        poke(RING, bytes(16 * N + 4 + 2 * N))
        poke(RING + 4096, bytes(8 * N + 4))

    def write(self, reg, value):
        return d.call("resource_write", {"instId": self.inst, "rscIds": [self.regs[reg]], "data": [value]})

    def read(self, reg):
        return d.call("resource_read", {"instId": self.inst, "rscIds": [self.regs[reg]]})["data"][0]

    def submit(self, buffers):
        """buffers: (address, length, writable); returns the used length, or None when unanswered."""
        head = self.head
        table = b""
        for k, (address, length, writable) in enumerate(buffers):
            more = k + 1 < len(buffers)
            table += struct.pack("<QIHH", address, length, (1 if more else 0) | (2 if writable else 0), head + k + 1)
        poke(RING + 16 * head, table)
        avail = RING + 16 * N
        poke(avail + 4 + 2 * (self.avail % N), struct.pack("<H", head))
        self.avail = (self.avail + 1) & 0xFFFF
        poke(avail + 2, struct.pack("<H", self.avail))
        self.write("QueueNotify", 0)
        used = RING + 4096
        idx = struct.unpack("<H", peek(used + 2, 2))[0]
        if idx == self.used_seen:
            return None
        elem = struct.unpack("<II", peek(used + 4 + 8 * (self.used_seen % N), 8))
        self.used_seen = idx
        self.head = (self.head + len(buffers)) % (N - 2)
        self.write("InterruptACK", 1)
        return elem[1]


def reachable(dev):
    """Whether the device's DMA reaches DDR3: a flush request made available and a debugger's
    QueueNotify move the used index."""
    poke(REQ, struct.pack("<IIQ", 4, 0, 0))
    poke(REPLY + 0x1000, b"\xee")
    used = dev.submit([(REQ, 16, False), (REPLY + 0x1000, 1, True)])
    check("debugger notify recorded", dev.read("QueueNotify") == 0)
    return used is not None


def block():
    dev = Device("virtioblockdevice")
    check("block magic", dev.read("MagicValue") == 0x74726976)
    check("block device id", dev.read("DeviceID") == 2)
    if not reachable(dev):
        print("dma unreachable")
        return
    message = b"written through the debug server"
    poke(REQ, struct.pack("<IIQ", 1, 0, 2))
    poke(REPLY, message.ljust(512, b"\0"))
    poke(REPLY + 0x1000, b"\xee")
    used = dev.submit([(REQ, 16, False), (REPLY, 512, False), (REPLY + 0x1000, 1, True)])
    check("block write status", peek(REPLY + 0x1000, 1) == b"\0", peek(REPLY + 0x1000, 1))
    check("block write used", used == 1, used)
    poke(REQ, struct.pack("<IIQ", 0, 0, 0))
    poke(REPLY + 0x1000, b"\xee")
    used = dev.submit([(REQ, 16, False), (REPLY, 1024, True), (REPLY + 0x1000, 1, True)])
    check("block read status", peek(REPLY + 0x1000, 1) == b"\0")
    check("block read used", used == 1025, used)
    print("sectors", peek(REPLY, 1024).hex())
    check("block interrupt acknowledged", dev.read("InterruptStatus") == 0)


class P9:
    def __init__(self):
        self.dev = Device("virtio_p9")
        self.tag = 0

    def call(self, mtype, body, room=8192):
        self.tag += 1
        msg = struct.pack("<IBH", 7 + len(body), mtype, self.tag) + body
        poke(REQ, msg)
        poke(REPLY, b"\0" * 16)
        used = self.dev.submit([(REQ, len(msg), False), (REPLY, room, True)])
        if used is None:
            return None, b""
        reply = peek(REPLY, used)
        size, rtype, tag = struct.unpack("<IBH", reply[:7])
        assert size == used and tag == self.tag, (size, used, tag, self.tag)
        return rtype, reply[7:]


def block_shrunk(image):
    dev = Device("virtioblockdevice")
    if not reachable(dev):
        print("dma unreachable")
        return
    with open(image, "rb") as f:
        kept = f.read(612)
    os.truncate(image, 612)
    poke(REQ, struct.pack("<IIQ", 0, 0, 0))
    poke(REPLY, b"\x5a" * 1024)
    poke(REPLY + 0x1000, b"\xee")
    dev.submit([(REQ, 16, False), (REPLY, 1024, True), (REPLY + 0x1000, 1, True)])
    check("shrunk read status", peek(REPLY + 0x1000, 1) == b"\x01", peek(REPLY + 0x1000, 1))
    got = peek(REPLY, 1024)
    check("shrunk read bytes", got == kept + bytes(1024 - 612), got.hex())


def s(text):
    b = text.encode()
    return struct.pack("<H", len(b)) + b


def qid_path(body, at=0):
    return struct.unpack("<BIQ", body[at:at + 13])


def error(reply):
    rtype, body = reply
    return struct.unpack("<I", body[:4])[0] if rtype == 7 else None


def p9(root):
    import errno
    c = P9()
    check("p9 device id", c.dev.read("DeviceID") == 9)
    # An empty ring serves nothing: the 9P server interrupts only after a request.
    c.tag += 1
    msg = struct.pack("<IBH", 7 + 4 + 10, 100, c.tag) + struct.pack("<I", 8192) + s("9P2000.L")
    poke(REQ, msg)
    if c.dev.submit([(REQ, len(msg), False), (REPLY, 64, True)]) is None:
        print("dma unreachable")
        return
    rtype, body = c.call(100, struct.pack("<I", 8192) + s("9P2000.L"))
    check("Tversion", rtype == 101 and body[4:] == s("9P2000.L"), body)
    rtype, body = c.call(104, struct.pack("<II", 1, 0xFFFFFFFF) + s("root") + s("/etc") + struct.pack("<I", 0))
    check("Tattach", rtype == 105 and qid_path(body)[2] == os.stat(root).st_ino, body)
    walk = lambda fid, new, names: c.call(110, struct.pack("<IIH", fid, new, len(names)) + b"".join(s(n) for n in names))
    rtype, body = walk(1, 2, ["docs", "readme.txt"])
    check("Twalk", rtype == 111 and struct.unpack("<H", body[:2])[0] == 2 and
          qid_path(body, 15)[2] == os.stat(os.path.join(root, "docs", "readme.txt")).st_ino, body)
    rtype, _ = c.call(12, struct.pack("<II", 2, 0))
    check("Tlopen", rtype == 13)
    rtype, body = c.call(116, struct.pack("<IQI", 2, 0, 4096))
    host = open(os.path.join(root, "docs", "readme.txt"), "rb").read()
    check("Tread", rtype == 117 and body[4:] == host, body)
    rtype, body = c.call(24, struct.pack("<IQ", 2, 0x7FF))
    st = os.lstat(os.path.join(root, "docs", "readme.txt"))
    size = struct.unpack("<Q", body[8 + 13 + 12 + 16:8 + 13 + 12 + 24])[0]
    check("Tgetattr", rtype == 25 and struct.unpack("<I", body[21:25])[0] == st.st_mode and size == st.st_size, body)
    walk(1, 3, ["docs"])
    rtype, _ = c.call(14, struct.pack("<I", 3) + s("made.txt") + struct.pack("<III", 2, 0o644, 0))
    check("Tlcreate", rtype == 15 and os.path.isfile(os.path.join(root, "docs", "made.txt")))
    data = b"from the target " * 8
    rtype, body = c.call(118, struct.pack("<IQI", 3, 0, len(data)) + data)
    check("Twrite", rtype == 119 and open(os.path.join(root, "docs", "made.txt"), "rb").read() == data, body)
    rtype, _ = c.call(26, struct.pack("<IIIIIQQQQQ", 3, 0x9, 0o600, 0, 0, 4, 0, 0, 0, 0))
    st = os.stat(os.path.join(root, "docs", "made.txt"))
    check("Tsetattr", rtype == 27 and st.st_size == 4 and st.st_mode & 0o777 == 0o600)
    walk(1, 4, ["docs"])
    rtype, _ = c.call(72, struct.pack("<I", 4) + s("newdir") + struct.pack("<II", 0o755, 0))
    check("Tmkdir", rtype == 73 and os.path.isdir(os.path.join(root, "docs", "newdir")))
    rtype, body = c.call(16, struct.pack("<I", 4) + s("ln") + s("readme.txt") + struct.pack("<I", 0))
    check("Tsymlink", rtype == 17 and os.readlink(os.path.join(root, "docs", "ln")) == "readme.txt")
    walk(4, 5, ["ln"])
    rtype, body = c.call(22, struct.pack("<I", 5))
    check("Treadlink", rtype == 23 and body == s("readme.txt"), body)
    walk(4, 6, ["old.txt"])
    rtype, _ = c.call(20, struct.pack("<II", 6, 4) + s("new.txt"))
    check("Trename", rtype == 21 and os.path.exists(os.path.join(root, "docs", "new.txt")) and
          not os.path.exists(os.path.join(root, "docs", "old.txt")))
    walk(1, 7, ["docs"])
    c.call(12, struct.pack("<II", 7, 0))
    names, offset = set(), 0
    for _ in range(50):
        rtype, body = c.call(40, struct.pack("<IQI", 7, offset, 200))
        count = struct.unpack("<I", body[:4])[0]
        if rtype != 41 or count == 0:
            break
        at = 4
        while at < 4 + count:
            offset = struct.unpack("<Q", body[at + 13:at + 21])[0]
            n = struct.unpack("<H", body[at + 22:at + 24])[0]
            names.add(body[at + 24:at + 24 + n].decode())
            at += 24 + n
    check("Treaddir", names == set(os.listdir(os.path.join(root, "docs"))) | {".", ".."}, names)
    walk(4, 8, ["newdir"])
    rtype, _ = c.call(122, struct.pack("<I", 8))
    check("Tremove", rtype == 123 and not os.path.exists(os.path.join(root, "docs", "newdir")))
    rtype, _ = c.call(120, struct.pack("<I", 5))
    check("Tclunk", rtype == 121 and error(c.call(120, struct.pack("<I", 5))) == errno.ENOENT)
    check("unsupported type", error(c.call(8, struct.pack("<I", 1))) == errno.EOPNOTSUPP)
    # The ways out of the shared directory.
    rtype, body = walk(1, 20, ["etc", "passwd"])
    check("escape through a link to /etc", rtype == 111 and struct.unpack("<H", body[:2])[0] == 1, body)
    walk(1, 21, [])
    check("escape by creating through a dangling link",
          error(c.call(14, struct.pack("<I", 21) + s("dangling") + struct.pack("<III", 2, 0o644, 0))) == errno.ELOOP
          and not os.path.exists(os.path.join(os.path.dirname(root), "outside-made")))
    rtype, body = walk(1, 22, ["..", ".."])
    check("escape by ..", rtype == 111 and all(qid_path(body, 2 + 13 * k)[2] == os.stat(root).st_ino for k in (0, 1)))
    check("escape by a name with /", error(walk(1, 23, ["docs/../.."])) == errno.EINVAL)
    walk(1, 24, [])
    check("Tremove of the root", error(c.call(122, struct.pack("<I", 24))) == errno.EBUSY and os.path.isdir(root))


MODERN_REGISTERS = ["MagicValue", "Version", "DeviceID", "VendorID", "DeviceFeatures", "DeviceFeaturesSel",
                    "DriverFeatures", "DriverFeaturesSel", "QueueSel", "QueueNumMax", "QueueNum", "QueueReady",
                    "QueueNotify", "InterruptStatus", "InterruptACK", "Status", "QueueDescLow", "QueueDescHigh",
                    "QueueAvailLow", "QueueAvailHigh", "QueueUsedLow", "QueueUsedHigh", "ConfigGeneration"]
TRANSPORT_FEATURES = ["Any Layout", "Ring Indirect Desc", "Ring Event Index", "Version 1", "IOMMU"]
MODERN_FIELDS = {"InterruptStatus": ["Used Ring Update", "Configuration Change"],
                 "Status": ["Acknowledge", "Driver", "Driver OK", "Features OK", "Needs Reset", "Failed"]}


def modern_view(inst, features):
    """The modern debug view as the debug server lists it: each register with its bit fields after
    it (a name the register list lacks belongs to the register before it). Checks the list and
    gives the ids of registers by name and of fields by (register, field)."""
    listing = d.call("resource_getList", {"instId": inst})
    regs, fields, names, owner = {}, {}, [], None
    for r in listing:
        if "parameterInfo" in r:  # the component's parameters follow its registers
            continue
        if r["name"] in MODERN_REGISTERS or r["name"] == "ETFR":
            owner = r["name"]
            regs[owner] = r["rscId"]
            names.append(owner)
            fields[owner] = []
        elif owner is not None:
            fields[owner].append(r)
    want = dict(MODERN_FIELDS, DeviceFeatures=TRANSPORT_FEATURES + features, DriverFeatures=TRANSPORT_FEATURES + features)
    shown = {k: [f["name"] for f in v] for k, v in fields.items() if v}
    bits = [(f.get("bitWidth"), f.get("registerInfo", {}).get("lsbOffset")) for f in fields.get("DriverFeatures", [])]
    # The register block alone: no extended-features register after it.
    check("%s registers" % inst_name(inst), names == MODERN_REGISTERS, names)
    check("%s fields" % inst_name(inst), shown == want and bits[3:4] == [(1, 32)], (shown, bits[:6]))
    ids = {(k, f["name"]): f["rscId"] for k, v in fields.items() for f in v}
    return regs, ids


def inst_name(inst):
    return [e for e in listed if e["instId"] == inst][0]["instName"][len(PREFIX):]


def rng(seed):
    sys.path.insert(0, os.path.dirname(__file__))
    import entropy_reference
    inst = [e for e in listed if e["instName"] == PREFIX + "virtio_rng"][0]["instId"]
    # The register window, made at init with the view, is listed like every device's window.
    check("virtio_rng window", any(e["instName"] == PREFIX + "virtio_rng.bus_slave" for e in listed))
    regs, field_ids = modern_view(inst, [])

    def write(reg, value):
        rsc = field_ids[reg] if isinstance(reg, tuple) else regs[reg]
        d.call("resource_write", {"instId": inst, "rscIds": [rsc], "data": [value]})

    def read(reg):
        rsc = field_ids[reg] if isinstance(reg, tuple) else regs[reg]
        return d.call("resource_read", {"instId": inst, "rscIds": [rsc]})["data"][0]

    check("rng magic", read("MagicValue") == 0x74726976)
    check("rng version", read("Version") == 2)
    check("rng device id", read("DeviceID") == 4)
    desc, avail, used = RING, RING + 0x800, RING + 0x1000
    poke(RING, bytes(0x1100))
    # The debugger negotiates through fields: VERSION_1 is bit 32, written with the low word selected.
    for reg, value in (("Status", 0), (("Status", "Acknowledge"), 1), (("Status", "Driver"), 1),
                       ("DriverFeaturesSel", 0), (("DriverFeatures", "Version 1"), 1),
                       (("Status", "Features OK"), 1)):
        write(reg, value)
    check("rng features ok", read("Status") == 0xB, read("Status"))
    check("rng feature fields", read(("DriverFeatures", "Version 1")) == 1 and read("DriverFeatures") == 0 and
          read(("DeviceFeatures", "Ring Event Index")) == 1 and read(("DeviceFeatures", "IOMMU")) == 0)
    for reg, value in (("QueueSel", 0), ("QueueNum", N), ("QueueDescLow", desc), ("QueueDescHigh", 0),
                       ("QueueAvailLow", avail), ("QueueAvailHigh", 0), ("QueueUsedLow", used),
                       ("QueueUsedHigh", 0), ("QueueReady", 1), ("Status", 0xF)):
        write(reg, value)
    check("rng driver ok", read("Status") == 0xF and read(("Status", "Driver OK")) == 1, read("Status"))
    check("rng queue size limit", read("QueueNumMax") == 512, read("QueueNumMax"))
    poke(REPLY, bytes(100))
    poke(desc, struct.pack("<QIHH", REPLY, 52, 2, 0))
    poke(avail, struct.pack("<HHH", 0, 1, 0))
    write("QueueNotify", 0)
    idx = struct.unpack("<H", peek(used + 2, 2))[0]
    if idx != 1:
        print("dma unreachable")
        return
    elem = struct.unpack("<II", peek(used + 4, 8))
    check("rng used element", elem == (0, 52), elem)
    gen = entropy_reference.xorshift_star(seed)
    expect = b"".join(struct.pack("<Q", next(gen)) for _ in range(7))[:52]
    got = peek(REPLY, 56)
    check("rng bytes", got[:52] == expect and got[52:] == bytes(4), got.hex())
    check("rng interrupt", read("InterruptStatus") == 1 and read(("InterruptStatus", "Used Ring Update")) == 1)
    write("InterruptACK", 1)
    check("rng acknowledged", read("InterruptStatus") == 0)


def net():
    sys.path.insert(0, os.path.dirname(__file__))
    import net_frames
    inst = [e for e in listed if e["instName"] == PREFIX + "virtio_net"][0]["instId"]
    regs, field_ids = modern_view(inst, ["NET_F_CSUM", "NET_F_GUEST_CSUM", "NET_F_CTRL_GUEST_OFFLOADS", "NET_F_MTU",
                                         "NET_F_MAC", "NET_F_GSO", "NET_F_GUEST_TSO4", "NET_F_GUEST_TSO6",
                                         "NET_F_GUEST_ECN", "NET_F_GUEST_UFO", "NET_F_HOST_TSO4", "NET_F_HOST_TSO6",
                                         "NET_F_HOST_ECN", "NET_F_HOST_UFO", "NET_F_MRG_RXBUF", "NET_F_STATUS",
                                         "NET_F_CTRL_VQ", "NET_F_CTRL_RX", "NET_F_CTRL_VLAN", "NET_F_CTRL_RX_EXTRA",
                                         "NET_F_GUEST_ANNOUNCE", "NET_F_MQ", "NET_F_CTRL_MAC_ADDR"])

    def write(reg, value):
        d.call("resource_write", {"instId": inst, "rscIds": [regs[reg]], "data": [value]})

    def read(reg):
        rsc = field_ids[reg] if isinstance(reg, tuple) else regs[reg]
        return d.call("resource_read", {"instId": inst, "rscIds": [rsc]})["data"][0]

    check("net magic", read("MagicValue") == 0x74726976)
    check("net device id", read("DeviceID") == 1)
    # CSUM, GUEST_CSUM, MAC, MRG_RXBUF, STATUS; the user-mode network's offloads add TSO and UFO both ways.
    write("DeviceFeaturesSel", 0)
    offered = read("DeviceFeatures")
    check("net features", offered & 0x18023 == 0x18023 and offered & 0x7FC0 == 0x7FC0 and
          [read(("DeviceFeatures", f)) for f in ("NET_F_MAC", "NET_F_MRG_RXBUF", "NET_F_CTRL_VQ")] == [1, 1, 0],
          hex(offered))
    # Queue 0 receives, queue 1 transmits; each ring in a page of its own.
    rings = {0: RING, 1: RING + 0x2000}
    poke(RING, bytes(0x4000))
    for reg, value in (("Status", 0), ("Status", 3), ("DriverFeaturesSel", 1), ("DriverFeatures", 1),
                       ("DriverFeaturesSel", 0), ("DriverFeatures", 0x8020), ("Status", 0xB)):
        write(reg, value)
    for q, base in rings.items():
        for reg, value in (("QueueSel", q), ("QueueNum", N), ("QueueDescLow", base), ("QueueDescHigh", 0),
                           ("QueueAvailLow", base + 0x800), ("QueueAvailHigh", 0), ("QueueUsedLow", base + 0x1000),
                           ("QueueUsedHigh", 0), ("QueueReady", 1)):
            write(reg, value)
    write("Status", 0xF)
    check("net driver ok", read("Status") == 0xF, read("Status"))
    mac = "02:00:00:aa:bb:cc"
    arp = net_frames.arp(net_frames.mac(mac))
    poke(REQ, bytes(12) + arp + bytes((8 - (12 + len(arp)) % 8) % 8))
    poke(rings[1], struct.pack("<QIHH", REQ, 12 + len(arp), 0, 0))
    poke(rings[1] + 0x800, struct.pack("<HHH", 0, 1, 0))
    poke(REPLY, bytes(2048))
    poke(rings[0], struct.pack("<QIHH", REPLY, 2048, 2, 0))
    poke(rings[0] + 0x800, struct.pack("<HHH", 0, 1, 0))
    write("QueueNotify", 1)
    if struct.unpack("<H", peek(rings[1] + 0x1000 + 2, 2))[0] != 1:
        print("dma unreachable")
        return
    # The answer comes from the network's thread through the simulation.
    d.call("simulationTime_run", {})
    for _ in range(500):
        if struct.unpack("<H", peek(rings[0] + 0x1000 + 2, 2))[0] == 1:
            break
        time.sleep(0.01)
    d.call("simulationTime_stop", {})
    _, length = struct.unpack("<II", peek(rings[0] + 0x1004, 8))
    frame = peek(REPLY, length)[12:] if length > 12 else b""
    check("net arp answer", frame != b"" and net_frames.reply(frame).endswith("is-at 172.20.51.254"), frame.hex())


if sys.argv[1] == "block":
    block()
elif sys.argv[1] == "block-shrunk":
    block_shrunk(sys.argv[3])
elif sys.argv[1] == "rng":
    rng(int(sys.argv[3], 0))
elif sys.argv[1] == "net":
    net()
else:
    p9(sys.argv[3])
print("failures", failures)
d.call("simulation_requestShutdown", {})
