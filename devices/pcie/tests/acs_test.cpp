// Access control services: where a DMA write from a function below the switch ends, for each
// set of enables, through the real fabric.
#include <gtest/gtest.h>

#include "pcie_rig.h"
#include "pv/ats_message.h"
#include "pv/pcie_service.h"

using namespace rig;

namespace {
// Where one DMA write may end. Ep1 and EpHost mean that device's RAM holds the value, Upstream
// means the fabric recorded one more entry in dmaWrites, and Refused means that write32 returned
// false and nothing arrived.
enum Where { Ep1, EpHost, Upstream, Refused };
// One bit per enable, in the bit order of the ACS Control register, so a set shifted left by 16 is
// the dword to write at 0x104: T | R is 0x44 and becomes 0x00440000.
enum Enable : unsigned { V = 1, B = 2, R = 4, C = 8, U = 16, E = 32, T = 64 };

// Directly on each bridge's unit, or as software does, through each ACS Control register.
void enableEverywhere(Fabric& f, unsigned bits, bool throughConfiguration) {
    // Root port, switch upstream port and switch downstream port sit on buses 0, 1 and 2, so the
    // list below must keep that order. The configuration path also needs the buses numbered by
    // program() first.
    uint32_t bus = 0;
    for (rig::Part* p : {f.rp.get(), f.up.get(), f.down.get()}) {
        pcie::pcie_acs_t* a = f.bridge(*p).acs();
        ASSERT_NE(a, nullptr);
        if (throughConfiguration) {
            f.w32(ecam(bus++, 0, 0, 0x104), bits << 16);
            continue;
        }
        // All seven enables are written, the clear ones too, so nothing set for an earlier case
        // stays on.
        a->set_source_validation_enable(bits & V);
        a->set_translation_blocking_enable(bits & B);
        a->set_p2p_request_redirect_enable(bits & R);
        a->set_p2p_completion_redirect_enable(bits & C);
        a->set_upstream_forwarding_enable(bits & U);
        a->set_p2p_egress_control_enable(bits & E);
        a->set_direct_translated_p2p_enable(bits & T);
    }
}
} // namespace

// The parameter picks the path to the enables: true writes the ACS Control registers, false calls
// each unit's setters.
class AcsEnables : public ::testing::TestWithParam<bool> {};

