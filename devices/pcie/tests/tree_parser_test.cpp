// The hierarchy file reader: one table of small files, good and bad, read from disk as the root
// complex reads them; the tree of a good file; the window table of the root complex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <fstream>
#include <string>
#include <unistd.h>

#include "pcie/tree_parser.h"

using pcie::PCIeTreeNode;
using pcie::PCIeTreeNodeKind;
using pcie::PCIeTreeParser;

namespace {

// The board's windows.
pcie::parameter_table_t boardWindows() {
    pcie::parameter_table_t t;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one. If building fails, the table is still returned and the failure is
    // recorded.
    EXPECT_TRUE(pcie::buildRootBridgeParameters(0x20000000, 0x2085FFFF, 0x60000000, 0x6FFFFFFF, 0x900000000,
                                                0x28FFFFFFFF, t, error))
        << error;
    return t;
}

// Holds a file of its own for as long as the object lives. The destructor removes it, so the
// object must stay in scope until the parser has finished reading.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& text) {
        // mkstemp writes the chosen name over the X's, so this has to be a writable array, and
        // path is copied from it after the call.
        char name[] = "/tmp/pcie_tree_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            // Writing by data and size keeps zero bytes inside the text, which the key order test
            // relies on. An empty text leaves a file of zero bytes, as the "empty file" case
            // needs.
            if (!text.empty()) (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

struct Result {
    bool ok;
    uint32_t errors;
    std::string text;
    std::vector<PCIeTreeNode> tree;
};

// Reads the text with a new parser over the board's windows and keeps the outcome. Parser and file
// are gone when the caller looks at the tree, so the nodes must not depend on either of them.
Result readText(const std::string& text) {
    TempFile f(text);
    PCIeTreeParser p(boardWindows());
    Result r;
    r.ok = p.readFile(f.path, r.tree);
    r.errors = p.errorCount();
    r.text = p.text();
    // Messages name the file by its path; the table below writes it as FILE.
    for (size_t at; (at = r.text.find(f.path)) != std::string::npos;) r.text.replace(at, f.path.size(), "FILE");
    return r;
}

// Members of one valid root bridge, without the enclosing braces, so a case can add more after
// them. All three windows lie inside the board's, and the ECAM window is exactly 1 MiB, the
// smallest accepted. The reader takes hexadecimal numbers, which standard JSON does not have.
const char kWindows[] = "\"ecam_start\":0x20000000,\"ecam_end_incl\":0x200FFFFF,\"mem32_start\":0x60000000,"
                        "\"mem32_end_incl\":0x60FFFFFF,\"mem64_start\":0x900000000,\"mem64_end_incl\":0x90FFFFFFF";

// Puts one exerciser below a chain of root ports. Each level opens two objects, the port and its
// __downstream__, and so is closed by two braces. With 32 levels the text is accepted, exerciser
// included; with 33 it is refused at r32, the 33rd port.
std::string nested(unsigned levels) {
    std::string s = "{";
    for (unsigned i = 0; i < levels; ++i) s += "\"rootport/r" + std::to_string(i) + "\":{\"__downstream__\":{";
    s += "\"exerciser/e\":{}";
    for (unsigned i = 0; i < levels; ++i) s += "}}";
    return s + "}";
}

// Gives the members without enclosing braces, so the caller chooses the level they sit at. With
// distinct set, eight functions fill a device before the next begins: e13 becomes device 1,
// function 5, and e62 device 7, function 6.
std::string exercisers(unsigned count, bool distinct) {
    std::string s;
    for (unsigned i = 0; i < count; ++i) {
        if (i) s += ",";
        s += "\"exerciser/e" + std::to_string(i) + "\":{";
        if (distinct) s += "\"device\":" + std::to_string(i / 8) + ",\"function\":" + std::to_string(i % 8);
        s += "}";
    }
    return s;
}

// A switch whose port numbers repeat (0 to 31, told apart by what follows the number).
std::string switchPorts(unsigned count) {
    // For i = 37 the key is "__downstream__5x37": port number 5, with a tail that keeps the key
    // unlike "__downstream__5x5". Were two keys the same, the JSON reader would keep one of them
    // and the port count would fall short of the limit under test.
    std::string s = "{\"switch/sw\":{";
    for (unsigned i = 0; i < count; ++i)
        s += (i ? ",\"__downstream__" : "\"__downstream__") + std::to_string(i % 32) + "x" + std::to_string(i) + "\":{}";
    return s + "}}";
}

} // namespace

TEST(PCIeTreeParser, ReportsEveryProblemOfABadFile) {
    // Each case gives a file, the number of errors and the exact messages. Messages follow key
    // order, not file order: "__downstream__-1" is reported before "__downstream__32", although
    // the file has it last. The -1 shows as 4294967295 because it is read into an unsigned 32-bit
    // number. In the same case 7 and 07 both pass, so three errors are expected from five ports.
    struct Case {
        const char* what;
        std::string text;
        // Errors are counted by problem, not by line: the truncated file gives several lines but
        // one error. Accepted values in a bad file add nothing, so 1e3 for device_id and 63 for
        // bar0_log2_size do not appear among the six errors of "parameter values".
        uint32_t errors;
        // Left empty, it switches the text comparison off, as for the blank file. Ranges in
        // messages are decimal: [1610612736, 1879048191] is 0x60000000 to 0x6FFFFFFF, the board's
        // 32-bit window. The ECAM window 0x20000001 to 0x200FFFFF of that case is 0xFFFFF bytes,
        // one short of 1 MiB, hence its size error.
        std::string lines; // the whole message text
    } cases[] = {
        {"empty file", "", 1, "FILE: empty file\n"},
        {"blank file", " \n", 1, ""},
        {"top-level array", "[1]", 1, "Invalid object at level 0 of hierarchy\n"},
        {"no devices", "{}", 1, "No devices in hierarchy\n"},
        {"truncated file", "{\"exerciser/a\":{}\n", 1,
         // The messages of the alternatives tried where each value began; a missing '}' adds none.
         "FILE: JSON reader failed (Error: Number has no integral part\nat line 0 column 0\nError: Invalid string\nat "
         "line 0 column 0\nError: Number has no integral part\nat line 0 column 15\nError: Invalid string\nat line 0 "
         "column 15\n)\n"},
        {"unknown kinds", "{\"ahci\":{},\"ahci0/x\":{}}", 2,
         ": unknown device kind in 'ahci'\n: unknown device kind in 'ahci0/x'\n"},
        {"bad names", "{\"ahci/\":{},\"exerciser/9a\":{\"device\":1},\"exerciser/_a\":{\"device\":2},"
         "\"exerciser/a-b\":{\"device\":3},\"exerciser/a_9\":{\"device\":4}}",
         4,
         "ahci/: Bad device name. C identifier not starting with '_', expected. Setting name to ahcinoname1\n"
         "exerciser/9a: Bad device name. C identifier not starting with '_', expected. Setting name to "
         "exercisernoname2\n"
         "exerciser/_a: Bad device name. C identifier not starting with '_', expected. Setting name to "
         "exercisernoname3\n"
         "exerciser/a-b: Bad device name. C identifier not starting with '_', expected. Setting name to "
         "exercisernoname4\n"},
        {"rootbridge below level 0",
         std::string("{\"rootport/rp\":{\"__downstream__\":{\"rootbridge/rb\":{") + kWindows + "}}}}", 1,
         "rp: rootbridge not allowed at hierarchical level > 0\n"},
        {"rootbridge beside a device", std::string("{\"rootbridge/rb\":{") + kWindows + "},\"rootport/rp\":{}}", 1,
         "non-rootbridge devices cannot be at level 0 of hierarchy when rootbridge is also present at level 0\n"},
        {"invalid objects", "{\"exerciser/a\":1,\"rootport/b\":{\"__downstream__\":2}}", 2,
         "a: invalid object\nb: invalid __downstream__ object\n"},
        {"switch port numbers",
         "{\"switch/sw\":{\"__downstream__32\":{},\"__downstream__x\":{},\"__downstream__-1\":{},"
         "\"__downstream__7\":{},\"__downstream__07\":{}}}",
         3,
         "sw.__downstream__-1: device number '4294967295' out of range [0,31]\n"
         "sw.__downstream__32: device number '32' out of range [0,31]\n"
         "sw.__downstream__x: bad format. Expected '__downstream__<device_number>'\n"},
        {"device name used twice",
         "{\"switch/sw\":{\"__downstream__0\":{\"exerciser/e\":{}},\"__downstream__1\":{\"exerciser/e\":{}}}}", 1,
         "sw.e: device name used twice\n"},
        // Every device and port is a child of the root complex under its own name.
        {"device name used below two ports",
         "{\"rootport/a\":{\"__downstream__\":{\"exerciser/e\":{}}},"
         "\"rootport/b\":{\"device_number\":1,\"__downstream__\":{\"exerciser/e\":{}}}}",
         1, "b.e: device name used twice\n"},
        {"device named like a port", "{\"switch/sw\":{\"__downstream__0\":{\"exerciser/sw_upstream\":{}}}}", 1,
         "sw.sw_upstream: device name used twice\n"},
        {"ports whose keys give one name", "{\"switch/sw\":{\"__downstream__ 7\":{},\"__downstream__+7\":{}}}", 1,
         "sw_downstream_7: device name used twice\n"},
        {"parameter values",
         "{\"exerciser/a\":{\"device\":true,\"function\":-1,\"multi_function\":2,\"uses_interrupt\":\"yes\","
         "\"vendor_id\":1.5,\"device_id\":1e3,\"bar0_log2_size\":63,\"colour\":1}}",
         6,
         "a: unknown parameter 'colour'\n"
         "a.endpoint.device: invalid data type error, INT expected\n"
         "a.endpoint.function: out of range error, [0, 7] expected\n"
         "a.endpoint.multi_function: invalid BOOL value\n"
         "a.endpoint.uses_interrupt: invalid data type error, BOOL(true/false or 1/0) expected\n"
         "a.endpoint.vendor_id: invalid data type error, INT expected\n"},
        {"rootbridge parameters",
         "{\"rootbridge/rb\":{\"ecam_start\":0x20000001,\"ecam_end_incl\":0x200FFFFF,\"mem32_start\":0x60000000,"
         "\"mem32_end_incl\":0x5FFFFFFF,\"mem64_start\":0x900000000,\"size\":1}}",
         4,
         "rb: unknown parameter 'size'\nrb.mem32_end_incl: out of range error, [1610612736, 1879048191] expected\n"
         "rb: parameter 'mem64_end_incl' not found\nrb: ECAM range size < 1MB\n"},
        {"overlapping windows",
         std::string("{\"rootbridge/a\":{") + kWindows + "},\"rootbridge/b\":{" + kWindows + "}}", 3,
         "b: ECAM range 20000000:200fffff is invalid\nb: MEM32 range 60000000:60ffffff is invalid\n"
         "b: MEM64 range 900000000:90fffffff is invalid\n"},
        {"nesting too deep", nested(33), 1,
         "r0.r1.r2.r3.r4.r5.r6.r7.r8.r9.r10.r11.r12.r13.r14.r15.r16.r17.r18.r19.r20.r21.r22.r23.r24.r25.r26.r27."
         "r28.r29.r30.r31.r32: more than 32 levels of devices\n"},
        {"64 devices at one level", "{" + exercisers(64, true) + "}", 1,
         "More than 63 devices not allowed at same hierarchical level\n"},
        {"63 devices below a root port", "{\"rootport/rp\":{\"__downstream__\":{" + exercisers(63, true) + "}}}", 1,
         "rp: more than 62 devices below one port\n"},
        {"63 ports of a switch", switchPorts(63), 1, "sw: more than 62 devices below one port\n"},
    };
    for (const Case& c : cases) {
        Result r = readText(c.text);
        EXPECT_FALSE(r.ok) << c.what;
        // One bad device fails the whole file: no partial tree is handed back, even where other
        // devices in it were read without a problem.
        EXPECT_TRUE(r.tree.empty()) << c.what;
        EXPECT_EQ(r.errors, c.errors) << c.what << "\n" << r.text;
        if (!c.lines.empty()) { EXPECT_EQ(r.text, c.lines) << c.what; }
    }
    // The blank file fails in the JSON reader; a missing file fails to open.
    EXPECT_EQ(readText(" \n").text.rfind("FILE: JSON reader failed (Error: ", 0), 0u);
    PCIeTreeParser p(boardWindows());
    std::vector<PCIeTreeNode> tree;
    EXPECT_FALSE(p.readFile("/nonexistent/pcie.json", tree));
    EXPECT_EQ(p.text(), "/nonexistent/pcie.json: open failed\n");
    EXPECT_EQ(p.errorCount(), 1u);
    // A folder opens but holds no bytes.
    char folder[] = "/tmp/pcie_tree_dir_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The parser that failed on the missing file is used again. One error and one message are
    // expected, not two, so each readFile has to clear the count and the text first.
    EXPECT_FALSE(p.readFile(folder, tree));
    EXPECT_EQ(p.text(), std::string(folder) + ": empty file\n");
    EXPECT_EQ(p.errorCount(), 1u);
    EXPECT_TRUE(tree.empty());
    // TempFile does not cover folders, so this one is removed by hand. The EXPECT checks above do
    // not leave the test when they fail, so this line is still reached.
    rmdir(folder);
}

TEST(PCIeTreeParser, BoundsTheFileBeforeReadingIt) {
    std::string big(PCIeTreeParser::kMaxFileBytes + 1, ' ');
    // An open brace followed by blanks is also broken JSON. Since the size message is the only one
    // expected, the file has to be refused before the JSON reader sees it.
    big[0] = '{';
    Result r = readText(big);
    EXPECT_EQ(r.text, "FILE: file larger than 16 MiB\n");
    // At the limit the file is read: blanks after the top-level object do not matter.
    big.resize(PCIeTreeParser::kMaxFileBytes);
    // Eighteen characters replace eighteen, so the file stays exactly at the limit. The brace at
    // index 0 is still in place and opens the object; the x after its closing brace shows that any
    // text there is ignored, not just blanks.
    big.replace(1, 18, "\"exerciser/a\":{}}x");
    // The second readText stands in the failure message, which is evaluated when the check fails,
    // so a passing run reads the large file once.
    EXPECT_TRUE(readText(big).ok) << readText(big).text;
    // 32 levels and 62 devices below one port are accepted.
    EXPECT_TRUE(readText(nested(32)).ok) << readText(nested(32)).text;
    // Sixty-two is the last accepted count. The bad file table holds the other side of the limit,
    // with 63 devices below a root port and 63 ports of a switch.
    EXPECT_TRUE(readText("{\"rootport/rp\":{\"__downstream__\":{" + exercisers(62, true) + "}}}").ok);
    Result ports = readText(switchPorts(62));
    EXPECT_TRUE(ports.ok) << ports.text;
    ASSERT_EQ(ports.tree.size(), 1u);
    EXPECT_EQ(ports.tree[0].children.size(), 62u);
    // A root bridge's ECAM window may be larger than 256 buses.
    const std::string window = "\"mem32_start\":0x60000000,\"mem32_end_incl\":0x60FFFFFF,\"mem64_start\":0x900000000,"
                               "\"mem64_end_incl\":0x90FFFFFFF";
    // The board's ECAM window is smaller than 256 buses, so this parser gets one of 1 GiB, room
    // for 1024 buses of 1 MiB each.
    PCIeTreeParser wide([] {
        pcie::parameter_table_t t;
        std::string e;
        pcie::buildRootBridgeParameters(0, 0x3FFFFFFF, 0x60000000, 0x6FFFFFFF, 0x900000000, 0x28FFFFFFFF, t, e);
        return t;
    }());
    // The end is inclusive, so 0 to 0x10000000 is 256 MiB and one byte, just past the space of 256
    // buses.
    TempFile f("{\"rootbridge/rb\":{\"ecam_start\":0,\"ecam_end_incl\":0x10000000," + window + "}}");
    std::vector<PCIeTreeNode> tree;
    EXPECT_TRUE(wide.readFile(f.path, tree)) << wide.text();
    EXPECT_EQ(wide.text(), "");
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].allParams().at("ecam_end_incl"), std::to_string(0x10000000));
}

