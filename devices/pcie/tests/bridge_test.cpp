// Root and switch ports: the type-1 header, the Command gates, unsupported requests, link
// disable, secondary bus reset, the reset input and the interrupt fan-in, through the fabric.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "pcie_rig.h"

using namespace rig;

TEST(Bridge, HeaderFollowsItsParameters) {
    Fabric f(mfw::Params{{"id", "0"}}, {{"slot_and_root_status_msi_idx", "3"}, {"pm_aux_current", "9"},
                                        {"vendor_id", "0x1234"}, {"device_id", "0x0ABC"},
                                        {"tag_10bit_requester_supported", "0"}, {"rber_supported", "0"},
                                        {"link_port_number", "7"}});
    f.start();
    struct Case {
        uint32_t bus, reg, bytes;
        uint64_t value;
    } cases[] = {
        {0, 0x00, 4, 0x0ABC1234}, {0, 0x04, 4, 0x00100000}, {0, 0x08, 4, 0x06040000}, {0, 0x0C, 4, 0x00010000},
        {0, 0x24, 4, 0x00010001}, {0, 0x34, 1, 0x40},       {0, 0x40, 4, 0x40415401}, {0, 0x54, 4, 0x06420010},
        {0, 0x58, 4, 0x00000020}, {0, 0x60, 4, 0x07400011}, {0, 0x64, 4, 0x00110000}, {0, 0x6C, 4, 0x00400000},
        {0, 0x78, 4, 0x00310000}, {0, 0x80, 4, 0x00000001},
    };
    for (const Case& c : cases) {
        uint64_t v = 0;
        if (c.bytes == 4) v = f.r32(ecam(c.bus, 0, 0, c.reg));
        else {
            uint8_t b = 0;
            ASSERT_TRUE(f.gen->read8(ecam(c.bus, 0, 0, c.reg), &b));
            v = b;
        }
        EXPECT_EQ(v, c.value) << std::hex << c.reg;
    }
    // Port type 5 below the root port; defaults give every Device Capabilities 2 bit.
    Fabric d;
    d.start();
    EXPECT_EQ(d.bridge(*d.up).image().get(0x56, 2), 0x0052u);
    EXPECT_EQ(d.bridge(*d.down).image().get(0x56, 2), 0x0062u);
    EXPECT_EQ(d.bridge(*d.rp).image().get(0x78, 4), 0x00330000u);
    EXPECT_EQ(d.bridge(*d.rp).image().get(0x58, 4), 0x00008020u);
}

namespace {
struct Ask : pv::RemapRequest {
    explicit Ask(uint64_t a) { address = a; }
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
};
} // namespace

TEST(Bridge, DecisionsAnswerUnderBothNames) {
    Fabric f;
    f.start();
    f.program();
    pcie::Transaction_router_t& r = f.bridge(*f.rp).router();
    struct Case {
        uint64_t address;
        bool linkDisabled;
        unsigned config; // ~0u: the router's own decode
    } cases[] = {// the link disabled last: it resets the switch's bus numbers
                 {0x000, false, 62},      {0xFFF, false, 62},        {0x100000, false, ~0u}, {0x200000, false, ~0u},
                 {0x50000000, false, 63}, {0x000, true, 62},         {0x100000, true, 63}};
    for (const Case& c : cases) {
        f.w32(ecam(0, 0, 0, 0x64), c.linkDisabled ? 0x10 : 0);
        Ask a(c.address), b(c.address);
        const unsigned decided = r.decide_config_port(a);
        EXPECT_EQ(decided, r.remap_config(b)) << std::hex << c.address;
        if (c.config != ~0u) EXPECT_EQ(decided, c.config) << std::hex << c.address;
        else EXPECT_LT(decided, 62u) << std::hex << c.address;
        Ask m(c.address), n(c.address), i(c.address), j(c.address);
        EXPECT_EQ(r.decide_memory_port(m), r.remap_memory(n)) << std::hex << c.address;
        EXPECT_EQ(r.decide_id_port(i), r.remap_id_routed(j)) << std::hex << c.address;
    }
}

