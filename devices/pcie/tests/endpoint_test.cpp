// The PCIe endpoint behind the host-to-PCIe bridge: configuration space, BARs, unsupported
// requests, function level reset, DMA identity, INTx and SERR.
#include <gtest/gtest.h>

#include <unistd.h>

#include "endpoint_rig.h"
#include "vrtapi/huve.h"

using namespace rig;

TEST(Endpoint, ConfigurationValuesAfterReset) {
    Function f;
    f.start();
    struct Case {
        uint32_t reg, value;
    } cases[] = {
        {0x00, 0x0DEF1DE2}, {0x04, 0x00100000}, {0x08, 0xFFFF0F0F}, {0x0C, 0x00000000}, {0x10, 0x00000000},
        {0x2C, 0x000F1DE2}, {0x34, 0x00000040}, {0x3C, 0x00000200}, {0x40, 0x40014801}, {0x48, 0x07FF5411},
        {0x4C, 0x00000002}, {0x50, 0x00000003}, {0x54, 0x00920010}, {0x58, 0x10008020}, {0x60, 0x00400011},
        {0x64, 0x00110000}, {0x78, 0x00330000}, {0x80, 0x00000001}, {0x100, 0x1081000F}, {0x108, 0x00010013}, {0x118, 0x00000000},
    };
    for (const Case& c : cases) EXPECT_EQ(f.fabric.r32(Function::cfg(c.reg)), c.value) << std::hex << c.reg;
}

TEST(Endpoint, CapabilityChainFollowsWhatIsPresent) {
    struct Case {
        const char* pm;
        const char* msix;
        uint32_t pointer;
    } cases[] = {{"1", "1", 0x40}, {"0", "1", 0x48}, {"0", "0", 0x54}};
    for (const Case& c : cases) {
        Function f({{"power_mgmt_capability", c.pm}, {"msix_support", c.msix}, {"multi_function", "1"}});
        f.start();
        EXPECT_EQ(f.fabric.r32(Function::cfg(0x34)) & 0xFF, c.pointer) << c.pm << c.msix;
        EXPECT_EQ(f.fabric.r32(Function::cfg(0x0C)) >> 16 & 0xFF, 0x80u);
    }
}

TEST(Endpoint, MasksAndWriteOneToClear) {
    Function f({{"bar4_log2_size", "12"}, {"bar4_64bit", "1"}});
    f.start();
    pcie::PCIeEndpoint_t& ep = f.endpoint();
    struct Case {
        uint32_t reg, write, read;
    } cases[] = {
        {0x10, 0xFFFFFFFF, 0xFFFFC000}, // 16 KiB
        {0x14, 0xFFFFFFFF, 0x00000000}, // unused
        {0x18, 0xFFFFFFFF, 0xFFFF8000},
        {0x20, 0xFFFFFFFF, 0xFFFFF004}, // 64-bit, 4 KiB: the type stays
        {0x24, 0xFFFFFFFF, 0xFFFFFFFF}, // its upper half
        {0x04, 0xFFFFFFFF, 0x00100506}, // Command masks; Status untouched by ones on clear bits
        {0x3C, 0xFFFFFFFF, 0x000002FF},
        {0x5C, 0x00007FFF, 0x00007FFF},
    };
    for (const Case& c : cases) {
        f.fabric.w32(Function::cfg(c.reg), c.write);
        EXPECT_EQ(f.fabric.r32(Function::cfg(c.reg)), c.read) << std::hex << c.reg;
    }
    ep.image().setValue(0x06, 2, 0x4018);
    f.fabric.w32(Function::cfg(0x04), 0x40080000);
    EXPECT_EQ(ep.image().get(0x06, 2), 0x0010u);
}

