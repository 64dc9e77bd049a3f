// Configuration, memory and ID routing through the real bus path: a master and a decoder, the
// host-to-PCIe bridge, a root port, a switch and endpoint doubles.
#include <gtest/gtest.h>

#include "pcie_rig.h"

using namespace rig;

TEST(Routing, EcamReachesEveryFunctionAndUnclaimedReadsAllOnes) {
    Fabric f;
    f.start();
    f.program();
    struct Case {
        uint32_t bus, dev, reg;
        uint32_t expect;
    } cases[] = {
        {0, 0, 0x00, 0x0DEF1DE2}, // root port
        {1, 0, 0x00, 0x0DEF1DE2}, // switch upstream
        {2, 0, 0x00, 0x0DEF1DE2}, // switch downstream
        {3, 0, 0x00, 0xE0001DE2}, // endpoint below the switch
        {3, 1, 0x00, 0xE0011DE2},
        {0, 3, 0x00, 0xE0031DE2}, // endpoint on the host's own bus
        {0, 0, 0x18, 0x00030100},
        {2, 0, 0x18, 0x00030302},
        {3, 0, 0x10, 0x50000000},
        {3, 2, 0x00, 0xFFFFFFFF}, // no device: all ones below a bridge
        {0, 5, 0x00, 0xFFFFFFFF}, // no device on the host's bus
        {9, 0, 0x00, 0xFFFFFFFF}, // no bridge claims the bus
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.r32(ecam(c.bus, c.dev, 0, c.reg)), c.expect) << c.bus << ":" << c.dev << " reg " << c.reg;
}

TEST(Routing, UnclaimedConfigurationBelowABridgeSetsUnsupportedRequestDetected) {
    for (const char* raowi : {"0", "1"}) {
        Fabric f({{"id", "0"}}, {{"ur_rao_wi", raowi}});
        f.start();
        f.program();
        EXPECT_EQ(f.bridge(*f.down).image().get(0x5E, 1) & 0x08, 0u);
        EXPECT_EQ(f.r32(ecam(3, 7, 0, 0)), 0xFFFFFFFFu) << raowi;
        EXPECT_EQ(f.bridge(*f.down).image().get(0x5E, 1) & 0x08, 0x08u) << raowi;
        EXPECT_EQ(f.bridge(*f.rp).image().get(0x5E, 1) & 0x08, 0u);
        // Write one to clear.
        f.w32(ecam(2, 0, 0, 0x5C), 0x00080000);
        EXPECT_EQ(f.bridge(*f.down).image().get(0x5E, 1) & 0x08, 0u);
    }
}

TEST(Routing, EnumerationSizesBarsWithInformationTexts) {
    Fabric f({{"id", "0"}, {"diagnostics_level", "1"}}, {{"diagnostics_level", "1"}});
    f.start();
    const std::string info = f.text(1);
    EXPECT_NE(info.find("pci.pvbus2pci0 Found 32 bit BAR at offset 0x0000000000018010 with size 0x1000\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("pci.sw0_downstream0 Found 32 bit BAR at offset 0x0000000000100010 with size 0x4000\n"),
              std::string::npos);
    EXPECT_NE(info.find("pci.sw0_downstream0 Found 64 bit BAR at offset 0x0000000000108010 with size 0x2000\n"),
              std::string::npos);
    EXPECT_NE(info.find("pci.sw0_downstream0 Found 32 bit BAR at offset 0x0000000000100018 with size 0x0\n"),
              std::string::npos);
    const auto& bars = f.bridge(*f.down).router().bars();
    struct Want {
        uint64_t lo, hi, size, offset;
        uint32_t port;
    } want[] = {{0x00010, 0x00013, 0x4000, 0, 0},
                {0x00014, 0x00017, 0x1000, 0x4000, 0},
                {0x08010, 0x08017, 0x2000, 0, 1},
                {0x08018, 0x0801B, 0x1000, 0x2000, 1}};
    ASSERT_EQ(bars.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bars[i].config_lo, want[i].lo) << i;
        EXPECT_EQ(bars[i].config_hi, want[i].hi) << i;
        EXPECT_EQ(bars[i].size, want[i].size) << i;
        EXPECT_EQ(bars[i].device_offset, want[i].offset) << i;
        EXPECT_EQ(bars[i].port, want[i].port) << i;
        EXPECT_FALSE(bars[i].programmed);
    }
    // The probing left the endpoints' BARs as they were (register 0x18 of device 1 is its BAR2)
    // and the bridges' bus numbers at 0.
    EXPECT_EQ(f.ep0->image.get(0x10, 4), 0u);
    EXPECT_EQ(f.ep1->image.get(0x18, 4), 0u);
    EXPECT_EQ(f.bridge(*f.down).image().get(0x18, 4), 0u);
    EXPECT_EQ(f.bridge(*f.down).router().secondary_bus, 0u);
    ASSERT_EQ(f.bridge(*f.rp).router().bridges().size(), 1u);
    EXPECT_EQ(f.hostBridge().router().devices().size(), 2u);
}

