"""Register mode of gen_descriptions.py: the mesh nodes' register tables, and the 32-bit register
frames of the memory controllers.

Mesh input: one JSON file per node kind (both register revisions in it) and the identification
file. Output: mesh_registers.h, mesh_registers.cpp and a plain listing of every row of every
revision.

Controller input: one JSON file per controller ("controller" names it; see controller_rows for a
row). Output: <controller>_registers.h, <controller>_registers.cpp and a listing of every register
in offset order, the group counts and the commit order of the NEXT/_NOW pairs.

Device input: one JSON file per device ("device" names it; see device_rows): banks of byte
registers with rows of 8, 16 or 32 bits, no revisions, runs whose names (and texts) carry "{var}",
optional access codes and descriptions. Output: <device>_registers.h, <device>_registers.cpp and a
listing of the rows in register-index order, or in the file's own order ("order": "rows") for a
device that builds its registers in an order of its own. "schema": "display" asks every row for its
access and a one-line text and keeps every register 32 bits wide on a 4-byte offset.

Run through gen_descriptions.py --registers, which lends its number, text and refusal helpers.
"""
import json
import os
import re

REVISIONS = (3, 1)
ACCESS = {"RW": 0, "RO": 1, "WO": 2, "WC": 4}
ROW_FIELDS = {"offset", "name", "last", "count", "step", "rev", "cal", "access", "secure", "reset",
              "mask", "mask_cal", "width"}
CELL_FIELDS = ("offset", "name", "last", "access", "secure", "reset", "mask", "mask_cal", "width")
FILE_FIELDS = {"kind", "node", "node_type", "records", "rows", "groups", "comment"}
ALL = (1 << 64) - 1
NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")

base = None  # gen_descriptions, set by main()


def u64(value, where):
    """A 64-bit pattern: the descriptions' number rule, refused when negative."""
    if isinstance(value, str) and value.strip().startswith("-"):
        base.fail(where, "not a 64-bit number: %r" % value)
    if isinstance(value, str) and not re.match(r"^\s*(0[xX][0-9a-fA-F]+|[0-9]+)\s*$", value):
        base.fail(where, "not a 64-bit number: %r" % value)
    return base.number(value, where) & ALL


def value(text, idents, where, allow_all):
    """A reset value or mask: numbers and identification names joined by '|'; "all" is every bit."""
    if allow_all and text == "all":
        return ALL
    if isinstance(text, int) and not isinstance(text, bool):
        return u64(text, where)
    if not isinstance(text, str) or not text.strip():
        base.fail(where, "not a 64-bit number: %r" % (text,))
    v = 0
    for term in text.split("|"):
        term = term.strip()
        if NAME_RE.match(term):
            if term not in idents:
                base.fail(where, "unknown identification value %r" % term)
            v |= idents[term]
        else:
            v |= u64(term, where)
    return v


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        base.fail(path, "cannot read: %s" % e)


def identification(path):
    """Our own identification constants, one place for every node kind and both revisions."""
    d = read_json(path)
    if not isinstance(d, dict):
        base.fail(path, "the identification file is an object")
    fields = {}
    for key in ("part_number", "designer_code", "designer_continuation", "architecture_id", "ppu_product"):
        if key not in d:
            base.fail(path, "missing identification field %r" % key)
        fields[key] = u64(d[key], "%s: %s" % (path, key))
    part, code, cont = fields["part_number"], fields["designer_code"], fields["designer_continuation"]
    if part > 0xFFF or code > 0x7F or cont > 0xF or fields["architecture_id"] > 0xFFFF or fields["ppu_product"] > 0xFFF:
        base.fail(path, "an identification field is wider than its slot")
    # Standard peripheral-identification layout: part number, JEP106 code and continuation,
    # the JEDEC-assigned bit (bit 3 of PIDR2); revisions and sizes stand in the tables.
    pidr0 = part & 0xFF
    pidr1 = (part >> 8) | (code & 0xF) << 4
    pidr2 = (code >> 4) | 0x8
    pidr4 = cont
    jep106 = cont << 7 | code
    idents = {
        "PIDR0": pidr0, "PIDR1": pidr1, "PIDR2": pidr2, "PIDR4": pidr4,
        "PIDR0_PIDR1": pidr0 | pidr1 << 32,
        "PIDR1_HIGH": pidr1 << 32,
        "DEVARCH_HIGH": (jep106 << 21 | 1 << 20 | fields["architecture_id"]) << 32,
        "PPU_IIDR": fields["ppu_product"] << 20 | cont << 8 | code,
    }
    return fields, idents


def step_names(first, last, where):
    """The run's names: first and last differ in one decimal number."""
    a = re.split(r"(\d+)", first)
    b = re.split(r"(\d+)", last)
    if len(a) != len(b):
        base.fail(where, "run names %s and %s do not step" % (first, last))
    diff = [i for i in range(1, len(a), 2) if a[i] != b[i]]
    if any(a[i] != b[i] for i in range(0, len(a), 2)) or len(diff) != 1:
        base.fail(where, "run names %s and %s do not step" % (first, last))
    i = diff[0]
    lo, hi = int(a[i]), int(b[i])
    if hi <= lo:
        base.fail(where, "run names %s and %s do not step" % (first, last))
    return ["".join(a[:i]) + str(n) + "".join(a[i + 1:]) for n in range(lo, hi + 1)]


def cell(row, key, rev, revs, where, default=None):
    v = row.get(key, default)
    if isinstance(v, dict) and not (set(v) - {"1", "3"}) and v:
        for r in v:
            if int(r) not in revs:
                base.fail(where, "%s has a cell for revision %s, which the row lacks" % (key, r))
        missing = [r for r in revs if str(r) not in v]
        if missing and key == "mask_cal":
            return v.get(str(rev))  # the CAL mask may apply to some revisions only
        if missing:
            base.fail(where, "%s has no cell for revision %d" % (key, missing[0]))
        return v[str(rev)]
    return v


