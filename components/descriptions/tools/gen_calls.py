"""Call mode of gen_descriptions.py: the reconciler's call tables.

Input: the inbound call files (one per family: "rows" of [type, call, decoder family]) and
host_tables.json (the EGL slot list and its lookup order, the GLES and Vulkan slot rules, the
API name map and the counted call values). Output: reconciler_calls.h, reconciler_calls.cpp and
a listing of every type, slot, map entry and call value.

GLES slot s carries inbound type s + gles_type_offset and is counted as call s + gles_call_offset;
Vulkan slot n carries inbound type n + vk_type_offset. Refused, naming the file and row: a type
outside 1..603, a type given twice or missing, an unknown family, a slot name that disagrees with
its inbound call, a map name without its slot, a call value given twice or outside the counters.

vk_structs.json gives the Vulkan structures that cross between target and host (members with
their kinds, the members reception follows); the host offsets computed from it are asserted
against vulkan_core.h in the generated code, and the 32-bit offsets follow the target's rule
(4-byte pointers, size_t values and dispatchable handles; 8-byte members at 8-byte alignment).
vk_decoding.json gives the Vulkan decoder rows, read by the same interpreter as decoding.json's.

Run through gen_descriptions.py --calls, which lends its number, text and refusal helpers.
"""
import json
import os
import re

FAMILIES = {"service", "egl", "gles20", "gles30", "gles31", "gles32", "eglwl", "ubm", "vk", None}
LAST_TYPE = 603
NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# Entries with no public declaration: held as generic entry points.
UNTYPED = {"wl_egl_window_create", "wl_egl_window_destroy", "__eglVeskGetBuffer",
           "__eglVeskUngetBuffer", "GLES2_GetSetRequestEnumForName", "GLES2_Set"}

base = None  # gen_descriptions, set by main()


def load(path):
    with open(path, encoding="utf-8") as f:
        try:
            return json.load(f)
        except ValueError as e:
            base.fail(path, "not JSON: %s" % e)


def inbound(paths):
    by_type = {}
    for path in paths:
        data = load(path)
        rows = data.get("rows")
        if not isinstance(rows, list):
            base.fail(path, "\"rows\" must be a list")
        for i, row in enumerate(rows):
            where = "%s: row %d" % (path, i)
            if not isinstance(row, list) or len(row) != 3:
                base.fail(where, "a row is [type, call, family]")
            t = base.number(row[0], where)
            name, family = row[1], row[2]
            if not 1 <= t <= LAST_TYPE:
                base.fail(where, "type %d outside 1..%d" % (t, LAST_TYPE))
            if not isinstance(name, str) or not NAME_RE.match(name):
                base.fail(where, "not a call name: %r" % (name,))
            if family not in FAMILIES:
                base.fail(where, "unknown family %r" % (family,))
            if t in by_type:
                base.fail(where, "type %d is also %s" % (t, by_type[t][2]))
            by_type[t] = (name, family, where)
    missing = [t for t in range(1, LAST_TYPE + 1) if t not in by_type]
    if missing:
        base.fail(paths[0], "types without a row: %s" % ", ".join(map(str, missing[:10])))
    return by_type


def tables(path, by_type):
    d = load(path)
    egl = [None if n is None else n for n in d["egl_slots"]]
    if len(egl) != 55:
        base.fail(path, "the EGL record has 55 slots, not %d" % len(egl))
    order = d["egl_lookup_order"]
    named = [i for i, n in enumerate(egl) if n]
    if sorted(order) != named:
        base.fail(path, "egl_lookup_order must name every named EGL slot once")
    warn = set()
    for lo, hi in d["egl_warn_missing"]:
        warn.update(range(lo, hi + 1))
    gles = [None] * d["gles_size"]
    off = d["gles_type_offset"]
    for t in range(d["gles_first_type"], d["gles_last_type"] + 1):
        gles[t - off] = by_type[t][0]
    for s, n in d["gles_extra"].items():
        s = base.number(s, path)
        if gles[s] is not None:
            base.fail(path, "GLES slot %d given twice" % s)
        gles[s] = n
    vk = [None] * d["vk_size"]
    for t in range(d["vk_first_type"], d["vk_last_type"] + 1):
        vk[t - d["vk_type_offset"]] = by_type[t][0]
    slot_of = {}
    for table, slots in (("egl", egl), ("gles", gles), ("vk", vk)):
        for i, n in enumerate(slots):
            if n is None:
                continue
            if (table, n) in slot_of:
                base.fail(path, "%s slot %s named twice" % (table, n))
            slot_of[(table, n)] = i
    name_map = []
    for n in d["name_map_egl"]:
        if ("egl", n) not in slot_of:
            base.fail(path, "map name %s has no EGL slot" % n)
        name_map.append((n, 0, slot_of[("egl", n)]))
    for s in range(d["gles_first_type"] - off, d["gles_last_type"] - off + 1):
        name_map.append((gles[s], 1, s))
    for n in d["name_map_markers"]:
        name_map.append((n, 2, 0))
    if len({n for n, _, _ in name_map}) != len(name_map):
        base.fail(path, "a map name is given twice")
    calls = {}
    count = d["call_count"]

    def call(enum, value, where):
        value = base.number(value, where)
        if not 0 <= value < count:
            base.fail(where, "call value %d outside 0..%d" % (value, count - 1))
        if value in calls.values():
            base.fail(where, "call value %d given twice" % value)
        calls[enum] = value

    # A request whose call value keeps a name other than its function's.
    enums = d.get("target_request_enums", {})
    for n in enums:
        if n not in d["target_requests"]:
            base.fail(path, "target_request_enums names %s, which is no target request" % n)
    for n, v in d["target_requests"].items():
        call(enums.get(n, "CALL_" + n.upper()), v, path + ": target_requests." + n)
    for n, v in d["host_egl_calls"].items():
        if ("egl", n) not in slot_of:
            base.fail(path, "host call %s has no EGL slot" % n)
        call("CALL_HOST_" + n, v, path + ": host_egl_calls." + n)
    for s in range(d["gles_first_type"] - off, d["gles_last_type"] - off + 1):
        call("CALL_HOST_" + gles[s], s + d["gles_call_offset"], path + ": GLES slot %d" % s)
    call("CALL_HOST_GLES_HOOK", d["gles_hook_call"], path + ": gles_hook_call")
    return dict(egl=egl, gles=gles, vk=vk, order=order, direct=set(d["egl_direct"]), warn=warn,
                vk_core_last=d["vk_core_last"], name_map=name_map, calls=calls, count=count, request_enums=enums)


WIDTHS = {"u32": 4, "u64": 8, "b64": 64}
# Forwarded parameter widths: bytes and the C++ type of the member's parameter.
FWD_WIDTHS = {"u8": (1, "uint8_t"), "i32": (4, "int32_t"), "u32": (4, "uint32_t"), "f32": (4, "float"),
              "u64": (8, "uint64_t"), "ubm36": (36, "ubm_param")}
CPP_WORDS = {"and", "or", "not", "xor", "bitand", "bitor", "compl", "new", "delete", "default", "register",
             "template", "typename", "this", "class", "struct", "union", "enum", "int", "float", "char", "bool"}


def forwarding_members(path, by_type):
    d = load(path)
    out, seen = [], set()
    for i, row in enumerate(d.get("members", [])):
        where = "%s: member %d" % (path, i)
        if not isinstance(row, list) or len(row) != 4:
            base.fail(where, "a member is [id, member, call, parameters]")
        mid, member, call, fields = row
        mid = base.number(mid, where)
        if mid in seen or not (1 <= mid <= 435 or mid == 437):
            base.fail(where, "member id %d outside 1..435 and 437, or given twice" % mid)
        seen.add(mid)
        if not NAME_RE.match(member):
            base.fail(where, "not a member name: %r" % (member,))
        if mid <= 435:
            inbound = by_type.get(mid + 7)
            if call is not None and (inbound is None or inbound[0] != call):
                base.fail(where, "forwarding id %d is not inbound type %d - 7 (%s)" % (mid, mid + 7, call))
        for f in fields:
            if not (isinstance(f, list) and len(f) == 2 and NAME_RE.match(f[0]) and f[1] in FWD_WIDTHS):
                base.fail(where, "a parameter is [name, one of %s]" % ", ".join(FWD_WIDTHS))
        family = "query" if mid == 437 else "gles" if 50 <= mid <= 432 else "egl"
        error = mid not in (14, 110, 437)
        out.append(dict(id=mid, member=member, fields=[tuple(f) for f in fields], family=family, error=error,
                        unsigned_error=family == "gles" or mid == 435))
    missing = [m for m in list(range(1, 436)) + [437] if m not in seen] if out else []
    if missing:
        base.fail(path, "members without a row: %s" % ", ".join(map(str, missing[:10])))
    return out


