#!/usr/bin/env python3
"""Emit the C++ tables of the component descriptions.

Input: one JSON file per component type and the shared type-name-to-id file.
Output: static_descriptions.h, static_descriptions.cpp and a plain listing of every row.
"""
import argparse
import json
import os
import re
import sys

KINDS = {"string": "HUVE_PARAM_STRING", "bool": "HUVE_PARAM_BOOL", "int": "HUVE_PARAM_INT"}


def fail(path, msg):
    sys.exit("%s: %s" % (path, msg))


def number(value, path):
    """Integers may be written in JSON or as C-style text ("0xFFFFFFFF", "-1")."""
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        v = value
    elif isinstance(value, str):
        try:
            v = int(value, 0)
        except ValueError:
            fail(path, "not a number: %r" % value)
    else:
        fail(path, "not a number: %r" % (value,))
    if v >= 1 << 63:
        v -= 1 << 64  # all-bits-set forms are kept as their 64-bit pattern
    if not -(1 << 63) <= v < (1 << 63):
        fail(path, "out of 64-bit range: %r" % value)
    return v


def cstr(s):
    out = []
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= ch < 127:
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def symbol(type_name):
    return "k" + "".join(c if c.isalnum() else "_" for c in type_name)


def i64(v):
    return "INT64_MIN" if v == -(1 << 63) else "INT64_C(%d)" % v


def value_fields(p, where):
    """kind, range, defaults, run-time flag and text of a parameter row or filter entry."""
    kind = p.get("kind")
    if kind not in KINDS:
        fail(where, "kind must be one of %s" % ", ".join(KINDS))
    lo, hi = (0, 1) if kind == "bool" else (0, 0)
    if p.get("range") == "full":
        lo, hi = -(1 << 63), (1 << 63) - 1
    elif "range" in p:
        if not isinstance(p["range"], list) or len(p["range"]) != 2:
            fail(where, "range must be [min, max] or \"full\"")
        lo, hi = (number(x, where) for x in p["range"])
    default, text_default = 0, ""
    if kind == "string":
        text_default = p.get("default", "")
        if not isinstance(text_default, str):
            fail(where, "a string default is text")
    elif kind == "bool":
        default = 1 if p.get("default", False) else 0
    else:
        default = number(p.get("default", 0), where)
    if "default_text" in p:
        if not isinstance(p["default_text"], str):
            fail(where, "default_text must be text")
        text_default = p["default_text"]
    if "default_value" in p:
        default = number(p["default_value"], where)
    return dict(kind=kind, min=lo, max=hi, default=default, default_text=text_default,
                runtime=bool(p.get("runtime", False)), text=p.get("text", ""))


def load_filters(d, path):
    """Rows of one filter share its name; a row without "parameter" declares the filter only."""
    tables, order = {}, []
    for n, f in enumerate(d.get("filters", [])):
        where = "%s: filter row %d" % (path, n)
        name = f.get("name")
        if not isinstance(name, str) or not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", name):
            fail(where, "a filter row needs the filter's name, a C++ identifier")
        if name not in tables:
            tables[name] = dict(name=name, child=f.get("child", ""), entries=[])
            order.append(name)
        t = tables[name]
        if f.get("child", t["child"]) != t["child"]:
            fail(where, "rows of filter %s name different children" % name)
        if "parameter" not in f:
            continue
        key = f["parameter"]
        if not isinstance(key, str) or not key:
            fail(where, "parameter must be the child-relative parameter name")
        if any(e["key"] == key for e in t["entries"]):
            fail(where, "filter %s has two entries for %s" % (name, key))
        e = value_fields(f, where)
        eid = number(f.get("id", 0), where) & 0xFFFFFFFF
        if eid & 0xC0000000 == 0xC0000000:
            fail(where, "an entry is fixed or bound, not both")
        e.update(key=key, id=eid, name=f.get("entry_name", key.rsplit(".", 1)[-1]),
                 action=f.get("action", ""))
        t["entries"].append(e)
    return [tables[n] for n in order]

