#!/usr/bin/env python3
"""Runs the benchmark programs and prints every ratio beside its goal.

A row comes from a counter that carries its goal in its name ("b1_hit_vs_array_read(<=10)",
"(report)", "(0)", "(>=0.9)", "(0.9..1.1)", "(~1)"), or from a row of benchmarks/goals.tsv, which
names a counter or the time of one benchmark against another of the same run. Every other
counter with "ratio" or "_vs_" in its name is a "reported" row.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# Fields every run has; never ratios.
STANDARD = {"iterations", "real_time", "cpu_time", "family_index", "per_family_instance_index",
            "repetitions", "repetition_index", "threads", "time_unit"}
GOAL = re.compile(r"^(?P<name>.*)\((?P<goal>[^()]*)\)$")


def parse_goal(text):
    """(kind, low, high) of a goal text; kind is 'report', 'range' or 'exact'."""
    t = text.strip()
    if t in ("report", "reported", ""):
        return ("report", None, None)
    m = re.fullmatch(r"<=\s*([-0-9.e]+)", t)
    if m:
        return ("range", None, float(m.group(1)))
    m = re.fullmatch(r">=\s*([-0-9.e]+)", t)
    if m:
        return ("range", float(m.group(1)), None)
    m = re.fullmatch(r">\s*([-0-9.e]+)", t)
    if m:
        return ("range", float(m.group(1)) + 1e-12, None)
    m = re.fullmatch(r"([-0-9.e]+)\s*\.\.\s*([-0-9.e]+)", t)
    if m:
        return ("range", float(m.group(1)), float(m.group(2)))
    m = re.fullmatch(r"~\s*([-0-9.e]+)", t)
    if m:
        v = float(m.group(1))
        return ("range", v * 0.8, v * 1.2)
    m = re.fullmatch(r"([-0-9.e]+)", t)
    if m:
        return ("exact", float(m.group(1)), None)
    return ("report", None, None)


def verdict(goal, value):
    kind, low, high = parse_goal(goal)
    if value is None:
        return "missing"
    if kind == "report":
        return "reported"
    if kind == "exact":
        return "met" if abs(value - low) <= 1e-9 + 1e-6 * abs(low) else "NOT met"
    ok = (low is None or value >= low) and (high is None or value <= high)
    return "met" if ok else "NOT met"


def load_goals(path):
    rows = []
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) != 8:
                raise SystemExit(f"{path}: a row needs 8 tab-separated columns: {line!r}")
            rows.append(dict(zip(["binary", "bench", "value", "base_bench", "base_value", "goal", "path",
                                  "baseline"], cols)))
    return rows


# Programs whose rows measure threads side by side and need more cores than the pinned range
# gives: bus_fast_bench runs four writer threads and asks them to scale by three.
CORES_WANTED = {"bus_fast_bench": 4}


def parse_cores(text):
    """The cores of a taskset list ("0-2", "1,3,5-6"), in order."""
    cores = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        lo, dash, hi = part.partition("-")
        if not re.fullmatch(r"[0-9]+", lo) or (dash and not re.fullmatch(r"[0-9]+", hi)):
            raise SystemExit(f"--cores: not a core list: {text!r}")
        first, last = int(lo), int(hi or lo)
        if last < first:
            raise SystemExit(f"--cores: a range runs backwards: {text!r}")
        cores.extend(c for c in range(first, last + 1) if c not in cores)
    if not cores:
        raise SystemExit(f"--cores: no core given: {text!r}")
    return cores


def format_cores(cores):
    """A taskset list of `cores`, ranges joined: [0, 1, 2, 5] gives "0-2,5"."""
    parts, run = [], []
    for c in sorted(cores):
        if run and c == run[-1] + 1:
            run.append(c)
            continue
        if run:
            parts.append(f"{run[0]}-{run[-1]}" if len(run) > 1 else str(run[0]))
        run = [c]
    if run:
        parts.append(f"{run[0]}-{run[-1]}" if len(run) > 1 else str(run[0]))
    return ",".join(parts)


def cores_for(name, cores, available):
    """The cores `name` runs on: the pinned ones, widened by the next free cores above them when
    the program needs more (then below them, when none is left above)."""
    want = CORES_WANTED.get(name, 0)
    chosen = list(cores)
    if len(chosen) >= want:
        return chosen
    above = [c for c in sorted(available) if c > max(chosen) and c not in chosen]
    below = [c for c in sorted(available, reverse=True) if c < max(chosen) and c not in chosen]
    for c in above + below:
        if len(chosen) >= want:
            break
        chosen.append(c)
    return sorted(chosen)


UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def value_of(run, name):
    if name == "time":
        t = run.get("real_time")
        # Benchmarks compared may print in different units.
        return None if t is None else t * UNIT_NS.get(run.get("time_unit", "ns"), 1.0)
    v = run.get(name)
    return float(v) if isinstance(v, (int, float)) else None


def find_run(runs, pattern):
    # A pattern names the benchmark; Google Benchmark's suffixes (/iterations:3, /min_time:2) may follow.
    rx = re.compile("(?:" + pattern + ")(?:/.*)?")
    for r in runs:
        if r.get("run_type", "iteration") == "iteration" and rx.fullmatch(r["name"]):
            return r
    # With repetitions reported as aggregates only: their median.
    for r in runs:
        if r.get("aggregate_name") == "median" and rx.fullmatch(r.get("run_name", "")):
            return r
    return None


def rows_of(binary, runs, goals):
    out = []
    described = set()
    for g in goals:
        if g["binary"] != binary:
            continue
        run = find_run(runs, g["bench"])
        value = None
        if run is not None:
            value = value_of(run, g["value"])
            described.add((run["name"], g["value"]))
            if g["base_bench"] != "-":
                base = find_run(runs, g["base_bench"])
                bv = value_of(base, g["base_value"]) if base else None
                value = value / bv if value is not None and bv else None
        row = {"binary": binary, "benchmark": g["bench"], "path": g["path"], "baseline": g["baseline"],
               "ratio": value, "goal": g["goal"], "verdict": verdict(g["goal"], value)}
        # A benchmark that skipped itself says why, in place of a bare "missing".
        if value is None and run is not None and run.get("error_occurred"):
            row["verdict"] = "skipped: " + run.get("error_message", "")
        out.append(row)
    for r in runs:
        if r.get("run_type", "iteration") != "iteration":
            continue
        for key, v in r.items():
            if key in STANDARD or not isinstance(v, (int, float)) or (r["name"], key) in described:
                continue
            m = GOAL.match(key)
            if m:
                name, goal = m.group("name"), m.group("goal")
            elif re.search(r"(^|_)ratio(_|$)", key) or "_vs_" in key:
                name, goal = key, "report"
            else:
                continue
            path, _, base = name.partition("_vs_")
            bench = re.sub(r"/(iterations|min_time|repeats|real_time|threads)(:[^/]*)?", "", r["name"])
            out.append({"binary": binary, "benchmark": r["name"], "path": f"{bench}: {path}",
                        "baseline": base or "-", "ratio": float(v), "goal": goal,
                        "verdict": verdict(goal, float(v))})
    return out


def processor(cpuinfo="/proc/cpuinfo", sysfs="/sys/devices/system/cpu", cores=None):
    """The processor the figures come from: its model name, the cores this process may run on
    and the caches of the first of them (level, kind, size, how many cores share it). A ratio's
    figures depend on it, so a table is never read without it."""
    # A hypervisor may show only a vendor's line name; family, model and stepping tell its
    # generations apart.
    fields = {}
    try:
        with open(cpuinfo) as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if not key:
                    break  # the first processor's block is enough
                fields.setdefault(key, value.strip())
    except OSError:
        pass
    model = fields.get("model name") or "unknown"
    ids = [f"{k} {fields[n]}" for k, n in (("family", "cpu family"), ("model", "model"), ("stepping", "stepping"))
           if fields.get(n)]
    if ids:
        model += " (" + ", ".join(ids) + ")"
    if cores is None:
        cores = sorted(os.sched_getaffinity(0))
    caches = []
    base = os.path.join(sysfs, f"cpu{cores[0] if cores else 0}", "cache")
    try:
        entries = sorted(e for e in os.listdir(base) if e.startswith("index"))
    except OSError:
        entries = []
    for e in entries:
        def read(name):
            try:
                with open(os.path.join(base, e, name)) as f:
                    return f.read().strip()
            except OSError:
                return ""
        level, kind, size, shared = read("level"), read("type"), read("size"), read("shared_cpu_list")
        if not level or not size:
            continue
        kind = {"Data": "d", "Instruction": "i", "Unified": ""}.get(kind, kind)
        sharing = len(parse_cores(shared)) if shared else 1
        caches.append({"level": int(level), "kind": kind, "size": size, "shared_by": sharing})
    return {"model": model, "cores": len(cores), "core_list": format_cores(cores) if cores else "",
            "caches": caches}


def processor_line(p):
    """One line naming the processor: "AMD EPYC (family 26, model 2, stepping 1), 15 cores (0-14); L1d 48K, L1i 32K, L2 1024K,
    L3 32768K shared by 15"."""
    caches = ", ".join(f"L{c['level']}{c['kind']} {c['size']}" + (f" shared by {c['shared_by']}" if c["shared_by"] > 1 else "")
                       for c in p["caches"])
    return f"processor: {p['model']}, {p['cores']} cores ({p['core_list']})" + (f"; {caches}" if caches else "")


