#!/usr/bin/env python3
"""Writes to device windows through the first core's memory service of the platform's debug
server, each read back the same way: the SATA controller's register BAR (placed by writing its
configuration space through the ECAM window), the ethernet controller's registers and the system
MMUs' register pages (read back also through each MMU's own register view); the PCIe add-on's
system MMU and DMA controller, which the cores' map does not reach, must refuse. The DMA
controller's own register view takes a write and reads it back. Prints one line per write: "<window> <register> wrote <value> reads <value>" or "<window> <register> error".
Arguments: debug-server port, ECAM base, the address given to the SATA controller's BAR 5, and
optionally "probe": the BAR's address is read before the BAR is placed and again after, through the
same core and through a second one, as a driver probing before and after enumeration would; each
read prints "probe <when> <core> reads <value>"."""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

port = int(sys.argv[1])
ecam = int(sys.argv[2], 0)
abar = int(sys.argv[3], 0)
probe = len(sys.argv) > 4 and sys.argv[4] == "probe"
ETHERNET = 0x1D100000
# The system MMUs' register pages as the cores see them, and the PCIe add-on's windows the cores'
# map does not reach.
SMMU_PAGES = [("css.smmu", 0x4F400000), ("css.dpu_smmu", 0x2CE00000)]
PCI_SMMU = 0x2B400000
DMA = 0x2B500000
STRTAB_BASE_CFG = 0x88


class Session:
    def __init__(self, name):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = handshake(self.s)
        self.n = 1
        self.s.sendall(frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                              "params": {"instId": 0, "instName": name}}))
        read_json_frame(self.s, self.buf)

    def call(self, method, params):
        self.n += 1
        ident = self.n
        self.s.sendall(frame({"jsonrpc": "2.0", "id": ident, "method": method, "params": params}))
        while True:
            msg, self.buf = read_json_frame(self.s, self.buf)
            if msg.get("id") == ident and ("result" in msg or "error" in msg):
                return msg


d = Session("client.windows")
d.call("simulation_waitForInstantiation", {})
listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})["result"]
core = [e for e in listed if e["instName"].endswith("cluster0.cpu0")][0]["instId"]
second = [e for e in listed if e["instName"].endswith("cluster0.cpu1")][0]["instId"]
d.call("simulationTime_run", {})


def access(method, address, width, data=None, through=None):
    params = {"instId": core if through is None else through, "spaceId": 0, "address": address, "byteWidth": width, "count": 1}
    if data is not None:
        params["data"] = [data]
    answer = d.call(method, params)
    result = answer.get("result")
    # A refused element is listed under "error" of the result; a refused call has an error of its own.
    if result is None or "error" in result:
        return None
    return result.get("data", [0])[0]


def write_and_read(window, register, address, width, value):
    wrote = access("memory_write", address, width, value)
    back = access("memory_read", address, width)
    if wrote is None or back is None:
        print(window, register, "error")
    else:
        print(window, register, "wrote", hex(value), "reads", hex(back))


# The SATA controller (00:1f.0): BAR 5 placed, memory decoding on, then its port 0 registers.
# The probe reads the AHCI version register, which no write changes.
def show_probe(when, name, through):
    value = access("memory_read", abar + 0x10, 4, through=through)
    print("probe", when, name, "reads", "error" if value is None else hex(value))


sata = ecam + (0x1F << 15)
if probe:
    show_probe("before", "cpu0", core)
access("memory_write", sata + 0x24, 4, abar)
access("memory_write", sata + 0x04, 2, 0x0006)
if probe:
    show_probe("after", "cpu0", core)
    show_probe("after", "cpu1", second)
write_and_read("sata", "PxCLB", abar + 0x100, 4, 0x12345400)
write_and_read("sata", "PxFB", abar + 0x108, 4, 0x0000AB00)
# The ethernet controller: bank 1 selected, then its station address bytes.
write_and_read("ethernet", "BANK", ETHERNET + 0xE, 2, 1)
write_and_read("ethernet", "IA0", ETHERNET + 0x4, 2, 0x2211)


# A register (not a parameter) of an instance's own view: the instance whose name ends with `suffix`.
def view(suffix, register, value=None):
    inst = [e for e in listed if e["instName"].endswith("." + suffix)][0]["instId"]
    rsc = [r for r in d.call("resource_getList", {"instId": inst})["result"]
           if r["name"] == register and "parameterInfo" not in r][0]["rscId"]
    if value is not None:
        answer = d.call("resource_write", {"instId": inst, "rscIds": [rsc], "data": [value]})
        if "error" in answer or "error" in answer.get("result", {}):
            return None
    answer = d.call("resource_read", {"instId": inst, "rscIds": [rsc]})
    return None if "error" in answer else answer["result"]["data"][0]


# Each system MMU's stream table configuration, written by the core and read by the core and by
# the instance's own register view.
for name, page in SMMU_PAGES:
    value = 0x48 if name == "css.smmu" else 0x10006
    write_and_read(name, "STRTAB_BASE_CFG", page + STRTAB_BASE_CFG, 4, value)
    shown = view(name, "SMMU_STRTAB_BASE_CFG")
    print(name, "STRTAB_BASE_CFG view reads", "error" if shown is None else hex(shown))
    # The other way round: the view's write is what the core then reads.
    shown = view(name, "SMMU_STRTAB_BASE_CFG", value + 1)
    back = access("memory_read", page + STRTAB_BASE_CFG, 4)
    print(name, "STRTAB_BASE_CFG view wrote", hex(value + 1), "core reads", "error" if back is None else hex(back))
    # A register the model does not let a debugger write refuses through the view.
    print(name, "IDR0 view write", "error" if view(name, "SMMU_IDR0", 0) is None else "taken")
# The cores' map does not reach the PCIe add-on's system MMU or DMA controller.
write_and_read("pci.pci_smmuv3", "STRTAB_BASE_CFG", PCI_SMMU + STRTAB_BASE_CFG, 4, 0x48)
write_and_read("dma", "INTEN", DMA + 0x20, 4, 0x5)
# The DMA controller's own view takes the write as from its register port.
shown = view("dma133x4.dmac0", "INTEN", 0x5)
print("dma INTEN view wrote 0x5 reads", "error" if shown is None else hex(shown))
sys.stdout.flush()
