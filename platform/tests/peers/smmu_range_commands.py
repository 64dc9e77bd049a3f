#!/usr/bin/env python3
"""A debugger that drives the PCIe add-on's system MMU command queue through the platform's debug
server: it sets the mesh up as firmware would (the first core's memory), writes two
CMD_TLBI_NH_VA commands into the board's DRAM (memory_write), points SMMU_CMDQ_BASE at them,
enables the queue and moves SMMU_CMDQ_PROD past both (resource_write), then lets the simulation
run until SMMU_CMDQ_CONS stops moving. The first command asks for a range of 16 KiB granules the
SMMU does not offer; the second carries the reserved range encoding. Prints one line per step.

    smmu_range_commands.py PORT
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "debugserver", "tests"))
from oniv_frames import Session  # noqa: E402

DRAM = 0x80000000
QUEUE = DRAM + 0x100000
# CMD_TLBI_NH_VA with NUM 1 and RIL_TG 16 KiB; then RIL_TG 4 KiB with NUM, SCALE and TTL 0.
COMMANDS = [(0x12 | (1 << 12), 2 << 10), (0x12, 1 << 10)]


def main(port):
    d = Session(port, "client.smmu_range")
    d.call("simulation_waitForInstantiation", {})
    listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})

    def instance(suffix):
        return [e for e in listed if e["instName"].endswith(suffix)][0]["instId"]

    mmu, core, dram = instance("pci.pci_smmuv3.mmu"), instance("css.cluster0.cpu0"), instance("board.dram")
    ids = {}
    for r in d.call("resource_getList", {"instId": mmu}):
        ids.setdefault(r["name"], r["rscId"])

    def write(name, value):
        d.call("resource_write", {"instId": mmu, "rscIds": [ids[name]], "data": [value]})

    def read(name):
        return d.call("resource_read", {"instId": mmu, "rscIds": [ids[name]]})["data"][0]

    def poke64(address, value):
        d.call("memory_write", {"instId": core, "spaceId": 0, "address": address, "byteWidth": 8, "count": 1,
                                "data": [value]})

    # HNF0 serves the first memory channel; every RN-I sends [2 GiB, 4 GiB) to it.
    poke64(0x50004D00, 0xC)
    poke64(0x50005000, 0x30)
    for rnsam in (0x50820000, 0x50824000, 0x50920000, 0x50924000, 0x50620000, 0x50624000):
        for offset, value in ((0xC08, 0x55), (0xC30, 0x2C), (0xC48, 0x4051), (0xD00, 1), (0xC58, 0x4), (0xC00, 2)):
            poke64(rnsam + offset, value)
    # The DRAM's memory service takes bytes, packed into 64-bit little-endian words.
    words = [w for c in COMMANDS for w in c]
    d.call("memory_write", {"instId": dram, "spaceId": 0, "address": QUEUE - DRAM, "byteWidth": 1,
                            "count": 8 * len(words), "data": words})

    def run_until(done, bound=30):
        end = time.monotonic() + bound
        while not done() and time.monotonic() < end:
            d.call("simulationTime_run", {})
            time.sleep(0.05)
            d.call("simulationTime_stop", {})
            while d.call("simulationTime_get", {})["running"] and time.monotonic() < end:
                time.sleep(0.01)
        return done()

    # Sixteen commands at QUEUE, empty pointers, then CMDQEN.
    write("SMMU_CMDQ_BASE", QUEUE | 4)
    write("SMMU_CMDQ_PROD", 0)
    write("SMMU_CMDQ_CONS", 0)
    write("SMMU_CR0", 8)
    print("cmdqen", "acknowledged" if run_until(lambda: read("SMMU_CR0ACK") & 8) else "not acknowledged")
    write("SMMU_CMDQ_PROD", len(COMMANDS))
    # CONS stops on the reserved command, and GERROR.CMDQ_ERR becomes active (GERROR and GERRORN
    # differ in bit 0).
    stopped = run_until(lambda: (read("SMMU_GERROR") ^ read("SMMU_GERRORN")) & 1)
    print("cons 0x%08x" % read("SMMU_CMDQ_CONS") if stopped else "no command error")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