def forwarding_code(members):
    h = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.",
         "#pragma once", "", "#include <cstdint>", "", "#include \"reconciler/os.h\"", "",
         "// The target window system's surface parameters, passed through whole.",
         "struct ubm_param {", "    uint8_t bytes[36];", "};", "",
         "namespace recon::calls {",
         "enum class ForwardFamily : uint8_t { Egl, Gles, Query };",
         "struct ForwardRow {", "    uint32_t id;", "    const char* member;", "    ForwardFamily family;",
         "    bool hasErrorDestination;", "    uint32_t size;", "};",
         "constexpr int kForwardCount = %d;" % len(members),
         "extern const ForwardRow kForwardRows[kForwardCount];", "} // namespace recon::calls", "",
         "namespace recon {",
         "// Sends member `index` with its fields (each the address of a value of its width).",
         "void forwardCall(int index, int pid, uint64_t tid, const void* const* fields, const uint8_t* widths,",
         "                 int count, void* result, uint32_t resultSize, void* error);",
         "} // namespace recon", ""]
    c = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.",
         "#include \"reconciler_forwarding.h\"", "", "namespace recon::calls {",
         "const ForwardRow kForwardRows[kForwardCount] = {"]
    fam = {"egl": "ForwardFamily::Egl", "gles": "ForwardFamily::Gles", "query": "ForwardFamily::Query"}
    for m in members:
        size = 20 + sum(FWD_WIDTHS[w][0] for _, w in m["fields"])
        c.append("    {%d, %s, %s, %s, %d}," % (m["id"], base.cstr(m["member"]), fam[m["family"]],
                                               "true" if m["error"] else "false", size))
    c += ["};", "} // namespace recon::calls", ""]
    for index, m in enumerate(members):
        params = []
        for k, (n, w) in enumerate(m["fields"]):
            name = n if n not in CPP_WORDS else n + "_"
            params.append("%s %s" % (FWD_WIDTHS[w][1], name))
        params += ["void* result", "uint32_t result_size"]
        if m["error"]:
            params.append("%s* error" % ("uint32_t" if m["unsigned_error"] else "int32_t"))
        names = [n if n not in CPP_WORDS else n + "_" for n, _ in m["fields"]]
        sig = "void reconciler_shim_dispatch_%s_call(int pid, uint64_t tid, %s)" % (m["member"], ", ".join(params))
        h.append("RECON_EXPORT " + sig + ";")
        c.append(sig + " {")
        if names:
            c.append("    const void* fields[] = {%s};" % ", ".join("&" + n for n in names))
            c.append("    static const uint8_t widths[] = {%s};" % ", ".join(str(FWD_WIDTHS[w][0]) for _, w in m["fields"]))
            c.append("    recon::forwardCall(%d, pid, tid, fields, widths, %d, result, result_size, %s);" % (
                index, len(names), "error" if m["error"] else "nullptr"))
        else:
            c.append("    recon::forwardCall(%d, pid, tid, nullptr, nullptr, 0, result, result_size, %s);" % (
                index, "error" if m["error"] else "nullptr"))
        c.append("}")
    h.append("")
    c.append("")
    return h, c


def shim_requests(path, calls, enums):
    d = load(path)
    rows, seen = [], set()
    kinds = {v: k for k, v in calls.items()}
    for i, row in enumerate(d.get("requests", [])):
        where = "%s: request %d" % (path, i)
        if not isinstance(row, list) or len(row) != 7:
            base.fail(where, "a request is [id, name, kind, fields, result, no-channel, size]")
        rid, name, kind, fields, result, nochannel, declared = row
        rid = base.number(rid, where)
        if not 438 <= rid <= 471 or rid in seen:
            base.fail(where, "request id %d outside 438..471 or given twice" % rid)
        seen.add(rid)
        if kind is not None:
            kind = base.number(kind, where)
            if kinds.get(kind) != enums.get(name, "CALL_" + name.upper()):
                base.fail(where, "kind %d is not the call value of %s" % (kind, name))
        if len(fields) > 6 or any(f not in WIDTHS for f in fields):
            base.fail(where, "fields are up to six of %s" % ", ".join(WIDTHS))
        if not 0 <= base.number(result, where) <= 255:
            base.fail(where, "an answer carries 0 to 255 bytes")
        if nochannel not in ("fatal", "quiet"):
            base.fail(where, "without a channel: fatal or quiet")
        rows.append(dict(id=rid, name=name, kind=-1 if kind is None else kind, fields=[WIDTHS[f] for f in fields],
                         result=result, fatal=nochannel == "fatal", declared=base.number(declared or 0, where)))
    return rows


# Decoded field widths: the interpreter's kind and the bytes on the wire.
DECODE_WIDTHS = {"1": ("U8", 1), "4": ("U32", 4), "f4": ("F32", 4), "8": ("U64", 8), "36": ("Block36", 36)}
# Trailer rules and the values each takes after its name.
TRAILER_RULES = {"always": 0, "fixed": 1, "count": 2, "countptr": 3, "name": 1, "string": 0, "length": 0, "rest": 0,
                 "strings": 1, "binary": 0, "infolog": 0, "resname": 1, "resiv": 3}
MAX_DECODED_FIELDS = 16
# Rows whose wire fields differ from the forwarded parameters by design: the wait control of the
# client wait, the frame-buffer fields of the swap, the window system's leading word.
WIDTH_EXCEPTIONS = {6, 28, 213, 442}
EGL_SUCCESS = 0x3000


def decoding(path, by_type, members):
    d = load(path)
    forwarded = {m["id"] + 7: m for m in members}
    rows, seen, decoders, handlers = [], set(), set(), set()
    for i, row in enumerate(d.get("decoders", [])):
        where = "%s: decoder %d" % (path, i)
        if not isinstance(row, list) or len(row) != 7:
            base.fail(where, "a decoder is [type, decoder, handler, fields, result, error word, trailer]")
        t, decoder, handler, fields, result, error, trailer = row
        t = base.number(t, where)
        if t not in by_type or by_type[t][1] not in ("egl", "gles20", "gles30", "gles31", "gles32", "eglwl", "ubm"):
            base.fail(where, "type %d is not an EGL, GLES or window-system call" % t)
        if t in seen:
            base.fail(where, "type %d decoded twice" % t)
        seen.add(t)
        for n in (decoder, handler):
            if not isinstance(n, str) or not NAME_RE.match(n):
                base.fail(where, "not a name: %r" % (n,))
        if not decoder.startswith(by_type[t][1] + "_"):
            base.fail(where, "decoder %s does not begin with its family %s_" % (decoder, by_type[t][1]))
        if decoder in decoders:
            base.fail(where, "decoder %s given twice" % decoder)
        decoders.add(decoder)
        # The handler table has one row, and one typed signature, per handler.
        if handler in handlers:
            base.fail(where, "handler %s given twice" % handler)
        handlers.add(handler)
        parsed = []
        for f in fields.split():
            name, _, w = f.partition(":")
            if not NAME_RE.match(name) or w not in DECODE_WIDTHS:
                base.fail(where, "a field is name:width with width one of %s" % ", ".join(DECODE_WIDTHS))
            parsed.append((name, w))
        if len(parsed) > MAX_DECODED_FIELDS:
            base.fail(where, "more than %d fields" % MAX_DECODED_FIELDS)
        if result not in (0, 1, 4, 8):
            base.fail(where, "a result word has 0, 1, 4 or 8 bytes")
        names = [n for n, _ in parsed]
        rule, count, pointer, extra, element = "none", -1, -1, -1, 0

        def field(n, wide=False):
            if n not in names or (wide and parsed[names.index(n)][1] != "8"):
                base.fail(where, "trailer field %s is not %sa field" % (n, "an 8-byte " if wide else ""))
            return names.index(n)
        if trailer is not None:
            if not isinstance(trailer, list) or not trailer or trailer[0] not in TRAILER_RULES:
                base.fail(where, "unknown trailer rule %r" % (trailer,))
            rule = trailer[0]
            args = trailer[1:]
            want = TRAILER_RULES[rule]
            if len(args) != want:
                base.fail(where, "trailer rule %s takes %d values" % (rule, want))
            if rule == "fixed":
                element = base.number(args[0], where)
            elif rule in ("count", "countptr"):
                if args[0] not in names:
                    base.fail(where, "trailer count field %s is not a field" % args[0])
                count = names.index(args[0])
                if rule == "countptr":
                    if args[1] not in names or parsed[names.index(args[1])][1] != "8":
                        base.fail(where, "trailer pointer field %s is not an 8-byte field" % args[1])
                    pointer = names.index(args[1])
                element = base.number(args[-1], where)
            elif rule == "name":
                if args[0] not in names or parsed[names.index(args[0])][1] != "8":
                    base.fail(where, "trailer name field %s is not an 8-byte field" % args[0])
                pointer = names.index(args[0])
            elif rule == "strings":
                count = field(args[0])
            elif rule == "resname":
                pointer = field(args[0], True)
            elif rule == "resiv":
                count, pointer, extra = field(args[0]), field(args[1], True), field(args[2])
        fwd = forwarded.get(t)
        if fwd is not None and t not in WIDTH_EXCEPTIONS:
            ours = [DECODE_WIDTHS[w][1] for _, w in parsed]
            theirs = [FWD_WIDTHS[w][0] for _, w in fwd["fields"]]
            if ours != theirs:
                base.fail(where, "field widths %s differ from forwarded member %d (%s)" % (ours, fwd["id"], theirs))
        family = by_type[t][1]
        rows.append(dict(type=t, decoder=decoder, handler=handler, fields=parsed, result=result, error=bool(error),
                         default_error=EGL_SUCCESS if family in ("egl", "eglwl") else 0, rule=rule, count=count,
                         pointer=pointer, extra=extra, element=element))
    gl = [t for t, (_, fam, _) in sorted(by_type.items()) if fam in ("egl", "gles20", "gles30", "gles31", "gles32",
                                                                     "eglwl", "ubm")]
    missing = [t for t in gl if t not in seen]
    if rows and missing:
        base.fail(path, "EGL and GLES types without a decoder: %s" % ", ".join(map(str, missing[:10])))
    rows.sort(key=lambda r: r["type"])
    return rows


