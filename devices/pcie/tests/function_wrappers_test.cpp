// The host bridge function and the exerciser wrapper on the root bus: their identities, BARs
// and the children behind them, read and written through the host-to-PCIe bridge's ECAM window.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ahci_sata_endpoint.h"
#include "exerciser_endpoint.h"
#include "pcie_host_bridge_function.h"
#include "smmuv3_test_engine_pci.h"
#include "pcie_rig.h"
#include "pv/bus_slave.h"

using namespace rig;

namespace {

// Puts each wrapper on the root bus of a Fabric rig and compares what its configuration space,
// BARs and debug interfaces show with a table of cases. A part is connected to the host's
// "aggregate" port first; then the host and the part go through configure and init together, and
// through reset where the bus is used. Each case gets a fresh Fabric, so BAR and command writes
// from one case can't leak into the next. The later tests build no bus: they ask the registered
// factories and the parameter map builders directly.
struct HostBridgeOnRootBus {
    explicit HostBridgeOnRootBus(const mfw::Params& params)
        : fabric(mfw::Params{{"id", "0"}}, {}, false) {
        // Made in the body rather than the initialiser list, because the part takes its context
        // and message log from the finished fabric.
        hb.reset(new Part(fabric.context, "PCIeHostBridgeFunction", "pci:hostbridge", params, fabric.messages));
        fabric.host->port("aggregate", 0).connectTo(hb->port("aggregate"));
        // Each phase runs over both parts before the next begins, so neither is initialised while
        // the other is still unconfigured. The port connection above has to exist by then.
        for (Part* p : {fabric.host.get(), hb.get()}) p->control.configure({});
        for (Part* p : {fabric.host.get(), hb.get()}) p->control.init();
        for (Part* p : {fabric.host.get(), hb.get()}) p->control.reset(0);
    }
    // Casting to a reference throws std::bad_cast if the registry made another class, so a wrong
    // type shows up as a test failure rather than a null dereference.
    Quorvel_Top_NMS::Component__PCIeHostBridgeFunction& function() {
        return dynamic_cast<Quorvel_Top_NMS::Component__PCIeHostBridgeFunction&>(*hb->component);
    }
    // Declared before `hb`, so it outlives the part that was built from its context and message
    // log.
    Fabric fabric;
    std::unique_ptr<Part> hb;
};

} // namespace

TEST(HostBridgeFunction, ShowsItsOwnIdentityWhateverTheCallerSets) {
    // `device` is where the function is expected to answer and `bar0Size` is in bytes. The second
    // case mixes both kinds of parameter: the caller's vendor and device number take effect, while
    // device ID, base class and revision keep the function's own values.
    struct Case {
        const char* what;
        mfw::Params params;
        uint32_t device;
        uint32_t vendor;
        uint32_t bar0Size;
    } cases[] = {
        {"defaults", {}, 0, pcie::kPlatformVendorId, 0x1000},
        {"caller's identity", {{"endpoint.device_id", "0x1234"}, {"endpoint.base_class", "3"},
                               {"endpoint.rev_id", "7"}, {"endpoint.ats_supported", "1"},
                               {"endpoint.vendor_id", "0x10EE"}, {"endpoint.device", "5"}},
         5, 0x10EE, 0x1000},
        {"larger BAR 0", {{"endpoint.bar0_log2_size", "14"}}, 0, pcie::kPlatformVendorId, 0x4000},
    };
    for (const Case& c : cases) {
        HostBridgeOnRootBus t(c.params);
        Fabric& f = t.fabric;
        // Configuration word 0 holds the device ID in its upper half and the vendor ID in its
        // lower half. For the caller's vendor 0x10EE the expected word is 0x00BA10EE, not
        // 0x123410EE.
        EXPECT_EQ(f.r32(ecam(0, c.device, 0, 0x00)), (0xBAu << 16) | c.vendor) << c.what;
        // The upper three bytes are the class code 06 00 01 and the lowest is revision 1. A base
        // class of 3 or a revision of 7 taken from the caller would change the first or the last
        // byte.
        EXPECT_EQ(f.r32(ecam(0, c.device, 0, 0x08)), 0x06000101u) << c.what;
        // BAR 0 sizes as the table says.
        f.w32(ecam(0, c.device, 0, 0x10), 0xFFFFFFFF);
        // After all ones are written, the address bits below the BAR's size read as zero. For
        // 0x4000 bytes that gives 0xFFFFC000. The low four bits are type flags, so they are masked
        // off.
        EXPECT_EQ(f.r32(ecam(0, c.device, 0, 0x10)) & 0xFFFFFFF0u, ~(c.bar0Size - 1)) << c.what;
        // A root-complex integrated endpoint: the Express capability's type is 9.
        uint32_t cap = f.r32(ecam(0, c.device, 0, 0x34)) & 0xFF;
        bool found = false;
        // Walks the capability list: the low byte of each header is the ID, the next byte the
        // offset of the following capability, and 0 ends the list. The guard ends the walk after
        // 16 entries, so a list that loops back on itself can't hang the test.
        for (int guard = 0; cap && guard < 16; ++guard) {
            const uint32_t head = f.r32(ecam(0, c.device, 0, cap));
            if ((head & 0xFF) == 0x10) {
                // The Express capabilities register is the upper half of this word; its type field
                // is bits 7:4 there, hence bits 23:20 here.
                EXPECT_EQ((head >> 20) & 0xF, 9u) << c.what;
                found = true;
                break;
            }
            cap = (head >> 8) & 0xFC;
        }
        // The type is compared only inside the loop, so without this check a function lacking the
        // Express capability would pass.
        EXPECT_TRUE(found) << c.what;
        EXPECT_TRUE(t.function().connectionReport().placeholders.empty()) << c.what;
    }
}