TEST(Bridge, WritesGoThroughMasksAndWriteOneToClear) {
    Fabric f;
    f.start();
    pcie::PCIeBridge_t& rp = f.bridge(*f.rp);
    rp.image().setValue(0x06, 2, 0x4818);
    f.w32(ecam(0, 0, 0, 0x04), 0xFFFFFFFF);
    EXPECT_EQ(rp.image().get(0x04, 2), 0x0506u);
    EXPECT_EQ(rp.image().get(0x06, 2), 0x0810u); // bits 3 and 14 cleared, 4 and 11 kept
    f.w32(ecam(0, 0, 0, 0x3C), 0xFFBFFFFF);
    EXPECT_EQ(rp.image().get(0x3C, 4), 0x0000000Fu); // interrupt line 4 bits; only bridge control bit 6 writable
    // Two beats at 0x20: memory window from the first, prefetchable from the second.
    ASSERT_TRUE(f.gen->writeBurst(ecam(0, 0, 0, 0x20), std::array<uint32_t, 2>{0x5FFF5FFF, 0xFFFFFFFF}.data(), 2, 2,
                                  false, nullptr));
    EXPECT_EQ(rp.image().get(0x20, 4), 0x5FF05FF0u);
    EXPECT_EQ(rp.image().get(0x24, 4), 0xFFF1FFF1u);
    // 0x18: the router's secondary bus and every device below learn it.
    f.w32(ecam(0, 0, 0, 0x18), 0x00030100);
    f.w32(ecam(1, 0, 0, 0x18), 0x00030201);
    f.w32(ecam(2, 0, 0, 0x18), 0xAA030302);
    EXPECT_EQ(f.bridge(*f.down).image().get(0x18, 4), 0x00030302u);
    EXPECT_EQ(f.bridge(*f.down).router().secondary_bus, 3u);
    EXPECT_EQ(f.ep0->bus, 3u);
    EXPECT_EQ(f.ep1->bus, 3u);
}

TEST(Bridge, CommandGatesMemoryAndDma) {
    for (const char* raowi : {"0", "1"}) {
        Fabric f(mfw::Params{{"id", "0"}}, {{"ur_rao_wi", raowi}});
        const bool ones = raowi[0] == '1';
        f.start();
        f.program();
        f.w32(0x50000010, 0x1234);
        // Memory Space Enable clear at the root port.
        f.w32(ecam(0, 0, 0, 0x04), 0x0004);
        EXPECT_EQ(f.r32(0x50000010), ones ? 0xFFFFFFFFu : 0xBAD0BAD0u) << raowi;
        EXPECT_EQ(f.bridge(*f.rp).image().get(0x5E, 1) & 8, 8u);
        f.w32(ecam(0, 0, 0, 0x04), 0x0006);
        EXPECT_EQ(f.r32(0x50000010), 0x1234u);
        // Bus Master Enable clear at the downstream port.
        f.w32(ecam(2, 0, 0, 0x04), 0x0002);
        EXPECT_EQ(f.ep0->dmaGen->write32(0x100, 1), ones) << raowi;
        EXPECT_TRUE(f.dmaWrites.empty());
        EXPECT_EQ(f.bridge(*f.down).image().get(0x5E, 1) & 8, 8u);
        f.w32(ecam(2, 0, 0, 0x04), 0x0006);
        EXPECT_TRUE(f.ep0->dmaGen->write32(0x100, 2));
        ASSERT_EQ(f.dmaWrites.size(), 1u);
        EXPECT_EQ(f.dmaWrites[0].data, 2u);
    }
}