def decoding_code(rows):
    c = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.",
         "#include \"reconciler/gl_decode.h\"", "", "namespace recon::calls {", ""]
    for i, r in enumerate(rows):
        kinds = VK_FIXED if r.get("vk") else DECODE_WIDTHS
        c.append("static const DecodeField kFields%d[] = {%s};" % (i, ", ".join(
            "{%s, FieldKind::%s}" % (base.cstr(n), kinds[w][0]) for n, w in r["fields"]) or "{nullptr, FieldKind::U8}"))
    c += vk_items_code(rows)
    c.append("const DecodeRow kDecodeRows[kDecodeCount] = {")
    rule = {"none": "None", "always": "Always", "fixed": "Fixed", "count": "Count", "countptr": "CountPointer",
            "name": "Name", "string": "String", "length": "Length", "rest": "Rest", "strings": "Strings",
            "binary": "Binary", "infolog": "InfoLog", "resname": "ResourceName", "resiv": "ResourceIv",
            "vulkan": "Vulkan"}
    for i, r in enumerate(rows):
        items = r.get("items") or []
        c.append("    {%d, %s, %s, kFields%d, %d, %d, %s, 0x%x, TrailerRule::%s, %d, %d, %d, %d, %s, %d}," % (
            r["type"], base.cstr(r["decoder"]), base.cstr(r["handler"]), i, len(r["fields"]), r["result"],
            "true" if r["error"] else "false", r["default_error"], rule[r["rule"]], r["count"], r["pointer"],
            r["extra"], r["element"], "kItems%d" % i if items else "nullptr", len(items)))
    c += ["};", "} // namespace recon::calls", "", "using recon::calls::kDecodeRows;", ""]
    for i, r in enumerate(rows):
        c.append("void _reconciler_inbound_traffic_%s(int pid, uint64_t tid, const uint8_t* m, uint32_t n) { "
                 "recon::decodeGlCall(kDecodeRows[%d], pid, tid, m, n); }" % (r["decoder"], i))
    c += ["", "namespace recon::calls {", "const reconciler_decoder kGlDecoderByType[%d] = {" % (LAST_TYPE + 1)]
    by = {r["type"]: r["decoder"] for r in rows}
    for t in range(0, LAST_TYPE + 1):
        c.append("    %s," % ("&_reconciler_inbound_traffic_" + by[t] if t in by else "nullptr"))
    c += ["};", "} // namespace recon::calls", ""]
    h = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.", "#pragma once", "",
         "#include <cstdint>", "", "namespace recon::calls {", "constexpr int kDecodeCount = %d;" % len(rows),
         "constexpr int kMaxDecodedFields = %d;" % MAX_DECODED_FIELDS, "} // namespace recon::calls", ""]
    for r in rows:
        h.append("void _reconciler_inbound_traffic_%s(int pid, uint64_t tid, const uint8_t* message, uint32_t length);"
                 % r["decoder"])
    h.append("")
    return h, c


# The handler's own C++ type of each decoded width, and the trailers each rule hands over.
ADAPTOR_TYPES = {"1": "uint8_t", "4": "uint32_t", "f4": "float", "8": "uint64_t", "36": "const uint8_t*"}
ADAPTOR_TRAILERS = {"none": [], "binary": ["length", "format", "binary"], "infolog": ["length", "text"],
                    "resname": ["length", "name"], "resiv": ["props", "length", "params"]}
CXX_KEYWORDS = {"call", "int", "float", "char", "bool", "double", "long", "short", "unsigned", "signed", "void",
                "const", "new", "delete", "class", "struct", "template", "this", "operator", "default", "register"}


def adaptor_params(r):
    """The typed handler's parameters after the call itself: the fields in order, then the trailers."""
    params = []
    for n, w in r["fields"]:
        params.append((ADAPTOR_TYPES[w], n + "_" if n in CXX_KEYWORDS else n))
    for t in ADAPTOR_TRAILERS.get(r["rule"], ["data"]):
        params.append(("GlBytes", t + "_bytes"))
    return params


def handlers_code(rows):
    """The typed handler of each row, its adaptor and the handler table that names them."""
    h = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.", "#pragma once", "",
         "// Included by reconciler/gl_decode.h once GlCall is known.", "namespace recon::handlers {", ""]
    for i, r in enumerate(rows):
        sig = ", ".join(["const GlCall& call"] + ["%s %s" % p for p in
                                                  (vk_adaptor_params(r) if r.get("vk") else adaptor_params(r))])
        h.append("using %s_fn = void (*)(%s);" % (r["handler"], sig))
        h.append("constexpr int k_%s = %d;" % (r["handler"], i))
    h += ["", "template <int Row> struct Typed;"]
    for i, r in enumerate(rows):
        h.append("template <> struct Typed<%d> { using Fn = %s_fn; };" % (i, r["handler"]))
    h += ["", "} // namespace recon::handlers", ""]
    c = ["", "// The adaptors: each takes its row's decoded call apart into the typed handler's arguments.",
         "namespace {", "using recon::GlBytes;", "using recon::GlCall;", ""]
    for i, r in enumerate(rows):
        if r.get("vk"):
            c.append("void adapt_%s(const GlCall& c, recon::calls::TypedFn f) { "
                     "reinterpret_cast<recon::handlers::%s_fn>(f)(%s); }" % (r["handler"], r["handler"],
                                                                            ", ".join(vk_adaptor_args(r))))
            continue
        args = ["c"]
        for k, (n, w) in enumerate(r["fields"]):
            if w == "f4":
                args.append("c.f32(%d)" % k)
            elif w == "36":
                args.append("c.block(%d)" % k)
            else:
                args.append("%s(c.field[%d])" % (ADAPTOR_TYPES[w], k))
        for k, _ in enumerate(ADAPTOR_TRAILERS.get(r["rule"], ["data"])):
            args.append("GlBytes{c.trailer[%d], c.trailerBytes[%d]}" % (k, k))
        c.append("void adapt_%s(const GlCall& c, recon::calls::TypedFn f) { "
                 "reinterpret_cast<recon::handlers::%s_fn>(f)(%s); }" % (r["handler"], r["handler"], ", ".join(args)))
    c += ["} // namespace", "", "namespace recon::calls {", "const HandlerRow kHandlerRows[kDecodeCount] = {"]
    for r in rows:
        c.append("    {%s, &adapt_%s}," % (base.cstr(r["handler"]), r["handler"]))
    c += ["};", "} // namespace recon::calls", ""]
    c += exported_handlers_code(rows)
    return h, c