TEST(HostBridgeFunction, BarAccessesEndInTheIgnoreSlave) {
    HostBridgeOnRootBus t({});
    Fabric& f = t.fabric;
    f.w32(ecam(0, 0, 0, 0x10), 0x50000000);
    // Bit 1 of the command register turns on memory decoding. It comes after the BAR write so that
    // the window already has its address when it starts to answer.
    f.w32(ecam(0, 0, 0, 0x04), 0x0002);
    ASSERT_NE(t.function().ignoreSlave(), nullptr);
    EXPECT_EQ(t.function().ignoreSlave()->getName(), "ignore_slave");
    // Writes are dropped and reads complete, at every offset of the window.
    for (uint64_t off : {0x0ull, 0x7FCull, 0xFFCull}) {
        EXPECT_TRUE(f.gen->write32(0x50000000 + off, 0xDEADBEEF)) << off;
        uint32_t v = 0x1234;
        EXPECT_TRUE(f.gen->read32(0x50000000 + off, &v)) << off;
        // The value a read returns is left open; it just must not be the word written a moment
        // ago, which would mean that something stored it.
        EXPECT_NE(v, 0xDEADBEEFu) << off;
    }
}

// The exerciser wrapper, on the same root bus.
#include "exerciser_endpoint.h"
#include "pcie/exerciser.h"