SKIP = 77  # the exit status CTest counts as skipped


def smoke(path):
    """Runs one benchmark program once, briefly: each benchmark its least iterations, its
    figures ignored, in a folder of its own that is also its TMPDIR. 0 when every benchmark ran
    to its end and the program left no file behind; 1 when the program failed, a benchmark
    reported an error or a file was left; SKIP when the program is not built (1 with
    VP_BENCHMARKS_REQUIRED=1, as in CI)."""
    name = os.path.basename(path)
    if not os.access(path, os.X_OK):
        print(f"{name} is not built (cmake --build build --target vp_benchmarks)", flush=True)
        return 1 if os.environ.get("VP_BENCHMARKS_REQUIRED") == "1" else SKIP
    problems = []
    with tempfile.TemporaryDirectory(prefix="bench-smoke-") as tmp:
        out = os.path.join(tmp, "out.json")
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        p = subprocess.run([os.path.abspath(path), "--benchmark_min_time=0", "--benchmark_out=" + out,
                            "--benchmark_out_format=json"], cwd=work, env=dict(os.environ, TMPDIR=work))
        if p.returncode != 0:
            problems.append(f"ended with signal {-p.returncode}" if p.returncode < 0 else
                            f"ended with status {p.returncode}")
        runs = []
        try:
            with open(out) as f:
                runs = json.load(f).get("benchmarks", [])
        except (OSError, ValueError) as e:
            problems.append(f"wrote no result: {e}")
        problems += [f"{r.get('name')}: {r.get('error_message', '')}" for r in runs if r.get("error_occurred")]
        if not runs and not problems:
            problems.append("ran no benchmark")
        left = sorted(os.listdir(work))
        if left:
            problems.append("left behind: " + " ".join(left))
    for text in problems:
        print(f"{name}: {text}", flush=True)
    if problems:
        return 1
    print(f"{name}: {len(runs)} benchmarks ran", flush=True)
    return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench-dir", default=os.path.join(top, "build", "bin", "bench"))
    ap.add_argument("--goals", default=os.path.join(top, "benchmarks", "goals.tsv"))
    ap.add_argument("--cores", default="1-3",
                    help="cores to pin each benchmark to (taskset -c); a program that needs more ("
                    + ", ".join(f"{k}: {v}" for k, v in sorted(CORES_WANTED.items()))
                    + ") gets the next cores above the range too, shown in the table's cores column")
    ap.add_argument("--only", default="", help="comma-separated benchmark programs to run")
    ap.add_argument("--json", default="", help="also write the rows to this file")
    ap.add_argument("--from-json", default="", help="read the programs' JSON output from this folder")
    ap.add_argument("--smoke", metavar="PROGRAM", default="",
                    help="only run PROGRAM (a path, or a program's name in --bench-dir) once, briefly, and "
                    f"tell whether it still runs (exit 0, 1, or {SKIP} when it is not built)")
    args = ap.parse_args()
    if args.smoke:
        # A bare name, as --only takes them, is a program of the bench folder.
        path = args.smoke if os.sep in args.smoke else os.path.join(args.bench_dir, args.smoke)
        return smoke(path)
    cores = parse_cores(args.cores)
    available = sorted(os.sched_getaffinity(0))
    goals = load_goals(args.goals)
    names = sorted(f for f in os.listdir(args.bench_dir) if f.endswith("_bench")) if not args.from_json else \
        sorted(f[:-5] for f in os.listdir(args.from_json) if f.endswith(".json"))
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]
    rows = []
    tmp = tempfile.mkdtemp(prefix="bench-")
    # The host-GL benchmarks need a context on a machine without a display: Mesa's software
    # rasteriser, unless the caller chose otherwise.
    env = dict(os.environ)
    for k, v in (("EGL_PLATFORM", "surfaceless"), ("LIBGL_ALWAYS_SOFTWARE", "1"), ("MESA_SHADER_CACHE_DISABLE", "true")):
        env.setdefault(k, v)
    for name in names:
        pinned = format_cores(cores_for(name, cores, available))
        if args.from_json:
            with open(os.path.join(args.from_json, name + ".json")) as f:
                data = json.load(f)
        else:
            print(f"running {name} ...", file=sys.stderr, flush=True)
            out = os.path.join(tmp, name + ".json")
            cmd = ["taskset", "-c", pinned, os.path.join(args.bench_dir, name), "--benchmark_out=" + out,
                   "--benchmark_out_format=json"]
            p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            try:
                with open(out) as f:
                    data = json.load(f)
            except (OSError, ValueError):
                rows.append({"binary": name, "benchmark": "-", "path": f"{name} gave no result (exit {p.returncode})",
                             "baseline": "-", "ratio": None, "goal": "-", "verdict": "failed", "cores": pinned})
                continue
        if args.from_json:
            pinned = "-"
        for r in rows_of(name, data.get("benchmarks", []), goals):
            r["cores"] = pinned
            rows.append(r)
    cpu = processor()
    print(processor_line(cpu))
    width = max([len(r["path"]) for r in rows] + [4])
    bwidth = max([len(r["baseline"]) for r in rows] + [8])
    cwidth = max([len(r["cores"]) for r in rows] + [5])
    print(f"{'path':<{width}}  {'baseline':<{bwidth}}  {'ratio':>10}  {'goal':<10}  {'cores':<{cwidth}}  result")
    for r in rows:
        ratio = "-" if r["ratio"] is None else f"{r['ratio']:.3g}"
        print(f"{r['path']:<{width}}  {r['baseline']:<{bwidth}}  {ratio:>10}  {r['goal']:<10}  {r['cores']:<{cwidth}}  "
              f"{r['verdict']}")
    counts = {}
    for r in rows:
        counts[r["verdict"]] = counts.get(r["verdict"], 0) + 1
    print(", ".join(f"{v} {k}" for k, v in sorted(counts.items())))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"processor": cpu, "rows": rows}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