# Handlers already exported under their own names, with their own bodies.
OWN_EXPORTS = {"gles20_glBindTexture"}


RESULT_TYPES = {1: "uint8_t", 4: "uint32_t", 8: "uint64_t"}


def exported_params(r):
    """An exported EGL or GLES handler's C parameters: process and thread id, the fields in order, each
    trailer as its address and size, the target's result with its width where the row carries one,
    last its error where the row carries one."""
    params = [("int", "pid"), ("uint64_t", "tid")]
    for n, w in r["fields"]:
        params.append((ADAPTOR_TYPES[w], n + "_" if n in CXX_KEYWORDS else n))
    for t in ADAPTOR_TRAILERS.get(r["rule"], ["data"]):
        params += [("const uint8_t*", t + "_copy"), ("uint64_t", t + "_copy_size")]
    if r["result"]:
        params.append((RESULT_TYPES[r["result"]], "target_result"))
    if r["error"]:
        params.append(("uint32_t", "target_error"))
    return params


def exported_handlers_code(rows):
    """Every EGL and GLES handler under its plain name: the call it makes is the one its decoder makes."""
    c = ["// The EGL and GLES handlers under their plain names, each running its row's handler as its",
         "// decoder does.",
         "extern \"C\" {"]
    for i, r in enumerate(rows):
        if r.get("vk") or not r["handler"].startswith(("gles", "egl_")) or r["handler"] in OWN_EXPORTS:
            continue
        params = exported_params(r)
        body = ["recon::GlCall c{};", "c.pid = pid;", "c.tid = tid;"]
        for k, (n, w) in enumerate(r["fields"]):
            name = n + "_" if n in CXX_KEYWORDS else n
            if w == "f4":
                body.append("memcpy(&c.field[%d], &%s, 4);" % (k, name))
            elif w == "36":
                body.append("c.field[%d] = uint64_t(uintptr_t(%s));" % (k, name))
            else:
                body.append("c.field[%d] = %s;" % (k, name))
        for k, t in enumerate(ADAPTOR_TRAILERS.get(r["rule"], ["data"])):
            body.append("c.trailer[%d] = %s_copy;" % (k, t))
            body.append("c.trailerBytes[%d] = %s_copy ? %s_copy_size : 0;" % (k, t, t))
        if r["result"]:
            body.append("c.result = target_result;")
        body.append("c.error = %s;" % ("target_error" if r["error"] else "0x%x" % r["default_error"]))
        body.append("recon::runGlHandler(%d, c);" % i)
        c.append("__attribute__((visibility(\"default\"))) void %s(%s) {" % (
            r["handler"], ", ".join("%s %s" % p for p in params)))
        c += ["    " + b for b in body]
        c.append("}")
    c += ["} // extern \"C\"", ""]
    return c


def handlers_listing(rows):
    return ["handler %d %s adaptor adapt_%s (%s)" % (
        r["type"], r["handler"], r["handler"],
        ", ".join("%s %s" % p for p in (vk_adaptor_params(r) if r.get("vk") else adaptor_params(r))) or "-")
        for r in rows]


def decoding_listing(rows):
    out = []
    for r in rows:
        if r.get("vk"):
            out.append(vk_decoding_listing(r))
            continue
        at, parts = 20, []
        for n, w in r["fields"]:
            parts.append("%d:%s:%s" % (at, n, w))
            at += DECODE_WIDTHS[w][1]
        trailer = r["rule"]
        if r["count"] >= 0:
            trailer += " count=%s" % r["fields"][r["count"]][0]
        if r["pointer"] >= 0:
            trailer += " pointer=%s" % r["fields"][r["pointer"]][0]
        if r["extra"] >= 0:
            trailer += " size=%s" % r["fields"][r["extra"]][0]
        if r["element"]:
            trailer += " bytes=%d" % r["element"]
        out.append("decode %d %s %s args %d result %d error %s default 0x%x trailer %s fields %s" % (
            r["type"], r["decoder"], r["handler"], at - 20, r["result"], "yes" if r["error"] else "no",
            r["default_error"], trailer, " ".join(parts) or "-"))
    return out


# Host argument kinds of the fixed-function rows, with the decoded width each takes.
STATE_KINDS = {"u32": "4", "i32": "4", "f32": "f4", "u8": "1"}
STATE_FATAL = {"acquire": "Acquire", "retrieve": "Retrieve", "none": "None"}


def fixed_state(path, decoders):
    """The fixed-function setters: each names a decoded handler and passes its fields, in order,
    to the host call of its name."""
    d = load(path)
    by_handler = {r["handler"]: r for r in decoders}
    rows, seen = [], set()
    for i, row in enumerate(d.get("rows", [])):
        where = "%s: row %d" % (path, i)
        if not isinstance(row, list) or len(row) != 6:
            base.fail(where, "a row is [handler, host call, argument kinds, record, failure, fatal]")
        handler, call, kinds, rec, failure, fatal = row
        if handler not in by_handler:
            base.fail(where, "no decoder has the handler %r" % (handler,))
        if handler in seen:
            base.fail(where, "handler %s given twice" % handler)
        seen.add(handler)
        for n in [call] + ([rec] if rec is not None else []):
            if not isinstance(n, str) or not NAME_RE.match(n):
                base.fail(where, "not a name: %r" % (n,))
        if failure is not None and not isinstance(failure, str):
            base.fail(where, "a failure text is a string or null")
        if fatal not in STATE_FATAL:
            base.fail(where, "missing context data is one of %s" % ", ".join(STATE_FATAL))
        kinds = kinds.split()
        fields = by_handler[handler]["fields"]
        if len(kinds) != len(fields):
            base.fail(where, "%d argument kinds for %d decoded fields" % (len(kinds), len(fields)))
        for k, (name, w) in zip(kinds, fields):
            if STATE_KINDS.get(k) != w:
                base.fail(where, "argument kind %s does not fit field %s of width %s" % (k, name, w))
        rows.append(dict(handler=handler, call=call, kinds=kinds, record=rec, failure=failure, fatal=fatal))
    return rows


def fixed_state_code(rows):
    c = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.",
         "// STATE_ROW(handler, host call, (arguments), record routine, failure text, missing context data)"]
    for r in rows:
        args = ", ".join("c.%s(%d)" % (k, i) for i, k in enumerate(r["kinds"]))
        c.append("STATE_ROW(%s, %s, (%s), %s, %s, %s)" % (
            base.cstr(r["handler"]), r["call"], args, r["record"] or "nullptr",
            base.cstr(r["failure"]) if r["failure"] is not None else "nullptr", STATE_FATAL[r["fatal"]]))
    c.append("")
    return c


def fixed_state_listing(rows):
    return ["state %s %s args %s record %s fatal %s failure %s" % (
        r["handler"], r["call"], " ".join(r["kinds"]) or "-", r["record"] or "-", r["fatal"],
        "yes" if r["failure"] is not None else "no") for r in rows]



# --- Vulkan: the structure table and the decoder rows -----------------------------------------

# Member kinds: (host size, host alignment, 32-bit size, 32-bit alignment, C++ enumerator).
VK_KINDS = {"u32": (4, 4, 4, 4, "Word"), "u64": (8, 8, 8, 8, "Quad"), "h": (8, 8, 8, 8, "Handle"),
            "d": (8, 8, 4, 4, "Dispatch"), "ptr": (8, 8, 4, 4, "Pointer"), "size": (8, 8, 4, 4, "Size"),
            "bytes": (1, 1, 1, 1, "Bytes"), "clear": (16, 4, 16, 4, "Clear"), "struct": (0, 0, 0, 0, "Struct")}
VK_FOLLOW = {"string": 0, "one": 1, "embedded": 1, "array": 2, "inplace": 2, "dhandles": 1, "bytes": 1,
             "strings": 1, "samplemask": 1, "nativebuffer": 1, "single": 2}