PORT_RE = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\.([A-Za-z_$][A-Za-z0-9_]*)(?:\[(k|[0-9]+)\])?$")


def port_ref(text, where, instances, k):
    """ "instance.port", "instance.port[3]", "instance.port[k]" or "self.port..." as (instance, name)."""
    m = PORT_RE.match(text) if isinstance(text, str) else None
    if not m:
        fail(where, "not a port: %r" % (text,))
    instance, name, index = m.groups()
    if instance == "self":
        instance = ""
    elif instance not in instances:
        fail(where, "no child %r" % instance)
    if index == "k":
        if k is None:
            fail(where, "[k] without a k range")
        index = str(k)
    return instance, name if index is None else "%s[%s]" % (name, index)


def load_connections(d, path, instances):
    """Groups of rows, made in group order and row order:
         ["from", "to"] or ["from", "to", first, last] (one row per k, [k] in either name),
         {"range": "decoder.port", "start": .., "end": .., "to": "slave"}: an address window, seen by
         the slave at the same addresses, or from "remap_start" to "remap_end" when the row gives them
         ("target": t is short for remap_start t, remap_end t + end - start)."""
    out = []
    for g, group in enumerate(d.get("connections", [])):
        for n, r in enumerate(group.get("rows", [])):
            where = "%s: connection group %d row %d" % (path, g, n)
            if isinstance(r, dict):
                frm, to = port_ref(r.get("range"), where, instances, None), port_ref(r.get("to"), where, instances, None)
                start, end = number(r.get("start"), where) & (2**64 - 1), number(r.get("end"), where) & (2**64 - 1)
                if start > end:
                    fail(where, "a window's start lies above its end")
                if "target" in r:
                    # Shorthand: the slave sees the window from `target` on, as long as the window.
                    if "remap_start" in r or "remap_end" in r:
                        fail(where, "a window gives either target or remap_start and remap_end")
                    target = number(r["target"], where) & (2**64 - 1)
                    if target + (end - start) >= 2**64:
                        fail(where, "a window's target runs past the top of the address space")
                    r = dict(r, remap_start=target, remap_end=target + (end - start))
                if ("remap_start" in r) != ("remap_end" in r):
                    fail(where, "a remapped window names both remap_start and remap_end")
                remap_start = number(r.get("remap_start", start), where) & (2**64 - 1)
                remap_end = number(r.get("remap_end", end), where) & (2**64 - 1)
                if remap_start > remap_end:
                    fail(where, "a window's remap start lies above its remap end")
                out.append(dict(group=g + 1, frm=frm, to=to, start=start, end=end, range=1,
                                remap_start=remap_start, remap_end=remap_end,
                                text="%s => %s" % (r["range"], r["to"])))
                continue
            if not isinstance(r, list) or len(r) not in (2, 4):
                fail(where, "a row is [from, to] or [from, to, first, last]")
            ks = [None] if len(r) == 2 else list(range(number(r[2], where), number(r[3], where) + 1))
            if not ks:
                fail(where, "an empty k range")
            for k in ks:
                out.append(dict(group=g + 1, frm=port_ref(r[0], where, instances, k),
                                to=port_ref(r[1], where, instances, k), start=0, end=0, range=0,
                                remap_start=0, remap_end=0,
                                text="%s => %s" % tuple(x.replace("[k]", "[%d]" % k) if k is not None else x
                                                        for x in r[:2])))
    return out