// What the reader leaves to others: a repeated key keeps its last value, and numbers that repeat
// at one level are read as written (enumeration refuses them at reset).
TEST(PCIeTreeParser, ReadsRepeatsAsTheJsonReaderAndTheFileGiveThem) {
    // Both keys are the same text, so one node is left, with device 2. The short name device is
    // stored as endpoint.device.
    Result key = readText("{\"exerciser/a\":{\"device\":1},\n\"exerciser/a\":{\"device\":2}}");
    ASSERT_TRUE(key.ok) << key.text;
    ASSERT_EQ(key.tree.size(), 1u);
    EXPECT_EQ(key.tree[0].allParams().at("endpoint.device"), "2");
    // The full name endpoint.function is accepted in the file as well as the short form function.
    Result functions = readText("{\"exerciser/a\":{},\"exerciser/b\":{\"endpoint.function\":0}}");
    ASSERT_TRUE(functions.ok) << functions.text;
    EXPECT_EQ(functions.tree.size(), 2u);
    Result ports = readText("{\"rootport/a\":{},\"rootport/b\":{\"device_number\":1},\"rootport/c\":{}}");
    ASSERT_TRUE(ports.ok) << ports.text;
    EXPECT_EQ(ports.tree.size(), 3u);
    // 7 and 07 are different keys with the same number, so both ports survive. The names keep the
    // digits as written, while device_number is stored as a number and reads "7" for both. Child 0
    // is 07, because '0' sorts before '7'.
    Result sw = readText("{\"switch/sw\":{\"__downstream__7\":{},\"__downstream__07\":{\"exerciser/e\":{}}}}");
    ASSERT_TRUE(sw.ok) << sw.text;
    ASSERT_EQ(sw.tree.size(), 1u);
    ASSERT_EQ(sw.tree[0].children.size(), 2u);
    EXPECT_EQ(sw.tree[0].children[0].allParams().at("name"), "sw_downstream07");
    EXPECT_EQ(sw.tree[0].children[1].allParams().at("name"), "sw_downstream7");
    for (const PCIeTreeNode& port : sw.tree[0].children) EXPECT_EQ(port.allParams().at("device_number"), "7");
}

