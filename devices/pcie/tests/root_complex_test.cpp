// The root complex as the board uses it: a processor reads and writes its ECAM and memory
// windows, software numbers the buses below its root ports and switch, and the devices of the
// built-in tree or of a hierarchy file answer where the tree puts them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pcie/bridge.h"
#include "pcie/endpoint.h"
#include "pcie/exerciser.h"
#include "pcie/pvbus2pci.h"
#include "pcie/root_complex.h"
#include "pcie_rig.h"
#include "pv/ats_message.h"
#include "pv/pcie_service.h"
#include "pv/random_context_generator.h"
#include "mfw/factory.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"
#include "vp_testing/child_process.h"

using namespace rig;

namespace {

constexpr uint64_t kDefaultEcam = 0x40000000;

// The windows the board's PCIe add-on hands its root complex, as its parameter filter always does.
mfw::Params boardWindows(const mfw::Params& params) {
    mfw::Params p{{"cfg_start", "0x40000000"},     {"cfg_end_incl", "0x4FFFFFFF"},   {"mem32_start", "0x50000000"},
                  {"mem32_end_incl", "0x5FFFFFFF"}, {"mem64_start", "0x4000000000"}, {"mem64_end_incl", "0x7FFFFFFFFF"}};
    for (const auto& e : params) p[e.first] = e.second;
    return p;
}

// A switch whose port numbers repeat (0 to 31, told apart by what follows the number).
std::string switchPorts(unsigned count) {
    std::string s = "{\"switch/sw\":{";
    for (unsigned i = 0; i < count; ++i)
        s += (i ? ",\"__downstream__" : "\"__downstream__") + std::to_string(i % 32) + "x" + std::to_string(i) + "\":{}";
    return s + "}}";
}

struct Complex {
    explicit Complex(const mfw::Params& params, bool windows = true) {
        rc.reset(new Part(context, "PCIeRootComplex", "pci:pcie_rc", windows ? boardWindows(params) : params, messages));
        cpu.reset(new pv::BusMaster("top.cpu", nullptr));
        cfgCpu.reset(new pv::BusMaster("top.cfgcpu", nullptr));
        idCpu.reset(new pv::BusMaster("top.idcpu", nullptr));
        cpu->pvbus_m.connectTo(rc->port("pvbus_mem_s"));
        cfgCpu->pvbus_m.connectTo(rc->port("pvbus_config_s"));
        idCpu->pvbus_m.connectTo(rc->port("pvbus_id_routed_s"));
        dma.reset(pv::BusSlave::create("top.dma", nullptr, 0x100000, 8));
        dma->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        rc->port("pvbus_dma_m").connectTo(dma->pvbus_s);
        static const char* const lines[5] = {"inta_m", "intb_m", "intc_m", "intd_m", "serr_m"};
        for (unsigned k = 0; k < 5; ++k) rc->port(lines[k]).connectTo(line[k].port);
        cfg = cfgCpu->control.createTransactionGenerator();
        id = idCpu->control.createTransactionGenerator();
        rc->control.configure({});
        rc->control.init();
        rc->control.interconnect();
        rc->control.reset(0);
    }
    pcie::PCIeRootComplex_t& complex() { return dynamic_cast<pcie::PCIeRootComplex_t&>(*rc->component); }
    uint32_t r32(uint64_t a) {
        uint32_t v = 0;
        return cfg->read32(a, &v) ? v : 0xBAD0BAD0;
    }
    void w32(uint64_t a, uint32_t v) { ASSERT_TRUE(cfg->write32(a, v)) << std::hex << a; }
    static uint64_t at(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t reg, uint64_t ecam = kDefaultEcam) {
        return ecam + ((uint64_t(bus) << 20) | (uint64_t(dev) << 15) | (uint64_t(fn) << 12) | reg);
    }
    // Secondary and subordinate bus numbers for every port of the built-in tree.
    void numberBuses() {
        w32(at(0, 1, 0, 0x18), 0x00010100);  // rootport0: bus 1
        w32(at(0, 2, 0, 0x18), 0x00020200);  // rootport1: bus 2
        w32(at(0, 3, 0, 0x18), 0x00070300);  // rootport2: buses 3-7
        w32(at(3, 0, 0, 0x18), 0x00070403);  // upstreamport0: buses 4-7
        w32(at(4, 0, 0, 0x18), 0x00050504);  // downstreamport0: bus 5
        w32(at(4, 1, 0, 0x18), 0x00060604);  // downstreamport1: bus 6
        w32(at(4, 2, 0, 0x18), 0x00070704);  // downstreamport2: bus 7
    }
    std::string text(int severity) const {
        std::string s;
        for (const auto& m : messages)
            if (m.severity == severity) s += m.text;
        return s;
    }
    NoEngine context;
    std::vector<Message> messages;
    std::unique_ptr<Part> rc;
    std::unique_ptr<pv::BusMaster> cpu, cfgCpu, idCpu;
    std::unique_ptr<pv::BusSlave> dma;
    Line line[5];
    pv::TransactionGenerator* cfg = nullptr;
    pv::TransactionGenerator* id = nullptr;
};

constexpr uint32_t kBridgeId = 0x0DEF1DE2;  // the PCIe bridge's vendor and device
constexpr uint32_t kExerciserDevice = 0xED01;
constexpr uint32_t kSataId = 0xACED0ABC;    // the SATA function's device and vendor
constexpr uint32_t kAbsent = 0xFFFFFFFF;    // nobody answers: all ones

// A hierarchy file of two root bridges, each with its own windows, and what hangs below each.
std::string twoRootBridges(vp_testing::TempDir& dir, const char* name, const std::string& below0,
                           const std::string& below1) {
    const std::string path = dir.file(name);
    std::ofstream(path) << R"({
      "rootbridge/rb0": {"ecam_start": 0x40000000, "ecam_end_incl": 0x400FFFFF,
                         "mem32_start": 0x50000000, "mem32_end_incl": 0x507FFFFF,
                         "mem64_start": 0x4000000000, "mem64_end_incl": 0x40FFFFFFFF,
                         "__downstream__": {)" << below0 << R"(}},
      "rootbridge/rb1": {"ecam_start": 0x40100000, "ecam_end_incl": 0x401FFFFF,
                         "mem32_start": 0x50800000, "mem32_end_incl": 0x50FFFFFF,
                         "mem64_start": 0x4100000000, "mem64_end_incl": 0x41FFFFFFFF,
                         "__downstream__": {)" << below1 << R"(}}
    })";
    return path;
}

} // namespace