def rows_of(path, d, idents):
    """Every row of the file per revision: (row number, expanded row) in offset order."""
    tables = {r: [] for r in REVISIONS}
    for n, row in enumerate(d.get("rows", [])):
        where = "%s: row %d" % (path, n)
        if not isinstance(row, dict):
            base.fail(where, "a row is an object")
        unknown = set(row) - ROW_FIELDS
        if unknown:
            base.fail(where, "unknown field %r" % sorted(unknown)[0])
        cal = row.get("cal", [])
        revs = row.get("rev", [1, 3])
        if not isinstance(revs, list) or not revs or any(r not in REVISIONS for r in revs) or len(set(revs)) != len(revs):
            base.fail(where, "rev must list revisions 1 and/or 3")
        if not isinstance(cal, list) or any(r not in revs for r in cal):
            base.fail(where, "cal must list revisions of the row")
        for rev in revs:
            c = {k: cell(row, k, rev, revs, where) for k in CELL_FIELDS}
            name = c["name"]
            if not isinstance(name, str) or not NAME_RE.match(name):
                base.fail(where, "a row needs a register name")
            where = "%s: row %d (%s)" % (path, n, name)
            access = c["access"] if c["access"] is not None else "RW"
            if access not in ACCESS:
                base.fail(where, "unknown access code %r" % (access,))
            if c["secure"] is not None and not isinstance(c["secure"], bool):
                base.fail(where, "secure is true or false")
            width = c["width"] if c["width"] is not None else 64
            if width not in (32, 64):
                base.fail(where, "width is 32 or 64")
            if c["offset"] is None:
                base.fail(where, "a row needs an offset")
            offset = u64(c["offset"], where)
            reset = value(c["reset"] if c["reset"] is not None else "0x0", idents, where, True)
            mask = value(c["mask"] if c["mask"] is not None else "all", idents, where, True)
            mask_cal = None
            if c["mask_cal"] is not None:
                mask_cal = value(c["mask_cal"], idents, where, True)
            names = [name]
            count = row.get("count")
            if "last" in row or "count" in row or "step" in row:
                if not isinstance(c["last"], str) or not isinstance(count, int) or "step" not in row:
                    base.fail(where, "a run gives its last name, its count and its step")
                names = step_names(name, c["last"], where)
                if len(names) != count:
                    base.fail(where, "run names %s to %s are not %d registers" % (name, c["last"], count))
                step = u64(row["step"], where)
                if step == 0 or step % 4:
                    base.fail(where, "a run steps by a non-zero multiple of 4 bytes")
            else:
                step = 0
            for k, nm in enumerate(names):
                off = offset + k * step
                if off % 4:
                    base.fail(where, "offset 0x%x is not on a 32-bit word" % off)
                if width == 64 and off % 8:
                    base.fail(where, "a 64-bit register at 0x%x is not on an 8-byte slot" % off)
                if off > 0xFFFFFFFF:
                    base.fail(where, "offset 0x%x is beyond the node's space" % off)
                tables[rev].append(dict(row=n, where=where, offset=off, name=nm, access=access,
                                        secure=bool(c["secure"]), width=width, reset=reset, mask=mask,
                                        mask_cal=mask_cal, cal_only=rev in cal))
    for rev in REVISIONS:
        rows = sorted(tables[rev], key=lambda r: r["offset"])
        names, words = {}, {}
        for r in rows:
            if r["name"] in names:
                base.fail(r["where"], "revision %d names %s twice" % (rev, r["name"]))
            names[r["name"]] = r
            keys = [r["offset"]] if r["width"] == 32 else [r["offset"], r["offset"] + 4]
            for key in keys:
                if key in words:
                    base.fail(r["where"], "revision %d: %s and %s meet at word 0x%x" % (
                        rev, words[key]["name"], r["name"], key))
                words[key] = r
        tables[rev] = rows
    return tables


def load_kind(path, idents):
    d = read_json(path)
    if not isinstance(d, dict):
        base.fail(path, "a register file is an object")
    unknown = set(d) - FILE_FIELDS
    if unknown:
        base.fail(path, "unknown field %r" % sorted(unknown)[0])
    for key in ("kind", "node"):
        if not isinstance(d.get(key), str):
            base.fail(path, "missing text field %r" % key)
    if not NAME_RE.match(d["kind"]):
        base.fail(path, "kind must be a C++ identifier")
    node_type = u64(d.get("node_type", 0), path)
    tables = rows_of(path, d, idents)
    groups = {}
    for gname, g in d.get("groups", {}).items():
        where = "%s: group %s" % (path, gname)
        if not NAME_RE.match(gname):
            base.fail(where, "a group's name is a C++ identifier")
        groups[gname] = {}
        for rev in REVISIONS:
            entries = g.get(str(rev), []) if isinstance(g, dict) else g
            index = {r["name"]: i for i, r in enumerate(tables[rev])}
            rows = []
            for e in entries:
                names = step_names(*e.split(".."), where=where) if ".." in e else [e]
                for nm in names:
                    if nm not in index:
                        base.fail(where, "revision %d has no register %s" % (rev, nm))
                    rows.append(index[nm])
            groups[gname][rev] = rows
    records = record_orders(path, d, tables)
    return dict(kind=d["kind"], node=d["node"], node_type=node_type, tables=tables, groups=groups, records=records,
                cal=any(r["cal_only"] or r["mask_cal"] is not None for rev in REVISIONS for r in tables[rev]))


def record_orders(path, d, tables):
    """The block's record order per revision, as the row of each record; None when the file gives
    none (records then follow the rows). One list for both revisions, or {"3": [...], "1": [...]}:
    a name a revision lacks is left out of its list, and every row of the revision comes exactly
    once."""
    if "records" not in d:
        return None
    where = "%s: records" % path
    given = d["records"]
    lists = given if isinstance(given, dict) else {str(rev): given for rev in REVISIONS}
    if set(lists) != set(str(rev) for rev in REVISIONS):
        base.fail(where, "records per revision name revisions 3 and 1")
    known = set(r["name"] for rev in REVISIONS for r in tables[rev])
    orders = {}
    for rev in REVISIONS:
        entries = lists[str(rev)]
        if not isinstance(entries, list) or any(not isinstance(e, str) for e in entries):
            base.fail(where, "records is a list of register names and runs")
        names = []
        for e in entries:
            names += step_names(*e.split(".."), where=where) if ".." in e else [e]
        for nm in names:
            if nm not in known:
                base.fail(where, "no revision has a register %s" % nm)
        index = {r["name"]: i for i, r in enumerate(tables[rev])}
        order = [index[nm] for nm in names if nm in index]
        if len(set(order)) != len(order):
            base.fail(where, "revision %d lists a register twice" % rev)
        if len(order) != len(tables[rev]):
            missing = [r["name"] for i, r in enumerate(tables[rev]) if i not in set(order)]
            base.fail(where, "revision %d leaves out %s" % (rev, missing[0]))
        orders[rev] = order
    return orders


def hexa(v):
    return "all" if v == ALL else "0x%x" % v