TEST(Endpoint, EnumerationSizesTheBarsAndSpaceIsEndToEnd) {
    Function f;
    f.start();
    const auto& bars = f.fabric.hostBridge().router().bars();
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].size, 0x4000u);
    EXPECT_EQ(bars[1].size, 0x8000u);
    EXPECT_EQ(bars[1].device_offset, 0x4000u);
    EXPECT_EQ(bars[2].device_offset, 0xC000u);
    // The function was reset after the host's probing: its BARs count as unwritten.
    EXPECT_TRUE(f.endpoint().barsUnwritten());
    f.program();
    EXPECT_FALSE(f.endpoint().barsUnwritten());
    // The probing writes the BAR registers as any configuration write does: a function reset
    // before the host enumerates again ends up with its BARs written.
    f.ep->control.reset(0);
    EXPECT_TRUE(f.endpoint().barsUnwritten());
    f.fabric.host->control.reset(0);
    EXPECT_FALSE(f.endpoint().barsUnwritten());
    f.program();
    f.fabric.w32(0x50100010, 0xABCD);
    EXPECT_EQ(f.client.ramRead32(0x10), 0xABCDu);
    EXPECT_EQ(f.fabric.r32(0x50103FFC), 0u);
    // The table sits at offset 0 of BAR 2: entry 0's Vector Control reads masked.
    EXPECT_EQ(f.fabric.r32(0x5010800C), 1u);
    uint32_t offsets[6] = {12, 0, 14, 0, 0, 0};
    EXPECT_EQ(pcie::barRegionOffset(offsets, 2), 4096u);
    EXPECT_EQ(pcie::barRegionOffset(offsets, 3), 20480u);
    EXPECT_EQ(pcie::barRegionOffset(offsets, 6), 20480u);
}

TEST(Endpoint, UnsupportedRequestsUntilBarsAreWrittenAndMemoryIsEnabled) {
    for (const char* raowi : {"0", "1"}) {
        Function f(mfw::Params{{"ur_rao_wi", raowi}});
        f.start();
        // The host routes BARs only once programmed: point it at BAR 0, then take MSE alone.
        f.program();
        f.fabric.w32(Function::cfg(0x04), 0x0004);
        const uint32_t expect = raowi[0] == '1' ? 0xFFFFFFFFu : 0xBAD0BAD0u;
        EXPECT_EQ(f.fabric.r32(0x50100000), expect) << raowi;
        EXPECT_EQ(f.endpoint().image().get(0x5E, 1) & 8, 8u);
        f.fabric.w32(Function::cfg(0x04), 0x0006);
        EXPECT_EQ(f.fabric.r32(0x50100000), 0u);
    }
}

TEST(Endpoint, FunctionLevelResetClearsCommandAndBars) {
    Function f;
    f.start();
    f.program();
    f.fabric.w32(0x50100000, 7);
    EXPECT_EQ(f.fabric.r32(0x50100000), 7u);
    f.fabric.w32(Function::cfg(0x5C), 0x8000);
    EXPECT_EQ(f.fabric.r32(Function::cfg(0x04)) & 0xFFFF, 0u);
    EXPECT_EQ(f.fabric.r32(Function::cfg(0x5C)) & 0xFFFF, 0u);
    EXPECT_EQ(f.fabric.r32(Function::cfg(0x10)), 0u);
    EXPECT_TRUE(f.endpoint().barsUnwritten());
    EXPECT_EQ(f.fabric.r32(0x50100000), 0xBAD0BAD0u);
    // Command alone is not enough: the BARs must be written again.
    f.fabric.w32(Function::cfg(0x04), 0x0006);
    EXPECT_EQ(f.fabric.r32(0x50100000), 0xBAD0BAD0u);
    f.fabric.w32(Function::cfg(0x10), 0x50100000);
    EXPECT_EQ(f.fabric.r32(0x50100000), 7u);
}

