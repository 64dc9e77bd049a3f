#!/usr/bin/env python3
"""A debugger of simulated time and of the simulation: simulationTime_get, _run and _stop on
the global instance over OnivJson frames with the functions' descriptions read strictly, a
WebSocket client whose time-event stream sees the simulation start and stop, and the
simulation's phases, waitForInstantiation and requestShutdown, and the engine's checkpoint saved into
and restored from a temporary directory."""
import asyncio
import json
import socket
import sys

from oniv_frames import frame, handshake, read_json_frame

port = int(sys.argv[1])
mode = sys.argv[2]


def request(ident, method, params):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}


def register(name):
    return request(1, "instanceRegistry_registerInstance", {"instId": 0, "instName": name})


def strict(obj):
    """The text again through a parser that refuses anything but strict JSON."""
    def refuse(c):
        raise ValueError("not strict: " + c)
    return json.loads(json.dumps(obj), parse_constant=refuse)


if mode in ("sockets", "simulation", "checkpoint"):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        buf = handshake(s)
        s.sendall(frame(register("client.time")))
        reg, buf = read_json_frame(s, buf)
        base = reg["result"]["instId"] << 32

        def call(n, method, params):
            global buf
            s.sendall(frame(request(base | n, method, params)))
            while True:
                msg, buf = read_json_frame(s, buf)
                if msg.get("id") == base | n:
                    return msg.get("result", msg.get("error"))

        if mode == "checkpoint":
            import os
            import tempfile
            with tempfile.TemporaryDirectory() as d:
                print("save", json.dumps(call(2, "checkpoint_save", {"instId": 1, "checkpointDir": d})))
                print("files", sorted(os.listdir(d)) != [])
                print("restore", json.dumps(call(3, "checkpoint_restore", {"instId": 1, "checkpointDir": d})))
                gone = os.path.join(d, "missing")
                print("missing", call(4, "checkpoint_save", {"instId": 1, "checkpointDir": gone})["code"])
            sys.exit(0)
        if mode == "simulation":
            print("wait", json.dumps(call(2, "simulation_waitForInstantiation", {})))
            sources = [e["name"] for e in call(3, "event_getEventSources", {"instId": 1})]
            print("phases", len([n for n in sources if n.startswith("ONIV_SIM_PHASE_")]), sources.count(
                "ONIV_SIM_PHASE_INITIAL_RESET_LEAVE"))
            info = call(4, "instance_getFunctionInfo", {"instId": 0, "prefix": "simulation_"})
            for name in sorted(info):
                print("info", name, sorted(strict(info[name])))
            print("shutdown", json.dumps(call(5, "simulation_requestShutdown", {"instId": 0})))
            sys.exit(0)
        info = call(2, "instance_getFunctionInfo", {"instId": 0, "prefix": "simulationTime_"})
        for name in sorted(info):
            f = strict(info[name])
            print("info", name, list(f), f["args"]["instId"].get("optional"), f["retval"]["type"])
        got = call(3, "simulationTime_get", {})
        print("get", sorted(got), got["tickHz"], got["running"])
        print("get1", sorted(call(4, "simulationTime_get", {"instId": 1})))
        print("stop", json.dumps(call(5, "simulationTime_stop", {"instId": 0})))
elif mode == "websocket":
    async def ws():
        import websockets
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["OnivJson"],
                                      close_timeout=1) as conn:
            await conn.send(json.dumps(register("client.ws_time")))
            reg = json.loads(await asyncio.wait_for(conn.recv(), 10))
            me = reg["result"]["instId"]
            n = [1]

            async def call(method, params):
                n[0] += 1
                ident = (me << 32) | n[0]
                await conn.send(json.dumps(request(ident, method, params)))
                while True:
                    msg = json.loads(await asyncio.wait_for(conn.recv(), 10))
                    if msg.get("id") == ident:
                        return msg.get("result", msg.get("error"))
                    events.append(msg)

            async def event():
                while not events:
                    events.append(json.loads(await asyncio.wait_for(conn.recv(), 20)))
                msg = events.pop(0)
                return msg["method"], msg["params"]["fields"]

            events = []
            src = await call("event_getEventSource", {"instId": 1, "name": "ONIV_SIMULATION_TIME_EVENT"})
            print("source", [f["name"] for f in src["fields"]])
            es = await call("eventStream_create", {"instId": 1, "evSrcId": src["evSrcId"], "ecInstId": me,
                                                   "ecFunc": "ec_time"})
            print("stream", type(es).__name__)
            for method in ("simulationTime_run", "simulationTime_stop"):
                print(method, json.dumps(await call(method, {"instId": 0})))
                name, fields = await event()
                print("event", name, "RUNNING", fields["RUNNING"], sorted(fields), fields["TICK_HZ"])
    asyncio.run(ws())