def listing(kinds, fields):
    out = ["identification part_number=0x%x designer_code=0x%x designer_continuation=0x%x "
           "architecture_id=0x%x ppu_product=0x%x" % tuple(fields[k] for k in (
               "part_number", "designer_code", "designer_continuation", "architecture_id", "ppu_product"))]
    for k in kinds:
        for rev in REVISIONS:
            rows = k["tables"][rev]
            plain = sum(1 for r in rows if not r["cal_only"])
            head = "table %s rev%d node=%s type=0x%x registers=%d" % (k["kind"], rev, k["node"], k["node_type"], plain)
            if plain != len(rows):
                head += " with_cal=%d" % len(rows)
            out.append(head)
            for r in rows:
                line = "  0x%04x %s %s %s %d reset=%s mask=%s" % (
                    r["offset"], r["name"], r["access"], "s" if r["secure"] else "ns", r["width"],
                    "0x%x" % r["reset"], hexa(r["mask"]))
                if r["mask_cal"] is not None:
                    line += " cal_mask=%s" % hexa(r["mask_cal"])
                if r["cal_only"]:
                    line += " cal"
                out.append(line)
            for gname, g in k["groups"].items():
                out.append("  group %s %s" % (gname, " ".join(rows[i]["name"] for i in g[rev])))
            if k["records"]:
                out.append("  records %s" % " ".join(rows[i]["name"] for i in k["records"][rev]))
    return "\n".join(out) + "\n"


HEADER = """// Generated from interconnect/mesh/data/registers by gen_descriptions.py --registers; do not edit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hln310/register_table.h"

namespace HLN310Interconnect {

// Our own identification values, the same for every node kind and both revisions.
namespace identification {
%s
} // namespace identification
"""


def header(kinds, fields, idents):
    consts = ["constexpr uint32_t kPartNumber = 0x%x;" % fields["part_number"],
              "constexpr uint32_t kDesignerCode = 0x%x;" % fields["designer_code"],
              "constexpr uint32_t kDesignerContinuation = 0x%x;" % fields["designer_continuation"],
              "constexpr uint32_t kArchitectureId = 0x%x;" % fields["architecture_id"],
              "constexpr uint32_t kPpuProduct = 0x%x;" % fields["ppu_product"]]
    consts += ["constexpr uint64_t k%s = 0x%xull;" % (n, v) for n, v in sorted(idents.items())]
    out = [HEADER % "\n".join(consts)]
    for rev in REVISIONS:
        out.append("namespace rev%d {" % rev)
        for k in kinds:
            rows = k["tables"][rev]
            out.append("")
            out.append("// The %s block: one record per row of its table, %s, never moved (the bank holds them)." % (
                k["node"], "in its own record order" if k["records"] else "in row order"))
            out.append("struct %s {" % k["kind"])
            out.append("    enum Row : uint16_t {")
            for i, r in enumerate(rows):
                out.append("        %s = %d," % (r["name"], i))
            out.append("    };")
            out.append("    static constexpr std::size_t kRows = %d;" % len(rows))
            for gname, g in k["groups"].items():
                idx = g[rev]
                out.append("    static constexpr std::array<uint16_t, %d> %s{{%s}};" % (
                    len(idx), gname, ", ".join(str(i) for i in idx)))
            out.append("    static const RegisterTable& table();")
            if k["cal"]:
                out.append("    bool calFlag = false; // read by the table's rows that depend on CAL")
            out.append("    std::array<Register, kRows> records;")
            out.append("};")
        out.append("")
        out.append("} // namespace rev%d" % rev)
    out.append("")
    out.append("// Every table, kinds in file order, revision 3 before revision 1 of each kind.")
    out.append("const RegisterTable* const* registerTables(std::size_t& count);")
    out.append("")
    out.append("} // namespace HLN310Interconnect")
    return "\n".join(out) + "\n"


def source(kinds):
    out = ["// Generated from interconnect/mesh/data/registers by gen_descriptions.py --registers; do not edit.",
           '#include "mesh_registers.h"', "", "namespace HLN310Interconnect {", "", "namespace {", ""]
    syms = []
    for k in kinds:
        for rev in REVISIONS:
            rows = k["tables"][rev]
            sym = "kRev%d%sRows" % (rev, k["kind"])
            out.append("constexpr RegisterRow %s[] = {" % sym)
            for r in rows:
                flags = []
                if r["cal_only"]:
                    flags.append("kRowCalOnly")
                if r["mask_cal"] is not None:
                    flags.append("kRowCalMask")
                out.append("    {0x%04xu, %d, %d, %d, %s, %s, 0x%xull, 0x%xull, 0x%xull}," % (
                    r["offset"], ACCESS[r["access"]], int(r["secure"]), r["width"],
                    " | ".join(flags) if flags else "0", base.cstr(r["name"]), r["reset"], r["mask"],
                    r["mask_cal"] if r["mask_cal"] is not None else 0))
            out.append("};")
            plain = sum(1 for r in rows if not r["cal_only"])
            tsym = "kRev%d%sTable" % (rev, k["kind"])
            rsym = "nullptr"
            if k["records"]:
                # The record of each row.
                rsym = "kRev%d%sRecordOfRow" % (rev, k["kind"])
                of = [0] * len(rows)
                for position, row in enumerate(k["records"][rev]):
                    of[row] = position
                out.append("constexpr uint16_t %s[] = {" % rsym)
                for i in range(0, len(of), 16):
                    out.append("    " + ", ".join(str(v) for v in of[i:i + 16]) + ",")
                out.append("};")
            out.append("constexpr RegisterTable %s{%s, %s, %d, 0x%xu, %s, %d, %d, %s};" % (
                tsym, base.cstr(k["kind"]), base.cstr(k["node"]), rev, k["node_type"], sym, len(rows), plain, rsym))
            out.append("")
            syms.append((rev, k["kind"], tsym))
    out.append("constexpr const RegisterTable* kTables[] = {")
    for k in kinds:
        for rev in REVISIONS:
            out.append("    &kRev%d%sTable," % (rev, k["kind"]))
    out.append("};")
    out += ["", "} // namespace", ""]
    for rev, kind, tsym in syms:
        out.append("const RegisterTable& rev%d::%s::table() { return %s; }" % (rev, kind, tsym))
    out += ["", "const RegisterTable* const* registerTables(std::size_t& count) {",
            "    count = sizeof kTables / sizeof kTables[0];", "    return kTables;", "}", "",
            "} // namespace HLN310Interconnect"]
    return "\n".join(out) + "\n"