TEST(Endpoint, DmaCarriesTheRequesterIdAndThePasid) {
    Function f;
    f.start();
    EXPECT_FALSE(f.client.dma->write32(0x100, 1)); // Bus Master Enable clear
    EXPECT_EQ(f.client.identifyCalls, 0);
    f.program();
    pv::TransactionAttributes a;
    a.attributeWord = pv::TransactionAttributes::PRIVILEGED | pv::TransactionAttributes::INSTRUCTION;
    f.client.dma->setTransactionAttributes(a);
    ASSERT_TRUE(f.client.dma->write32(0x100, 2));
    ASSERT_EQ(f.fabric.dmaWrites.size(), 1u);
    EXPECT_EQ(f.fabric.dmaWrites[0].stream, 0x08u);
    // What the PASID capability sets up in the cache.
    pcie::pcie_atc_if& atc = f.endpoint().atc();
    atc.set_pasid_supported(true);
    atc.set_max_pasid_width(20);
    atc.set_privileged_mode_supported(true);
    atc.write_pasid_enable(true);
    atc.write_privileged_mode_enable(true);
    f.client.pasid = 5;
    a.userFlags = 1; // a new route
    f.client.dma->setTransactionAttributes(a);
    ASSERT_TRUE(f.client.dma->write32(0x200, 3));
    EXPECT_EQ(f.fabric.dmaWrites.back().stream, (uint64_t(5) << 32) | (uint64_t(1) << 62) | 0x08u);
    EXPECT_GE(f.client.identifyCalls, 2);
    // A PASID wider than 20 bits is none: it leaves the word's flags alone, and so do the
    // privileged and instruction bits that only a PASID may carry.
    f.client.pasid = 0x123456;
    a.userFlags = 2;
    f.client.dma->setTransactionAttributes(a);
    ASSERT_TRUE(f.client.dma->write32(0x300, 4));
    EXPECT_EQ(f.fabric.dmaWrites.back().stream, 0x08u);
    // The bus number follows the fabric.
    mfw::pcie_bus_properties_t p;
    p.busNumber = 3;
    mfw::PVBus2PCI2PCIDevicePort host;
    host.connectTo(f.ep->port("aggregate"));
    host.set_bus_properties(p);
    EXPECT_EQ(f.endpoint().requesterId(), 0x308u);
}

TEST(Endpoint, LegacyInterruptFollowsInterruptDisable) {
    Function f(mfw::Params{{"msix_support", "0"}});
    f.start();
    f.program();
    Line& intc = f.fabric.intx[2]; // pin B of device 1
    auto status3 = [&] { return f.endpoint().image().get(0x06, 1) & 8; };
    f.client.intr.setValue(mfw::Signal::Set);
    EXPECT_EQ(intc.level, mfw::Signal::Set);
    EXPECT_EQ(status3(), 8u);
    // Setting Interrupt Disable stops forwarding but leaves the driven line as it is.
    f.fabric.w32(Function::cfg(0x04), 0x0406);
    EXPECT_EQ(intc.level, mfw::Signal::Set);
    EXPECT_EQ(status3(), 8u);
    // The client's release still reaches the held line.
    f.client.intr.setValue(mfw::Signal::Clear);
    EXPECT_EQ(intc.level, mfw::Signal::Clear);
    EXPECT_EQ(status3(), 0u);
    // An assert while Interrupt Disable is set is ignored: no line, no Interrupt Status.
    f.client.intr.setValue(mfw::Signal::Set);
    EXPECT_EQ(intc.level, mfw::Signal::Clear);
    EXPECT_EQ(status3(), 0u);
    // Clearing Interrupt Disable does not by itself drive the line.
    f.fabric.w32(Function::cfg(0x04), 0x0006);
    EXPECT_EQ(intc.level, mfw::Signal::Clear);
    EXPECT_EQ(status3(), 0u);
    f.client.intr.setValue(mfw::Signal::Set);
    EXPECT_EQ(intc.level, mfw::Signal::Set);
    f.client.intr.setValue(mfw::Signal::Clear);
    EXPECT_EQ(intc.level, mfw::Signal::Clear);
    EXPECT_EQ(status3(), 0u);
    // SERR only with SERR# Enable.
    f.client.serr.setValue(mfw::Signal::Set);
    EXPECT_EQ(f.fabric.serr.level, mfw::Signal::Clear);
    f.fabric.w32(Function::cfg(0x04), 0x0106);
    f.client.serr.setValue(mfw::Signal::Set);
    EXPECT_EQ(f.fabric.serr.level, mfw::Signal::Set);
    EXPECT_EQ(f.endpoint().image().get(0x07, 1) & 0x40, 0x40u);
}

