#!/usr/bin/env python3
"""The golden frames of display_frames.py through the platform's debug server: a debugger sets
the mesh up as firmware would (through the first core's memory), writes each frame's pixels
into the board's DRAM with memory_write and its registers through the display processor's
register groups (by name, from the register description), commits, lets the simulation run
until LPU 0's writeback is done, reads the written buffer with memory_read and compares it
with its golden image. Two more frames need the OLZC DMA unit, which only a debugger reaches on
the board: it encodes a plain picture, and a compressed layer reads it back as is and turned
90 degrees. Prints "NAME ok" or "NAME differs at byte N" per frame, then ends the run.

    display_frames_debugger.py PORT
"""
import json
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "debugserver", "tests"))
import display_frames  # noqa: E402
from oniv_frames import Session  # noqa: E402

REGISTERS = os.path.join(HERE, "..", "..", "..", "devices", "display_processor", "component", "data",
                         "W39_registers.json")
# Pipeline 0's blocks: window offset, register group, bank of the description.
BLOCKS = [(0x000, "GCU", 0), (0x200, "LPU_0", 4), (0x400, "LPU_0:Layer_0", 5), (0x600, "LPU_0:Layer_1", 6),
          (0x800, "LPU_0:Layer_2", 5), (0xA00, "LPU_0:Layer_3", 6), (0xC00, "LPU_0:WriteBack", 7),
          (0xE00, "CU_0", 9), (0x1000, "CU_0:Splitter", 11), (0x1200, "CU_0:Scaler_0", 10),
          (0x1400, "CU_0:Scaler_1", 10), (0x1600, "CU_0:Merger", 12), (0x1E00, "DOU_0:Backend", 20)]


def register_names():
    """(bank, offset) -> name, runs expanded."""
    with open(REGISTERS) as f:
        rows = json.load(f)["rows"]
    names = {}

    def add(row, var=None, value=0, step=0):
        name = row["name"].replace("{%s}" % var, str(value)) if var else row["name"]
        names[(row["bank"], int(row["offset"], 16) + step)] = name

    for row in rows:
        if "run" in row:
            run = row["run"]
            for k in range(run["count"]):
                for inner in row["rows"]:
                    add(inner, run["var"], run["first"] + k, k * run["step"])
        else:
            add(row)
    return names