TEST(PCIeTreeParser, ReadsATreeInKeyOrder) {
    // Port 1 of the switch stands before port 0 in the text, so finding port 0 first in the tree
    // proves the order comes from the keys.
    const std::string text = std::string("{\"rootbridge/rb0\":{") + kWindows +
                             ",\"__downstream__0\":{\"rootport/rp0\":{\"device_number\":2,\"__downstream__0\":{"
                             "\"switch/sw0\":{\"acs_supported\":true,"
                             "\"__downstream__1\":{\"exerciser/ex0\":{\"endpoint.device\":3}},"
                             "\"__downstream__0\":{\"ahci/disk0\":{}}}}}}}}\n trailing text";
    // The zero byte is added through a counted string, since a literal would end there. It and the
    // braces after it follow the top-level object and must not disturb the read.
    Result r = readText(text + std::string(1, '\0') + "{{{");
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(r.tree.size(), 1u);
    const PCIeTreeNode& rb = r.tree[0];
    EXPECT_EQ(rb.kind, PCIeTreeNodeKind::RootBridge);
    EXPECT_EQ(rb.name, "rb0");
    // Numbers are stored as decimal text whatever their form in the file: 0x20000000 becomes
    // 536870912.
    EXPECT_EQ(rb.allParams().at("ecam_start"), "536870912");
    EXPECT_EQ(rb.allParams().at("mem64_end_incl"), std::to_string(0x90FFFFFFFull));
    ASSERT_EQ(rb.children.size(), 1u);
    const PCIeTreeNode& rp = rb.children[0];
    // A node's name is the path of devices from the top, joined by dots. The __downstream__ keys
    // add no part to it.
    EXPECT_EQ(rp.name, "rb0.rp0");
    EXPECT_EQ(rp.kind, PCIeTreeNodeKind::Bridge);
    EXPECT_EQ(rp.allParams().at("port_type"), "4");
    EXPECT_EQ(rp.allParams().at("device_number"), "2");
    EXPECT_EQ(rp.allParams().at("acs_supported"), "0"); // the bridge's default
    ASSERT_EQ(rp.children.size(), 1u);
    // A switch becomes one node for its upstream port, with a child node for each downstream port.
    // The devices hang below those children, one level deeper than the names suggest.
    const PCIeTreeNode& sw = rp.children[0];
    EXPECT_EQ(sw.name, "rb0.rp0.sw0");
    EXPECT_EQ(sw.allParams().at("name"), "sw0_upstream");
    EXPECT_EQ(sw.allParams().at("port_type"), "5");
    ASSERT_EQ(sw.children.size(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        const PCIeTreeNode& port = sw.children[i];
        // The port has no path name of its own, which is why disk0 below is rb0.rp0.sw0.disk0. The
        // name in its parameters is built from the switch's name and the key's number.
        EXPECT_EQ(port.name, "");
        EXPECT_EQ(port.allParams().at("name"), "sw0_downstream" + std::to_string(i));
        EXPECT_EQ(port.allParams().at("port_type"), "6");
        EXPECT_EQ(port.allParams().at("device_number"), std::to_string(i));
        // acs_supported was given once, on the switch, and reaches both downstream ports as "1".
        // The root port above did not get it and keeps "0".
        EXPECT_EQ(port.allParams().at("acs_supported"), "1");
        ASSERT_EQ(port.children.size(), 1u);
    }
    const PCIeTreeNode& disk = sw.children[0].children[0];
    EXPECT_EQ(disk.name, "rb0.rp0.sw0.disk0");
    EXPECT_EQ(disk.kind, PCIeTreeNodeKind::Endpoint);
    EXPECT_EQ(disk.allParams().at("device_kind"), "ahci");
    EXPECT_EQ(disk.allParams().at("endpoint.device"), "0");
    const PCIeTreeNode& ex = sw.children[1].children[0];
    EXPECT_EQ(ex.name, "rb0.rp0.sw0.ex0");
    EXPECT_EQ(ex.allParams().at("device_kind"), "exerciser");
    EXPECT_EQ(ex.allParams().at("endpoint.device"), "3");
    EXPECT_EQ(ex.allParams().at("endpoint.bar0_log2_size"), "0");
    // The host bridge function's BAR 0 is 4 KiB by default.
    Result hb = readText("{\"hostbridge/hb\":{\"device\":1},\"hostbridge/hc\":{\"bar0_log2_size\":13}}");
    ASSERT_TRUE(hb.ok) << hb.text;
    // The parameter is a power of two: 12 gives 4096 bytes, and the 13 of the second host bridge
    // gives 8192.
    EXPECT_EQ(hb.tree[0].allParams().at("endpoint.bar0_log2_size"), "12");
    EXPECT_EQ(hb.tree[0].allParams().at("device_kind"), "hostbridge");
    EXPECT_EQ(hb.tree[1].allParams().at("endpoint.bar0_log2_size"), "13");
    // Nodes of one kind share one table of defaults; what the file gives stays the node's own.
    EXPECT_EQ(hb.tree[0].defaults, hb.tree[1].defaults);
    ASSERT_NE(hb.tree[1].find("endpoint.bar0_log2_size"), nullptr);
    EXPECT_EQ(*hb.tree[1].find("endpoint.bar0_log2_size"), "13");
    // The node's own 13 hides the default, and the shared table must still hold 12. Writing the
    // value into the table would change the first host bridge too.
    EXPECT_EQ(hb.tree[1].defaults->at("endpoint.bar0_log2_size"), "12");
    // Reading again starts afresh.
    Result again = readText("{\"rootport/b\":{\"device_number\":1},\"rootport/a\":{}}");
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.tree[0].name, "a");
    EXPECT_EQ(again.tree[1].name, "b");
}