TEST(Endpoint, LegacyInterruptIsNotForwardedWhileMsixIsEnabled) {
    Function f;
    f.start();
    f.program();
    Line& intc = f.fabric.intx[2];
    auto status3 = [&] { return f.endpoint().image().get(0x06, 1) & 8; };
    f.client.intr.setValue(mfw::Signal::Set);
    ASSERT_EQ(intc.level, mfw::Signal::Set);
    // Enabling MSI-X leaves the driven line; the release still reaches it.
    f.fabric.w32(Function::cfg(0x48), 0x80000000u);
    EXPECT_EQ(intc.level, mfw::Signal::Set);
    f.client.intr.setValue(mfw::Signal::Clear);
    EXPECT_EQ(intc.level, mfw::Signal::Clear);
    f.client.intr.setValue(mfw::Signal::Set);
    EXPECT_EQ(intc.level, mfw::Signal::Clear);
    EXPECT_EQ(status3(), 0u);
    f.fabric.w32(Function::cfg(0x48), 0);
    EXPECT_EQ(intc.level, mfw::Signal::Clear);
}

namespace {
// The text as a death-test pattern (the simple regex syntax: escape its special characters).
std::string quoted(const char* text) {
    std::string r;
    for (const char* p = text; *p; ++p) {
        if (std::strchr("\\^$.|?*+()[]{}", *p)) r += '\\';
        if (*p != '\n') r += *p;
    }
    return r;
}
} // namespace

TEST(Endpoint, ConstructionChecksAreFatal) {
    struct Case {
        mfw::Params params;
        const char* text;
    } cases[] = {
        {{{"bar0_log2_size", "11"}}, "Size of region requested for BAR 0 is less than 4KBytes\n"},
        {{{"bar1_log2_size", "5"}}, "Size of region requested for BAR 1 is less than 4KBytes\n"},
        {{{"bar2_64bit", "1"}}, "BAR 2 is 64 bit but BAR 3 is used\n"},
        {{{"bar0_64bit", "1"}, {"bar1_log2_size", "12"}}, "BAR 0 is 64 bit but BAR 1 is used\n"},
        {{{"bar3_log2_size", "32"}}, "Size of region requested for BAR 3 is > 2^31 bits but BAR 3 is not a 64 bit BAR\n"},
        {{{"bar0_log2_size", "33"}}, "Size of region requested for bar 0 is > 2^31 bits but BAR 0 is not a 64 bit BAR\n"},
        {{{"bar5_log2_size", "32"}}, "Size of region requested for bar 5 is > 2^31 bits\n"},
        {{{"bar2_log2_size", "14"}}, "Size of region requested for MSIX table is larger than size of BAR\n"},
        {{{"msix_table_bar", "6"}}, "MSIX table or pending bit array placed in BAR 6, which does not exist\n"},
        {{{"interrupt_pin_index", "0"}}, "Legacy interrupt pin index invalid\n"},
    };
    for (const Case& c : cases) EXPECT_DEATH((dup2(2, 1), Function(c.params)), quoted(c.text)) << c.text;
    Function ok;
    EXPECT_EQ(ok.fabric.text(-2), "");
}

