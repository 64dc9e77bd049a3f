#!/usr/bin/env python3
"""A debugger of the PCIe add-on's system MMU through the platform's debug server (JSON-RPC over
HTTP on 127.0.0.1): finds its instance, lists its registers, reads SMMU_CR0 and SMMU_IDR0 before
and after the simulation starts, writes SMMU_CR0 and a field of it, tries the read-only SMMU_IDR0
and SMMU_GERRORN, and prints one line per step.
With counter groups (the `pmu` parameter) it also writes and reads the TCU group's first counter.

Usage: smmu_registers.py PORT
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
    with urllib.request.urlopen(req, timeout=30) as r:
        answer = json.loads(r.read().decode())
    if "error" in answer:
        raise RuntimeError("%s: %s" % (method, answer["error"]))
    return answer["result"]


def main():
    port = sys.argv[1]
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
    resources = call(port, "resource_getList", {"instId": inst})
    by_id = {r["rscId"]: r for r in resources}
    ids = {}
    for r in resources:
        ids.setdefault(r["name"], r["rscId"])
    groups = call(port, "resource_getListOfResourceGroups", {"instId": inst})
    print("groups", json.dumps([g["name"] for g in groups]))
    # A compound register's fields follow it in its group's list.
    control = [g for g in groups if g["name"] == "Non-secure control registers"][0]["resourceList"]
    at = control.index(ids["SMMU_CR0"])
    print("SMMU_CR0 then", json.dumps([by_id[i]["name"] for i in control[at + 1:at + 7]]))
    ttendian = [by_id[i] for i in by_id if by_id[i]["name"] == "TTENDIAN"][0]
    print("TTENDIAN", json.dumps([e["symbol"] for e in ttendian.get("enums", [])]))
    print("SMMU_GERROR", by_id[ids["SMMU_GERROR"]].get("rwMode", "rw"), "SMMU_GERRORN",
          by_id[ids["SMMU_GERRORN"]].get("rwMode", "rw"))
    print("SMMU_GERROR_REASON", "SMMU_GERROR_REASON" in ids)
    cr0, ack = ids["SMMU_CR0"], ids["SMMU_CR0ACK"]
    atschk = control[at + 2]
    print("read IDR0", json.dumps(call(port, "resource_read", {"instId": inst, "rscIds": [ids["SMMU_IDR0"]]})))
    print("write CR0", json.dumps(call(port, "resource_write", {"instId": inst, "rscIds": [cr0], "data": [0x100]})))
    print("read CR0", json.dumps(call(port, "resource_read", {"instId": inst, "rscIds": [cr0, ack]})))
    print("write ATSCHK", json.dumps(call(port, "resource_write", {"instId": inst, "rscIds": [atschk], "data": [1]})))
    print("read CR0", json.dumps(call(port, "resource_read", {"instId": inst, "rscIds": [cr0, atschk]})))
    print("write IDR0", json.dumps(call(port, "resource_write", {"instId": inst, "rscIds": [ids["SMMU_IDR0"]],
                                                                 "data": [0]})))
    print("write GERRORN", json.dumps(call(port, "resource_write", {"instId": inst, "rscIds": [ids["SMMU_GERRORN"]],
                                                                    "data": [1]})))
    pmcg = [g for g in groups if g["name"].startswith("TCU PMCG")]
    if pmcg:
        print("pmcg groups", json.dumps([g["name"] for g in groups if " PMCG " in g["name"]]))
        tcu = {}
        for i in pmcg[0]["resourceList"]:
            tcu.setdefault(by_id[i]["name"], i)
        counter, ceid0 = tcu["SMMU_PMCG_EVCNTR0"], tcu["SMMU_PMCG_CEID0"]
        print("write EVCNTR0", json.dumps(call(port, "resource_write", {"instId": inst, "rscIds": [counter],
                                                                        "data": [41]})))
        print("read EVCNTR0 CEID0", json.dumps(call(port, "resource_read", {"instId": inst,
                                                                             "rscIds": [counter, ceid0]})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
