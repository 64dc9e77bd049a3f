#!/usr/bin/env python3
"""The whole board saved mid-run and restored in a new process, compared through the debug
server: every register of every target, a window of every memory space it offers, and a digest
of every byte each memory holds (every page its checkpoint records), read at the save and again
after the restore; the digests at the save also equal the saved data's. Usage:
board_checkpoint.py BUILD_DIR WORK_DIR.

Prints one line per finding: "fault", "exception" (with its reason), and a summary."""
import filecmp
import hashlib
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_platform import Client, Platform, demo_settings, run_until  # noqa: E402

build, work = sys.argv[1], sys.argv[2]
WINDOW = 65536         # bytes read from the start of every memory space
DEMO = 0x08000000      # where the demo is loaded in the cores' space
MID_RUN = 25 * 10**9   # 25 ms of simulated time: between the demo's second and third tick

# Values a checkpoint does not hold, and why.
NOT_SAVED = {
    "engine current_simulated_time": "a restore leaves the simulated time as it is",
    "due timer": "a clock timer due within half of its clock's cycle is saved as \"0\" ticks to go (the "
                 "remaining ticks are rounded to nearest) and fires at once in the restored run",
}


def due_timers(record, path=""):
    """The paths of the clock timers a record holds as due now ("0")."""
    if isinstance(record, dict):
        return [p for k, v in record.items() for p in due_timers(v, path + "/" + k)]
    if isinstance(record, list):
        return [p for i, v in enumerate(record) for p in due_timers(v, "%s[%d]" % (path, i))]
    return [path] if record == "0" else []


def prefix(inst_name):
    return inst_name[len("component."):] + "-"


def snapshot(c):
    """Every target's registers and memory windows, by instance name."""
    board = {}
    for e in c.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"}):
        inst, entry = e["instId"], {}
        listed = c.call("resource_getList", {"instId": inst})
        if isinstance(listed, list) and listed:
            got = c.call("resource_read", {"instId": inst, "rscIds": [r["rscId"] for r in listed]})
            values = got.get("data") if isinstance(got, dict) else None
            for i, r in enumerate(listed):
                entry["reg " + r["name"]] = values[i] if values is not None and i < len(values) else got
        spaces = c.call("memory_getMemorySpaces", {"instId": inst})
        executes = c.call("instance_getProperties", {"instId": inst}).get("executesSoftware")
        if isinstance(spaces, list):
            for sp in spaces:
                for base in ([0, DEMO] if executes else [0]):
                    # In bytes, the width every space takes; the answer whole, refused elements too.
                    entry["mem %s@%#x" % (sp["name"], base)] = c.call(
                        "memory_read", {"instId": inst, "spaceId": sp["spaceId"], "address": base, "byteWidth": 1,
                                        "count": WINDOW})
        board[e["instName"]] = entry
    return board


def held_pages(directory):
    """The pages each memory's checkpoint records, by instance name: [(base, size)] in the order
    its data stream holds them."""
    held = {}
    for n in sorted(os.listdir(directory)):
        if not n.endswith("-root"):
            continue
        with open(os.path.join(directory, n)) as f:
            record = json.load(f)
        if isinstance(record, dict) and isinstance(record.get("regions"), list):
            held["component." + n[:-len("-root")]] = [(r["base"], r["size"]) for r in record["regions"]]
    return held


