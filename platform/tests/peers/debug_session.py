#!/usr/bin/env python3
"""A debugger of the whole board through the platform's debug server: lists the instances,
finds the first core, sets a code breakpoint, runs to it and waits for the hit event, reads and
writes the core's registers and memory, saves a checkpoint of every instance, reads the core's
instruction trace, then ends the run; "restored" reads the memory of a run restored from it. Modes: "sockets" (OnivJson frames over TCP),
"websocket" (python3-websockets), "disconnect" (a client that leaves in the middle of a call),
"alive" (the simulation still answers and runs), "step" (instructions stepped after the hit),
"logged" (a breakpoint, registers and memory, for a run with call logs), "passing" (breakpoints
that report their hits without stopping the core)."""
import asyncio
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "debugserver", "tests"))
from oniv_frames import frame, handshake, read_json_frame  # noqa: E402

port = int(sys.argv[1])
mode = sys.argv[2]
bp_address = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
checkpoint_dir = sys.argv[4] if len(sys.argv) > 4 else ""
MARK = 0x08100000  # a word of DDR3 the program leaves alone


def request(ident, method, params):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}


class Session:
    """Requests with ids of our own instance; events (requests and notifications to it) kept."""

    def __init__(self, name):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = handshake(self.s)
        self.events = []
        self.s.sendall(frame(request(1, "instanceRegistry_registerInstance", {"instId": 0, "instName": name})))
        reg, self.buf = read_json_frame(self.s, self.buf)
        self.me = reg["result"]["instId"]
        self.n = 1

    def send(self, method, params):
        self.n += 1
        ident = (self.me << 32) | self.n
        self.s.sendall(frame(request(ident, method, params)))
        return ident

    def call(self, method, params):
        ident = self.send(method, params)
        while True:
            msg, self.buf = read_json_frame(self.s, self.buf)
            if msg.get("id") == ident and "method" not in msg:
                return msg.get("result", msg.get("error"))
            self.keep(msg)

    def keep(self, msg):
        if "method" in msg:
            if "id" in msg:  # a synchronous event: answered
                self.s.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))
            self.events.append(msg)

    def event(self, func, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            for i, msg in enumerate(self.events):
                if msg["method"] == func:
                    return self.events.pop(i)["params"]["fields"]
            msg, self.buf = read_json_frame(self.s, self.buf)
            self.keep(msg)
        raise SystemExit("no event " + func)


def find_core(listed):
    cores = [e for e in listed if e["instName"].endswith("cluster0.cpu0")]
    return cores[0] if cores else None


def source(session, inst, name):
    return session.call("event_getEventSource", {"instId": inst, "name": name})


def stream(session, inst, src, func):
    return session.call("eventStream_create", {"instId": inst, "evSrcId": src["evSrcId"], "ecInstId": session.me,
                                               "ecFunc": func})


if mode == "sockets":
    d = Session("client.session")
    print("wait", json.dumps(d.call("simulation_waitForInstantiation", {})))
    listed = d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})
    names = [e["instName"] for e in listed]
    print("components", len(names) > 10, len(names) == len(set(names)))
    core = find_core(listed)
    print("core", core["instName"])
    inst = core["instId"]
    props = d.call("instance_getProperties", {"instId": inst})
    print("executesSoftware", props.get("executesSoftware"))
    print("time", d.call("simulationTime_get", {})["running"])
    hit_src = source(d, inst, "ONIV_BREAKPOINT_HIT")
    print("hit fields", sorted(f["name"] for f in hit_src["fields"])[:3])
    stream(d, inst, hit_src, "ec_hit")
    bpt = d.call("breakpoint_set", {"instId": inst, "type": "code", "address": bp_address, "spaceId": 0})
    print("bpt", json.dumps(bpt))
    listed_bpts = d.call("breakpoint_getList", {"instId": inst})
    print("bpts", len(listed_bpts))
    print("run", json.dumps(d.call("simulationTime_run", {})))
    hit = d.event("ec_hit")
    print("hit", hit["BPT_ID"] == bpt, hex(hit["PC"]))
    # Stopped at the breakpoint: the registers hold what the program computed so far.
    regs = {r["name"]: r["rscId"] for r in d.call("resource_getList", {"instId": inst})}
    got = d.call("resource_read", {"instId": inst, "rscIds": [regs["R1"], regs["R3"], regs["R4"], regs["PC"]]})
    print("registers", got["data"][:3], hex(got["data"][3]))
    print("write", json.dumps(d.call("resource_write", {"instId": inst, "rscIds": [regs["R7"]], "data": [0x1234]})))
    print("read back", hex(d.call("resource_read", {"instId": inst, "rscIds": [regs["R7"]]})["data"][0]))
    # Memory through the core: its first instruction (LI r1, 6), then a word written and read.
    first = d.call("memory_read", {"instId": inst, "spaceId": 0, "address": 0x08000000, "byteWidth": 8, "count": 1})
    print("memory", hex(first["data"][0]))
    print("poke", json.dumps(d.call("memory_write", {"instId": inst, "spaceId": 0, "address": MARK, "byteWidth": 8,
                                                    "count": 1, "data": [0xC0FFEE]})))
    print("peek", hex(d.call("memory_read", {"instId": inst, "spaceId": 0, "address": MARK, "byteWidth": 8,
                                             "count": 1})["data"][0]))
    if checkpoint_dir:
        saved = 0
        for e in [{"instId": 1}] + listed:
            answer = d.call("checkpoint_save", {"instId": e["instId"], "checkpointDir": checkpoint_dir})
            saved += answer is None
        print("checkpoint saved", saved > 1)
    # The trace of the core: an instruction stream sees the instructions after the breakpoint.
    inst_src = source(d, inst, "INST")
    print("inst fields", "PC" in [f["name"] for f in inst_src["fields"]])
    stream(d, inst, inst_src, "ec_inst")
    print("delete", json.dumps(d.call("breakpoint_delete", {"instId": inst, "bptId": bpt})))
    print("run again", json.dumps(d.call("simulationTime_run", {})))
    first = d.event("ec_inst")
    print("traced", hex(first["PC"]))
    print("stop", json.dumps(d.call("simulationTime_stop", {})))
    print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