TEST_P(AcsEnables, DecisionsFollowTheEnables) {
    const bool throughConfiguration = GetParam();
    Fabric f(mfw::Params{{"id", "0"}}, {{"acs_supported", "1"}});
    f.start();
    f.program();
    const uint32_t translated = pv::TransactionAttributes::MMU_FLOW_LO;
    struct Case {
        const char* what;
        unsigned enables;
        uint64_t address;
        uint32_t attributeWord;
        // Bus 3 is the secondary bus of the downstream port, where ep0 sits; 9 is outside the
        // port's range and so counts as foreign.
        uint32_t requesterBus;
        Where where;
    } cases[] = {
        {"a sibling below the same port loops back", 0, 0x50010000, 0, 3, Ep1},
        {"upstream forwarding sends it up instead", U, 0x50010000, 0, 3, Upstream},
        {"a function the parent captures goes peer to peer", 0, 0x50200000, 0, 3, EpHost},
        {"request redirect sends that up", R, 0x50200000, 0, 3, Upstream},
        {"translated peer to peer with direct translated", T | R, 0x50200000, translated, 3, EpHost},
        {"untranslated with the same enables goes up", T | R, 0x50200000, 0, 3, Upstream},
        {"an address nobody captures goes up", 0, 0x00080000, 0, 3, Upstream},
        {"source validation refuses a foreign requester", V, 0x00080000, 0, 9, Refused},
        {"source validation lets the bus below through", V, 0x00080000, 0, 3, Upstream},
        {"translation blocking refuses translated requests", B, 0x50010000, translated, 3, Refused},
        {"completion redirect and egress control change nothing", C | E, 0x50010000, 0, 3, Ep1},
    };
    // Each case writes a new value, starting at 0x1001. RAM left over from an earlier case
    // therefore can't match: ep1 still holds 0x1001 when the second case sends 0x1002 upstream.
    uint32_t value = 0x1000;
    for (const Case& c : cases) {
        enableEverywhere(f, c.enables, throughConfiguration);
        if (throughConfiguration) {
            // The low half is the capability: 0x5F has every bit of 6:0 except bit 5, egress
            // control. With T | R the register reads 0x0044005F.
            EXPECT_EQ(f.r32(ecam(2, 0, 0, 0x104)), (c.enables << 16) | 0x5Fu) << c.what << ": the control reads back";
        }
        pv::TransactionAttributes a;
        a.attributeWord = c.attributeWord;
        // The requester id has its bus in bits 15:8, so bus 3 gives 0x0300, device 0 function 0.
        a.extraWord = c.requesterBus << 8;
        f.ep0->dmaGen->setTransactionAttributes(a);
        const std::size_t before = f.dmaWrites.size();
        const bool ok = f.ep0->dmaGen->write32(c.address, ++value);
        EXPECT_EQ(ok, c.where != Refused) << c.what;
        // Comparing two truth values checks both directions: the write must reach the expected
        // place and must not show up in the others.
        EXPECT_EQ(f.ep1->ramRead32(0) == value, c.where == Ep1) << c.what;
        EXPECT_EQ(f.epHost->ramRead32(0) == value, c.where == EpHost) << c.what;
        EXPECT_EQ(f.dmaWrites.size() == before + 1, c.where == Upstream) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(DirectOrConfiguration, AcsEnables, ::testing::Bool());

TEST(Acs, ControlWritesReachTheUnitBitByBitAndResetClearsThem) {
    Fabric f(mfw::Params{{"id", "0"}}, {{"acs_supported", "1"}});
    f.start();
    f.program();
    // Reserved and capability bits keep their values; only bits 22:16 are stored.
    f.w32(ecam(2, 0, 0, 0x104), 0xFFFFFFFF);
    EXPECT_EQ(f.r32(ecam(2, 0, 0, 0x104)), 0x007F005Fu);
    // The extended capability header: id 0x000D, version 1, and no next capability. The write of
    // ones to the control register left it unchanged.
    EXPECT_EQ(f.r32(ecam(2, 0, 0, 0x100)), 0x0001000Du);
    // Source validation now refuses a foreign requester; a reset of the port lets it through.
    pv::TransactionAttributes a;
    a.extraWord = 0x0900;
    f.ep0->dmaGen->setTransactionAttributes(a);
    EXPECT_FALSE(f.ep0->dmaGen->write32(0x100, 1));
    f.down->control.reset(0);
    // The port is still reachable on bus 2 because that number is held by the switch's upstream
    // port, which was not reset.
    EXPECT_EQ(f.r32(ecam(2, 0, 0, 0x104)) >> 16, 0u);
    // The reset also cleared the downstream port's own bus numbers, so the tree is programmed
    // again before ep0 writes. The requester id stays 0x0900, so only the cleared enable can
    // explain the write passing.
    f.program();
    f.ep0->dmaGen->setTransactionAttributes(a);
    EXPECT_TRUE(f.ep0->dmaGen->write32(0x100, 1));
}

TEST(Acs, ViolationSetsSignaledTargetAbortWhichSoftwareCannotClear) {
    Fabric f(mfw::Params{{"id", "0"}}, {{"acs_supported", "1"}});
    f.start();
    f.program();
    pcie::PCIeBridge_t& down = f.bridge(*f.down);
    down.acs()->set_source_validation_enable(true);
    pv::TransactionAttributes a;
    a.extraWord = 0x0900;
    f.ep0->dmaGen->setTransactionAttributes(a);
    EXPECT_FALSE(f.ep0->dmaGen->write32(0x100, 1));
    EXPECT_EQ(down.image().get(0x06, 2) & 0x0800, 0x0800u);
    // Configuration space puts Status in the upper half of the dword at 0x04, and bit 11 of it is
    // Signaled Target Abort.
    EXPECT_EQ(f.r32(ecam(2, 0, 0, 0x04)) >> 16 & 0x0800, 0x0800u);
    // Ones written to all of Status clear bits 3 and 14 only.
    down.image().setValue(0x06, 2, down.image().get(0x06, 2) | 0x4008);
    f.w32(ecam(2, 0, 0, 0x04), 0xFFFF0006);
    // Of the bits set before, 3 and 14 are gone; 0x0810 is bit 11, which survives the write, and
    // bit 4, the capabilities list bit.
    EXPECT_EQ(f.r32(ecam(2, 0, 0, 0x04)) >> 16, 0x0810u);
    EXPECT_EQ(down.image().get(0x04, 2), 0x0006u);
    // The capability bits start as the unit's defaults.
    EXPECT_TRUE(down.acs()->get_source_validation_supported());
    // This agrees with bit 5 being clear in the 0x5F capability value, and the egress control
    // vector is accordingly of size 0.
    EXPECT_FALSE(down.acs()->get_p2p_egress_control_supported());
    EXPECT_TRUE(down.acs()->get_direct_translated_p2p_supported());
    EXPECT_EQ(down.acs()->get_egress_control_vector_size(), 0u);
}


// Translation blocking refuses ATS Translation Requests as well as translated accesses; page
// requests, which travel with the same attributes, still go up.
TEST(Acs, TranslationBlockingRefusesAtsTranslationRequests) {
    Fabric f(mfw::Params{{"id", "0"}}, {{"acs_supported", "1"}});
    pv::slave_config_t serves;  // service requests reach the device above the root port
    serves.setFlag4();
    f.dmaRam->configure(&serves);
    f.start();
    f.program();
    pcie::PCIeBridge_t& down = f.bridge(*f.down);
    down.acs()->set_translation_blocking_enable(true);
    // Sends one message from ep0 as requester 3:0.0 and returns whether it came out above the root
    // port. That is judged by dmaWrites growing during the call, not by the result of
    // sendServiceRequest.
    auto send = [&](pv::ats_message::kind_t kind, void* payload) {
        pv::ats_message m(kind, payload);
        pv::TransactionAttributes a;
        a.attributeWord = pv::TransactionAttributes::NON_ADDRESS_ROUTED;
        a.setServiceKind(pv::ServicePCIe);
        a.extraWord = 3 << 8;
        const std::size_t before = f.dmaWrites.size();
        f.ep0->services()->sendServiceRequest(sizeof m, &m, &a, 0x80000, nullptr);
        return f.dmaWrites.size() > before;
    };
    struct Case {
        const char* what;
        bool ats;
        bool up;
    } const cases[] = {
        {"a page request goes up", false, true},
        {"an ATS Translation Request is refused", true, false},
        {"the next page request is not refused with it", false, true},
    };
    // Latches once a request has been refused. Expected Signaled Target Abort runs clear, set, set
    // over the three cases, since the write at the end of each round leaves the bit standing.
    bool refused = false;
    for (const Case& c : cases) {
        pv::ATSTranslationRequest ats(0x80000, 1, true, false, false);
        pv::PRIRequest page(0x80000, 7, true, true, false);
        // Both payloads are built in each round but only the one the case names is sent.
        EXPECT_EQ(c.ats ? send(pv::ats_message::ats_translation, &ats) : send(pv::ats_message::page_request, &page), c.up)
            << c.what;
        refused = refused || c.ats;
        EXPECT_EQ((down.image().get(0x06, 2) & 0x0800) != 0, refused) << c.what << ": Signaled Target Abort";
        f.w32(ecam(2, 0, 0, 0x04), 0x08000006);  // software cannot clear it
    }
}