TEST(PCIeTreeParser, RefusesReversedRootComplexWindows) {
    struct Case {
        uint64_t cfgStart, cfgEnd, m32s, m32e, m64s, m64e;
        const char* error;
    } cases[] = {
        {0x20000000, 0x200FFFFE, 0, 1, 2, 3, ""},  // shorter than a bus: no root bridge fits, but it maps
        {0, 0, 0, 0, 0, 0, ""},                    // the windows of a parent that gives none
        {0x20000000, 0x1FFFFFFF, 0, 1, 2, 3, "configuration window 20000000:1fffffff is reversed"},
        {0, 0xFFFFF, 5, 4, 2, 3, "32-bit memory window 5:4 is reversed"},
        {0, 0xFFFFF, 0, 1, 3, 2, "64-bit memory window 3:2 is reversed"},
        {0, 0xFFFFF, 0, 1, 2, 3, ""},
    };
    // An empty error text marks a case that must succeed. Success fills in six parameters, a start
    // and an end for each window; a refusal must leave the table empty. Ends are inclusive, so
    // equal start and end make a window of one byte, which is not reversed.
    for (const Case& c : cases) {
        pcie::parameter_table_t t;
        std::string error;
        const bool ok = pcie::buildRootBridgeParameters(c.cfgStart, c.cfgEnd, c.m32s, c.m32e, c.m64s, c.m64e, t, error);
        EXPECT_EQ(ok, *c.error == 0) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(t.size(), ok ? 6u : 0u);
    }
    // A window of exactly 1 MiB takes one start.
    pcie::parameter_table_t t;
    std::string error;
    ASSERT_TRUE(pcie::buildRootBridgeParameters(0x20000000, 0x200FFFFF, 0, 1, 2, 3, t, error));
    // The last possible start leaves a full 1 MiB up to the window's end: 0x200FFFFF - 0xFFFFF =
    // 0x20000000, which is also the first. In the same way the lowest end is 0x20000000 + 0xFFFFF
    // = 0x200FFFFF.
    EXPECT_EQ(t.at("ecam_start").minValue, 0x20000000);
    EXPECT_EQ(t.at("ecam_start").maxValue, 0x20000000);
    EXPECT_EQ(t.at("ecam_end_incl").minValue, 0x200FFFFF);
}