TEST(ExerciserEndpoint, TakesItsIdentityAndSizesItsMemoryByItsBar) {
    // `memory` is the expected size in bytes. It follows the BAR named by memory_bar and not
    // memory_log2_size: BAR 2 at 15 gives 32 KiB although the case asks for 10. The extra BAR
    // sizes in the last cases are decoys. If 9 were clamped to BAR 5 the result would be 1 << 13,
    // and if it fell back to BAR 1 it would be 1 << 15, so 1 << 14 rules out both.
    struct Case {
        const char* what;
        mfw::Params params;
        uint32_t vendor;
        uint64_t memory;
    } cases[] = {
        {"empty set", {}, pcie::kPlatformVendorId, 1u << 14},
        {"memory behind BAR 2",
         {{"exerciser.memory_bar", "2"}, {"endpoint.bar2_log2_size", "15"}, {"exerciser.memory_log2_size", "10"}},
         pcie::kPlatformVendorId, 1u << 15},
        {"caller's vendor", {{"endpoint.vendor_id", "0x1234"}, {"endpoint.bar1_log2_size", "13"}}, 0x1234, 1u << 13},
        // memory_bar read as the framework reads a number, unclamped: "TRUE" is 1, "" is 0, 2^32 + 1
        // keeps its low 32 bits; 9 names a BAR the endpoint has no size for, so 14.
        {"memory_bar TRUE", {{"exerciser.memory_bar", "TRUE"}, {"endpoint.bar1_log2_size", "13"}},
         pcie::kPlatformVendorId, 1u << 13},
        {"memory_bar empty", {{"exerciser.memory_bar", ""}}, pcie::kPlatformVendorId, 1u << 12}, // BAR 0's 4 KiB
        {"memory_bar past 32 bits",
         {{"exerciser.memory_bar", "4294967297"}, {"endpoint.bar1_log2_size", "15"}, {"endpoint.bar5_log2_size", "13"}},
         pcie::kPlatformVendorId, 1u << 15},
        {"memory_bar past its range",
         {{"exerciser.memory_bar", "9"}, {"endpoint.bar5_log2_size", "13"}, {"endpoint.bar1_log2_size", "15"}},
         pcie::kPlatformVendorId, 1u << 14},
        {"size given in hexadecimal", {{"exerciser.memory_bar", "3"}, {"endpoint.bar3_log2_size", "0xd"}},
         pcie::kPlatformVendorId, 1u << 13},
    };
    for (const Case& c : cases) {
        Fabric f(mfw::Params{{"id", "0"}}, {}, false);
        mfw::Params p = c.params;
        // Set on the copy after the case's own parameters, so the function sits at device 1, where
        // the ECAM accesses below look for it, in every case.
        p["endpoint.device"] = "1";
        Part ex(f.context, "ExerciserEndpoint", "pci:exerciser0", p, f.messages);
        f.host->port("aggregate", 0).connectTo(ex.port("aggregate"));
        for (Part* q : {f.host.get(), &ex}) q->control.configure({});
        for (Part* q : {f.host.get(), &ex}) q->control.init();
        for (Part* q : {f.host.get(), &ex}) q->control.reset(0);
        auto& w = dynamic_cast<exerciser_ns::ExerciserEndpoint&>(*ex.component);
        EXPECT_TRUE(w.connectionReport().placeholders.empty()) << c.what;
        // A pointer cast, so a child that is missing or of another class gives null and stops at
        // the assertion below instead of throwing.
        auto* device = dynamic_cast<exerciser_ns::exerciser_t*>(w.child("exerciser"));
        ASSERT_NE(device, nullptr) << c.what;
        EXPECT_EQ(device->memorySize(), c.memory) << c.what;
        EXPECT_EQ(f.r32(ecam(0, 1, 0, 0x00)), (0xED01u << 16) | c.vendor) << c.what;
        EXPECT_EQ(f.r32(ecam(0, 1, 0, 0x08)), 0xED000000u) << c.what;
        // The table's BARs: 4 KiB registers, then BAR 2 holds the MSI-X table of 2048 entries.
        f.w32(ecam(0, 1, 0, 0x10), 0xFFFFFFFF);
        EXPECT_EQ(f.r32(ecam(0, 1, 0, 0x10)) & 0xFFFFFFF0u, 0xFFFFF000u) << c.what;
        // The interrupt pin is the second byte of this word, and 1 stands for INTA. The first byte
        // is the interrupt line, which software may set, so it is masked out.
        EXPECT_EQ(f.r32(ecam(0, 1, 0, 0x3C)) & 0xFF00u, 0x0100u) << c.what; // INTA advertised
    }
}

// The SATA wrapper, on the same root bus: its identity is its own whatever the creator gives,
// and the controller behind BAR 0 takes the parameters given under "ahci.".
#include "ahci_sata_endpoint.h"
#include "pcie/endpoint.h"

namespace {

// The MSI-X capability's message control, or 0 when the function has none.
uint32_t msixControl(Fabric& f, uint32_t dev) {
    // The same list walk as in the host bridge test, starting from the pointer at 0x34.
    uint32_t cap = f.r32(ecam(0, dev, 0, 0x34)) & 0xFF;
    for (int guard = 0; cap && guard < 16; ++guard) {
        const uint32_t head = f.r32(ecam(0, dev, 0, cap));
        // Message control is the upper half of the header word. Its low 11 bits hold the table
        // size minus one, so a table of 2048 entries reads as 2047.
        if ((head & 0xFF) == 0x11) return head >> 16;
        cap = (head >> 8) & 0xFC;
    }
    return 0;
}

} // namespace