# The object manager's kind of each non-dispatchable handle type.
VK_HANDLE_KINDS = {"VkBuffer": "kVkBuffer", "VkBufferView": "kVkBufferView", "VkCommandPool": "kVkCommandPool",
                   "VkDebugReportCallbackEXT": "kVkDebugReportCallback", "VkDescriptorPool": "kVkDescriptorPool",
                   "VkDescriptorSet": "kVkDescriptorSet", "VkDescriptorSetLayout": "kVkDescriptorSetLayout",
                   "VkDeviceMemory": "kVkDeviceMemory", "VkDisplayKHR": "kVkDisplay",
                   "VkDisplayModeKHR": "kVkDisplayMode", "VkEvent": "kVkEvent", "VkFence": "kVkFence",
                   "VkFramebuffer": "kVkFramebuffer", "VkImage": "kVkImage", "VkImageView": "kVkImageView",
                   "VkPipeline": "kVkPipeline", "VkPipelineCache": "kVkPipelineCache",
                   "VkPipelineLayout": "kVkPipelineLayout", "VkQueryPool": "kVkQueryPool",
                   "VkRenderPass": "kVkRenderPass", "VkSampler": "kVkSampler", "VkSemaphore": "kVkSemaphore",
                   "VkShaderModule": "kVkShaderModule", "VkSurfaceKHR": "kVkSurface",
                   "VkSwapchainKHR": "kVkSwapchain"}
VK_FOLLOW_ENUM = {"string": "String", "one": "One", "embedded": "Embedded", "array": "Array", "inplace": "InPlace",
                  "dhandles": "DispatchHandles", "bytes": "Data", "strings": "Strings", "samplemask": "SampleMask",
                  "nativebuffer": "NativeBuffer", "single": "Single"}


def vk_structs(path):
    d = load(path)
    raw = d.get("structures")
    if not isinstance(raw, list):
        base.fail(path, "\"structures\" must be a list")
    by_name = {}
    for i, s in enumerate(raw):
        where = "%s: structure %d" % (path, i)
        name = s.get("name")
        if not isinstance(name, str) or not NAME_RE.match(name) or name in by_name:
            base.fail(where, "a structure needs a name of its own, not %r" % (name,))
        members = []
        for m in s.get("members", []):
            parts = m.split()
            if len(parts) < 2 or parts[1] not in VK_KINDS or not NAME_RE.match(parts[0]):
                base.fail(where, "a member is 'name kind [type] [count]', not %r" % m)
            mname, kind, rest = parts[0], parts[1], parts[2:]
            ty = rest.pop(0) if kind in ("struct", "h", "d") and rest and not rest[0].isdigit() else None
            if kind == "struct" and ty is None:
                base.fail(where, "embedded member %s names no type" % mname)
            count = base.number(rest[0], where) if rest else 1
            if len(rest) > 1 or count < 1:
                base.fail(where, "member %r" % m)
            members.append(dict(name=mname, kind=kind, type=ty, count=count))
        by_name[name] = dict(name=name, members=members, follow_raw=s.get("follow", []), where=where)
    order = sorted(by_name)
    index = {n: i for i, n in enumerate(order)}
    memo = {}

    def layout(name, wide, depth=0):
        if (name, wide) in memo:
            return memo[(name, wide)]
        if depth > 8 or name not in by_name:
            base.fail(path, "embedded structure %s is not in the table" % name)
        off, align, offs = 0, 1, []
        for m in by_name[name]["members"]:
            if m["kind"] == "struct":
                size, al, _ = layout(m["type"], wide, depth + 1)
            else:
                hs, ha, ts, ta, _ = VK_KINDS[m["kind"]]
                size, al = (hs, ha) if wide else (ts, ta)
            off = (off + al - 1) // al * al
            offs.append((off, size))
            off += size * m["count"]
            align = max(align, al)
        memo[(name, wide)] = ((off + align - 1) // align * align, align, offs)
        return memo[(name, wide)]

    out = []
    for n in order:
        s = by_name[n]
        hsize, _, hoffs = layout(n, True)
        tsize, _, toffs = layout(n, False)
        names = [m["name"] for m in s["members"]]
        follow = []
        for f in s["follow_raw"]:
            parts = f.split()
            if len(parts) < 2 or parts[1] not in VK_FOLLOW or parts[0] not in names:
                base.fail(s["where"], "a followed member is 'member form ...', not %r" % f)
            form, args = parts[1], parts[2:]
            handle = None
            if form == "inplace" and len(args) == 3:
                handle = args.pop()
                if handle not in VK_HANDLE_KINDS or args[0] != "8":
                    base.fail(s["where"], "%s: an in-place array of handles names one of 8 bytes" % f)
            if len(args) != VK_FOLLOW[form]:
                base.fail(s["where"], "form %s takes %d values: %r" % (form, VK_FOLLOW[form], f))
            member = names.index(parts[0])
            mk = s["members"][member]["kind"]
            ty, count, element = None, -1, 0
            if form in ("one", "embedded", "array", "nativebuffer"):
                ty = args[0]
                if ty not in by_name:
                    base.fail(s["where"], "%s names %s, which is not in the table" % (f, ty))
            if form in ("array", "dhandles", "bytes", "strings", "samplemask", "inplace", "single"):
                cname = args[-1]
                if cname not in names or s["members"][names.index(cname)]["kind"] not in ("u32", "size"):
                    base.fail(s["where"], "%s: count member %s is not a 4-byte value or size_t" % (f, cname))
                count = names.index(cname)
            if form == "inplace":
                element = base.number(args[0], s["where"])
                if element not in (4, 8, 16):
                    base.fail(s["where"], "%s: in-place elements take 4, 8 or 16 bytes" % f)
            if form == "single":
                element = base.number(args[0], s["where"])
                if element not in (4, 8):
                    base.fail(s["where"], "%s: a single element takes 4 or 8 bytes" % f)
            if (form == "embedded") != (mk == "struct") or (form != "embedded" and mk != "ptr"):
                base.fail(s["where"], "%s does not fit member kind %s" % (f, mk))
            follow.append(dict(member=member, form=form, type=ty, count=count, element=element, handle=handle))
        # Reception clears pNext, but where it receives the native buffer behind it.
        pnext = hoffs[names.index("pNext")][0] if "pNext" in names else -1
        if any(f["form"] == "nativebuffer" for f in follow):
            pnext = -1
        out.append(dict(name=n, host=hsize, target=tsize, members=s["members"], hoffs=hoffs, toffs=toffs,
                        follow=follow, pnext=pnext))
    for s in out:
        for m in s["members"]:
            if m["kind"] == "h" and m["type"] not in VK_HANDLE_KINDS:
                base.fail(path, "%s.%s: handle type %s has no kind" % (s["name"], m["name"], m["type"]))
            m["index"] = (index.get(m["type"], -1) if m["kind"] == "struct" else
                          VK_HANDLE_KINDS[m["type"]] if m["kind"] == "h" else -1)
        for f in s["follow"]:
            f["index"] = index[f["type"]] if f["type"] else VK_HANDLE_KINDS[f["handle"]] if f["handle"] else -1
    return out


# A member's C type in a 32-bit target's layout, and how many the member holds.
VK_TYPES32 = {"u32": "uint32_t", "u64": "uint64_t", "h": "uint64_t", "d": "uint32_t", "ptr": "uint32_t",
              "size": "uint32_t", "bytes": "uint8_t"}


def vk_layouts32(structs):
    """Each structure's 32-bit target layout, named after it with 32 appended; embedded ones first."""
    by_name = {s["name"]: s for s in structs}
    out, done = ["// The structures in a 32-bit target's layout: pointers, size_t values and dispatchable",
                 "// handles in 4 bytes, 64-bit members 8-byte aligned."], set()

    def emit(s):
        if s["name"] in done:
            return
        done.add(s["name"])
        for m in s["members"]:
            if m["kind"] == "struct":
                emit(by_name[m["type"]])
        out.append("struct %s32 {" % s["name"])
        for m in s["members"]:
            if m["kind"] == "struct":
                ty, count = m["type"] + "32", m["count"]
            elif m["kind"] == "clear":
                ty, count = "uint32_t", 4 * m["count"]
            else:
                ty, count = VK_TYPES32[m["kind"]], m["count"]
            out.append("    %s %s%s;" % (ty, m["name"], "[%d]" % count if count > 1 else ""))
        out.append("};")
        out.append("static_assert(sizeof(%s32) == %d, \"%s32\");" % (s["name"], s["target"], s["name"]))

    for s in structs:
        emit(s)
    return out + [""]


def vk_structs_code(structs):
    h = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.", "#pragma once", "",
         "#include <cstdint>", "", "namespace recon::vk {", "",
         "constexpr int kStructCount = %d;" % len(structs), "enum StructId : int16_t {"]
    for i, s in enumerate(structs):
        h.append("    k%s = %d," % (s["name"], i))
    h += ["};", "", "struct Reception;", "} // namespace recon::vk", ""]
    h += vk_layouts32(structs)
    h += [
          "struct _reconciler_object_manager_data_vk_device;", "",
          "// Each structure's own routines: reception from a message (Reception: the message, the target's",
          "// width and the scratch room), unpacking a 32-bit target's layout (the 32-bit size is the",
          "// result), packing for a 32-bit target, and the handles' translation in place (true when",
          "// every one had its host handle)."]
    for s_ in structs:
        n = s_["name"]
        h.append("uint64_t receive_%s(recon::vk::Reception& r, void** location, uint64_t at, bool present);" % n)
        h.append("uint32_t unpack_%s(const void* source, void* destination);" % n)
        h.append("void pack_%s(void* destination, const void* source);" % n)
        h.append("bool prepare_host_%s(_reconciler_object_manager_data_vk_device* device, void** structure);" % n)
    h += ["", "namespace recon::vk {",
          "// The routines of each structure, by its id.",
          "struct StructRoutines {",
          "    uint64_t (*receive)(Reception& r, void** location, uint64_t at, bool present);",
          "    uint32_t (*unpack)(const void* source, void* destination);",
          "    void (*pack)(void* destination, const void* source);",
          "    bool (*prepare)(_reconciler_object_manager_data_vk_device* device, void** structure);",
          "};",
          "extern const StructRoutines kStructRoutines[kStructCount];",
          "} // namespace recon::vk", ""]
    c = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.",
         "#include <cstddef>", "", "#include <vulkan/vulkan_core.h>", "", "#include \"reconciler/vk_layouts.h\"",
         "#include \"reconciler/vk_native_buffer.h\"", "#include \"reconciler/vk_objects.h\"", "",
         "// The host offsets the table was computed with are the header's own.", ""]
    for s in structs:
        c.append("static_assert(sizeof(%s) == %d, \"%s\");" % (s["name"], s["host"], s["name"]))
        for m, (off, _) in zip(s["members"], s["hoffs"]):
            c.append("static_assert(offsetof(%s, %s) == %d, \"%s.%s\");" % (s["name"], m["name"], off, s["name"],
                                                                             m["name"]))
    for s in structs:
        for m, (off, _) in zip(s["members"], s["toffs"]):
            c.append("static_assert(offsetof(%s32, %s) == %d, \"%s32.%s\");" % (s["name"], m["name"], off,
                                                                                 s["name"], m["name"]))
    c += ["", "namespace recon::vk {", "", "using namespace recon; // the handle kinds", ""]
    for i, s in enumerate(structs):
        c.append("static const MemberRow kMembers%d[] = {" % i)
        for m, (ho, hs), (to, ts) in zip(s["members"], s["hoffs"], s["toffs"]):
            c.append("    {%s, MemberKind::%s, %d, %d, %d, %d, %d, %s}," % (
                base.cstr(m["name"]), VK_KINDS[m["kind"]][4], ho, to, hs, ts, m["count"], m["index"]))
        c.append("};")
        if s["follow"]:
            c.append("static const FollowRow kFollow%d[] = {" % i)
            for f in s["follow"]:
                c.append("    {FollowForm::%s, %d, %d, %s, %d}," % (VK_FOLLOW_ENUM[f["form"]], f["member"], f["count"],
                                                                   f["index"], f["element"]))
            c.append("};")
    c.append("const StructRow kStructs[kStructCount] = {")
    for i, s in enumerate(structs):
        c.append("    {%s, %d, %d, kMembers%d, %d, %s, %d, %d}," % (
            base.cstr(s["name"]), s["host"], s["target"], i, len(s["members"]),
            "kFollow%d" % i if s["follow"] else "nullptr", len(s["follow"]), s["pnext"]))
    c += ["};", "", "const StructRoutines kStructRoutines[kStructCount] = {"]
    for s_ in structs:
        n = s_["name"]
        c.append("    {receive_%s, unpack_%s, pack_%s, prepare_host_%s}," % (n, n, n, n))
    c += ["};", "", "} // namespace recon::vk", ""]
    for s_ in structs:
        n = s_["name"]
        c += ["uint64_t receive_%s(recon::vk::Reception& r, void** location, uint64_t at, bool present) {" % n,
              "    return recon::vk::receive(r, recon::vk::k%s, location, at, present);" % n, "}",
              "uint32_t unpack_%s(const void* source, void* destination) {" % n,
              "    return recon::vk::unpack(recon::vk::k%s, source, destination);" % n, "}",
              "void pack_%s(void* destination, const void* source) {" % n,
              "    recon::vk::pack(recon::vk::k%s, source, destination);" % n, "}",
              "bool prepare_host_%s(_reconciler_object_manager_data_vk_device* device, void** structure) {" % n,
              "    return recon::vk::prepare(device, recon::vk::k%s, structure ? *structure : nullptr);" % n, "}"]
    c.append("")
    return h, c