def load_type(path, type_ids):
    with open(path, encoding="utf-8") as f:
        d = json.load(f)
    for key in ("type", "version", "category", "description"):
        if not isinstance(d.get(key), str):
            fail(path, "missing text field %r" % key)
    if d["type"] not in type_ids:
        fail(path, "type %r has no id in the names file" % d["type"])
    rows = []
    next_id = number(d.get("first_id", 0), path)
    for n, p in enumerate(d.get("parameters", [])):
        where = "%s: parameter %d" % (path, n)
        pid = number(p["id"], where) if "id" in p else next_id
        next_id = pid + 1
        row = value_fields(p, where)
        bits = p.get("bits", 64)
        if bits not in (8, 16, 32, 64) or (bits != 64 and row["kind"] != "int"):
            fail(where, "bits is the width of an integer's member: 8, 16, 32 or 64")
        signed = p.get("signed", False)
        if not isinstance(signed, bool) or (signed and bits == 64):
            fail(where, "signed is true or false, and only for a member narrower than 64 bits")
        row.update(id=pid, name=p["name"], bits=bits, signed=signed, apart=bool(p.get("numbered_apart", False)))
        rows.append(row)
    names = [r["name"] for r in rows]
    if len(set(names)) != len(names):
        fail(path, "parameter names repeat")
    ids = [r["id"] for r in rows]
    if len(set(ids)) != len(ids):
        fail(path, "parameter ids repeat")
    children = [dict(instance=c["instance"], type=c["type"], creator=c.get("creator", ""),
                     filter=c.get("filter", ""), prefix=c.get("prefix", "")) for c in d.get("children", [])]
    for c in children:
        if c["prefix"] and not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", c["prefix"]):
            fail(path, "child %s: a parameter prefix is one C++ identifier" % c["instance"])
    filters = load_filters(d, path)
    declared = {f["name"] for f in filters}
    for c in children:
        if c["filter"] and c["filter"] not in declared:
            fail(path, "child %s names the undeclared filter %s" % (c["instance"], c["filter"]))
    connections = load_connections(d, path, {c["instance"] for c in children})
    own_entry = d.get("own_entry", True)
    if not isinstance(own_entry, bool) or (not own_entry and (rows or d.get("parameters_of"))):
        fail(path, "own_entry is true or false, and false only for a type without parameters of its own")
    return dict(type=d["type"], id=type_ids[d["type"]], version=d["version"], category=d["category"],
                description=d["description"], rows=rows, shares=d.get("parameters_of"),
                children=children, filters=filters, connections=connections, own_entry=own_entry)


def listing(types):
    out = []
    for t in types:
        out.append("type %s id=%d version=%s category=%s description=%s%s" % (
            t["type"], t["id"], json.dumps(t["version"]), t["category"], json.dumps(t["description"]),
            "" if t["own_entry"] else " own_entry=false"))
        for r in t["rows"]:
            out.append("  param %d %s %s range=%d..%d default=%d default_text=%s runtime=%d text=%s%s" % (
                r["id"], r["name"], r["kind"], r["min"], r["max"], r["default"],
                json.dumps(r["default_text"]), int(r["runtime"]), json.dumps(r["text"]),
                "" if r["bits"] == 64 else " bits=%d%s" % (r["bits"], " signed" if r["signed"] else "")))
        for c in t["children"]:
            out.append("  child %s %s creator=%s filter=%s%s" % (c["instance"], c["type"], c["creator"], c["filter"],
                                                               " prefix=" + c["prefix"] if c["prefix"] else ""))
        for f in t["filters"]:
            out.append("  filter %s child=%s" % (f["name"], f["child"]))
            for e in f["entries"]:
                out.append("    entry %s id=0x%08x name=%s %s range=%d..%d default=%d default_text=%s runtime=%d text=%s" % (
                    e["key"], e["id"], e["name"], e["kind"], e["min"], e["max"], e["default"],
                    json.dumps(e["default_text"]), int(e["runtime"]), json.dumps(e["text"])))
    return "\n".join(out) + "\n"