TEST(AHCISATAEndpoint, KeepsItsIdentityAndHandsTheControllerItsOwnParameters) {
    // The image list is split at its commas, so ",," makes three elements and PI reads 0b111 =
    // 0x7. Given under "ahci_sata.", the same list leaves PI at 0x1, because the controller takes
    // its parameters from the "ahci." prefix.
    struct Case {
        const char* what;
        mfw::Params params;
        uint32_t portsImplemented; // the controller's PI register: one bit per image_path element
    } cases[] = {
        {"empty set", {}, 0x1},
        {"caller's identity refused",
         {{"endpoint.vendor_id", "0x1234"}, {"endpoint.device_id", "0x4321"}, {"endpoint.msix_table_size", "64"},
          {"endpoint.uses_interrupt", "0"}, {"endpoint.base_class", "3"}},
         0x1},
        {"images under the controller's prefix", {{"ahci.image_path", ",,"}}, 0x7},
        {"images under the child's name are not its", {{"ahci_sata.image_path", ",,"}}, 0x1},
    };
    for (const Case& c : cases) {
        Fabric f(mfw::Params{{"id", "0"}}, {}, false);
        mfw::Params p = c.params;
        p["endpoint.device"] = "2";
        Part sata(f.context, "AHCISATAEndpoint", "pci:ahci0", p, f.messages);
        f.host->port("aggregate", 0).connectTo(sata.port("aggregate"));
        for (Part* q : {f.host.get(), &sata}) q->control.configure({});
        for (Part* q : {f.host.get(), &sata}) q->control.init();
        for (Part* q : {f.host.get(), &sata}) q->control.reset(0);
        auto& w = dynamic_cast<ahci_ns::AHCISATAEndpoint&>(*sata.component);
        EXPECT_TRUE(w.connectionReport().placeholders.empty()) << c.what;
        EXPECT_EQ(w.connectionReport().made, 5u) << c.what;
        ASSERT_NE(w.child("ahci_sata"), nullptr) << c.what;

        // Had the refused case's identity been taken, this word would read 0x43211234.
        EXPECT_EQ(f.r32(ecam(0, 2, 0, 0x00)), 0xACED0ABCu) << c.what;
        EXPECT_EQ(f.r32(ecam(0, 2, 0, 0x08)), 0x01060101u) << c.what; // mass storage, SATA, AHCI; revision 1
        // The subsystem ID is the upper half and the subsystem vendor the lower half.
        EXPECT_EQ(f.r32(ecam(0, 2, 0, 0x2C)), (2u << 16) | pcie::kPlatformVendorId) << c.what;
        // The refused case sets uses_interrupt to 0, yet the pin still reads as 1.
        EXPECT_EQ(f.r32(ecam(0, 2, 0, 0x3C)) & 0xFF00u, 0x0100u) << c.what; // INTA advertised
        // One MSI-X vector, its table in BAR 2 and its pending bit in BAR 4.
        EXPECT_EQ(msixControl(f, 2) & 0x7FF, 0u) << c.what;
        // Six 32-bit BARs of 8, 8, 4, 8, 4 and 8 KiB.
        const uint32_t sizes[6] = {0x2000, 0x2000, 0x1000, 0x2000, 0x1000, 0x2000};
        // Here the whole register is compared, flag bits included: 8 KiB must read exactly
        // 0xFFFFE000, whose zero low bits mean a 32-bit, non-prefetchable memory BAR.
        for (uint32_t bar = 0; bar < 6; ++bar) {
            f.w32(ecam(0, 2, 0, 0x10 + 4 * bar), 0xFFFFFFFF);
            EXPECT_EQ(f.r32(ecam(0, 2, 0, 0x10 + 4 * bar)), ~(sizes[bar] - 1)) << c.what << " BAR " << bar;
        }
        // The controller's registers answer behind BAR 0.
        f.w32(ecam(0, 2, 0, 0x10), 0x50000000);
        // Bits 1 and 2 enable memory decoding and bus mastering. BAR 0 needs its base rewritten
        // before this, since the sizing loop left it filled with ones.
        f.w32(ecam(0, 2, 0, 0x04), 0x0006);
        EXPECT_EQ(f.r32(0x5000000C), c.portsImplemented) << c.what;
        // Port registers start at offset 0x100. The base is a multiple of 1 KiB, as AHCI requires
        // of a command list, so no low bits are lost and it reads back unchanged.
        f.w32(0x50000100, 0x00012400); // port 0's command list base
        EXPECT_EQ(f.r32(0x50000100), 0x00012400u) << c.what;
        // Debuggers find the controller under its own name; only its parameters travel under "ahci".
        mfw::Component::HUVEMap map;
        // The keys join the wrapper's instance name, the part of "pci:ahci0" after the colon, to
        // the child's own name with a dot.
        sata.control.populateHUVEMap(map, "");
        EXPECT_EQ(map.count("ahci0.ahci_sata"), 1u) << c.what;
        EXPECT_EQ(map.count("ahci0.ahci"), 0u) << c.what;
        EXPECT_EQ(map.count("ahci0.endpoint"), 1u) << c.what;
    }
}

TEST(AHCISATAEndpoint, ListsTheEndpointAndTheControllerUnderItsPrefix) {
    // Factories are looked up by type name, so they have to be registered before the first lookup.
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* f = gen::newComponentFactory("AHCISATAEndpoint");
    ASSERT_NE(f, nullptr);
    // The builder is handed a function that makes factories, not `f`, which is there only to show
    // that the type is registered.
    std::map<std::string, vrtapi::HUVEParameterInfo_t> table =
        pcie::buildParameterDescriptionMap([] { return gen::newComponentFactory("AHCISATAEndpoint"); }, {}, {});
    f->release();
    for (const char* name : {"endpoint.bar0_log2_size", "endpoint.vendor_id", "ahci.image_path", "ahci.run_async",
                             "ahci.force_mode"})
        EXPECT_EQ(table.count(name), 1u) << name;
    EXPECT_EQ(table.count("ahci_sata.image_path"), 0u);
    // These are log2 sizes: 13 is 8 KiB and 12 is 4 KiB, the sizes that BARs 0 and 2 show on the
    // bus in the test above.
    EXPECT_EQ(table.at("endpoint.bar0_log2_size").defaultValue, 13);
    EXPECT_EQ(table.at("endpoint.bar2_log2_size").defaultValue, 12);
}