# ---- controller frames ----------------------------------------------------------------------

CTL_ACCESS = ("RO", "WO", "RW")
CTL_CLASSES = {"masked": "Masked", "field": "Field", "memc_cmd": "Command", "direct_cmd": "DirectCmd",
               "integ_cfg": "IntegCfg", "interrupt_ctrl": "InterruptCtrl",
               "interrupt_clear": "InterruptClear", "ras_status": "RasStatus", "ras_record": "RasRecord"}
CTL_STATES = {"Config": 0, "LowPower": 1, "Paused": 2, "Ready": 3, "Aborted": 4, "Recover": 5}
CTL_ROW_FIELDS = {"offset", "name", "access", "reset", "mask", "class", "read", "write", "pair", "group"}
CTL_FILE_FIELDS = {"controller", "namespace", "comment", "rows", "frame"}
CTL_RUN_FIELDS = {"var", "first", "count", "step"}
CTL_PAIR_NOW = 0x1000


def u32(v, where):
    n = u64(v, where)
    if n >> 32:
        base.fail(where, "not a 32-bit value: %r" % (v,))
    return n


def state_mask(v, where):
    """"any" (or absent) is every state; otherwise a list of state names."""
    if v is None or v == "any":
        return 0xFFFFFFFF
    if not isinstance(v, list) or not v:
        base.fail(where, "states are \"any\" or a list of state names: %r" % (v,))
    m = 0
    for name in v:
        if name not in CTL_STATES:
            base.fail(where, "unknown state %r" % (name,))
        m |= 1 << CTL_STATES[name]
    return m


def controller_row(r, where, subst):
    unknown = set(r) - CTL_ROW_FIELDS
    if unknown:
        base.fail(where, "unknown field %s" % sorted(unknown)[0])
    for key in ("offset", "name", "reset", "mask", "class"):
        if key not in r:
            base.fail(where, "row has no %s" % key)
    name = r["name"]
    for var, val in subst.items():
        name = name.replace("{%s}" % var, str(val))
    if not isinstance(name, str) or not NAME_RE.match(name):
        base.fail(where, "bad register name %r" % (name,))
    pair = r.get("pair", False)
    if not isinstance(pair, bool):
        base.fail(where, "pair is true or false")
    if pair and "access" in r:
        base.fail(where, "a pair's halves are RW (NEXT) and RO (_NOW); the row gives no access")
    access = "RW" if pair else r.get("access")
    if access not in CTL_ACCESS:
        base.fail(where, "access is one of %s: %r" % ("/".join(CTL_ACCESS), access))
    if r["class"] not in CTL_CLASSES:
        base.fail(where, "unknown class %r" % (r["class"],))
    return {"name": name, "offset": u32(r["offset"], where) + subst.get("_offset", 0), "access": access,
            "reset": u32(r["reset"], where), "mask": u32(r["mask"], where), "class": r["class"],
            "read": state_mask(r.get("read"), where), "write": state_mask(r.get("write"), where), "pair": pair,
            "group": r.get("group", "controller")}


def controller_rows(path, d):
    """Rows in file order (the commit order of the pairs). A row: offset, name, access (RO, WO, RW;
    none for a pair), reset, mask, class, optional read/write state lists and group; "pair": true
    makes NEXT at the offset and _NOW at offset + 0x1000. {"run": {var, first, count, step},
    "rows": [...]} repeats its rows with {var} in the names and offsets advanced by step."""
    out = []
    for n, row in enumerate(d.get("rows", [])):
        where = "%s: row %d" % (path, n)
        if not isinstance(row, dict):
            base.fail(where, "a row is an object")
        if "run" in row:
            run = row["run"]
            if set(row) - {"run", "rows"} or not isinstance(run, dict) or set(run) - CTL_RUN_FIELDS:
                base.fail(where, "a run has only run (var, first, count, step) and rows")
            var = run.get("var")
            first, count, step = (base.number(run.get(k, 0), where) for k in ("first", "count", "step"))
            if not isinstance(var, str) or not NAME_RE.match(var) or count <= 0 or count > 64 or step < 0:
                base.fail(where, "bad run %r" % (run,))
            for k in range(count):
                for m, inner in enumerate(row.get("rows", [])):
                    out.append(controller_row(inner, "%s.%d (%s=%d)" % (where, m, var, first + k),
                                              {var: first + k, "_offset": k * step}))
        else:
            out.append(controller_row(row, where, {}))
    return out


def controller_registers(path, rows, frame):
    """Every register the rows make, keyed by offset; refuses overlaps and misplaced offsets."""
    regs = {}
    names = set()
    for r in rows:
        halves = [(r["name"] + "NEXT", r["offset"], "RW"), (r["name"] + "_NOW", r["offset"] + CTL_PAIR_NOW, "RO")] \
            if r["pair"] else [(r["name"], r["offset"], r["access"])]
        for name, off, access in halves:
            if off % 4 or off >= frame:
                base.fail(path, "%s at 0x%x is not a word of the 0x%x-byte frame" % (name, off, frame))
            if off in regs:
                base.fail(path, "%s and %s share offset 0x%x" % (regs[off]["name"], name, off))
            if name in names:
                base.fail(path, "register name %s repeats" % name)
            names.add(name)
            regs[off] = dict(r, name=name, offset=off, access=access, half=name != r["name"])
    return regs


def states_text(m):
    if m == 0xFFFFFFFF:
        return "any"
    return ",".join(n for n, b in sorted(CTL_STATES.items(), key=lambda e: e[1]) if m >> b & 1) or "none"


def controller_listing(c):
    rows, regs = c["rows"], c["regs"]
    pairs = [r for r in rows if r["pair"]]
    out = ["controller %s registers=%d pairs=%d" % (c["name"], len(regs), len(pairs))]
    groups = []
    for r in rows:
        if r["group"] not in groups:
            groups.append(r["group"])
    for g in groups:
        out.append("group %s singles=%d pairs=%d" % (
            g, sum(1 for r in rows if r["group"] == g and not r["pair"]),
            sum(1 for r in rows if r["group"] == g and r["pair"])))
    for off in sorted(regs):
        r = regs[off]
        out.append("  0x%04x %s %s reset=0x%x mask=0x%x read=%s write=%s %s" % (
            off, r["name"], r["access"], r["reset"], r["mask"], states_text(r["read"]), states_text(r["write"]),
            r["class"]))
    for i, r in enumerate(pairs):
        out.append("  commit %d %s 0x%03x" % (i, r["name"], r["offset"]))
    return "\n".join(out) + "\n"