TEST(RootComplex, BuiltInTreeEnumeratesWhereTheTreePutsIt) {
    Complex c({});
    pcie::PCIeRootComplex_t& rc = c.complex();
    ASSERT_EQ(rc.hostBridgeCount(), 1u);
    EXPECT_TRUE(rc.pendingMessage().empty()) << rc.pendingMessage();
    c.numberBuses();
    const struct {
        uint32_t bus, dev, fn;
        uint32_t id;  // 0: only the device id's upper half is checked
        const char* what;
    } cases[] = {
        {0, 0, 0, 0, "host bridge function"},
        {0, 30, 0, 0, "exerciser0"},
        {0, 30, 1, 0, "exerciser1"},
        {0, 1, 0, kBridgeId, "rootport0"},
        {0, 2, 0, kBridgeId, "rootport1"},
        {0, 3, 0, kBridgeId, "rootport2"},
        {3, 0, 0, kBridgeId, "upstreamport0"},
        {4, 0, 0, kBridgeId, "downstreamport0"},
        {4, 1, 0, kBridgeId, "downstreamport1"},
        {4, 2, 0, kBridgeId, "downstreamport2"},
        {2, 0, 0, 0, "exerciser2"},
        {2, 0, 4, 0, "exerciser3"},
        {6, 0, 0, 0, "exerciser4"},
        {6, 0, 7, 0, "exerciser5"},
        {0, 31, 0, kSataId, "ahci0"},
        {1, 0, 0, kSataId, "ahci1"},
        {5, 0, 0, kSataId, "ahci2"},
    };
    for (const auto& k : cases) {
        const uint32_t v = c.r32(Complex::at(k.bus, k.dev, k.fn, 0));
        if (k.id)
            EXPECT_EQ(v, k.id) << k.what;
        else if (std::string(k.what) == "host bridge function")
            EXPECT_EQ(v >> 16, 0xBAu) << k.what;
        else
            EXPECT_EQ(v >> 16, kExerciserDevice) << k.what;
    }
    // Port types: root ports 4, the switch's upstream 5, its downstream ports 6.
    auto portType = [&c](uint32_t bus, uint32_t dev) {
        uint32_t cap = c.r32(Complex::at(bus, dev, 0, 0x34)) & 0xFF;
        for (int guard = 0; cap && guard < 16; ++guard) {
            const uint32_t head = c.r32(Complex::at(bus, dev, 0, cap));
            if ((head & 0xFF) == 0x10) return (head >> 20) & 0xF;
            cap = (head >> 8) & 0xFF;
        }
        return 0xFFu;
    };
    EXPECT_EQ(portType(0, 3), 4u);
    EXPECT_EQ(portType(3, 0), 5u);
    EXPECT_EQ(portType(4, 1), 6u);
    // exerciser0 is a multi-function device; exerciser3 sits at function 4 of its own.
    EXPECT_EQ((c.r32(Complex::at(0, 30, 0, 0x0C)) >> 16) & 0x80, 0x80u);
    EXPECT_EQ(c.r32(Complex::at(0, 5, 0, 0)), kAbsent) << "no device 5 on the root bus";
}