def vk_structs_listing(structs):
    out = []
    for s in structs:
        out.append("layout %s host %d target %d members %s%s" % (
            s["name"], s["host"], s["target"],
            " ".join("%s:%s@%d/%d%s" % (m["name"], m["type"] or m["kind"], ho, to,
                                        "x%d" % m["count"] if m["count"] > 1 else "")
                     for m, (ho, _), (to, _) in zip(s["members"], s["hoffs"], s["toffs"])),
            "".join(" follow %s:%s" % (s["members"][f["member"]]["name"], f["form"]) for f in s["follow"])))
    return out


# Fixed words of the Vulkan rows: the interpreter's kind and the typed handler's C++ type.
VK_FIXED = {"D": ("Dispatch", "uint64_t"), "N": ("U64", "uint64_t"), "u32": ("U32", "uint32_t"),
            "i32": ("U32", "int32_t"), "f32": ("F32", "float"), "f32x4": ("F32x4", "const float*"),
            "u64": ("U64", "uint64_t"), "sz": ("Size", "uint64_t"), "P": ("Pointer", "uint64_t")}
# Trailing item forms: enumerator, takes a type, takes a count, the view's C++ type.
VK_ITEMS = {"S": ("Struct", True, False, None), "A": ("StructArray", True, True, None),
            "count": ("Count", False, False, "uint32_t*"), "Ns": ("Handles", False, True, "uint64_t*"),
            "Ds": ("DispatchHandles", False, True, "uint64_t*"), "u32s": ("Words", False, True, "uint32_t*"),
            "u64s": ("Quads", False, True, "uint64_t*"), "bytes": ("Bytes", False, True, "void*"),
            "Dout": ("DispatchOut", False, False, "uint64_t*"), "Nout": ("QuadOut", False, False, "uint64_t*"),
            "u32out": ("WordOut", False, False, "uint32_t*"), "i32out": ("WordOut", False, False, "int32_t*"),
            "u64out": ("QuadOut", False, False, "uint64_t*"), "szout": ("SizeOut", False, False, "uint64_t*"),
            "slot8": ("Slot8", False, False, "uint64_t*"), "str": ("String", False, False, "const char*"),
            "clear16": ("Clear16", False, False, "void*")}