TEST(Bridge, LinkDisableAndSecondaryBusResetHoldTheSecondarySide) {
    Fabric f;
    f.start();
    f.program();
    TraceRecorder resets;
    resets.attach(f.bridge(*f.rp).router().tracer().secondary_reset);
    f.ep0->resets.clear();
    // Link disable: everything behind reads all ones, the port itself still answers.
    f.w32(ecam(0, 0, 0, 0x64), 0x10);
    EXPECT_EQ(f.r32(ecam(1, 0, 0, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(f.r32(ecam(0, 0, 0, 0)), 0x0DEF1DE2u);
    EXPECT_EQ(f.bridge(*f.rp).image().get(0x5E, 1) & 8, 8u);
    ASSERT_EQ(resets.records.size(), 1u);
    EXPECT_EQ(resets.records[0], (std::vector<uint64_t>{0, 0, 0}));
    // The reset went down the whole tree and cleared the switch's bus numbers.
    EXPECT_EQ(f.ep0->resets, std::vector<mfw::Signal::State>{mfw::Signal::Set});
    EXPECT_EQ(f.bridge(*f.up).image().get(0x18, 4), 0u);
    EXPECT_EQ(f.bridge(*f.rp).router().bridges()[0].secondary, 0u);
    // Secondary Bus Reset as well: still held, no second trace.
    f.w32(ecam(0, 0, 0, 0x3C), 0x00400000);
    EXPECT_EQ(resets.records.size(), 1u);
    f.w32(ecam(0, 0, 0, 0x64), 0);
    EXPECT_EQ(f.ep0->resets.size(), 1u); // still held by the reset bit
    f.w32(ecam(0, 0, 0, 0x3C), 0);
    EXPECT_EQ(f.ep0->resets, (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}));
    // Bus numbers of the switch must be programmed again.
    EXPECT_EQ(f.r32(ecam(1, 0, 0, 0)), 0x0DEF1DE2u);
    EXPECT_EQ(f.r32(ecam(2, 0, 0, 0)), 0xFFFFFFFFu);
}

TEST(Bridge, ResetInputClearsBusNumbersAndWindowsOnce) {
    Fabric f;
    f.start();
    f.program();
    pcie::PCIeBridge_t& up = f.bridge(*f.up);
    up.image().setValue(0x0C, 2, 0x1010);
    f.w32(ecam(1, 0, 0, 0x04), 0x0506);
    mfw::Signal drive;
    drive.connectTo(up.router().reset_in);
    f.ep0->resets.clear();
    drive.setValue(mfw::Signal::Set);
    drive.setValue(mfw::Signal::Set);
    EXPECT_EQ(up.image().get(0x18, 4), 0u);
    EXPECT_EQ(up.image().get(0x20, 4), 0u);
    EXPECT_EQ(up.image().get(0x24, 4), 0x00010001u);
    EXPECT_EQ(up.image().get(0x0C, 2), 0u);
    EXPECT_EQ(up.image().get(0x04, 2), 0x0506u); // Command keeps its value
    EXPECT_EQ(f.ep0->resets, std::vector<mfw::Signal::State>{mfw::Signal::Set});
    drive.setValue(mfw::Signal::Clear);
    EXPECT_EQ(f.ep0->resets, (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}));
}

TEST(Bridge, AResetEnumeratesBelowEveryPortWithBusNumbersCleared) {
    Fabric f;
    f.start();
    f.program();
    ASSERT_EQ(f.r32(ecam(3, 0, 0, 0)), 0xE0001DE2u);
    // A platform reset: the control protocol reaches every part, the registers stay but the
    // enumeration below each port leaves its bus numbers at 0.
    for (rig::Part* p : f.parts()) p->control.reset(0);
    struct Case {
        const char* what;
        Part& port;
    } cases[] = {{"root port", *f.rp}, {"switch upstream", *f.up}, {"switch downstream", *f.down}};
    for (const Case& c : cases) {
        EXPECT_EQ(f.bridge(c.port).image().get(0x18, 4), 0u) << c.what;
        EXPECT_EQ(f.bridge(c.port).router().secondary_bus, 0u) << c.what;
    }
    EXPECT_EQ(f.r32(ecam(0, 0, 0, 0x18)), 0u);
    EXPECT_EQ(f.r32(ecam(1, 0, 0, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(f.r32(ecam(3, 0, 0, 0)), 0xFFFFFFFFu);
    // The probing below each port left the devices' own registers alone.
    EXPECT_EQ(f.ep1->image.get(0x18, 4), 0u);
    // Software numbers the buses again and reaches the endpoints.
    f.program();
    EXPECT_EQ(f.r32(ecam(3, 1, 0, 0)), 0xE0011DE2u);
}

TEST(Bridge, InterruptsSwizzleByDeviceNumberAndOrTheirSources) {
    Fabric f;
    f.start();
    // A function on the host's own bus at device 3: pin k reaches line (k + 3) mod 4.
    for (unsigned pin = 0; pin < 4; ++pin) {
        f.epHost->intx[pin].setValue(mfw::Signal::Set);
        for (unsigned line = 0; line < 4; ++line)
            EXPECT_EQ(f.intx[line].level, line == (pin + 3) % 4 ? mfw::Signal::Set : mfw::Signal::Clear) << pin;
        f.epHost->intx[pin].setValue(mfw::Signal::Clear);
    }
    // Device 1's INTA and device 0's INTB below the switch share line B all the way up.
    f.ep1->intx[0].setValue(mfw::Signal::Set);
    f.ep0->intx[1].setValue(mfw::Signal::Set);
    EXPECT_EQ(f.intx[1].level, mfw::Signal::Set);
    f.ep1->intx[0].setValue(mfw::Signal::Clear);
    EXPECT_EQ(f.intx[1].level, mfw::Signal::Set);
    f.ep0->intx[1].setValue(mfw::Signal::Clear);
    EXPECT_EQ(f.intx[1].level, mfw::Signal::Clear);
    // SERR is one line for all.
    f.ep0->serr.setValue(mfw::Signal::Set);
    f.epHost->serr.setValue(mfw::Signal::Set);
    f.ep0->serr.setValue(mfw::Signal::Clear);
    EXPECT_EQ(f.serr.level, mfw::Signal::Set);
    f.epHost->serr.setValue(mfw::Signal::Clear);
    EXPECT_EQ(f.serr.level, mfw::Signal::Clear);
}

// The port's own space reports a beat past 0xFFF with its whole size, as the endpoint does.
TEST(Bridge, NotesOnABeatPastTheSpaceGiveItsWholeSize) {
    Fabric f(mfw::Params{{"id", "0"}}, {{"diagnostics_level", "1"}});
    f.start();
    f.messages.clear();
    uint64_t v = 0xDEADBEEF;
    ASSERT_TRUE(f.gen->read64(ecam(0, 0, 0, 0xFFC), &v));
    EXPECT_EQ(v, 0u);
    EXPECT_NE(f.text(1).find("Unknown or reserved read for some bytes for transaction 0x0000000000000ffc for 8 bytes \n"),
              std::string::npos)
        << f.text(1);
}

// A configuration burst is one request: bytes nobody answered are noted once, for its first
// offset and its whole size, whether it is read or written.
TEST(Bridge, ABurstIsNotedOnceForItsWholeSize) {
    Fabric f(mfw::Params{{"id", "0"}}, {{"diagnostics_level", "1"}});
    f.start();
    uint64_t data[2] = {};
    f.messages.clear();
    ASSERT_TRUE(f.gen->writeBurst(ecam(0, 0, 0, 0x200), data, 3, 2, false, nullptr));
    ASSERT_TRUE(f.gen->readBurst(ecam(0, 0, 0, 0x200), data, 3, 2, false, nullptr));
    ASSERT_EQ(f.messages.size(), 2u);
    EXPECT_EQ(f.messages[0].text,
              "Write 0x0000000000000200 for 16 didn't write all bytes as the region is not full of capability headers.\n");
    EXPECT_EQ(f.messages[1].text,
              "Unknown or reserved read for some bytes for transaction 0x0000000000000200 for 16 bytes \n");
}

TEST(Bridge, ParameterMapDescribesEveryParameter) {
    pcie_models::linkAll();
    Quorvel_Top_NMS::registerPlatformFactories();
    const auto m = pcie::bridge_parameter_map();
    const char* names[] = {"diagnostics_level", "acs_supported", "vendor_id", "device_id", "device_number",
                           "port_type", "pcie_version", "slot_and_root_status_msi_idx", "link_port_number",
                           "extended_tag_supported", "rber_supported", "tag_10bit_completer_supported",
                           "tag_10bit_requester_supported", "ext_fmt_field_supported", "aspm_optionality_compliant"};
    for (const char* n : names) EXPECT_EQ(m.count(n), 1u) << n;
    ASSERT_EQ(m.count("port_type"), 1u);
    EXPECT_EQ(m.at("port_type").minValue, 4);
    EXPECT_EQ(m.at("port_type").maxValue, 6);
    EXPECT_EQ(m.at("device_id").defaultValue, 0x0DEF);
    EXPECT_STREQ(m.at("acs_supported").description, "Access control services supported");
}

// A router's 63 downstream ports are made as they are looked up; names outside the array find
// nothing, every port is listed, an unpublished port stays unpublished, and a port made late
// answers the device's captured-address question like one made early.
TEST(Bridge, DownstreamPortsAreFoundByTheirNamesOnlyAndAllListed) {
    Fabric f;
    struct Side {
        Part* part;
        const char* array;
    } sides[] = {{f.host.get(), "aggregate"}, {f.rp.get(), "aggregate_m"}, {f.down.get(), "aggregate_m"}};
    for (const Side& s : sides) {
        auto& c = dynamic_cast<mfw::ComponentWithPorts&>(*s.part->component);
        const std::string a = s.array;
        for (const char* index : {"0", "9", "10", "62"}) {
            mfw::Port* p = c.lookupPort(a + "[" + index + "]");
            ASSERT_NE(p, nullptr) << a << index;
            EXPECT_EQ(p->getName(), a + "[" + index + "]");
            EXPECT_EQ(c.lookupPort(a + "[" + index + "]"), p);
            EXPECT_EQ(&c.findPortArrayElement(a, std::atoi(index)), p);
        }
        for (const char* name : {"[63]", "[01]", "[00]", "[]", "[1x]", "[-1]", "[100]", "", "[3", "3]"})
            EXPECT_EQ(c.lookupPort(a + name), nullptr) << a << name;
        unsigned listed = 0;
        for (const auto& e : c.getPublishedPorts()) listed += e.first.compare(0, a.size() + 1, a + "[") == 0;
        EXPECT_EQ(listed, pcie::kDownstreamPorts) << a;
    }
    // Unpublishing before any look-up: the port is made, published, then taken out.
    Fabric g;
    auto& host = dynamic_cast<mfw::ComponentWithPorts&>(*g.host->component);
    mfw::Port* taken = host.unpublishPort("aggregate[40]");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(host.lookupPort("aggregate[40]"), nullptr);
    EXPECT_NE(host.lookupPort("aggregate[41]"), nullptr);

    // ep1 sits on the second port of the switch's downstream side, looked up by the fabric.
    f.start();
    f.program();
    mfw::MasterConnector<bool(unsigned long)>& captured = f.ep1->aggregate.respond_if_address_is_captured;
    ASSERT_FALSE(captured.isUnbound());
    // ep0's and ep1's BARs are below the switch's downstream side; nothing is at 0x60000000.
    const std::pair<uint64_t, bool> asks[] = {{0x50000000, true}, {0x50010000, true}, {0x60000000, false}};
    for (const auto& q : asks) EXPECT_EQ(captured(q.first), q.second) << std::hex << q.first;
}