// The test engine's wrapper: a root-complex integrated function of its own identity with three
// 64-bit BARs, the first sized by the engine's page pairs when its creator gives them.
#include "smmuv3_test_engine_pci.h"

TEST(SMMUv3TestEnginePCI, KeepsItsIdentityAndSizesBarZeroByThePagePairs) {
    // `bar0` is in bytes. One pair of pages takes 128 KiB, so a log2 count of n gives 1 << (17 +
    // n): 0 gives 1 << 17 and 3 gives 1 << 20. "TRUE" reads as 1 and gives 1 << 18, the same as
    // when nothing is given. A bar0_log2_size from the caller doesn't count, as the last case
    // shows.
    struct Case {
        const char* what;
        mfw::Params params;
        uint64_t bar0;
    } cases[] = {
        {"no page pairs given", {}, uint64_t(1) << 18},
        {"one pair of pages", {{"smmuv3testengine.log2_number_of_pairs_of_pages", "0"}}, uint64_t(1) << 17},
        {"eight pairs", {{"smmuv3testengine.log2_number_of_pairs_of_pages", "3"}}, uint64_t(1) << 20},
        {"two pairs, as the framework reads \"TRUE\"", {{"smmuv3testengine.log2_number_of_pairs_of_pages", "TRUE"}},
         uint64_t(1) << 18},
        {"caller's identity refused",
         {{"endpoint.vendor_id", "0x1234"}, {"endpoint.uses_interrupt", "1"}, {"endpoint.msix_table_size", "4"},
          {"endpoint.bar0_log2_size", "12"}},
         uint64_t(1) << 18},
    };
    Quorvel_Top_NMS::registerPlatformFactories();
    for (const Case& c : cases) {
        Fabric f(mfw::Params{{"id", "0"}}, {}, false);
        mfw::Params p = c.params;
        p["endpoint.device"] = "3";
        Part te(f.context, "SMMUv3TestEnginePCI", "pci:smmuv3testengine0", p, f.messages);
        f.host->port("aggregate", 0).connectTo(te.port("aggregate"));
        for (Part* q : {f.host.get(), &te}) q->control.configure({});
        for (Part* q : {f.host.get(), &te}) q->control.init();
        for (Part* q : {f.host.get(), &te}) q->control.reset(0);
        auto& w = dynamic_cast<SMMUv3TestEngine::SMMUv3TestEnginePCI&>(*te.component);
        EXPECT_TRUE(w.connectionReport().placeholders.empty()) << c.what;
        EXPECT_EQ(w.connectionReport().made, 7u) << c.what;
        ASSERT_NE(w.child("smmuv3testengine"), nullptr) << c.what;

        EXPECT_EQ(f.r32(ecam(0, 3, 0, 0x00)), (0xFF80u << 16) | pcie::kPlatformVendorId) << c.what;
        EXPECT_EQ(f.r32(ecam(0, 3, 0, 0x08)), 0xFF000000u) << c.what; // class FFh, revision 0
        EXPECT_EQ(f.r32(ecam(0, 3, 0, 0x2C)), pcie::kPlatformVendorId) << c.what; // subsystem 0
        EXPECT_EQ(f.r32(ecam(0, 3, 0, 0x3C)) & 0xFF00u, 0u) << c.what; // no legacy interrupt
        // 2047 means 2048 vectors, also in the case where the caller asks for a table of 4.
        EXPECT_EQ(msixControl(f, 3) & 0x7FF, 2047u) << c.what;
        // BARs 0-1, 2-3 and 4-5, each 64 bits wide.
        const uint64_t sizes[3] = {c.bar0, 0x8000, 0x1000};
        // A 64-bit BAR takes two registers, so pair k starts at 0x10 + 8k: BARs 2 and 3 are at
        // 0x18 and 0x1C.
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t at = 0x10 + 8 * k;
            f.w32(ecam(0, 3, 0, at), 0xFFFFFFFF);
            f.w32(ecam(0, 3, 0, at + 4), 0xFFFFFFFF);
            // Both halves were filled with ones first, so the joined value gives the size over all
            // 64 bits. For 1 << 18 the halves are 0xFFFFFFFF and 0xFFFC0000.
            const uint64_t read = (uint64_t(f.r32(ecam(0, 3, 0, at + 4))) << 32) | f.r32(ecam(0, 3, 0, at));
            // Bits 2:1 are the width field, and binary 10 there, 0x4 in place, means 64 bits. Bit
            // 3, prefetchable, is not checked here or in the next line.
            EXPECT_EQ(read & 0x6, 0x4u) << c.what << " BAR " << 2 * k; // 64-bit
            EXPECT_EQ(read & ~uint64_t(0xF), ~(sizes[k] - 1)) << c.what << " BAR " << 2 * k;
        }
        mfw::Component::HUVEMap map;
        te.control.populateHUVEMap(map, "");
        EXPECT_EQ(map.count("smmuv3testengine0.smmuv3testengine"), 1u) << c.what;
        EXPECT_EQ(map.count("smmuv3testengine0.endpoint"), 1u) << c.what;
    }
}