TEST(RootComplex, TheSataControllersTakeTheirParametersUnderTheirNames) {
    // ahci0 gets three ports, ahci2 (below the switch) keeps one.
    Complex c({{"ahci0.ahci.image_path", ",,"}, {"ahci2.ahci.image_path", ""}});
    c.numberBuses();
    pv::TransactionGenerator* mem = c.cpu->control.createTransactionGenerator();
    c.w32(Complex::at(0, 31, 0, 0x10), 0x50000000);
    c.w32(Complex::at(0, 31, 0, 0x04), 0x0006);
    uint32_t pi = 0;
    ASSERT_TRUE(mem->read32(0x5000000C, &pi));
    EXPECT_EQ(pi, 0x7u);
    // The table's defaults for ahci0: a root-complex integrated endpoint at device 31.
    uint32_t cap = c.r32(Complex::at(0, 31, 0, 0x34)) & 0xFF;
    uint32_t type = 0xFF;
    for (int guard = 0; cap && guard < 16 && type == 0xFF; ++guard) {
        const uint32_t head = c.r32(Complex::at(0, 31, 0, cap));
        if ((head & 0xFF) == 0x10) type = (head >> 20) & 0xF;
        cap = (head >> 8) & 0xFC;
    }
    EXPECT_EQ(type, 9u);
}

TEST(RootComplex, WindowsEndWhereTheyAreAndAbortOutside) {
    Complex c({});
    EXPECT_NE(c.r32(kDefaultEcam), 0xBAD0BAD0u);
    EXPECT_EQ(c.r32(kDefaultEcam - 4), 0xBAD0BAD0u);
    EXPECT_EQ(c.r32(0x50000000), 0xBAD0BAD0u) << "the memory window is not the configuration port's";
    uint32_t v = 0;
    pv::TransactionGenerator* mem = c.cpu->control.createTransactionGenerator();
    EXPECT_FALSE(mem->read32(0x3FFFFFFC, &v)) << "below the 32-bit memory window";
    // An ID-routed request for a bridge that is not there goes nowhere, and nothing breaks.
    EXPECT_FALSE(c.id->read32((uint64_t(5) << 28) | 0x1000, &v));
}

// A parent that leaves the windows out gets them at 0: one configuration byte at address 0 and
// memory windows of one byte, whatever the type lists as their defaults.
TEST(RootComplex, WindowsAParentLeavesOutAreZero) {
    Complex c({}, false);
    ASSERT_EQ(c.complex().hostBridgeCount(), 1u);
    EXPECT_TRUE(c.complex().pendingMessage().empty()) << c.complex().pendingMessage();
    Complex board({});
    uint8_t id = 0, expected = 0;
    ASSERT_TRUE(board.cfg->read8(kDefaultEcam, &expected));
    ASSERT_TRUE(c.cfg->read8(0, &id)) << "bus 0 device 0 at address 0";
    EXPECT_EQ(id, expected) << "the host bridge function's vendor id, low byte";
    EXPECT_EQ(c.r32(kDefaultEcam), 0xBAD0BAD0u) << "nothing at the listed default";
    uint32_t v = 0;
    pv::TransactionGenerator* mem = c.cpu->control.createTransactionGenerator();
    EXPECT_FALSE(mem->read32(0x50000000, &v));
    EXPECT_FALSE(mem->read32(0x4000000000, &v));
    // A hierarchy file's root bridge finds no room in a configuration region of one byte.
    vp_testing::TempDir dir;
    const std::string path = twoRootBridges(dir, "tree.json", "", "");
    Complex f(mfw::Params{{"hierarchy_file_name", path}}, false);
    EXPECT_EQ(f.complex().hostBridgeCount(), 1u);
    EXPECT_NE(f.text(-1).find("rb0.ecam_start: out of range error"), std::string::npos) << f.text(-1);
}

// A root bridge's ECAM window may be the last whole bus of the configuration region, no later.
TEST(RootComplex, ARootBridgeTakesTheLastBusOfTheConfigurationRegion) {
    struct Case {
        const char* start;
        bool built;
    } cases[] = {{"0x4FF00000", true}, {"0x4FF00001", false}};
    for (const Case& k : cases) {
        vp_testing::TempDir dir;
        const std::string path = dir.file("tree.json");
        std::ofstream(path) << R"({"rootbridge/rb": {"ecam_start": )" << k.start << R"(, "ecam_end_incl": 0x4FFFFFFF,
            "mem32_start": 0x50000000, "mem32_end_incl": 0x507FFFFF,
            "mem64_start": 0x4000000000, "mem64_end_incl": 0x40FFFFFFFF,
            "__downstream__": {"exerciser/e": {}}}})";
        Complex c({{"hierarchy_file_name", path}});
        EXPECT_EQ(c.text(-1).find("rb.ecam_start: out of range error") == std::string::npos, k.built)
            << k.start << ": " << c.text(-1);
        EXPECT_EQ(c.complex().pendingMessage().empty(), k.built) << k.start;
        if (k.built) {
            EXPECT_EQ(c.r32(Complex::at(0, 0, 0, 0, 0x4FF00000)) >> 16, kExerciserDevice);
        }
    }
}