HEADER = """// Generated from components/descriptions/data by gen_descriptions.py; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mfw/factory.h"
#include "mfw/parameter_filter.h"

namespace static_descriptions {

struct ParameterRow {
    uint32_t id;
    const char* name;
    uint32_t kind; // vrtapi HUVE_PARAM_*
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;
    const char* defaultText;
    uint32_t runTime;
    const char* text;
    uint32_t bits; // width of the member that keeps an integer's value (values are cut to it)
    bool signedMember; // the member is signed: a value cut to it reads back sign-extended
};

struct ChildRow {
    const char* instance;
    const char* type;
    const char* creator;
    const char* filter;
    // The name the child's parameters travel under in the parent's map and listing; empty:
    // the instance name. Use parameterPrefix().
    const char* prefix;
};

// The prefix of a child's parameters: its own when the row gives one, else its instance name.
inline const char* parameterPrefix(const ChildRow& c) { return c.prefix && c.prefix[0] ? c.prefix : c.instance; }

// One entry of a parent's filter for a child: the key is the child-relative parameter name
// ("<path>.<name>" below the child's own record); id bit 0x80000000 fixed, 0x40000000 bound.
struct FilterEntryRow {
    const char* key;
    uint32_t id;
    const char* name;
    uint32_t kind; // vrtapi HUVE_PARAM_*
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;
    const char* defaultText;
    uint32_t runTime;
    const char* text;
};

struct FilterRow {
    const char* name; // the filter's class name
    const char* child;
    const FilterEntryRow* entries;
    uint32_t entryCount;
};

struct TypeRow {
    const char* type;
    uint32_t typeId;
    const char* version;
    const char* category;
    const char* description;
    const ParameterRow* parameters;
    uint32_t parameterCount;
    const ChildRow* children;
    uint32_t childCount;
    const FilterRow* filters;
    uint32_t filterCount;
    // 0: the factory lists only its children's entries, none of the type itself.
    uint32_t ownEntry;
};

// One connection of a composition, made in table order: from.connectTo(to). An empty instance
// is the composition itself. A range row maps [rangeStart, rangeEnd] of the decoder port `from`
// onto `to`, which sees it from remapStart to remapEnd (repeating when that is shorter). `text`
// is the row as the data writes it (k spelled out).
struct ConnectionRow {
    uint32_t group;
    const char* fromInstance;
    const char* fromPort;
    const char* toInstance;
    const char* toPort;
    uint32_t isRange;
    uint64_t rangeStart;
    uint64_t rangeEnd;
    uint64_t remapStart;
    uint64_t remapEnd;
    const char* text;
};

// The connection rows of a type (count 0 and null when it has none).
const ConnectionRow* connections(const char* typeName, std::size_t& count);

// Every described type, in type-id order.
const TypeRow* types(std::size_t& count);
// Null for an unknown name.
const TypeRow* findType(const char* typeName);
// The filter of that name among parentType's filters, or null.
const FilterRow* findFilter(const char* parentType, const char* filterName);
// The factory block of a type (empty instance name), built on first use and read-only
// afterwards; types that share a parameter table share one parameter array. Null when unknown.
const mfw::SubcomponentInfo* factoryBlock(const char* typeName);
// Adds the filter's entries to `filter` (keys as in the table).
void fillFilter(ParameterFilter& filter, const FilterRow& row);

} // namespace static_descriptions
"""