// A debugger finds each function wrapper under the wrapper's own name, and the wrapper's debug
// interface (made under the interface's name) gives the wrapper's instance name as its target.
#include "pv/huve_trace_stub.h"
#include "vrtapi/huve.h"

TEST(FunctionWrappers, DebuggersSeeEachWrapperByItsInstanceName) {
    struct Case {
        const char* type;
        const char* instance;
        bool (*of_its_class)(vrtapi::CAInterface*);  // null: the plain stub
    } cases[] = {
        {"PCIeHostBridgeFunction", "hostbridge",
         [](vrtapi::CAInterface* h) { return dynamic_cast<pcie::pcie_huve_t*>(h) != nullptr; }},
        {"AHCISATAEndpoint", "ahci0",
         [](vrtapi::CAInterface* h) { return dynamic_cast<ahci_ns::ahci_pcie_huve_t*>(h) != nullptr; }},
        {"ExerciserEndpoint", "exerciser0",
         [](vrtapi::CAInterface* h) { return dynamic_cast<exerciser_ns::exerciser_pcie_huve_t*>(h) != nullptr; }},
        {"SMMUv3TestEnginePCI", "smmuv3testengine0",
         [](vrtapi::CAInterface* h) {
             return dynamic_cast<SMMUv3TestEngine::smmuv3testengine_pcie_huve_t*>(h) != nullptr;
         }},
    };
    for (const Case& c : cases) {
        Fabric f(mfw::Params{{"id", "0"}}, {}, false);
        Part w(f.context, c.type, std::string("pci:") + c.instance, {{"endpoint.device", "2"}}, f.messages);
        f.host->port("aggregate", 0).connectTo(w.port("aggregate"));
        for (Part* q : {f.host.get(), &w}) q->control.configure({});
        // No reset follows, because the test talks only to the debug interfaces and makes no bus
        // access.
        for (Part* q : {f.host.get(), &w}) q->control.init();
        mfw::Component::HUVEMap map;
        w.control.populateHUVEMap(map, "");
        ASSERT_EQ(map.count(c.instance), 1u) << c.type;
        uint32_t rev = 0;
        // The interface is requested by name and the static_cast relies on that name, so a null
        // result has to be caught before the first call through it.
        auto* huve = static_cast<vrtapi::HUVE*>(map[c.instance]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
        ASSERT_NE(huve, nullptr) << c.type;
        vrtapi::HUVETargetFeatures_t features;
        ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK) << c.type;
        EXPECT_STREQ(features.targetName, c.instance) << c.type;
        EXPECT_STREQ(features.targetVersion, "0.11.34") << c.type;
        // Trace sources only: no register group, no extended-features register, no feature
        // command of its own.
        EXPECT_EQ(features.nrRegisterGroups, 0u) << c.type;
        EXPECT_FALSE(features.nExtendedTargetFeaturesRegNumValid) << c.type;
        EXPECT_NE(dynamic_cast<qzs::HUVETraceStub*>(map[c.instance]), nullptr) << c.type;
        if (c.of_its_class) {
            EXPECT_TRUE(c.of_its_class(map[c.instance])) << c.type;
        }
        // The buffer starts with a marker, so the last check can tell that a refused command wrote
        // nothing into it. The 12 passed below counts the eleven letters of "GetFeatures" and the
        // terminating zero.
        char answer[64] = "-";
        EXPECT_EQ(huve->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), vrtapi::HUVE_STATUS_UnknownCommand)
            << c.type;
        EXPECT_STREQ(answer, "-") << c.type;
    }
}