TEST(RootComplex, ChildParametersOfTheBuiltInTreeApply) {
    Complex c({{"exerciser0.endpoint.device", "12"}, {"hostbridge.name", "elsewhere"}});
    EXPECT_EQ(c.r32(Complex::at(0, 12, 0, 0)) >> 16, kExerciserDevice);
    EXPECT_EQ(c.r32(Complex::at(0, 30, 0, 0)), kAbsent) << "function 0 of device 30 moved";
    EXPECT_EQ(c.r32(Complex::at(0, 0, 0, 0)) >> 16, 0xBAu) << "the name stays the tree's";
}

// What a listing shows of the type: its own eight parameters; "ur_rao_wi" is the parent's, handed down.
TEST(RootComplex, ItsTypeDeclaresItsWindowsButNotTheUnsupportedRequestAnswer) {
    pcie_models::linkAll();
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* f = gen::newComponentFactory("PCIeRootComplex");
    ASSERT_NE(f, nullptr);
    const mfw::SubcomponentInfo* own = f->getSubcomponent(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->instancePath, "");
    EXPECT_STREQ(own->targetInfo->componentType, "Peripheral");
    std::vector<std::string> names;
    for (uint32_t k = 0; k < own->parameterCount; ++k) {
        names.push_back(own->parameterInfos[k].name);
        EXPECT_EQ(own->parameterInfos[k].isRunTime, 0u) << names.back();
    }
    const std::vector<std::string> expected = {"diagnostics_level", "hierarchy_file_name", "cfg_start",
                                               "cfg_end_incl",      "mem32_start",         "mem32_end_incl",
                                               "mem64_start",       "mem64_end_incl"};
    EXPECT_EQ(names, expected);
    f->release();
}

TEST(RootComplex, UnsupportedRequestsBelowAPortFollowUrRaoWi) {
    // Only "0", the empty text and "false" in any case are false: "no" and "off" are true.
    for (const char* setting : {"false", "FALSE", "true", "1", "", "0", "no", "off", "maybe"}) {
        Complex c(mfw::Params{{"ur_rao_wi", setting}});
        c.numberBuses();
        // rootport2 forwards 0x50000000-0x500FFFFF, and nothing below it claims the address.
        c.w32(Complex::at(0, 3, 0, 0x20), 0x50005000);
        c.w32(Complex::at(0, 3, 0, 0x04), 0x0006);
        pv::TransactionGenerator* mem = c.cpu->control.createTransactionGenerator();
        uint32_t v = 0;
        const bool ok = mem->read32(0x50000100, &v);
        const std::string text(setting);
        if (!(text.empty() || text == "0" || text == "false" || text == "FALSE")) {
            EXPECT_TRUE(ok) << setting;
            EXPECT_EQ(v, kAbsent);
            EXPECT_TRUE(mem->write32(0x50000100, 1));
        } else {
            EXPECT_FALSE(ok) << "an unsupported request aborts";
            EXPECT_FALSE(mem->write32(0x50000100, 1));
        }
    }
}

TEST(RootComplex, HierarchyFileGivesOneBridgePerRootBridge) {
    vp_testing::TempDir dir;
    const std::string path = twoRootBridges(dir, "tree.json", R"("exerciser/ex0": {"endpoint.device": 3})",
                                            R"("rootport/rp": {"device_number": 4})");
    Complex c(mfw::Params{{"hierarchy_file_name", path}});
    pcie::PCIeRootComplex_t& rc = c.complex();
    ASSERT_TRUE(rc.pendingMessage().empty()) << rc.pendingMessage();
    ASSERT_EQ(rc.hostBridgeCount(), 2u);
    EXPECT_EQ(c.r32(Complex::at(0, 3, 0, 0)) >> 16, kExerciserDevice) << "bridge 0 sees its ECAM from offset 0";
    EXPECT_EQ(c.r32(Complex::at(0, 4, 0, 0, 0x40100000)), kBridgeId) << "bridge 1's own ECAM window";
    EXPECT_EQ(c.r32(Complex::at(0, 3, 0, 0, 0x40100000)), kAbsent);
    EXPECT_EQ(c.r32(0x40200000), 0xBAD0BAD0u) << "past both windows";
}