SOURCE_TAIL = """
const TypeRow* types(std::size_t& count) {
    count = sizeof kTypes / sizeof kTypes[0];
    return kTypes;
}

const TypeRow* findType(const char* typeName) {
    if (!typeName)
        return nullptr;
    // Every factory and filter asks by name: one sorted index, built on first use.
    static const std::vector<const TypeRow*>* byName = [] {
        auto* v = new std::vector<const TypeRow*>;
        for (const TypeRow& t : kTypes)
            v->push_back(&t);
        std::sort(v->begin(), v->end(), [](const TypeRow* a, const TypeRow* b) { return std::strcmp(a->type, b->type) < 0; });
        return v;
    }();
    auto it = std::lower_bound(byName->begin(), byName->end(), typeName,
                               [](const TypeRow* t, const char* name) { return std::strcmp(t->type, name) < 0; });
    return it != byName->end() && std::strcmp((*it)->type, typeName) == 0 ? *it : nullptr;
}

void fillFilter(ParameterFilter& filter, const FilterRow& row) {
    for (uint32_t i = 0; i < row.entryCount; ++i) {
        const FilterEntryRow& e = row.entries[i];
        filter.add(e.key, vrtapi::HUVEParameterInfo_t(e.id, e.name, e.kind, e.text, e.runTime, e.minValue,
                                                      e.maxValue, e.defaultValue, e.defaultText));
    }
}

const FilterRow* findFilter(const char* parentType, const char* filterName) {
    const TypeRow* t = findType(parentType);
    if (!t || !filterName)
        return nullptr;
    for (uint32_t i = 0; i < t->filterCount; ++i)
        if (std::strcmp(t->filters[i].name, filterName) == 0)
            return &t->filters[i];
    return nullptr;
}

namespace {

struct Built {
    std::vector<std::unique_ptr<vrtapi::HUVETargetInfo_t>> targets;
    std::map<const ParameterRow*, std::vector<vrtapi::HUVEParameterInfo_t>> parameters;
    std::map<std::string, mfw::SubcomponentInfo> blocks;
};

Built& built() {
    // Made on first use, so no other initialiser's order matters.
    static Built* b = [] {
        auto* all = new Built;
        for (const TypeRow& t : kTypes) {
            auto& params = all->parameters[t.parameters];
            if (t.parameters && params.empty()) {
                params.reserve(t.parameterCount);
                for (uint32_t i = 0; i < t.parameterCount; ++i) {
                    const ParameterRow& r = t.parameters[i];
                    params.emplace_back(r.id, r.name, r.kind, r.text, r.runTime, r.minValue, r.maxValue,
                                        r.defaultValue, r.defaultText);
                }
            }
            auto target = std::make_unique<vrtapi::HUVETargetInfo_t>(
                0, t.type, "", t.version, t.description, t.category, t.parameterCount, false, 0, "", 0, "");
            mfw::SubcomponentInfo info;
            info.targetInfo = target.get();
            info.parameterCount = t.parameterCount;
            info.parameterInfos = t.parameterCount ? params.data() : nullptr;
            all->targets.push_back(std::move(target));
            all->blocks.emplace(t.type, std::move(info));
        }
        return all;
    }();
    return *b;
}

} // namespace

const mfw::SubcomponentInfo* factoryBlock(const char* typeName) {
    if (!findType(typeName))
        return nullptr;
    Built& b = built();
    auto it = b.blocks.find(typeName);
    return it == b.blocks.end() ? nullptr : &it->second;
}

} // namespace static_descriptions
"""


