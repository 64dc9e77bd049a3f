#!/usr/bin/env python3
"""The generator refuses inconsistent description data with a message naming the slip."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "gen_descriptions.py")


def row(pid, name, text="t", **extra):
    r = {"id": pid, "name": name, "kind": "int", "default": 0, "range": [0, 4], "text": text}
    r.update(extra)
    return r


def kind(name, rows=(), **extra):
    d = {"type": name, "version": "1.0", "category": "", "description": "", "parameters": list(rows)}
    d.update(extra)
    return d


class Generator(unittest.TestCase):
    def run_tool(self, types):
        with tempfile.TemporaryDirectory() as tmp:
            names = {t["type"]: n + 1 for n, t in enumerate(types)}
            with open(os.path.join(tmp, "ids.json"), "w") as f:
                json.dump(names, f)
            paths = []
            for t in types:
                paths.append(os.path.join(tmp, t["type"] + ".json"))
                with open(paths[-1], "w") as f:
                    json.dump(t, f)
            r = subprocess.run([sys.executable, TOOL, "--names", os.path.join(tmp, "ids.json"), "--out",
                                os.path.join(tmp, "out")] + paths, capture_output=True, text=True)
            return r.returncode, r.stderr

    def test_refusals(self):
        cases = [
            ("a name with two ids",
             [kind("A", [row("0x10000000", "diagnostics")]), kind("B", [row("0x10000032", "diagnostics")])],
             "B parameter diagnostics: id 0x10000032, but A parameter diagnostics has 0x10000000"),
            ("an id with two names",
             [kind("A", [row("0x10000005", "revision")]), kind("B", [row("0x10000005", "size")])],
             "B parameter size: id 0x10000005 is also A parameter revision"),
            ("a name twice in a type", [kind("A", [row("0x10000001", "x"), row("0x10000002", "x")])],
             "parameter names repeat"),
            ("an undeclared filter",
             [kind("A", children=[{"instance": "c", "type": "A", "filter": "ParameterFilter_c"}])],
             "undeclared filter ParameterFilter_c"),
            ("a bad kind", [kind("A", [row("0x10000001", "x", kind="float")])], "kind must be one of"),
            ("a parameter prefix that splits a path",
             [kind("A", children=[{"instance": "c", "type": "A", "prefix": "a.b"}])],
             "child c: a parameter prefix is one C++ identifier"),
            ("no own entry for a type with parameters", [kind("A", [row("0x10000001", "x")], own_entry=False)],
             "own_entry is true or false, and false only for a type without parameters of its own"),
            ("an own entry that is not a flag", [kind("A", own_entry="no")], "own_entry is true or false"),
        ]
        for what, types, message in cases:
            with self.subTest(what):
                code, err = self.run_tool(types)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)

    def test_accepted(self):
        cases = [
            ("a known exception marked apart",
             [kind("A", [row("0x10000000", "diagnostics")]),
              kind("B", [row("0x10000032", "diagnostics", numbered_apart=True)])]),
            ("numbers outside the generated range",
             [kind("A", [row("0x10000000", "diagnostics")]), kind("B", [row(3, "diagnostics")])]),
            ("one name, one id, two types",
             [kind("A", [row("0x1000001d", "size", "Memory Size")]), kind("B", [row("0x1000001d", "size", "Size")])]),
        ]
        for what, types in cases:
            with self.subTest(what):
                code, err = self.run_tool(types)
                self.assertEqual(code, 0, err)



def frame(rows, **extra):
    d = {"controller": "TMKX", "rows": list(rows)}
    d.update(extra)
    return d


def reg(offset, name, **extra):
    r = {"offset": offset, "name": name, "access": "RW", "reset": "0x0", "mask": "0xFF", "class": "masked"}
    r.update(extra)
    return r


class ControllerFrames(unittest.TestCase):
    def run_tool(self, d):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "frame.json")
            with open(path, "w") as f:
                json.dump(d, f)
            r = subprocess.run([sys.executable, TOOL, "--registers", "--out", os.path.join(tmp, "out"), path],
                               capture_output=True, text=True)
            listing = ""
            if r.returncode == 0:
                with open(os.path.join(tmp, "out", "tmkx_registers_listing.txt")) as f:
                    listing = f.read()
            return r.returncode, r.stderr, listing

    def test_refusals(self):
        cases = [
            ("two registers at one offset", frame([reg("0x10", "A"), reg("0x10", "B")]), "A and B share offset 0x10"),
            ("a _NOW half over a register",
             frame([reg("0x10", "A", pair=True, access=None), reg("0x1010", "B")]), "share offset 0x1010"),
            ("a pair with an access", frame([reg("0x10", "A", pair=True)]), "the row gives no access"),
            ("an unaligned offset", frame([reg("0x11", "A")]), "is not a word of the 0x2000-byte frame"),
            ("beyond the frame", frame([reg("0x2000", "A")]), "is not a word of the 0x2000-byte frame"),
            ("an unknown class", frame([reg("0x10", "A", **{"class": "clever"})]), "unknown class"),
            ("an unknown state", frame([reg("0x10", "A", write=["Sleeping"])]), "unknown state"),
            ("a mask wider than 32 bits", frame([reg("0x10", "A", mask="0x100000000")]), "not a 32-bit value"),
            ("a repeated name", frame([reg("0x10", "A"), reg("0x14", "A")]), "register name A repeats"),
            ("an unknown field", frame([reg("0x10", "A", colour="red")]), "unknown field colour"),
        ]
        for what, d, message in cases:
            with self.subTest(what):
                for r in d["rows"]:
                    if r.get("access", "") is None:
                        del r["access"]
                code, err, _ = self.run_tool(d)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)

    def test_runs_pairs_and_states(self):
        d = frame([{"run": {"var": "r", "first": 0, "count": 2, "step": "0x10"},
                    "rows": [{"offset": "0x80", "name": "MIN_{r}", "reset": "0x0", "mask": "0xF", "class": "field",
                              "pair": True, "group": "region"}]},
                   reg("0x18", "FORMAT", write=["Config", "LowPower"], read=["Config", "Paused", "Ready"])])
        code, err, listing = self.run_tool(d)
        self.assertEqual(code, 0, err)
        for line in ("controller TMKX registers=5 pairs=2", "group region singles=0 pairs=2",
                     "  0x0018 FORMAT RW reset=0x0 mask=0xff read=Config,Paused,Ready write=Config,LowPower masked",
                     "  0x0090 MIN_1NEXT RW", "  0x1090 MIN_1_NOW RO", "  commit 0 MIN_0 0x080",
                     "  commit 1 MIN_1 0x090"):
            self.assertIn(line, listing)


def device(rows):
    return {"device": "Viewed", "banks": 1, "bank_size": 64, "rows": rows}


class DeviceViews(unittest.TestCase):
    """The device-table form's debug-view columns: a view name and its display kind, beside the text."""

    def run_tool(self, d):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "Viewed.json")
            with open(path, "w") as f:
                json.dump(d, f)
            r = subprocess.run([sys.executable, TOOL, "--registers", "--out", os.path.join(tmp, "out"), path],
                               capture_output=True, text=True)
            listing = ""
            if r.returncode == 0:
                with open(os.path.join(tmp, "out", "viewed_registers_listing.txt")) as f:
                    listing = f.read()
            return r.returncode, r.stderr, listing

    def test_refusals(self):
        run = lambda rows: {"run": {"var": "n", "first": 0, "count": 2, "step": 4}, "rows": rows}
        cases = [
            ("a run's view name without its variable",
             device([run([{"bank": 0, "offset": "0x0", "name": "R{n}", "width": 32, "view": "V"}])]),
             "a run's view names carry {n}"),
            ("a repeated view name",
             device([{"bank": 0, "offset": "0x0", "name": "A", "view": "V"},
                     {"bank": 0, "offset": "0x4", "name": "B", "view": "V"}]), "view name V repeats"),
            ("a display kind without a view name", device([{"bank": 0, "offset": "0x0", "name": "A", "view_kind": "pc"}]),
             "on a row with a view name"),
            ("an unknown display kind",
             device([{"bank": 0, "offset": "0x0", "name": "A", "view": "V", "view_kind": "float"}]), "view_kind is one of"),
            ("a text naming a variable outside a run",
             device([{"bank": 0, "offset": "0x0", "name": "A", "text": "channel {n}"}]), "names a variable of no run"),
            ("a field past its register",
             device([{"bank": 0, "offset": "0x0", "name": "A", "width": 32, "fields": [{"bit": 32, "name": "F"}]}]),
             "is not inside the 32-bit value"),
            ("a field past a 64-bit value",
             device([{"bank": 0, "offset": "0x0", "name": "A", "width": 32, "value_bits": 64,
                      "fields": [{"bit": 63, "width": 2, "name": "F"}]}]), "is not inside the 64-bit value"),
            ("overlapping fields",
             device([{"bank": 0, "offset": "0x0", "name": "A", "width": 8,
                      "fields": [{"bit": 0, "width": 3, "name": "F"}, {"bit": 2, "name": "G"}]}]), "fields F and G overlap"),
            ("a field list the file lacks",
             device([{"bank": 0, "offset": "0x0", "name": "A", "fields": "bits"}]), "no field list 'bits'"),
            ("value_bits without fields",
             device([{"bank": 0, "offset": "0x0", "name": "A", "width": 32, "value_bits": 64}]), "the row has none"),
            ("a variant that is not an identifier",
             device([{"bank": 0, "offset": "0x0", "name": "A", "variant": "v 1"}]), "a variant is named by an identifier"),
        ]
        for what, d, message in cases:
            with self.subTest(what):
                code, err, _ = self.run_tool(d)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)

    def test_view_in_file_order(self):
        d = device([{"bank": 0, "offset": "0x8", "name": "LATE", "width": 32, "view": "L", "view_kind": "pc",
                     "text": "comes first in the view"},
                    {"run": {"var": "n", "first": 0, "count": 2, "step": 4},
                     "rows": [{"bank": 0, "offset": "0x0", "name": "R{n}", "width": 32, "view": "V_{n}",
                               "text": "register {n}"}]},
                    {"bank": 0, "offset": "0x10", "name": "HIDDEN", "width": 32}])
        code, err, listing = self.run_tool(d)
        self.assertEqual(code, 0, err)
        self.assertIn('  0,0x4 4  R1 width=32 reset=0x00000000 mask=0xffffffff text="register 1" view=V_1 kind=hex',
                      listing)
        self.assertIn("  0,0x10 16 HIDDEN width=32 reset=0x00000000 mask=0xffffffff\n", listing)
        self.assertIn("view 3: L V_0 V_1\n", listing)

    def test_fields_and_variants(self):
        """Fields of one list shared by two rows; fields of two variants may share bits."""
        d = device([{"bank": 0, "offset": "0x0", "name": "WIDE", "width": 32, "value_bits": 64, "fields": "flags"},
                    {"bank": 0, "offset": "0x4", "name": "OTHER", "width": 32, "fields": "flags", "variant": "old"},
                    {"bank": 0, "offset": "0x8", "name": "MODE", "width": 8,
                     "fields": [{"bit": 0, "width": 2, "name": "Low Pair", "text": "old form", "variant": "old"},
                                {"bit": 0, "width": 3, "name": "Low Three", "variant": "new"}]}])
        d["field_lists"] = {"flags": [{"bit": 1, "name": "One", "text": "first flag"}]}
        code, err, listing = self.run_tool(d)
        self.assertEqual(code, 0, err)
        self.assertIn("  0,0x0 0  WIDE width=32 reset=0x00000000 mask=0xffffffff value_bits=64\n"
                      '      field 1 One text="first flag"\n', listing)
        self.assertIn("OTHER width=32 reset=0x00000000 mask=0xffffffff variant=old\n", listing)
        self.assertIn('      field 0:2 Low Pair text="old form" variant=old\n      field 0:3 Low Three variant=new\n',
                      listing)
        d["field_lists"]["flags"].append({"bit": 40, "name": "High"})
        code, err, _ = self.run_tool(d)
        self.assertNotEqual(code, 0)
        self.assertIn("OTHER", err)


CALLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "reconciler", "data", "calls")


class CallMode(unittest.TestCase):
    """The reconciler's call tables: the real data, and copies with one slip each."""

    def run_calls(self, change=None):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name in sorted(os.listdir(CALLS)):
                with open(os.path.join(CALLS, name)) as f:
                    data = json.load(f)
                if change:
                    change(name, data)
                paths.append(os.path.join(tmp, name))
                with open(paths[-1], "w") as f:
                    json.dump(data, f)
            out = os.path.join(tmp, "out")
            r = subprocess.run([sys.executable, TOOL, "--calls", "--out", out] + paths, capture_output=True, text=True)
            listing = ""
            if r.returncode == 0:
                with open(os.path.join(out, "reconciler_calls_listing.txt")) as f:
                    listing = f.read()
            return r.returncode, r.stderr, listing

    def test_the_tables(self):
        code, err, listing = self.run_calls()
        self.assertEqual(code, 0, err)
        for line in ("type 1 batch_commands service", "type 4 command_executed -",
                     "type 603 vkQueueSignalReleaseImageANDROID vk", "egl slot 33 eglGetProcAddress",
                     "egl slot 54 (reserved)", "gles slot 2 glActiveTexture", "gles slot 384 glTexStorage3DEXT",
                     "gles slot 390 GLES2_GetSetRequestEnumForName", "vk slot 154 vkCreateSharedSwapchainsKHR",
                     "vk slot 155 (reserved)", "map eglCreateSyncKHR marker 0", "map glActiveTexture gles 2",
                     "call 90 CALL_HOST_glActiveTexture", "call 472 CALL_HOST_glTexStorage3DEXT",
                     "call 34 CALL_WRITE_TO_SHIM_ADDRESS_SPACE", "call 478 CALL_HOST_GLES_HOOK",
                     "request 453 set_cursor_visibility size 24 bytes 24 fields 20:4 result 0 kind 15",
                     "forward 173 gles20_uniform_4f size 40 gles 20:location:i32 24:v0:f32 28:v1:f32 32:v2:f32 36:v3:f32",
                     "decode 197 gles20_vertex_attrib_pointer gles20_glVertexAttribPointer args 25 result 0 error yes default 0x0 "
                     "trailer none fields 20:index:4 24:size:4 28:type:4 32:normalized:1 33:stride:4 37:target_ptr:8",
                     "state gles20_glCullFace glCullFace args u32 record cullFace fatal retrieve failure yes",
                     "state gles20_glFinish glFinish args - record - fatal none failure no",
                     "decode 531 vk_allocate_command_buffers vk_vkAllocateCommandBuffers vulkan result 4 fields "
                     "device:D pAllocateInfo:P pCommandBuffers:P items S pAllocateInfo VkCommandBufferAllocateInfo; "
                     "Ds pCommandBuffers pAllocateInfo.commandBufferCount",
                     "layout VkBufferCreateInfo host 56 target 40 members sType:u32@0/0 pNext:ptr@8/4 flags:u32@16/8 "
                     "size:u64@24/16 usage:u32@32/24 sharingMode:u32@36/28 queueFamilyIndexCount:u32@40/32 "
                     "pQueueFamilyIndices:ptr@48/36 follow pQueueFamilyIndices:inplace"):
            self.assertIn(line + "\n", listing)
        self.assertEqual(sum(1 for l in listing.splitlines() if l.startswith("map ")), 435)

    def test_refusals(self):
        def drop(n):
            def change(name, data):
                if "rows" in data:
                    data["rows"] = [r for r in data["rows"] if r[0] != n]
            return change

        def edit(fn_name, fn):
            def change(name, data):
                if name == fn_name:
                    fn(data)
            return change

        cases = [
            (drop(300), "types without a row: 300"),
            (edit("egl.json", lambda d: d["rows"].append([8, "eglAgain", "egl"])), "type 8 is also"),
            (edit("egl.json", lambda d: d["rows"].append([604, "eglLate", "egl"])), "type 604 outside 1..603"),
            (edit("egl.json", lambda d: d["rows"].append([0, "eglEarly", "egl"])), "type 0 outside"),
            (edit("winsys.json", lambda d: d["rows"].__setitem__(0, [440, "wl_egl_window_create", "wayland"])),
             "unknown family"),
            (edit("host_tables.json", lambda d: d["name_map_egl"].append("eglMissing")), "map name eglMissing has no EGL slot"),
            (edit("host_tables.json", lambda d: d["host_egl_calls"].__setitem__("eglGetError", 37)), "call value 37 given twice"),
            (edit("host_tables.json", lambda d: d["egl_lookup_order"].pop()), "egl_lookup_order must name every named"),
            (edit("forwarding.json", lambda d: d["members"][0].__setitem__(2, "eglCopyBuffers")),
             "forwarding id 1 is not inbound type 8 - 7"),
            (edit("forwarding.json", lambda d: d["members"].pop(5)), "members without a row: 6"),
            (edit("forwarding.json", lambda d: d["members"][0][3].append(["x", "u16"])), "a parameter is [name, one of"),
            (edit("shim_requests.json", lambda d: d["requests"][0].__setitem__(2, 14)),
             "kind 14 is not the call value of read_from_shim_address_space"),
            (edit("decoding.json", lambda d: d["decoders"].append([443, "vk_x", "vk_x", "", 0, True, None])),
             "type 443 is not an EGL, GLES or window-system call"),
            (edit("decoding.json", lambda d: d["decoders"].append(list(d["decoders"][0]))), "type 6 decoded twice"),
            (edit("decoding.json", lambda d: next(r for r in d["decoders"] if r[0] == 57).__setitem__(1, "active_texture")),
             "decoder active_texture does not begin with its family gles20_"),
            (edit("decoding.json", lambda d: d["decoders"][1].__setitem__(6, ["sideways"])),
             "unknown trailer rule ['sideways']"),
            (edit("decoding.json", lambda d: d["decoders"][1].__setitem__(3, "target_display:4")),
             "field widths [4] differ from forwarded member 1"),
            (edit("decoding.json", lambda d: d["decoders"][1].__setitem__(3, "target_display:2")),
             "a field is name:width"),
            (edit("decoding.json", lambda d: d["decoders"][1].__setitem__(4, 3)), "a result word has 0, 1, 4 or 8"),
            (edit("decoding.json", lambda d: d["decoders"].pop(100)), "EGL and GLES types without a decoder: "),
            (edit("decoding.json", lambda d: d["decoders"][2].__setitem__(2, d["decoders"][1][2])),
             "handler egl_eglChooseConfig given twice"),
            (edit("fixed_state.json", lambda d: d["rows"][0].__setitem__(0, "gles20_glNothing")),
             "no decoder has the handler 'gles20_glNothing'"),
            (edit("fixed_state.json", lambda d: d["rows"].append(list(d["rows"][0]))),
             "handler gles20_glActiveTexture given twice"),
            (edit("fixed_state.json", lambda d: d["rows"][0].__setitem__(2, "u32 u32")),
             "2 argument kinds for 1 decoded fields"),
            (edit("fixed_state.json", lambda d: d["rows"][0].__setitem__(2, "f32")),
             "argument kind f32 does not fit field"),
            (edit("fixed_state.json", lambda d: d["rows"][0].__setitem__(5, "sometimes")),
             "missing context data is one of"),
            (edit("vk_decoding.json", lambda d: d["decoders"].pop(3)), "Vulkan types without a decoder: 446"),
            (edit("vk_decoding.json", lambda d: d["decoders"][0][4].__setitem__(0, "Z pCreateInfo")),
             "unknown item 'Z pCreateInfo'"),
            (edit("vk_decoding.json", lambda d: d["decoders"][0][4].__setitem__(0, "S pCreateInfo VkNothing")),
             "names no structure of the table"),
            (edit("vk_decoding.json", lambda d: d["decoders"][2][4].__setitem__(1, "Ds pPhysicalDevices @pInstance")),
             "no count received behind pInstance before it"),
            (edit("vk_decoding.json", lambda d: d["decoders"].append([6, "x", 0, "", []])), "type 6 is not a Vulkan call"),
            (edit("vk_structs.json", lambda d: d["structures"][2]["members"].__setitem__(0, "flags u16")),
             "a member is 'name kind [type] [count]'"),
            (edit("vk_structs.json", lambda d: d["structures"][1]["follow"].__setitem__(0, "pApplicationName one VkNone")),
             "which is not in the table"),
            (edit("vk_structs.json", lambda d: d["structures"][1]["members"].__setitem__(0, "sType h VkThing")),
             "handle type VkThing has no kind"),
        ]
        for change, message in cases:
            with self.subTest(message=message):
                code, err, _ = self.run_calls(change)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