def main(port):
    names = register_names()
    d = Session(port, "client.frames")
    d.call("simulation_waitForInstantiation", {})
    listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})

    def instance(suffix):
        return [e for e in listed if e["instName"].endswith(suffix)][0]["instId"]

    dpu, core, dram = instance("css.display_processor"), instance("css.cluster0.cpu0"), instance("board.dram")
    ids = {}
    for _, group, _ in BLOCKS:
        for r in d.call("resource_getList", {"instId": dpu, "group": group}):
            ids[(group, r["name"])] = r["rscId"]

    def register(offset):
        base, group, bank = [b for b in BLOCKS if b[0] <= offset][-1]
        name = names[(bank, offset - base)]
        return ids[(group, name)]

    def write(offset, value):
        d.call("resource_write", {"instId": dpu, "rscIds": [register(offset)], "data": [value]})

    def read(offset):
        return d.call("resource_read", {"instId": dpu, "rscIds": [register(offset)]})["data"][0]

    def poke64(address, value):
        d.call("memory_write", {"instId": core, "spaceId": 0, "address": address, "byteWidth": 8, "count": 1,
                                "data": [value]})

    # The mesh as the core program sets it up: HNF0 serves the first memory channel; every RN-I
    # sends [2 GiB, 4 GiB) to it.
    poke64(0x50004D00, 0xC)
    poke64(0x50005000, 0x30)
    for rnsam in (0x50820000, 0x50824000, 0x50920000, 0x50924000, 0x50620000, 0x50624000):
        for offset, value in ((0xC08, 0x55), (0xC30, 0x2C), (0xC48, 0x4051), (0xD00, 1), (0xC58, 0x4), (0xC00, 2)):
            poke64(rnsam + offset, value)

    def run_until(done):
        end = time.monotonic() + 30
        while not done() and time.monotonic() < end:
            d.call("simulationTime_run", {})
            time.sleep(0.05)
            d.call("simulationTime_stop", {})
            while d.call("simulationTime_get", {})["running"] and time.monotonic() < end:
                time.sleep(0.01)

    def poke(address, data):
        padded = data + bytes(-len(data) % 8)
        words = list(struct.unpack("<%dQ" % (len(padded) // 8), padded))
        d.call("memory_write", {"instId": dram, "spaceId": 0, "address": address - display_frames.BASE,
                                "byteWidth": 1, "count": len(data), "data": words})

    adu = {}
    for group in ("ADU:DS", "ADU:AES"):
        for r in d.call("resource_getList", {"instId": dpu, "group": group}):
            adu[r["name"]] = r["rscId"]

    def adu_write(name, value):
        d.call("resource_write", {"instId": dpu, "rscIds": [adu[name]], "data": [value]})

    def adu_read(name):
        return d.call("resource_read", {"instId": dpu, "rscIds": [adu[name]]})["data"][0]

    all_frames = display_frames.frames()
    # A compressed twin: the OLZC DMA unit encodes a plain 64 x 16 ABGR_8888 picture (its
    # transfers through css.dpu_smmu); a compressed layer then reads it as is and turned 90
    # degrees counter-clockwise.
    W, H = 64, 16
    plain_at, packed_at = display_frames.BASE + 0x400000, display_frames.BASE + 0x500000
    plain = bytes(v for y in range(H) for x in range(W)
                  for v in ((x * 3 + y) & 0xFF, (y * 5 ^ x) & 0xFF, ((x >> 3) + (y >> 2)) & 0xFF, 0xFF))
    poke(plain_at, plain)
    for name, value in (("DS_CONTROL", 1), ("DS_FORMAT", 9), ("DS_IN_SIZE", H << 16 | W),
                        ("DS_IN_P0_PTR_LOW", plain_at), ("DS_IN_P0_STRIDE", W * 4), ("AES_FORMAT", 5),
                        ("AES_IN_HSIZE", W), ("AES_IN_VSIZE", H), ("AES_OUT_P0_PTR_LOW", packed_at)):
        adu_write(name, value)
    adu_write("DS_CONFIG_VALID", 1)
    run_until(lambda: adu_read("AES_IRQ_RAW_STATUS") & 1)
    print("encoded", hex(adu_read("AES_IRQ_RAW_STATUS")))
    for name, control, ow, oh, source in (
            ("compressed", 0x30000001, W, H, lambda x, y: (x, y)),
            ("compressed_rotate_90", 0x30000101, H, W, lambda x, y: (W - 1 - y, x))):
        f = display_frames.Frame(name, ow * oh * 4)
        f.layer_at(0, 9, W, H, packed_at, 0, control)
        f.w(display_frames.layer(0) + 0x160, 1)  # LR_AD_CONTROL: compressed
        f.w(display_frames.layer(0) + 0x164, 0)
        f.writeback(display_frames.LAYER0, 9, ow, oh, ow * 4, display_frames.DST + len(all_frames) * 0x10000)
        gold = b"".join(plain[(sy * W + sx) * 4:(sy * W + sx) * 4 + 4]
                        for sx, sy in (source(x, y) for y in range(oh) for x in range(ow)))
        all_frames.append((f, gold, {}))

    failed = 0
    for i, (f, gold, pixels) in enumerate(all_frames):
        for address, data in pixels.items():
            poke(address, data)
        for offset, value in f.writes:
            write(offset, value)
        write(0x2A4, 0x1000)  # LPU_IRQ_CLEAR: writeback done
        write(0xD4, 1)        # GCU_CONFIG_VALID0
        run_until(lambda: read(0x2A0) & 0x1000)
        dst = display_frames.DST + i * 0x10000 - display_frames.BASE
        got = d.call("memory_read", {"instId": dram, "spaceId": 0, "address": dst, "byteWidth": 1, "count": f.size})
        got = b"".join(struct.pack("<Q", w) for w in (got["data"] if isinstance(got, dict) else []))[:f.size]
        if got == gold:
            print("%s ok" % f.name)
        else:
            failed += 1
            at = next((k for k in range(min(len(got), len(gold))) if got[k] != gold[k]), min(len(got), len(gold)))
            print("%s differs at byte %d: %s, golden %s" % (f.name, at, got[at:at + 8].hex(), gold[at:at + 8].hex()))
    print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1])))