// A function wrapper's factory lists its children's entries and none of the wrapper itself, so
// the root complex's factory, which copies them, has no empty entry per function either.
TEST(FunctionWrappers, FactoriesListOnlyTheirChildrensEntries) {
    Quorvel_Top_NMS::registerPlatformFactories();
    // Copies the paths into strings before releasing the factory that owns the entries. An
    // unregistered type gives an empty list, so the comparison fails instead of dereferencing
    // null.
    auto entries = [](const char* type) {
        std::vector<std::string> names;
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) return names;
        for (uint32_t i = 0; i < f->getSubcomponentCount(); ++i) names.push_back(f->getSubcomponent(i)->instancePath);
        f->release();
        return names;
    };
    using Names = std::vector<std::string>;
    // The lists are compared whole, so the order of the entries matters as well as their names.
    EXPECT_EQ(entries("PCIeHostBridgeFunction"), (Names{"endpoint"}));
    EXPECT_EQ(entries("ExerciserEndpoint"), (Names{"endpoint", "exerciser"}));
    EXPECT_EQ(entries("AHCISATAEndpoint"), (Names{"endpoint", "ahci"}));
    EXPECT_EQ(entries("SMMUv3TestEnginePCI"), (Names{"endpoint", "smmuv3testengine"}));
    const Names complex = entries("PCIeRootComplex");
    ASSERT_FALSE(complex.empty());
    EXPECT_EQ(complex.front(), "");
    // Whole paths are compared, so "exerciser0" is not matched by "exerciser0.endpoint", which has
    // to stay.
    for (const char* gone : {"exerciser0", "ahci0", "hostbridge", "smmuv3testengine"})
        EXPECT_EQ(std::count(complex.begin(), complex.end(), gone), 0) << gone;
    // Exactly one, so an entry copied twice fails just as a missing one does.
    for (const char* kept : {"exerciser0.endpoint", "exerciser0.exerciser", "ahci0.ahci", "hostbridge.endpoint",
                             "smmuv3testengine.smmuv3testengine", "rootport0"})
        EXPECT_EQ(std::count(complex.begin(), complex.end(), kept), 1) << kept;
}

// Each wrapper's maker gives a fresh factory listing the endpoint and the device under its prefix,
// and its table builder lists both under their full names with the wrapper's endpoint defaults;
// a caller's change to its copy leaves the next copy as it was.
TEST(FunctionWrappers, MakersAndParameterTablesOfEachWrapper) {
    Quorvel_Top_NMS::registerPlatformFactories();
    using table_t = std::map<std::string, vrtapi::HUVEParameterInfo_t>;
    const struct {
        const char* type;
        mfw::ComponentFactory* (*make)();
        table_t (*build)();
        const char* prefix;
        const char* device_parameter;  // one the device declares
        // The default listed in the table, which need not be the ID the function shows: the SATA
        // wrapper lists 0, while its configuration space reads 0xACED.
        int64_t device_id;
    } wrappers[] = {
        {"AHCISATAEndpoint", &makeAHCI_PCI_Factory, &buildAHCIEndpointParameterMap, "ahci", "ahci.image_path", 0},
        {"ExerciserEndpoint", &makeExerciser_PCI_Factory, &buildExerciserEndpointParameterMap, "exerciser",
         "exerciser.memory_bar", 0xED01},
        {"SMMUv3TestEnginePCI", &makeSMMUv3TestEngine_PCI_Factory, &buildSMMUv3TestEngineEndpointParameterMap,
         "smmuv3testengine", nullptr, 0xFF80},
    };
    for (const auto& w : wrappers) {
        SCOPED_TRACE(w.type);
        // The maker hands over a raw pointer that the caller must release.
        mfw::ComponentFactory* f = w.make();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->getSubcomponentCount(), 2u);
        EXPECT_EQ(std::string(f->getSubcomponent(0)->instancePath), "endpoint");
        EXPECT_EQ(std::string(f->getSubcomponent(1)->instancePath), w.prefix);
        f->release();
        table_t first = w.build();
        ASSERT_EQ(first.count("endpoint.device_id"), 1u);
        EXPECT_EQ(first.at("endpoint.device_id").defaultValue, w.device_id);
        // Null in the test engine's row, which leaves this check out.
        if (w.device_parameter) {
            EXPECT_EQ(first.count(w.device_parameter), 1u);
        }
        // rfind with position 0 matches only at the start of the name. The dot in each prefix
        // keeps a longer name that merely begins with the same letters from passing.
        for (const auto& e : first)
            EXPECT_TRUE(e.first.rfind("endpoint.", 0) == 0 || e.first.rfind(std::string(w.prefix) + ".", 0) == 0)
                << e.first;
        // 7 differs from each expected device ID, so a table shared between calls would show up in
        // the next line.
        first.at("endpoint.device_id").defaultValue = 7;
        EXPECT_EQ(w.build().at("endpoint.device_id").defaultValue, w.device_id);
    }
}