CTL_HEADER = """// Generated from %s by gen_descriptions.py --registers; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_controllers/registers.h"

namespace %s {

// Offsets of the single registers and of the NEXT halves of the pairs (the _NOW half sits
// 0x1000 above).
namespace reg {
%s
} // namespace reg

constexpr std::size_t kRegisterCount = %d;
constexpr std::size_t kPairCount = %d;

// The frame's rows in map-building order; pairs in the order they are committed.
const std::vector<TMKBaseNS::RegisterRow>& registerTable();

} // namespace %s
"""


def controller_header(c):
    consts = ["constexpr uint64_t %s = 0x%x;" % (r["name"], r["offset"]) for r in c["rows"]]
    return CTL_HEADER % (c["source"], c["namespace"], "\n".join(consts), len(c["regs"]),
                         sum(1 for r in c["rows"] if r["pair"]), c["namespace"])


def controller_source(c):
    out = ["// Generated from %s by gen_descriptions.py --registers; do not edit." % c["source"],
           '#include "%s_registers.h"' % c["file"], "", "namespace %s {" % c["namespace"], "",
           "const std::vector<TMKBaseNS::RegisterRow>& registerTable() {",
           "    using TMKBaseNS::Access;", "    using TMKBaseNS::RegisterKind;",
           "    static const std::vector<TMKBaseNS::RegisterRow> table = {"]
    access = {"RO": "Access::ReadOnly", "WO": "Access::WriteOnly", "RW": "Access::ReadWrite"}
    for r in c["rows"]:
        out.append('        {"%s", 0x%x, 0x%x, 0x%x, %s, RegisterKind::%s, 0x%x, 0x%x, %s},' % (
            r["name"], r["offset"], r["reset"], r["mask"], access[r["access"]], CTL_CLASSES[r["class"]], r["read"],
            r["write"], "true" if r["pair"] else "false"))
    out += ["    };", "    return table;", "}", "", "} // namespace %s" % c["namespace"], ""]
    return "\n".join(out)


def controller_main(args):
    os.makedirs(args.out, exist_ok=True)
    seen = set()
    for path in args.inputs:
        d = read_json(path)
        if not isinstance(d, dict) or set(d) - CTL_FILE_FIELDS:
            base.fail(path, "unknown field in a controller file")
        name = d.get("controller")
        if not isinstance(name, str) or not NAME_RE.match(name) or name in seen:
            base.fail(path, "bad or repeated controller name %r" % (name,))
        seen.add(name)
        ns = d.get("namespace", name)
        if not isinstance(ns, str) or not NAME_RE.match(ns):
            base.fail(path, "bad namespace %r" % (ns,))
        frame = base.number(d.get("frame", 0x2000), path)
        rows = controller_rows(path, d)
        c = {"name": name, "namespace": ns, "rows": rows, "regs": controller_registers(path, rows, frame),
             "file": name.lower(), "source": os.path.basename(path)}
        outputs = {"%s_registers.h" % c["file"]: controller_header(c),
                   "%s_registers.cpp" % c["file"]: controller_source(c),
                   "%s_registers_listing.txt" % c["file"]: controller_listing(c)}
        for fname, text in outputs.items():
            with open(os.path.join(args.out, fname), "w", encoding="utf-8") as f:
                f.write(text)


# ---- device tables --------------------------------------------------------------------------

DEV_FILE_FIELDS = {"device", "namespace", "comment", "banks", "bank_size", "rows", "order", "schema", "field_lists"}
DEV_ROW_FIELDS = {"bank", "offset", "name", "width", "reset", "mask", "hook", "access", "text", "view", "view_kind",
                  "variant", "fields", "value_bits", "class"}
DEV_FIELD_FIELDS = {"bit", "width", "name", "text", "variant"}
FIELD_NAME_RE = re.compile(r"^[A-Za-z][A-Za-z0-9_ ]*$")
DEV_VIEW_KINDS = ("hex", "pc")
DEV_ACCESS = ("RO", "WO", "RW")
DEV_ORDERS = ("index", "rows")
DEV_SCHEMAS = ("bytes", "display")
DEV_RUN_FIELDS = {"var", "first", "count", "step"}
DEV_WIDTHS = (8, 16, 32)


def variant_of(r, where):
    """A row's or a field's variant: empty (every variant of the device) or an identifier."""
    v = r.get("variant", "")
    if not isinstance(v, str) or (v and not NAME_RE.match(v)):
        base.fail(where, "a variant is named by an identifier: %r" % (v,))
    return v


def device_fields(r, where, lists, value_bits):
    """A row's bit fields: a list, or the name of one of the file's field_lists. Each: bit, width
    (1), name, text and variant; inside the value the row's fields are cut from, none overlapping
    another that the same variant shows."""
    given = r.get("fields")
    if given is None:
        return []
    if isinstance(given, str):
        if given not in lists:
            base.fail(where, "no field list %r" % given)
        given = lists[given]
    if not isinstance(given, list) or not given:
        base.fail(where, "fields are a list or the name of a field list")
    out = []
    for n, f in enumerate(given):
        at = "%s: field %d" % (where, n)
        if not isinstance(f, dict):
            base.fail(at, "a field is an object")
        unknown = set(f) - DEV_FIELD_FIELDS
        if unknown:
            base.fail(at, "unknown field %r" % sorted(unknown)[0])
        name, text = f.get("name"), f.get("text", "")
        if not isinstance(name, str) or not FIELD_NAME_RE.match(name):
            base.fail(at, "bad field name %r" % (name,))
        if not isinstance(text, str) or "\n" in text:
            base.fail(at, "a field's text is one line")
        bit, width = base.number(f.get("bit", -1), at), base.number(f.get("width", 1), at)
        if bit < 0 or width < 1 or bit + width > value_bits:
            base.fail(at, "field %s (bit %d, %d wide) is not inside the %d-bit value" % (name, bit, width, value_bits))
        out.append({"name": name, "lsb": bit, "width": width, "text": text, "variant": variant_of(f, at)})
    for i, a in enumerate(out):
        for b in out[:i]:
            shared = not a["variant"] or not b["variant"] or a["variant"] == b["variant"]
            if shared and a["lsb"] < b["lsb"] + b["width"] and b["lsb"] < a["lsb"] + a["width"]:
                base.fail(where, "fields %s and %s overlap" % (b["name"], a["name"]))
            if shared and a["name"] == b["name"]:
                base.fail(where, "field name %s repeats" % a["name"])
    return out


