"""SMMU schema of the register mode: system-MMU register rows and their enumerations.

Input: the enumeration file (--enumerations) and register files (one block each).
Output: smmu_registers.h, smmu_registers.cpp and a listing of every row.
Run through gen_descriptions.py --registers --schema smmu, which lends its number, text and
refusal helpers; the number rules are the mesh schema's.
"""
import os
import re

NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
FILE_FIELDS = {"schema", "block", "namespace", "registers", "debug", "debug_v2", "comment", "keys"}
# Key schemes: v3 decode keys (offsets in the SMMUv3 pages), or SMMUv2 register identifiers:
# bit 31 the non-secure view of GR0, bits 30, 29 and 28 GR0, GR1 and the SSD space (none: a
# context bank page), bit 24 an 8-byte register, bits 11:0 the offset in the page.
KEY_SCHEMES = ("v3", "v2")
REG_FIELDS = {"name", "key", "width", "secure", "kind", "read_only", "gate", "fields", "conditions",
              "held", "hook", "monitor", "read_note", "world_checks", "description", "comment", "no_value",
              "space", "also", "alias_of", "quiet_alias", "slot", "zero_only", "store_mask", "repeat", "read", "write", "high", "diff",
              "select", "layout"}
# The SMMUv2 access columns (v2 keys only): the space a row decodes in ("none": a pseudo-register
# without a decode key), further identifiers of the same row, the row an alias shows, the slot
# form, the value-write parameters, repetition, the pseudo-register a 64-bit row's upper word
# answers as (its own decode otherwise), and per direction a handling shape from a closed
# list with its refusal word, presence conditions and an own hook. Context-bank rows also take
# cases (shapes by condition, first match), a select (the conditions under which a row takes a word
# it shares with later rows) and a layout (another block's row that their lines show). A condition
# written "!name" must not hold.
V2_ONLY = ("space", "also", "alias_of", "quiet_alias", "slot", "zero_only", "store_mask", "repeat", "read", "write",
           "high", "select", "layout")
V2_SPACES = ("none", "gr0", "gr1", "ssd", "cb")
V2_SLOTS = ("fields", "name", "literal", "printer")
V2_SHAPES = ("value", "reserved", "unpredictable", "ignored", "bad_address", "one_beat", "wide", "no_narrow",
             "four_or_eight", "absent", "by_address_high")
V2_CASE_SHAPES = ("reserved", "unpredictable", "ignored", "absent")
V2_SHARED_ROWS = 3  # the bank decode's rows per word (cb_access.cpp)
V2_OPTIONS = ("one_to_clear", "quiet")
V2_PREDICATES = ("secure", "ses", "v7", "v8", "s1ts", "s2ts", "nts", "ops", "stall", "s2_context", "s2_only_bank",
                 "rw64", "hyp_context", "monitor_context", "hide_nsgfsynr1_ssd_index")
V2_HOOKS = ("none", "stalld", "hide_ssd_index", "id_view", "tlb_command", "tlb_sync", "tlb_status", "gats",
            "gats_status", "cb_tlb_command", "cb_sync", "cb_status", "cb_operation", "resume", "par", "fsr", "ipafar",
            "imp_def", "stream_mapping", "ssd_table")
V2_DIRECTION_FIELDS = {"shape", "refusal", "when", "hook", "hook_when", "options", "cases"}
FIELD_FIELDS = {"name", "bits", "policies", "enum", "help", "alias", "shift", "flags", "backport", "constant"}
COND_FIELDS = {"kind", "text", "when", "otherwise"}
KINDS = ("plain", "own", "gated")
GATES = ("none", "mpam", "sel2")
# Rendering and suppression policies of the field printer; at most one rendering policy.
RENDER = ("as", "Ox", "OxShifted", "Ob", "asid", "vmid", "sid")
SUPPRESS = ("really_silent", "non_zero", "if_flags", "non_zero_and_flags", "backported", "no_name",
            "abbrev_at_start", "as_unsigned")
POLICY_BITS = {p: 1 << i for i, p in enumerate(RENDER + SUPPRESS)}
HOOKS = ("none", "cr1", "gerror", "gerrorn", "gerror_reason", "cmdq_base", "cmdq_prod", "cmdq_cons",
         "eventq_prod", "eventq_cons", "update_flag", "smmuen")
# Predicates: a closed vocabulary; the ones over a register take "REG" or "REG.FIELD".
PREDICATES = {
    "zero": "field", "set": "field", "run": "reg", "guard_ns": "reg", "guard_s": "reg",
    "smmuen_ns": None, "smmuen_s": None, "eventqen_ns": None, "eventqen_s": None, "priqen": None,
    "gerror_irqen_ns": None, "gerror_irqen_s": None, "eventq_irqen_ns": None, "eventq_irqen_s": None,
    "priq_irqen": None, "smmuen_unacked_ns": None, "ns_denied_s_init": None,
}
ENUM_FIELDS = {"width", "names", "codes", "listed", "comment"}
# The debugger's view: field lists by name, then groups of registers in walk order.
DEBUG_FIELDS = {"field_lists", "groups", "comment"}
DEBUG_GROUP_FIELDS = {"group", "text", "when", "registers", "comment"}
DEBUG_REG_FIELDS = {"register", "text", "fields", "when", "access", "ns_mark", "comment"}
DEBUG_FIELD_FIELDS = {"name", "bits", "help", "enum", "version", "comment"}
DEBUG_NEEDS = ("secure", "secure_el2", "pri", "atos", "vatos", "mpam", "gerror_reason")
DEBUG_VERSIONS = {None: 0, "3.0": 1, "3.1": 2}
DEBUG_READ_ONLY_IF = {None: 0, "tables_preset": 1, "queues_preset": 2}
# A debugger's own access where it is not the bus's (the error and acknowledge registers).
DEBUG_OWN_ACCESS = {"ro": 0, "rw": 1}
# The SMMUv2 debugger's view: field lists, the named describers, then the rows of global register
# space 0 (both views) and of one context bank in walk order, the stream-to-context layouts and the
# SSD field list.
DEBUG_V2_FIELDS = {"comment", "field_lists", "describers", "global_space_0", "context_bank", "stream_to_context", "ssd"}
DEBUG_V2_FIELD_FIELDS = {"name", "bits", "help", "enum"}
DEBUG_V2_ROW_FIELDS = {"name", "secure_name", "text", "secure_text", "views", "space", "offset", "width", "access",
                       "when", "prefixed", "numbered", "fields", "secure_fields", "layouts", "describer",
                       "secure_describer", "comment"}
DEBUG_V2_LAYOUT_FIELDS = {"name", "when", "fields", "describer"}
# A describer is an operation of one description class: one field of a list ("field": LIST.FIELD),
# a field list, a variant (its name from the caller), a register by name (name, text, width,
# offset and access from the caller), by offset (its own name, text and width; offset, access,
# replacement name and prefix flag from the caller) or by view (name and text by the group's view,
# its own width and access; offset and replacement name from the caller; the secure view's fields
# where they differ).
DEBUG_V2_DESCRIBER_FIELDS = {"name", "class", "form", "field", "fields", "secure_fields", "register",
                             "secure_register", "text", "secure_text", "width", "access", "comment"}
# In the order of the C++ v2_describer_form_t.
DEBUG_V2_FORMS = ("field", "fields", "variant", "by_name", "by_offset", "by_view")
# The description classes and the name of each one's describer list.
DEBUG_V2_CLASSES = {"gr0": "GR0", "smrg": "SMRG", "cb": "CB"}
# In the order of the C++ v2_debug_when_t.
DEBUG_V2_WHEN = ("always", "s1", "s2", "v2", "not_v2", "stall", "s1_and_s2", "s1_not_s2", "s2_not_s1",
                 "not_s2_only", "v2_and_s1", "v2_and_s2", "s1_or_v2", "s1_s2_nts")
DEBUG_V2_ACCESS = ("ro", "rw", "wo")
# Command records (schema "smmu-commands"): 128 bits, fields within one 64-bit word.
CMD_FILE_FIELDS = {"schema", "block", "comment", "commands"}
CMD_FIELDS = {"name", "opcode", "queues", "checks", "fields", "comment"}
CMD_FIELD_FIELDS = {"name", "bits", "form", "enum", "description", "policies", "flags", "shift", "alias"}
CMD_FORMS = ("dec", "enumerated", "vmid", "asid", "stag", "page", "hex", "shifted")
# The print policies a command field may take (the register fields' bits): if_flags with its
# mask, backported (printed on SMMUv3.2, or on SMMUv3.1 when not zero), really_silent, and
# as_unsigned, which names the decimal value among the properties.
CMD_POLICIES = ("if_flags", "backported", "really_silent", "as_unsigned")
CMD_QUEUES = ("both", "secure")
# The check steps, in the order of the C++ enumeration.
CMD_CHECKS = ("s1p", "s2p", "hyp", "sel2", "ns_ssec", "secure_only", "ats", "sams", "pri", "resp", "stall_model",
              "vms", "sid_nop", "sid_step", "sid_range", "atc_sid", "pri_sid", "ssid_cd", "ssid", "vmid",
              "vmid_s2_note", "vmid_s_note", "asid", "asid_e2h", "asid_s_e2h", "range_va", "range_ipa", "v30",
              "msi_oas", "cs", "g_note", "atc_size")

base = None
mesh = None


def fail(where, msg):
    base.fail(where, msg)


def load_enumerations(path):
    d = mesh.read_json(path)
    if not isinstance(d, dict) or d.get("schema") != "smmu-enumerations":
        fail(path, "an enumeration file is an object with \"schema\": \"smmu-enumerations\"")
    out = {}
    for name, e in d.get("enumerations", {}).items():
        where = "%s: enumeration %s" % (path, name)
        if not NAME_RE.match(name):
            fail(where, "an enumeration's name is a C++ identifier")
        if not isinstance(e, dict) or set(e) - ENUM_FIELDS:
            fail(where, "unknown field %r" % sorted(set(e) - ENUM_FIELDS)[0] if isinstance(e, dict) else "an object")
        width = e.get("width")
        if not isinstance(width, int) or not 1 <= width <= 32:
            fail(where, "width is 1 to 32 bits")
        pairs = []
        if "names" in e:
            pairs = list(enumerate(e["names"]))
        for code, nm in e.get("codes", {}).items():
            pairs.append((mesh.u64(code, where), nm))
        seen = set()
        for code, nm in pairs:
            if not isinstance(nm, str) or not nm:
                fail(where, "a value's name is text")
            if code >> width:
                fail(where, "code 0x%x is wider than %d bits" % (code, width))
            if code in seen:
                fail(where, "code 0x%x named twice" % code)
            seen.add(code)
        listed = e.get("listed", False)
        if not isinstance(listed, bool):
            fail(where, "listed is true or false")
        # A listed table keeps its file order (a debugger is offered the names so); the rest ascend.
        out[name] = dict(name=name, width=width, pairs=pairs if listed else sorted(pairs))
    return out


def bits_of(text, width, where):
    m = re.match(r"^(\d+)(?::(\d+))?$", str(text))
    if not m:
        fail(where, "bits are \"HI:LO\" or \"N\": %r" % (text,))
    hi = int(m.group(1))
    lo = int(m.group(2)) if m.group(2) is not None else hi
    if lo > hi:
        fail(where, "bits %s run downwards" % text)
    if hi >= width:
        fail(where, "bits %s lie beyond the register's %d bits" % (text, width))
    return lo, hi - lo + 1