// A configuration burst is one request: bytes nobody answered are noted once, for its first
// offset and its whole size, whether it is read or written.
TEST(Endpoint, ABurstIsNotedOnceForItsWholeSize) {
    Function f(mfw::Params{{"diagnostics", "1"}});
    f.start();
    uint64_t data[2] = {};
    f.fabric.messages.clear();
    ASSERT_TRUE(f.fabric.gen->writeBurst(Function::cfg(0x118), data, 3, 2, false, nullptr));
    ASSERT_TRUE(f.fabric.gen->readBurst(Function::cfg(0x118), data, 3, 2, false, nullptr));
    ASSERT_EQ(f.fabric.messages.size(), 2u);
    EXPECT_EQ(f.fabric.messages[0].text,
              "Write 0x0000000000000118 for 16 didn't write all bytes as the region is not full of capability headers.\n");
    EXPECT_EQ(f.fabric.messages[1].text,
              "Unknown or reserved read for some bytes for transaction 0x0000000000000118 for 16 bytes \n");
}

TEST(Endpoint, ParameterTableAndDescriptionMap) {
    pcie_models::linkAll();
    Quorvel_Top_NMS::registerPlatformFactories();
    using map_builder_t = decltype(&pcie::buildParameterDescriptionMap);
    // Both names of the map builder and of the factory creator answer alike.
    const struct {
        map_builder_t build;
        pcie::factory_creator_t create;
    } ways[] = {{&pcie::buildParameterDescriptionMap, &pcie::makePCIeEndpointFactory},
                {&pcie::buildParameterInfoMap, &makePCIeEndpoint_Factory}};
    for (const auto& way : ways) {
        const auto m = way.build(way.create, {{"bar0_log2_size", 12}}, {{"bar0_log2_size", "x"}, {"device", "7"}});
        EXPECT_EQ(m.size(), 52u);
        EXPECT_EQ(m.count("ur_rao_wi"), 0u);
        EXPECT_EQ(m.count("pm_aux_current"), 0u);
        EXPECT_EQ(m.at("bar0_log2_size").defaultValue, 12);
        EXPECT_STRNE(m.at("bar0_log2_size").defaultString, "x");
        EXPECT_STREQ(m.at("device").defaultString, "7");
        for (const char* n : {"vendor_id", "device_id", "subsys_vendor_id", "subsys_id"})
            EXPECT_EQ(m.at(n).maxValue, 65534);
        EXPECT_EQ(m.at("prog_iface").maxValue, 15);
        EXPECT_EQ(m.at("rev_id").maxValue, 15);
        EXPECT_EQ(m.at("seed").defaultValue, 0x12345678);
    }
}

TEST(Endpoint, ThePageRequestClientIsAskedForOnce) {
    Function f;
    int asked = 0;
    default_pcie_client_device_pri_t policy;  // the cache calls it on resets
    pcie_client_device_pri_if* fake = &policy;
    f.client.client.get_PRI_client_interface.bindFunction([&]() {
        ++asked;
        return fake;
    });
    f.start();
    EXPECT_FALSE(f.client.dma->write32(0x100, 1)); // not while bus mastering is off
    EXPECT_EQ(asked, 0);
    f.program();
    ASSERT_TRUE(f.client.dma->write32(0x100, 1));
    for (rig::Part* p : {f.fabric.host.get(), f.ep.get()}) p->control.reset(0);
    f.program();
    ASSERT_TRUE(f.client.dma->write32(0x200, 1));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(f.endpoint().atc().get_client_device_pri_if(), fake);
    EXPECT_EQ(f.endpoint().atc().get_ats_supported(), true);
    EXPECT_EQ(f.endpoint().atc().get_pri_capacity(), 255u);
    EXPECT_GE(f.endpoint().atc().get_reset_count(), 2u);
}