// The host bridge function's maker gives its own factory class listing the endpoint, and its table
// lists the endpoint's parameters with BAR 0 of 4 KiB; a caller's change stays in its copy.
TEST(FunctionWrappers, HostBridgeMakerAndParameterTable) {
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* f = makeHostBridge_PCI_Factory();
    EXPECT_NE(dynamic_cast<pcie::HostBridge_PCI_Factory*>(f), nullptr);
    // The registry and the maker are separate ways to get a factory, and both must give the same
    // class.
    mfw::ComponentFactory* registered = gen::newComponentFactory("PCIeHostBridgeFunction");
    EXPECT_NE(dynamic_cast<pcie::HostBridge_PCI_Factory*>(registered), nullptr) << "the registry hands out its class";
    registered->release();
    // Collected over all entries, so the endpoint may stand at any position, unlike in the test
    // above, which fixes the order.
    bool endpointListed = false;
    for (uint32_t i = 0; i < f->getSubcomponentCount(); ++i)
        endpointListed |= std::string(f->getSubcomponent(i)->instancePath) == "endpoint";
    EXPECT_TRUE(endpointListed);
    f->release();
    std::map<std::string, vrtapi::HUVEParameterInfo_t> first = buildHostBridgeParameterMap();
    ASSERT_EQ(first.count("endpoint.bar0_log2_size"), 1u);
    EXPECT_EQ(first.at("endpoint.bar0_log2_size").defaultValue, 12);
    ASSERT_EQ(first.count("endpoint.device_id"), 1u);
    // The host bridge has no device of its own behind the endpoint, so no other prefix may appear.
    for (const auto& e : first) EXPECT_EQ(e.first.rfind("endpoint.", 0), 0u) << e.first;
    first.at("endpoint.bar0_log2_size").defaultValue = 20;
    EXPECT_EQ(buildHostBridgeParameterMap().at("endpoint.bar0_log2_size").defaultValue, 12);
}

// A wrapper replaces the endpoint's integer defaults in the records it lists; the default texts
// stay the endpoint's own.
TEST(FunctionWrappers, ListedEndpointRecordsKeepTheEndpointsDefaultTexts) {
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* ep = gen::newComponentFactory("PCIeEndpoint");
    ASSERT_NE(ep, nullptr);
    // Default texts by parameter name, copied into strings because the records they come from
    // belong to the factory released below.
    std::map<std::string, std::string> texts;
    const mfw::SubcomponentInfo* own = ep->getSubcomponent(0);
    for (uint32_t i = 0; i < own->parameterCount; ++i)
        texts[own->parameterInfos[i].name] = own->parameterInfos[i].defaultString;
    ep->release();
    const struct {
        const char* type;
        const char* name;
        int64_t value;
    } cases[] = {
        {"AHCISATAEndpoint", "bar0_log2_size", 13},  {"ExerciserEndpoint", "device_id", 0xED01},
        {"ExerciserEndpoint", "sub_class", 0},       {"ExerciserEndpoint", "msix_support", 1},
        {"SMMUv3TestEnginePCI", "device_id", 0xFF80}, {"SMMUv3TestEnginePCI", "express_capability_device_type", 9},
    };
    for (const auto& c : cases) {
        mfw::ComponentFactory* f = gen::newComponentFactory(c.type);
        ASSERT_NE(f, nullptr) << c.type;
        const mfw::SubcomponentInfo* entry = f->getSubcomponent(0);
        ASSERT_EQ(entry->instancePath, "endpoint") << c.type;
        // Stays false if the wrapper doesn't list the named parameter; otherwise a missing name
        // would skip the value check unnoticed.
        bool seen = false;
        for (uint32_t i = 0; i < entry->parameterCount; ++i) {
            const vrtapi::HUVEParameterInfo_t& p = entry->parameterInfos[i];
            // Checked for each parameter in the entry, not just the one named in the case. at()
            // throws for a name the endpoint doesn't declare, so a parameter added by the wrapper
            // fails the test too.
            EXPECT_EQ(texts.at(p.name), p.defaultString) << c.type << " " << p.name;
            if (std::string(p.name) != c.name) continue;
            seen = true;
            EXPECT_EQ(p.defaultValue, c.value) << c.type << " " << p.name;
        }
        EXPECT_TRUE(seen) << c.type << " " << c.name;
        f->release();
    }
}