def data_digest(directory, inst):
    with open(os.path.join(directory, prefix(inst) + "data"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def memory_digests(c, held):
    """A digest of every byte of the pages each memory holds, read through the debug server."""
    ids = {e["instName"]: e["instId"] for e in c.call("instanceRegistry_getList", {"instId": 0, "prefix": "component"})}
    digests = {}
    for inst, pages in sorted(held.items()):
        h = hashlib.sha256()
        for base, size in pages:
            got = c.call("memory_read", {"instId": ids.get(inst, -1), "spaceId": 0, "address": base, "byteWidth": 1,
                                         "count": size}) if size else {"data": []}
            data = got.get("data") if isinstance(got, dict) else None
            # Bytes come packed eight to a word, the lowest address in the lowest bits.
            if not isinstance(data, list) or len(data) != (size + 7) // 8 or "error" in got:
                h.update(b"unreadable %x %r" % (base, got))
            else:
                h.update(b"".join(v.to_bytes(8, "little") for v in data)[:size])
        digests[inst] = h.hexdigest()
    return digests


def save_every_instance(c, directory):
    failed = []
    for e in [{"instId": 1, "instName": "engine"}] + c.call("instanceRegistry_getList",
                                                             {"instId": 0, "prefix": "component"}):
        answer = c.call("checkpoint_save", {"instId": e["instId"], "checkpointDir": directory})
        if answer is not None and answer.get("code") != 57616:  # 57616: the target has no checkpoint
            failed.append((e["instName"], answer))
    return failed


def same_dirs(a, b, skip=()):
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    return [n for n in names if n not in skip and not (os.path.exists(os.path.join(a, n)) and
                                                       os.path.exists(os.path.join(b, n)) and
                                                       filecmp.cmp(os.path.join(a, n), os.path.join(b, n),
                                                                   shallow=False))]


def engine_record(directory):
    with open(os.path.join(directory, "SIMULATIONENGINE-root")) as f:
        return json.load(f)


cli, served, again, after = (os.path.join(work, n) for n in ("cli", "served", "again", "after"))
for d in (cli, served, again, after):
    os.makedirs(d, exist_ok=True)

# The first run: stopped mid-run, read, saved twice by the debug server, read again, then
# ended, which saves once more through --save.
first = Platform(build, demo_settings(build) + ["--save", cli])
c = Client(first.port, "client.checkpoint")
c.call("simulation_waitForInstantiation", {})
stopped = run_until(c, MID_RUN)
print("stopped", stopped["running"], stopped["ticks"] >= MID_RUN)
at_save = snapshot(c)
print("windows read whole", sum(1 for entry in at_save.values() for item, got in entry.items()
                                if item.startswith("mem ") and isinstance(got, dict) and "error" not in got))
print("saved", save_every_instance(c, served), save_every_instance(c, again))
print("save changes nothing", snapshot(c) == at_save)
print("second save equals the first", same_dirs(served, again))
held = held_pages(served)
at_save_digests = memory_digests(c, held)
print("memories held", len(held), "bytes", sum(size for pages in held.values() for _, size in pages))
print("memory digests equal the saved data",
      [inst for inst in sorted(held) if at_save_digests[inst] != data_digest(served, inst)])
print("time still", c.call("simulationTime_get", {})["ticks"] == stopped["ticks"])
c.call("simulation_requestShutdown", {})
print("first exit", first.wait())
# The debug server saves every instance it serves; --save keeps the targets only, each under
# the instance name the target listing gives it.
listing = subprocess.run([os.path.join(build, "bin", "platform")] + demo_settings(build) + ["--list-instances"],
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, SYSTEMC_DISABLE_COPYRIGHT_MESSAGE="1")).stdout
targets = {line.split(":", 1)[1].split()[0] for line in listing.splitlines() if line.startswith("# Instance ")
           and line.split(":", 1)[0][len("# Instance "):].strip().isdigit()}


def component_of(n):
    return n.rsplit("-", 1)[0]


def beyond_targets(directory):
    return [n for n in os.listdir(directory) if component_of(n) not in targets | {"SIMULATIONENGINE"}]


print("--save equals the served save", same_dirs(cli, served, skip=beyond_targets(served)))
files = sorted(os.listdir(cli))
print("saved beyond the targets", sorted({component_of(n) for n in beyond_targets(cli)}))
targets_saved = sorted({n.rsplit("-", 1)[0] for n in files if not n.startswith("SIMULATIONENGINE")})
print("targets saved", len(targets_saved))

# The second run: restored at its start, read before it runs.
second = Platform(build, demo_settings(build) + ["--restore", cli])
c = Client(second.port, "client.restored")
c.call("simulation_waitForInstantiation", {})
restored = snapshot(c)
restored_digests = memory_digests(c, held)
print("restored at", c.call("simulationTime_get", {})["ticks"])
print("memory digests after the restore",
      [inst for inst in sorted(held) if restored_digests[inst] != at_save_digests[inst]])
save_every_instance(c, after)
c.call("simulation_requestShutdown", {})
print("second exit", second.wait(), "did not restore correctly" in second.text())

faults, exceptions = 0, 0
for inst in sorted(set(at_save) | set(restored)):
    a, b = at_save.get(inst, {}), restored.get(inst, {})
    saved = any(n.startswith(prefix(inst)) for n in files)
    for item in sorted(set(a) | set(b)):
        if a.get(item) == b.get(item):
            continue
        if saved:
            faults += 1
            print("fault", inst, item, json.dumps(a.get(item))[:120], json.dumps(b.get(item))[:120])
        else:
            exceptions += 1
            print("exception", inst, item, "(the target offers no checkpoint)")

# The restored run saves what it restored: the same files, the engine's time aside.
for name in same_dirs(cli, after, skip=["SIMULATIONENGINE-root"] + beyond_targets(after)):
    due = []
    if name.endswith("-root"):
        with open(os.path.join(cli, name)) as f:
            due = due_timers(json.load(f))
    if due:
        print("exception file", name, " ".join(due), "(%s)" % NOT_SAVED["due timer"])
    else:
        faults += 1
        print("fault file", name)
a, b = engine_record(cli), engine_record(after)
for key in ("global_quantum", "min_sync_latency"):
    if a["vdl::Scheduler"][0][key] != b["vdl::Scheduler"][0][key]:
        faults += 1
        print("fault engine", key)
if a["vdl::Scheduler"][0]["current_simulated_time"] != b["vdl::Scheduler"][0]["current_simulated_time"]:
    print("exception engine current_simulated_time (%s)" % NOT_SAVED["engine current_simulated_time"])

print("faults", faults)

# A damaged or truncated checkpoint: the run names the component in its warning, runs the board
# as restored, saves it where asked and ends with status 1.
DAMAGE = [
    ("record cut short", "Quorvel_Top.board.uart0-root", lambda f: os.truncate(f, 300)),
    ("data cut short", "Quorvel_Top.board.ddr3-data", lambda f: os.truncate(f, 1000)),
    ("record missing", "Quorvel_Top.css.scratch_sram-root", os.remove),
    ("record not JSON", "Quorvel_Top.soc.mcp_i2c_0-root", lambda f: open(f, "w").write("{\"component\" : ")),
]
for what, name, damage in DAMAGE:
    broken = os.path.join(work, "broken")
    saved = os.path.join(work, "saved")
    shutil.rmtree(broken, ignore_errors=True)
    shutil.rmtree(saved, ignore_errors=True)
    os.mkdir(saved)
    shutil.copytree(cli, broken)
    damage(os.path.join(broken, name))
    before = {n: open(os.path.join(broken, n), "rb").read() for n in os.listdir(broken)}
    env = dict(os.environ, SYSTEMC_DISABLE_COPYRIGHT_MESSAGE="1")
    r = subprocess.run([os.path.join(build, "bin", "platform")] + demo_settings(build) +
                       ["--restore", broken, "--save", saved, "--simlimit", "0.01"], capture_output=True, text=True, timeout=60, env=env)
    component = name.rsplit("-", 1)[0]
    text = r.stdout + r.stderr
    after_run = {n: open(os.path.join(broken, n), "rb").read() for n in os.listdir(broken)}
    print("damaged", what, r.returncode, "Error:" not in text,
          ("Warning: restore command failed: Target %s checkpoint did not restore correctly." % component) in text,
          "Simulated time has been exceeded." in text, after_run == before,
          os.path.exists(os.path.join(saved, "SIMULATIONENGINE-root")))
shutil.rmtree(served, ignore_errors=True)