// A BAR of a reserved type is skipped by the sizing, with its text.
TEST(Routing, ABarOfAReservedTypeIsIgnored) {
    Fabric f({{"id", "0"}, {"diagnostics_level", "1"}}, {{"diagnostics_level", "1"}});
    f.ep1->image.set(0x1C, 4, 0x2, 0xFFFFF000u);  // BAR3: memory type 1, reserved
    f.start();
    const std::string info = f.text(1);
    EXPECT_NE(info.find("pci.sw0_downstream0 Ignoring unknown BAR at offset 0x000000000010801c with size 0x0\n"),
              std::string::npos)
        << info;
    EXPECT_EQ(f.bridge(*f.down).router().bars().size(), 4u);
}

TEST(Routing, MemoryReachesBarsAndWindowsByDeviceOffset) {
    Fabric f;
    f.start();
    f.program();
    struct Case {
        uint64_t address;
        rig::EndpointDouble* ep;
        uint64_t offset;
    } cases[] = {{0x50000010, f.ep0.get(), 0x10},   {0x50004010, f.ep0.get(), 0x4010},
                 {0x50010008, f.ep1.get(), 0x8},    {0x50011FFC, f.ep1.get(), 0x1FFC},
                 {0x50200004, f.epHost.get(), 0x4}};
    uint32_t v = 0x100;
    for (const Case& c : cases) {
        f.w32(c.address, ++v);
        EXPECT_EQ(c.ep->ramRead32(c.offset), v) << std::hex << c.address;
        EXPECT_EQ(f.r32(c.address), v) << std::hex << c.address;
    }
    // In the switch's window but no BAR: refused below the downstream port.
    EXPECT_EQ(f.r32(0x50005000), 0xBAD0BAD0u);
    EXPECT_EQ(f.bridge(*f.down).image().get(0x5E, 1) & 0x08, 0x08u);
    // Nothing claims it at the host bridge: all ones.
    EXPECT_EQ(f.r32(0x50300000), 0xFFFFFFFFu);
}

