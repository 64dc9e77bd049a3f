#!/usr/bin/env python3
"""Element widths of the debug server's memory service on the running board: a pattern written
with one width is read back with every width, on a RAM, a ROM, a DMA controller's view and the
first core's memory, and every memory space of the board is read at each width. Usage:
memory_widths.py BUILD_DIR.

Prints one line per finding, "fault ..." when an answer is not the one its width asks for, and
"checked N faults M" at the end."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_platform import Client, Platform, demo_settings  # noqa: E402

build = sys.argv[1]
INTERNAL = 0xEF00   # an element the component does not transfer in the width asked for
ADDRESS = 0x100
PATTERN = bytes(range(0x11, 0x11 + 32))

# Where each target is written and the widths its space transfers: the memories' blocks take
# single bytes, the DMA controller's views and a core's memory view every width up to a word
# (the controller's in one bus access per element). The DMA controller sits behind
# the PCIe SMMU, which has no Secure side: its accesses leave Non-secure, so its view is of the
# board's Non-secure RAM (the SCP's backup boot memory), not of the Secure boot ROM.
TARGETS = [
    ("component.Quorvel_Top.board.dram", ADDRESS, (1,)),
    ("component.Quorvel_Top.css.trustedBootROM", ADDRESS, (1,)),
    ("component.Quorvel_Top.pci.dma133x4.dmac0", 0x14000000 + ADDRESS, (1, 2, 4, 8)),
    ("component.Quorvel_Top.css.cluster0.cpu0", ADDRESS, (1, 2, 4, 8)),
]
WIDTHS = (1, 2, 4, 8, 16)
faults = checked = 0


def fault(*what):
    global faults
    faults += 1
    print("fault", *what)


def pack(data):
    """Bytes in address order as the service's words: the lowest address in the lowest bits."""
    data = data + bytes(-len(data) % 8)
    return [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data), 8)]


def refused(address, width, count):
    return [v for i in range(count) for v in (address + i * width, INTERNAL)]


def expect(where, got, data, error=None):
    global checked
    checked += 1
    want = {"data": data}
    if error:
        want["error"] = error
    if got != want:
        fault(where, got, "want", want)


p = Platform(build, demo_settings(build))
c = Client(p.port, "client.widths")
c.call("simulation_waitForInstantiation", {})
ids = {e["instName"]: e["instId"] for e in c.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})}

for name, address, takes in TARGETS:
    inst = ids[name]
    for wrote in WIDTHS:
        # Clear in bytes, then write the pattern in elements of `wrote` bytes.
        c.call("memory_write", {"instId": inst, "spaceId": 0, "address": address, "byteWidth": 1,
                                "count": len(PATTERN), "data": [0] * 4})
        count = len(PATTERN) // wrote
        answer = c.call("memory_write", {"instId": inst, "spaceId": 0, "address": address, "byteWidth": wrote,
                                         "count": count, "data": pack(PATTERN)})
        if wrote in takes:
            expect("%s write %d" % (name, wrote), {"data": pack(PATTERN)} if answer == {} else answer,
                   pack(PATTERN))
            held = PATTERN
        else:
            expect("%s write %d" % (name, wrote), {"data": pack(PATTERN), "error": answer.get("error")},
                   pack(PATTERN), refused(address, wrote, count))
            held = bytes(len(PATTERN))
        for width in WIDTHS:
            n = len(PATTERN) // width
            got = c.call("memory_read", {"instId": inst, "spaceId": 0, "address": address, "byteWidth": width,
                                         "count": n})
            where = "%s wrote %d read %d" % (name, wrote, width)
            if width in takes:
                expect(where, got, pack(held))
            else:
                expect(where, got, pack(bytes(len(PATTERN))), refused(address, width, n))
    # An odd count of bytes: the last word's bytes beyond it are zero.
    c.call("memory_write", {"instId": inst, "spaceId": 0, "address": address, "byteWidth": 1,
                            "count": len(PATTERN), "data": pack(PATTERN)})
    got = c.call("memory_read", {"instId": inst, "spaceId": 0, "address": address + 1, "byteWidth": 1, "count": 11})
    expect("%s read 11 bytes" % name, got, pack(PATTERN[1:12]))

# The SMMU turns the controller's Secure access into a Non-secure one, which the Secure boot
# ROM's filter aborts element by element.
MEMORY_ABORT = 0xE142
got = c.call("memory_read", {"instId": ids["component.Quorvel_Top.pci.dma133x4.dmac0"], "spaceId": 0,
                             "address": ADDRESS, "byteWidth": 1, "count": 2})
expect("Secure boot ROM through the DMA controller", got, [0],
       [ADDRESS, MEMORY_ABORT, ADDRESS + 1, MEMORY_ABORT])

# Two bytes at the last address of a RAM: the second lies past its space, and is reported
# aborted whether the read or the write stopped short there.
ram = ids["component.Quorvel_Top.css.scp.ITCRAM"]
last = [sp for sp in c.call("memory_getMemorySpaces", {"instId": ram}) if sp["name"] == "ram_contents"][0]["maxAddr"]
c.call("memory_write", {"instId": ram, "spaceId": 0, "address": last, "byteWidth": 1, "count": 1, "data": [0xA5]})
got = c.call("memory_read", {"instId": ram, "spaceId": 0, "address": last, "byteWidth": 1, "count": 2})
expect("read past the end of a RAM", got, [0xA5], [last + 1, MEMORY_ABORT])
got = c.call("memory_write", {"instId": ram, "spaceId": 0, "address": last, "byteWidth": 1, "count": 2,
                              "data": [0x5AA5]})
expect("write past the end of a RAM", {"data": [], "error": got.get("error")}, [], [last + 1, MEMORY_ABORT])

# Every space of the board: bytes always answer in words of eight; a wider element either
# answers the same bytes or is refused element by element with the documented code.
for e in c.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"}):
    spaces = c.call("memory_getMemorySpaces", {"instId": e["instId"]})
    for sp in spaces if isinstance(spaces, list) else []:
        base = sp.get("minAddr", 0)
        read = {w: c.call("memory_read", {"instId": e["instId"], "spaceId": sp["spaceId"], "address": base,
                                          "byteWidth": w, "count": 32 // w}) for w in WIDTHS}
        where = "%s %s" % (e["instName"], sp["name"])
        for w, got in read.items():
            checked += 1
            if not isinstance(got.get("data"), list) or len(got["data"]) != 4:
                fault(where, "read", w, got)
            elif "error" in got and "error" not in read[1] and got["error"] != refused(base, w, 32 // w):
                fault(where, "read", w, got)
            elif "error" not in got and "error" not in read[1] and got["data"] != read[1]["data"]:
                fault(where, "read", w, got, "bytes", read[1])

c.call("simulation_requestShutdown", {})
print("exit", p.wait())
print("checked", checked, "faults", faults)