// A node's own parameters keep one value per name, sorted, whatever order they are set in, as
// the map the node's component is built from would.
TEST(PCIeNodeParams, KeepsOneSortedValuePerNameInAnyOrder) {
    // The sets cover names given in order, out of order, repeated with an empty name among them,
    // and none at all. The third has six entries but must end as four: "" is 6, a is 5, b is 3 and
    // c is 4.
    const std::vector<std::pair<std::string, std::string>> sets[] = {
        {{"device_kind", "exerciser"}, {"endpoint.device", "1"}, {"endpoint.function", "2"}, {"name", "e"}},
        {{"name", "e"}, {"endpoint.function", "2"}, {"device_kind", "exerciser"}, {"endpoint.device", "1"}},
        {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"c", "4"}, {"a", "5"}, {"", "6"}},
        {},
    };
    for (const auto& s : sets) {
        // Two objects are filled by the two ways of writing, set() and operator[], and both are
        // compared with a std::map that gets the same entries.
        pcie::PCIeNodeParams bySet, byIndex;
        std::map<std::string, std::string> expected;
        for (const auto& e : s) {
            bySet.set(e.first, e.second);
            byIndex[e.first] = e.second;
            expected[e.first] = e.second;
        }
        EXPECT_EQ(bySet.toMap(), expected);
        EXPECT_EQ(byIndex.toMap(), expected);
        EXPECT_EQ(bySet.size(), expected.size());
        for (const auto& e : expected) {
            // The ASSERT keeps at() on the next line from throwing when a name was lost.
            ASSERT_NE(bySet.find(e.first), bySet.end()) << e.first;
            EXPECT_EQ(bySet.at(e.first), e.second);
        }
        // "zz" sorts after each name in the sets, so the search runs to the very end; with the
        // empty set it starts there. find() then gives end(), count() gives 0 and at() throws.
        EXPECT_EQ(bySet.find("zz"), bySet.end());
        EXPECT_EQ(bySet.count("zz"), 0u);
        EXPECT_THROW(bySet.at("zz"), std::out_of_range);
        EXPECT_EQ(pcie::PCIeNodeParams(expected), bySet);
    }
    // Names shared from a table the parameters hold sort and read as copied ones, and a copy of
    // the parameters keeps the table alive after the original and its table are gone.
    pcie::PCIeNodeParams copy;
    {
        auto names = std::make_shared<std::map<std::string, std::string, std::less<>>>(
            std::map<std::string, std::string, std::less<>>{{"endpoint.function", ""}, {"endpoint.msix_support", ""}});
        pcie::PCIeNodeParams p;
        // The table is handed over before the names are shared from it, so that the parameters own
        // it by the time they refer to its keys.
        p.holdNames(names);
        p.set("device_kind", "exerciser");
        p.setShared(names->find("endpoint.msix_support")->first, "1");
        p.setShared(names->find("endpoint.function")->first, "2");
        // A plain set() on a name that was shared must replace its value, 2 by 3, and not add a
        // second entry beside it.
        p.set("endpoint.function", "3");
        p.set("name", "e");
        copy = p;
    }
    EXPECT_EQ(copy.toMap(), (std::map<std::string, std::string>{{"device_kind", "exerciser"},
                                                                 {"endpoint.function", "3"},
                                                                 {"endpoint.msix_support", "1"},
                                                                 {"name", "e"}}));
    EXPECT_EQ(copy.at("endpoint.msix_support"), "1");
}

// A large file that names many devices twice reports every repeat, in the order the tree is
// walked, however many names the check holds.
TEST(PCIeTreeParser, ReportsEveryNameUsedTwiceInALargeFile) {
    // Sixty devices stay under the limit of 62 below one port, so the repeats are the one kind of
    // error. The same text goes below both ports: each name's first use is accepted and its second
    // reported, which makes 60 errors.
    std::string port;
    for (unsigned e = 0; e < 60; ++e)
        port += std::string(e ? "," : "") + "\"exerciser/e" + std::to_string(e) + "\":{\"device\":" +
                std::to_string(e / 8) + ",\"function\":" + std::to_string(e % 8) + "}";
    Result r = readText("{\"switch/sw\":{\"__downstream__0\":{" + port + "},\"__downstream__1\":{" + port + "}}}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, 60u);
    std::vector<std::string> names;
    for (unsigned e = 0; e < 60; ++e) names.push_back("e" + std::to_string(e));
    // Text order is not number order: e10 comes before e2. The expected names are therefore sorted
    // as strings.
    std::sort(names.begin(), names.end()); // the file's members come in key order
    std::string expected;
    for (const std::string& n : names) expected += "sw." + n + ": device name used twice\n";
    EXPECT_EQ(r.text, expected);
}
