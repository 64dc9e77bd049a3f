#!/usr/bin/env python3
"""A debugger that programs the PCIe add-on's system MMU through the platform's debug server
(JSON-RPC over HTTP on 127.0.0.1): writes SMMU_VATOS_SEL with a VMID too wide for the SMMU, reads
it back and prints one line per step.

Usage: smmu_vatos_sel.py PORT VALUE
"""
import json
import sys
import time
import urllib.request

NAME = "component.Quorvel_Top.pci.pci_smmuv3.mmu"


def call(port, method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
    req = urllib.request.Request("http://127.0.0.1:%s/" % port, data=body,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        answer = json.loads(r.read().decode())
    if "error" in answer:
        raise RuntimeError("%s: %s" % (method, answer["error"]))
    return answer["result"]


def main():
    port, value = sys.argv[1], int(sys.argv[2], 0)
    inst = None
    for _ in range(300):
        try:
            for i in call(port, "instanceRegistry_getList", {"instId": 0}):
                if i["instName"] == NAME:
                    inst = i["instId"]
        except OSError:
            pass
        if inst is not None:
            break
        time.sleep(0.1)
    if inst is None:
        print("no instance", NAME)
        return 1
    ids = {}
    for r in call(port, "resource_getList", {"instId": inst}):
        ids.setdefault(r["name"], r["rscId"])
    if "SMMU_VATOS_SEL" not in ids:
        print("no SMMU_VATOS_SEL")
        return 1
    sel = ids["SMMU_VATOS_SEL"]
    print("write SEL", json.dumps(call(port, "resource_write", {"instId": inst, "rscIds": [sel], "data": [value]})))
    print("read SEL", json.dumps(call(port, "resource_read", {"instId": inst, "rscIds": [sel]})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