def load_fields(reg, enums, where):
    fields, used = [], {}
    for n, f in enumerate(reg.get("fields", [])):
        fw = "%s field %d" % (where, n)
        if not isinstance(f, dict):
            fail(fw, "a field is an object")
        if set(f) - FIELD_FIELDS:
            fail(fw, "unknown field %r" % sorted(set(f) - FIELD_FIELDS)[0])
        name = f.get("name")
        if not isinstance(name, str) or not NAME_RE.match(name):
            fail(fw, "a field needs a name")
        fw = "%s field %s" % (where, name)
        lo, w = bits_of(f.get("bits"), reg["width"], fw)
        policies = f.get("policies", [])
        if not isinstance(policies, list):
            fail(fw, "policies are a list")
        bits = 0
        for p in policies:
            if p not in POLICY_BITS:
                fail(fw, "unknown print policy %r" % (p,))
            bits |= POLICY_BITS[p]
        if sum(1 for p in policies if p in RENDER) > 1:
            fail(fw, "a field has at most one rendering policy")
        enum = f.get("enum")
        if ("as" in policies) != (enum is not None):
            fail(fw, "an enumeration goes with the policy \"as\"")
        if enum is not None:
            if enum not in enums:
                fail(fw, "unknown enumeration %r" % enum)
            if enums[enum]["width"] > w:
                fail(fw, "enumeration %s is wider than the field's %d bits" % (enum, w))
        shift = f.get("shift", 0)
        if ("OxShifted" in policies) != ("shift" in f) or not isinstance(shift, int) or not 0 <= shift < 64:
            fail(fw, "a shift of 0 to 63 goes with the policy \"OxShifted\"")
        flags = mesh.u64(f.get("flags", 0), fw)
        backport = mesh.u64(f.get("backport", 0), fw)
        if (("if_flags" in policies or "non_zero_and_flags" in policies or "backported" in policies)
                != ("flags" in f)):
            fail(fw, "the flag policies take a flags mask, and only they")
        constant = None
        if "constant" in f:
            constant = mesh.u64(f["constant"], fw)
            if w < 64 and constant >> w:
                fail(fw, "constant 0x%x is wider than the field's %d bits" % (constant, w))
        alias = bool(f.get("alias", False))
        for b in range(lo, lo + w):
            if b in used and not alias and not used[b][1]:
                fail(fw, "bit %d is also field %s (declare one an alias)" % (b, used[b][0]))
            used.setdefault(b, (name, alias))
        if any(x["name"] == name for x in fields):
            fail(fw, "field %s named twice" % name)
        fields.append(dict(name=name, lo=lo, width=w, policies=policies, bits=bits, enum=enum, shift=shift,
                           flags=flags, backport=backport, help=f.get("help", ""), alias=alias,
                           constant=constant))
    return fields


def load_block(path, enums):
    d = mesh.read_json(path)
    if not isinstance(d, dict) or d.get("schema") != "smmu-registers":
        fail(path, "a register file is an object with \"schema\": \"smmu-registers\"")
    if set(d) - FILE_FIELDS:
        fail(path, "unknown field %r" % sorted(set(d) - FILE_FIELDS)[0])
    block = d.get("block")
    if not isinstance(block, str) or not NAME_RE.match(block):
        fail(path, "block must be a C++ identifier")
    scheme = d.get("keys", "v3")
    if scheme not in KEY_SCHEMES:
        fail(path, "keys are v3 or v2, not %r" % (scheme,))
    regs, keys, names = [], {}, {}
    for n, r in enumerate(d.get("registers", [])):
        where = "%s: register %d" % (path, n)
        if not isinstance(r, dict):
            fail(where, "a register is an object")
        if set(r) - REG_FIELDS:
            fail(where, "unknown field %r" % sorted(set(r) - REG_FIELDS)[0])
        name = r.get("name")
        if not isinstance(name, str) or not NAME_RE.match(name):
            fail(where, "a register needs a name")
        where = "%s: register %d (%s)" % (path, n, name)
        if name in names:
            fail(where, "register %s named twice" % name)
        if "key" not in r:
            fail(where, "a register needs a key")
        key = mesh.u64(r["key"], where)
        width = r.get("width", 32)
        if width not in (32, 64):
            fail(where, "width is 32 or 64")
        secure = r.get("secure", False)
        if not isinstance(secure, bool):
            fail(where, "secure is true or false")
        if scheme == "v2":
            slots = v2_key_slots(key, width, secure, where)
        else:
            if key % 4 or key > 0x7FFFFFFF:
                fail(where, "key 0x%x is not a word below 0x80000000" % key)
            if width == 64 and key % 8:
                fail(where, "a 64-bit register at 0x%x is not on an 8-byte slot" % key)
            if secure and not (0x8000 <= key < 0x10000 or 0x40000 <= key < 0x50000):
                fail(where, "a Secure register at 0x%x lies outside the Secure ranges" % key)
            slots = [key] if width == 32 else [key, key + 4]
        kind = r.get("kind", "plain")
        if kind not in KINDS:
            fail(where, "unknown access kind %r" % (kind,))
        gate = r.get("gate", "none")
        if gate not in GATES or ((kind == "gated") != (gate != "none")):
            fail(where, "a gated register names its gate (mpam or sel2), and only a gated one")
        hook = r.get("hook", "none")
        if hook not in HOOKS:
            fail(where, "unknown hook %r" % (hook,))
        if (kind == "own") != (hook != "none" and hook not in ("update_flag", "smmuen")):
            fail(where, "an own-kind register names its access hook, and only an own-kind one")
        no_value = r.get("no_value", False)
        if not isinstance(no_value, bool) or (no_value and r.get("fields")):
            fail(where, "no_value (the text shows no value) is true or false, and only for a row without fields")
        reg = dict(n=n, where=where, name=name, key=key, width=width, secure=secure, kind=kind, gate=gate,
                   hook=hook, read_only=bool(r.get("read_only", False)), no_value=no_value,
                   world_checks=bool(r.get("world_checks", secure)), monitor=r.get("monitor"),
                   description=r.get("description", ""), raw=r)
        if not isinstance(reg["description"], str):
            fail(where, "a description is text")
        reg["fields"] = load_fields(dict(r, width=width), enums, where)
        reg["enums"] = enums
        # The write-difference report's own fields and order, where they differ from the row's.
        reg["diff"] = []
        if scheme != "v2" and "diff" in r:
            if not isinstance(r["diff"], list) or not r["diff"]:
                fail(where, "diff is a list of fields")
            reg["diff"] = load_fields(dict(fields=r["diff"], width=width), enums, where + " diff")
        if scheme != "v2" and set(r) & set(V2_ONLY):
            fail(where, "%s is an SMMUv2 column (keys v2)" % sorted(set(r) & set(V2_ONLY))[0])
        if scheme == "v2":
            reg["v2"] = v2_columns(r, key, width, reg, where)
            slots = [] if reg["v2"]["space"] == "none" else reg["v2"]["decode"]
        for k in slots:
            if k in keys:
                # Context-bank rows share a word when each earlier one selects by its conditions.
                first = names.get(keys[k][-1])
                shared = (scheme == "v2" and reg["v2"]["space"] == "cb" and first is not None and
                          (first["v2"]["select"] or first["v2"]["select_unless"]))
                if not shared:
                    fail(where, "%s and %s meet at key 0x%x" % (keys[k][-1], name, k))
                if len(keys[k]) == V2_SHARED_ROWS:
                    fail(where, "at most %d rows share key 0x%x" % (V2_SHARED_ROWS, k))
                keys[k].append(name)
            else:
                keys[k] = [name]
        names[name] = reg
        regs.append(reg)
    # Names in conditions, held bits and notes resolve once every register is known.
    monitors = set()
    for reg in regs:
        r, where = reg["raw"], reg["where"]
        conds = []
        for i, c in enumerate(r.get("conditions", [])):
            cw = "%s condition %d" % (where, i)
            if not isinstance(c, dict) or set(c) - COND_FIELDS:
                fail(cw, "a condition has kind, text, when and otherwise")
            if c.get("kind") not in ("I", "U"):
                fail(cw, "a condition's kind is I or U")
            if not isinstance(c.get("text"), str) or not c["text"]:
                fail(cw, "a condition needs its text")
            if c.get("otherwise") and i == 0:
                fail(cw, "the first condition has nothing to be otherwise to")
            conds.append(dict(kind=c["kind"], text=c["text"], otherwise=bool(c.get("otherwise")),
                              **predicate(c.get("when"), names, cw)))
        reg["conditions"] = conds
        if scheme == "v2":
            v2_resolve(reg, names, where)
        held = r.get("held")
        reg["held"] = None
        if held is not None:
            if not isinstance(held, dict) or set(held) != {"ack", "because"}:
                fail(where, "held bits name their acknowledge register and the reason")
            if held["ack"] not in names or names[held["ack"]]["width"] != reg["width"]:
                fail(where, "unknown acknowledge register %r" % (held["ack"],))
            reg["held"] = dict(ack=held["ack"], because=held["because"])
        note = r.get("read_note")
        reg["read_note"] = None
        if note is not None:
            if not isinstance(note, dict) or set(note) != {"when", "text"}:
                fail(where, "a read note has when and text")
            reg["read_note"] = dict(text=note["text"], **predicate(note["when"], names, where + " read note"))
        m = reg["monitor"]
        if m is not None:
            if not isinstance(m, int) or isinstance(m, bool) or m < 0 or m in monitors:
                fail(where, "monitor positions are distinct numbers from 0")
            monitors.add(m)
    if monitors and sorted(monitors) != list(range(len(monitors))):
        fail(path, "monitor positions leave a gap")
    if "debug" in d and scheme != "v3":
        fail(path, "debug rows take v3 keys")
    debug = load_debug(d.get("debug"), names, enums, path) if "debug" in d else None
    if "debug_v2" in d and scheme != "v2":
        fail(path, "v2 debug rows take v2 keys")
    debug_v2 = load_debug_v2(d["debug_v2"], enums, path) if "debug_v2" in d else None
    return dict(block=block, namespace=d.get("namespace", "smmuv3"), regs=regs, path=path, debug=debug,
                scheme=scheme, debug_v2=debug_v2)