// Each access the header serves fires its trace once, with the offset and the bytes it carried.
TEST(Endpoint, ConfigurationAccessesTraceEveryHeaderChunkOnce) {
    Function f;
    f.start();
    TraceRecorder reads, writes;
    reads.attach(f.endpoint().config_read_trace);
    writes.attach(f.endpoint().config_write_trace);
    struct Case {
        bool write;
        uint32_t reg, bytes;
        uint64_t written, traced;
    } cases[] = {
        {false, 0x00, 4, 0, 0x0DEF1DE2},      {false, 0x3C, 4, 0, 0x0200}, {false, 0x10, 8, 0, 0},
        {true, 0x3C, 4, 0x0B, 0x000B},        {true, 0x04, 4, 0x0006, 0x0006},
        {true, 0x10, 8, 0x50104000, 0x50104000},
    };
    for (const Case& c : cases) {
        reads.records.clear();
        writes.records.clear();
        reads.blocks.clear();
        writes.blocks.clear();
        const uint64_t a = Function::cfg(c.reg);
        uint64_t v = 0;
        uint32_t v32 = 0;
        bool ok = false;
        if (c.write) ok = c.bytes == 8 ? f.fabric.gen->write64(a, c.written) : f.fabric.gen->write32(a, uint32_t(c.written));
        else ok = c.bytes == 8 ? f.fabric.gen->read64(a, &v) : f.fabric.gen->read32(a, &v32);
        EXPECT_TRUE(ok) << std::hex << c.reg;
        if (!c.write) {
            EXPECT_TRUE(writes.records.empty()) << std::hex << c.reg;
        }
        const auto& fired = c.write ? writes.records : reads.records;
        ASSERT_EQ(fired.size(), 1u) << std::hex << c.reg;
        EXPECT_EQ(fired[0], (std::vector<uint64_t>{c.reg, c.traced})) << std::hex << c.reg;
        const auto& carried = c.write ? writes.blocks : reads.blocks;
        EXPECT_EQ(carried[0][0].size(), c.bytes) << std::hex << c.reg;
    }
}

// A beat that runs past the end of the 4 KiB space is reported with its whole size, and its bytes
// outside the space read as zero.
TEST(Endpoint, NotesOnABeatPastTheSpaceGiveItsWholeSize) {
    Function f(mfw::Params{{"diagnostics", "1"}});
    f.start();
    f.fabric.messages.clear();
    uint32_t v = 0xDEADBEEF;
    ASSERT_TRUE(f.fabric.gen->read32(Function::cfg(0xFFE), &v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(f.fabric.gen->write32(Function::cfg(0xFFE), 0xFFFFFFFF));
    EXPECT_EQ(f.fabric.text(1),
              "Unknown or reserved read for some bytes for transaction 0x0000000000000ffe for 4 bytes \n"
              "Write 0x0000000000000ffe for 4 didn't write all bytes as the region is not full of capability "
              "headers.\n");
}

// The cache's "ats" master and id-routed slave are the endpoint's own: their bus components sit
// under the endpoint in its scope, apart from every other endpoint's, and debuggers find the
// slave there.
TEST(Endpoint, TheCachesBusAdaptorsAreTheEndpointsChildren) {
    Function f;
    auto* shell = dynamic_cast<mfw::ComponentWithPorts*>(f.ep->component.get());
    ASSERT_NE(shell, nullptr);
    std::map<std::string, int> children;
    for (mfw::ComponentBase* child : shell->getChildren()) ++children[child->getHierarchicalName()];
    EXPECT_EQ(children["pci.ep.ats[0].pvbusmaster"], 1);
    EXPECT_EQ(children["pci.ep.pvbus_id_routed_s[0]"], 1);
    mfw::Component::HUVEMap map;
    f.ep->control.populateHUVEMap(map, "");
    EXPECT_EQ(map.count("ep.pvbus_id_routed_s[0]"), 1u);
}

TEST(Endpoint, DebuggersSeeTheEndpointByItsInstanceName) {
    Function f;
    f.start();
    mfw::Component::HUVEMap map;
    f.ep->control.populateHUVEMap(map, "");
    ASSERT_EQ(map.count("ep"), 1u);
    uint32_t rev = 0;
    auto* huve = static_cast<vrtapi::HUVE*>(map["ep"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "ep");
    EXPECT_STREQ(features.targetVersion, "0.11.34");
}