def device_row(r, where, subst, banks, bank_size, schema="bytes", lists=None):
    if not isinstance(r, dict):
        base.fail(where, "a row is an object")
    if "rev" in r:
        base.fail(where, "a device table has no revisions")
    unknown = set(r) - DEV_ROW_FIELDS
    if unknown:
        base.fail(where, "unknown field %r" % sorted(unknown)[0])
    for key in ("bank", "offset", "name"):
        if key not in r:
            base.fail(where, "row has no %s" % key)
    name = r["name"]
    if not isinstance(name, str):
        base.fail(where, "bad register name %r" % (name,))
    for var, val in subst.items():
        if not var.startswith("_"):
            if "{%s}" % var not in name:
                base.fail(where, "a run's row names carry {%s}: %r" % (var, name))
            name = name.replace("{%s}" % var, str(val))
    if "{" in name or not re.match(r"^[A-Za-z][A-Za-z0-9_ ]*$", name):
        base.fail(where, "bad register name %r" % (name,))
    view = r.get("view", "")
    if not isinstance(view, str):
        base.fail(where, "a view name is a text")
    for var, val in subst.items():
        if not var.startswith("_") and view:
            if "{%s}" % var not in view:
                base.fail(where, "a run's view names carry {%s}: %r" % (var, view))
            view = view.replace("{%s}" % var, str(val))
    if view and ("{" in view or not re.match(r"^[A-Za-z][A-Za-z0-9_ ]*$", view)):
        base.fail(where, "bad view name %r" % (view,))
    view_kind = r.get("view_kind", "hex")
    if view_kind not in DEV_VIEW_KINDS or ("view_kind" in r and not view):
        base.fail(where, "view_kind is one of %s, on a row with a view name" % ", ".join(DEV_VIEW_KINDS))
    where = "%s (%s)" % (where, name)
    text = r.get("text")
    if text is not None:
        if not isinstance(text, str):
            base.fail(where, "a text is a string: %r" % (text,))
        for var, val in subst.items():
            if not var.startswith("_"):
                text = text.replace("{%s}" % var, str(val))
        if re.search(r"\{[A-Za-z_][A-Za-z0-9_]*\}", text):
            base.fail(where, "text %r names a variable of no run" % text)
    access = r.get("access")
    if access is not None and access not in DEV_ACCESS:
        base.fail(where, "access is RO, WO or RW: %r" % (access,))
    width = r.get("width", 8)
    if width not in DEV_WIDTHS:
        base.fail(where, "width is 8, 16 or 32")
    bank = base.number(r["bank"], where)
    if bank < 0 or bank >= banks:
        base.fail(where, "bank %d is not one of the %d banks" % (bank, banks))
    offset = u32(r["offset"], where) + subst.get("_offset", 0)
    if offset + width // 8 > bank_size:
        base.fail(where, "offset 0x%x and width %d pass the end of the %d-byte bank" % (offset, width, bank_size))
    top = (1 << width) - 1
    reset = u32(r.get("reset", 0), where)
    mask = top if r.get("mask", "all") == "all" else u32(r["mask"], where)
    if reset > top or mask > top:
        base.fail(where, "reset or mask is wider than %d bits" % width)
    hook = r.get("hook", "")
    if not isinstance(hook, str) or (hook and not NAME_RE.match(hook)):
        base.fail(where, "a hook is named by a C++ identifier: %r" % (hook,))
    klass = r.get("class", "")
    if not isinstance(klass, str) or (klass and not NAME_RE.match(klass)):
        base.fail(where, "a register class is named by a C++ identifier: %r" % (klass,))
    variant = variant_of(r, where)
    value_bits = base.number(r.get("value_bits", width), where)
    if value_bits not in (width, 64):
        base.fail(where, "value_bits is the row's width or 64")
    fields = device_fields(r, where, lists or {}, value_bits)
    if "value_bits" in r and not fields:
        base.fail(where, "value_bits frames the row's fields; the row has none")
    if schema == "display":
        if access is None:
            base.fail(where, "access is RO, WO or RW")
        if text is not None and "\n" in text:
            base.fail(where, "a text is one line")
        if width != 32 or offset % 4:
            base.fail(where, "a display register is 32 bits wide at a multiple of 4")
    return {"bank": bank, "offset": offset, "index": bank * bank_size + offset, "name": name, "width": width,
            "reset": reset, "mask": mask, "hook": hook, "class": klass, "access": access, "text": text, "view": view,
            "view_kind": view_kind, "variant": variant, "value_bits": value_bits, "fields": fields, "where": where}