def source(types):
    by_name = {t["type"]: t for t in types}
    out = ["// Generated from components/descriptions/data by gen_descriptions.py; do not edit.",
           '#include "static_descriptions.h"', "",
           "#include <algorithm>", "#include <cstring>", "#include <map>", "#include <memory>", "#include <string>",
           "#include <vector>", "", '#include "vrtapi/huve_types.h"', "",
           "namespace static_descriptions {", "", "namespace {", "using namespace vrtapi;", ""]
    for t in types:
        sym = symbol(t["type"])
        if t["rows"] and not t["shares"]:
            out.append("constexpr ParameterRow %sParameters[] = {" % sym)
            for r in t["rows"]:
                out.append("    {%d, %s, %s, %s, %s, %s, %s, %d, %s, %d, %s}," % (
                    r["id"], cstr(r["name"]), KINDS[r["kind"]], i64(r["min"]), i64(r["max"]),
                    i64(r["default"]), cstr(r["default_text"]), int(r["runtime"]), cstr(r["text"]), r["bits"],
                    "true" if r["signed"] else "false"))
            out.append("};")
        if t["children"]:
            out.append("constexpr ChildRow %sChildren[] = {" % sym)
            for c in t["children"]:
                out.append("    {%s, %s, %s, %s, %s}," % tuple(cstr(c[k]) for k in ("instance", "type", "creator", "filter",
                                                                          "prefix")))
            out.append("};")
        for k, f in enumerate(t["filters"]):
            if f["entries"]:
                out.append("constexpr FilterEntryRow %sFilter%dEntries[] = {" % (sym, k))
                for e in f["entries"]:
                    out.append("    {%s, 0x%08xu, %s, %s, %s, %s, %s, %s, %d, %s}," % (
                        cstr(e["key"]), e["id"], cstr(e["name"]), KINDS[e["kind"]], i64(e["min"]), i64(e["max"]),
                        i64(e["default"]), cstr(e["default_text"]), int(e["runtime"]), cstr(e["text"])))
                out.append("};")
        if t["connections"]:
            out.append("constexpr ConnectionRow %sConnections[] = {" % sym)
            for c in t["connections"]:
                out.append("    {%d, %s, %s, %s, %s, %d, 0x%xull, 0x%xull, 0x%xull, 0x%xull, %s}," % (
                    c["group"], cstr(c["frm"][0]), cstr(c["frm"][1]), cstr(c["to"][0]), cstr(c["to"][1]),
                    c["range"], c["start"], c["end"], c["remap_start"], c["remap_end"], cstr(c["text"])))
            out.append("};")
        if t["filters"]:
            out.append("constexpr FilterRow %sFilters[] = {" % sym)
            for k, f in enumerate(t["filters"]):
                entries = "%sFilter%dEntries" % (sym, k) if f["entries"] else "nullptr"
                out.append("    {%s, %s, %s, %d}," % (cstr(f["name"]), cstr(f["child"]), entries, len(f["entries"])))
            out.append("};")
    out += ["", "} // namespace", "", "constexpr TypeRow kTypes[] = {"]
    for t in types:
        src = by_name[t["shares"]] if t["shares"] else t
        psym = symbol(src["type"]) + "Parameters" if src["rows"] else "nullptr"
        csym = symbol(t["type"]) + "Children" if t["children"] else "nullptr"
        fsym = symbol(t["type"]) + "Filters" if t["filters"] else "nullptr"
        out.append("    {%s, %d, %s, %s, %s, %s, %d, %s, %d, %s, %d, %d}," % (
            cstr(t["type"]), t["id"], cstr(t["version"]), cstr(t["category"]), cstr(t["description"]),
            psym, len(src["rows"]), csym, len(t["children"]), fsym, len(t["filters"]), int(t["own_entry"])))
    out.append("};")
    out += ["", "const ConnectionRow* connections(const char* typeName, std::size_t& count) {", "    count = 0;"]
    for t in types:
        if t["connections"]:
            sym = symbol(t["type"]) + "Connections"
            out.append("    if (typeName && std::strcmp(typeName, %s) == 0) {" % cstr(t["type"]))
            out.append("        count = sizeof %s / sizeof %s[0];" % (sym, sym))
            out.append("        return %s;" % sym)
            out.append("    }")
    out += ["    return nullptr;", "}"]
    return "\n".join(out) + "\n" + SOURCE_TAIL


def filter_classes(types):
    """Each filter as a class of its name, built with its parent's entries."""
    out = ["", "// The parent types' filters, one class per filter, filled by their constructors.",
           "namespace Quorvel_Top_NMS {"]
    for t in types:
        for f in t["filters"]:
            out.append("class %s : public ParameterFilter {" % f["name"])
            out.append("public:")
            out.append("    %s();" % f["name"])
            out.append("};")
    out.append("} // namespace Quorvel_Top_NMS")
    return "\n".join(out) + "\n"


def filter_constructors(types):
    out = ["", "namespace Quorvel_Top_NMS {"]
    for t in types:
        for f in t["filters"]:
            out.append("%s::%s() {" % (f["name"], f["name"]))
            out.append("    static_descriptions::fillFilter(*this, *static_descriptions::findFilter(%s, %s));" % (
                cstr(t["type"]), cstr(f["name"])))
            out.append("}")
    out.append("} // namespace Quorvel_Top_NMS")
    return "\n".join(out) + "\n"


