#!/usr/bin/env python3
"""Decodes SMMUv3 event records from a raw memory dump (32 bytes each) and prints one line per
record: its name, StreamID, SubstreamID (when valid), Stall, STAG and the input address.

    event_record.py dump.bin [count]
"""
import struct
import sys

NAMES = {
    0x01: "F_UUT", 0x02: "C_BAD_STREAMID", 0x03: "F_STE_FETCH", 0x04: "C_BAD_STE", 0x05: "F_BAD_ATS_TREQ",
    0x06: "F_STREAM_DISABLED", 0x07: "F_TRANSL_FORBIDDEN", 0x08: "C_BAD_SUBSTREAMID", 0x09: "F_CD_FETCH",
    0x0A: "C_BAD_CD", 0x0B: "F_WALK_EABT", 0x10: "F_TRANSLATION", 0x11: "F_ADDR_SIZE", 0x12: "F_ACCESS",
    0x13: "F_PERMISSION", 0x20: "F_TLB_CONFLICT", 0x21: "F_CFG_CONFLICT", 0x24: "E_PAGE_REQUEST",
    0x25: "F_VMS_FETCH",
}


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: event_record.py DUMP [COUNT]")
    data = open(sys.argv[1], "rb").read()
    count = int(sys.argv[2], 0) if len(sys.argv) > 2 else len(data) // 32
    if count * 32 > len(data):
        sys.exit("event_record.py: the dump holds fewer than %d records" % count)
    for i in range(count):
        w = struct.unpack_from("<4Q", data, 32 * i)
        kind = w[0] & 0xFF
        line = "%s streamid=%d" % (NAMES.get(kind, "unknown_0x%02x" % kind), w[0] >> 32)
        if (w[0] >> 11) & 1:
            line += " substreamid=%d" % ((w[0] >> 12) & 0xFFFFF)
        if kind in (0x10, 0x11, 0x12, 0x13):
            stall = (w[1] >> 31) & 1
            line += " stall=%d" % stall
            if stall:
                line += " stag=0x%x" % (w[1] & 0xFFFF)
            line += " input=0x%x" % w[2]
        print(line)


if __name__ == "__main__":
    main()
