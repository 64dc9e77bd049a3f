// The PCIe add-on's system MMU built through its factory with the real SMMUv3 model as its
// child "mmu": upstream transactions carry their stream identity in ExtendedID (the PCIe
// packing), software programs the model through pvbus_control_s, translated traffic leaves on
// pvbus_m[0].
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/stream_identity.h"
#include "pv/transaction_generator.h"
#include "smmuv3_for_pcie.h"
#include "smmuv3wrx/smmuv3wrx.h"

// The test binary links SystemC but runs no SystemC main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using composition_spies::simulation;
using Wrapper = Quorvel_Top_NMS::Component__SMMUv3_FOR_PCIE;

constexpr uint64_t kRam = 0x100000, kTable = 0x2000, kCd = 0x4000, kTtb = 0x10000, kPage = 0x80000;
constexpr uint64_t kVa = 0x40203000;
constexpr uint32_t kStream = 3;

// A wrapper whose construction reported an error, as a failed thread-domain setting leaves it.
struct FailedWrapper : Wrapper {
    FailedWrapper(const char* name, mfw::SimulationContext* c, const mfw::Params& p) : Wrapper(name, c, p) {
        errorsReported = true;
    }
};

struct Built {
    explicit Built(uint32_t gbpa = 0, bool priorError = false) {
        (void)simulation();
        mfw::ComponentFactory* f = gen::newComponentFactory("SMMUv3_FOR_PCIE");
        mfw::Params p;
        p["mmu.reset_value_of_SMMU_GBPA"] = std::to_string(gbpa);
        if (priorError)
            wrapper.reset(new FailedWrapper("pci_smmuv3", simulation().context(), p));
        else
            wrapper.reset(dynamic_cast<Wrapper*>(f->instantiate("pci_smmuv3", simulation().context(), p)));
        f->release();
        if (!wrapper) throw std::runtime_error("the factory built no wrapper");
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        decoder->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        wrapper->lookupPort("pvbus_m[0]")->connectTo(decoder->pvbus_s);
        device->pvbus_m.connectTo(*wrapper->lookupPort("pvbus_s[0]"));
        cpu->pvbus_m.connectTo(*wrapper->lookupPort("pvbus_control_s"));
        direct->pvbus_m.connectTo(directBus->pvbus_s);
        directBus->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back(t + "@" + std::to_string(s)); });
        control.connectTo(wrapper->findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0);
        dev.reset(device->control.createTransactionGenerator());
        sw.reset(cpu->control.createTransactionGenerator());
        raw.reset(direct->control.createTransactionGenerator());
        pv::TransactionAttributes a;
        a.extraWord = pv::encodeStreamIdentity(kStream);
        a.setBit(pv::TransactionAttributes::NON_SECURE, true);
        dev->setTransactionAttributes(a);
    }
    ~Built() {
        control.disconnectAll();
        dev.reset();
        sw.reset();
        raw.reset();
        wrapper.reset();
    }
    SMMUv3WRX::SMMUv3WRX_t* mmu() { return dynamic_cast<SMMUv3WRX::SMMUv3WRX_t*>(wrapper->child("mmu")); }
    uint32_t ramRead(uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(raw->read32(a, &v));
        return v;
    }
    void translating() {
        raw->write64(kTable + 64 * kStream, 1 | (5ull << 1) | kCd);
        raw->write64(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                              (1ull << 41) | (0x42ull << 48));
        raw->write64(kCd + 8, kTtb);
        raw->write64(kCd + 24, 0xFF00);
        raw->write64(kTtb, (kTtb + 0x1000) | 3);
        raw->write64(kTtb + 0x1000 + 8, (kTtb + 0x2000) | 3);
        raw->write64(kTtb + 0x2000 + 8, (kTtb + 0x3000) | 3);
        raw->write64(kTtb + 0x3000 + 24, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        ASSERT_TRUE(sw->write32(0x80, uint32_t(kTable)));
        ASSERT_TRUE(sw->write32(0x84, 0));
        ASSERT_TRUE(sw->write32(0x88, 4));
        ASSERT_TRUE(sw->write32(0x28, (3u << 10) | (1u << 8) | (1u << 6)));  // tables inner shareable, write-back
        ASSERT_TRUE(sw->write32(0x20, 1));
    }

    std::unique_ptr<Wrapper> wrapper;
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("test:dev", simulation().context())};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("test:cpu", simulation().context())};
    std::unique_ptr<pv::BusMaster> direct{new pv::BusMaster("test:direct", simulation().context())};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("test:bus", simulation().context())};
    std::unique_ptr<pv::BusDecoder> directBus{new pv::BusDecoder("test:directbus", simulation().context())};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("test:ram", simulation().context(), kRam, 3)};
    std::unique_ptr<pv::TransactionGenerator> dev, sw, raw;
    mfw::MFWControlProtocol control;
    std::vector<std::string> messages;
};

TEST(SMMUv3ForPCIe, TheChildIsTheModel) {
    Built b;
    ASSERT_NE(b.mmu(), nullptr);
    EXPECT_EQ(b.mmu()->typeName(), "SMMUv3WRX");
    EXPECT_TRUE(b.mmu()->usesIdentifyPort());
    EXPECT_FALSE(b.mmu()->separateWalkPort());
    uint32_t idr0 = 0;
    ASSERT_TRUE(b.sw->read32(0x0, &idr0));
    EXPECT_EQ(idr0, 0x80fe6bfu) << std::hex << idr0;
}

// The prior-errors message does not keep the reset from the model: software's SMMU_CR0 is
// cleared by it all the same.
TEST(SMMUv3ForPCIe, AResetAfterPriorErrorsStillResetsTheModel) {
    Built b(0, true);
    ASSERT_FALSE(b.messages.empty());
    EXPECT_EQ(b.messages.front(), "Shutting down due to prior errors.@-2");
    ASSERT_TRUE(b.sw->write32(0x20, 1));
    b.control.reset(0);
    uint32_t cr0 = 1;
    ASSERT_TRUE(b.sw->read32(0x20, &cr0));
    EXPECT_EQ(cr0, 0u);
}

TEST(SMMUv3ForPCIe, GlobalBypassAndAbort) {
    {
        Built b;
        ASSERT_TRUE(b.dev->write32(0x6010, 0xA5A5A5A5)) << b.mmu()->errors() << b.mmu()->warnings();
        EXPECT_EQ(b.ramRead(0x6010), 0xA5A5A5A5u);
    }
    {
        Built b(1u << 20);
        EXPECT_FALSE(b.dev->write32(0x6010, 0xA5A5A5A5));
        EXPECT_EQ(b.ramRead(0x6010), 0u);
    }
}

TEST(SMMUv3ForPCIe, StreamFromExtendedIDIsTranslated) {
    Built b;
    b.translating();
    uint32_t ack = 0;
    ASSERT_TRUE(b.sw->read32(0x24, &ack));
    EXPECT_EQ(ack & 1, 1u);
    ASSERT_TRUE(b.dev->write32(kVa + 0x20, 0x600DF00D)) << b.mmu()->errors() << b.mmu()->warnings();
    EXPECT_EQ(b.ramRead(kPage + 0x20), 0x600DF00Du);
    // Another stream has no valid STE: the access fails and nothing is written.
    pv::TransactionAttributes a;
    a.extraWord = pv::encodeStreamIdentity(kStream + 1);
    a.setBit(pv::TransactionAttributes::NON_SECURE, true);
    b.dev->setTransactionAttributes(a);
    EXPECT_FALSE(b.dev->write32(kVa + 0x1020, 0x1));
}

} // namespace