GENERATED_BASE = 0x10000000


def check_parameter_numbers(types):
    """The generated numbering gives a parameter name one number: a name keeps its id in every
    generated type and no id stands for two names. Rows marked "numbered_apart" are the known
    exceptions (and the parameters of models outside the numbering)."""
    by_name, by_number = {}, {}
    for t in types:
        for r in t["rows"]:
            if r["id"] & 0xF0000000 != GENERATED_BASE or r["apart"]:
                continue
            where = "%s parameter %s" % (t["type"], r["name"])
            seen = by_name.setdefault(r["name"], (r["id"], where))
            if seen[0] != r["id"]:
                fail(where, "id 0x%08x, but %s has 0x%08x" % (r["id"], seen[1], seen[0]))
            seen = by_number.setdefault(r["id"], (r["name"], where))
            if seen[0] != r["name"]:
                fail(where, "id 0x%08x is also %s" % (r["id"], seen[1]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--names", help="type-name-to-id file (descriptions)")
    ap.add_argument("--registers", action="store_true",
                    help="register mode: the inputs are mesh register tables, one file per node kind, "
                         "memory-controller register frames, one file per controller, "
                         "or device tables of byte-register banks, one file per device")
    ap.add_argument("--calls", action="store_true",
                    help="call mode: the inputs are the reconciler's inbound call files and its "
                         "host_tables.json")
    ap.add_argument("--identification", help="identification fields (register mode)")
    ap.add_argument("--schema", default="mesh", choices=("mesh", "smmu"),
                    help="register mode: mesh node tables, or SMMU registers with their enumerations")
    ap.add_argument("--enumerations", help="enumeration file (register mode, smmu schema)")
    ap.add_argument("--out", required=True, help="output directory")
    ap.add_argument("inputs", nargs="+")
    a = ap.parse_args()
    if a.calls:
        import gen_calls
        gen_calls.main(a, sys.modules[__name__])
        return
    if a.registers:
        import gen_registers
        if a.schema == "smmu":
            import gen_registers_smmu
            gen_registers_smmu.main(a, sys.modules[__name__], gen_registers)
        else:
            gen_registers.main(a, sys.modules[__name__])
        return
    if not a.names:
        ap.error("the following arguments are required: --names")
    with open(a.names, encoding="utf-8") as f:
        type_ids = {k: number(v, a.names) for k, v in json.load(f).items()}
    if len(set(type_ids.values())) != len(type_ids):
        fail(a.names, "type ids repeat")
    types = sorted((load_type(p, type_ids) for p in a.inputs), key=lambda t: t["id"])
    by_name = {}
    for t in types:
        if t["type"] in by_name:
            fail(a.names, "type %r described twice" % t["type"])
        by_name[t["type"]] = t
    filter_owner = {}
    for t in types:
        for f in t["filters"]:
            if f["name"] in filter_owner:
                fail(t["type"], "filter %s is also declared by %s" % (f["name"], filter_owner[f["name"]]))
            filter_owner[f["name"]] = t["type"]
    check_parameter_numbers(types)
    for t in types:
        if t["shares"]:
            if t["shares"] not in by_name or by_name[t["shares"]]["shares"]:
                fail(t["type"], "parameters_of must name a type with its own table")
            if t["rows"]:
                fail(t["type"], "a type with parameters_of has no rows of its own")
            t["rows"] = by_name[t["shares"]]["rows"]
    os.makedirs(a.out, exist_ok=True)
    outputs = {"static_descriptions.h": HEADER + filter_classes(types),
               "static_descriptions.cpp": source(types) + filter_constructors(types),
               "static_descriptions_listing.txt": listing(types)}
    for name, text in outputs.items():
        with open(os.path.join(a.out, name), "w", encoding="utf-8") as f:
            f.write(text)

if __name__ == "__main__":
    main()