def vk_decoding(path, by_type, structs):
    d = load(path)
    sindex = {s["name"]: (i, s) for i, s in enumerate(structs)}
    rows, seen = [], set()
    for i, row in enumerate(d.get("decoders", [])):
        where = "%s: decoder %d" % (path, i)
        if not isinstance(row, list) or len(row) != 5:
            base.fail(where, "a Vulkan decoder is [type, suffix, result, fixed words, trailing items]")
        t, suffix, result, fixed, items = row
        t = base.number(t, where)
        if t not in by_type or by_type[t][1] != "vk":
            base.fail(where, "type %d is not a Vulkan call" % t)
        if t in seen:
            base.fail(where, "type %d decoded twice" % t)
        seen.add(t)
        if not NAME_RE.match(suffix) or result not in (0, 4, 8):
            base.fail(where, "a suffix and a result word of 0, 4 or 8 bytes")
        parsed = []
        for f in fixed.split():
            name, _, k = f.partition(":")
            if not NAME_RE.match(name) or k not in VK_FIXED:
                base.fail(where, "a fixed word is name:kind with kind one of %s" % ", ".join(VK_FIXED))
            parsed.append((name, k))
        if len(parsed) > MAX_DECODED_FIELDS:
            base.fail(where, "more than %d fixed words" % MAX_DECODED_FIELDS)
        names = [n for n, _ in parsed]
        views, its = {}, []
        for it in items:
            parts = it.split()
            flags = [p for p in parts if p in ("cot", "r0")]
            parts = [p for p in parts if p not in ("cot", "r0")]
            if len(parts) < 2 or parts[0] not in VK_ITEMS:
                base.fail(where, "unknown item %r" % it)
            form, pointer, rest = parts[0], parts[1], parts[2:]
            enum, typed, counted, view = VK_ITEMS[form]
            if pointer not in names or parsed[names.index(pointer)][1] != "P" or pointer in views:
                base.fail(where, "item %r: %s is not a pointer word of its own" % (it, pointer))
            sid, count_from, count_index, member_offset = -1, "None", -1, 0
            if typed:
                if not rest or rest[0] not in sindex:
                    base.fail(where, "item %r names no structure of the table" % it)
                sid = sindex[rest[0]][0]
                view = rest.pop(0) + "*"
            if counted:
                if len(rest) != 1:
                    base.fail(where, "item %r needs its count" % it)
                c = rest.pop()
                if c.startswith("="):
                    if c[1:] not in names or parsed[names.index(c[1:])][1] not in ("u32", "u64", "sz"):
                        base.fail(where, "item %r: count %s is not a value word" % (it, c))
                    count_from, count_index = "Field", names.index(c[1:])
                elif c.startswith("@"):
                    if c[1:] not in views or views[c[1:]][0] not in ("count", "szout"):
                        base.fail(where, "item %r: no count received behind %s before it" % (it, c[1:]))
                    count_from, count_index = "Received", names.index(c[1:])
                else:
                    p, _, member = c.partition(".")
                    if p not in views or views[p][0] != "S":
                        base.fail(where, "item %r: no structure received behind %s before it" % (it, p))
                    s = sindex[views[p][1]][1]
                    mnames = [m["name"] for m in s["members"]]
                    if member not in mnames or s["members"][mnames.index(member)]["kind"] != "u32":
                        base.fail(where, "item %r: %s is not a count member of %s" % (it, member, s["name"]))
                    count_from, count_index = "Member", names.index(p)
                    member_offset = s["hoffs"][mnames.index(member)][0]
            if rest:
                base.fail(where, "item %r has values left over" % it)
            views[pointer] = (form, view[:-1] if typed else None)
            its.append(dict(form=form, enum=enum, pointer=names.index(pointer), sid=sid, count_from=count_from,
                            count_index=count_index, member_offset=member_offset, cot="cot" in flags,
                            r0="r0" in flags, view=view, text=it))
        command = by_type[t][0]
        rows.append(dict(type=t, decoder="vk_" + suffix, handler="vk_" + command, vk=True, vk_fields=parsed,
                         fields=[(n, k) for n, k in parsed], result=result, error=False, default_error=0,
                         rule="vulkan", count=-1, pointer=-1, extra=-1, element=0, items=its, views=views))
    missing = [t for t, (_, fam, _) in sorted(by_type.items()) if fam == "vk" and t not in seen]
    if rows and missing:
        base.fail(path, "Vulkan types without a decoder: %s" % ", ".join(map(str, missing[:10])))
    return rows


def vk_adaptor_params(r):
    params = []
    for n, k in r["vk_fields"]:
        n2 = n + "_" if n in CXX_KEYWORDS else n
        if k == "P":
            params.append(("uint64_t", n2 + "_ptr"))
            v = r["views"].get(n)
            params.append(((v[1] + "*") if v and v[1] else VK_ITEMS[v[0]][3] if v else "void*", n2))
        else:
            params.append((VK_FIXED[k][1], n2))
    if r["result"] == 4:
        params.append(("uint32_t", "target_result"))
    elif r["result"] == 8:
        params.append(("uint64_t", "target_result"))
    return params


def vk_adaptor_args(r):
    args = ["c"]
    for k, (n, kind) in enumerate(r["vk_fields"]):
        if kind == "P":
            args.append("c.field[%d]" % k)
            args.append("static_cast<%s>(c.view[%d])" % (vk_adaptor_params(r)[len(args) - 1][0], k))
        elif kind == "f32":
            args.append("c.f32(%d)" % k)
        elif kind == "f32x4":
            args.append("c.floats")
        elif kind in ("u32", "i32"):
            args.append("%s(c.field[%d])" % (VK_FIXED[kind][1], k))
        else:
            args.append("c.field[%d]" % k)
    if r["result"] == 4:
        args.append("uint32_t(c.result)")
    elif r["result"] == 8:
        args.append("c.result")
    return args


def vk_items_code(rows):
    c = []
    for i, r in enumerate(rows):
        if not r.get("vk") or not r["items"]:
            continue
        c.append("static const VkItem kItems%d[] = {" % i)
        for it in r["items"]:
            c.append("    {VkItemForm::%s, %d, %d, VkCountFrom::%s, %d, %d, %s, %s}, // %s" % (
                it["enum"], it["pointer"], it["sid"], it["count_from"], it["count_index"], it["member_offset"],
                "true" if it["cot"] else "false", "true" if it["r0"] else "false", it["text"]))
        c.append("};")
    return c


def vk_decoding_listing(r):
    at, parts = 20, []
    for n, k in r["vk_fields"]:
        parts.append("%s:%s" % (n, k))
    return "decode %d %s %s vulkan result %d fields %s items %s" % (
        r["type"], r["decoder"], r["handler"], r["result"], " ".join(parts) or "-",
        "; ".join(it["text"] for it in r["items"]) or "-")


def pointer_type(table, name):
    if name is None or name in UNTYPED:
        return "HostEntry"
    if table == "vk":
        return "PFN_" + name
    return "PFN%sPROC" % name.upper()


def record(out, struct, table, slots):
    out.append("struct %s {" % struct)
    for i, n in enumerate(slots):
        out.append("    %s %s; // %d" % (pointer_type(table, n), n or "reserved%d" % i, i))
    out.append("};")
    out.append("static_assert(sizeof(%s) == %d * sizeof(void*), \"%s slots\");" % (struct, len(slots), table))
    for i, n in enumerate(slots):
        if n and (i % 10 == 0 or i == len(slots) - 1):
            out.append("static_assert(offsetof(%s, %s) == %d * sizeof(void*), \"slot %d\");" % (struct, n, i, i))
    out.append("")