// ID-routed requests pick their host-to-PCIe bridge by address bits 33 to 28; the bridge then
// routes by bus, device and function. An ATC Invalidate is taken by the exerciser it reaches.
TEST(RootComplex, IdRoutedRequestsReachTheBridgeTheirAddressNames) {
    vp_testing::TempDir dir;
    const std::string path = twoRootBridges(dir, "two.json", R"("exerciser/ex0": {"endpoint.device": 3})",
                                            R"("exerciser/ex1": {"endpoint.device": 5})");
    Complex c(mfw::Params{{"hierarchy_file_name", path}});
    ASSERT_EQ(c.complex().hostBridgeCount(), 2u) << c.complex().pendingMessage();
    std::unique_ptr<pv::RandomContextTransactionGenerator> g(c.idCpu->control.createRandomContextTransactionGenerator());
    ASSERT_TRUE(g);
    auto taken = [&](uint64_t address) {
        pv::ATCInvalidate inv;
        inv.response = 1;
        pv::ats_message m(pv::ats_message::atc_invalidate, &inv);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        g->sendServiceRequest(sizeof m, &m, &a, address, nullptr);
        return m.consumed;
    };
    const uint64_t dev3 = uint64_t(3) << 15, dev5 = uint64_t(5) << 15;
    const struct {
        const char* what;
        uint64_t address;
        bool taken;
    } cases[] = {
        {"bridge 0, device 3", dev3, true},
        {"bridge 1, device 5", (uint64_t(1) << 28) | dev5, true},
        {"bridge 0 has no device 5", dev5, false},
        {"bridge 1 has no device 3", (uint64_t(1) << 28) | dev3, false},
        {"bits above 33 do not matter", (uint64_t(0xF1) << 34) | (uint64_t(1) << 28) | dev5, true},
        {"bridge 2 is not there", (uint64_t(2) << 28) | dev5, false},
    };
    for (const auto& k : cases) EXPECT_EQ(taken(k.address), k.taken) << k.what;
}

TEST(RootComplex, ASataControllerOfAFileTakesItsParametersFromTheFile) {
    vp_testing::TempDir dir;
    const std::string path = dir.file("disks.json");
    // Names as a file writes them: the endpoint's plain, the controller's plain or under "ahci".
    std::ofstream(path) << R"({"ahci/disk0": {"device": 2, "image_path": ",,"},
                              "ahci/disk1": {"device": 3, "ahci.image_path": ","},
                              "ahci/disk2": {"device": 4, "vendor_id": 4660}})";
    Complex c(mfw::Params{{"hierarchy_file_name", path}});
    ASSERT_TRUE(c.complex().pendingMessage().empty()) << c.complex().pendingMessage();
    pv::TransactionGenerator* mem = c.cpu->control.createTransactionGenerator();
    const struct {
        uint32_t dev, portsImplemented;
    } disks[] = {{2, 0x7}, {3, 0x3}, {4, 0x1}};
    for (const auto& d : disks) {
        EXPECT_EQ(c.r32(Complex::at(0, d.dev, 0, 0)), kSataId) << d.dev; // the wrapper's vendor wins
        const uint32_t bar = 0x50000000 + d.dev * 0x10000;
        c.w32(Complex::at(0, d.dev, 0, 0x10), bar);
        c.w32(Complex::at(0, d.dev, 0, 0x04), 0x0006);
        uint32_t pi = 0;
        ASSERT_TRUE(mem->read32(bar + 0x0C, &pi)) << d.dev;
        EXPECT_EQ(pi, d.portsImplemented) << d.dev;
    }
}

TEST(RootComplex, BadHierarchyFilesBuildNothingAndSayWhyAtInterconnect) {
    vp_testing::TempDir dir;
    const std::string broken = dir.file("broken.json");
    std::ofstream(broken) << R"({"exerciser/a": 1})";
    // Port numbers may repeat, so a switch can be written with more ports than its upstream bridge has.
    const std::string ports = dir.file("ports.json");
    std::ofstream(ports) << switchPorts(63);
    const struct {
        std::string file;
        std::string first;
    } cases[] = {
        {broken, "PCIeTreeParser: 1 errors found.\na: invalid object\n"},
        {ports, "PCIeTreeParser: 1 errors found.\nsw: more than 62 devices below one port\n"},
        {dir.file("missing.json"), "PCIeTreeParser: 1 errors found.\n"},
        {"", "PCIeTreeParser: 1 errors found.\n: open failed\n"},  // only "<default>" is the default
        {dir.path(), "PCIeTreeParser: 1 errors found.\n" + dir.path() + ": empty file\n"},  // a folder
    };
    for (const auto& k : cases) {
        Complex c(mfw::Params{{"hierarchy_file_name", k.file}});
        EXPECT_EQ(c.complex().hostBridgeCount(), 1u) << k.file;
        EXPECT_EQ(c.text(-1).rfind(k.first, 0), 0u) << c.text(-1);
        EXPECT_EQ(c.r32(Complex::at(0, 0, 0, 0)), kAbsent) << "no devices";
    }
}