TEST(Routing, BarWritesRedirectAtOnce) {
    Fabric f;
    f.start();
    f.program();
    f.w32(0x50004010, 0x77);
    EXPECT_EQ(f.r32(0x50004010), 0x77u);
    EXPECT_EQ(f.r32(0x50200000), 0u);
    TraceRecorder hostWindow, hostBar, downBar;
    hostWindow.attach(f.hostBridge().router().tracer().indirect_memory);
    hostBar.attach(f.hostBridge().router().tracer().direct_memory);
    downBar.attach(f.bridge(*f.down).router().tracer().direct_memory);
    f.w32(ecam(3, 0, 0, 0x14), 0x50008000);
    EXPECT_EQ(f.r32(0x50004010), 0xBAD0BAD0u);
    EXPECT_EQ(downBar.records.size(), 0u); // refused: no BAR claims it any more
    EXPECT_EQ(f.r32(0x50008010), 0x77u);
    EXPECT_EQ(downBar.records.size(), 1u);
    // The routes above were revoked by the bus (the page moved below them): each mapper on the
    // way decides once more, and then everything is cached again.
    EXPECT_EQ(f.r32(0x50008014), 0x0u);
    EXPECT_EQ(f.r32(0x50200000), 0u);
    const std::size_t window = hostWindow.records.size(), bar = hostBar.records.size();
    EXPECT_EQ(f.r32(0x50008010), 0x77u);
    EXPECT_EQ(f.r32(0x50200000), 0u);
    EXPECT_EQ(hostWindow.records.size(), window);
    EXPECT_EQ(hostBar.records.size(), bar);
    EXPECT_EQ(downBar.records.size(), 1u);
    EXPECT_EQ(f.r32(0x50004010), 0xBAD0BAD0u);
    // Software sizing: all ones makes the window follow the mask until the real base is back.
    f.w32(ecam(3, 0, 0, 0x10), 0xFFFFFFFF);
    EXPECT_EQ(f.bridge(*f.down).router().bars()[0].base, 0xFFFFC000u);
    f.w32(ecam(3, 0, 0, 0x10), 0x50000000);
    EXPECT_EQ(f.r32(0x50000010), 0u);
}

TEST(Routing, BarsRouteAndCaptureOnlyOnceProgrammedSinceReset) {
    Fabric f;
    f.start();
    pcie::Transaction_router_t& host = f.hostBridge().router();
    ASSERT_EQ(host.bars().size(), 1u);
    EXPECT_FALSE(host.is_address_captured(0x0));
    EXPECT_FALSE(host.is_address_captured(0x800));
    f.program();
    EXPECT_TRUE(host.is_address_captured(0x50200000));
    EXPECT_FALSE(host.is_address_captured(0x0));
    EXPECT_TRUE(host.is_address_captured(0x500FFFFF)); // the root port's window
    for (rig::Part* p : f.parts()) p->control.reset(0);
    EXPECT_FALSE(host.is_address_captured(0x50200000));
}

TEST(Routing, IdRoutedRequestsReachTheirFunction) {
    Fabric f;
    f.start();
    pv::BusMaster m("top.ats", nullptr);
    m.pvbus_m.connectTo(f.host->port("pvbus_id_routed_s"));
    pv::TransactionGenerator* g = m.control.createTransactionGenerator();
    uint32_t v = 0;
    // Bridges nobody has programmed (both bus numbers 0) take bus 0 only, which no bus below
    // them has become yet: a request for device 1 there passes the three ports to ep1.
    EXPECT_FALSE(g->read32(uint64_t(3) << 20 | 1 << 15, &v));
    EXPECT_TRUE(g->read32(uint64_t(0) << 20 | 3 << 15 | 0x40, &v)); // the host bus's own function
    ASSERT_EQ(f.epHost->idAccesses.size(), 1u);
    EXPECT_TRUE(g->read32(uint64_t(0) << 20 | 1 << 15 | 0x24, &v));
    ASSERT_EQ(f.ep1->idAccesses.size(), 1u);
    EXPECT_EQ(f.ep1->idAccesses[0] & 0xFFF, 0x24u);
    EXPECT_EQ(f.epHost->idAccesses.size(), 1u);
    f.program();
    EXPECT_TRUE(g->read32(uint64_t(3) << 20 | 1 << 15 | 0x20, &v));
    EXPECT_EQ(v, 0x1D1Du);
    ASSERT_EQ(f.ep1->idAccesses.size(), 2u);
    EXPECT_EQ(f.ep1->idAccesses[1] & 0xFFF, 0x20u);
    EXPECT_FALSE(g->read32(uint64_t(3) << 20 | 5 << 15, &v)); // no such function
    EXPECT_FALSE(g->read32(uint64_t(7) << 20, &v));           // no such bus
}