def device_rows(path, d, banks, bank_size, order="index", schema="bytes", lists=None):
    """Rows in register-index order, or in file order when order is "rows" (a device that builds
    its registers in an order of its own). A row: bank, offset, name (letters, digits, '_' and spaces), optional
    width (8, 16, 32; 8 by default), reset (0), write mask ("all") and hook (the name of the
    effect the device runs), access (RO, WO or RW), text (its description, which may carry the
    run's {var} anywhere), and for a debugger view (the register's name in the debug view; a row
    without one is not shown there) and view_kind ("hex" or "pc"); the debug view lists its rows
    in file order. {"run": {var, first, count, step}, "rows": [...]} repeats its rows with {var}
    in every name (view names too) and offsets advanced by step bytes. A row may also name the
    variant of the device it belongs to (empty: every one) and its bit fields (see device_fields),
    cut from the register's value or, with value_bits 64, from the 64-bit value it shows a word of."""
    out = []
    rows = d.get("rows")
    if not isinstance(rows, list) or not rows:
        base.fail(path, "a device table lists its rows")
    for n, row in enumerate(rows):
        where = "%s: row %d" % (path, n)
        if isinstance(row, dict) and "run" in row:
            run = row["run"]
            if set(row) - {"run", "rows"} or not isinstance(run, dict) or set(run) - DEV_RUN_FIELDS:
                base.fail(where, "a run has only run (var, first, count, step) and rows")
            var = run.get("var")
            first, count, step = (base.number(run.get(k, 0), where) for k in ("first", "count", "step"))
            if not isinstance(var, str) or not NAME_RE.match(var) or var.startswith("_") or \
                    count <= 0 or count > 256 or step <= 0 or first < 0:
                base.fail(where, "bad run %r" % (run,))
            inner = row.get("rows")
            if not isinstance(inner, list) or not inner:
                base.fail(where, "a run lists its rows")
            for k in range(count):
                for m, r in enumerate(inner):
                    out.append(device_row(r, "%s.%d (%s=%d)" % (where, m, var, first + k),
                                          {var: first + k, "_offset": k * step}, banks, bank_size, schema,
                                          lists))
        else:
            out.append(device_row(row, where, {}, banks, bank_size, schema, lists))
    views = set()
    for pos, r in enumerate(out):
        r["view_pos"] = pos
        if r["view"]:
            if r["view"] in views:
                base.fail(r["where"], "view name %s repeats" % r["view"])
            views.add(r["view"])
    names, owner = set(), {}
    for r in out:
        if r["name"] in names:
            base.fail(r["where"], "register name %s repeats" % r["name"])
        names.add(r["name"])
        for i in range(r["index"], r["index"] + r["width"] // 8):
            if i in owner:
                base.fail(r["where"], "%s and %s share byte %d" % (owner[i], r["name"], i))
            owner[i] = r["name"]
    return out if order == "rows" else sorted(out, key=lambda r: r["index"])


def device_listing(c):
    out = ["device %s banks=%d bank_size=%d registers=%d" % (c["name"], c["banks"], c["bank_size"], len(c["rows"]))]
    if c["order"] != "index":
        out[0] += " order=%s" % c["order"]
    if any(r["access"] for r in c["rows"]):
        out.append("access %s" % " ".join("%s=%d" % (a, sum(1 for r in c["rows"] if r["access"] == a))
                                          for a in DEV_ACCESS))
    masked = [r for r in c["rows"] if r["mask"] != (1 << r["width"]) - 1]
    if c["order"] != "index":
        out.append("masked %s" % (" ".join("%s=0x%x" % (r["name"], r["mask"]) for r in masked) or "none"))
    for r in c["rows"]:
        digits = r["width"] // 4
        line = "  %d,0x%x %-2d %s width=%d reset=0x%0*x mask=0x%0*x" % (
            r["bank"], r["offset"], r["index"], r["name"], r["width"], digits, r["reset"], digits, r["mask"])
        if r["hook"]:
            line += " hook=%s" % r["hook"]
        if r["access"]:
            line += " access=%s" % r["access"]
        if r["text"] is not None:
            line += ' text="%s"' % r["text"]
        if r["view"]:
            line += " view=%s kind=%s" % (r["view"], r["view_kind"])
        if r["variant"]:
            line += " variant=%s" % r["variant"]
        if r["value_bits"] != r["width"]:
            line += " value_bits=%d" % r["value_bits"]
        out.append(line)
        for f in r["fields"]:
            line = "      field %d" % f["lsb"] + (":%d" % f["width"] if f["width"] != 1 else "") + " " + f["name"]
            if f["text"]:
                line += ' text="%s"' % f["text"]
            if f["variant"]:
                line += " variant=%s" % f["variant"]
            out.append(line)
    viewed = view_rows(c)
    if viewed:
        out.append("view %d: %s" % (len(viewed), " ".join(c["rows"][i]["view"] for i in viewed)))
    return "\n".join(out) + "\n"


def view_rows(c):
    """Positions in c["rows"] of the rows with a view name, in the debug view's (file) order."""
    shown = [(r["view_pos"], i) for i, r in enumerate(c["rows"]) if r["view"]]
    return [i for _, i in sorted(shown)]


def device_ident(name):
    return re.sub(r"[^A-Za-z0-9]+", "_", name).strip("_").upper()


DEV_HEADER = """// Generated from %s by gen_descriptions.py --registers; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace %s {
namespace regs {

// One register: where (bank, offset and the register index bank x %d + offset), how wide,
// its reset value, the bits a write stores, the effect the device runs (empty: none), its
// access ("RO", "WO", "RW"; empty when the table gives none), its description, and for a
// debugger its name in the debug view (empty: not shown) and display kind, the variant of the
// device it belongs to (empty: every one), and its bit fields (kFields[firstField], fieldCount of
// them), cut from a value of valueBits bits (the register's width, or 64 for a register that
// shows one word of a 64-bit value).
enum class ViewKind : uint8_t { Hex = 0, ProgramCounter = 1 };
struct Field {
    const char* name;
    uint8_t lsb;
    uint8_t width;
    const char* text;
    const char* variant;
};
struct Row {
    uint16_t bank;
    uint16_t offset;
    uint16_t index;
    uint8_t width;
    const char* name;
    uint32_t reset;
    uint32_t writeMask;
    const char* hook;
    const char* access;
    const char* text;
    const char* viewName;
    ViewKind viewKind;
    const char* variant;
    uint8_t valueBits;
    uint16_t firstField;
    uint16_t fieldCount;
};

constexpr std::size_t kBanks = %d;
constexpr std::size_t kBankSize = %d;
constexpr std::size_t kRowCount = %d;
// Rows in %s.
extern const Row kRows[kRowCount];
// The rows a debugger sees (positions in kRows), in the debug view's order.
constexpr std::size_t kViewCount = %d;
extern const uint16_t kViewRows[kViewCount > 0 ? kViewCount : 1];
// Every row's fields, row after row.
constexpr std::size_t kFieldCount = %d;
extern const Field kFields[kFieldCount > 0 ? kFieldCount : 1];

// Register indices.
%s

} // namespace regs
} // namespace %s

// Every row as X(constant, position in kRows, bits a write stores), in the order of kRows: for
// code that makes a type or an object per register.
#define %s_REGISTER_ROWS(X) \\
%s
// Every register class once, in the order of its first row, as X(stem, bits a write stores, plain):
// plain is 1 where the stem is the class's whole type name (it ends in "_t"), else 0. A row
// without "class" is a class of its own, named after the row.
#define %s_REGISTER_CLASSES(X) \\
%s
// Every row as X(constant, position in kRows, stem, plain): the class each row is an object of.
#define %s_REGISTER_ROW_CLASSES(X) \\
%s
"""


def device_header(c):
    consts = ["constexpr uint16_t %s = %d;" % (device_ident(r["name"]), r["index"]) for r in c["rows"]]
    order = "register-index order" if c["order"] == "index" else "the order of the table's rows"
    rows = ["    X(%s, %d, 0x%xu)" % (device_ident(r["name"]), i, r["mask"]) for i, r in enumerate(c["rows"])]
    classes, row_classes = {}, []
    for i, r in enumerate(c["rows"]):
        stem = r["class"] or device_ident(r["name"])
        if classes.setdefault(stem, r["mask"]) != r["mask"]:
            base.fail(r["where"], "class %s stores bits 0x%x; this row stores 0x%x" % (stem, classes[stem], r["mask"]))
        row_classes.append("    X(%s, %d, %s, %d)" % (device_ident(r["name"]), i, stem, int(stem.endswith("_t"))))
    class_rows = ["    X(%s, 0x%xu, %d)" % (k, m, int(k.endswith("_t"))) for k, m in classes.items()]
    ident = device_ident(c["name"])
    return DEV_HEADER % (c["source"], c["namespace"], c["bank_size"], c["banks"], c["bank_size"], len(c["rows"]),
                         order, len(view_rows(c)), sum(len(r["fields"]) for r in c["rows"]), "\n".join(consts),
                         c["namespace"], ident, " \\\n".join(rows) + "\n", ident, " \\\n".join(class_rows) + "\n",
                         ident, " \\\n".join(row_classes) + "\n")


def device_source(c):
    out = ["// Generated from %s by gen_descriptions.py --registers; do not edit." % c["source"],
           '#include "%s_registers.h"' % c["file"], "", "namespace %s {" % c["namespace"], "namespace regs {", "",
           "const Row kRows[kRowCount] = {"]
    fields, first = [], 0
    for r in c["rows"]:
        out.append("    {%d, 0x%x, %d, %d, %s, 0x%xu, 0x%xu, %s, %s, %s, %s, ViewKind::%s, %s, %d, %d, %d}," % (
            r["bank"], r["offset"], r["index"], r["width"], base.cstr(r["name"]), r["reset"], r["mask"],
            base.cstr(r["hook"]), base.cstr(r["access"] or ""), base.cstr(r["text"] or ""), base.cstr(r["view"]),
            "ProgramCounter" if r["view_kind"] == "pc" else "Hex", base.cstr(r["variant"]), r["value_bits"], first,
            len(r["fields"])))
        first += len(r["fields"])
        fields += ["    {%s, %d, %d, %s, %s}," % (base.cstr(f["name"]), f["lsb"], f["width"], base.cstr(f["text"]),
                                                  base.cstr(f["variant"])) for f in r["fields"]]
    viewed = view_rows(c)
    out += ["};", "", "const uint16_t kViewRows[kViewCount > 0 ? kViewCount : 1] = {%s};" %
            (", ".join(str(i) for i in viewed) if viewed else "0"), "",
            "const Field kFields[kFieldCount > 0 ? kFieldCount : 1] = {"] + \
        (fields or ["    {\"\", 0, 0, \"\", \"\"},"]) + ["};", "",
            "} // namespace regs", "} // namespace %s" % c["namespace"], ""]
    return "\n".join(out)


def device_main(args):
    os.makedirs(args.out, exist_ok=True)
    seen = set()
    for path in args.inputs:
        d = read_json(path)
        if not isinstance(d, dict):
            base.fail(path, "a device file is an object")
        unknown = set(d) - DEV_FILE_FIELDS
        if unknown:
            base.fail(path, "unknown field %r" % sorted(unknown)[0])
        name = d.get("device")
        if not isinstance(name, str) or not NAME_RE.match(name) or name in seen:
            base.fail(path, "bad or repeated device name %r" % (name,))
        seen.add(name)
        ns = d.get("namespace", name)
        if not isinstance(ns, str) or not NAME_RE.match(ns):
            base.fail(path, "bad namespace %r" % (ns,))
        banks = base.number(d.get("banks", 1), path)
        bank_size = base.number(d.get("bank_size", 0), path)
        if banks < 1 or banks > 64 or bank_size < 1 or bank_size > 65536 or banks * bank_size > 65536:
            base.fail(path, "banks (1 to 64) and bank_size (1 to 65536 bytes, 64 KiB in all) frame the table")
        order = d.get("order", "index")
        if order not in DEV_ORDERS:
            base.fail(path, "order is index or rows: %r" % (order,))
        schema = d.get("schema", "bytes")
        if schema not in DEV_SCHEMAS:
            base.fail(path, "schema is one of %s" % ", ".join(DEV_SCHEMAS))
        lists = d.get("field_lists", {})
        if not isinstance(lists, dict) or any(not NAME_RE.match(k) for k in lists):
            base.fail(path, "field_lists maps identifiers to lists of fields")
        c = {"name": name, "namespace": ns, "banks": banks, "bank_size": bank_size, "order": order,
             "schema": schema, "rows": device_rows(path, d, banks, bank_size, order, schema, lists),
             "file": name.lower(),
             "source": os.path.basename(path)}
        idents = {}
        for r in c["rows"]:
            ident = device_ident(r["name"])
            if ident in idents:
                base.fail(r["where"], "%s and %s make the same constant %s" % (idents[ident], r["name"], ident))
            idents[ident] = r["name"]
        outputs = {"%s_registers.h" % c["file"]: device_header(c),
                   "%s_registers.cpp" % c["file"]: device_source(c),
                   "%s_registers_listing.txt" % c["file"]: device_listing(c)}
        for fname, text in outputs.items():
            with open(os.path.join(args.out, fname), "w", encoding="utf-8") as f:
                f.write(text)


def main(args, descriptions):
    global base
    base = descriptions
    devices = [p for p in args.inputs if isinstance(read_json(p), dict) and "device" in read_json(p)]
    if devices:
        if len(devices) != len(args.inputs):
            base.fail(devices[0], "device tables are generated apart from frames and mesh tables")
        device_main(args)
        return
    controllers = [p for p in args.inputs if isinstance(read_json(p), dict) and "controller" in read_json(p)]
    if controllers:
        if len(controllers) != len(args.inputs):
            base.fail(controllers[0], "controller frames and mesh tables are generated apart")
        controller_main(args)
        return
    if not args.identification:
        base.fail("gen_descriptions.py", "register mode needs --identification")
    fields, idents = identification(args.identification)
    kinds = [load_kind(p, idents) for p in args.inputs]
    seen = {}
    for k, p in zip(kinds, args.inputs):
        if k["kind"] in seen:
            base.fail(p, "kind %s is also described by %s" % (k["kind"], seen[k["kind"]]))
        seen[k["kind"]] = p
    os.makedirs(args.out, exist_ok=True)
    outputs = {"mesh_registers.h": header(kinds, fields, idents),
               "mesh_registers.cpp": source(kinds),
               "mesh_registers_listing.txt": listing(kinds, fields)}
    for name, text in outputs.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(text)