def main(args, helpers):
    global base
    base = helpers
    host = [p for p in args.inputs if os.path.basename(p) == "host_tables.json"]
    shim = [p for p in args.inputs if os.path.basename(p) == "shim_requests.json"]
    forwarding = [p for p in args.inputs if os.path.basename(p) == "forwarding.json"]
    decode = [p for p in args.inputs if os.path.basename(p) == "decoding.json"]
    state = [p for p in args.inputs if os.path.basename(p) == "fixed_state.json"]
    vk_struct_file = [p for p in args.inputs if os.path.basename(p) == "vk_structs.json"]
    vk_decode = [p for p in args.inputs if os.path.basename(p) == "vk_decoding.json"]
    special = ("host_tables.json", "shim_requests.json", "forwarding.json", "decoding.json", "fixed_state.json",
               "vk_structs.json", "vk_decoding.json")
    calls = [p for p in args.inputs if os.path.basename(p) not in special]
    if len(host) != 1 or not calls:
        base.fail(args.inputs[0], "call mode takes the inbound call files and one host_tables.json")
    by_type = inbound(sorted(calls))
    t = tables(host[0], by_type)
    requests = shim_requests(shim[0], t["calls"], t["request_enums"]) if shim else []
    members = forwarding_members(forwarding[0], by_type) if forwarding else []
    decoders = decoding(decode[0], by_type, members) if decode else []
    states = fixed_state(state[0], decoders) if state else []
    structs = vk_structs(vk_struct_file[0]) if vk_struct_file else []
    if vk_decode:
        decoders = sorted(decoders + vk_decoding(vk_decode[0], by_type, structs), key=lambda r: r["type"])
    os.makedirs(args.out, exist_ok=True)

    h = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.",
         "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
         "#include <EGL/egl.h>", "#include <EGL/eglext.h>", "#include <GLES3/gl32.h>",
         "#include <GLES2/gl2ext.h>", "#include <vulkan/vulkan_core.h>", "",
         "// An entry point with no public declaration.", "typedef void (*HostEntry)(void);", ""]
    record(h, "hostwire_egl_imports", "egl", t["egl"])
    record(h, "hostwire_gles_imports", "gles", t["gles"])
    record(h, "hostwire_vk_imports", "vk", t["vk"])
    h.append("// Counted and fakeable calls; the values index the call counters.")
    h.append("enum _reconciler_call : uint32_t {")
    for enum, v in sorted(t["calls"].items(), key=lambda kv: kv[1]):
        h.append("    %s = %d," % (enum, v))
    h.append("    CALL_COUNT = %d" % t["count"])
    h.append("};")
    h.append("")
    h += ["namespace recon::calls {", "",
          "constexpr int kLastType = %d;" % LAST_TYPE,
          "constexpr int kEglSlots = %d;" % len(t["egl"]),
          "constexpr int kGlesSlots = %d;" % len(t["gles"]),
          "constexpr int kVkSlots = %d;" % len(t["vk"]),
          "constexpr int kVkCoreLast = %d;" % t["vk_core_last"],
          "constexpr int kNameMapSize = %d;" % len(t["name_map"]), "",
          "// By inbound type, 0 unused.",
          "extern const char* const kInboundName[kLastType + 1];",
          "extern const char* const kInboundFamily[kLastType + 1];",
          "// By slot; null for reserved slots.",
          "extern const char* const kEglSlotName[kEglSlots];",
          "extern const char* const kGlesSlotName[kGlesSlots];",
          "extern const char* const kVkSlotName[kVkSlots];",
          "// EGL look-ups in the loader's order; direct ones go to the library, the rest through",
          "// eglGetProcAddress; a missing entry warns only where kEglWarnMissing says so.",
          "extern const uint8_t kEglLookupOrder[%d];" % len(t["order"]),
          "constexpr int kEglLookupCount = %d;" % len(t["order"]),
          "extern const bool kEglDirect[kEglSlots];",
          "extern const bool kEglWarnMissing[kEglSlots];", "",
          "enum class MapSource : uint8_t { Egl, Gles, Marker };",
          "struct NameMapEntry {", "    const char* name;", "    MapSource source;", "    uint16_t slot;", "};",
          "// In insertion order.",
          "extern const NameMapEntry kNameMap[kNameMapSize];", "",
          "// Requests to the shim that wait: their payload fields (bytes each) and answers.",
          "struct ShimRequestRow {", "    uint32_t id;", "    const char* name;", "    int32_t kind; // -1: not counted",
          "    uint8_t fieldCount;", "    uint8_t fields[6];", "    uint16_t resultBytes;",
          "    bool fatalWithoutChannel;", "    uint32_t declaredSize; // 0: the bytes sent", "};",
          "constexpr int kShimRequestCount = %d;" % len(requests),
          "extern const ShimRequestRow kShimRequests[kShimRequestCount];",
          "const ShimRequestRow* shimRequest(uint32_t id);", "",
          "} // namespace recon::calls", ""]

    def strs(values):
        return ["    %s," % ("nullptr" if v is None else base.cstr(v)) for v in values]

    c = ["// Generated by gen_descriptions.py --calls from reconciler/data/calls; do not edit.",
         "#include \"reconciler_calls.h\"", "", "namespace recon::calls {", ""]
    c.append("const char* const kInboundName[kLastType + 1] = {")
    c += strs([None] + [by_type[i][0] for i in range(1, LAST_TYPE + 1)])
    c.append("};")
    c.append("const char* const kInboundFamily[kLastType + 1] = {")
    c += strs([None] + [by_type[i][1] for i in range(1, LAST_TYPE + 1)])
    c.append("};")
    for name, key in (("kEglSlotName", "egl"), ("kGlesSlotName", "gles"), ("kVkSlotName", "vk")):
        c.append("const char* const %s[] = {" % name)
        c += strs(t[key])
        c.append("};")
    c.append("const uint8_t kEglLookupOrder[] = {%s};" % ", ".join(map(str, t["order"])))
    c.append("const bool kEglDirect[kEglSlots] = {%s};" %
             ", ".join("true" if i in t["direct"] else "false" for i in range(len(t["egl"]))))
    c.append("const bool kEglWarnMissing[kEglSlots] = {%s};" %
             ", ".join("true" if i in t["warn"] else "false" for i in range(len(t["egl"]))))
    c.append("const NameMapEntry kNameMap[kNameMapSize] = {")
    src = ("MapSource::Egl", "MapSource::Gles", "MapSource::Marker")
    for n, s, slot in t["name_map"]:
        c.append("    {%s, %s, %d}," % (base.cstr(n), src[s], slot))
    c.append("};")
    c.append("const ShimRequestRow kShimRequests[kShimRequestCount] = {")
    for r in requests:
        fields = ", ".join(str(w) for w in r["fields"]) or "0"
        c.append("    {%d, %s, %d, %d, {%s}, %d, %s, %d}," % (r["id"], base.cstr(r["name"]), r["kind"], len(r["fields"]),
                 fields, r["result"], "true" if r["fatal"] else "false", r["declared"]))
    c.append("};")
    c += ["const ShimRequestRow* shimRequest(uint32_t id) {",
          "    for (const ShimRequestRow& r : kShimRequests) {",
          "        if (r.id == id)", "            return &r;", "    }", "    return nullptr;", "}"]
    c += ["", "} // namespace recon::calls", ""]

    listing = []
    for i in range(1, LAST_TYPE + 1):
        listing.append("type %d %s %s" % (i, by_type[i][0], by_type[i][1] or "-"))
    for key in ("egl", "gles", "vk"):
        for i, n in enumerate(t[key]):
            listing.append("%s slot %d %s" % (key, i, n or "(reserved)"))
    listing.append("egl order %s" % " ".join(map(str, t["order"])))
    for n, s, slot in t["name_map"]:
        listing.append("map %s %s %d" % (n, ("egl", "gles", "marker")[s], slot))
    for enum, v in sorted(t["calls"].items(), key=lambda kv: kv[1]):
        listing.append("call %d %s" % (v, enum))
    for r in requests:
        at, parts = 20, []
        for w in r["fields"]:
            parts.append("%d:%d" % (at, w))
            at += w
        size = r["declared"] or at
        listing.append("request %d %s size %d bytes %d fields %s result %d kind %s%s" % (
            r["id"], r["name"], size, at, " ".join(parts) or "-", r["result"],
            "-" if r["kind"] < 0 else r["kind"], " fatal" if r["fatal"] else ""))

    for m in members:
        at, parts = 20, []
        for n, w in m["fields"]:
            parts.append("%d:%s:%s" % (at, n, w))
            at += FWD_WIDTHS[w][0]
        listing.append("forward %d %s size %d %s %s" % (m["id"], m["member"], at, m["family"], " ".join(parts) or "-"))
    listing += decoding_listing(decoders)
    listing += fixed_state_listing(states)
    listing += vk_structs_listing(structs)
    listing += handlers_listing(decoders)
    fh, fc = forwarding_code(members)
    dh, dc = decoding_code(decoders)
    hh, hc = handlers_code(decoders)
    dc += hc
    vh, vc = vk_structs_code(structs)
    for name, lines in (("reconciler_decoders.h", dh), ("reconciler_decoders.cpp", dc),
                        ("reconciler_handlers.h", hh), ("reconciler_vk_structs.h", vh),
                        ("reconciler_vk_structs.cpp", vc),
                        ("reconciler_calls.h", h), ("reconciler_calls.cpp", c),
                        ("reconciler_calls_listing.txt", listing), ("reconciler_forwarding.h", fh),
                        ("reconciler_forwarding.cpp", fc), ("reconciler_fixed_state.inc", fixed_state_code(states))):
        text = "\n".join(lines) + ("\n" if not lines[-1] == "" else "")
        path = os.path.join(args.out, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