// A file that repeats a key keeps its last value; numbers repeated at one level build, and the
// router that enumerates them ends the run at reset.
TEST(RootComplex, RepeatsOfAFileAreTheJsonReadersAndTheRoutersToRefuse) {
    vp_testing::TempDir dir;
    const struct {
        const char* what;
        std::string text;
        const char* fatal; // empty: none
    } cases[] = {
        {"repeated key", R"({"exerciser/a": {"device": 1}, "exerciser/a": {"device": 2}})", ""},
        {"repeated device and function", R"({"exerciser/a": {}, "exerciser/b": {"function": 0}})",
         "pvbus2pci0: Duplicate device = 0, first found on slave 0 also found on slave 1\n"},
        {"switch ports of one number", R"({"switch/sw": {"__downstream__07": {}, "__downstream__7": {}}})",
         "sw_upstream: Duplicate device = 7, first found on slave 0 also found on slave 1\n"},
        {"62 switch ports", switchPorts(62),
         "sw_upstream: Duplicate device = 0, first found on slave 0 also found on slave 1\n"},
    };
    for (const auto& k : cases) {
        const std::string path = dir.file("repeats.json");
        std::ofstream(path) << k.text;
        Complex c(mfw::Params{{"hierarchy_file_name", path}});
        EXPECT_TRUE(c.complex().pendingMessage().empty()) << k.what << ": " << c.complex().pendingMessage();
        const std::string fatal = c.text(-2);
        if (*k.fatal == 0) {
            EXPECT_EQ(fatal, "") << k.what;
        } else {
            EXPECT_NE(fatal.find(k.fatal), std::string::npos) << k.what << ": " << fatal;
            EXPECT_EQ(fatal.back(), '\n') << k.what;
        }
    }
    const std::string path = dir.file("key.json");
    std::ofstream(path) << cases[0].text;
    Complex c(mfw::Params{{"hierarchy_file_name", path}});
    EXPECT_EQ(c.r32(Complex::at(0, 2, 0, 0)) >> 16, kExerciserDevice) << "the last value";
    EXPECT_EQ(c.r32(Complex::at(0, 1, 0, 0)), kAbsent);
}

TEST(RootComplex, RefusesWindowsThatDoNotFit) {
    Complex c({{"cfg_start", "0x50000000"}, {"cfg_end_incl", "0x4FFFFFFF"}});
    EXPECT_EQ(c.complex().hostBridgeCount(), 0u);
    EXPECT_FALSE(c.text(-1).empty());
    EXPECT_EQ(c.r32(kDefaultEcam), 0xBAD0BAD0u);
}

TEST(RootComplex, ExerciserDmaLeavesThroughTheDmaPort) {
    Complex c({});
    // exerciser0 (0:30.0): registers in BAR 0, its memory in BAR 1, then memory space and bus mastering.
    c.w32(Complex::at(0, 30, 0, 0x10), 0x50100000);
    c.w32(Complex::at(0, 30, 0, 0x14), 0x50104000);
    c.w32(Complex::at(0, 30, 0, 0x04), 0x0006);
    pv::TransactionGenerator* mem = c.cpu->control.createTransactionGenerator();
    ASSERT_TRUE(mem->write32(0x50104000, 0xC0FFEE01));
    ASSERT_TRUE(mem->write32(0x50100000 + 0x0C, 0));           // from local offset 0
    ASSERT_TRUE(mem->write64(0x50100000 + 0x10, 0x2000));      // to bus address 0x2000
    ASSERT_TRUE(mem->write32(0x50100000 + 0x18, 4));
    ASSERT_TRUE(mem->write32(0x50100000 + 0x08, 0x11));        // start, write to the bus
    uint32_t status = 1;
    ASSERT_TRUE(mem->read32(0x50100000 + 0x1C, &status));
    EXPECT_EQ(status, 0u);
    uint64_t limit = 0;
    const uint8_t* ram = c.dma->getReadStorage(0x2000, &limit);
    ASSERT_NE(ram, nullptr);
    uint32_t v = 0;
    std::memcpy(&v, ram, 4);
    EXPECT_EQ(v, 0xC0FFEE01u);
}