def v2_direction(d, where, width):
    if d is None:
        d = {}
    if not isinstance(d, dict) or set(d) - V2_DIRECTION_FIELDS:
        fail(where, "a direction has shape, refusal, when, hook, hook_when, options and cases")
    shape = d.get("shape", "value")
    if shape not in V2_SHAPES:
        fail(where, "unknown shape %r" % (shape,))
    refusal = mesh.u64(d.get("refusal", 0), where)
    if refusal > 0xFFFFFFFF:
        fail(where, "a refusal word is 32 bits")
    def preds(name):
        v = d.get(name, [])
        if not isinstance(v, list):
            fail(where, "%s is a list of conditions" % name)
        for p in v:
            if p not in V2_PREDICATES:
                fail(where, "unknown condition %r" % (p,))
        return v
    when, unless = v2_conditions(d.get("when", []), where, "when")
    cases = d.get("cases", [])
    if not isinstance(cases, list):
        fail(where, "cases is a list of {when, shape}")
    case_rows = []
    for i, c in enumerate(cases):
        cw = "%s case %d" % (where, i)
        if not isinstance(c, dict) or set(c) != {"when", "shape"}:
            fail(cw, "a case has when and shape")
        if c["shape"] not in V2_CASE_SHAPES:
            fail(cw, "a case's shape is one of %s" % ", ".join(V2_CASE_SHAPES))
        cwhen, cunless = v2_conditions(c["when"], cw, "when")
        if not cwhen and not cunless:
            fail(cw, "a case names its conditions")
        case_rows.append(dict(when=cwhen, unless=cunless, shape=c["shape"]))
    hook = d.get("hook", "none")
    if hook not in V2_HOOKS:
        fail(where, "unknown hook %r" % (hook,))
    hook_when = preds("hook_when")
    if hook_when and hook == "none":
        fail(where, "hook_when goes with a hook")
    options = d.get("options", [])
    if not isinstance(options, list) or any(o not in V2_OPTIONS for o in options):
        fail(where, "options are one_to_clear and quiet")
    return dict(shape=shape, refusal=refusal, when=when, unless=unless, hook=hook, hook_when=hook_when, options=options,
                cases=case_rows)


def v2_conditions(v, where, name):
    """A list of conditions, each "name" (must hold) or "!name" (must not): (held, not held)."""
    if not isinstance(v, list):
        fail(where, "%s is a list of conditions" % name)
    held, unheld = [], []
    for p in v:
        if not isinstance(p, str) or p.lstrip("!") not in V2_PREDICATES or p.startswith("!!"):
            fail(where, "unknown condition %r" % (p,))
        (unheld if p.startswith("!") else held).append(p.lstrip("!"))
    if set(held) & set(unheld):
        fail(where, "condition %r both holds and does not" % sorted(set(held) & set(unheld))[0])
    return held, unheld


def v2_columns(r, key, width, reg, where):
    space = r.get("space")
    derived = {0x4: "gr0", 0x2: "gr1", 0x1: "ssd", 0x0: "cb"}[key >> 28 & 7]
    if space is not None and space not in ("none", derived):
        fail(where, "space %r: the key's space is %s (or none for a pseudo-register)" % (space, derived))
    space = space or derived
    also = r.get("also", [])
    if not isinstance(also, list):
        fail(where, "also is a list of register identifiers")
    decode = v2_key_slots(key, width, reg["secure"], where)
    extra = []
    for a in also:
        k = mesh.u64(a, where)
        if (k ^ key) & 0xFF000000:
            fail(where, "also 0x%x lies in another space or view than the key" % k)
        extra.append(k)
        decode += v2_key_slots(k, width, reg["secure"], where)
    slot = r.get("slot", "fields")
    if slot not in V2_SLOTS:
        fail(where, "unknown slot form %r" % (slot,))
    if slot != "fields" and r.get("fields"):
        fail(where, "a %s slot has no fields" % slot)
    alias = r.get("alias_of")
    if alias is not None and (r.get("fields") or slot != "fields"):
        fail(where, "an alias shows its register's fields and has none of its own")
    quiet = r.get("quiet_alias", False)
    if not isinstance(quiet, bool) or (quiet and alias is None):
        fail(where, "quiet_alias (no \"(as NAME)\" text) is true or false, and only for an alias")
    zero_only = r.get("zero_only", False)
    if not isinstance(zero_only, bool):
        fail(where, "zero_only is true or false")
    store_mask = mesh.u64(r.get("store_mask", (1 << width) - 1), where)
    if store_mask >> width:
        fail(where, "store mask 0x%x is wider than the register" % store_mask)
    count, stride = 1, 0
    rep = r.get("repeat")
    if rep is not None:
        if not isinstance(rep, dict) or set(rep) != {"count", "stride"}:
            fail(where, "repeat has count and stride")
        count, stride = rep["count"], rep["stride"]
        if (not isinstance(count, int) or not isinstance(stride, int) or count < 2 or stride < width // 8
                or stride % 4):
            fail(where, "repeat: at least 2 copies, a stride of whole words no narrower than the register")
        if (key & 0xFFF) + stride * (count - 1) + width // 8 > 0x1000:
            fail(where, "repeat runs past the 4 KiB page")
        if also:
            fail(where, "a repeated row has no further identifiers")
        for i in range(1, count):
            decode += v2_key_slots(key + i * stride, width, reg["secure"], where)
    diff = []
    if "diff" in r:
        if not isinstance(r["diff"], list) or not r["diff"]:
            fail(where, "diff is a list of fields")
        diff = load_fields(dict(fields=r["diff"], width=width), reg["enums"], where + " diff")
    high = r.get("high")
    if high is not None and width != 64:
        fail(where, "only a 64-bit register has an upper word of its own")
    if high is not None:
        decode = [k for k in decode if k & 7 == 0]
    read = v2_direction(r.get("read"), where + " read", width)
    write = v2_direction(r.get("write"), where + " write", width)
    select, select_unless = v2_conditions(r.get("select", []), where, "select")
    layout = r.get("layout")
    if space != "cb":
        for col, present in (("cases", read["cases"] or write["cases"]), ("select", "select" in r),
                             ("layout", layout is not None), ("a printer slot", slot == "printer")):
            if present:
                fail(where, "%s is for context-bank rows" % col)
    if layout is not None and (not isinstance(layout, str) or r.get("fields") or slot != "fields" or alias):
        fail(where, "a layout row names another block's register and has no fields, slot or alias of its own")
    if "select" in r and not (select or select_unless):
        fail(where, "a select names its conditions")
    return dict(space=space, also=extra, decode=decode, high=high, diff=diff, slot=slot, alias=alias, quiet=quiet, zero_only=zero_only,
                store_mask=store_mask, count=count, stride=stride, read=read, write=write, select=select,
                select_unless=select_unless, layout=layout)


def v2_resolve(reg, names, where):
    h = reg["v2"]["high"]
    # A context-bank row's upper word may be another context-bank row that decodes there.
    upper = (reg["key"] & 0xF0000000) | ((reg["key"] & 0xFFF) + 4)
    bank_word = (reg["v2"]["space"] == "cb" and h in names and names[h]["v2"]["space"] == "cb" and
                 upper in names[h]["v2"]["decode"])
    if h is not None and not bank_word and (h not in names or names[h]["v2"]["space"] != "none" or names[h]["width"] != 32):
        fail(where, "the upper word %r is a 32-bit pseudo-register (space none)" % (h,))
    a = reg["v2"]["alias"]
    if a is None:
        return
    if a not in names:
        fail(where, "unknown register %r to alias" % (a,))
    if names[a]["v2"]["alias"] is not None or a == reg["name"]:
        fail(where, "an alias shows a register, not another alias")
    if names[a]["width"] != reg["width"]:
        fail(where, "an alias has its register's width")


def v2_key_slots(key, width, secure, where):
    """The words an SMMUv2 register identifier covers, as (view and space, offset) keys."""
    if key > 0xFFFFFFFF or key & 0x0EFFF003:
        fail(where, "key 0x%x is no register identifier (bits 27:25, 23:12 and 1:0 are clear)" % key)
    spaces = key >> 28 & 7
    if spaces & (spaces - 1):
        fail(where, "key 0x%x names more than one space in bits 30:28" % key)
    if key >> 31 and not key >> 30 & 1:
        fail(where, "key 0x%x: bit 31 is the non-secure view of GR0 (bit 30)" % key)
    if (key >> 24 & 1) != (width == 64):
        fail(where, "key 0x%x: bit 24 is set exactly for a 64-bit register" % key)
    offset = key & 0xFFF
    if width == 64 and offset % 8:
        fail(where, "a 64-bit register at 0x%x is not on an 8-byte slot" % key)
    if secure and key >> 30 != 1:
        fail(where, "a Secure register at 0x%x lies outside the secure view of GR0" % key)
    page = key & 0xF0000000
    return [page | offset] if width == 32 else [page | offset, page | (offset + 4)]


def needs_of(when, where):
    if when is None:
        return 0
    if not isinstance(when, list) or not when:
        fail(where, "when is a list of features")
    bits = 0
    for w in when:
        if w not in DEBUG_NEEDS:
            fail(where, "unknown feature %r" % (w,))
        bits |= 1 << DEBUG_NEEDS.index(w)
    return bits