elif mode == "disconnect":
    # Calls on the simulation thread while it runs, then gone before their answers.
    d = Session("client.leaving")
    d.call("simulationTime_run", {})
    for i in range(20):
        d.send("instance_ping", {"instId": 1})
        d.send("simulationTime_get", {"instId": 1})
    d.s.close()
    print("left")
elif mode == "step":
    # Stopped at the breakpoint, the core stepped by one instruction and then by two; each
    # step's end is the simulation-time event that says time stopped.
    d = Session("client.step")
    d.call("simulation_waitForInstantiation", {})
    inst = find_core(d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"}))["instId"]
    stream(d, inst, source(d, inst, "ONIV_BREAKPOINT_HIT"), "ec_hit")
    d.call("breakpoint_set", {"instId": inst, "type": "code", "address": bp_address, "spaceId": 0})
    d.call("simulationTime_run", {})
    d.event("ec_hit")
    stream(d, 1, source(d, 1, "ONIV_SIMULATION_TIME_EVENT"), "ec_time")
    regs = {r["name"]: r["rscId"] for r in d.call("resource_getList", {"instId": inst})}

    def state():
        got = d.call("resource_read", {"instId": inst, "rscIds": [regs["PC"], regs["R5"], regs["R2"]]})["data"]
        count = d.call("step_getStepCounterValue", {"instId": inst, "unit": "instruction"})
        return got + [count]

    def step(n):
        answer = d.call("step_setup", {"instId": inst, "steps": n, "unit": "instruction"})
        while True:
            if not d.event("ec_time")["RUNNING"] and \
                    d.call("step_getRemainingSteps", {"instId": inst, "unit": "instruction"}) == 0:
                return answer

    before = state()
    print("before", hex(before[0]), before[1])
    print("step", json.dumps(step(1)))
    after = state()
    print("after", hex(after[0]), after[1], after[3] - before[3])
    print("two", json.dumps(step(2)))
    last = state()
    print("after two", hex(last[0]), hex(last[2]), last[3] - after[3])
    print("cycle", d.call("step_setup", {"instId": inst, "steps": 1, "unit": "cycle"})["code"])
    print("time", d.call("simulationTime_get", {})["running"])
    print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
elif mode == "passing":
    # Breakpoints with dontStop report their hits and the core runs on: one an instruction
    # before the breakpoint address, one at it; a third at that address stops the run there.
    d = Session("client.passing")
    d.call("simulation_waitForInstantiation", {})
    inst = find_core(d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"}))["instId"]
    stream(d, inst, source(d, inst, "ONIV_BREAKPOINT_HIT"), "ec_hit")
    for address, passing in ((bp_address - 8, True), (bp_address, True), (bp_address, False)):
        d.call("breakpoint_set", {"instId": inst, "type": "code", "address": address, "spaceId": 0,
                                  "dontStop": passing})
    d.call("simulationTime_run", {})
    for _ in range(3):
        hit = d.event("ec_hit")
        print("hit", hex(hit["PC"]), hit["BPT_ID"], hit.get("DONTSTOP"))
    for _ in range(200):
        if not d.call("simulationTime_get", {})["running"]:
            break
        time.sleep(0.05)
    regs = {r["name"]: r["rscId"] for r in d.call("resource_getList", {"instId": inst})}
    got = d.call("resource_read", {"instId": inst, "rscIds": [regs["PC"], regs["R4"]]})["data"]
    print("stopped", hex(got[0]), got[1])
    print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
elif mode == "logged":
    # The calls a call log shows in order: a code breakpoint set, run to its hit, three
    # registers and a doubleword of memory read, the breakpoint deleted.
    d = Session("client.logged")
    d.call("simulation_waitForInstantiation", {})
    inst = find_core(d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"}))["instId"]
    stream(d, inst, source(d, inst, "ONIV_BREAKPOINT_HIT"), "ec_hit")
    bpt = d.call("breakpoint_set", {"instId": inst, "type": "code", "address": bp_address, "spaceId": 0})
    d.call("simulationTime_run", {})
    print("hit", hex(d.event("ec_hit")["PC"]))
    regs = {r["name"]: r["rscId"] for r in d.call("resource_getList", {"instId": inst})}
    got = d.call("resource_read", {"instId": inst, "rscIds": [regs["R1"], regs["R3"], regs["PC"]]})
    print("registers", got["data"][:2], hex(got["data"][2]))
    first = d.call("memory_read", {"instId": inst, "spaceId": 0, "address": 0x08000000, "byteWidth": 8, "count": 1})
    print("memory", hex(first["data"][0]))
    print("delete", json.dumps(d.call("breakpoint_delete", {"instId": inst, "bptId": bpt})))
    print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
elif mode == "restored":
    # A run restored from the checkpoint the session saved: the word poked before it is back.
    d = Session("client.restored")
    d.call("simulation_waitForInstantiation", {})
    core = find_core(d.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"}))
    print("restored", hex(d.call("memory_read", {"instId": core["instId"], "spaceId": 0, "address": MARK,
                                                 "byteWidth": 8, "count": 1})["data"][0]))
    print("shutdown", json.dumps(d.call("simulation_requestShutdown", {})))
elif mode == "alive":
    d = Session("client.after")
    t1 = d.call("simulationTime_get", {})
    # Time moves on however slowly a loaded host runs it; the bound only catches a hang.
    for _ in range(600):
        t2 = d.call("simulationTime_get", {})
        if t2["ticks"] > t1["ticks"]:
            break
        time.sleep(0.05)
    print("alive", t1["running"], t2["ticks"] > t1["ticks"])
    print("clients", sorted(e["instName"] for e in d.call("instanceRegistry_getList",
                                                            {"instId": 0, "prefix": "client"})))
elif mode == "websocket":
    async def ws():
        import websockets
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["OnivJson"],
                                      close_timeout=1) as conn:
            await conn.send(json.dumps(request(1, "instanceRegistry_registerInstance",
                                               {"instId": 0, "instName": "client.ws_session"})))
            me = json.loads(await asyncio.wait_for(conn.recv(), 10))["result"]["instId"]
            n = [1]

            async def call(method, params):
                n[0] += 1
                ident = (me << 32) | n[0]
                await conn.send(json.dumps(request(ident, method, params)))
                while True:
                    msg = json.loads(await asyncio.wait_for(conn.recv(), 20))
                    if msg.get("id") == ident and "method" not in msg:
                        return msg.get("result", msg.get("error"))

            await call("simulation_waitForInstantiation", {})
            core = find_core(await call("instanceRegistry_getList", {"instId": 0, "prefix": "component"}))
            print("ws core", core["instName"])
            sources = [e["name"] for e in await call("event_getEventSources", {"instId": core["instId"]})]
            print("ws sources", "INST" in sources, "ONIV_BREAKPOINT_HIT" in sources)
    asyncio.run(ws())