TEST(Routing, DmaCarriesTheStreamOffsetAndPassesEveryGate) {
    Fabric f(mfw::Params{{"id", "2"}});
    f.start();
    f.program();
    pv::TransactionAttributes a;
    a.extraWord = (uint64_t(1) << 62) | (uint64_t(5) << 32) | 0x0300;
    f.ep0->dmaGen->setTransactionAttributes(a);
    ASSERT_TRUE(f.ep0->dmaGen->write32(0x1000, 0xCAFE));
    ASSERT_EQ(f.dmaWrites.size(), 1u);
    EXPECT_EQ(f.dmaWrites[0].address, 0x1000u);
    EXPECT_EQ(f.dmaWrites[0].data, 0xCAFEu);
    EXPECT_EQ(f.dmaWrites[0].stream, (uint64_t(1) << 62) | (uint64_t(5) << 32) | 0x20300);
    // The stream ID wraps in 32 bits and leaves the upper half alone.
    a.extraWord = (uint64_t(7) << 32) | 0xFFFFFFF0u;
    f.ep0->dmaGen->setTransactionAttributes(a);
    ASSERT_TRUE(f.ep0->dmaGen->write32(0x2000, 1));
    EXPECT_EQ(f.dmaWrites.back().stream, (uint64_t(7) << 32) | 0x1FFF0u);
}

TEST(Routing, SnooperFollowsBusNumbersAndWindows) {
    Fabric f;
    f.start();
    const auto& e = f.hostBridge().router().bridges().at(0);
    struct Step {
        uint32_t reg, bytes;
        uint64_t value;
        uint32_t secondary, subordinate;
        uint64_t npBase, npLimit, pfBase, pfLimit;
    } steps[] = {
        // A byte at 0x19 re-reads the whole register.
        {0x18, 4, 0x00050100, 1, 5, 0, 0, 0, 0},
        {0x19, 1, 0x02, 2, 5, 0, 0, 0, 0},
        // Primary not below secondary: no bus.
        {0x18, 4, 0x00050000, 255, 0, 0, 0, 0, 0},
        {0x18, 4, 0x00030100, 1, 3, 0, 0, 0, 0},
        {0x20, 4, 0x50105000, 1, 3, 0x50000000, 0x501FFFFF, 0, 0},
        // Memory limit alone re-reads base and limit.
        {0x22, 2, 0x5030, 1, 3, 0x50000000, 0x503FFFFF, 0, 0},
        // Prefetchable with 64-bit base and limit: the upper halves join.
        {0x2C, 4, 0x41, 1, 3, 0x50000000, 0x503FFFFF, 0x0, 0x41000FFFFF},
        {0x28, 4, 0x40, 1, 3, 0x50000000, 0x503FFFFF, 0x4000000000, 0x41000FFFFF},
        {0x24, 4, 0x60106000, 1, 3, 0x50000000, 0x503FFFFF, 0x4060000000, 0x41601FFFFF},
        // I/O window and expansion ROM: no table changes.
        {0x1C, 2, 0xF0F0, 1, 3, 0x50000000, 0x503FFFFF, 0x4060000000, 0x41601FFFFF},
    };
    for (const Step& s : steps) {
        if (s.bytes == 4)
            f.w32(ecam(0, 0, 0, s.reg), uint32_t(s.value));
        else if (s.bytes == 2)
            ASSERT_TRUE(f.gen->write16(ecam(0, 0, 0, s.reg), uint16_t(s.value)));
        else
            ASSERT_TRUE(f.gen->write8(ecam(0, 0, 0, s.reg), uint8_t(s.value)));
        EXPECT_EQ(e.secondary, s.secondary) << std::hex << s.reg;
        EXPECT_EQ(e.subordinate, s.subordinate) << std::hex << s.reg;
        EXPECT_EQ(e.np_base, s.npBase) << std::hex << s.reg;
        EXPECT_EQ(e.np_limit, s.npLimit) << std::hex << s.reg;
        EXPECT_EQ(e.pf_base, s.pfBase) << std::hex << s.reg;
        EXPECT_EQ(e.pf_limit, s.pfLimit) << std::hex << s.reg;
    }
}