def load_debug(d, names, enums, path):
    where = "%s: debug" % path
    if not isinstance(d, dict) or set(d) - DEBUG_FIELDS:
        fail(where, "debug holds field_lists and groups")
    if not isinstance(d.get("field_lists", {}), dict) or not isinstance(d.get("groups", []), list):
        fail(where, "field_lists is an object and groups a list")
    lists = {}
    for lname, fl in d.get("field_lists", {}).items():
        lw = "%s field list %s" % (where, lname)
        if not NAME_RE.match(lname) or not isinstance(fl, list) or not fl:
            fail(lw, "a field list is a named list of fields")
        out = []
        for n, f in enumerate(fl):
            fw = "%s field %d" % (lw, n)
            if not isinstance(f, dict) or set(f) - DEBUG_FIELD_FIELDS:
                fail(fw, "a debug field has name, bits, help, enum and version")
            if not isinstance(f.get("name"), str) or not NAME_RE.match(f["name"]):
                fail(fw, "a field needs a name")
            if not isinstance(f.get("help", ""), str):
                fail(fw, "help is text")
            lo, w = bits_of(f.get("bits"), 64, fw)
            enum = f.get("enum")
            if enum is not None and (enum not in enums or enums[enum]["width"] > w):
                fail(fw, "unknown enumeration %r or one wider than the field" % (enum,))
            if f.get("version") not in DEBUG_VERSIONS:
                fail(fw, "version is 3.0 or 3.1")
            out.append(dict(name=f["name"], lo=lo, width=w, help=f.get("help", ""), enum=enum,
                            version=DEBUG_VERSIONS[f.get("version")]))
        lists[lname] = out
    groups, seen = [], set()
    for n, g in enumerate(d.get("groups", [])):
        gw = "%s group %d" % (where, n)
        if not isinstance(g, dict) or set(g) - DEBUG_GROUP_FIELDS:
            fail(gw, "a group has group, text, when and registers")
        if not isinstance(g.get("group"), str) or not g["group"] or not isinstance(g.get("text"), str):
            fail(gw, "a group needs its name and text")
        regs = []
        if not isinstance(g.get("registers", []), list):
            fail(gw, "a group's registers are a list")
        for m, r in enumerate(g.get("registers", [])):
            rw = "%s register %d" % (gw, m)
            if not isinstance(r, dict) or set(r) - DEBUG_REG_FIELDS:
                fail(rw, "a debug register has register, text, fields, when, access and ns_mark")
            name = r.get("register")
            if name not in names:
                fail(rw, "unknown register %r" % (name,))
            if name in seen:
                fail(rw, "register %s shown twice" % name)
            seen.add(name)
            reg = names[name]
            if not isinstance(r.get("text"), str):
                fail(rw, "a debug register needs its text")
            fl = r.get("fields")
            if fl is not None and fl not in lists:
                fail(rw, "unknown field list %r" % (fl,))
            fields = lists[fl] if fl else []
            for f in fields:
                if f["lo"] + f["width"] > reg["width"]:
                    fail(rw, "field %s lies beyond the register's %d bits" % (f["name"], reg["width"]))
            kind = r.get("access")
            if kind not in DEBUG_READ_ONLY_IF and kind not in DEBUG_OWN_ACCESS:
                fail(rw, "access is tables_preset, queues_preset, ro or rw")
            bus = 0 if reg["read_only"] else 1
            if DEBUG_OWN_ACCESS.get(kind) == bus:
                fail(rw, "access ro or rw only where the debugger's is not the bus's")
            # Bit 31 makes a debugger's access non-secure: every Non-secure register has it, and a
            # Secure one whose row asks for it (ns_mark) too.
            ns_mark = r.get("ns_mark", False)
            if not isinstance(ns_mark, bool) or (ns_mark and not reg["secure"]):
                fail(rw, "ns_mark is true or false, and true only on a Secure register")
            ident = (1 << 31 if ns_mark or not reg["secure"] else 0) | (reg["width"] // 8) << 27 | reg["key"]
            regs.append(dict(name=name, row=reg["n"], identifier=ident, text=r["text"], fields=fields, list=fl,
                             needs=needs_of(r.get("when"), rw), access=DEBUG_OWN_ACCESS.get(kind, bus),
                             read_only_if=DEBUG_READ_ONLY_IF.get(kind, 0)))
        if not regs:
            fail(gw, "a group shows at least one register")
        groups.append(dict(name=g["group"], text=g["text"], needs=needs_of(g.get("when"), gw), regs=regs))
    return dict(lists=lists, groups=groups)


def load_debug_v2(d, enums, path):
    where = "%s: debug_v2" % path
    if not isinstance(d, dict) or set(d) - DEBUG_V2_FIELDS:
        fail(where, "debug_v2 holds field_lists, global_space_0, context_bank, stream_to_context and ssd")
    lists = {}
    for lname, fl in d.get("field_lists", {}).items():
        lw = "%s field list %s" % (where, lname)
        if not NAME_RE.match(lname) or not isinstance(fl, list) or not fl:
            fail(lw, "a field list is a named list of fields")
        out, used = [], {}
        for n, f in enumerate(fl):
            fw = "%s field %d" % (lw, n)
            if not isinstance(f, dict) or set(f) - DEBUG_V2_FIELD_FIELDS:
                fail(fw, "a debug field has name, bits, help and enum")
            if not isinstance(f.get("name"), str) or not NAME_RE.match(f["name"]):
                fail(fw, "a field needs a name")
            if not isinstance(f.get("help"), str):
                fail(fw, "a field needs its help text")
            lo, w = bits_of(f.get("bits"), 64, fw)
            for b in range(lo, lo + w):
                if b in used:
                    fail(fw, "bit %d is also field %s" % (b, used[b]))
                used[b] = f["name"]
            enum = f.get("enum")
            if enum is not None and (enum not in enums or enums[enum]["width"] > w):
                fail(fw, "unknown enumeration %r or one wider than the field" % (enum,))
            out.append(dict(name=f["name"], lo=lo, width=w, help=f["help"], enum=enum))
        lists[lname] = out

    describers, by_name = [], {}
    for n, dsc in enumerate(d.get("describers", [])):
        dw = "%s describer %d" % (where, n)
        if not isinstance(dsc, dict) or set(dsc) - DEBUG_V2_DESCRIBER_FIELDS:
            fail(dw, "a describer has name, class, form, field or fields, register, text, width and access")
        name = dsc.get("name")
        if not isinstance(name, str) or not name.startswith("describe_") or not NAME_RE.match(name):
            fail(dw, "a describer's name begins with describe_")
        dw = "%s describer %s" % (where, name)
        if name in by_name:
            fail(dw, "a describer is named once")
        if dsc.get("class") not in DEBUG_V2_CLASSES:
            fail(dw, "class is gr0, smrg or cb")
        form = dsc.get("form", "field" if "field" in dsc else "fields")
        if form not in DEBUG_V2_FORMS or (form == "field") != ("field" in dsc):
            fail(dw, "form is one of %s; a field describer names LIST.FIELD" % ", ".join(DEBUG_V2_FORMS))
        lname, first, count = dsc.get("fields"), 0, 0
        if form == "field":
            lname, _, fname = str(dsc["field"]).partition(".")
            names = [f["name"] for f in lists.get(lname, [])]
            if fname not in names:
                fail(dw, "unknown field %r" % dsc["field"])
            first, count = names.index(fname), 1
        elif lname is not None:
            if lname not in lists:
                fail(dw, "unknown field list %r" % (lname,))
            count = len(lists[lname])
        elif form in ("fields", "variant", "by_name"):
            fail(dw, "a %s describer has fields" % form)
        own = form in ("by_offset", "by_view")
        for k in ("register", "text", "width"):
            if own != (k in dsc):
                fail(dw, "%s is given exactly by the by_offset and by_view describers" % k)
        if (form == "by_view") != ("secure_register" in dsc and "secure_text" in dsc and "access" in dsc):
            fail(dw, "secure_register, secure_text and access are given exactly by a by_view describer")
        s_lname = dsc.get("secure_fields", lname)
        if "secure_fields" in dsc and (form != "by_view" or s_lname not in lists):
            fail(dw, "secure_fields names a field list of a by_view describer")
        s_count = len(lists[s_lname]) if s_lname in lists and "secure_fields" in dsc else count
        width = dsc.get("width", 32)
        if width not in (32, 64):
            fail(dw, "width is 32 or 64")
        if count and any(f["lo"] + f["width"] > width for f in lists[lname][first:first + count]) and own:
            fail(dw, "a field lies beyond the register's %d bits" % width)
        access = DEBUG_V2_ACCESS.index(dsc["access"]) if dsc.get("access") in DEBUG_V2_ACCESS else None
        if form == "by_view" and (access is None or (access == 2 and count)):
            fail(dw, "access is ro, rw or wo, and a write-only register has no fields")
        by_name[name] = len(describers)
        describers.append(dict(name=name, cls=dsc["class"], form=form, list=lname, first=first, count=count,
                               fields=lists[lname][first:first + count] if count else [],
                               s_list=s_lname, s_first=first if s_lname == lname else 0, s_count=s_count,
                               s_fields=(lists[s_lname][first:first + count] if s_lname == lname else lists[s_lname])
                               if s_count else [],
                               ns_name=dsc.get("register"), s_name=dsc.get("secure_register"), ns_text=dsc.get("text"),
                               s_text=dsc.get("secure_text"), bytes=width // 8, access=access or 0))

    def describer_of(name, cls, forms, fields, rw, secure=False):
        """The index of the describer a row or layout calls, checked against what the row shows."""
        if name is None:
            return None
        if name not in by_name:
            fail(rw, "unknown describer %r" % (name,))
        dsc = describers[by_name[name]]
        if dsc["cls"] != cls or dsc["form"] not in forms:
            fail(rw, "%s is a %s describer of class %s, not one this place calls" % (name, dsc["form"], dsc["cls"]))
        if dsc["s_fields" if secure else "fields"] != (lists[fields] if fields else []):
            fail(rw, "%s describes other fields than the row lists" % name)
        return by_name[name]

    def field_list(name, width, rw):
        if name is None:
            return None
        if name not in lists:
            fail(rw, "unknown field list %r" % (name,))
        for f in lists[name]:
            if f["lo"] + f["width"] > width:
                fail(rw, "field %s lies beyond the register's %d bits" % (f["name"], width))
        return name

    def when_of(w, rw):
        w = w or "always"
        if w not in DEBUG_V2_WHEN:
            fail(rw, "unknown condition %r" % (w,))
        return w

    def rows(table, gr0):
        out = []
        if not isinstance(d.get(table), list) or not d[table]:
            fail(where, "%s is a list of registers" % table)
        for n, r in enumerate(d[table]):
            rw = "%s %s register %d" % (where, table, n)
            if not isinstance(r, dict) or set(r) - DEBUG_V2_ROW_FIELDS:
                fail(rw, "unknown field %r" % sorted(set(r) - DEBUG_V2_ROW_FIELDS)[0] if isinstance(r, dict)
                     else "a register is an object")
            for k in ("name", "text"):
                if not isinstance(r.get(k), str) or not r[k]:
                    fail(rw, "a register needs its %s" % k)
            rw = "%s %s register %d (%s)" % (where, table, n, r["name"])
            views = r.get("views")
            if gr0 != (views is not None) or views not in (None, "ns", "s", "both"):
                fail(rw, "views (ns, s or both) are given exactly in global register space 0")
            space = r.get("space")
            if space not in (None, "gr1") or (gr0 and space):
                fail(rw, "space is gr1, in a context bank only")
            width = r.get("width", 32)
            if width not in (32, 64):
                fail(rw, "width is 32 or 64")
            offset = mesh.u64(r.get("offset"), rw)
            if offset > 0xFFF or offset % (width // 8):
                fail(rw, "offset 0x%x is not a %d-byte slot of a page" % (offset, width // 8))
            if r.get("access") not in DEBUG_V2_ACCESS:
                fail(rw, "access is ro, rw or wo")
            access = DEBUG_V2_ACCESS.index(r["access"])
            for k in ("prefixed", "numbered"):
                if not isinstance(r.get(k, False), bool):
                    fail(rw, "%s is true or false" % k)
            if r.get("numbered") and space != "gr1":
                fail(rw, "numbered registers lie in global register space 1")
            fields = field_list(r.get("fields"), width, rw)
            secure_fields = field_list(r.get("secure_fields", r.get("fields")), width, rw)
            layouts = []
            for m, lay in enumerate(r.get("layouts", [])):
                lw = "%s layout %d" % (rw, m)
                if not isinstance(lay, dict) or set(lay) - DEBUG_V2_LAYOUT_FIELDS or \
                        not isinstance(lay.get("name"), str) or not NAME_RE.match(lay["name"]):
                    fail(lw, "a layout has name, when and fields")
                lay_fields = field_list(lay.get("fields"), width, lw) or fail(lw, "a layout has fields")
                layouts.append(dict(name=lay["name"], when=when_of(lay.get("when"), lw), fields=lay_fields,
                                    describer=describer_of(lay.get("describer"), "gr0" if gr0 else "cb",
                                                           ("field", "fields", "variant"), lay_fields, lw)))
            if (fields or secure_fields) and layouts:
                fail(rw, "a register has fields or layouts, not both")
            if access == 2 and (fields or secure_fields or layouts):
                fail(rw, "a write-only register has no fields")
            ns = views in (None, "ns", "both")
            sv = views in ("s", "both")
            cls = "gr0" if gr0 else "cb"
            forms = ("fields", "by_name", "by_offset", "by_view")
            if (r.get("describer") or r.get("secure_describer")) and layouts:
                fail(rw, "a register with layouts calls its describers per layout")
            if "secure_describer" in r and views != "both":
                fail(rw, "secure_describer is given only for a register of both views")
            ns_describer = describer_of(r.get("describer"), cls, forms, fields, rw) if ns else None
            s_describer = describer_of(r.get("secure_describer", r.get("describer")), cls, forms, secure_fields,
                                       rw, True) if sv else None
            # A describer with a register of its own shows the row's width, text and access.
            for di, text in ((ns_describer, r["text"]), (s_describer, r.get("secure_text", r["text"]))):
                dsc = describers[di] if di is not None else None
                if not dsc or dsc["form"] not in ("by_offset", "by_view"):
                    continue
                if dsc["bytes"] != width // 8:
                    fail(rw, "%s describes a register of another width" % dsc["name"])
                texts = (dsc["ns_text"],) if dsc["form"] == "by_offset" else (dsc["ns_text"], dsc["s_text"])
                if text not in texts or (dsc["form"] == "by_view" and dsc["access"] != access):
                    fail(rw, "%s describes its register with another text or access" % dsc["name"])
            out.append(dict(ns_describer=ns_describer, s_describer=s_describer,
                ns_name=r["name"] if ns else None, s_name=r.get("secure_name", r["name"]) if sv else None,
                ns_text=r["text"] if ns else None, s_text=r.get("secure_text", r["text"]) if sv else None,
                offset=offset | (0x20000000 if space else 0), bytes=width // 8, access=access,
                when=when_of(r.get("when"), rw), prefixed=r.get("prefixed", False), numbered=r.get("numbered", False),
                ns_fields=fields if ns else None, s_fields=secure_fields if sv else None, layouts=layouts))
        return out

    gr0, cb = rows("global_space_0", True), rows("context_bank", False)
    s2cr = []
    for m, lay in enumerate(d.get("stream_to_context", [])):
        lw = "%s stream_to_context layout %d" % (where, m)
        if not isinstance(lay, dict) or set(lay) - DEBUG_V2_LAYOUT_FIELDS or not isinstance(lay.get("name"), str):
            fail(lw, "a layout has name, when and fields")
        lay_fields = field_list(lay.get("fields"), 32, lw)
        s2cr.append(dict(name=lay["name"], when=when_of(lay.get("when"), lw), fields=lay_fields,
                         describer=describer_of(lay.get("describer"), "smrg", ("field", "fields", "variant"),
                                                lay_fields, lw)))
    ssd = field_list(d.get("ssd"), 32, where + " ssd")
    return dict(lists=lists, describers=describers, global_space_0=gr0, context_bank=cb, stream_to_context=s2cr,
                ssd=ssd)


def debug_v2_listing(dbg):
    out = []

    def fields(name, indent):
        for f in dbg["lists"][name]:
            out.append("%sfield %s %d:%d%s" % (indent, f["name"], f["lo"] + f["width"] - 1, f["lo"],
                                               " enum=" + f["enum"] if f["enum"] else ""))

    for table in ("global_space_0", "context_bank"):
        out.append("v2 debug %s" % table)
        for r in dbg[table]:
            for view, name, text, fl in (("ns", r["ns_name"], r["ns_text"], r["ns_fields"]),
                                         ("s", r["s_name"], r["s_text"], r["s_fields"])):
                if name is None:
                    continue
                out.append("  %s 0x%08x %s %s %dB%s%s%s: %s" % (
                    view if table == "global_space_0" else "cb", r["offset"], name, DEBUG_V2_ACCESS[r["access"]], r["bytes"],
                    "" if r["when"] == "always" else " when=" + r["when"],
                    " prefixed" if r["prefixed"] and view == "s" else "", " numbered" if r["numbered"] else "",
                    text.replace("\n", "\\n")))
                if fl:
                    fields(fl, "    ")
            for lay in r["layouts"]:
                out.append("    layout %s%s" % (lay["name"], "" if lay["when"] == "always" else " when=" + lay["when"]))
                fields(lay["fields"], "      ")
    out.append("v2 debug stream_to_context")
    for lay in dbg["stream_to_context"]:
        out.append("    layout %s" % lay["name"])
        fields(lay["fields"], "      ")
    out.append("v2 debug ssd")
    fields(dbg["ssd"], "    ")
    return out


def debug_v2_source(b):
    c = base.cstr
    dbg, blk, out = b["debug_v2"], b["block"], []
    for lname, fl in dbg["lists"].items():
        out.append("constexpr v2_debug_field_row_t k%sDebugV2_%s[] = {" % (blk, lname))
        for f in fl:
            out.append("    {%s, %d, %d, %s, %s}," % (c(f["name"]), f["lo"] + f["width"] - 1, f["lo"], c(f["help"]),
                                                     "&enumerations::" + f["enum"] if f["enum"] else "nullptr"))
        out.append("};")

    def lst(name):
        return ("k%sDebugV2_%s, %d" % (blk, name, len(dbg["lists"][name]))) if name else "nullptr, 0"

    def dsc(index):
        return "%du" % index if index is not None else "kNoV2Describer"

    def opt(text):
        return c(text) if text is not None else "nullptr"

    out.append("constexpr v2_debug_describer_row_t k%sDebugV2Describers[] = {" % blk)
    for x in dbg["describers"]:
        out.append("    {%s, v2_describer_form_t::%s, %s, %s, %s, %s, %d, %d, %s, %s}," % (
            c(x["name"]), x["form"], opt(x["ns_name"]), opt(x["s_name"]), opt(x["ns_text"]), opt(x["s_text"]),
            x["bytes"], x["access"],
            ("k%sDebugV2_%s + %d, %d" % (blk, x["list"], x["first"], x["count"])) if x["count"] else "nullptr, 0",
            ("k%sDebugV2_%s + %d, %d" % (blk, x["s_list"], x["s_first"], x["s_count"])) if x["s_count"]
            else "nullptr, 0"))
    out.append("};")

    def layouts(sym, lays):
        out.append("constexpr v2_debug_layout_row_t %s[] = {" % sym)
        for lay in lays:
            out.append("    {%s, v2_debug_when_t::%s, %s, %s}," % (c(lay["name"]), lay["when"], lst(lay["fields"]),
                                                               dsc(lay["describer"])))
        out.append("};")

    for table in ("global_space_0", "context_bank"):
        for i, r in enumerate(dbg[table]):
            if r["layouts"]:
                layouts("k%sDebugV2_%s_%d" % (blk, table, i), r["layouts"])
        out.append("constexpr v2_debug_register_row_t k%sDebugV2_%s[] = {" % (blk, table))
        for i, r in enumerate(dbg[table]):
            out.append("    {%s, %s, %s, %s, 0x%xu, %d, %d, v2_debug_when_t::%s, %s, %s, %s, %s, %s, %s, %s}," % (
                c(r["ns_name"]) if r["ns_name"] else "nullptr", c(r["s_name"]) if r["s_name"] else "nullptr",
                c(r["ns_text"]) if r["ns_text"] else "nullptr", c(r["s_text"]) if r["s_text"] else "nullptr",
                r["offset"], r["bytes"], r["access"], r["when"], "true" if r["prefixed"] else "false",
                "true" if r["numbered"] else "false", lst(r["ns_fields"]), lst(r["s_fields"]),
                ("k%sDebugV2_%s_%d, %d" % (blk, table, i, len(r["layouts"]))) if r["layouts"] else "nullptr, 0",
                dsc(r["ns_describer"]), dsc(r["s_describer"])))
        out.append("};")
    layouts("k%sDebugV2_stream_to_context" % blk, dbg["stream_to_context"])
    out.append("")
    return out
def v2_condition_text(held, unheld):
    return ",".join(held + ["!" + p for p in unheld])


def v2_direction_text(d):
    out = d["shape"]
    if d["refusal"]:
        out += "(0x%08x)" % d["refusal"]
    if d["cases"]:
        out += " cases=" + ";".join("%s:%s" % (v2_condition_text(c["when"], c["unless"]), c["shape"]) for c in d["cases"])
    if d["when"] or d["unless"]:
        out += " when=" + v2_condition_text(d["when"], d["unless"])
    if d["options"]:
        out += " " + ",".join(d["options"])
    if d["hook"] != "none":
        out += " hook=" + d["hook"] + ("(" + ",".join(d["hook_when"]) + ")" if d["hook_when"] else "")
    return out


def v2_listing(r):
    v, out = r["v2"], ""
    if v["space"] == "none":
        out += " space=none"
    if v["count"] > 1:
        last = r["key"] + v["stride"] * (v["count"] - 1)
        out += " x%d..0x%08x" % (v["count"], last)
    if v["also"]:
        out += " also=" + ",".join("0x%08x" % k for k in v["also"])
    if v["high"]:
        out += " high=" + v["high"]
    if v["diff"]:
        out += " diff=" + ",".join("%s(%d:%d)" % (f["name"], f["lo"] + f["width"] - 1, f["lo"]) for f in v["diff"])
    if v["alias"]:
        out += " alias_of=" + v["alias"] + (" quiet" if v["quiet"] else "")
    if v["slot"] != "fields":
        out += " slot=" + v["slot"]
    if v["select"] or v["select_unless"]:
        out += " select=" + v2_condition_text(v["select"], v["select_unless"])
    if v["layout"]:
        out += " layout=" + v["layout"]
    if v["zero_only"]:
        out += " zero_only"
    if v["store_mask"] != (1 << r["width"]) - 1:
        out += " store_mask=0x%x" % v["store_mask"]
    for d in ("read", "write"):
        if v[d] != dict(shape="value", refusal=0, when=[], unless=[], hook="none", hook_when=[], options=[], cases=[]):
            out += " %s=%s" % (d, v2_direction_text(v[d]).replace(" ", "/"))
    return out


def v2_preds(ps):
    return " | ".join("v2_bit(v2_predicate_t::%s)" % p for p in ps) or "0"


def v2_access_source(b):
    c = base.cstr
    out = []
    for r in b["regs"]:
        if r["v2"]["diff"]:
            out.append("constexpr field_row_t k%s_%sDiff[] = {" % (b["block"], r["name"]))
            for f in r["v2"]["diff"]:
                out.append("    {%s, %d, %d, 0x%xu, %d, 0x%xu, 0x%xu, %s, %s, %s, %s, 0x%xu}," % (
                    c(f["name"]), f["lo"], f["width"], f["bits"], f["shift"], f["flags"], f["backport"],
                    "&enumerations::" + f["enum"] if f["enum"] else "nullptr", c(f["help"]),
                    "true" if f["alias"] else "false", "false" if f["constant"] is None else "true",
                    f["constant"] or 0))
            out.append("};")
    cases = []
    out.append("constexpr v2_access_row_t k%sAccess[] = {" % b["block"])
    index = {r["name"]: i for i, r in enumerate(b["regs"])}
    for i, r in enumerate(b["regs"]):
        v = r["v2"]
        dirs = []
        for d in ("read", "write"):
            x = v[d]
            dirs.append("{v2_shape_t::%s, 0x%08xu, %s, v2_hook_t::%s, %s, %s, %s, %s, %d, %d}" % (
                x["shape"], x["refusal"], v2_preds(x["when"]), x["hook"], v2_preds(x["hook_when"]),
                "true" if "one_to_clear" in x["options"] else "false", "true" if "quiet" in x["options"] else "false",
                v2_preds(x["unless"]), len(cases), len(x["cases"])))
            cases += x["cases"]
        lay = v["layout_at"]
        out.append("    {%d, %d, %d, v2_space_t::%s, 0x%03xu, %s, %s, v2_slot_t::%s, %s, 0x%xu, %d, %d, %s, %s, %s, %d, %s, %s, %s}," % (
            i, index[v["alias"]] if v["alias"] else -1, index[v["high"]] if v["high"] else -1, v["space"], r["key"] & 0xFFF,
            "true" if r["key"] >> 31 else "false", "true" if v["quiet"] else "false", v["slot"],
            "true" if v["zero_only"] else "false", v["store_mask"], v["count"], v["stride"], dirs[0], dirs[1],
            "k%s_%sDiff" % (b["block"], r["name"]) if v["diff"] else "nullptr", len(v["diff"]),
            v2_preds(v["select"]), v2_preds(v["select_unless"]), "&k%sRows[%d]" % lay if lay else "nullptr"))
    out.append("};")
    out.append("constexpr v2_case_t k%sCases[] = {%s};" % (b["block"], ", ".join(
        "{%s, %s, v2_shape_t::%s}" % (v2_preds(c["when"]), v2_preds(c["unless"]), c["shape"]) for c in cases)
        or "{0, 0, v2_shape_t::value}"))
    b["case_count"] = len(cases)
    also = [(i, k) for i, r in enumerate(b["regs"]) for k in r["v2"]["also"]]
    out.append("constexpr v2_also_t k%sAlso[] = {%s};" % (
        b["block"], ", ".join("{%d, 0x%03xu}" % (i, k & 0xFFF) for i, k in also) or "{-1, 0}"))
    out.append("")
    return out, len(also)


def needs_text(bits):
    return ",".join(n for i, n in enumerate(DEBUG_NEEDS) if bits >> i & 1)


def predicate(text, names, where):
    if not isinstance(text, str) or not text.split():
        fail(where, "a condition says when it holds")
    words = text.split()
    op = words[0]
    if op not in PREDICATES:
        fail(where, "unknown predicate %r" % op)
    arg = PREDICATES[op]
    if arg is None:
        if len(words) != 1:
            fail(where, "predicate %s takes no register" % op)
        return dict(op=op, reg=None, lo=0, width=0)
    if len(words) != 2:
        fail(where, "predicate %s takes a register" % op)
    target = words[1]
    reg, _, field = target.partition(".")
    if reg not in names:
        fail(where, "unknown register %r" % reg)
    if arg == "reg":
        if field:
            fail(where, "predicate %s takes a register, not a field" % op)
        fields = [f for f in names[reg]["fields"] if f["name"] == "RUN"]
        if not fields:
            fail(where, "register %s has no RUN field" % reg)
        return dict(op=op, reg=reg, lo=fields[0]["lo"], width=1)
    fields = [f for f in names[reg]["fields"] if f["name"] == field]
    if not fields:
        fail(where, "register %s has no field %r" % (reg, field))
    return dict(op=op, reg=reg, lo=fields[0]["lo"], width=fields[0]["width"])


def pol_text(f):
    out = []
    for p in f["policies"]:
        if p == "as":
            out.append("as(%s)" % f["enum"])
        elif p == "OxShifted":
            out.append("OxShifted(%d)" % f["shift"])
        elif p in ("if_flags", "non_zero_and_flags"):
            out.append("%s(0x%x)" % (p, f["flags"]))
        elif p == "backported":
            out.append("backported(0x%x,0x%x)" % (f["backport"], f["flags"]))
        else:
            out.append(p)
    return ",".join(out)


def listing(enums, blocks, cblocks=()):
    out = []
    for e in enums.values():
        out.append("enumeration %s width=%d values=%d" % (e["name"], e["width"], len(e["pairs"])))
        out.append("  " + " ".join("%d=%s" % p for p in e["pairs"]))
    for b in blocks:
        v2 = b["scheme"] == "v2"
        out.append("block %s registers=%d%s" % (b["block"], len(b["regs"]), " keys=v2" if v2 else ""))
        for r in b["regs"]:
            line = ("  0x%08x %s %d %s %s" if v2 else "  0x%05x %s %d %s %s") % (
                r["key"], r["name"], r["width"], "s" if r["secure"] else "ns", r["kind"])
            if r["gate"] != "none":
                line += " gate=" + r["gate"]
            if r["read_only"]:
                line += " ro"
            if r["secure"] and not r["world_checks"]:
                line += " no_world_checks"
            if r["hook"] != "none":
                line += " hook=" + r["hook"]
            if r["monitor"] is not None:
                line += " monitor=%d" % r["monitor"]
            if r["no_value"]:
                line += " no_value"
            if r["diff"]:
                line += " diff=" + ",".join("%s(%d:%d)" % (f["name"], f["lo"] + f["width"] - 1, f["lo"]) for f in r["diff"])
            if v2:
                line += v2_listing(r)
            out.append(line)
            for f in r["fields"]:
                hi = f["lo"] + f["width"] - 1
                bits = "%d" % f["lo"] if f["width"] == 1 else "%d:%d" % (hi, f["lo"])
                out.append("    field %s %s%s%s%s" % (f["name"], bits, " " + pol_text(f) if f["policies"] else "",
                                                      " alias" if f["alias"] else "",
                                                      " constant=0x%x" % f["constant"] if f["constant"] is not None
                                                      else ""))
            for c in r["conditions"]:
                out.append("    %s%s %s%s: %s" % ("otherwise " if c["otherwise"] else "", c["kind"], c["op"],
                                                   " " + c["reg"] + "[%d+%d]" % (c["lo"], c["width"]) if c["reg"] else "",
                                                   c["text"]))
            if r["held"]:
                out.append("    held ack=%s because: %s" % (r["held"]["ack"], r["held"]["because"]))
            if r["read_note"]:
                n = r["read_note"]
                out.append("    read note %s %s: %s" % (n["op"], n["reg"] or "", n["text"]))
        if b["debug"]:
            for g in b["debug"]["groups"]:
                out.append("debug group %s%s: %s" % (g["name"], " needs=" + needs_text(g["needs"]) if g["needs"]
                                                     else "", g["text"].replace("\n", "\\n")))
                for r in g["regs"]:
                    line = "  0x%08x %s %s" % (r["identifier"], r["name"], "rw" if r["access"] else "ro")
                    if r["read_only_if"]:
                        line += " ro_if=" + ("tables_preset" if r["read_only_if"] == 1 else "queues_preset")
                    if r["needs"]:
                        line += " needs=" + needs_text(r["needs"])
                    out.append(line + ": " + r["text"].replace("\n", "\\n"))
                    for f in r["fields"]:
                        hi = f["lo"] + f["width"] - 1
                        out.append("    field %s %d:%d%s%s" % (f["name"], hi, f["lo"],
                                                              " enum=" + f["enum"] if f["enum"] else "",
                                                              " version=%d" % f["version"] if f["version"] else ""))
        if b["debug_v2"]:
            out += debug_v2_listing(b["debug_v2"])
    out += command_listing(cblocks)
    return "\n".join(out) + "\n"


def header(enums, blocks, cblocks=()):
    out = ["// Generated from devices/smmu/data by gen_descriptions.py --registers --schema smmu; do not edit.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
           '#include "smmuv3/register_rows.h"', "", "namespace smmuv3 {", "namespace enumerations {"]
    for e in enums.values():
        out.append("extern const enum_table_t %s;" % e["name"])
    out.append("} // namespace enumerations")
    for b in blocks:
        out.append("")
        out.append("// The %s registers: row indices into its table, in file order." % b["block"])
        out.append("namespace %s {" % b["block"])
        out.append("enum row : uint16_t {")
        for i, r in enumerate(b["regs"]):
            out.append("    k%s = %d," % (r["name"], i))
        out.append("};")
        out.append("constexpr std::size_t kRows = %d;" % len(b["regs"]))
        out.append("const register_table_t& table();")
        if b["block"] == "v3":
            # Each register's own members are declared and defined from this list.
            out.append("#define VP_SMMU_V3_REGISTERS(X) \\")
            out += ["    X(%s) \\" % r["name"] for r in b["regs"]]
            out.append("    /* end */")
        if b["scheme"] == "v2":
            # The registers of global register space 0 (and its pseudo-registers), whose own
            # per-register operations are declared and defined from this list.
            out.append("#define VP_SMMU_V2_GR0_REGISTERS(X) \\")
            out += ["    X(%s) \\" % r["name"] for r in b["regs"]
                    if (r["key"] >> 28) & 7 == 4 and r["name"].startswith("SMMU_")]
            out.append("    /* end */")
            # The registers of global register space 1 and the SSD table, likewise.
            out.append("#define VP_SMMU_V2_GR1_REGISTERS(X) \\")
            out += ["    X(%s) \\" % r["name"] for r in b["regs"]
                    if (r["key"] >> 28) & 7 in (1, 2) and r["name"].startswith("SMMU_")]
            out.append("    /* end */")
            # The registers and pseudo-registers of a context bank's page, likewise.
            out.append("#define VP_SMMU_V2_CB_REGISTERS(X) \\")
            out += ["    X(%s) \\" % r["name"] for r in b["regs"]
                    if (r["key"] >> 28) & 7 == 0 and r["name"].startswith("SMMU_CBn_")]
            out.append("    /* end */")
            out.append("// The access columns, one row per register row.")
            out.append("const v2_access_table_t& access_table();")
        if b["debug"]:
            out.append("// The debugger's groups and registers in walk order.")
            out.append("const debug_walk_t& debug_walk();")
        if b["debug_v2"]:
            out.append("// What a debugger sees of the SMMUv2 registers, in walk order.")
            out.append("const v2_debug_walk_t& debug_walk_v2();")
            # Each description class's describers are declared and defined from its list:
            # X(form, name without describe_, index into debug_walk_v2().describers).
            for cls, sym in DEBUG_V2_CLASSES.items():
                out.append("#define VP_SMMU_V2_%s_DESCRIBERS(X) \\" % sym)
                out += ["    X(%s, %s, %d) \\" % (x["form"], x["name"][len("describe_"):], i)
                        for i, x in enumerate(b["debug_v2"]["describers"]) if x["cls"] == cls]
                out.append("    /* end */")
        out.append("} // namespace %s" % b["block"])
        if b["block"] in ("v3", "pmcg"):
            # Each register's traits: its row and width, and per field its place and policies.
            out.append("")
            out.append("// The traits each %s register type is generated from: its row and width, the storage"
                       % ("SMMUv3" if b["block"] == "v3" else "counter group"))
            out.append("// it is held in and the bit-addressed view of its value, and one traits class per field")
            out.append("// with its low bit, width, print policies (OxShifted's shift, the print-flag mask) and")
            out.append("// the field's decode from and encode into a register value.")
            for i, r in enumerate(b["regs"]):
                word = "uint64_t" if r["width"] == 64 else "uint32_t"
                out.append("struct template_%s_traits {" % r["name"])
                out.append("    static constexpr std::size_t row = %d;" % i)
                out.append("    static constexpr unsigned width = %d;" % r["width"])
                out.append("    using value_type = %s;" % word)
                out.append("    using storage_type_traits = preserved_and_thunk_array_storage_type_traits<%s, 1u>;" % word)
                out.append("    using rep_type_traits = bitaddressed_array_rep_type_traits<array_storage_type_traits<%s, 1u> >;"
                           % word)
                for f in r["fields"]:
                    out.append("    struct %s_traits : field_traits_t<%s, %d, %d> {" % (f["name"], word, f["lo"], f["width"]))
                    out.append("        static constexpr uint32_t policies = 0x%x;" % f["bits"])
                    out.append("        static constexpr unsigned shift = %d;" % f["shift"])
                    out.append("        static constexpr uint64_t flags = 0x%xull;" % f["flags"])
                    out.append("    };")
                out.append("};")
                out.append("// %s's traits over a storage of its own." % r["name"])
                out.append("template <class S>")
                out.append("struct %s_with_storage_type_traits_t : template_%s_traits {" % (r["name"], r["name"]))
                out.append("    using storage_type_traits = S;")
                out.append("};")
    out += command_header(cblocks)
    out.append("} // namespace smmuv3")
    out += structure_traits_header(blocks)
    return "\n".join(out) + "\n"


# The structures whose fields get traits classes of the field printer's vocabulary, the
# namespace and traits class each block's fields are nested in, and the registers taken.
STRUCTURE_TRAITS = {
    "ste_fields": ("smmuv3", "template_ste_t_traits", None),
    "cd_fields": ("smmuv3", "template_cd_t_traits", None),
    "ras_group": ("ras", "template_ERRCIDR0_t_traits", ("ERRCIDR0",)),
}
# The value type an enumeration's field is printed as.
ENUM_TYPES = {
    "steconfig": "smmuv3::field_values::ste_config_t", "s1fmt": "smmuv3::field_values::s1fmt_t",
    "s1dss": "smmuv3::field_values::s1dss_t", "attr2": "smmuv3::field_values::attr2_t",
    "v3sh": "smmuv3::field_values::v3sh_t", "eats": "smmuv3::field_values::eats_t",
    "strw": "smmuv3::field_values::strw_t", "memattr": "SMMU::memattr_t",
    "v3shcfg": "smmuv3::field_values::v3shcfg_t", "nscfg": "SMMU::nscfg_t", "privcfg": "SMMU::privcfg_t",
    "instcfg": "SMMU::instcfg_t", "i_o_rgn": "SMMU::ttbcr_i_o_rgn_t", "sh10": "SMMU::sh10_encoding_t",
    "tg": "smmuv3::field_values::tg_t", "tg1": "smmuv3::field_values::tg1_t",
    "v3oas": "smmuv3::field_values::v3_oas_t", "endi": "smmuv3::field_values::endi_t",
    "atostype": "smmuv3::field_values::atos_type_t", "atosreason": "smmuv3::field_values::atos_reason_t",
    "atosfault": "smmuv3::field_values::atos_fault_t",
}


def property_types(f, where):
    dbp = "default_bitfield_properties::"
    out = []
    if f["constant"] is not None:
        out.append(dbp + "constant<%dull>" % f["constant"])
    for p in f["policies"]:
        if p == "as":
            if f["enum"] not in ENUM_TYPES:
                fail(where, "enumeration %s has no value type for its traits" % f["enum"])
            out.append(dbp + "as<%s>" % ENUM_TYPES[f["enum"]])
        elif p in ("Ox", "no_name", "abbrev_at_start"):
            out.append(dbp + p)
        elif p == "OxShifted":
            out.append(dbp + "OxShifted<%du>" % f["shift"])
        elif p == "Ob":
            out.append(dbp + "Ob<0u>")
        elif p == "asid":
            out.append(dbp + "as<SMMU::asid_t>")
        elif p == "vmid":
            out.append(dbp + "as<vmid_t>")
        elif p == "sid":
            out.append(dbp + "as<smmuv3_val::streamid_t>")
        elif p == "as_unsigned":
            out.append(dbp + "as<unsigned int>")
        elif p == "really_silent":
            out.append("bitfield_properties::really_silent")
        elif p == "non_zero":
            out.append(dbp + "print_only_non_zero<18446744073709551615ull>")
        elif p == "if_flags":
            out.append("print_if_current_print_flags<%dull>" % f["flags"])
        elif p == "non_zero_and_flags":
            out.append("print_if_non_zero_and_current_print_flags<%dull>" % f["flags"])
        elif p == "backported":
            out.append("print_non_zero_backported_feature_or_always_print_if_available_version<%dull, %dull>"
                       % (f["backport"], f["flags"]))
    if len(out) > 16:
        fail(where, "a field has at most sixteen print policies")
    return out + ["bitfield_properties::null_property_base<%d>" % i for i in range(len(out), 16)]


def structure_traits_header(blocks):
    out = ["", "// Each field's traits: its name, lowest bit (counted over the whole structure) and width, and",
           "// its print policies in order, the unused places of the sixteen held by numbered empty bases.",
           '#include "smmuv3/field_traits.h"']
    for b in blocks:
        if b["block"] not in STRUCTURE_TRAITS:
            continue
        ns, cls, only = STRUCTURE_TRAITS[b["block"]]
        out.append("namespace %s {" % ns)
        out.append("struct %s {" % cls)
        for r in b["regs"]:
            if only and r["name"] not in only:
                continue
            word = (r["key"] // 8) % 8 if b["block"] != "ras_group" else 0
            for f in r["fields"]:
                where = "%s %s %s" % (b["block"], r["name"], f["name"])
                out.append("    struct %s_traits_priv {" % f["name"])
                out.append("        struct traits_t {")
                out.append('            static constexpr const char* name = "%s";' % f["name"])
                out.append("            static constexpr unsigned lsb = %d;" % (64 * word + f["lo"]))
                out.append("            static constexpr unsigned width = %d;" % f["width"])
                out.append("        };")
                out.append("    };")
                out.append("    struct %s_traits : %s_traits_priv::traits_t," % (f["name"], f["name"]))
                out.append("                       default_bitfield_properties::default_field_property,")
                out.append("                       bitfield_details::inherit_from_args<")
                props = property_types(f, where)
                for i, t in enumerate(props):
                    out.append("                           %s%s" % (t, "," if i < len(props) - 1 else "> {};"))
        out.append("};")
        # The fields in the block's order, for the walks over every traits class.
        out.append("#define VP_%s_FIELD_TRAITS(X) \\" % cls.upper())
        for r in b["regs"]:
            if only and r["name"] not in only:
                continue
            out += ["    X(%s) \\" % f["name"] for f in r["fields"]]
        out.append("    /* end */")
        out.append("} // namespace %s" % ns)
    return out


def source(enums, blocks, cblocks=()):
    c = base.cstr
    out = ["// Generated from devices/smmu/data by gen_descriptions.py --registers --schema smmu; do not edit.",
           '#include "smmu_registers.h"', "", "namespace smmuv3 {", "namespace {", ""]
    for e in enums.values():
        out.append("constexpr enum_name_t k%sNames[] = {%s};" % (
            e["name"], ", ".join("{%du, %s}" % (v, c(n)) for v, n in e["pairs"])))
    out += ["", "} // namespace", "namespace enumerations {"]
    for e in enums.values():
        out.append("const enum_table_t %s{%s, k%sNames, %d, %d};" % (e["name"], c(e["name"]), e["name"],
                                                                      len(e["pairs"]), e["width"]))
    out += ["} // namespace enumerations", "namespace {", ""]
    for b in blocks:
        index = {r["name"]: i for i, r in enumerate(b["regs"])}
        for r in b["regs"]:
            sym = "%s_%s" % (b["block"], r["name"])
            for suffix, fields in (("Fields", r["fields"]), ("DiffFields", r["diff"])):
                if not fields:
                    continue
                out.append("constexpr field_row_t k%s%s[] = {" % (sym, suffix))
                for f in fields:
                    out.append("    {%s, %d, %d, 0x%xu, %d, 0x%xu, 0x%xu, %s, %s, %s, %s, 0x%xu}," % (
                        c(f["name"]), f["lo"], f["width"], f["bits"], f["shift"], f["flags"], f["backport"],
                        "&enumerations::" + f["enum"] if f["enum"] else "nullptr", c(f["help"]),
                        "true" if f["alias"] else "false", "false" if f["constant"] is None else "true",
                        f["constant"] or 0))
                out.append("};")
            if r["conditions"]:
                out.append("constexpr condition_row_t k%sConditions[] = {" % sym)
                for cd in r["conditions"]:
                    out.append("    {'%s', %s, predicate_t::%s, %d, %d, %d, %s}," % (
                        cd["kind"], c(cd["text"]), cd["op"], index[cd["reg"]] if cd["reg"] else -1, cd["lo"],
                        cd["width"], "true" if cd["otherwise"] else "false"))
                out.append("};")
        out.append("constexpr register_row_t k%sRows[] = {" % b["block"])
        for r in b["regs"]:
            sym = "%s_%s" % (b["block"], r["name"])
            n = r["read_note"]
            out.append("    {%s, 0x%xu, %d, %s, %s, access_kind_t::%s, gate_t::%s, hook_t::%s, %s, %s, %d, %s, %d, "
                       "%d, %s, %d, %s, %d, %d, %s, %s, %s, %d}," % (
                           c(r["name"]), r["key"], r["width"], "true" if r["secure"] else "false",
                           "true" if r["world_checks"] else "false", r["kind"], r["gate"], r["hook"],
                           "true" if r["read_only"] else "false",
                           "k%sFields" % sym if r["fields"] else "nullptr", len(r["fields"]),
                           "k%sConditions" % sym if r["conditions"] else "nullptr", len(r["conditions"]),
                           index[r["held"]["ack"]] if r["held"] else -1,
                           c(r["held"]["because"]) if r["held"] else "nullptr",
                           index[n["reg"]] if n else -1, c(n["text"]) if n else "nullptr",
                           n["lo"] if n else 0, r["monitor"] if r["monitor"] is not None else -1,
                           c(r["description"]), "true" if r["no_value"] else "false",
                           "k%sDiffFields" % sym if r["diff"] else "nullptr", len(r["diff"])))
        out.append("};")
        out.append("")
        if b["debug"]:
            out += debug_source(b)
        if b["debug_v2"]:
            out += debug_v2_source(b)
    # After every block's rows: a context-bank row's layout is another block's.
    for b in blocks:
        if b["scheme"] == "v2":
            rows, b["also_count"] = v2_access_source(b)
            out += rows
    out += command_source(cblocks)
    out.append("} // namespace")
    for b in cblocks:
        out.append("const command_table_t& %s::table() {" % b["block"])
        out.append("    static const command_table_t t{k%sCommands, %d, k%sIndex};" % (b["block"], len(b["commands"]),
                                                                                   b["block"]))
        out.append("    return t;")
        out.append("}")
    for b in blocks:
        out.append("const register_table_t& %s::table() {" % b["block"])
        out.append("    static const register_table_t t{%s, k%sRows, %d};" % (c(b["block"]), b["block"], len(b["regs"])))
        out.append("    return t;")
        out.append("}")
        if b["scheme"] == "v2":
            out.append("const v2_access_table_t& %s::access_table() {" % b["block"])
            out.append("    static const v2_access_table_t t{k%sAccess, %d, k%sAlso, %d, k%sCases, %d};" % (
                b["block"], len(b["regs"]), b["block"], b["also_count"], b["block"], b["case_count"]))
            out.append("    return t;")
            out.append("}")
        if b["debug"]:
            out.append("const debug_walk_t& %s::debug_walk() {" % b["block"])
            out.append("    static const debug_walk_t w{k%sDebugGroups, %d};" % (b["block"], len(b["debug"]["groups"])))
            out.append("    return w;")
            out.append("}")
        if b["debug_v2"]:
            dbg, blk = b["debug_v2"], b["block"]
            out.append("const v2_debug_walk_t& %s::debug_walk_v2() {" % blk)
            out.append("    static const v2_debug_walk_t w{{k%sDebugV2_global_space_0, %d}, {k%sDebugV2_context_bank, %d}," % (
                blk, len(dbg["global_space_0"]), blk, len(dbg["context_bank"])))
            out.append("                                   k%sDebugV2_stream_to_context, %d, k%sDebugV2_%s, %d," % (
                blk, len(dbg["stream_to_context"]), blk, dbg["ssd"], len(dbg["lists"][dbg["ssd"]])))
            out.append("                                   k%sDebugV2Describers, %d};" % (blk, len(dbg["describers"])))
            out.append("    return w;")
            out.append("}")
    out.append("} // namespace smmuv3")
    return "\n".join(out) + "\n"


def debug_source(b):
    c = base.cstr
    dbg, out = b["debug"], []
    # Only the field lists some register shows: an unreferenced array would be dead code.
    shown = {r["list"] for g in dbg["groups"] for r in g["regs"] if r["list"]}
    for lname, fl in dbg["lists"].items():
        if lname not in shown:
            continue
        out.append("constexpr debug_field_row_t k%sDebug_%s[] = {" % (b["block"], lname))
        for f in fl:
            out.append("    {%s, %d, %d, %s, %s, %d}," % (c(f["name"]), f["lo"] + f["width"] - 1, f["lo"], c(f["help"]),
                                                         "&enumerations::" + f["enum"] if f["enum"] else "nullptr",
                                                         f["version"]))
        out.append("};")
    for i, g in enumerate(dbg["groups"]):
        out.append("constexpr debug_register_row_t k%sDebugGroup%d[] = {" % (b["block"], i))
        for r in g["regs"]:
            out.append("    {%d, 0x%08xu, %s, 0x%xu, %d, %d, %s, %d}," % (
                r["row"], r["identifier"], c(r["text"]), r["needs"], r["access"], r["read_only_if"],
                "k%sDebug_%s" % (b["block"], r["list"]) if r["list"] else "nullptr", len(r["fields"])))
        out.append("};")
    out.append("constexpr debug_group_row_t k%sDebugGroups[] = {" % b["block"])
    for i, g in enumerate(dbg["groups"]):
        out.append("    {%s, %s, 0x%xu, k%sDebugGroup%d, %d}," % (c(g["name"]), c(g["text"]), g["needs"], b["block"], i,
                                                             len(g["regs"])))
    out.append("};")
    out.append("")
    return out


def load_commands(path, d, enums):
    if set(d) - CMD_FILE_FIELDS:
        fail(path, "unknown field %r" % sorted(set(d) - CMD_FILE_FIELDS)[0])
    block = d.get("block")
    if not isinstance(block, str) or not NAME_RE.match(block):
        fail(path, "block must be a C++ identifier")
    cmds, opcodes, names = [], {}, set()
    for n, c in enumerate(d.get("commands", [])):
        where = "%s: command %d" % (path, n)
        if not isinstance(c, dict) or set(c) - CMD_FIELDS:
            fail(where, "unknown field %r" % sorted(set(c) - CMD_FIELDS)[0] if isinstance(c, dict) else "an object")
        name = c.get("name")
        if not isinstance(name, str) or not NAME_RE.match(name) or name in names:
            fail(where, "a command needs a name of its own")
        names.add(name)
        where = "%s: command %s" % (path, name)
        opcode = mesh.u64(c.get("opcode", "-1"), where)
        if opcode > 0xFF or opcode in opcodes:
            fail(where, "opcode 0x%x is no byte of its own" % opcode)
        opcodes[opcode] = name
        queues = c.get("queues", "both")
        if queues not in CMD_QUEUES:
            fail(where, "queues are both or secure")
        checks = c.get("checks", [])
        for k in checks:
            if k not in CMD_CHECKS:
                fail(where, "unknown check %r" % (k,))
        fields, used = [], set()
        for i, f in enumerate(c.get("fields", [])):
            fw = "%s field %d" % (where, i)
            if not isinstance(f, dict) or set(f) - CMD_FIELD_FIELDS:
                fail(fw, "a field has name, bits, form, enum, description, policies, flags, shift and alias")
            fname = f.get("name")
            if not isinstance(fname, str) or not NAME_RE.match(fname) or fname == "cmd_num":
                fail(fw, "a field needs a name (cmd_num is every command's)")
            fw = "%s field %s" % (where, fname)
            lo, w = bits_of(f.get("bits"), 128, fw)
            if lo < 8:
                fail(fw, "bits 7:0 are the opcode")
            if lo // 64 != (lo + w - 1) // 64:
                fail(fw, "a field lies within one 64-bit word")
            alias = f.get("alias", False)
            if not isinstance(alias, bool):
                fail(fw, "alias is true or false")
            if not alias and any(b in used for b in range(lo, lo + w)):
                fail(fw, "field %s meets another field (declare one an alias)" % fname)
            if not alias:
                used.update(range(lo, lo + w))
            flags = mesh.u64(f.get("flags", "0"), fw)
            if flags > 0xFF:
                fail(fw, "flags are print flags, at most 0xff")
            enum = f.get("enum")
            form = f.get("form", "enumerated" if enum else "dec")
            if form not in CMD_FORMS or ((form == "enumerated") != (enum is not None)):
                fail(fw, "unknown form %r (an enumeration goes with the form enumerated)" % (form,))
            if enum is not None:
                if enum not in enums:
                    fail(fw, "unknown enumeration %r" % enum)
                if enums[enum]["width"] > w:
                    fail(fw, "enumeration %s is wider than the field's %d bits" % (enum, w))
            policies = f.get("policies", [])
            if not isinstance(policies, list) or any(p not in CMD_POLICIES for p in policies):
                fail(fw, "policies are a list of %s" % ", ".join(CMD_POLICIES))
            if ("if_flags" in policies) != ("flags" in f):
                fail(fw, "the policy if_flags takes a flags mask, and only it")
            if "backported" in policies:
                flags = 4
            shift = f.get("shift", 0)
            if (form == "shifted") != ("shift" in f) or not isinstance(shift, int) or (
                    form == "shifted" and not 0 < shift < 64):
                fail(fw, "a shift of 1 to 63 goes with the form shifted, and only with it")
            bits = 0
            for p in policies:
                bits |= POLICY_BITS[p]
            fields.append(dict(name=fname, lo=lo, width=w, form=form, enum=enum,
                               description=f.get("description", ""), policies=policies, bits=bits, flags=flags,
                               shift=shift, alias=alias))
        cmds.append(dict(name=name, opcode=opcode, secure=queues == "secure", checks=checks, fields=fields))
    return dict(block=block, commands=cmds, path=path)


def command_listing(cblocks):
    out = []
    for b in cblocks:
        out.append("commands %s count=%d" % (b["block"], len(b["commands"])))
        for c in b["commands"]:
            out.append("  0x%02x %s %s checks=%s" % (c["opcode"], c["name"], "secure" if c["secure"] else "both",
                                                    ",".join(c["checks"]) or "-"))
            for f in c["fields"]:
                hi = f["lo"] + f["width"] - 1
                bits = "%d" % f["lo"] if f["width"] == 1 else "%d:%d" % (hi, f["lo"])
                out.append("    field %s %s %s%s%s%s%s" % (
                    f["name"], bits, f["form"], "(%s)" % f["enum"] if f["enum"] else "",
                    "(%d)" % f["shift"] if f["form"] == "shifted" else "",
                    "".join(" " + ("if_flags(0x%x)" % f["flags"] if p == "if_flags" else p) for p in f["policies"]),
                    " alias" if f["alias"] else ""))
    return out


def command_header(cblocks):
    out = []
    for b in cblocks:
        out.append("")
        out.append("// The %s records: one row per opcode, in file order." % b["block"])
        out.append("namespace %s {" % b["block"])
        out.append("constexpr std::size_t kRows = %d;" % len(b["commands"]))
        out.append("const command_table_t& table();")
        out.append("} // namespace %s" % b["block"])
    return out


def command_source(cblocks):
    c = base.cstr
    out = []
    for b in cblocks:
        for cmd in b["commands"]:
            sym = "%s_%s" % (b["block"], cmd["name"])
            if cmd["fields"]:
                out.append("constexpr command_field_row_t k%sFields[] = {" % sym)
                for f in cmd["fields"]:
                    out.append("    {%s, %d, %d, command_form_t::%s, %s, %s, 0x%xu, 0x%xull, %d}," % (
                        c(f["name"]), f["lo"], f["width"], f["form"],
                        "&enumerations::" + f["enum"] if f["enum"] else "nullptr", c(f["description"]),
                        f["bits"], f["flags"], f["shift"]))
                out.append("};")
            if cmd["checks"]:
                out.append("constexpr command_check_t k%sChecks[] = {%s};" % (
                    sym, ", ".join("command_check_t::" + k for k in cmd["checks"])))
        out.append("constexpr command_row_t k%sCommands[] = {" % b["block"])
        for cmd in b["commands"]:
            sym = "%s_%s" % (b["block"], cmd["name"])
            out.append("    {%s, 0x%02xu, %s, %s, %d, %s, %d}," % (
                c(cmd["name"]), cmd["opcode"], "true" if cmd["secure"] else "false",
                "k%sChecks" % sym if cmd["checks"] else "nullptr", len(cmd["checks"]),
                "k%sFields" % sym if cmd["fields"] else "nullptr", len(cmd["fields"])))
        out.append("};")
        index = ["-1"] * 256
        for i, cmd in enumerate(b["commands"]):
            index[cmd["opcode"]] = str(i)
        out.append("constexpr int16_t k%sIndex[256] = {%s};" % (b["block"], ", ".join(index)))
        out.append("")
    return out


def main(args, descriptions, mesh_schema):
    global base, mesh
    base, mesh = descriptions, mesh_schema
    mesh.base = descriptions
    if not args.enumerations:
        fail("gen_descriptions.py", "the smmu schema needs --enumerations")
    enums = load_enumerations(args.enumerations)
    blocks, cblocks = [], []
    for p in args.inputs:
        d = mesh.read_json(p)
        if isinstance(d, dict) and d.get("schema") == "smmu-commands":
            cblocks.append(load_commands(p, d, enums))
        else:
            blocks.append(load_block(p, enums))
    seen = {}
    for b in blocks + cblocks:
        if b["block"] in seen:
            fail(b["path"], "block %s is also described by %s" % (b["block"], seen[b["block"]]))
        seen[b["block"]] = b["path"]
    # A context-bank row's layout: a register of a block keyed otherwise (one of layouts).
    layouts = {r["name"]: (b["block"], i) for b in blocks if b["scheme"] != "v2" for i, r in enumerate(b["regs"])}
    for b in blocks:
        for r in b["regs"] if b["scheme"] == "v2" else ():
            lay = r["v2"]["layout"]
            if lay is not None and lay not in layouts:
                fail(r["where"], "unknown layout %r (a register of a block not keyed v2)" % (lay,))
            r["v2"]["layout_at"] = layouts[lay] if lay is not None else None
    os.makedirs(args.out, exist_ok=True)
    outputs = {"smmu_registers.h": header(enums, blocks, cblocks), "smmu_registers.cpp": source(enums, blocks, cblocks),
               "smmu_registers_listing.txt": listing(enums, blocks, cblocks)}
    for name, text in outputs.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(text)