// Two root bridges share the root complex's INTA: it stays asserted until the last device
// below either of them releases it.
TEST(RootComplex, InterruptLinesOfSeveralRootBridgesAreOred) {
    vp_testing::TempDir dir;
    const std::string path = twoRootBridges(dir, "two.json", R"("exerciser/ex0": {})", R"("exerciser/ex1": {})");
    Complex c(mfw::Params{{"hierarchy_file_name", path}});
    ASSERT_TRUE(c.complex().pendingMessage().empty()) << c.complex().pendingMessage();
    pv::TransactionGenerator* mem = c.cpu->control.createTransactionGenerator();
    const uint64_t regs[2] = {0x50000000, 0x50800000};
    for (unsigned b = 0; b < 2; ++b) {
        const uint64_t ecam = b ? 0x40100000 : kDefaultEcam;
        c.w32(Complex::at(0, 0, 0, 0x10, ecam), uint32_t(regs[b]));  // the exerciser's registers
        c.w32(Complex::at(0, 0, 0, 0x04, ecam), 0x0002);              // memory space
    }
    auto intx = [&](unsigned b, uint32_t v) { ASSERT_TRUE(mem->write32(regs[b] + 0x04, v)); };
    Line& inta = c.line[0];
    const struct {
        const char* what;
        unsigned bridge;
        uint32_t value;
        mfw::Signal::State level;
    } steps[] = {
        {"the first device asserts", 0, 1, mfw::Signal::Set},
        {"the second joins it", 1, 1, mfw::Signal::Set},
        {"the first releases while the second still asserts", 0, 0, mfw::Signal::Set},
        {"the last releases", 1, 0, mfw::Signal::Clear},
    };
    for (const auto& s : steps) {
        intx(s.bridge, s.value);
        EXPECT_EQ(inta.level, s.level) << s.what;
    }
    EXPECT_EQ(inta.changes, 2) << "asserted once, released once";
}

