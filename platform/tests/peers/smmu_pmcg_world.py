#!/usr/bin/env python3
"""A debugger that programs a counter group (GROUP, e.g. "TCU") of the PCIe add-on's system MMU through the
platform's debug server (JSON-RPC over HTTP on 127.0.0.1): writes each NAME=VALUE in order and
prints one line per write.

Usage: smmu_pmcg_world.py PORT GROUP NAME=VALUE...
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
    by_id = {r["rscId"]: r for r in call(port, "resource_getList", {"instId": inst})}
    groups = call(port, "resource_getListOfResourceGroups", {"instId": inst})
    tcu = [g for g in groups if g["name"].startswith(sys.argv[2] + " PMCG")]
    if not tcu:
        print("no", sys.argv[2], "PMCG")
        return 1
    ids = {}
    for i in tcu[0]["resourceList"]:
        ids.setdefault(by_id[i]["name"], i)
    for step in sys.argv[3:]:
        name, value = step.split("=")
        print("write", name, json.dumps(call(port, "resource_write", {"instId": inst, "rscIds": [ids[name]],
                                                                      "data": [int(value, 0)]})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