namespace {
void duplicate() {
    Fabric f({{"id", "0"}}, {}, false);
    rig::EndpointDouble a("a", 4, 0, {}), b("b", 4, 0, {}), c("c", 4, 1, {});
    f.host->port("aggregate", 1).connectTo(a.aggregate);
    f.host->port("aggregate", 2).connectTo(c.aggregate);
    f.host->port("aggregate", 5).connectTo(b.aggregate);
    f.host->control.configure({});
    f.host->control.init();
    f.host->control.reset(0);
    for (const auto& m : f.messages)
        if (m.severity == -2) {
            std::fputs(m.text.c_str(), stderr);
            std::exit(3);
        }
}
} // namespace

TEST(Routing, DuplicateDeviceNumbersAreFatalButFunctionsOfOneDeviceAreNot) {
    EXPECT_DEATH(duplicate(), "pci.pvbus2pci0: Duplicate device = 4, first found on slave 1 also found on slave 5\n");
}

TEST(Routing, WithoutDevicesEverythingReadsAllOnes) {
    Fabric f(mfw::Params{{"id", "0"}}, {}, false);
    f.start();
    EXPECT_EQ(f.r32(ecam(0, 3, 0, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(f.r32(0x50000000), 0xFFFFFFFFu); // the root port's window is not programmed
    pv::BusMaster m("top.ats", nullptr);
    m.pvbus_m.connectTo(f.host->port("pvbus_id_routed_s"));
    uint32_t v = 0;
    EXPECT_FALSE(m.control.createTransactionGenerator()->read32(uint64_t(1) << 20, &v));
}

TEST(Routing, HostResetInputRunsOncePerChange) {
    Fabric f;
    f.start();
    f.program();
    mfw::Signal drive;
    drive.connectTo(f.host->port("reset_in"));
    f.epHost->resets.clear();
    drive.setValue(mfw::Signal::Set);
    drive.setValue(mfw::Signal::Set);
    EXPECT_EQ(f.epHost->resets, std::vector<mfw::Signal::State>{mfw::Signal::Set});
    // Enumeration forgot what software programmed.
    EXPECT_FALSE(f.hostBridge().router().is_address_captured(0x50200000));
    drive.setValue(mfw::Signal::Clear);
    drive.setValue(mfw::Signal::Clear);
    EXPECT_EQ(f.epHost->resets, (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}));
}

TEST(Routing, DiagnosticsNameEveryDecision) {
    Fabric f(mfw::Params{{"id", "0"}, {"diagnostics_level", "2"}});
    f.start();
    f.program();
    f.messages.clear();
    f.r32(0x50200010);
    f.r32(0x50300000);
    f.r32(ecam(9, 0, 0, 0));
    f.w32(ecam(0, 3, 0, 0x10), 0x50400000);
    f.w32(ecam(0, 0, 0, 0x19), 0x01);
    const std::string info = f.text(1);
    for (const char* want : {
             "pci.pvbus2pci0: Memory Access for 0x0000000050200010\n",
             "pci.pvbus2pci0: Remapped to downstream port 1 at offset 0000000000000010\n",
             "pci.pvbus2pci0: failed to find a covering bar remapped to RAO\n",
             "pci.pvbus2pci0: Remaped Config Access for 0x0000000000900000 to downstream port 3f\n",
             "pci.pvbus2pci0: Intercepted write to BAR at address 0x0000000000018010\n",
             "pci.pvbus2pci0: Bar is known flushing address map\n",
             "pci.pvbus2pci0: Updated destination of 32 bit BAR to 0x50400000\n",
             "pci.pvbus2pci0: Intercepted write to Bridge bus configuration at address 0x0000000000000019\n",
         })
        EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
}