// A debugger finds the root complex under its own name; its interface reports the root
// complex's instance name and the fabric's version.
TEST(RootComplex, DebuggersSeeItByItsInstanceName) {
    Complex c({});
    mfw::Component::HUVEMap map;
    c.rc->control.populateHUVEMap(map, "");
    ASSERT_EQ(map.count("pcie_rc"), 1u);
    auto* huve = static_cast<vrtapi::HUVE*>(map["pcie_rc"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "pcie_rc");
    EXPECT_STREQ(features.targetVersion, "0.11.34");
    // Trace sources only: no register group, no extended-features register.
    EXPECT_EQ(features.nrRegisterGroups, 0u);
    EXPECT_FALSE(features.nExtendedTargetFeaturesRegNumValid);
}

TEST(RootComplex, ItsFactoryListsItsOwnEntryThenTheDefaultChildrenInOrderAsItIsMade) {
    pcie_models::linkAll();
    // Each child's entries under its name, the children in the order of the tree's table.
    const std::vector<std::string> expected = {
        "",           "exerciser0", "exerciser1",       "exerciser2",      "exerciser3",    "exerciser4",
        "exerciser5", "ahci0",      "ahci1",            "ahci2",           "hostbridge",    "smmuv3testengine",
        "rootport0",  "rootport1",  "rootport2",        "upstreamport0",   "downstreamport0", "downstreamport1",
        "downstreamport2"};
    // Entry paths with their parameters' names and defaults, in order.
    auto listing = [](mfw::ComponentFactory& f) {
        std::vector<std::string> lines;
        for (uint32_t i = 0; i < f.getSubcomponentCount(); ++i) {
            const mfw::SubcomponentInfo* e = f.getSubcomponent(i);
            for (uint32_t k = 0; k < e->parameterCount; ++k) {
                const vrtapi::HUVEParameterInfo_t& p = e->parameterInfos[k];
                lines.push_back(e->instancePath + "|" + p.name + "=" + std::to_string(p.defaultValue) + "/" +
                                p.defaultString);
            }
        }
        return lines;
    };
    // The children's names in the order of their entries; empty when the factory is not there
    // or not yet described.
    auto childrenOf = [](mfw::ComponentFactory* f) {
        std::vector<std::string> children;
        auto* rc = dynamic_cast<pcie::PCIeRootComplex_Factory*>(f);
        if (!rc || !rc->isDescribed()) return children;
        for (uint32_t i = 0; i < f->getSubcomponentCount(); ++i) {
            const std::string path = f->getSubcomponent(i)->instancePath;
            const std::string child = path.substr(0, path.find('.'));
            if (children.empty() || children.back() != child) children.push_back(child);
        }
        return children;
    };
    auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    };
    // First in a process that has built only the fabric: the death test's child runs this test
    // alone from its start, so nothing has registered the board's endpoint wrappers there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string fabricOnly;
    EXPECT_EXIT(
        {
            bool ok = !gen::isModelFactory("ExerciserEndpoint");
            mfw::ComponentFactory* f = gen::newComponentFactory("PCIeRootComplex");
            ok = ok && childrenOf(f) == expected;
            if (f) std::fprintf(stderr, "<<%s>>", joined(listing(*f)).c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly([&fabricOnly](const std::string& err) {
            const std::size_t from = err.find("<<"), to = err.rfind(">>");
            if (from == std::string::npos || to == std::string::npos || to < from) return false;
            fabricOnly = err.substr(from + 2, to - from - 2);
            return true;
        }));
    // Then once the board has registered them: the same list, there as soon as the factory is made.
    Quorvel_Top_NMS::registerPlatformFactories();
    ASSERT_TRUE(gen::isModelFactory("ExerciserEndpoint"));
    mfw::ComponentFactory* f = gen::newComponentFactory("PCIeRootComplex");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(childrenOf(f), expected);
    const std::vector<std::string> board = listing(*f);
    EXPECT_GT(board.size(), expected.size());
    EXPECT_EQ(joined(board), fabricOnly);
    f->release();
}

TEST(RootComplex, EndpointFactoriesComeByDeviceKind) {
    pcie_models::linkAll();
    Quorvel_Top_NMS::registerPlatformFactories();
    const struct {
        const char* kind;
        const char* type; // null: no factory
    } cases[] = {
        {"exerciser", "ExerciserEndpoint"}, {"ahci", "AHCISATAEndpoint"},   {"smmuv3testengine", "SMMUv3TestEnginePCI"},
        {"hostbridge", "PCIeHostBridgeFunction"}, {"bridge", nullptr}, {"", nullptr}, {"Exerciser", nullptr},
    };
    for (const auto& c : cases) {
        mfw::ComponentFactory* f = pcie::makeEndpointFactoryForKind(c.kind);
        if (!c.type) {
            EXPECT_EQ(f, nullptr) << c.kind;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.kind;
        auto* described = dynamic_cast<gen::DescribedFactory*>(f);
        ASSERT_NE(described, nullptr) << c.kind;
        EXPECT_EQ(described->typeName(), c.type) << c.kind;
        // Made with its entries in place.
        EXPECT_TRUE(described->isDescribed()) << c.kind;
        f->release();
    }
}

TEST(RootComplex, RoutingByIdTakesAddressBits33To28) {
    struct Request : pv::RemapRequest {
        void setResult(pv::Tx_Result) override {}
        pv::TransactionBase* getTransaction() override { return nullptr; }
    };
    const struct {
        uint64_t address;
        unsigned port;
    } cases[] = {{0, 0},
                 {uint64_t(1) << 28, 1},
                 {0x0FFFFFFF, 0},
                 {uint64_t(0x3F) << 28, 63},
                 {(uint64_t(0xF1) << 34) | (uint64_t(5) << 28) | 0x1234, 5}};
    for (const auto& c : cases) {
        Request r;
        r.address = c.address;
        EXPECT_EQ(pcie::PCIeRootComplex_t::routeById(r), c.port) << std::hex << c.address;
        EXPECT_EQ(r.address, c.address) << "the address passes unchanged";
    }
}

TEST(RootComplex, EachModelOfTheFabricHasItsFactoryClassAndMaker) {
    pcie_models::linkAll();
    const struct {
        mfw::ComponentFactory* (*maker)();
        bool (*isItsClass)(mfw::ComponentFactory*);
        const char* type;
    } cases[] = {
        {&makePVBus2PCI_Factory, [](mfw::ComponentFactory* f) { return !!dynamic_cast<pcie::PVBus2PCI_Factory*>(f); },
         "PVBus2PCI_2"},
        {&makePCIeBridge_Factory, [](mfw::ComponentFactory* f) { return !!dynamic_cast<pcie::PCIeBridge_Factory*>(f); },
         "PCIeBridge"},
        {&makePCIeEndpoint_Factory,
         [](mfw::ComponentFactory* f) { return !!dynamic_cast<pcie::PCIeEndpoint_Factory*>(f); }, "PCIeEndpoint"},
        {&makeExerciserEndpoint_Factory,
         [](mfw::ComponentFactory* f) { return !!dynamic_cast<exerciser_ns::ExerciserEndpoint_Factory*>(f); },
         "Exerciser"},
        {&makePCIeRootComplex_Factory,
         [](mfw::ComponentFactory* f) { return !!dynamic_cast<pcie::PCIeRootComplex_Factory*>(f); },
         "PCIeRootComplex"},
    };
    for (const auto& c : cases) {
        mfw::ComponentFactory* f = c.maker();
        EXPECT_TRUE(c.isItsClass(f)) << c.type;
        EXPECT_EQ(static_cast<gen::DescribedFactory*>(f)->typeName(), c.type);
        // Made with its entries in place.
        EXPECT_TRUE(static_cast<gen::DescribedFactory*>(f)->isDescribed()) << c.type;
        f->release();
        // The registry hands out the same class for the type.
        mfw::ComponentFactory* registered = gen::newComponentFactory(c.type);
        EXPECT_TRUE(c.isItsClass(registered)) << c.type;
        registered->release();
    }
}
