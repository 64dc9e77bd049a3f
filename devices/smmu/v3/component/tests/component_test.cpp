// The SMMUv3 component between a real upstream master and a RAM: bypass and abort by GBPA,
// a stage-1 translation set up through the register port, reset handling and its ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <systemc>
#include <tuple>
#include <optional>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "rzo/trace_interface.h"
#include "mfw/simulation_context.h"
#include "vqm/environment.h"
#include "pv/bus_decoder.h"
#include "pv/drand48.h"
#include "pv/dvm_message.h"
#include "pv/far_atomic.h"
#include "pv/random_context_generator.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "smmu_registers.h"
#include "smmuv3/register_access.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"

mfw::ComponentFactory* new_validation_atc_ComponentFactoryClass();

namespace {

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kStreamTable = 0x2000, kCd = 0x4000, kTtb = 0x10000, kPage = 0x80000;
constexpr uint64_t kVa = 0x40203000;

mfw::Params parameters(bool separate, uint32_t gbpa = 0) {
    auto hex = [](uint64_t v) { return std::to_string(v); };
    mfw::Params p;
    p["number_of_ports"] = "2";
    p["separate_tw_msi_qs_port"] = separate ? "true" : "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = hex((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = hex((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = hex(5 | (1u << 4));
    p["SMMU_S_IDR0"] = hex(1u << 24);
    p["SMMU_S_IDR1"] = hex(1u << 31);
    p["reset_value_of_SMMU_GBPA"] = hex(gbpa);
    p["size_of_register_file"] = hex(0x100000);
    return p;
}

// upstream master -> pvbus_s[0] -> SMMU -> pvbus_m[0] (or the walk port) -> decoder -> RAM;
// software's master on pvbus_control_s; the identify answer is StreamID 3.
struct Rig {
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> loader{new pv::BusMaster("top.loader", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    pv::TransactionGenerator *dev = nullptr, *sw = nullptr, *load = nullptr;
    unsigned identified = 0;
    vp_testing::TraceListener warned;

    // With `endpoint` the device's accesses pass a PCIe endpoint's translation cache first,
    // which asks the SMMU for translations and sends what it learnt as translated accesses.
    // With `configured` the component is configured first, as the platform does, which gives it
    // its debug object and so its trace sources.
    explicit Rig(bool separate = false, uint32_t gbpa = 0, const mfw::Params& extra = {}, bool endpoint = false,
                 bool configured = false) {
        mfw::Params p = parameters(separate, gbpa);
        for (const auto& e : extra) p[e.first] = e.second;
        smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, p));
        smmu->keepMessages(true);
        // Someone hears the warnings, so the model writes them.
        smmu->warningMessages().defineFields();
        warned.listen(smmu->warningMessages());
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        ram2_->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        if (endpoint) {
            mfw::ComponentFactory* f = new_validation_atc_ComponentFactoryClass();
            atc.reset(f->instantiate("top.atc", &context_, {}));
            f->release();
            atcControl_.message.bindFunction([](const std::string&, int) {});
            atcControl_.connectTo(atc->findPort("$control"));
            device->pvbus_m.connectTo(atc->findPort("pvbus_s"));
            atc->findPort("pvbus_m").connectTo(smmu->pvbus_s[0]);
            atcControl_.configure({});
            atcControl_.init();
            atcControl_.reset(0);
        } else {
            device->pvbus_m.connectTo(smmu->pvbus_s[0]);
        }
        if (separate) {
            // Port 0's traffic and the walks take different ports to one decoder.
            auto* walks = new pv::BusDecoder("top.walks", nullptr);
            walks_.reset(walks);
            smmu->lookupPort("pvbus_m_tw_msi_qs")->connectTo(walks->pvbus_s);
            walks->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram2_->pvbus_s);
        }
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        loader->pvbus_m.connectTo(loaderBus_->pvbus_s);
        loaderBus_->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram2_->pvbus_s);
        id.identify.bindFunction([this](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                        unsigned* ssid) {
            ++identified;
            *ns = true;
            *sid = 3;
            *ssid = 0xFFFFFFFFu;
        });
        smmu->identify.connectTo(id);
        dev = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        load = loader->control.createTransactionGenerator();
        if (configured)
            smmu->controlConfigure(p);
        smmu->controlInit();
        smmu->controlReset(0);
    }
    // Tables go where the walks read: the data RAM, or with a separate walk port only the
    // RAM behind that port.
    void put(uint64_t a, uint64_t v) {
        if (walks_)
            ASSERT_TRUE(load->write64(a, v));
        else
            ASSERT_TRUE(ramGen()->write64(a, v));
    }
    pv::TransactionGenerator* ramGen() {
        if (!direct_) {
            direct_.reset(new pv::BusMaster("top.direct", nullptr));
            direct_->pvbus_m.connectTo(directBus_->pvbus_s);
            directBus_->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
            directGen_ = direct_->control.createTransactionGenerator();
        }
        return directGen_;
    }
    uint32_t ramRead(uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(ramGen()->read32(a, &v));
        return v;
    }
    void reg(uint32_t off, uint32_t v) { ASSERT_TRUE(sw->write32(off, v)); }
    uint32_t reg(uint32_t off) {
        uint32_t v = 0;
        EXPECT_TRUE(sw->read32(off, &v));
        return v;
    }
    // Stream 3 translated by stage 1: VA kVa -> kPage through four levels.
    void tables() {
        put(kStreamTable + 64 * 3, 1 | (5ull << 1) | kCd);
        put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                     (0x42ull << 48));
        put(kCd + 8, kTtb);
        put(kCd + 24, 0xFF00);
        put(kTtb + 8 * 0, (kTtb + 0x1000) | 3);
        put(kTtb + 0x1000 + 8 * 1, (kTtb + 0x2000) | 3);
        put(kTtb + 0x2000 + 8 * 1, (kTtb + 0x3000) | 3);
        put(kTtb + 0x3000 + 8 * 3, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
    }
    void enable() {
        reg(0x80, uint32_t(kStreamTable));
        reg(0x84, 0);
        reg(0x88, 4);
        reg(0x20, 1);
    }

    struct NoEngine : mfw::SimulationContext {
        mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
        vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
    } context_;
    std::unique_ptr<mfw::ComponentBase> atc;
    mfw::MFWControlProtocol atcControl_;
    std::unique_ptr<pv::BusDecoder> walks_;
    std::unique_ptr<pv::BusDecoder> loaderBus_{new pv::BusDecoder("top.loadbus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram2_{pv::BusSlave::create("top.ram2", nullptr, kRam, 3)};
    std::unique_ptr<pv::BusMaster> direct_;
    std::unique_ptr<pv::BusDecoder> directBus_{new pv::BusDecoder("top.directbus", nullptr)};
    pv::TransactionGenerator* directGen_ = nullptr;
};

TEST(SMMUv3Component, GlobalBypassPassesUntranslated) {
    Rig r;
    ASSERT_TRUE(r.dev->write32(0x5010, 0xCAFEF00D));
    EXPECT_EQ(r.ramRead(0x5010), 0xCAFEF00Du);
    EXPECT_GE(r.identified, 1u);
    EXPECT_EQ(r.smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::running);
}

// An upstream access reaches the model's translation entry with the identity the identify port
// gave; the model hands it back to the component, which translates and completes it. Without
// the component behind it the model's entry ends the access with an abort.
TEST(SMMUv3Component, UpstreamAccessesPassTheModelsTranslationEntry) {
    struct entry_t : smmuv3::upstream_translation_if {
        explicit entry_t(SMMUv3WRX::SMMUv3WRX_t& c) : component(c) {}
        uint32_t translate_upstream(uint32_t port, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                                    pv::RemapRequest& r) override {
            seen.push_back({port, non_secure, stream_id, substream_id});
            return component.translate_upstream(port, non_secure, stream_id, substream_id, r);
        }
        SMMUv3WRX::SMMUv3WRX_t& component;
        std::vector<std::tuple<uint32_t, bool, uint32_t, uint32_t>> seen;
    };
    const struct {
        const char* name;
        uint32_t gbpa;
        bool component_behind;
        bool passes;
        size_t seen;
    } cases[] = {
        {"global bypass", 0, true, true, 1},
        {"global abort", 1u << 20, true, false, 1},
        {"no component behind the model's entry", 0, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(false, c.gbpa);
        entry_t entry(*r.smmu);
        r.smmu->model().set_upstream_translation(c.component_behind ? &entry : nullptr);
        EXPECT_EQ(r.dev->write32(0x5010, 0xCAFEF00D), c.passes);
        EXPECT_EQ(r.ramRead(0x5010), c.passes ? 0xCAFEF00Du : 0u);
        ASSERT_EQ(entry.seen.size(), c.seen);
        if (c.seen) {
            EXPECT_EQ(entry.seen[0], std::make_tuple(0u, true, 3u, 0xFFFFFFFFu));
        }
        r.smmu->model().set_upstream_translation(r.smmu.get());
    }
}

TEST(SMMUv3Component, GlobalAbortFails) {
    Rig r(false, 1u << 20);
    EXPECT_FALSE(r.dev->write32(0x5010, 0xCAFEF00D));
    EXPECT_EQ(r.ramRead(0x5010), 0u);
}

TEST(SMMUv3Component, StageOneTranslatesToThePhysicalPage) {
    for (bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "separate walk port" : "walks on port 0");
        Rig r(separate);
        r.tables();
        r.enable();
        EXPECT_EQ(r.reg(0x24) & 1, 1u);  // SMMU_CR0ACK.SMMUEN
        ASSERT_TRUE(r.dev->write32(kVa + 0x10, 0x11223344)) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(r.ramRead(kPage + 0x10), 0x11223344u);
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
        EXPECT_EQ(v, 0x11223344u);
        // An unmapped page of the same stream faults; with CD.A clear it reads as zero.
        v = 0xFFFFFFFF;
        EXPECT_TRUE(r.dev->read32(kVa + 0x1000, &v));
        EXPECT_EQ(v, 0u);
    }
}

// A level-0 table descriptor forbids writes below it (APTable 0b10). CD.HAD0 lifts that limit
// only on an SMMU that implements hierarchical attribute disables (SMMU_IDR3.HAD); without
// HAD the bit is ignored and the write stays out of memory.
TEST(SMMUv3Component, TableWriteLimitsHoldUnlessTheSmmuImplementsHierarchicalDisables) {
    const struct {
        const char* what;
        bool idr3_had, cd_had0, lands;
    } rows[] = {
        {"no HAD, HAD0 clear", false, false, false},
        {"no HAD, HAD0 set", false, true, false},
        {"HAD, HAD0 clear", true, false, false},
        {"HAD, HAD0 set", true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params extra;
        if (row.idr3_had)
            extra["SMMU_IDR3"] = std::to_string(1u << 2);
        Rig r(false, 0, extra);
        r.tables();
        r.put(kTtb + 8 * 0, (kTtb + 0x1000) | 3 | (2ull << 61));
        r.put(kCd + 8, kTtb | (row.cd_had0 ? 2u : 0u));
        r.enable();
        r.dev->write32(kVa + 0x10, 0x11223344);
        EXPECT_EQ(r.ramRead(kPage + 0x10), row.lands ? 0x11223344u : 0u) << r.smmu->warnings();
    }
}

// 52-bit virtual addresses through a 64 KiB-granule CD with T0SZ 12 translate whenever
// SMMU_IDR5.VAX is not 0.
TEST(SMMUv3Component, FiftyTwoBitAddressesTranslateForEveryNonZeroVax) {
    constexpr uint64_t kBigVa = (1ull << 50) | 0x10;
    for (uint32_t vax : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE("VAX " + std::to_string(vax));
        mfw::Params extra;
        extra["SMMU_AIDR"] = "1";
        extra["SMMU_IDR3"] = std::to_string((1u << 2) | (1u << 4));  // HAD and XNX, which 3.1 requires
        extra["SMMU_IDR5"] = std::to_string(5 | (1u << 4) | (1u << 6) | (vax << 10));
        Rig r(false, 0, extra);
        r.tables();
        r.put(kCd, 12 | (1u << 6) | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                       (1ull << 41) | (0x42ull << 48));
        // Three levels of 64 KiB tables: VA[51:42] indexes level 1.
        r.put(kTtb + 8 * 256, 0x20000 | 3);
        r.put(0x20000, 0x30000 | 3);
        r.put(0x30000, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        r.enable();
        r.dev->write32(kBigVa, 0x55667788);
        EXPECT_EQ(r.ramRead(kPage + 0x10), vax ? 0x55667788u : 0u) << r.smmu->warnings() << r.smmu->errors();
    }
}

// Stage 2 of an SMMU with a 32-bit output: Vexa32 table support (SMMU_IDR0.TTF bit 0) makes 40-bit
// IPAs valid, so a 40-bit stage-2 input translates; with Vexa64 tables alone it faults.
TEST(SMMUv3Component, VexaThirtyTwoSupportWidensTheStageTwoInput) {
    constexpr uint64_t kS2Root = 0x20000;
    for (uint32_t ttf : {3u, 2u}) {
        SCOPED_TRACE("TTF " + std::to_string(ttf));
        const uint32_t idr0 = (std::stoul(parameters(false)["SMMU_IDR0"]) & ~(3u << 2)) | (ttf << 2);
        Rig r(false, 0, {{"SMMU_IDR0", std::to_string(idr0)}, {"SMMU_IDR5", std::to_string(1u << 4)}});
        const uint64_t ste = kStreamTable + 64 * 3;
        r.put(ste, 1 | (6ull << 1));
        // S2T0SZ 24 (40-bit IPA) from level 1 over two concatenated tables, 4 KiB granule,
        // S2PS 32 bits, 64-bit tables.
        r.put(ste + 16, 7 | (24ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) | (3ull << 44) | (1ull << 51));
        r.put(ste + 24, kS2Root);
        r.put(kS2Root, (kS2Root + 0x2000) | 3);
        r.put(kS2Root + 0x2000, (kS2Root + 0x3000) | 3);
        r.put(kS2Root + 0x3000 + 8 * 5, kPage | (1u << 10) | (3u << 8) | (3u << 6) | (0xFu << 2) | 3);
        r.enable();
        r.dev->write32(0x5010, 0x0BADCAFE);
        EXPECT_EQ(r.ramRead(kPage + 0x10), ttf & 1 ? 0x0BADCAFEu : 0u) << r.smmu->warnings() << r.smmu->errors();
    }
}

// A memory page behind the bus whose accesses are seen with their attributes, and which may act
// on a read at one offset as another agent would while the access is under way.
struct SeenPage {
    struct access_t {
        uint64_t offset;
        bool is_read;
        pv::TransactionAttributes attributes;
    };
    static constexpr uint64_t kBase = kRam, kSize = 0x3000;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kSize);
    std::vector<access_t> seen;
    uint64_t act_at = ~uint64_t(0);
    std::function<void()> act;
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.seen", nullptr, kSize, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;

    explicit SeenPage(pv::BusDecoder& bus) {
        device.read.bindFunction([this](pv::ReadTransaction t) {
            const uint64_t at = t.getAddress() % kSize;
            seen.push_back({at, true, *t.getAttributes()});
            if (at == act_at && act) act();
            t.setData(&memory[at], t.getBeatBytes());
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device.write.bindFunction([this](pv::WriteTransaction t) {
            const uint64_t at = t.getAddress() % kSize;
            seen.push_back({at, false, *t.getAttributes()});
            t.getData(&memory[at], t.getBeatBytes());
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        EXPECT_TRUE(slave->device.connectTo(device));
        bus.mapRange(kBase, kBase + kSize - 1, 0, kSize - 1)->connectTo(slave->pvbus_s);
    }
    void put(uint64_t offset, uint64_t v) { std::memcpy(&memory[offset], &v, 8); }
    const access_t* find(uint64_t offset, bool is_read) const {
        for (const access_t& a : seen)
            if (a.offset == offset && a.is_read == is_read) return &a;
        return nullptr;
    }
};

// A stage-1 translation fault with CD.A clear (SMMU_IDR0.TERM_MODEL 0) takes its read-as-zero
// form and reaches the device as an OK access: a read returns zeros and a write is ignored. With
// CD.A set it aborts.
TEST(SMMUv3Component, TerminatedAccessesReadAsZeroOrAbortAsTheContextDescriptorAsks) {
    const struct {
        const char* what;
        bool cd_a, aborts;
    } rows[] = {
        {"CD.A 0", false, false},
        {"CD.A 1", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.tables();
        if (row.cd_a)
            r.put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                           (1ull << 41) | (1ull << 46) | (0x42ull << 48));
        r.enable();
        uint64_t data[2] = {~0ull, ~0ull};
        uint8_t status[2] = {0xEE, 0xEE};
        EXPECT_EQ(r.dev->readBurst(kVa + 0x1010, data, 3, 2, false, status), !row.aborts);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(status[i], row.aborts ? pv::Tx_Result::ABORT : pv::Tx_Result::OK) << i;
            if (!row.aborts) {
                EXPECT_EQ(data[i], 0u) << "read as zero";
            }
        }
        const uint64_t w[2] = {0x1111, 0x2222};
        EXPECT_EQ(r.dev->writeBurst(kVa + 0x1010, w, 3, 2, false, status), !row.aborts);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(status[i], row.aborts ? pv::Tx_Result::ABORT : pv::Tx_Result::OK) << i;
        // A far atomic that reads as zero answers OK with a prior value of zero.
        pv::RandomContextTransactionGenerator* atomics = r.device->control.createRandomContextTransactionGenerator();
        ASSERT_NE(atomics, nullptr);
        const uint8_t operand[8] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
        pv::FarAtomicRequest swap(far_atomic::atomic_swap, false, true, operand, 8);
        std::memset(swap.priorValue, 0xEE, sizeof swap.priorValue);
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF | pv::TransactionAttributes::NON_SECURE;
        a.setServiceKind(pv::ServiceFarAtomic);
        atomics->sendServiceRequest(sizeof swap, &swap, &a, kVa + 0x1010, nullptr);
        EXPECT_EQ(pv::getTransactionResult(swap), row.aborts ? pv::Tx_Result(pv::Tx_Result::ABORT)
                                                              : pv::Tx_Result(pv::Tx_Result::OK));
        if (!row.aborts) {
            EXPECT_TRUE(swap.priorValueValid);
            EXPECT_EQ(std::vector<uint8_t>(swap.priorValue, swap.priorValue + 8), std::vector<uint8_t>(8));
        }
        // The fault is not cached: a mapped page of the stream still translates.
        ASSERT_TRUE(r.dev->write32(kVa + 0x10, 7)) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(r.ramRead(kPage + 0x10), 7u);
    }
}

// reset_in asserted while the SMMU walks for an access: the access ends with RESET_OCCURRED and
// reaches no memory, neither the page it was on its way to nor address 0.
TEST(SMMUv3Component, AResetDuringATranslationEndsTheAccessWithResetOccurred) {
    for (bool is_read : {true, false}) {
        SCOPED_TRACE(is_read ? "read" : "write");
        Rig r;
        SeenPage leaves(*r.decoder);
        r.tables();
        const uint64_t leaf = kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3;
        leaves.put(8 * 3, leaf);
        r.put(kTtb + 0x2000 + 8 * 1, (SeenPage::kBase + 0) | 3);
        r.put(0x10, 0x5555555555555555ull);
        r.put(kPage + 0x10, 0x6666666666666666ull);
        r.enable();
        bool reset = false;
        leaves.act_at = 8 * 3;
        leaves.act = [&] {
            reset = true;
            r.smmu->reset_in_changed(mfw::Signal::Set);
        };
        uint64_t data = ~0ull;
        uint8_t status = 0xEE;
        const bool ok = is_read ? r.dev->read(kVa + 0x10, 3, &data, false, &status)
                                : r.dev->write(kVa + 0x10, 3, &data, false, &status);
        EXPECT_TRUE(reset) << "the walk read the leaf";
        EXPECT_FALSE(ok);
        EXPECT_EQ(status, pv::Tx_Result::RESET_OCCURRED);
        if (is_read) {
            EXPECT_NE(data, 0x5555555555555555ull) << "not the data at address 0x10";
        }
        uint64_t v = 0;
        ASSERT_TRUE(r.ramGen()->read64(0x10, &v));
        EXPECT_EQ(v, 0x5555555555555555ull);
        ASSERT_TRUE(r.ramGen()->read64(kPage + 0x10, &v));
        EXPECT_EQ(v, 0x6666666666666666ull);
        r.smmu->reset_in_changed(mfw::Signal::Clear);
    }
}

// A request for no data is refused as one that will not prefetch, looked at as a debugger
// would, or translated as any access, as prefetch_only_requests chooses; an access for data
// that follows is translated as ever.
TEST(SMMUv3Component, PrefetchOnlyRequestsAreRefusedLookedAtOrTranslatedAsChosen) {
    for (uint32_t choice : {0u, 1u, 2u}) {
        SCOPED_TRACE("prefetch_only_requests=" + std::to_string(choice));
        Rig r(false, 0, {{"prefetch_only_requests", std::to_string(choice)}});
        r.tables();
        r.enable();
        smmuv3::smmuv3_arch_model_t& m = r.smmu->model();
        m.trace_initial_transaction().defineFields();
        vp_testing::TraceListener initial;
        initial.listen(m.trace_initial_transaction());
        uint8_t status = 0;
        uint32_t v = 0;
        EXPECT_EQ(r.dev->readBurst(kVa + 0x10, &v, 2, 0, false, &status), choice != 0);
        if (choice == 0) {
            EXPECT_TRUE(initial.events.empty()) << "refused before it is a transaction";
        } else {
            ASSERT_EQ(initial.events.size(), 1u);
            const uint64_t id = std::stoull(initial.events[0][0]);
            if (choice == 1)
                EXPECT_GE(id, uint64_t(1) << 63) << "a debug transaction's id";
            else
                EXPECT_LT(id, uint64_t(1) << 63) << "an ordinary transaction's id";
        }
        ASSERT_TRUE(r.dev->write32(kVa + 0x10, 0x11223344)) << r.smmu->errors();
        EXPECT_EQ(r.ramRead(kPage + 0x10), 0x11223344u);
    }
}

// With SMMU_IDR0.HTTU and CD.HA/HD the walk master's far atomics set the Access flag of the
// descriptor on the first access and make the page dirty on the first write, through the
// cached translation.
TEST(SMMUv3Component, HardwareUpdatesReachTheDescriptorInMemory) {
    mfw::Params extra;
    extra["SMMU_IDR0"] = std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (2u << 6));  // HTTU: AF and dirty
    Rig r(false, 0, extra);
    pv::slave_config_t cfg;
    cfg.setFlag5();
    r.ram->control->configure(&cfg);
    r.tables();
    constexpr uint64_t kLeaf = kTtb + 0x3000 + 8 * 3, kAF = 1ull << 10, kAP2 = 1ull << 7, kDBM = 1ull << 51;
    const uint64_t clean = kPage | (3u << 8) | (1u << 6) | (1u << 2) | 3 | kAP2 | kDBM;
    r.put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                   (1ull << 42) | (1ull << 43) | (0x42ull << 48));
    r.put(kLeaf, clean);
    r.enable();
    auto leaf = [&] {
        uint64_t v = 0;
        EXPECT_TRUE(r.ramGen()->read64(kLeaf, &v));
        return v;
    };
    uint32_t v = 0;
    ASSERT_TRUE(r.dev->read32(kVa, &v)) << r.smmu->warnings() << r.smmu->errors();
    EXPECT_EQ(leaf(), clean | kAF) << "a read sets AF and leaves the page clean";
    ASSERT_TRUE(r.dev->write32(kVa, 7)) << r.smmu->warnings() << r.smmu->errors();
    EXPECT_EQ(leaf(), (clean | kAF) & ~kAP2) << "the first write makes the page dirty";
    EXPECT_EQ(r.ramRead(kPage), 7u);
    ASSERT_TRUE(r.dev->write32(kVa + 4, 8));
    EXPECT_EQ(leaf(), (clean | kAF) & ~kAP2);
}

// In a nested walk, the stage-2 page that holds a stage-1 table may be made dirty at the
// implementation's discretion (STE.S2HD, a writable-clean stage-2 leaf). The component decides
// from its generator, seeded from "seed": one seed gives one history of the table pages'
// dirty states over sixteen first reads, another seed another.
TEST(SMMUv3Component, DiscretionaryHardwareUpdatesFollowTheSeed) {
    constexpr uint64_t kIpa = 0x40000000, kS2Root = 0x20000, kNestedTtb = 0x30000, kS2AP1 = 1ull << 7;
    constexpr unsigned kPages = 16;
    auto history = [&](const char* seed) {
        Rig r(false, 0,
              {{"SMMU_IDR0", std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (2u << 6))},  // HTTU
               {"seed", seed},
               {"unpred_httu_percent_do_discretionary_DBM", "50"}});
        pv::slave_config_t cfg;
        cfg.setFlag5();
        r.ram->control->configure(&cfg);
        const uint64_t ste = kStreamTable + 64 * 3;
        // Stage 2 maps IPA kIpa + x to x, read-only and clean with DBM; the CD and stage 1's
        // tables are found through it.
        r.put(ste, 1 | (7ull << 1) | (kIpa + kCd));
        r.put(ste + 16, 7 | (25ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) | (3ull << 44) | (5ull << 48) |
                            (1ull << 51) | (1ull << 55) | (1ull << 56));  // S2HD, S2HA
        r.put(ste + 24, kS2Root);
        r.put(kS2Root + 8 * 1, (kS2Root + 0x1000) | 3);
        r.put(kS2Root + 0x1000, (kS2Root + 0x2000) | 3);
        for (uint64_t i = 0; i < kRam / 0x1000; ++i)
            r.put(kS2Root + 0x2000 + 8 * i, (i << 12) | 0x77F | (1ull << 51));
        r.put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                       (0x42ull << 48));
        r.put(kCd + 8, kIpa + kNestedTtb);
        r.put(kCd + 24, 0xFF00);
        r.put(kNestedTtb + 8 * 0, (kIpa + kNestedTtb + 0x1000) | 3);
        r.put(kNestedTtb + 0x1000 + 8 * 1, (kIpa + kNestedTtb + 0x2000) | 3);
        r.put(kNestedTtb + 0x2000 + 8 * 1, (kIpa + kNestedTtb + 0x3000) | 3);
        for (unsigned k = 0; k < kPages; ++k)
            r.put(kNestedTtb + 0x3000 + 8 * (3 + k),
                  (kIpa + kPage + 0x1000 * k) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        r.enable();
        std::string dirty;  // per read, the stage-2 leaves of the CD page and the four table pages
        for (unsigned k = 0; k < kPages; ++k) {
            uint32_t v = 0;
            EXPECT_TRUE(r.dev->read32(kVa + 0x1000 * k, &v)) << r.smmu->warnings() << r.smmu->errors();
            for (uint64_t page : {kCd, kNestedTtb, kNestedTtb + 0x1000, kNestedTtb + 0x2000, kNestedTtb + 0x3000}) {
                uint64_t leaf = 0;
                EXPECT_TRUE(r.ramGen()->read64(kS2Root + 0x2000 + 8 * (page >> 12), &leaf));
                dirty += (leaf & kS2AP1) ? '1' : '0';
            }
            dirty += ' ';
        }
        return dirty;
    };
    const std::string first = history("1");
    EXPECT_EQ(first, history("1")) << "the same seed decides the same way";
    EXPECT_NE(first.find('1'), std::string::npos) << first;
    EXPECT_NE(first.find('0'), std::string::npos) << first;
    EXPECT_NE(first, history("2")) << "another seed decides otherwise: " << first;
}

// The model's own draws (the ATC invalidations' order, the implementation choices left to
// chance) start from "seed" in the rand48 seeding form: the ATC generator's seed is the first
// draw of seed x 2^16 + 0x330E, in that form again.
TEST(SMMUv3Component, TheModelsDrawsFollowTheSeed) {
    auto atc_seed = [](const char* seed) {
        Rig r(false, 0, {{"seed", seed}});
        return r.smmu->model().atc_invalidate_seed();
    };
    auto expected = [](uint64_t seed) {
        uint64_t x = seed * 65536 + 0x330E;
        const uint32_t d = pv::drand48Draw(x);
        return uint64_t(d) * 65536 + 0x330E;
    };
    EXPECT_EQ(atc_seed("1"), expected(1));
    EXPECT_EQ(atc_seed("0x12345678"), expected(0x12345678));
    EXPECT_NE(atc_seed("1"), atc_seed("2"));
}

// The counter groups of pmu "distributed-1": every translated access of port 0 counts on TBU0's
// event-1 counter, first and repeated alike, and a wrap sends the MSI the group was given.
TEST(SMMUv3Component, CounterGroupsCountTranslatedAccessesAndSendTheirMsi) {
    Rig r(false, 0, {{"pmu", "distributed-1"}});
    ASSERT_NE(r.smmu->pmu(), nullptr);
    EXPECT_EQ(r.smmu->pmuListing().rfind("    TCU PMCG  : Page0:[0x2000,0x2fff]-Page1:[0x22000,0x22fff]", 0), 0u);
    r.tables();
    r.enable();
    EXPECT_EQ(r.reg(0x42E00), 0x00F01F03u);  // SMMU_PMCG_CFGR of TBU0
    r.reg(0x42400, (1u << 29) | 1);          // counter 0: transactions of every StreamID
    r.reg(0x42A00, 0xFFFFFFFF);
    r.reg(0x42C00, 1);
    r.reg(0x42E04, 1);
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
    EXPECT_EQ(r.reg(0x52000), 5u);
    EXPECT_EQ(r.reg(0x22000), 0u);  // the TCU's group counts nothing here
    // The wrap: OVS, the MSI at IRQ_CFG0 with IRQ_CFG1's data, IRQ_CTRLACK following IRQ_CTRL.
    r.reg(0x42E58, 0x9000);
    r.reg(0x42E60, 0xABCD);
    r.reg(0x42C40, 1);
    r.reg(0x42E50, 1);
    EXPECT_EQ(r.reg(0x42E54), 1u);
    r.reg(0x52000, 0xFFFFFFFF);
    ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
    EXPECT_EQ(r.reg(0x52000), 0u);
    EXPECT_EQ(r.reg(0x52CC0), 1u);
    EXPECT_EQ(r.ramRead(0x9000), 0xABCDu);
    EXPECT_EQ(r.reg(0x42E68), 0u);  // IRQ_STATUS: not aborted
    r.reg(0x42E50, 0);
    EXPECT_EQ(r.reg(0x42E54), 0u);
    // With no counter active, decisions are kept again and nothing counts.
    r.reg(0x42E04, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
    EXPECT_EQ(r.reg(0x52000), 0u);
}

// The model's counter-group reset reaches the groups behind its register file: group 1 (TBU0)
// alone, then every group.
TEST(SMMUv3Component, TheModelResetsOneCounterGroupOrEvery) {
    Rig r(false, 0, {{"pmu", "distributed-1"}});
    smmuv3::smmuv3_arch_model_if& model = r.smmu->model();
    const uint32_t tcu_reset = r.reg(0x2400), tbu_reset = r.reg(0x42400);
    r.reg(0x2400, 2);   // the TCU's counter 0 counts event 2
    r.reg(0x42400, 1);  // TBU0's counts event 1
    model.reset_pmu_counter_groups(1);
    EXPECT_EQ(r.reg(0x2400), 2u);
    EXPECT_EQ(r.reg(0x42400), tbu_reset);
    r.reg(0x42400, 1);
    model.reset_pmu_counter_groups(-1);
    EXPECT_EQ(r.reg(0x2400), tcu_reset);
    EXPECT_EQ(r.reg(0x42400), tbu_reset);
}

// Arms TBU0's counter 0 one count short of overflow, its overflow interrupt enabled; with an
// MSI given, the group's IRQ_CFG registers name it first.
static void armTbu0CounterOneShortOfOverflow(Rig& r, std::optional<uint32_t> msi_address) {
    r.enable();
    r.reg(0x42400, (1u << 29) | 1);  // TBU0's counter 0: transactions of every StreamID
    r.reg(0x42A00, 0xFFFFFFFF);
    r.reg(0x42C00, 1);
    r.reg(0x42C40, 1);  // its overflow interrupt
    if (msi_address) {
        r.reg(0x42E58, *msi_address);  // SMMU_PMCG_IRQ_CFG0
        r.reg(0x42E5C, 0);
        r.reg(0x42E60, 0xABCD);  // SMMU_PMCG_IRQ_CFG1: the MSI's data
    }
    r.reg(0x42E50, 1);  // SMMU_PMCG_IRQ_CTRL.IRQEN
    r.reg(0x42E04, 1);
    r.reg(0x52000, 0xFFFFFFFF);
}

// The overflow interrupt gives the value port of its world the group's identity,
// (group << 16) | counter, then the combined wire of the world pulses; with an MSI address
// the MSI follows, the value port set all the same.
TEST(SMMUv3Component, ACounterGroupInterruptGivesItsIdentityThenPulsesTheCombinedWire) {
    const struct {
        const char* name;
        uint32_t msi_address;
    } cases[] = {{"wired", 0}, {"msi", 0x9000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(false, 0, {{"pmu", "distributed-1"}});
        std::vector<std::string> seen;
        mfw::ValuePort value;
        value.setValue.bindFunction([&](unsigned v) { seen.push_back("value:" + std::to_string(v)); });
        ASSERT_TRUE(value.connectTo(r.smmu->irq_value_out[1]));  // irq_out_pmcg_ns_as_value
        Quorvel_Top_NMS::Signal_93 combined;
        combined.setValue.bindFunction(
            [&](mfw::Signal::State s) { seen.push_back(s == mfw::Signal::Set ? "ns+" : "ns-"); });
        ASSERT_TRUE(combined.connectTo(r.smmu->irq_out[8]));
        r.tables();
        armTbu0CounterOneShortOfOverflow(r, c.msi_address);
        seen.clear();
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
        EXPECT_EQ(r.reg(0x52CC0), 1u) << "overflowed";
        EXPECT_EQ(seen, (std::vector<std::string>{"value:" + std::to_string(1u << 16), "ns+", "ns-"}));
        if (c.msi_address) {
            EXPECT_EQ(r.ramRead(c.msi_address), 0xABCDu) << "the MSI went out";
        }
        // The provider holds the counter groups' object the component built.
        ASSERT_NE(r.smmu->pmu(), nullptr);
        EXPECT_EQ(r.smmu->default_features().pmu_model, r.smmu->pmu());
    }
}

// The counter groups exist from construction, before init builds them, and their interrupt
// requests already queue with the interrupt generators the model's interrupt output was given:
// after init, and again after a reset, a wrap reaches the world's value port and combined wire.
TEST(SMMUv3Component, CounterGroupInterruptsAreConnectedWithTheInterruptGenerator) {
    {
        mfw::Params p = parameters(false, 0);
        p["pmu"] = "distributed-1";
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        ASSERT_NE(smmu.pmu(), nullptr);
        EXPECT_EQ(smmu.pmu()->count(), 0u) << "the groups are built at init";
        ASSERT_NE(smmu.pmuSystemSide(), nullptr);
        smmuv3::pmcg_interrupt_request_t request{1, 2, 7, 0, false, 0, 0xABCD, 0, 0, true};
        EXPECT_TRUE(smmu.pmuSystemSide()->raise_pmcg_interrupt(request));
        const auto& queued = smmu.commandQueues().interrupts().pmcg_requests(1);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].counter_group, 2);
        EXPECT_EQ(queued[0].data, 0xABCDu);
    }
    Rig r(false, 0, {{"pmu", "distributed-1"}});
    ASSERT_EQ(r.smmu->pmu()->count(), 3u);  // the TCU's group and one per port
    std::vector<std::string> seen;
    mfw::ValuePort value;
    value.setValue.bindFunction([&](unsigned v) { seen.push_back("value:" + std::to_string(v)); });
    ASSERT_TRUE(value.connectTo(r.smmu->irq_value_out[1]));  // irq_out_pmcg_ns_as_value
    Quorvel_Top_NMS::Signal_93 combined;
    combined.setValue.bindFunction([&](mfw::Signal::State s) { seen.push_back(s == mfw::Signal::Set ? "ns+" : "ns-"); });
    ASSERT_TRUE(combined.connectTo(r.smmu->irq_out[8]));
    r.tables();
    const char* passes[] = {"after init", "after a reset"};
    for (const char* pass : passes) {
        SCOPED_TRACE(pass);
        armTbu0CounterOneShortOfOverflow(r, std::nullopt);
        seen.clear();
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
        EXPECT_EQ(r.reg(0x52CC0), 1u) << "overflowed";
        EXPECT_EQ(seen, (std::vector<std::string>{"value:" + std::to_string(1u << 16), "ns+", "ns-"}));
        r.smmu->controlReset(0);
        EXPECT_EQ(r.reg(0x52CC0), 0u) << "the reset clears the overflow";
    }
}

} // namespace

#include "vp_testing/trace_listener.h"

namespace {

// Routes already decided pass the monitoring path once its world's similar-mapped source is
// heard: each access is reported with the route's stream and both addresses.
TEST(SMMUv3Component, SimilarMappedTransactionsAreHeardOnTheirWorldsSource) {
    Rig r;
    r.tables();
    r.enable();
    uint32_t v = 0;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));  // decided, kept
    smmuv3::smmuv3_arch_model_t& m = r.smmu->model();
    for (bool ns : {false, true})
        if (m.monitoring(ns).similar_trace().getNumFields() == 0) m.monitoring(ns).similar_trace().defineFields();
    EXPECT_STREQ(m.monitoring(true).similar_trace().getName(), "smmu_ns_similar_mapped_transaction");
    {
        vp_testing::TraceListener secure, non_secure;
        secure.listen(m.monitoring(false).similar_trace());
        non_secure.listen(m.monitoring(true).similar_trace());
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
        ASSERT_TRUE(r.dev->write32(kVa + 0x24, 5));
        ASSERT_TRUE(r.dev->read32(kVa + 0x24, &v));
        EXPECT_EQ(v, 5u);
        EXPECT_TRUE(secure.events.empty());
        // tbu, kind, pcie_translated_access, terminated, streamid, substreamid, input, output
        const std::vector<std::vector<std::string>> expected = {
            {"0", "1", "0", "0", "3", "4294967295", std::to_string(kVa + 0x10), std::to_string(kPage + 0x10)},
            {"0", "2", "0", "0", "3", "4294967295", std::to_string(kVa + 0x24), std::to_string(kPage + 0x24)},
            {"0", "1", "0", "0", "3", "4294967295", std::to_string(kVa + 0x24), std::to_string(kPage + 0x24)}};
        EXPECT_EQ(non_secure.events, expected);
    }
    // Unheard again: the routes are decided afresh without the path, and still translate.
    ASSERT_TRUE(r.dev->read32(kVa + 0x24, &v));
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(r.ramRead(kPage + 0x24), 5u);
}

// A TLB miss counts on TBU0's group and on the TCU's; a configuration-cache miss and the TCU's
// transaction count only on the TCU's, and only when the translation needed the TCU.
TEST(SMMUv3Component, TranslationMissesCountOnThePortAndTcuGroups) {
    Rig r(false, 0, {{"pmu", "distributed-1"}});
    r.tables();
    r.put(kTtb + 0x3000 + 8 * 4, (kPage + 0x1000) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
    r.enable();
    struct counter_t {
        uint32_t page0, page1, n, event;
    };
    const counter_t counters[] = {
        {0x42000, 0x52000, 0, 2},  // TBU0: TLB misses
        {0x42000, 0x52000, 1, 1},  // TBU0: transactions
        {0x2000, 0x22000, 0, 2},   // TCU: TLB misses
        {0x2000, 0x22000, 1, 3},   // TCU: configuration-cache misses
        {0x2000, 0x22000, 2, 1},   // TCU: transactions that needed it
    };
    for (const counter_t& c : counters) {
        r.reg(c.page0 + 0x400 + 4 * c.n, (1u << 29) | c.event);
        r.reg(c.page0 + 0xA00 + 4 * c.n, 0xFFFFFFFF);
        r.reg(c.page0 + 0xC00, r.reg(c.page0 + 0xC00) | (1u << c.n));
    }
    r.reg(0x42E04, 1);
    r.reg(0x2E04, 1);
    auto counts = [&] {
        std::vector<uint32_t> v;
        for (const counter_t& c : counters) v.push_back(r.reg(c.page1 + 4 * c.n));
        return v;
    };
    uint32_t v = 0;
    // The first access fetches the STE, the CD and walks; the repeats are decided already.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 3, 1, 1, 1}));
    // The next page misses in the TLB only.
    ASSERT_TRUE(r.dev->read32(kVa + 0x1010, &v));
    EXPECT_EQ(counts(), (std::vector<uint32_t>{2, 4, 2, 1, 2}));
    // Event 6 as the ATS service reports it: the TCU's group only.
    r.reg(0x2404, (1u << 29) | 6);
    r.smmu->countAtsRequest(0, true, 3);
    r.smmu->countAtsRequest(0, false, 3);  // the Secure world is not monitored
    EXPECT_EQ(counts(), (std::vector<uint32_t>{2, 4, 2, 2, 2}));
    // One StreamID filter for the group: StreamID 4 alone.
    r.reg(0x2A00, 4);
    r.reg(0x2400, 2);
    r.smmu->countAtsRequest(0, true, 3);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{2, 4, 2, 2, 2}));
    r.smmu->countAtsRequest(0, true, 4);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{2, 4, 2, 3, 2}));
}

// The configuration inputs are sampled values with their own trace sources; a driven level edits
// SMMU_IDR0 and the GBPA reset value from the next reset on.
TEST(SMMUv3Component, ConfigurationInputsEditTheIdWordsFromTheNextReset) {
    Rig r;
    const char* texts[] = {"The system supports SEV.",    "The system supports HTTU.",
                           "The system supports BTM.",    "The system supports cohacc.",
                           "The reset value of SMMU_GBPA.ABORT", "The reset value of SMMU_S_GBPA.ABORT"};
    for (unsigned i = 0; i < SMMUv3WRX::SMMUv3WRX_t::kConfInputs; ++i) {
        SMMUv3WRX::value_t<bool>& v = r.smmu->confValue(i);
        EXPECT_EQ(std::string(v.trace.getName()), SMMUv3WRX::SMMUv3WRX_t::kConfNames[i]);
        EXPECT_STREQ(v.trace.getDescription(), texts[i]);
        EXPECT_EQ(std::string(v.bad_trace.getName()), std::string("ArchMsg.Warning.bad_") +
                                                            SMMUv3WRX::SMMUv3WRX_t::kConfNames[i]);
    }
    EXPECT_STREQ(r.smmu->resetInValue().trace.getDescription(), "The reset signal");
    const uint32_t idr0 = r.reg(0x0);
    ASSERT_EQ(idr0 & ((1u << 14) | (1u << 4)), 0u) << "the parameters give neither SEV nor COHACC";
    Quorvel_Top_NMS::Signal_93 sev, cohacc, abort;
    ASSERT_TRUE(sev.connectTo(r.smmu->conf_in[0]));
    ASSERT_TRUE(cohacc.connectTo(r.smmu->conf_in[3]));
    ASSERT_TRUE(abort.connectTo(r.smmu->conf_in[4]));
    vp_testing::TraceListener changes;
    r.smmu->confValue(0).trace.defineFields();
    changes.listen(r.smmu->confValue(0).trace);
    sev.setValue(mfw::Signal::Set);
    cohacc.setValue(mfw::Signal::Set);
    abort.setValue(mfw::Signal::Set);
    EXPECT_EQ(changes.events, (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(r.reg(0x0), idr0) << "the running SMMU keeps its words";
    EXPECT_EQ(r.reg(0x44) & (1u << 20), 0u);
    r.smmu->controlReset(0);
    EXPECT_EQ(r.reg(0x0), idr0 | (1u << 14) | (1u << 4));
    EXPECT_NE(r.reg(0x44) & (1u << 20), 0u) << "SMMU_GBPA.ABORT from its input";
    sev.setValue(mfw::Signal::Clear);
    r.smmu->controlReset(0);
    EXPECT_EQ(r.reg(0x0), idr0 | (1u << 4));
    // The release of reset_in is a release too: an edit made while it was held applies then.
    r.smmu->reset_in_changed(mfw::Signal::Set);
    sev.setValue(mfw::Signal::Set);
    r.smmu->reset_in_changed(mfw::Signal::Clear);
    EXPECT_EQ(r.reg(0x0), idr0 | (1u << 14) | (1u << 4));
}

// conf_system_supports_httu gives SMMU_IDR0.HTTU its configured level, or, for an SMMU configured
// without HTTU, the level of support_for_httu_when_starts_disallowed; cleared it gives none.
TEST(SMMUv3Component, TheHttuInputGivesTheConfiguredLevel) {
    const struct {
        uint32_t idr0_httu, when_disallowed, level;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {1, 2, 1}, {2, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.idr0_httu) + " " + std::to_string(c.when_disallowed));
        Rig r(false, 0,
              {{"SMMU_IDR0", std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (c.idr0_httu << 6))},
               {"support_for_httu_when_starts_disallowed", std::to_string(c.when_disallowed)}});
        Quorvel_Top_NMS::Signal_93 httu;
        ASSERT_TRUE(httu.connectTo(r.smmu->conf_in[1]));
        httu.setValue(mfw::Signal::Clear);
        r.smmu->controlReset(0);
        EXPECT_EQ((r.reg(0x0) >> 6) & 3, 0u) << "no HTTU without the system's support";
        httu.setValue(mfw::Signal::Set);
        r.smmu->controlReset(0);
        EXPECT_EQ((r.reg(0x0) >> 6) & 3, c.level);
    }
}

// The BTM input decides at each reset whether SMMU_CR2.PTM and SMMU_S_CR2.PTM can be written, and
// the reset reports the configuration again on the info source.
TEST(SMMUv3Component, ResetsTakeTheBtmInputIntoPtmAndReportTheConfiguration) {
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    testing::internal::CaptureStderr();
    Rig r(false, 0, {}, false, true);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.reg(0x0) & (1u << 5), 0u) << "the parameters give no BTM";
    for (uint32_t off : {0x2Cu, 0x802Cu}) {
        r.reg(off, 4);
        EXPECT_EQ(r.reg(off) & 4, 0u) << std::hex << off << ": PTM reads 0 without BTM";
    }
    Quorvel_Top_NMS::Signal_93 btm;
    ASSERT_TRUE(btm.connectTo(r.smmu->conf_in[2]));
    btm.setValue(mfw::Signal::Set);
    testing::internal::CaptureStderr();
    r.smmu->controlReset(0);
    const std::string out = testing::internal::GetCapturedStderr();
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    EXPECT_NE(out.find("SMMU Configured as (0.11.34):-"), std::string::npos) << out.substr(0, 2000);
    ASSERT_NE(r.reg(0x0) & (1u << 5), 0u);
    for (uint32_t off : {0x2Cu, 0x802Cu}) {
        EXPECT_EQ(r.reg(off) & 4, 4u) << std::hex << off << ": the reset sets PTM";
        r.reg(off, 0);
        EXPECT_EQ(r.reg(off) & 4, 0u) << std::hex << off << ": PTM is writable with BTM";
    }
    btm.setValue(mfw::Signal::Clear);
    r.smmu->controlReset(0);
    for (uint32_t off : {0x2Cu, 0x802Cu}) {
        EXPECT_EQ(r.reg(off) & 4, 0u) << std::hex << off;
        r.reg(off, 4);
        EXPECT_EQ(r.reg(off) & 4, 0u) << std::hex << off << ": PTM is fixed at 0 again";
    }
}

// The interrupt generators report their configuration as soon as the features are given, before
// the component registers their sources: with the trace bypass on, each report prints whole.
TEST(SMMUv3Component, TheInterruptConfigurationPrintsWholeThroughTheBypassFromTheStart) {
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        Rig r(false, 0, {}, false, true);
        r.smmu->controlReset(0);
    }
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    EXPECT_EQ(out.find("refuses field"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("GERROR_config"), std::string::npos) << out.substr(0, 2000);
}

TEST(SMMUv3Component, ResetInAbortsAndWarns) {
    Rig r;
    // A register read relies on reset_in's default: driving it afterwards is reported once.
    SMMUv3WRX::value_t<bool>& reset_in = r.smmu->resetInValue();
    reset_in.bad_trace.defineFields();
    vp_testing::TraceListener late;
    late.listen(reset_in.bad_trace);
    r.reg(0x0);
    r.smmu->reset_in_changed(mfw::Signal::Set);
    EXPECT_EQ(late.events, (std::vector<std::vector<std::string>>{{"1", "0"}}));
    uint32_t v = 0;
    EXPECT_FALSE(r.sw->read32(0x0, &v));
    EXPECT_NE(r.smmu->warnings().find("Read transaction received at register file port whilst in reset."),
              std::string::npos);
    // A debugger's access is refused too, without a warning; a device's read is refused and warned.
    uint32_t seen = 0xA5A5A5A5u;
    const std::size_t before = r.smmu->warnings().size();
    EXPECT_FALSE(r.dev->read32(0x5010, &seen, true));
    EXPECT_EQ(r.smmu->warnings().size(), before);
    EXPECT_FALSE(r.dev->write32(0x5010, 1));
    EXPECT_NE(r.smmu->warnings().find("Transaction received on upstream port 0 whilst it is held in reset."),
              std::string::npos);
    EXPECT_FALSE(r.dev->read32(0x5010, &seen));
    EXPECT_NE(r.smmu->warnings().find("Transaction received on upstream port 0 whilst it is held in reset.", before),
              r.smmu->warnings().rfind("Transaction received on upstream port 0 whilst it is held in reset."))
        << "the read is warned of too";
    r.smmu->reset_in_changed(mfw::Signal::Clear);
    EXPECT_TRUE(r.dev->write32(0x5010, 7));
    EXPECT_EQ(r.ramRead(0x5010), 7u);
    EXPECT_EQ(late.events.size(), 1u);
}

TEST(SMMUv3Component, BeforeTheFirstResetItBecomesUnusableAndReportsAtEveryLaterTransaction) {
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, parameters(false));
    smmu.keepMessages(true);
    cpu->pvbus_m.connectTo(smmu.pvbus_control_s);
    smmu.controlInit();
    pv::TransactionGenerator* g = cpu->control.createTransactionGenerator();
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) g->read32(0, &v);
    EXPECT_EQ(smmu.state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
    const std::string e = smmu.errors();
    const std::string line = "top.smmu: model is unusable.";
    std::size_t reports = 0;
    for (std::size_t at = e.find(line); at != std::string::npos; at = e.find(line, at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << "the two reads after the one that made it unusable";
    EXPECT_EQ(smmu.unusableTransactions(), 3u);
}

TEST(SMMUv3Component, PortsFollowTheSeparateWalkPortSetting) {
    // The walk port is published either way; which path the walks take is shown by
    // StageOneTranslatesToThePhysicalPage.
    for (bool separate : {false, true}) {
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, parameters(separate));
        smmu.keepMessages(true);
        EXPECT_EQ(smmu.separateWalkPort(), separate);
        for (const char* name : {"pvbus_m_tw_msi_qs", "pvbus_control_s", "identify", "clk_in", "pvbus_id_routed_m",
                                 "reset_in", "irq_out_ns", "irq_out_gerror_s", "irq_out_ras_cri_as_value", "sev_out",
                                 "conf_reset_of_SMMU_S_GBPA_ABORT", "pvbus_s[63]", "pvbus_m[63]"})
            EXPECT_NE(smmu.lookupPort(name), nullptr) << name;
        EXPECT_EQ(smmu.portCount(), 2u);
    }
    // A parent renames any port but the validation port.
    mfw::Params p = parameters(false);
    p["rename_port.irq_out_ns"] = "irq";
    p["rename_port.identify"] = "stream_identity";
    p["rename_port.validation_port"] = "checker";
    SMMUv3WRX::SMMUv3WRX_t renamed("top.smmu", nullptr, p);
    renamed.keepMessages(true);
    EXPECT_NE(renamed.lookupPort("irq"), nullptr);
    EXPECT_EQ(renamed.lookupPort("irq_out_ns"), nullptr);
    EXPECT_EQ(renamed.lookupPort("stream_identity"), &renamed.identify);
    EXPECT_EQ(renamed.lookupPort("identify"), nullptr);
    EXPECT_NE(renamed.lookupPort("validation_port"), nullptr);
    EXPECT_EQ(renamed.lookupPort("checker"), nullptr);
    // An empty name is a name too.
    p["rename_port.sev_out"] = "";
    SMMUv3WRX::SMMUv3WRX_t unnamed("top.smmu", nullptr, p);
    unnamed.keepMessages(true);
    EXPECT_EQ(unnamed.lookupPort("sev_out"), nullptr);
    EXPECT_EQ(unnamed.lookupPort(""), &unnamed.sev_out);
}

// The register file's slave is the adaptor published as pvbus_control_s, and the id-routed and
// table-walk masters are adaptors too, with no port index of their own (-1): the children come in
// the order they are made, per port its mapper and service-request slave, then the id-routed
// master, port 0's merge (walks on pvbus_m[0] only), the walk master and the register slave.
// The walk master is the published pvbus_m_tw_msi_qs only when it has a port of its own, and
// only then takes DVM messages. Software's accesses reach the registers (SMMU_CR0, SMMU_CR0ACK).
TEST(SMMUv3Component, TheAdaptorsChildrenComeInOrderBehindTheirPorts) {
    for (bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "separate walk port" : "walks on pvbus_m[0]");
        Rig r(separate);
        std::vector<std::string> names;
        for (const mfw::ComponentBase* c : r.smmu->childComponents()) names.push_back(c->getName());
        std::vector<std::string> expected;
        for (unsigned i = 0; i < SMMUv3WRX::SMMUv3WRX_t::kPorts; ++i) {
            expected.push_back("tbu[" + std::to_string(i) + "]");
            expected.push_back("service_request_tbu[" + std::to_string(i) + "]");
        }
        expected.push_back("pvbus_id_routed_m[4294967295].pvbusmaster");
        if (!separate) expected.push_back("port0_merge");
        expected.push_back("tw_msi_qs_master[4294967295].pvbusmaster");
        expected.push_back("register_file[0]");
        ASSERT_GE(names.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
        EXPECT_EQ(r.smmu->lookupPort("pvbus_control_s"), &r.smmu->pvbus_control_s);
        EXPECT_EQ(r.smmu->pvbus_control_s.portIndex(), 0u);
        ASSERT_NE(r.smmu->pvbus_control_s.internalSlave(), nullptr);
        EXPECT_EQ(r.smmu->pvbus_control_s.router(), nullptr);
        EXPECT_EQ(r.smmu->pvbus_control_s.dvmNode(), nullptr) << "no DVM receiver";
        EXPECT_EQ(r.smmu->pvbus_control_s.internalSlave()->options().forward_exclusives, 1u);
        EXPECT_EQ(r.smmu->pvbus_control_s.internalSlave()->options().access_width, 3);
        EXPECT_EQ(r.smmu->lookupPort("pvbus_id_routed_m"), &r.smmu->pvbus_id_routed_m);
        EXPECT_EQ(r.smmu->pvbus_id_routed_m.portIndex(), 0xFFFFFFFFu);
        EXPECT_EQ(r.smmu->pvbus_id_routed_m.dvmNode(), nullptr);
        EXPECT_EQ(r.smmu->pvbus_id_routed_m.logger(), nullptr);
        pv::pvbusmaster_t& walks = r.smmu->walkMaster();
        EXPECT_EQ(walks.portIndex(), 0xFFFFFFFFu);
        EXPECT_EQ(walks.logger(), nullptr);
        EXPECT_EQ(r.smmu->lookupPort("pvbus_m_tw_msi_qs"),
                  separate ? static_cast<mfw::Port*>(&walks) : &r.smmu->pvbus_m_tw_msi_qs);
        EXPECT_EQ(walks.dvmNode() != nullptr, separate);
        r.reg(0x20, 0x8);
        EXPECT_EQ(r.reg(0x20), 0x8u);
        EXPECT_EQ(r.reg(0x24), 0x8u);
    }
}

// Each translation unit is a bus mapper whose "control" connects to the SMMU's own port for it:
// the SMMU answers "remap", the DVM handlers and snoops (slave connectors), the mapper the rest
// (master connectors); the framework port's two extra behaviours have no partner there.
TEST(SMMUv3Component, EachTranslationUnitsControlConnectsToTheSmmusPort) {
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, parameters(false));
    smmu.keepMessages(true);
    const std::pair<const char*, const char*> ends[] = {
        {"remap", "SlaveConnector: "},
        {"allBusMapChanging", "MasterConnector:"},
        {"handleUpstreamDVMMessageFromDownstream", "SlaveConnector: "},
        {"handleDownstreamDVMMessageFromUpstream", "SlaveConnector: "},
        {"getDVMNodesCanSendTo", "MasterConnector:"},
        {"sendDVMMessage", "MasterConnector:"},
        {"getMyArcIdentifier", "MasterConnector:"},
        {"printDVMNodes", "MasterConnector:"},
        {"handleSnoopRequest", "SlaveConnector: "},
        {"injectSnoopRequest", "MasterConnector:"},
        {"injectSnoopRequestOnUpstreamPort", "MasterConnector:"},
        {"reset", "MasterConnector:"},
    };
    for (unsigned i = 0; i < smmu.portCount(); ++i) {
        const std::string tbu = "tbu[" + std::to_string(i) + "]";
        mfw::ComponentBase* mapper = nullptr;
        for (mfw::ComponentBase* c : smmu.getChildren())
            if (c->getName() == tbu) mapper = c;
        ASSERT_NE(mapper, nullptr) << tbu;
        testing::internal::CaptureStdout();
        mapper->findPort("control").dump();
        const std::string dump = testing::internal::GetCapturedStdout();
        for (const auto& e : ends) {
            const std::string b = e.first;
            const bool paired = b != "sendDVMMessage" && b != "injectSnoopRequestOnUpstreamPort";
            const std::string line = std::string(e.second) + " top\\.smmu\\.tbu\\[" + std::to_string(i) +
                                     "\\]\\.control\\." + b + "\\(0x[0-9a-f]+\\), not local, connected to " +
                                     (paired ? "1 slaves: \n    [^\n]*\\." + b + "\n" : std::string("0 slaves\n")) +
                                     "  connected from 0 masters\n";
            EXPECT_TRUE(std::regex_search(dump, std::regex(line))) << tbu << " " << b << "\n" << dump;
        }
    }
}

} // namespace

namespace {

mfw::Params withHowto(const std::string& howto) {
    mfw::Params p = parameters(true);
    p["howto_identify"] = howto;
    return p;
}

TEST(SMMUv3Component, HowtoIdentifyChoosesThePortOrATransform) {
    struct Case {
        const char* name;
        const char* howto;
        bool identifyPort;
        const char* fatal;  // a line of the report, or "" for none
    } cases[] = {
        {"the keyword", "use-identify", true, ""},
        {"with blanks and a line end", "  use-identify \n", true, ""},
        {"the other spelling", "use_identify", true, ""},
        {"other letter case is a transform", "Use-Identify", false, "Error on parameter 'howto_identify'."},
        {"an empty text is a transform that does not parse", "  ", false,
         "Expected a field name:-\n    \n    ^-- HERE\n"},
        {"no StreamID", "SubstreamID=0, SSV=1, nSEC_SID=1", false,
         "Parameter howto_identify does not specify a mapping for StreamID."},
        {"no SubstreamID", "StreamID=MasterID, SSV=1, nSEC_SID=1", false,
         "Parameter howto_identify does not specify a mapping for SubstreamID."},
        {"both SSV and nSSV", "StreamID=MasterID, SubstreamID=0, SSV=1, nSSV=0, nSEC_SID=1", false,
         "The transform should define either one of SSV or nSSV."},
        {"neither SSV nor nSSV", "StreamID=MasterID, SubstreamID=0, nSEC_SID=1", false,
         "The transform should define either one of SSV or nSSV."},
        {"neither SEC_SID nor nSEC_SID", "StreamID=MasterID, SubstreamID=0, SSV=1", false,
         "The transform should define either one of SEC_SID or nSEC_SID."},
        {"complete", "StreamID=MasterID, SubstreamID=0, SSV=1, nSEC_SID=1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, withHowto(c.howto));
        smmu.keepMessages(true);
        smmu.controlInit();
        EXPECT_EQ(smmu.usesIdentifyPort(), c.identifyPort);
        if (*c.fatal)
            EXPECT_NE(smmu.fatals().find(c.fatal), std::string::npos) << smmu.fatals();
        else
            EXPECT_EQ(smmu.fatals(), "");
    }
}

// The port list is checked first at init: a list that does not parse is fatal, named by the
// instance, before any complaint about the identification.
TEST(SMMUv3Component, APortListThatDoesNotParseIsFatalAtInit) {
    mfw::Params p = withHowto("StreamID=MasterID, SSV=1, nSEC_SID=1");
    // A list that ends in a comma and blanks lacks its last number.
    for (const char* bad : {"1-x", "0-2, "}) {
        SCOPED_TRACE(bad);
        p["ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID"] = bad;
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        smmu.controlInit();
        const std::string f = smmu.fatals();
        const std::size_t list = f.find(
            "top.smmu: Failed to parse parameter ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID:-\n     " +
            std::string(bad) + "\n");
        const std::size_t howto = f.find("top.smmu: Error on parameter 'howto_identify'.");
        ASSERT_EQ(list, 0u) << f;
        ASSERT_NE(howto, std::string::npos) << f;
        EXPECT_LT(list, howto) << f;
    }
    // A list that parses says nothing.
    p["ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID"] = " 0-2, 63";
    SMMUv3WRX::SMMUv3WRX_t fine("top.smmu", nullptr, p);
    fine.keepMessages(true);
    fine.controlInit();
    EXPECT_EQ(fine.fatals().find("ports_that_ignore"), std::string::npos) << fine.fatals();
}

// Streams named by the identify port need its behaviour: a reset without it says how to do
// without one. A connected port is quiet.
TEST(SMMUv3Component, AnUnconnectedIdentifyPortIsReportedAtReset) {
    const std::string advice = "top.smmu: The parameter howto_identify is set to use_identify.\n"
                               "This says to the 'identify' port to extract the StreamID, SubstreamID, SSV and\n";
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, withHowto("use-identify"));
    smmu.keepMessages(true);
    smmu.controlInit();
    smmu.controlReset(0);
    EXPECT_NE(smmu.fatals().find(advice), std::string::npos) << smmu.fatals();
    EXPECT_NE(smmu.fatals().find("    SEC_SID=ExtendedID[63], SSV=ExtendedID[62], SubstreamID=ExtendedID[51:32], "
                                 "StreamID=ExtendedID[31:0]\n"),
              std::string::npos);
    Rig r;
    ASSERT_TRUE(r.smmu->usesIdentifyPort());
    EXPECT_EQ(r.smmu->fatals().find("howto_identify"), std::string::npos) << r.smmu->fatals();
}

TEST(SMMUv3Component, TransformIdentifiesFromTheAttributes) {
    struct Case {
        const char* howto;
        uint32_t masterId;
        uint64_t extendedId;
        bool nonSecure;
        unsigned streamId, substreamId;
    } cases[] = {
        {"StreamID=MasterID, SubstreamID=0, SSV=1, nSEC_SID=1", 0x77, 0, true, 0x77, 0},
        {"StreamID=MasterID, SubstreamID=0, SSV=1, SEC_SID=0", 0x78, 0, true, 0x78, 0},
        {"StreamID=MasterID, SubstreamID=0, nSSV=1, nSEC_SID=1", 0x79, 0, true, 0x79, 0xFFFFFFFFu},
        // The PCIe packing: bit 63 Secure, bit 62 SSV, SubstreamID 51:32, StreamID 31:0.
        {"StreamID=ExtendedID[31:0], SubstreamID=ExtendedID[51:32], SSV=ExtendedID[62], SEC_SID=ExtendedID[63]", 0,
         (uint64_t(1) << 63) | (uint64_t(1) << 62) | (uint64_t(0x12345) << 32) | 0x42, false, 0x42, 0x12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.howto);
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, withHowto(c.howto));
        smmu.keepMessages(true);
        smmu.controlInit();
        ASSERT_EQ(smmu.fatals(), "");
        pv::TransactionAttributes a;
        a.masterId = c.masterId;
        a.extraWord = c.extendedId;
        bool ns = !c.nonSecure;
        unsigned sid = 0, ssid = 0;
        smmu.identifyStream(5, &a, &ns, &sid, &ssid);
        EXPECT_EQ(ns, c.nonSecure);
        EXPECT_EQ(sid, c.streamId);
        EXPECT_EQ(ssid, c.substreamId);
    }
}

} // namespace

namespace {

// A scheduler for the SMMU, so that it has its work fibers.
struct Scheduled {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
};

// Event sequences on a fresh component, with and without work fibers: R the reset behaviour, A
// and D reset_in asserted and released, T an upstream write, V a DVM message from below port 0
// (their outcomes recorded).
TEST(SMMUv3Component, ResetSequences) {
    using S = SMMUv3WRX::SMMUv3WRX_t::reset_state_t;
    struct Case {
        const char* events;
        unsigned mode;
        S state;
        const char* outcomes;  // one letter per T: o ok, f failed; G as below
    } cases[] = {
        {"RT", 0, S::running, "o"},
        {"R", 1, S::released, ""},
        {"RT", 1, S::running, "o"},
        {"T", 0, S::unusable, "f"},
        {"TRT", 0, S::unusable, "ff"},
        {"ART", 0, S::in_reset, "f"},
        {"ARDT", 0, S::running, "o"},
        {"RATDT", 0, S::running, "fo"},
        {"RAD", 1, S::released, ""},
        // DVM maintenance while held in reset cannot be ordered against the reset: it is
        // answered (refused on the walk port), and the SMMU is unusable from then on, also after
        // the release.
        {"RAVDT", 0, S::unusable, "of"},
        {"RAWDT", 0, S::unusable, "ff"},
        {"RVT", 0, S::running, "fo"},
        // Before the first reset it is accepted untouched, and the SMMU is unusable from then on;
        // the walk port refuses it instead.
        {"VRT", 0, S::unusable, "of"},
        {"WRT", 0, S::unusable, "ff"},
        // reset_in driven before the first reset waits for the release: a transaction in
        // between finds the SMMU not started, and the release then holds it in reset.
        {"ATRT", 0, S::unusable, "ff"},
        {"ARGT", 0, S::in_reset, "af"},
        {"ADRG", 0, S::running, "o"},
        // An unusable SMMU ignores reset_in: its registers answer as unusable, not as held.
        {"GAG", 0, S::unusable, "uu"},
        // The reset behaviour releases the SMMU even while reset_in still holds it; its accesses
        // are still aborted as held, and the release of reset_in changes nothing more.
        {"RARG", 0, S::running, "a"},
        {"RAR", 1, S::released, ""},
        {"RARDT", 0, S::running, "o"},
    };
    for (bool fibers : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.events) + " mode " + std::to_string(c.mode) + (fibers ? " with fibers" : ""));
        mfw::Params p = parameters(true);
        p["behaviour_of_sampled_at_reset_signals"] = std::to_string(c.mode);
        std::unique_ptr<Scheduled> scheduler(fibers ? new Scheduled : nullptr);
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        std::unique_ptr<pv::BusMaster> walks{new pv::BusMaster("top.walks", nullptr)};
        std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", scheduler ? &scheduler->ctx : nullptr, p);
        smmu.keepMessages(true);
        ASSERT_EQ(smmu.workFibers() != nullptr, fibers);
        dev->pvbus_m.connectTo(smmu.pvbus_s[0]);
        cpu->pvbus_m.connectTo(smmu.pvbus_control_s);
        pv::TransactionGenerator* sw = cpu->control.createTransactionGenerator();
        smmu.pvbus_m[0].connectTo(ram->pvbus_s);
        smmu.controlInit();
        pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
        std::string outcomes;
        for (const char* e = c.events; *e; ++e) {
            switch (*e) {
            case 'R': smmu.controlReset(0); break;
            case 'A': smmu.reset_in_changed(mfw::Signal::Set); break;
            case 'D': smmu.reset_in_changed(mfw::Signal::Clear); break;
            case 'T': outcomes += g->write32(0x100, 1) ? 'o' : 'f'; break;
            case 'V': outcomes += smmu.handle_upstream_dvm_message(0, nullptr) == DVM::ok ? 'o' : 'f'; break;
            case 'W': outcomes += smmu.handleDVMMessage(0, nullptr) ? 'o' : 'f'; break;
            case 'G': {  // a register read: o answered, a aborted as held in reset, u refused otherwise
                uint32_t v = 0;
                const std::size_t warned = smmu.warnings().size();
                const bool ok = sw->read32(0x0, &v);
                const bool held = smmu.warnings().find("Read transaction received at register file port whilst in reset.",
                                                       warned) != std::string::npos;
                outcomes += ok ? 'o' : held ? 'a' : 'u';
                break;
            }
            }
        }
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(smmu.state(), c.state);
    }
}

// A reset of the SMMU that comes while an upstream access is below it (here from the device the
// access reached) resets its translation units, with or without work fibers: the master hears
// that a reset overtook its access, and the next one takes a fresh route.
TEST(SMMUv3Component, AResetDuringAnUpstreamAccessResetsTheTranslationUnits) {
    for (bool fibers : {false, true})
    for (bool by_reset_in : {false, true}) {
        SCOPED_TRACE(std::string(by_reset_in ? "reset_in" : "the reset behaviour") + (fibers ? " with fibers" : ""));
        std::unique_ptr<Scheduled> scheduler(fibers ? new Scheduled : nullptr);
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.resetter", nullptr, 0x1000, 3)};
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", scheduler ? &scheduler->ctx : nullptr, parameters(false));
        smmu.keepMessages(true);
        ASSERT_EQ(smmu.workFibers() != nullptr, fibers);
        Quorvel_Top_NMS::PVDevice_93 device;
        unsigned writes = 0;
        bool reset_next = false;
        auto done = [] { return pv::Tx_Result(pv::Tx_Result::OK); };
        device.read.bindFunction([&](pv::ReadTransaction) { return done(); });
        device.debugRead.bindFunction([&](pv::ReadTransaction) { return done(); });
        device.write.bindFunction([&](pv::WriteTransaction) {
            ++writes;
            if (reset_next) {
                reset_next = false;
                if (by_reset_in)
                    smmu.reset_in_changed(mfw::Signal::Set);
                else
                    smmu.controlReset(0);
            }
            return done();
        });
        ASSERT_TRUE(slave->device.connectTo(device));
        dev->pvbus_m.connectTo(smmu.pvbus_s[0]);
        smmu.pvbus_m[0].connectTo(slave->pvbus_s);
        smmu.controlInit();
        smmu.controlReset(0);
        pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
        EXPECT_TRUE(g->write32(0x10, 1)) << "the route is made";
        reset_next = true;
        EXPECT_FALSE(g->write32(0x10, 2)) << "overtaken by the reset";
        EXPECT_EQ(writes, 2u);
        if (by_reset_in) {
            EXPECT_FALSE(g->write32(0x10, 3)) << "held in reset";
            smmu.reset_in_changed(mfw::Signal::Clear);
        }
        EXPECT_TRUE(g->write32(0x10, 4));
        EXPECT_EQ(writes, 3u);
        EXPECT_EQ(smmu.state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::running);
    }
}

// What an upstream master is answered when the SMMU cannot take its access: RESET_OCCURRED
// before the first reset and once unusable, ABORT while reset_in holds it.
TEST(SMMUv3Component, UpstreamAccessesRefusedByTheResetStateCarryTheirResult) {
    struct Case {
        const char* what;
        bool reset_first, hold_in_reset;
        uint8_t status;
    } const cases[] = {
        {"before the first reset", false, false, pv::Tx_Result::RESET_OCCURRED},
        {"held in reset", true, true, pv::Tx_Result::ABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, parameters(false));
        smmu.keepMessages(true);
        dev->pvbus_m.connectTo(smmu.pvbus_s[0]);
        smmu.pvbus_m[0].connectTo(ram->pvbus_s);
        smmu.controlInit();
        if (c.reset_first) smmu.controlReset(0);
        if (c.hold_in_reset) smmu.reset_in_changed(mfw::Signal::Set);
        pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
        for (bool is_read : {true, false}) {
            uint32_t data = 0;
            uint8_t status = 0xEE;
            const bool ok = is_read ? g->read(0x100, 2, &data, false, &status) : g->write(0x100, 2, &data, false, &status);
            EXPECT_FALSE(ok) << (is_read ? "read" : "write");
            EXPECT_EQ(unsigned(status), unsigned(c.status)) << (is_read ? "read" : "write");
        }
    }
}

TEST(SMMUv3Component, ResetWithoutAClockIsReported) {
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, parameters(true));
    smmu.keepMessages(true);
    smmu.controlInit();
    smmu.controlReset(0);
    EXPECT_NE(smmu.fatals().find("top.smmu: The SMMU requires the clk_in pin to be connected."), std::string::npos);
}

} // namespace

namespace {

TEST(SMMUv3Component, AttributeTransformsAreReadAtReset) {
    struct Case {
        const char* name;
        const char* parameter;
        const char* text;
        bool checks;
        const char* fatal;  // "" for none
        bool armed;
    } cases[] = {
        {"defaults with checks", "tw_qs_attribute_transform", "", true, "", true},
        {"defaults without checks", "tw_qs_attribute_transform", "", false, "", false},
        {"no output transform", "output_attribute_transform", "none", true, "", false},
        // An empty MSI or MPAM transform leaves the output's decision alone.
        {"no MSI transform", "msi_attribute_transform", "none", true, "", true},
        {"no MPAM transform", "mpam_attribute_transform", "", true, "", true},
        {"output without DeviceID", "output_attribute_transform", "ExtendedID[31:0]=StreamID", true, "", false},
        {"bad output", "output_attribute_transform", "ExtendedID[31:0]=Nothing", true,
         "Error during parsing parameter output_attribute_transform.", false},
        {"bad table-walk transform", "tw_qs_attribute_transform", "UserFlags=", true,
         "Error during parsing parameter tw_qs_attribute_transform.", true},
        {"MPAM clashes with MSI", "mpam_attribute_transform", "ExtendedID[15:0]=MPAM_PARTID", true,
         "However, this conflicts with some/all bits set by other transforms:-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mfw::Params p = parameters(true);
        p[c.parameter] = c.text;
        p["enable_device_id_checks"] = c.checks ? "true" : "false";
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        smmu.controlInit();
        smmu.controlReset(0);
        const std::string f = smmu.fatals();
        if (*c.fatal)
            EXPECT_NE(f.find(c.fatal), std::string::npos) << f;
        else
            EXPECT_EQ(f.find("transform"), std::string::npos) << f;
        EXPECT_EQ(smmu.transforms().device_id_check_armed, c.armed);
        // The transforms are the default provider's, which holds the parameters the model took.
        const SMMUv3WRX::default_smmuv3_arch_features_t& provider = smmu.default_features();
        EXPECT_EQ(&provider.transforms, &smmu.transforms());
        EXPECT_EQ(&provider.owner, &smmu);
        EXPECT_EQ(provider.SMMU_IDR1, smmu.model().features().SMMU_IDR1);
        EXPECT_EQ(provider.SMMU_S_IDR1, smmu.model().features().SMMU_S_IDR1);
        EXPECT_EQ(provider.pmu_model, smmu.pmu());
    }
}

TEST(SMMUv3Component, AgbpaWidthRisesForHwattrKind0) {
    struct Case {
        uint32_t width;
        const char* tw_qs;
        const char* output;
        uint32_t expected;
    } cases[] = {
        {2, "", "ExtendedID[31:0]=DeviceID", 2},
        {2, "UserFlags[3:0]=HWATTR_KIND_0", "ExtendedID[31:0]=DeviceID", 4},
        {5, "UserFlags[3:0]=HWATTR_KIND_0", "ExtendedID[31:0]=DeviceID", 5},
        {2, "UserFlags[3:0]=HWATTR_KIND_0", "ExtendedID[31:0]=Nothing", 2},
    };
    for (const Case& c : cases) {
        mfw::Params p = parameters(true);
        p["width_of_agbpa_impdef"] = std::to_string(c.width);
        p["tw_qs_attribute_transform"] = c.tw_qs;
        p["output_attribute_transform"] = c.output;
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        EXPECT_EQ(smmu.agbpaImpdefWidth(), c.expected) << c.width << " " << c.tw_qs << " " << c.output;
    }
}

} // namespace

namespace {

// MSIs leave on the walk and queue master (merged into pvbus_m[0] here); the value-only
// interrupt operations reach connected value ports only.
TEST(SMMUv3Component, MsiWritesAndValueOnlyInterrupts) {
    Rig r(false);
    pv::TransactionAttributes a;
    a.setBit(pv::TransactionAttributes::NON_SECURE, true);
    EXPECT_TRUE(r.smmu->write_msi(0x12345678, 0x7000, a));
    EXPECT_EQ(r.ramRead(0x7000), 0x12345678u);
    EXPECT_FALSE(r.smmu->write_msi(1, kRam + 0x100, a)) << "no slave decodes it";

    mfw::ValuePort pmcg_s, ras_cri;
    std::vector<std::string> seen;
    pmcg_s.setValue.bindFunction([&](unsigned v) { seen.push_back("pmcg_s:" + std::to_string(v)); });
    ras_cri.setValue.bindFunction([&](unsigned v) { seen.push_back("ras_cri:" + std::to_string(v)); });
    ASSERT_TRUE(pmcg_s.connectTo(r.smmu->irq_value_out[0]));
    ASSERT_TRUE(ras_cri.connectTo(r.smmu->irq_value_out[4]));
    r.smmu->set_pmcg_interrupt_value_only(7, 1);
    r.smmu->set_pmcg_interrupt_value_only(8, 2);  // not connected
    r.smmu->set_pmcg_interrupt_value_only(9, 3);  // not a PMCG kind
    r.smmu->set_ras_interrupt_value_only(11, 4);
    r.smmu->set_ras_interrupt_value_only(7, 5);   // not a RAS kind
    EXPECT_EQ(seen, (std::vector<std::string>{"pmcg_s:1", "ras_cri:4"}));
    // The value operations give the value, then pulse the world's wire.
    Quorvel_Top_NMS::Signal_93 wire;
    wire.setValue.bindFunction([&](mfw::Signal::State s) { seen.push_back(s == mfw::Signal::Set ? "s+" : "s-"); });
    ASSERT_TRUE(wire.connectTo(r.smmu->irq_out[7]));
    seen.clear();
    EXPECT_TRUE(r.smmu->set_pmcg_interrupt_value(7, 6));
    EXPECT_EQ(seen, (std::vector<std::string>{"pmcg_s:6", "s+", "s-"}));
}

} // namespace

namespace {

// The register window is as big as size_of_register_file says: 0 leaves the offsets as the
// port gives them, a smaller power of two wraps sooner, and a size that is no power of two is
// the model's to refuse.
TEST(SMMUv3Component, TheRegisterWindowIsTheSizeOfTheRegisterFile) {
    struct Case {
        uint64_t size;
        uint64_t alias;  // an address that reads as SMMU_IDR0, 0 for none
        uint64_t apart;  // an address that does not
        bool refused;
    } cases[] = {
        {0x100000, 0x100000, 0x1000, false},
        {0x200000, 0x200000, 0x100000, false},
        {0x1000, 0x1000, 0, false},
        {0, 0, 0x100000, false},
        {0x30000, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size_of_register_file " + std::to_string(c.size));
        Rig r(false, 0, {{"size_of_register_file", std::to_string(c.size)}});
        const std::string errors = r.smmu->errors();
        EXPECT_EQ(errors.find("is not a power of two or zero.") != std::string::npos, c.refused) << errors;
        if (c.refused) {
            EXPECT_EQ(r.smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
            continue;
        }
        const uint32_t idr0 = r.reg(0x0);
        ASSERT_NE(idr0, 0u);
        if (c.alias) {
            EXPECT_EQ(r.reg(uint32_t(c.alias)), idr0);
        }
        if (c.apart) {
            EXPECT_NE(r.reg(uint32_t(c.apart)), idr0);
        }
    }
}

TEST(SMMUv3Component, PmuAndRasSchemesFromTheirTexts) {
    struct Case {
        const char* pmu;
        const char* ras;
        unsigned ports;
        const char* pmu_scheme;
        const char* ras_scheme;
        const char* complaint;  // a line the fatal report holds, "" for none
    } cases[] = {
        {"", "", 2, "", "", ""},
        {"distributed-0", "tlu-170", 63, "distributed-0", "tlu170", ""},
        {"distributed-1/opt", "tlu170", 2, "distributed-1/opt", "tlu170", ""},
        {"distributed-2", "", 2, "", "", "Failed to recognise 'pmu' parameter's value : distributed-2\n"},
        {"distributed-0", "", 64, "", "", "PMU scheme 'distributed-0' cannot cope with more than 63 ports.\n"},
        {"", "TLU170", 2, "", "", "Failed to recognise 'ras' parameter's value : TLU170\n"},
    };
    for (const Case& c : cases) {
        mfw::Params p = parameters(false);
        p["pmu"] = c.pmu;
        p["ras"] = c.ras;
        p["number_of_ports"] = std::to_string(c.ports);
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        EXPECT_EQ(smmu.pmuScheme(), c.pmu_scheme) << c.pmu;
        EXPECT_EQ(smmu.rasScheme(), c.ras_scheme) << c.ras;
        // Collected while it is built, reported as fatal by the first reset.
        EXPECT_EQ(smmu.fatals(), "");
        smmu.controlInit();
        smmu.controlReset(0);
        const std::string f = smmu.fatals();
        EXPECT_EQ(smmu.errors().find("parameter's value"), std::string::npos) << smmu.errors();
        if (*c.complaint) {
            EXPECT_NE(f.find(std::string("top.smmu: ") + c.complaint), std::string::npos) << f;
        } else {
            EXPECT_EQ(f.find("parameter's value"), std::string::npos) << f;
            EXPECT_EQ(f.find("cannot cope"), std::string::npos) << f;
        }
        EXPECT_EQ(smmu.pmuPlacement() != nullptr, *c.pmu_scheme != 0) << c.pmu;
    }
    // Groups beyond the register file fail the identification check: the report names their
    // pages after the identification rules' messages, and the configuration is unusable.
    {
        mfw::Params q = parameters(false);
        q["pmu"] = "distributed-0";
        q["size_of_register_file"] = std::to_string(0x40000);
        SMMUv3WRX::SMMUv3WRX_t small("top.small", nullptr, q);
        small.keepMessages(true);
        small.controlInit();
        const std::string report = small.errors();
        EXPECT_EQ(report.find("Illegal configuration give to the model:-\n"), 0u) << report;
        EXPECT_NE(report.find("   size_of_register_file : 0x0000000000040000\nDetected errors are:-\n"
                              "The parameter size_of_register_file is 262144, however one or more\n"
                              "Performance Monitor Counter Groups have registers that lie outside this size:-\n"
                              "    PMCG1 page 0 [0x0000000000042000, 0x0000000000042fff]\n"),
                  std::string::npos)
            << report;
        EXPECT_EQ(small.state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
    }
    // An option list with an error still builds the groups; its messages are fatal at the
    // first reset (their text is in messages_test).
    mfw::Params p = parameters(false);
    p["pmu"] = "distributed-1/msi=2";
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
    smmu.keepMessages(true);
    EXPECT_NE(smmu.pmuPlacement(), nullptr);
    smmu.controlInit();
    smmu.controlReset(0);
    EXPECT_NE(smmu.fatals().find("top.smmu: Parsing parameter 'pmu' failed:-\n"), std::string::npos) << smmu.fatals();
    EXPECT_EQ(smmu.errors().find("Parsing parameter"), std::string::npos) << smmu.errors();
}

} // namespace

#include "pv/ats_message.h"
#include "pv/pcie_service.h"
#include "vp_testing/trace_listener.h"

namespace {

// ATC invalidations and page-group responses reach the device of their StreamID through
// pvbus_id_routed_m; the device's answer sets the completion code.
TEST(SMMUv3Component, AtcInvalidationsAndPriResponsesGoToTheirStream) {
    struct Case {
        const char* what;
        bool device;
        int how;  // 0 consume with success, 1 consume with the timeout flag, 2 leave it
        uint64_t address;
        uint32_t log2;
        uint64_t sent_address;
        uint32_t code;
    } cases[] = {
        {"success", true, 0, 0x12345, 12, 0x12000, 0},
        {"whole space", true, 0, 0x12345, 64, 0, 0},
        {"timeout", true, 1, 0x5000, 12, 0x5000, 2},
        {"nobody takes it", true, 2, 0x5000, 12, 0x5000, 1},
        {"no device", false, 0, 0x5000, 12, 0x5000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(false);
        std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("top.ep", nullptr, 0x100000, 3)};
        Quorvel_Top_NMS::PVDevice_93 port;
        std::vector<uint64_t> seen;  // device address, message address
        std::vector<uint32_t> prgs;
        port.read.bindFunction([&](pv::ReadTransaction t) {
            auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
            if (!m || c.how == 2) return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
            m->consumed = true;
            if (m->kind == pv::ats_message::atc_invalidate) {
                auto* q = static_cast<pv::ATCInvalidate*>(m->payload);
                seen.push_back(t.getAddress());
                seen.push_back(q->address);
                q->response = 0;
                q->response2 = c.how == 1 ? 1 : 0;
            } else if (m->kind == pv::ats_message::prg_response) {
                prgs.push_back(static_cast<pv::PRIResponse*>(m->payload)->index);
            }
            return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        });
        port.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        if (c.device) {
            pv::slave_config_t serves;  // service requests reach the device
            serves.setFlag4();
            dev->configure(&serves);
            ASSERT_TRUE(dev->device.connectTo(port));
            ASSERT_TRUE(r.smmu->pvbus_id_routed_m.connectTo(dev->pvbus_s));
        }
        vp_testing::TraceListener ends, returns;
        r.smmu->atc_inv_end_trace.defineFields();
        r.smmu->priq_resp_fake_return_trace.defineFields();
        ends.listen(r.smmu->atc_inv_end_trace);
        returns.listen(r.smmu->priq_resp_fake_return_trace);
        SMMUv3WRX::atc_invalidation_request q;
        q.handle = 77;
        q.address = c.address;
        q.log2_size = c.log2;
        q.stream_id = 3;
        uint32_t code = 99;
        q.completed = [&](uint64_t h, uint32_t k) {
            EXPECT_EQ(h, 77u);
            code = k;
        };
        r.smmu->atc_invalidate(q);
        EXPECT_EQ(code, c.code);
        ASSERT_EQ(ends.events.size(), 1u);
        EXPECT_EQ(ends.events[0][5], std::to_string(c.code));
        if (c.device && c.how != 2) {
            EXPECT_EQ(seen, (std::vector<uint64_t>{0x3000, c.sent_address}));
        }

        SMMUv3WRX::pri_response_record p;
        p.stream_id = 3;
        p.prg_index = 9;
        bool sent = false;
        p.sent = [&](uint64_t) { sent = true; };
        vp_testing::TraceListener debug;
        r.smmu->debugMessages().defineFields();
        debug.listen(r.smmu->debugMessages());
        r.smmu->priq_response(p);
        EXPECT_TRUE(sent);
        ASSERT_EQ(returns.events.size(), 1u);
        const bool delivered = c.device && c.how != 2;
        // An undelivered response is told on the debug source at once, not at a later flush.
        const std::vector<std::string> undelivered{"PRI Response sent but nothing in the model received it."};
        EXPECT_EQ(std::count(debug.events.begin(), debug.events.end(), undelivered), delivered ? 0 : 1);
        EXPECT_EQ(returns.events[0][3], delivered ? "0" : "1");
        if (delivered) {
            EXPECT_EQ(prgs, std::vector<uint32_t>{9});
        }
    }
}

// An endpoint behind the SMMU's ID-routed master: each ATC invalidation it is sent is handed to
// `heard` (the request and its address), which sets the answer.
struct AtcEndpoint {
    std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("top.ep", nullptr, 0x100000, 3)};
    Quorvel_Top_NMS::PVDevice_93 port;
    bool attached = false;
    AtcEndpoint(Rig& r, std::function<void(pv::ATCInvalidate&, uint64_t)> heard) {
        port.read.bindFunction([heard](pv::ReadTransaction t) {
            auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
            if (m && m->kind == pv::ats_message::atc_invalidate) {
                m->consumed = true;
                heard(*static_cast<pv::ATCInvalidate*>(m->payload), t.getAddress());
            }
            return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        });
        port.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        pv::slave_config_t serves;
        serves.setFlag4();
        dev->configure(&serves);
        attached = dev->device.connectTo(port) && r.smmu->pvbus_id_routed_m.connectTo(dev->pvbus_s);
    }
};

// An ATC invalidation that times out fails the CMD_SYNC after it with CERROR_ATC_INV_SYNC: CONS
// stays on the CMD_SYNC and SMMU_GERROR.CMDQ_ERR is raised; a successful one lets it complete.
// With SMMUEN 0 nothing is sent and the CMD_SYNC completes.
TEST(SMMUv3Component, AnAtcInvalidationTimeoutFailsTheCmdSyncAfterIt) {
    const struct {
        const char* what;
        bool timeout;
        uint32_t smmuen;
    } rows[] = {{"success", false, 1}, {"timeout", true, 1}, {"SMMUEN 0", true, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bool timeout = row.timeout && row.smmuen;
        const uint32_t idr0 =
            (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24) | (1u << 10);
        Rig r(false, 0, {{"SMMU_IDR0", std::to_string(idr0)}});
        unsigned invalidations = 0;
        AtcEndpoint ep(r, [&](pv::ATCInvalidate& q, uint64_t) {
            q.response = 0;
            q.response2 = row.timeout ? 1 : 0;
            ++invalidations;
        });
        ASSERT_TRUE(ep.attached);
        constexpr uint64_t kCmdq = 0x8000;
        r.put(kStreamTable + 64 * 3, 1 | (4ull << 1));  // bypass
        r.put(kCmdq, 0x40 | (3ull << 32));               // CMD_ATC_INV, StreamID 3
        r.put(kCmdq + 8, 0);
        r.put(kCmdq + 16, 0x46);  // CMD_SYNC, SIG_NONE
        r.put(kCmdq + 24, 0);
        r.reg(0x80, uint32_t(kStreamTable));
        r.reg(0x84, 0);
        r.reg(0x88, 4);
        r.reg(0x90, uint32_t(kCmdq | 4));  // SMMU_CMDQ_BASE, 16 entries
        r.reg(0x94, 0);
        r.reg(0x98, 0);
        r.reg(0x9C, 0);
        r.reg(0x20, row.smmuen | 8);  // SMMUEN, CMDQEN
        r.reg(0x98, 2);               // SMMU_CMDQ_PROD
        EXPECT_EQ(invalidations, row.smmuen);
        const uint32_t cons = r.reg(0x9C), gerror = r.reg(0x60), gerrorn = r.reg(0x64);
        EXPECT_EQ((cons >> 24) & 0x7F, timeout ? 3u : 0u) << "SMMU_CMDQ_CONS.ERR";
        EXPECT_EQ(cons & 0x1F, timeout ? 1u : 2u) << "SMMU_CMDQ_CONS.RD";
        EXPECT_EQ((gerror ^ gerrorn) & 1, timeout ? 1u : 0u) << "SMMU_GERROR.CMDQ_ERR";
    }
}


// CMD_ATC_INV from software's queue reaches the endpoint of its StreamID as the ATC invalidation
// the command asks for: the address aligned to the span of its Size, the PASID only with SSV, G
// only with a PASID. Size 52 spans the whole address space.
TEST(SMMUv3Component, AtcInvalidationCommandsReachTheEndpointAsTheyAsk) {
    const struct {
        const char* what;
        uint64_t w0, w1;
        uint64_t address;
        uint32_t substream, log2, flags;
    } rows[] = {
        {"one page", 0, 0x12345000, 0x12345000, 0xFFFFFFFFu, 12, 0},
        {"a PASID, global, 64 KiB", (1u << 11) | (1u << 9) | (0x42u << 12), 0x12345000 | 4, 0x12340000, 0x42, 16, 1},
        {"G without a PASID", 1u << 9, 0x7000 | 1, 0x6000, 0xFFFFFFFFu, 13, 0},
        {"the whole space", 0, 0x12345000 | 52, 0, 0xFFFFFFFFu, 64, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t idr0 =
            (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24) | (1u << 10);
        Rig r(false, 0, {{"SMMU_IDR0", std::to_string(idr0)}});
        std::vector<pv::ATCInvalidate> seen;
        std::vector<uint64_t> at;
        AtcEndpoint ep(r, [&](pv::ATCInvalidate& q, uint64_t address) {
            seen.push_back(q);
            at.push_back(address);
            q.response = 0;
            q.response2 = 0;
        });
        ASSERT_TRUE(ep.attached);
        constexpr uint64_t kCmdq = 0x8000;
        r.put(kStreamTable + 64 * 3, 1 | (4ull << 1));
        r.put(kCmdq, 0x40 | row.w0 | (3ull << 32));  // CMD_ATC_INV, StreamID 3
        r.put(kCmdq + 8, row.w1);
        r.put(kCmdq + 16, 0x46);  // CMD_SYNC
        r.put(kCmdq + 24, 0);
        r.reg(0x80, uint32_t(kStreamTable));
        r.reg(0x84, 0);
        r.reg(0x88, 4);
        r.reg(0x90, uint32_t(kCmdq | 4));
        r.reg(0x94, 0);
        r.reg(0x98, 0);
        r.reg(0x9C, 0);
        r.reg(0x20, 1 | 8);
        r.reg(0x98, 2);
        EXPECT_EQ(r.reg(0x9C) & 0x1F, 2u) << r.smmu->errors();
        ASSERT_EQ(seen.size(), 1u) << r.smmu->warnings();
        EXPECT_EQ(at[0], 3u * 4096) << "the endpoint of StreamID 3";
        EXPECT_EQ(seen[0].address, row.address);
        EXPECT_EQ(seen[0].substreamId, row.substream);
        EXPECT_EQ(seen[0].rangeSizeLog2, row.log2);
        EXPECT_EQ(seen[0].flags, row.flags);
    }
}

} // namespace

#include "pv/random_context_generator.h"

namespace {

// ATS translation requests and page requests from a device behind pvbus_s[0] reach the
// service target when SMMU_IDR0 offers ATS and PRI, and are reported otherwise.
TEST(SMMUv3Component, ServiceRequestsFromUpstream) {
    struct target_t : SMMUv3WRX::service_target_if {
        std::vector<std::string> seen;
        bool ats_translation_request(unsigned port, bool ns, uint32_t attributes, uint32_t sid, uint32_t ssid,
                                     void*) override {
            seen.push_back("ats p" + std::to_string(port) + " ns" + std::to_string(ns) + " sid" +
                           std::to_string(sid) + " ssid" + std::to_string(ssid) + " a" + std::to_string(attributes));
            return true;
        }
        bool page_request(unsigned port, bool, uint32_t sid, uint32_t, void*) override {
            seen.push_back("pri p" + std::to_string(port) + " sid" + std::to_string(sid));
            return true;
        }
    };
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "offered" : "not offered");
        mfw::Params p = parameters(false);
        if (offered) p["SMMU_IDR0"] = std::to_string(std::stoul(p["SMMU_IDR0"]) | (1u << 10) | (1u << 16));
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        ASSERT_TRUE(dev->pvbus_m.connectTo(smmu.pvbus_s[0]));
        Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
        id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                    unsigned* ssid) {
            *ns = true;
            *sid = 3;
            *ssid = 0x100000;
        });
        ASSERT_TRUE(smmu.identify.connectTo(id));
        target_t target;
        smmu.set_service_target(&target);
        // The SEV input edits SMMU_IDR0 at the reset; the description shows the edited word.
        Quorvel_Top_NMS::Signal_93 sev;
        ASSERT_TRUE(sev.connectTo(smmu.conf_in[0]));
        sev.setValue(mfw::Signal::Set);
        smmu.controlInit();
        smmu.controlReset(0);
        pv::RandomContextTransactionGenerator* g = dev->control.createRandomContextTransactionGenerator();
        ASSERT_NE(g, nullptr);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        a.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::ATSTranslationRequest ats(0x40000000, 1, false);
        pv::ats_message m1(pv::ats_message::ats_translation, &ats);
        g->sendServiceRequest(sizeof m1, &m1, &a, 0x40000000, nullptr);
        // The report's lines are errors of the component as the request arrives: the last one
        // is the description.
        EXPECT_EQ(smmu.lastErrors().rfind("    SMMU_IDR0:[ ", 0), offered ? std::string::npos : 0u)
            << smmu.lastErrors();
        pv::PRIRequest pri(0x40001000, 1, true, true, false);
        pv::ats_message m2(pv::ats_message::page_request, &pri);
        g->sendServiceRequest(sizeof m2, &m2, &a, 0x40001000, nullptr);
        EXPECT_EQ(m1.consumed, offered);
        EXPECT_TRUE(m2.consumed) << "a page request is taken either way";
        if (offered) {
            EXPECT_EQ(target.seen, (std::vector<std::string>{"ats p0 ns1 sid3 ssid1048576 a2048", "pri p0 sid3"}));
            EXPECT_EQ(smmu.errors(), "");
        } else {
            EXPECT_TRUE(target.seen.empty());
            const std::string e = smmu.errors();
            EXPECT_NE(e.find("Received an ATS request from ns-sid:3 ssid:noneBut the SMMU has been configured not "
                             "to support ATS:-\n    SMMU_IDR0:["),
                      std::string::npos)
                << e;
            EXPECT_NE(e.find("top.smmu: Received a PRI request from ns-sid:3 ssid:noneBut the SMMU has been "
                             "configured not to support PRI:-\n    SMMU_IDR0:[ "),
                      std::string::npos)
                << e;
            EXPECT_NE(e.find(" SEV:1 "), std::string::npos) << e;
            EXPECT_EQ(e.find(" SEV:0 "), std::string::npos) << e;
        }
        delete g;
    }
}

// A PCIe endpoint's translation cache asks the SMMU: the answer carries the page's permissions
// and attributes, the endpoint then sends translated accesses, and failures come back as the
// completion status (or as an item that grants nothing).
TEST(SMMUv3Component, AtsRequestsFromAnEndpointAreAnswered) {
    using fields = std::vector<std::string>;
    const std::string page = std::to_string(kPage);
    struct case_t {
        const char* what;
        uint64_t va;
        bool write;
        const char* setup;  // "", "sfm", "config 0", "stash"
        bool access_ok;
        // The reply traced: {RWX, translated address, size, inner, outer, shareability} on
        // success, else {failure, event}.
        fields reply;
    } const cases[] = {
        {"a read of a mapped page", kVa, false, "", true, {"6", page, "4096", "15", "15", "1"}},
        {"a write of a mapped page", kVa, true, "", true, {"6", page, "4096", "15", "15", "1"}},
        {"a 2 MiB block", 0x40400000, true, "", true, {"6", "0", "2097152", "15", "15", "1"}},
        {"a write of a read-only page", kVa + 0x1000, true, "", false,
         {"4", std::to_string(kPage + 0x1000), "4096", "15", "15", "1"}},
        {"an unmapped page grants nothing", kVa + 0x5000, false, "", false, {"0", "0", "4096", "0", "0", "0"}},
        {"stashing answers inner-shareable write-back", kVa, false, "stash", true, {"6", page, "4096", "15", "15", "1"}},
        {"Service Failure Mode", kVa, false, "sfm", false, {"4", "0"}},
        {"STE Config 0", kVa, false, "config 0", false, {"1", "0"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string setup = c.setup;
        mfw::Params extra;
        extra["SMMU_IDR0"] = std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (1u << 10));  // ATS
        if (setup == "stash") extra["imp_def_ats_attribute_stashing"] = "2";
        Rig r(false, 0, extra, true);
        r.tables();
        r.put(kStreamTable + 64 * 3 + 8, 1ull << 28);  // EATS: all stages
        if (setup == "config 0") r.put(kStreamTable + 64 * 3, 1);
        // A read-only page after kVa's, and a 2 MiB block at PA 0; with stashing kVa's page is
        // Device memory, outer shareable.
        r.put(kTtb + 0x3000 + 8 * 4, (kPage + 0x1000) | (1u << 10) | (3u << 8) | (1u << 7) | (1u << 6) | (1u << 2) | 3);
        r.put(kTtb + 0x2000 + 8 * 2, (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 1);
        if (setup == "stash") r.put(kTtb + 0x3000 + 8 * 3, kPage | (1u << 10) | (2u << 8) | (1u << 6) | 3);
        r.enable();
        if (setup == "sfm") r.smmu->model().enter_service_failure_mode();
        // Without a debug object nothing has defined the sources' fields.
        smmuv3::smmuv3_arch_model_t& m = r.smmu->model();
        m.ats_initial_trace().defineFields();
        m.ats_reply_success_trace().defineFields();
        m.ats_reply_failure_trace().defineFields();
        vp_testing::TraceListener initial, success, failure;
        initial.listen(m.ats_initial_trace());
        success.listen(m.ats_reply_success_trace());
        failure.listen(m.ats_reply_failure_trace());
        const uint64_t offset = 0x24;
        uint32_t v = 0;
        const bool ok = c.write ? r.dev->write32(c.va + offset, 0x5A5A0001) : r.dev->read32(c.va + offset, &v);
        EXPECT_EQ(ok, c.access_ok) << r.smmu->errors();
        ASSERT_EQ(initial.events.size(), 1u);
        ASSERT_EQ(initial.events[0].size(), 9u);
        // tbu, ns, streamid, substreamid, the address cut to the translation unit, replies, NW
        EXPECT_EQ(fields(initial.events[0].begin(), initial.events[0].begin() + 7),
                  (fields{"0", "1", "3", "4294967295", std::to_string(c.va), "1", c.write ? "0" : "1"}));
        if (c.reply.size() == 6) {
            ASSERT_EQ(success.events.size(), 1u);
            EXPECT_TRUE(failure.events.empty());
            const fields& e = success.events[0];
            ASSERT_EQ(e.size(), 13u);
            EXPECT_EQ(fields({e[3], e[5], e[6], e[7], e[8], e[9]}), c.reply);
        } else {
            EXPECT_TRUE(success.events.empty());
            ASSERT_EQ(failure.events.size(), 1u);
            EXPECT_EQ(fields(failure.events[0].begin(), failure.events[0].begin() + 2), c.reply);
        }
        if (c.access_ok && c.write) {
            const uint64_t pa = c.reply[2] == "2097152" ? (c.va & 0x1FFFFF) : kPage;
            EXPECT_EQ(r.ramRead(pa + offset), 0x5A5A0001u);
        }
        if (c.access_ok) {
            // The endpoint keeps the translation: a second access asks nothing more.
            ASSERT_TRUE(r.dev->read32(c.va + offset, &v));
            EXPECT_EQ(initial.events.size(), 1u);
        }
    }
}

// The answer names the SMMU that gave it and the translation, also when it fails: the requester
// prints both with the reply.
TEST(SMMUv3Component, AtsRepliesNameTheirSmmuAndTranslation) {
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "a mapped page" : "Service Failure Mode");
        mfw::Params extra;
        extra["SMMU_IDR0"] = std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (1u << 10));  // ATS
        Rig r(false, 0, extra);
        r.tables();
        r.put(kStreamTable + 64 * 3 + 8, 1ull << 28);  // EATS: all stages
        r.enable();
        if (!mapped) r.smmu->model().enter_service_failure_mode();
        std::unique_ptr<pv::RandomContextTransactionGenerator> g{
            r.device->control.createRandomContextTransactionGenerator()};
        ASSERT_NE(g, nullptr);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        a.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::ATSTranslationRequest ats(kVa, 1, true);
        pv::ats_message m(pv::ats_message::ats_translation, &ats);
        g->sendServiceRequest(sizeof m, &m, &a, kVa, nullptr);
        ASSERT_TRUE(m.consumed);
        ASSERT_EQ(ats.status, mapped ? 0u : 4u) << r.smmu->errors();
        const std::string identity = r.smmu->model().identity();
        ASSERT_NE(ats.servicerId, nullptr);
        EXPECT_EQ(std::string(ats.servicerId), identity);
        EXPECT_NE(ats.servicerPayload[0], 0u) << "the translation's id";
        if (mapped) {
            std::ostringstream os;
            os << ats;
            EXPECT_NE(os.str().find("NW-" + identity + "-size:"), std::string::npos) << os.str();
        }
    }
}

} // namespace

namespace {

// DeviceIDs of translated transactions against the 32-bit range and the SMMU's own MSI
// DeviceID: the configuration check at reset, then one-shot warnings on live transactions.
TEST(SMMUv3Component, DeviceIdChecks) {
    struct Case {
        const char* what;
        const char* base;
        const char* msi_id;
        const char* enable;
        const char* idr0_msi;  // SMMU_IDR0 with or without MSIs
        const char* at_reset;  // text the reset warns with, "" for none
        const char* first;     // text the first translated access warns with, "" for none
    } cases[] = {
        {"overflow", "4294967294", "0", "true", "msi", "and therefore overflows the 32 bit DeviceID.\n", ": SMMU parameter:-\n    translated_device_id_base = 0xfffffffe\n"
                                                            "combined with StreamID of an incoming transaction:-\n"
                                                            "    StreamID                  = 0x00000003\nOverflows the 32 bit DeviceID.\n"},
        {"checks off", "4294967294", "0", "false", "msi", "", ""},
        {"collision", "0", "3", "true", "msi", "which overlaps the set of translated device ids.\n",
         "which is the DeviceID used by the SMMU to generate MSIs as specified\n"},
        {"no MSIs", "0", "3", "true", "none", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mfw::Params extra{{"translated_device_id_base", c.base}, {"smmu_msi_device_id", c.msi_id},
                          {"enable_device_id_checks", c.enable}};
        if (std::string(c.idr0_msi) == "none")
            extra["SMMU_IDR0"] = std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) & ~(1u << 13));
        Rig r(false, 0, extra);
        const std::string after_reset = r.smmu->warnings();
        if (*c.at_reset) {
            EXPECT_NE(after_reset.find(c.at_reset), std::string::npos) << after_reset;
            // Each warning ends with a line end of its own after its last line.
            const std::string tail = "This warning is enabled by the parameter enable_device_id_checks.\n\n";
            EXPECT_EQ(after_reset.rfind(tail), after_reset.size() - tail.size()) << after_reset;
        } else {
            EXPECT_EQ(after_reset.find("enable_device_id_checks"), std::string::npos) << after_reset;
        }
        r.tables();
        r.enable();
        ASSERT_TRUE(r.dev->write32(kVa + 0x10, 1)) << r.smmu->warnings();
        const std::string first = r.smmu->warnings().substr(after_reset.size());
        if (*c.first) {
            EXPECT_NE(first.find(c.first), std::string::npos) << first;
        } else {
            EXPECT_EQ(first.find("enable_device_id_checks"), std::string::npos) << first;
        }
        // Another translated page of the stream: no second warning.
        const size_t before = r.smmu->warnings().size();
        r.put(kTtb + 0x3000 + 8 * 4, (kPage + 0x1000) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        ASSERT_TRUE(r.dev->write32(kVa + 0x1010, 1));
        EXPECT_EQ(r.smmu->warnings().substr(before).find("enable_device_id_checks"), std::string::npos);
    }
}

// The output transform reads what the translation gives: the leaf descriptor's PBHA bits
// (62:59, those the CD's HWU bits let through) and the STE's IMPLEMENTATION DEFINED field
// (word 1 bits 63:52).
TEST(SMMUv3Component, TheOutputTransformReadsTheLeafsPbhaAndTheStesImplementationDefinedField) {
    Rig r(false, 0,
          {{"SMMU_AIDR", "1"},
           {"SMMU_IDR3", std::to_string((1u << 2) | (1u << 3) | (1u << 4))},  // HAD, PBHA, XNX
           {"output_attribute_transform", "UserFlags[3:0]=St1PBHA, UserFlags[15:4]=STE_IMPDEF1, "
                                          "UserFlags[19:16]=St2PBHA"}});
    std::vector<uint32_t> seen;
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.seen", nullptr, 0x1000, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;
    device.read.bindFunction([&](pv::ReadTransaction t) {
        seen.push_back(t.getAttributes()->userFlags);
        std::memset(t.data(), 0, t.getBeatBytes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    ASSERT_TRUE(slave->device.connectTo(device));
    r.decoder->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(slave->pvbus_s);
    r.tables();
    r.put(kCd + 8, kTtb | 2 | (uint64_t(0xB) << 60));  // HAD0, HWU062, HWU060 and HWU059
    r.put(kStreamTable + 64 * 3 + 8, uint64_t(0x5A5) << 52);
    r.put(kTtb + 0x3000 + 8 * 3, kRam | (uint64_t(0xA) << 59) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
    r.enable();
    uint32_t v = 0;
    ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v)) << r.smmu->warnings() << r.smmu->errors();
    ASSERT_FALSE(seen.empty());
    // PBHA 0b1010 through HWU 0b1011: 0b1010.
    EXPECT_EQ(seen.back() & 0xFFFFF, 0x5A5Au) << std::hex << seen.back();
}

// The MSI, PMCG and table-walk transforms: MPAM_NS from the interrupt kind or the caller, and
// UserFlags written by the table-walk transform alone.
TEST(SMMUv3Component, MsiAndWalkTransforms) {
    SMMUv3WRX::attribute_transform_set_t t;
    std::ostringstream why;
    ASSERT_TRUE(t.read(why, "ExtendedID[31:0]=DeviceID", "", "ExtendedID[63]=MPAM_NS", "UserFlags[3:0]=HWATTR_KIND_0",
                       true))
        << why.str();
    struct Row {
        int kind;  // -1: PMCG Non-secure caller, -2: PMCG Secure caller
        uint64_t extended;
    } rows[] = {{1, 1}, {0, 0}, {6, 1}, {5, 0}, {-1, 1}, {-2, 0}};
    for (const Row& r : rows) {
        SMMUv3WRX::attribute_transform_set_t::ids_t a;
        if (r.kind >= 0)
            t.apply_msi_transforms_by_kind(unsigned(r.kind), a, 0, 0);
        else
            t.apply_msi_transforms(7, a, 0, 0, r.kind == -1);
        EXPECT_EQ(a.extended_id >> 63, r.extended) << r.kind;
    }
    SMMUv3WRX::attribute_transform_set_t walks;
    ASSERT_TRUE(walks.read(why, "", "", "", "UserFlags[3:0]=HWATTR_KIND_0", true)) << why.str();
    SMMUv3WRX::attribute_transform_set_t::ids_t a;
    walks.apply_table_walk_and_queue_transforms(true, a, 0xA, 0);
    EXPECT_EQ(a.user_flags, 0xAu) << "the MPAM transform is empty";

    // The texts are read output, MSI, MPAM, table-walk/queue; the MPAM check follows all four, so
    // a table-walk/queue transform writing MPAM's bits is caught.
    std::ostringstream both;
    SMMUv3WRX::attribute_transform_set_t bad;
    EXPECT_FALSE(bad.read(both, "", "", "MasterID=", "UserFlags=", true));
    const std::string b = both.str();
    ASSERT_NE(b.find("parameter mpam_attribute_transform"), std::string::npos) << b;
    EXPECT_LT(b.find("parameter mpam_attribute_transform"), b.find("parameter tw_qs_attribute_transform")) << b;
    std::ostringstream clash;
    SMMUv3WRX::attribute_transform_set_t paired;
    EXPECT_FALSE(paired.read(clash, "", "", "UserFlags[7:0]=MPAM_PMG", "UserFlags[3:0]=HWATTR_KIND_0", true));
    EXPECT_NE(clash.str().find("tw_qs_attribute_transform"), std::string::npos) << clash.str();

    EXPECT_EQ(SMMUv3WRX::vmid_for_bypass(false, 0x00012345), 0x2345);
    EXPECT_EQ(SMMUv3WRX::vmid_for_bypass(true, 0x00012345), -1);
    EXPECT_TRUE(SMMUv3WRX::ras_allows_non_secure_access(0, false));
    EXPECT_FALSE(SMMUv3WRX::ras_allows_non_secure_access(1u << 31, false));
    EXPECT_TRUE(SMMUv3WRX::ras_allows_non_secure_access(1u << 31, true));
}

} // namespace

namespace {

// A broadcast TLB invalidate from the system side is carried out by the model and answered
// once it is complete; one of a level the SMMU cannot translate is answered too, reported as
// malformed.
TEST(SMMUv3Component, DvmTlbInvalidatesFromBelowAreCarriedOut) {
    mfw::Params p = parameters(false);
    p["SMMU_IDR0"] = std::to_string(std::stoul(p["SMMU_IDR0"]) | (1u << 5));  // BTM
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
    smmu.keepMessages(true);
    smmu.controlInit();
    smmu.controlReset(0);
    smmu.model().registers().bank().storage(smmuv3::v3::kSMMU_CR2).set_silently(0);
    smmu.model().registers().bank().storage(smmuv3::v3::kSMMU_S_CR2).set_silently(0);
    vp_testing::TraceListener received, completed;
    if (smmu.model().dvm_received_trace().getNumFields() == 0) smmu.model().dvm_received_trace().defineFields();
    if (smmu.model().dvm_complete_trace().getNumFields() == 0) smmu.model().dvm_complete_trace().defineFields();
    received.listen(smmu.model().dvm_received_trace());
    completed.listen(smmu.model().dvm_complete_trace());
    DVM::TLBInvalidate good;
    good.exceptionLevel = 2;  // el1_os
    good.security = 3;        // NS
    good.vmidValid = true;
    good.vmid = 4;
    DVM::TLBInvalidate bad = good;
    bad.exceptionLevel = 0;  // hyp+guest: no single regime
    // A range of the 16KiB granule at level 1: no leaf sits there, so its level is any level.
    DVM::TLBInvalidate range = good;
    range.extension = 1 | (1ull << 35) | (2ull << 37) | (1ull << 39) | (2ull << 46);
    EXPECT_EQ(smmu.handle_upstream_dvm_message(0, &good), DVM::ok);
    EXPECT_EQ(smmu.handle_upstream_dvm_message(0, &bad), DVM::ok);
    EXPECT_EQ(smmu.handle_upstream_dvm_message(0, &range), DVM::ok);
    ASSERT_EQ(received.events.size(), 3u);
    ASSERT_EQ(received.events[0].size(), 17u);
    EXPECT_EQ(received.events[0][12], "0");
    EXPECT_EQ(received.events[1][12], "5");
    EXPECT_EQ((std::vector<std::string>{"0", "2", "1", "1", "0"}),
              std::vector<std::string>(received.events[2].begin() + 12, received.events[2].end()))
        << "ignored, tg, num, smmu_scale, translation_table_level";
    ASSERT_EQ(completed.events.size(), 3u);
    EXPECT_EQ(completed.events[0][1], "1");
    EXPECT_EQ(completed.events[1][1], "0");
    EXPECT_EQ(completed.events[2][1], "1");
    // One invalidation number each for the two carried out, the VMID's and the range's by address.
    EXPECT_EQ(smmu.model().tlb().invalidation_sequence(), 2u);
}

} // namespace

namespace {

// A TLB invalidate by VA, sent after the last-level descriptor was rewritten, through each door:
// from a core above port 1 (accepted, nothing done: the SMMU takes maintenance from the system
// side), from a node below port 0 (carried out only when the walks share port 0's path), from a
// node below the walk port of its own. Until an invalidate is carried out, the cached page serves.
TEST(SMMUv3Component, ADvmInvalidateReplacesTheCachedTranslationOnlyFromTheSystemSide) {
    struct node_t : pv::pvbusslave_t::device_if, pv::pvbusmaster_t::device_if, pv::pvbusmaster_t::dvm_receiver_if {
        bool handleDVMMessage(uint32_t, DVM::Message*) override { return true; }
        void aceSnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
        void debugACESnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
        pv::Tx_Result read(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
        pv::Tx_Result write(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
        pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
        pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
        uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    } device;
    enum door_t { above_port_1, below_port_0, below_walk_port };
    struct case_t {
        const char* what;
        bool separate;
        door_t door;
        bool carried_out;
        bool vmid;  // without one, a Non-secure EL1 invalidate is of every Non-secure entry
    } const cases[] = {
        {"a core above port 1", false, above_port_1, false, true},
        {"below port 0, walks on port 0", false, below_port_0, true, true},
        {"below port 0, walks on their own port", true, below_port_0, false, true},
        {"below the walk port", true, below_walk_port, true, true},
        {"below the walk port, an ASID and a VA without a VMID", true, below_walk_port, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        mfw::Params extra;
        extra["SMMU_IDR0"] = std::to_string(std::stoul(parameters(c.separate)["SMMU_IDR0"]) | (1u << 5));  // BTM
        Rig r(c.separate, 0, extra);
        pv::pvbusmaster_t core;
        pv::pvbusslave_t node;
        if (c.door == above_port_1) {
            core.initialiseWithDVMWithoutLogger(0, "core", nullptr, &device, &device);
            ASSERT_TRUE(core.connectTo(r.smmu->pvbus_s[1]));
            core.discoverDVMNodes();
        } else {
            node.initialiseWithDVM(nullptr, 0, "node", 0x1000, &device, &device, nullptr, pv::slave_config_t());
            pv::BusDecoder* below = c.door == below_port_0 ? r.decoder.get() : r.walks_.get();
            below->mapRange(kRam, kRam + 0xFFF, 0x0, 0xFFF)->connectTo(node);
            node.discoverDVMNodes();
        }
        r.tables();
        r.reg(0x2C, 0);  // SMMU_CR2: private TLB maintenance off (before SMMUEN guards it)
        r.enable();
        constexpr uint64_t kPage2 = 0x90000;
        ASSERT_TRUE(r.dev->write32(kVa, 1)) << r.smmu->errors();
        r.put(kTtb + 0x3000 + 8 * 3, kPage2 | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        ASSERT_TRUE(r.dev->write32(kVa, 2));
        EXPECT_EQ(r.ramRead(kPage), 2u) << "the cached translation still serves";
        DVM::TLBInvalidate m;
        m.exceptionLevel = 2;  // el1_os
        m.security = 3;        // NS
        m.vmidValid = c.vmid;
        m.asidValid = m.addressPresent = true;
        m.asid = 0x42;
        m.address = kVa;
        vp_testing::TraceListener received;
        if (r.smmu->model().dvm_received_trace().getNumFields() == 0)
            r.smmu->model().dvm_received_trace().defineFields();
        received.listen(r.smmu->model().dvm_received_trace());
        EXPECT_TRUE(c.door == above_port_1 ? core.sendDVMMessageDownstream(&m) : node.sendDVMMessageUpstream(&m));
        ASSERT_EQ(received.events.size(), c.carried_out ? 1u : 0u);
        if (c.carried_out) { EXPECT_EQ(received.events[0][12], "0") << "not ignored"; }
        ASSERT_TRUE(r.dev->write32(kVa, 3));
        EXPECT_EQ(r.ramRead(c.carried_out ? kPage2 : kPage), 3u) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(r.smmu->warnings().find("DVM"), std::string::npos) << r.smmu->warnings();
    }
}

// A DVM message that reaches the SMMU while reset_in holds it, through each door a DVM node
// takes, is answered (an error below the walk port) without touching the model and leaves the SMMU unusable: the error says so
// once, and the release of reset_in does not bring it back.
TEST(SMMUv3Component, ADvmMessageWhileHeldInResetMakesTheSmmuUnusable) {
    struct node_t : pv::pvbusslave_t::device_if, pv::pvbusmaster_t::device_if, pv::pvbusmaster_t::dvm_receiver_if {
        bool handleDVMMessage(uint32_t, DVM::Message*) override { return true; }
        void aceSnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
        void debugACESnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
        pv::Tx_Result read(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
        pv::Tx_Result write(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
        pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
        pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
        uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    } device;
    enum door_t { above_port_1, below_port_0, below_walk_port };
    const struct {
        const char* what;
        bool separate;
        door_t door;
        bool answered_ok;  // the walk port's receiver refuses it
    } cases[] = {
        {"a core above port 1", false, above_port_1, true},
        {"below port 0, walks on port 0", false, below_port_0, true},
        {"below the walk port", true, below_walk_port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(c.separate);
        pv::pvbusmaster_t core;
        pv::pvbusslave_t node;
        if (c.door == above_port_1) {
            core.initialiseWithDVMWithoutLogger(0, "core", nullptr, &device, &device);
            ASSERT_TRUE(core.connectTo(r.smmu->pvbus_s[1]));
            core.discoverDVMNodes();
        } else {
            node.initialiseWithDVM(nullptr, 0, "node", 0x1000, &device, &device, nullptr, pv::slave_config_t());
            pv::BusDecoder* below = c.door == below_port_0 ? r.decoder.get() : r.walks_.get();
            below->mapRange(kRam, kRam + 0xFFF, 0x0, 0xFFF)->connectTo(node);
            node.discoverDVMNodes();
        }
        vp_testing::TraceListener received;
        if (r.smmu->model().dvm_received_trace().getNumFields() == 0)
            r.smmu->model().dvm_received_trace().defineFields();
        received.listen(r.smmu->model().dvm_received_trace());
        r.smmu->reset_in_changed(mfw::Signal::Set);
        DVM::TLBInvalidate m;
        m.exceptionLevel = 2;
        m.security = 3;
        m.asidValid = m.addressPresent = true;
        m.asid = 0x42;
        m.address = kVa;
        EXPECT_EQ(c.door == above_port_1 ? core.sendDVMMessageDownstream(&m) : node.sendDVMMessageUpstream(&m),
                  c.answered_ok);
        EXPECT_EQ(received.events.size(), 0u) << "the model never sees it";
        EXPECT_EQ(r.smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
        const std::string errors = r.smmu->errors();
        EXPECT_NE(errors.find("Transaction received whilst the SMMU is in reset!\n"
                              "The SMMU is now unusable and you must restart the model."),
                  std::string::npos)
            << errors;
        r.smmu->reset_in_changed(mfw::Signal::Clear);
        uint32_t v = 0;
        EXPECT_FALSE(r.sw->read32(0x0, &v)) << "a register read after the release is refused";
        EXPECT_EQ(r.smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
    }
}

// The reset behaviour resets the model, and its release resets it again with the ID words as the
// inputs leave them; every release of reset_in does the same, whether or not an input changed.
TEST(SMMUv3Component, EveryReleaseResetsTheModelAgain) {
    mfw::Params p = parameters(false);
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
    smmu.keepMessages(true);
    smmu.controlInit();
    const uint64_t before = smmu.resetCount();
    smmu.controlReset(0);
    EXPECT_EQ(smmu.resetCount() - before, 2u) << "the reset and its release";
    smmu.reset_in_changed(mfw::Signal::Set);
    EXPECT_EQ(smmu.resetCount() - before, 3u) << "reset_in asserted";
    smmu.reset_in_changed(mfw::Signal::Clear);
    EXPECT_EQ(smmu.resetCount() - before, 4u) << "reset_in released with no input changed";
    EXPECT_EQ(smmu.state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::running);
}

} // namespace

namespace {

// Software asks the SMMU to translate for it through SMMU_GATOS_*: RUN runs the operation (after
// the register access, without a scheduler), PAR gets the result and RUN clears.
TEST(SMMUv3Component, GatosWritesItsResultIntoPar) {
    mfw::Params extra;
    extra["SMMU_IDR0"] = std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (1u << 15));  // ATOS
    struct case_t {
        const char* what;
        uint64_t sid, addr;
        uint64_t par;  // expected, or the FAULT/FAULTCODE bits with `mask`
        uint64_t mask;
        const char* printed;
    } const cases[] = {
        // ATTR and SH are the page's: MAIR index 1 (0xFF), inner shareable; the request asks for
        // neither (its own attributes are non-shareable).
        {"stage 1 read", 3, kVa | (1u << 10) | (1u << 8), 0xFF00000000000000ull | kPage | (3u << 8), ~0ull,
         "SMMU_GATOS_PAR:[ FAULT:0 ATTR:255 ADDR_47_12:0x000000080[000] ADDR_51_12:0x0000000080[000] Size:0 "},
        // A Device page (MAIR index 0) reads back as Device-nGnRnE, outer shareable.
        {"stage 1 device page", 3, (kVa + 0x2000) | (1u << 10) | (1u << 8), (kPage + 0x2000) | (2u << 8), ~0ull,
         "SMMU_GATOS_PAR:[ FAULT:0 ATTR:0 "},
        // A 2 MiB block: the address is the block's, Size 1 with bit 20 giving the size.
        {"stage 1 read of a block", 3, 0x40456000 | (1u << 10) | (1u << 8),
         0xFF00000000000000ull | 0x200000 | (1u << 20) | (1u << 11) | (3u << 8), ~0ull,
         "ADDR_47_12:0x000000300[000] ADDR_51_12:0x0000000300[000] Size:1 "},
        {"unmapped page", 3, (kVa + 0x1000) | (1u << 10) | (1u << 8), 0x101, 0xFF1,
         "FAULTCODE:atosfault_F_TRANSLATION REASON:atosreason_st1 ]"},
        {"reserved type", 3, kVa, 0xFF1, ~0ull, "FAULTCODE:atosfault_INV_REQ"},
        {"stage 2 with a SubstreamID", 3 | (1ull << 52), kVa | (2u << 10), 0xFF1, ~0ull, "FAULTCODE:atosfault_INV_REQ"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(false, 0, extra);
        r.tables();
        r.put(kTtb + 0x3000 + 8 * 5, (kPage + 0x2000) | (1u << 10) | (3u << 8) | (1u << 6) | 3);
        r.put(kTtb + 0x2000 + 8 * 2, 0x200000 | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 1);
        r.enable();
        ASSERT_TRUE(r.sw->write64(0x108, c.sid));
        ASSERT_TRUE(r.sw->write64(0x110, c.addr));
        r.reg(0x100, 1);
        EXPECT_EQ(r.reg(0x100), 0u) << "RUN clears";
        uint64_t par = 0;
        ASSERT_TRUE(r.sw->read64(0x118, &par));
        EXPECT_EQ(par & c.mask, c.par) << std::hex << par;
        std::ostringstream printed;
        const smmuv3::register_table_t& t = r.smmu->model().registers().bank().table();
        smmuv3::print_register(printed, t.rows[smmuv3::v3::kSMMU_GATOS_PAR], par);
        EXPECT_NE(printed.str().find(c.printed), std::string::npos) << printed.str();
        EXPECT_EQ(printed.str().rfind("SMMU_GATOS_PAR:[ ", 0), 0u) << printed.str();
    }
}

// An address translation operation sets the Access flag it needs like any access, unless
// SMMU_GATOS_ADDR.HTTUI asks it not to; both succeed.
TEST(SMMUv3Component, GatosUpdatesTheAccessFlagUnlessHttuiInhibitsIt) {
    mfw::Params extra;
    extra["SMMU_IDR0"] = std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (1u << 15) | (2u << 6));
    constexpr uint64_t kLeaf = kTtb + 0x3000 + 8 * 3, kAF = 1ull << 10;
    const uint64_t fresh = kPage | (3u << 8) | (1u << 6) | (1u << 2) | 3;
    for (bool httui : {false, true}) {
        SCOPED_TRACE(httui ? "HTTUI" : "updates allowed");
        Rig r(false, 0, extra);
        pv::slave_config_t cfg;
        cfg.setFlag5();
        r.ram->control->configure(&cfg);
        r.tables();
        r.put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                       (1ull << 41) | (1ull << 43) | (0x42ull << 48));  // CD.HA
        r.put(kLeaf, fresh);
        r.enable();
        ASSERT_TRUE(r.sw->write64(0x108, 3));
        ASSERT_TRUE(r.sw->write64(0x110, kVa | (1u << 10) | (1u << 8) | (uint64_t(httui) << 6)));
        r.reg(0x100, 1);
        EXPECT_EQ(r.reg(0x100), 0u) << "RUN clears";
        uint64_t par = 0, leaf = 0;
        ASSERT_TRUE(r.sw->read64(0x118, &par));
        EXPECT_EQ(par & 1, 0u) << std::hex << par;
        EXPECT_EQ(par & 0x000FFFFFFFFFF000ull, kPage);
        ASSERT_TRUE(r.ramGen()->read64(kLeaf, &leaf));
        EXPECT_EQ(leaf, httui ? fresh : fresh | kAF) << std::hex << leaf;
    }
}

} // namespace

namespace {

// The entries of a parameter report, each from its "Parameter  : " line to the empty line.
std::vector<std::string> reportEntries(const std::string& report) {
    std::vector<std::string> entries;
    for (std::size_t p = report.find("Parameter  : "); p != std::string::npos;) {
        const std::size_t next = report.find("\n\nParameter  : ", p);
        entries.push_back(report.substr(p, next == std::string::npos ? std::string::npos : next + 2 - p));
        p = next == std::string::npos ? next : next + 2;
    }
    return entries;
}

std::string entryFor(const std::vector<std::string>& entries, const std::string& name) {
    for (const std::string& e : entries)
        if (e.compare(0, 13 + name.size() + 1, "Parameter  : " + name + "\n") == 0) return e;
    return "";
}

TEST(SMMUv3Component, ValidationPortPrintsTheParameterReport) {
    mfw::Params p = parameters(true);
    p["has_rme"] = "true";
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
    smmu.keepMessages(true);
    ASSERT_NE(smmu.lookupPort("validation_port"), nullptr);
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    ASSERT_TRUE(harness.connectTo(smmu.validation_port));
    harness.validation_bag_of_signals("anything");
    std::ostringstream os;
    harness.print_out_parameters(os);
    const std::vector<std::string> entries = reportEntries(os.str());
    ASSERT_EQ(entries.size(), 95u);
    EXPECT_EQ(entries.front().substr(0, 36), "Parameter  : PRESET_REL_base_address");
    EXPECT_EQ(entries.back().substr(0, 34), "Parameter  : width_of_agbpa_impdef");
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1], entries[i]);
    EXPECT_EQ(os.str().substr(os.str().size() - 2), "\n\n");

    struct Case {
        const char* name;
        const char* lines;  // the entry's lines before its description text
    } cases[] = {
        {"percent_commit", "Type       : uint32_t\nMin        : 0\nMax        : 0x0000000000000064\n"
                           "Default    : 0x0000000000000014\n"},
        {"imp_def_PID2", "Type       : unsigned\nMin        : 0\nMax        : 0x00000000000000ff\nDefault    : 11\n"},
        {"imp_def_PID1", "Type       : unsigned\nMin        : 0\nMax        : 0x00000000000000ff\n"
                         "Default    : 0x00000000000000b4\n"},
        {"wait_pri_resp_ticks", "Type       : uint64_t\nMin        : 1\nMax        : 0x00000001ffffffff\n"
                                "Default    : 1\n"},
        {"number_of_ports", "Type       : unsigned\nMin        : 1\nMax        : 0x0000000000000040\nDefault    : 1\n"},
        {"seed", "Type       : uint32_t\nMin        : 0\nMax        : 0x00000000ffffffff\n"
                 "Default    : 0x0000000012345678\n"},
        {"PRESET_REL_base_address", "Type       : uint64_t\nMin        : 0\nMax        : 0xffffffffffffffff\n"
                                    "Default    : 0\n"},
        {"howto_identify", "Type       : std::string\nDefault    : \"use-identify\"\n"},
        {"pmu", "Type       : std::string\nDefault    : \"\"\n"},
        {"has_rme", "Type       : bool\nDefault    : 0\n"},
        {"rscb_base_addr", "Type       : uint64_t\nMin        : 0\nMax        : 0x000fffffffffffff\nDefault    : 0\n"},
        {"thread_randomization", "Type       : std::string\nDefault    : \"default-randomization\"\n"},
        {"enable_device_id_checks", "Type       : bool\nDefault    : 1\n"},
    };
    for (const Case& c : cases) {
        const std::string e = entryFor(entries, c.name);
        const std::string head = std::string("Parameter  : ") + c.name + "\n" + c.lines + "Description:-\n";
        EXPECT_EQ(e.substr(0, head.size()), head) << c.name;
    }
    // Only number_of_ports and wait_pri_resp_ticks start above 0.
    for (const std::string& e : entries) {
        const bool raised = e.find("number_of_ports\n") != std::string::npos ||
                            e.find("wait_pri_resp_ticks\n") != std::string::npos;
        if (e.find("Min        : ") != std::string::npos && !raised) {
            EXPECT_NE(e.find("Min        : 0\n"), std::string::npos) << e;
        }
    }
}

// The registry's second type of the component: its own name, the component's description and
// parameters, and a component made from it that works as the first type's does.
// Both factories declare 92 of the 95 parameters the report lists, all init-time; the three
// left out are still read from the values the component is given.
TEST(SMMUv3Component, TheFactoriesDeclareAllButThreeOfTheReportedParameters) {
    for (const char* type : {"SMMUv3WRX", "SMMUv3WRX_internal"}) {
        SCOPED_TRACE(type);
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        ASSERT_NE(f, nullptr);
        const mfw::SubcomponentInfo* info = f->getSubcomponent(0);
        unsigned ints = 0, bools = 0, texts = 0;
        for (uint32_t k = 0; k < info->parameterCount; ++k) {
            const vrtapi::HUVEParameterInfo_t& row = info->parameterInfos[k];
            ints += row.dataType == vrtapi::HUVE_PARAM_INT;
            bools += row.dataType == vrtapi::HUVE_PARAM_BOOL;
            texts += row.dataType == vrtapi::HUVE_PARAM_STRING;
            EXPECT_EQ(row.isRunTime, 0u) << row.name;
            for (const char* left_out : {"has_rme", "rscb_base_addr", "thread_randomization"})
                EXPECT_STRNE(row.name, left_out);
        }
        EXPECT_EQ(info->parameterCount, 92u);
        EXPECT_EQ(ints, 71u);
        EXPECT_EQ(bools, 10u);
        EXPECT_EQ(texts, 11u);
        mfw::Params p = parameters(false);
        p["rscb_base_addr"] = std::to_string(0x123456000ull);
        p["thread_randomization"] = "round-robin";
        std::unique_ptr<mfw::ComponentBase> c(f->instantiate("top.smmu", nullptr, p));
        f->release();
        auto* smmu = dynamic_cast<SMMUv3WRX::SMMUv3WRX_t*>(c.get());
        ASSERT_NE(smmu, nullptr);
        smmu->controlInit();
        EXPECT_EQ(smmu->model().features().rscb_base_addr, 0x123456000ull);
        EXPECT_EQ(smmu->model().features().thread_randomization, "round-robin");
        std::ostringstream os;
        smmu->print_parameters(os);
        EXPECT_EQ(reportEntries(os.str()).size(), 95u);
    }
}

TEST(SMMUv3Component, TheInternalTypeDescribesTheSameComponentUnderItsOwnName) {
    ASSERT_TRUE(gen::isModelFactory("SMMUv3WRX_internal"));
    mfw::ComponentFactory* internal = gen::newComponentFactory("SMMUv3WRX_internal");
    mfw::ComponentFactory* pub = gen::newComponentFactory("SMMUv3WRX");
    ASSERT_NE(internal, nullptr);
    ASSERT_EQ(internal->getSubcomponentCount(), 1u);
    const mfw::SubcomponentInfo* i = internal->getSubcomponent(0);
    const mfw::SubcomponentInfo* p = pub->getSubcomponent(0);
    EXPECT_EQ(i->instancePath, "");
    EXPECT_STREQ(i->targetInfo->targetName, "SMMUv3WRX_internal");
    EXPECT_STREQ(i->targetInfo->description, "SMMUv3 WRX");
    EXPECT_STREQ(i->targetInfo->componentType, p->targetInfo->componentType);
    // Neither type carries a version text; the debug interface has its own.
    EXPECT_STREQ(i->targetInfo->version, "");
    EXPECT_STREQ(p->targetInfo->version, "");
    ASSERT_EQ(i->parameterCount, p->parameterCount);
    for (uint32_t k = 0; k < i->parameterCount; ++k)
        EXPECT_STREQ(i->parameterInfos[k].name, p->parameterInfos[k].name) << k;
    EXPECT_EQ(internal->findSubcomponent("mmu"), nullptr);
    std::unique_ptr<mfw::ComponentBase> c(internal->instantiate("top.smmu", nullptr, parameters(false)));
    internal->release();
    pub->release();
    auto* smmu = dynamic_cast<SMMUv3WRX::SMMUv3WRX_t*>(c.get());
    ASSERT_NE(smmu, nullptr);
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    device->pvbus_m.connectTo(smmu->pvbus_s[0]);
    smmu->pvbus_m[0].connectTo(ram->pvbus_s);
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                unsigned* ssid) {
        *ns = true;
        *sid = 3;
        *ssid = 0xFFFFFFFFu;
    });
    smmu->identify.connectTo(id);
    smmu->controlInit();
    smmu->controlReset(0);
    EXPECT_EQ(smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::running);
    pv::TransactionGenerator* g = device->control.createTransactionGenerator();
    ASSERT_TRUE(g->write32(0x5010, 0xCAFEF00D)) << smmu->fatals();
    uint32_t v = 0;
    EXPECT_TRUE(g->read32(0x5010, &v));
    EXPECT_EQ(v, 0xCAFEF00Du) << "global bypass";
}

// Both factories make components that use their own default features object, which takes the
// parameters' values; a creator's features object is used instead, the default one left aside.
TEST(SMMUv3Component, FactoriesMakeComponentsWithTheirDefaultFeatures) {
    const uint32_t idr1 = (16u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
    smmuv3::smmuv3_arch_features_if given;
    const struct {
        const char* type;  // none: built directly with `given`
    } cases[] = {{"SMMUv3WRX"}, {"SMMUv3WRX_internal"}, {nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "a creator's features object");
        std::unique_ptr<mfw::ComponentBase> made;
        if (c.type) {
            mfw::ComponentFactory* f = gen::newComponentFactory(c.type);
            ASSERT_NE(f, nullptr);
            made.reset(f->instantiate("top.smmu", nullptr, parameters(false)));
            f->release();
        } else {
            made.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, parameters(false), &given));
        }
        auto* smmu = dynamic_cast<SMMUv3WRX::SMMUv3WRX_t*>(made.get());
        ASSERT_NE(smmu, nullptr);
        smmuv3::smmuv3_arch_features_if& expected = c.type ? smmu->default_features() : given;
        EXPECT_EQ(&smmu->features(), &expected);
        smmu->controlInit();
        EXPECT_EQ(expected.SMMU_IDR1, idr1);
        EXPECT_EQ(smmu->model().features().SMMU_IDR1, idr1);
        if (!c.type) {
            EXPECT_NE(smmu->default_features().SMMU_IDR1, idr1) << "the default one is left aside";
        }
    }
}

// The register file's per-page hook gives the device interface's own answer.
TEST(SMMUv3Component, TheRegisterFilesPageHookAnswersAllOnes) {
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, parameters(false));
    pv::TransactionAttributes a;
    for (bool read : {true, false})
        EXPECT_EQ(smmu.page_hook(0, &a, 0x1000, read), 0xFFFFFFFFu);
}

// The model's feature set carries "thread_randomization" as the parameter gives it.
TEST(SMMUv3Component, TheFeatureSetKeepsThreadRandomization) {
    const struct {
        const char* given;  // none: the parameter's default
        const char* kept;
    } rows[] = {{nullptr, "default-randomization"}, {"round-robin", "round-robin"}, {"", ""}};
    for (const auto& row : rows) {
        mfw::Params p = parameters(true);
        if (row.given) p["thread_randomization"] = row.given;
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        smmu.controlInit();
        EXPECT_EQ(smmu.model().features().thread_randomization, row.kept) << (row.given ? row.given : "default");
    }
}

TEST(SMMUv3Component, ParameterReportKinds) {
    std::ostringstream product, other;
    EXPECT_EQ(SMMUv3WRX::print_parameter_report(product, "TLU_170"), 0);
    const std::vector<std::string> entries = reportEntries(product.str());
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entryFor(entries, "number_of_ports").find("Max        : 0x000000000000003e\n"), std::string::npos);
    EXPECT_NE(SMMUv3WRX::print_parameter_report(other, "SMMUv2"), 0);
    EXPECT_EQ(other.str(), "");
}

struct Observers : SMMUv3WRX::fiber_observer_if, SMMUv3WRX::work_observer_if {
    void fiber_started(const void*) override {}
    void fiber_ended(const void*) override {}
    void did_some_work() override { ++work; }
    unsigned work = 0;
};

TEST(SMMUv3Component, ValidationPortExchangesInterfaces) {
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, parameters(true));
    smmu.keepMessages(true);
    cpu->pvbus_m.connectTo(smmu.pvbus_control_s);
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    ASSERT_TRUE(harness.connectTo(smmu.validation_port));
    Observers o;
    smmuv3::validation_ifs ifs;
    ifs.fiber_observer = &o;
    ifs.work_observer = &o;
    for (unsigned i = 0; i < 5; ++i) ifs.settings[i] = 100 + i;
    harness.fill_out_ifs(&ifs);
    EXPECT_EQ(smmu.validationSettings()[4], 104u);
    ASSERT_NE(ifs.error_query, nullptr);
    ASSERT_NE(ifs.work_query, nullptr);
    EXPECT_FALSE(ifs.error_query->is_there_an_error());
    EXPECT_EQ(ifs.work_query->is_there_work(), 0u);
    // A line on the error stream is an error the query sees; the component's own report of
    // an access before the first reset is not.
    smmu.controlInit();
    uint32_t v = 0;
    cpu->control.createTransactionGenerator()->read32(0, &v);
    EXPECT_FALSE(ifs.error_query->is_there_an_error());
    smmu.error_stream() << std::endl;  // an empty line says nothing
    EXPECT_FALSE(ifs.error_query->is_there_an_error());
    smmu.error_stream() << "Something went wrong" << std::endl;
    EXPECT_TRUE(ifs.error_query->is_there_an_error());
    harness.fill_out_ifs(nullptr);  // nothing to fill
}

TEST(SMMUv3Component, UnboundValidationPortReportsTheCall) {
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 lone;
    smmuv3::validation_ifs ifs;
    testing::internal::CaptureStderr();
    lone.fill_out_ifs(&ifs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    EXPECT_EQ(ifs.error_query, nullptr);
}

} // namespace

namespace {

// Hardware table updates leave as far-atomic compare-and-swaps on the walk path; the memory
// behind it serves them or not.
TEST(SMMUv3Component, HardwareUpdatesAreFarAtomicCompareAndSwaps) {
    struct row_t {
        const char* name;
        bool slave_atomics;
        uint64_t compare;
        bool completes;
        uint64_t after;
    } rows[] = {
        {"matching descriptor", true, 0x1111, true, 0x2222},
        {"descriptor changed under it", true, 0x3333, true, 0x1111},
        {"memory without atomics", false, 0x1111, false, 0x1111},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r(false);
        if (row.slave_atomics) {
            pv::slave_config_t atomics;
            atomics.setFlag5();
            r.ram->control->configure(&atomics);
        }
        r.put(0x6000, 0x1111);
        vp_testing::TraceListener debug;
        r.smmu->debugMessages().defineFields();
        debug.listen(r.smmu->debugMessages());
        pv::TransactionAttributes a;
        a.attributeWord = 1u << 22;
        uint64_t old = 0;
        EXPECT_EQ(r.smmu->httu_descriptor_update(a, 0x6000, row.compare, 0x2222, &old), row.completes);
        if (row.completes) { EXPECT_EQ(old, 0x1111u); }
        EXPECT_EQ(r.ramRead(0x6000), row.after);
        // The line reaches the debug source as the update fails, not at some later flush.
        const bool told = std::any_of(debug.events.begin(), debug.events.end(), [](const std::vector<std::string>& e) {
            return e[0].rfind("No FarAtomic service provider found for ", 0) == 0 &&
                   e[0].find("-6000") != std::string::npos;
        });
        EXPECT_EQ(told, !row.slave_atomics);
    }
}

} // namespace

namespace {

// An MSI leaves tagged with its source and with the identification attributes the MSI and MPAM
// transforms give: a command-queue error's GERROR MSI caught on the walk and queue port.
TEST(SMMUv3Component, MsisLeaveWithTheirSourceTagAndTheTransformedAttributes) {
    struct Case {
        const char* msi_transform;
        bool tagging;
        uint32_t agbpa;
        uint32_t master_id, user_flags;
        uint64_t extended_id;
    };
    // Kind 6 (Non-secure GERROR): the tag 0x404C0000; MPAM_NS in bit 38 of the extended id.
    const Case cases[] = {
        {nullptr, true, 0, 0xFFFFFFFFu, 0x404C0000u, 0x8000007F00000077ull},
        {"none", true, 0, 0xFFFFFFFFu, 0x404C0000u, 0x8000007FFFFFFFFFull},
        {"ExtendedID[31:0]=smmu_msi_device_id, UserFlags[3:0]=HWATTR_KIND_0, MasterID[2:0]=interrupt_kind", true, 5,
         0xFFFFFFFEu, 0x404C0005u, 0x8000007F00000077ull},
        {"untagged", false, 0, 0xFFFFFFFFu, 0, 0x0000004000000077ull},
    };
    for (const Case& c : cases) {
        mfw::Params p = parameters(true);
        p["smmu_msi_device_id"] = "119";
        if (c.msi_transform && c.tagging) p["msi_attribute_transform"] = c.msi_transform;
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        smmu.model().set_msi_tagging(c.tagging);
        std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, kRam, 3)};
        Quorvel_Top_NMS::PVDevice_93 device;
        std::vector<std::pair<uint64_t, uint32_t>> writes;
        pv::TransactionAttributes seen;
        device.read.bindFunction([](pv::ReadTransaction t) {
            std::memset(t.data(), 0, t.getBeatBytes());  // one beat a call; opcode 0: illegal
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device.write.bindFunction([&](pv::WriteTransaction t) {
            uint32_t data = 0;
            t.getData(&data, 4);
            writes.emplace_back(t.getAddress(), data);
            seen = *t.getAttributes();
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        ASSERT_TRUE(mem->device.connectTo(device));
        ASSERT_TRUE(smmu.lookupPort("pvbus_m_tw_msi_qs")->connectTo(mem->pvbus_s));
        std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
        cpu->pvbus_m.connectTo(smmu.pvbus_control_s);
        pv::TransactionGenerator* sw = cpu->control.createTransactionGenerator();
        smmu.controlInit();
        smmu.controlReset(0);
        auto reg = [&](uint32_t off, uint64_t v, bool wide = false) {
            ASSERT_TRUE(wide ? sw->write64(off, v) : sw->write32(off, uint32_t(v)));
        };
        reg(0x48, c.agbpa);                     // SMMU_AGBPA
        reg(0x68, 0x8000, true);                // SMMU_GERROR_IRQ_CFG0
        reg(0x70, 0x55);                        // SMMU_GERROR_IRQ_CFG1
        reg(0x50, 1);                           // SMMU_IRQ_CTRL.GERROR_IRQEN
        reg(0x90, 0x1000 | 4, true);            // SMMU_CMDQ_BASE
        reg(0x98, 0);                           // SMMU_CMDQ_PROD and CONS: their reset values are UNKNOWN
        reg(0x9C, 0);
        reg(0x20, 1u << 3);                     // SMMU_CR0.CMDQEN
        reg(0x98, 1);                           // SMMU_CMDQ_PROD
        const char* name = c.msi_transform ? c.msi_transform : "default";
        ASSERT_EQ(1u, writes.size()) << name;
        EXPECT_EQ(std::make_pair(uint64_t(0x8000), uint32_t(0x55)), writes[0]) << name;
        EXPECT_EQ(c.master_id, seen.masterId) << name;
        EXPECT_EQ(c.user_flags, seen.userFlags) << std::hex << name;
        EXPECT_EQ(c.extended_id, seen.extraWord) << std::hex << name;
        EXPECT_TRUE(seen.isNonSecure()) << name;
    }
}

} // namespace

namespace {

// MSIs of each world carry that world's SMMU_(S_)GMPAM label and a counter group's MSI its own
// SMMU_PMCG_GMPAM label, as the default MPAM transform places them (PMG 62:55, PARTID 54:39,
// NS 38 of the extended id), and to cacheable memory msi_ra_wa_tr's hints (3: write allocate,
// transient): caught by a slave behind the walk and queue port.
TEST(SMMUv3Component, MsisCarryTheirWorldsOrGroupsMpamLabelAndAllocationHints) {
    Rig r(true, 0,
          {{"pmu", "distributed-1"},
           {"msi_ra_wa_tr", "3"},
           {"SMMU_AIDR", "1"},
           {"SMMU_S_IDR0", std::to_string((1u << 24) | (1u << 13))},
           {"SMMU_IDR3", std::to_string((1u << 7) | (1u << 4) | (1u << 2))},  // MPAM, XNX, HAD
           {"SMMU_MPAMIDR", std::to_string((0x3Fu << 16) | 0xFF)},
           {"SMMU_S_MPAMIDR", std::to_string((0x3Fu << 16) | 0xFF)}});
    struct write_t {
        uint64_t address;
        uint32_t data;
        pv::TransactionAttributes attributes;
    };
    std::vector<write_t> writes;
    ASSERT_EQ("", r.smmu->errors());
    std::unique_ptr<pv::BusSlave> msi{pv::BusSlave::create("top.msi", nullptr, 0x1000, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;
    device.write.bindFunction([&](pv::WriteTransaction t) {
        uint32_t data = 0;
        t.getData(&data, 4);
        writes.push_back({t.getAddress(), data, *t.getAttributes()});
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    ASSERT_TRUE(msi->device.connectTo(device));
    r.walks_->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(msi->pvbus_s);
    auto wide = [&](uint32_t off, uint64_t v) { ASSERT_TRUE(r.sw->write64(off, v)); };
    r.reg(0x138, (1u << 31) | (0x12u << 16) | 0x34);   // SMMU_GMPAM
    r.reg(0x8138, (1u << 31) | (0x21u << 16) | 0x43);  // SMMU_S_GMPAM
    EXPECT_EQ((0x12u << 16) | 0x34, r.reg(0x138));
    // A command of opcode 0 in each world's queue: CERROR_ILL, so the world's GERROR MSI.
    for (uint32_t page : {0x0u, 0x8000u}) {
        wide(page + 0x68, kRam + 0x100 + page / 0x100);  // SMMU_(S_)GERROR_IRQ_CFG0
        r.reg(page + 0x70, 0x55 + page / 0x1000);        // SMMU_(S_)GERROR_IRQ_CFG1
        r.reg(page + 0x74, page ? 0x5 : 0xF);            // SMMU_(S_)GERROR_IRQ_CFG2: iNC-oNC, iWB-oWB
        r.reg(page + 0x50, 1);                           // SMMU_(S_)IRQ_CTRL.GERROR_IRQEN
        wide(page + 0x90, (0x40000 + page) | 4);         // SMMU_(S_)CMDQ_BASE
        r.reg(page + 0x98, 0);                           // SMMU_(S_)CMDQ_PROD and CONS: UNKNOWN at reset
        r.reg(page + 0x9C, 0);
        r.reg(page + 0x20, 8);                           // SMMU_(S_)CR0.CMDQEN
        r.reg(page + 0x98, 1);                           // SMMU_(S_)CMDQ_PROD
    }
    // TBU0's group: its label, then a wrap of counter 0 on a translated access.
    r.tables();
    r.enable();
    r.reg(0x42E6C, (1u << 31) | (0x05u << 16) | 0x66);  // SMMU_PMCG_GMPAM
    r.reg(0x42400, (1u << 29) | 1);
    r.reg(0x42A00, 0xFFFFFFFF);
    r.reg(0x42C00, 1);
    r.reg(0x42E04, 1);
    wide(0x42E58, kRam + 0x300);
    r.reg(0x42E60, 0xABCD);
    r.reg(0x42E64, 0xE);  // SMMU_PMCG_IRQ_CFG2: iWT-oWB
    r.reg(0x42C40, 1);
    r.reg(0x42E50, 1);
    r.reg(0x52000, 0xFFFFFFFF);
    uint32_t v = 0;
    ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
    ASSERT_EQ(3u, writes.size()) << r.smmu->warnings() << r.smmu->errors();
    auto label = [](uint64_t extended) { return (extended >> 38) & ((uint64_t(1) << 25) - 1); };
    auto expected = [](uint32_t pmg, uint32_t partid, bool ns) { return (uint64_t(pmg) << 17) | (uint64_t(partid) << 1) | ns; };
    const struct {
        uint64_t address;
        uint32_t data;
        uint64_t label;
        uint32_t caching;  // outer and inner types, allocation hints and the transient bit
    } rows[] = {
        {0x100, 0x55, expected(0x12, 0x34, true), 0x80BB},
        {0x180, 0x5D, expected(0x21, 0x43, false), 0x0033},
        {0x300, 0xABCD, expected(0x05, 0x66, true), 0x80BA},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].address, writes[i].address) << i;
        EXPECT_EQ(rows[i].data, writes[i].data) << i;
        EXPECT_EQ(rows[i].label, label(writes[i].attributes.extraWord)) << std::hex << i;
        EXPECT_EQ(rows[i].caching, writes[i].attributes.attributeWord & 0x80FF) << std::hex << i;
    }
}

// A counter group that the Secure world took over (SMMU_PMCG_SCR.NSRA 0) sends its MSI as a
// Secure one with SCR.NSMSI as the write's NS attribute; its MPAM label is a Non-secure one
// exactly when that attribute is.
TEST(SMMUv3Component, ASecureCounterGroupsMsiLabelFollowsItsNsAttribute) {
    for (const uint32_t nsmsi : {1u, 0u}) {
        SCOPED_TRACE(nsmsi);
        Rig r(true, 0,
              {{"pmu", "distributed-1"},
               {"SMMU_AIDR", "1"},
               {"SMMU_IDR3", std::to_string((1u << 7) | (1u << 4) | (1u << 2))},  // MPAM, XNX, HAD
               {"SMMU_MPAMIDR", std::to_string((0x3Fu << 16) | 0xFF)},
               {"SMMU_S_MPAMIDR", std::to_string((0x3Fu << 16) | 0xFF)}});
        ASSERT_EQ("", r.smmu->errors());
        std::vector<pv::TransactionAttributes> writes;
        std::unique_ptr<pv::BusSlave> msi{pv::BusSlave::create("top.msi", nullptr, 0x1000, 3)};
        Quorvel_Top_NMS::PVDevice_93 device;
        device.write.bindFunction([&](pv::WriteTransaction t) {
            writes.push_back(*t.getAttributes());
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        ASSERT_TRUE(msi->device.connectTo(device));
        r.walks_->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(msi->pvbus_s);
        r.tables();
        r.enable();
        r.reg(0x42DF8, nsmsi << 2);  // SMMU_PMCG_SCR of TBU0's group: NSRA 0
        r.reg(0x42E6C, (1u << 31) | (0x05u << 16) | 0x66);  // SMMU_PMCG_GMPAM
        r.reg(0x42400, (1u << 29) | 1);
        r.reg(0x42A00, 0xFFFFFFFF);
        r.reg(0x42C00, 1);
        r.reg(0x42E04, 1);
        ASSERT_TRUE(r.sw->write64(0x42E58, kRam + 0x300));
        r.reg(0x42C40, 1);
        r.reg(0x42E50, 1);
        r.reg(0x52000, 0xFFFFFFFF);
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));  // a Non-secure access wraps the counter
        ASSERT_EQ(1u, writes.size()) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(nsmsi != 0, writes[0].isNonSecure());
        const uint64_t label = (writes[0].extraWord >> 38) & ((uint64_t(1) << 25) - 1);
        EXPECT_EQ((uint64_t(0x05) << 17) | (uint64_t(0x66) << 1) | nsmsi, label) << std::hex << label;
    }
}

} // namespace

namespace {

// Every write that changes a generator's configuration is told on its "_config" source, and
// while its MSI address lies beyond the output address size the warning follows. The address is
// kept under the input-address mask (40 bits here, with a 36-bit output size).
TEST(SMMUv3Component, InterruptConfigurationWritesAreReported) {
    Rig r(false, 0, {{"msi_ra_wa_tr", "6"}, {"SMMU_IDR5", std::to_string(1 | (1u << 4))}});
    smmuv3::msi_generator_collection_t::msi_generator_t& g =
        r.smmu->commandQueues().interrupts().generator(smmuv3::ns_eventq);
    EXPECT_STREQ("EVENTQ_config", g.config_trace.getName());
    EXPECT_STREQ("warning_MSI_EVENTQ_address_out_of_range_of_oas", g.out_of_range_trace.getName());
    if (g.config_trace.getNumFields() == 0) g.config_trace.defineFields();
    if (g.out_of_range_trace.getNumFields() == 0) g.out_of_range_trace.defineFields();
    vp_testing::TraceListener config, warning;
    config.listen(g.config_trace);
    warning.listen(g.out_of_range_trace);
    ASSERT_TRUE(r.sw->write64(0xB0, uint64_t(1) << 38));  // SMMU_EVENTQ_IRQ_CFG0, beyond 36 bits
    r.reg(0xB8, 7);                                     // SMMU_EVENTQ_IRQ_CFG1
    r.reg(0xBC, (2u << 4) | 0xF);                       // SMMU_EVENTQ_IRQ_CFG2: OSH, iWB-oWB
    ASSERT_EQ(3u, config.events.size());
    // address, data, MSIs, IRQEN, memattr, ns, ra, wa, tr, sh
    EXPECT_EQ((std::vector<std::string>{std::to_string(uint64_t(1) << 38), "7", "1", "0", "15", "1", "1", "1", "0",
                                        "2"}),
              config.events.back());
    EXPECT_EQ(3u, warning.events.size());
    EXPECT_EQ(std::to_string(uint64_t(1) << 38), warning.events.back()[0]);
    // Beyond the input-address size the bits are not kept: the address is within range.
    ASSERT_TRUE(r.sw->write64(0xB0, (uint64_t(1) << 49) | 0x1000));
    ASSERT_EQ(4u, config.events.size());
    EXPECT_EQ("4096", config.events.back()[0]);
    EXPECT_EQ(3u, warning.events.size());
}

} // namespace

namespace {

// A translated access leaves with its stream's MPAM label: the STE's PARTID/PMG, the CD's under
// STE.S1MPAM, and under stage 2 the CD's virtual PARTID mapped through the VMS, which is read
// once per STE like the stream table (with SMMU_STRTAB_BASE.RA). A slave behind the output
// port sees the label (PMG 62:55, PARTID 54:39 of the extended id) and the VMS read.
TEST(SMMUv3Component, TranslatedAccessesCarryTheStreamsMpamLabel) {
    constexpr uint64_t kSeen = kRam, kVms = kRam, kData = kRam + 0x1000;
    constexpr uint64_t kIpa = 0x40000000, kS2Root = 0x20000, kNestedTtb = 0x30000;
    struct Case {
        const char* name;
        bool mpam, nested, s1mpam, fault;
        uint32_t when_fetch_vms;
        uint32_t ste_partid, cd_partid;
        uint64_t label;  // PMG << 16 | PARTID
        const char* commentary[2];
    };
    const Case cases[] = {
        {"the STE's without S1MPAM", true, false, false, false, 0, 0x11, 0x22, (2u << 16) | 0x11, {}},
        {"the CD's with S1MPAM", true, false, true, false, 0, 0x11, 0x22, (3u << 16) | 0x22, {}},
        {"beyond PARTID_MAX, cut to its width", true, false, false, false, 0, 0x47, 0x22, (2u << 16) | 0x07,
         {"STE's MPAM fields PARTID/PMG PARTID:0x0047-PMG:0x02 are larger than this configuration of the SMMU "
          "supports:-"}},
        {"vPARTID 33 maps through PARTID_MAP[1]", true, true, true, false, 0, 0x11, 33, (3u << 16) | 0x35,
         {"The CD contains a virtual PARTID:33 that is larger than the allowed maximum virtual\n"
          "PARTID:0x1f.  The upper bits will be ignored.\n"
          "Converting vPARTID in CD to pPARTID : 0x0001 -> 0x0035\n"}},
        // PARTID_MAP[12] on (0x40 on) lie beyond PARTID_MAX 0x3F: reported, kept.
        {"the VMS read after the CD", true, true, true, false, 1, 0x11, 2, (3u << 16) | 0x36,
         {"VMS.PARTID_MAP has out of range physical MPAM PARTIDs:-\n"
          "    PARTID_MAP[vPARTID:0x0c] = 0x0040\n    PARTID_MAP[vPARTID:0x0d] = 0x0041\n"}},
        // A mapped PARTID beyond PARTID_MAX is cut to its width: 0x40 leaves as 0.
        {"a map entry beyond PARTID_MAX", true, true, true, false, 0, 0x11, 12, (3u << 16) | 0x00,
         {"    PARTID_MAP[vPARTID:0x1f] = 0x0053\n"
          "The maximum PARTID allowed is 0x003f as determined by:-\n"
          "    SMMU_MPAMIDR:[ PMG_MAX:0x03 PARTID_MAX:0x003f ]\n"
          "The result is architecturally UNPREDICTABLE, but the model will mask\n"
          "to the width implied by the maximum PARTID.\n",
          "CD's MPAM fields mapped through PARTID_MAP  give PARTID:0x0040-PMG:0x03 which is larger than this "
          "configuration of the SMMU supports:-\n"}},
        {"a VMS read that aborts", true, true, true, true, 0, 0x11, 2, 0, {"an F_VMS_FETCH recorded if possible."}},
        {"no MPAM: no label, no VMS", false, true, true, false, 0, 0x11, 33, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(false, 0,
              {{"SMMU_AIDR", "1"},
               {"SMMU_IDR3", std::to_string((c.mpam ? 1u << 7 : 0) | (1u << 4) | (1u << 2))},  // MPAM, XNX, HAD
               {"SMMU_MPAMIDR", std::to_string(c.mpam ? (0x3u << 16) | 0x3F : 0)},
               {"when_fetch_vms", std::to_string(c.when_fetch_vms)}});
        std::vector<uint8_t> memory(0x2000);
        for (unsigned i = 0; i < 32; ++i) {  // PARTID_MAP[i] = 0x34 + i
            memory[2 * i] = uint8_t(0x34 + i);
            memory[2 * i + 1] = 0;
        }
        struct access_t {
            uint64_t address;
            pv::TransactionAttributes attributes;
        };
        std::vector<access_t> seen;
        std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.seen", nullptr, 0x2000, 3)};
        Quorvel_Top_NMS::PVDevice_93 device;
        device.read.bindFunction([&](pv::ReadTransaction t) {
            seen.push_back({t.getAddress(), *t.getAttributes()});
            t.setData(&memory[t.getAddress() & 0x1FFF], t.getBeatBytes());  // one beat per call
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device.write.bindFunction([&](pv::WriteTransaction t) {
            seen.push_back({t.getAddress(), *t.getAttributes()});
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        ASSERT_TRUE(slave->device.connectTo(device));
        r.decoder->mapRange(kSeen, kSeen + 0x1FFF, 0, 0x1FFF)->connectTo(slave->pvbus_s);
        r.tables();
        const uint64_t vmsptr = c.fault ? 0x7FF000 : kVms;  // beyond every slave
        const uint64_t ste = kStreamTable + 64 * 3;
        r.put(ste + 8, c.s1mpam ? 1ull << 26 : 0);
        r.put(ste + 32, uint64_t(c.ste_partid) << 16);
        r.put(ste + 40, 2 | vmsptr);
        r.put(kCd + 40, (uint64_t(3) << 48) | (uint64_t(c.cd_partid) << 32));
        if (c.nested) {
            // Stage 2 maps IPA kIpa + x to x; the CD and stage 1's tables are found through it.
            r.put(ste, 1 | (7ull << 1) | (kIpa + kCd));
            r.put(ste + 16, 7 | (25ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) | (3ull << 44) |
                                (5ull << 48) | (1ull << 51));
            r.put(ste + 24, kS2Root);
            r.put(kS2Root + 8 * 1, (kS2Root + 0x1000) | 3);
            r.put(kS2Root + 0x1000, (kS2Root + 0x2000) | 3);
            for (uint64_t i = 0; i < (kRam + 0x2000) / 0x1000; ++i) r.put(kS2Root + 0x2000 + 8 * i, (i << 12) | 0x7FF);
            r.put(kCd + 8, kIpa + kNestedTtb);
            r.put(kNestedTtb + 8 * 0, (kIpa + kNestedTtb + 0x1000) | 3);
            r.put(kNestedTtb + 0x1000 + 8 * 1, (kIpa + kNestedTtb + 0x2000) | 3);
            r.put(kNestedTtb + 0x2000 + 8 * 1, (kIpa + kNestedTtb + 0x3000) | 3);
            r.put(kNestedTtb + 0x3000 + 8 * 3, (kIpa + kData) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        } else {
            r.put(kTtb + 0x3000 + 8 * 3, kData | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        }
        smmuv3::smmuv3_arch_model_t& m = r.smmu->model();
        if (m.commentary().getNumFields() == 0) m.commentary().defineFields();
        vp_testing::TraceListener commentary;
        commentary.listen(m.commentary());
        r.reg(0x28, (3u << 10) | (1u << 8) | (1u << 6));  // SMMU_CR1: stream table write-back, inner shareable
        r.reg(0x80, uint32_t(kStreamTable));
        r.reg(0x84, 1u << 30);  // SMMU_STRTAB_BASE.RA
        r.reg(0x88, 4);
        r.reg(0x20, 1);
        uint32_t v = 0;
        for (int i = 0; i < 2; ++i) {
            const bool ok = r.dev->read32(kVa + 0x10, &v);
            ASSERT_EQ(!c.fault, ok) << r.smmu->warnings() << r.smmu->errors();
        }
        std::string text;
        for (const auto& e : commentary.events) text += e[0] + "\n";
        for (const char* expected : c.commentary)
            if (expected) {
                EXPECT_NE(text.find(expected), std::string::npos) << text;
            }
        const std::size_t vms_reads = c.mpam && c.nested ? (c.fault ? 0 : 1) : 0;
        std::size_t vms = 0, data = 0;
        for (const access_t& a : seen) {
            if (a.address == kVms - kSeen) {
                ++vms;
                // Without COHACC the SMMU's own reads are not shareable.
                EXPECT_EQ(0xFFu, a.attributes.attributeWord & 0x3FF) << "write-back, read-allocate";
            }
            if (a.address == kData - kSeen + 0x10) {
                ++data;
                EXPECT_EQ(c.label, (a.attributes.extraWord >> 39) & 0xFFFFFF) << std::hex << a.attributes.extraWord;
            }
        }
        EXPECT_EQ(vms_reads, vms) << "read once for the STE";
        EXPECT_EQ(c.fault ? 0u : 2u, data);
    }
}

} // namespace

namespace {

// Each hardware update of a nested walk reaches its descriptor, in order: the stage-2 leaf of
// the CD's page (a CD address's translation), those of the four stage-1 table pages (a stage-2
// walk for a stage-1 descriptor of levels 0 to 3) and the final IPA's. The SMMU's own accesses
// carry the attributes they are given, not their access tags: no user flags, no transaction.
TEST(SMMUv3Component, NestedHardwareUpdatesCarryTheAttributesTheyAreGiven) {
    constexpr uint64_t kIpa = 0x40000000, kS2Root = 0x20000, kNestedTtb = 0x30000;
    Rig r(false, 0,
          {{"SMMU_IDR0", std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (2u << 6))},
           {"unpred_httu_percent_do_discretionary_DBM", "100"}});
    std::vector<uint8_t> memory(0x1000);
    std::vector<std::vector<uint64_t>> cas;  // address in the leaf table, user flags, transaction
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.tables", nullptr, 0x1000, 3)};
    pv::slave_config_t cfg;
    cfg.setFlag4();
    slave->control->configure(&cfg);
    Quorvel_Top_NMS::PVDevice_93 device;
    device.read.bindFunction([&](pv::ReadTransaction t) {
        const uint64_t at = t.getAddress() & 0xFFF;
        if (t.getAttributes()->serviceKind() == pv::ServiceFarAtomic) {
            auto* req = static_cast<pv::FarAtomicRequest*>(t.record()->serviceRecord());
            cas.push_back({at, t.getAttributes()->userFlags, t.getAttributes()->extraWord & ((1ull << 38) - 1)});
            req->serviceFound = true;
            pv::setTransactionResult(*req, req->apply(&memory[at]));
            return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        }
        t.setData(&memory[at], t.getBeatBytes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    ASSERT_TRUE(slave->device.connectTo(device));
    r.decoder->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(slave->pvbus_s);
    const uint64_t ste = kStreamTable + 64 * 3;
    r.put(ste, 1 | (7ull << 1) | (kIpa + kCd));
    r.put(ste + 16, 7 | (25ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) | (3ull << 44) | (5ull << 48) |
                        (1ull << 51) | (1ull << 55) | (1ull << 56));
    r.put(ste + 24, kS2Root);
    r.put(kS2Root + 8 * 1, (kS2Root + 0x1000) | 3);
    r.put(kS2Root + 0x1000, kRam | 3);  // the stage-2 leaf table lives in the observed memory
    for (uint64_t i = 0; i < 0x200; ++i) {
        const uint64_t v = (i << 12) | 0x77F | (1ull << 51);
        std::memcpy(&memory[8 * i], &v, 8);
    }
    {
        const uint64_t cd_leaf = (uint64_t(4) << 12) | 0x37F | (1ull << 51);  // AF clear: the CD road updates it
        std::memcpy(&memory[8 * 4], &cd_leaf, 8);
        const uint64_t final_leaf = (uint64_t(0x80) << 12) | 0x37F | (1ull << 51);  // and the final one
        std::memcpy(&memory[8 * 0x80], &final_leaf, 8);
    }
    r.put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                   (0x42ull << 48));
    r.put(kCd + 8, kIpa + kNestedTtb);
    r.put(kCd + 24, 0xFF00);
    r.put(kNestedTtb + 8 * 0, (kIpa + kNestedTtb + 0x1000) | 3);
    r.put(kNestedTtb + 0x1000 + 8 * 1, (kIpa + kNestedTtb + 0x2000) | 3);
    r.put(kNestedTtb + 0x2000 + 8 * 1, (kIpa + kNestedTtb + 0x3000) | 3);
    r.put(kNestedTtb + 0x3000 + 8 * 3, (kIpa + kPage) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
    r.enable();
    uint32_t v = 0;
    EXPECT_TRUE(r.dev->read32(kVa, &v)) << r.smmu->warnings() << r.smmu->errors();
    ASSERT_EQ(cas.size(), 6u);
    const std::vector<uint64_t> want = {0x20, 0x180, 0x188, 0x190, 0x198, 0x400};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(cas[i][0], want[i]) << i;
        EXPECT_EQ(cas[i][1], 0u) << std::hex << i << " " << cas[i][1] << ": no access tag";
        EXPECT_EQ(cas[i][2], 0u) << std::hex << i << " " << cas[i][2] << ": no transaction";
    }
}


// A hardware update of a descriptor carries the MPAM label of the stream whose walk read it,
// cut to the widths SMMU_MPAMIDR implies: the compare-and-swap reaches the memory that holds
// the leaf table with the label where the MPAM transform places it. The walk's read and the
// update carry the attributes they are given beside it: neither the transaction in the low bits
// of the extended id nor the access tag's word in the user flags.
TEST(SMMUv3Component, HardwareUpdatesCarryTheStreamsMpamLabel) {
    constexpr uint64_t kTable = kRam;  // the leaf table, in the observed memory
    constexpr uint64_t kAF = 1ull << 10;
    struct Case {
        const char* name;
        bool s1mpam;
        uint32_t ste_partid;
        uint64_t label;  // PMG << 16 | PARTID
    };
    const Case cases[] = {
        {"the STE's, beyond PARTID_MAX", false, 0x47, (2u << 16) | 0x07},
        {"the CD's under S1MPAM", true, 0x11, (3u << 16) | 0x22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(false, 0,
              {{"SMMU_AIDR", "1"},
               {"SMMU_IDR0", std::to_string(std::stoul(parameters(false)["SMMU_IDR0"]) | (2u << 6))},  // HTTU
               {"SMMU_IDR3", std::to_string((1u << 7) | (1u << 4) | (1u << 2))},  // MPAM, XNX, HAD
               {"SMMU_MPAMIDR", std::to_string((0x3u << 16) | 0x3F)}});
        std::vector<uint8_t> memory(0x1000);
        std::vector<pv::TransactionAttributes> updates, reads;
        std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.tables", nullptr, 0x1000, 3)};
        pv::slave_config_t cfg;
        cfg.setFlag4();
        slave->control->configure(&cfg);
        Quorvel_Top_NMS::PVDevice_93 device;
        device.read.bindFunction([&](pv::ReadTransaction t) {
            const uint64_t at = t.getAddress() & 0xFFF;
            if (t.getAttributes()->serviceKind() == pv::ServiceFarAtomic) {
                auto* req = static_cast<pv::FarAtomicRequest*>(t.record()->serviceRecord());
                updates.push_back(*t.getAttributes());
                req->serviceFound = true;
                pv::setTransactionResult(*req, req->apply(&memory[at]));
                return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
            }
            reads.push_back(*t.getAttributes());
            t.setData(&memory[at], t.getBeatBytes());
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        ASSERT_TRUE(slave->device.connectTo(device));
        r.decoder->mapRange(kTable, kTable + 0xFFF, 0, 0xFFF)->connectTo(slave->pvbus_s);
        r.tables();
        const uint64_t leaf = kPage | (3u << 8) | (1u << 6) | (1u << 2) | 3;  // AF clear
        std::memcpy(&memory[8 * 3], &leaf, 8);
        r.put(kTtb + 0x2000 + 8 * 1, kTable | 3);
        const uint64_t ste = kStreamTable + 64 * 3;
        r.put(ste + 8, c.s1mpam ? 1ull << 26 : 0);
        r.put(ste + 32, uint64_t(c.ste_partid) << 16);
        r.put(ste + 40, 2);
        r.put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                       (1ull << 43) | (0x42ull << 48));  // CD.HA
        r.put(kCd + 40, (uint64_t(3) << 48) | (uint64_t(0x22) << 32));
        r.enable();
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa, &v)) << r.smmu->warnings() << r.smmu->errors();
        uint64_t now = 0;
        std::memcpy(&now, &memory[8 * 3], 8);
        EXPECT_EQ(leaf | kAF, now) << "the Access flag is set in memory";
        ASSERT_EQ(1u, updates.size());
        EXPECT_EQ(c.label, (updates[0].extraWord >> 39) & 0xFFFFFF) << std::hex << updates[0].extraWord;
        EXPECT_TRUE((updates[0].extraWord >> 38) & 1) << "MPAM_NS of the Non-secure stream";
        ASSERT_EQ(1u, reads.size());
        EXPECT_EQ(reads[0].userFlags, 0u) << std::hex << reads[0].userFlags;
        EXPECT_EQ(updates[0].userFlags, 0u) << std::hex << updates[0].userFlags;
        const uint64_t low = (uint64_t(1) << 38) - 1;
        EXPECT_EQ(reads[0].extraWord & low, 0u) << std::hex << reads[0].extraWord << ": no transaction";
        EXPECT_EQ(updates[0].extraWord & low, 0u) << std::hex << updates[0].extraWord << ": no transaction";
    }
}

} // namespace

namespace {

// The counter groups take part in the register file's checks: a VATOS page over a group's pages
// (TBU0's group at 0x42000) is reported at every reset; a page clear of them is not.
TEST(SMMUv3Component, VatosPageOverTheCounterGroupsIsReportedAtReset) {
    const std::string warning = "The VATOS region of the SMMUv3 is at register offset 0x0000000000040000\n"
                                "However, this collides with a region that the implementation has reserved\n"
                                "for the PMU.\n\n";
    for (uint32_t ba_vatos : {2u, 6u}) {  // pages 0x40000 and 0x80000
        SCOPED_TRACE(ba_vatos);
        mfw::Params p = parameters(false);
        p["pmu"] = "distributed-0";
        p["SMMU_IDR0"] = std::to_string(std::stoul(p["SMMU_IDR0"]) | (1u << 20) | (1u << 15));  // VATOS, ATOS
        p["SMMU_IDR2"] = std::to_string(ba_vatos);
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        smmu.controlInit();
        smmu.controlReset(0);
        smmu.controlReset(0);
        EXPECT_NE(smmu.state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable) << "a warning only";
        // Each reset resets the model, and its release resets it again.
        EXPECT_EQ(smmu.errors(), ba_vatos == 2 ? warning + warning + warning + warning : "");
    }
}

} // namespace

namespace {

// The SMMU's own accesses leave through the table-walk and MPAM transforms: a walk's read with
// its stream's label, a command read and an event record write with SMMU_GMPAM's label and
// SMMU_AGBPA's attribute as HWATTR_KIND_0; caught by the memory that holds the leaf table and
// both queues.
TEST(SMMUv3Component, OwnAccessesCarryTheirLabelsThroughTheTableWalkTransform) {
    constexpr uint64_t kSeen = kRam, kLeaves = 0x0, kCmdq = 0x800, kEventq = 0xC00;
    Rig r(false, 0,
          {{"SMMU_AIDR", "1"},
           {"SMMU_IDR3", std::to_string((1u << 7) | (1u << 4) | (1u << 2))},  // MPAM, XNX, HAD
           {"SMMU_MPAMIDR", std::to_string((0x3u << 16) | 0x3F)},
           {"tw_qs_attribute_transform", "UserFlags[3:0]=HWATTR_KIND_0"}});
    std::vector<uint8_t> memory(0x1000);
    struct access_t {
        uint64_t offset;
        bool is_read;
        pv::TransactionAttributes attributes;
    };
    std::vector<access_t> seen;
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.seen", nullptr, 0x1000, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;
    device.read.bindFunction([&](pv::ReadTransaction t) {
        seen.push_back({t.getAddress(), true, *t.getAttributes()});
        t.setData(&memory[t.getAddress() & 0xFFF], t.getBeatBytes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    device.write.bindFunction([&](pv::WriteTransaction t) {
        seen.push_back({t.getAddress(), false, *t.getAttributes()});
        t.getData(&memory[t.getAddress() & 0xFFF], t.getBeatBytes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    ASSERT_TRUE(slave->device.connectTo(device));
    r.decoder->mapRange(kSeen, kSeen + 0xFFF, 0, 0xFFF)->connectTo(slave->pvbus_s);
    r.tables();
    const uint64_t leaf = kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3;
    std::memcpy(&memory[kLeaves + 8 * 3], &leaf, 8);
    r.put(kTtb + 0x2000 + 8 * 1, (kSeen + kLeaves) | 3);
    const uint64_t ste = kStreamTable + 64 * 3;
    r.put(ste + 32, uint64_t(0x11) << 16);  // STE.PARTID
    r.put(ste + 40, 2);                     // STE.PMG
    r.put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                   (1ull << 45) | (0x42ull << 48));  // CD.R: faults are recorded
    memory[kCmdq] = 0x46;  // CMD_SYNC, no signal
    r.reg(0x48, 5);                                   // SMMU_AGBPA
    r.reg(0x138, (1u << 31) | (1u << 16) | 0x21);     // SMMU_GMPAM
    ASSERT_TRUE(r.sw->write64(0x90, (kSeen + kCmdq) | 4));    // SMMU_CMDQ_BASE
    r.reg(0x98, 0);                                           // SMMU_CMDQ_PROD and CONS: empty
    r.reg(0x9C, 0);
    ASSERT_TRUE(r.sw->write64(0xA0, (kSeen + kEventq) | 4));  // SMMU_EVENTQ_BASE
    r.reg(0x100A8, 0);                                        // SMMU_EVENTQ_PROD and CONS: empty
    r.reg(0x100AC, 0);
    r.enable();
    r.reg(0x20, 1 | (1u << 2) | (1u << 3));  // SMMUEN, EVENTQEN, CMDQEN
    r.reg(0x98, 1);                          // SMMU_CMDQ_PROD
    uint32_t v = 0;
    ASSERT_TRUE(r.dev->read32(kVa, &v)) << r.smmu->warnings() << r.smmu->errors();
    EXPECT_TRUE(r.dev->read32(kVa + 0x1000, &v)) << "an unmapped page: F_TRANSLATION, read as zero (CD.A 0)";
    auto label = [](const pv::TransactionAttributes& a) { return (a.extraWord >> 39) & 0xFFFFFF; };
    const struct {
        const char* what;
        uint64_t offset;
        bool is_read;
        uint64_t label;
        uint32_t hwattr;
    } rows[] = {
        {"the leaf descriptor read", kLeaves + 8 * 3, true, (2u << 16) | 0x11, 0},
        {"the command read", kCmdq, true, (1u << 16) | 0x21, 5},
        {"the event record write", kEventq, false, (1u << 16) | 0x21, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto it = std::find_if(seen.begin(), seen.end(),
                               [&](const access_t& a) { return a.offset == row.offset && a.is_read == row.is_read; });
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(row.label, label(it->attributes)) << std::hex << it->attributes.extraWord;
        EXPECT_TRUE((it->attributes.extraWord >> 38) & 1) << "MPAM_NS";
        EXPECT_EQ(row.hwattr, it->attributes.userFlags & 0xF);
    }
    EXPECT_EQ(0x10u, memory[kEventq]) << "F_TRANSLATION";
}

// The stream table's reads (a two-level table: the L1STE and the STE) carry SMMU_AGBPA[3:0] as
// HWATTR_KIND_0, and the CD read the STE's IMPLEMENTATION DEFINED bits 119:116.
TEST(SMMUv3Component, StructureFetchesCarryTheirImplementationDefinedAttribute) {
    constexpr uint64_t kL1 = 0x0, kL2 = 0x1000, kCdAt = 0x2000;
    Rig r(false, 0, {{"tw_qs_attribute_transform", "UserFlags[3:0]=HWATTR_KIND_0"}});
    SeenPage seen(*r.decoder);
    r.tables();
    seen.put(kL1, (SeenPage::kBase + kL2) | 7);  // Span 7: 64 STEs
    seen.put(kL2 + 64 * 3, 1 | (5ull << 1) | (SeenPage::kBase + kCdAt));
    seen.put(kL2 + 64 * 3 + 8, uint64_t(0xA) << 52);  // STE[119:116]
    seen.put(kCdAt, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                        (1ull << 41) | (0x42ull << 48));
    seen.put(kCdAt + 8, kTtb);
    seen.put(kCdAt + 24, 0xFF00);
    r.reg(0x48, 5);  // SMMU_AGBPA
    r.reg(0x80, uint32_t(SeenPage::kBase + kL1));
    r.reg(0x84, 0);
    r.reg(0x88, 8 | (6u << 6) | (1u << 16));  // two levels, SPLIT 6, LOG2SIZE 8
    r.reg(0x20, 1);
    ASSERT_TRUE(r.dev->write32(kVa + 0x10, 0x11223344)) << r.smmu->warnings() << r.smmu->errors();
    EXPECT_EQ(r.ramRead(kPage + 0x10), 0x11223344u);
    const struct {
        const char* what;
        uint64_t offset;
        uint32_t hwattr;
    } rows[] = {{"the L1STE read", kL1, 5}, {"the STE read", kL2 + 64 * 3, 5}, {"the CD read", kCdAt, 0xA}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const SeenPage::access_t* a = seen.find(row.offset, true);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(row.hwattr, a->attributes.userFlags & 0xF);
    }
}

// With SMMU_IDR1.REL and TABLES_PRESET the preset stream table lies at its base plus
// PRESET_REL_base_address: its STEs are read there, not at the base alone.
TEST(SMMUv3Component, APresetRelativeStreamTableIsReadAtItsOffset) {
    constexpr uint64_t kRelative = 0x40000;
    const uint32_t idr1 = (16u << 0) | (8u << 6) | (8u << 16) | (8u << 21) | (1u << 28) | (1u << 30);
    Rig r(false, 0,
          {{"SMMU_IDR1", std::to_string(idr1)},
           {"TABLES_PRESET_smmu_strtab_base", std::to_string(kStreamTable)},
           {"TABLES_PRESET_smmu_strtab_base_cfg", "4"},
           {"PRESET_REL_base_address", std::to_string(kRelative)}});
    r.tables();
    // What the base alone names: an STE that bypasses both stages.
    r.put(kStreamTable + 64 * 3, 1 | (4ull << 1));
    r.put(kRelative + kStreamTable + 64 * 3, 1 | (5ull << 1) | kCd);
    EXPECT_EQ(r.reg(0x80), uint32_t(kStreamTable)) << "the preset base";
    r.reg(0x20, 1);
    ASSERT_TRUE(r.dev->write32(kVa + 0x10, 0x11223344)) << r.smmu->warnings() << r.smmu->errors();
    EXPECT_EQ(r.ramRead(kPage + 0x10), 0x11223344u) << "translated by the STE at the offset";
}

// With SMMU_IDR1.REL and QUEUES_PRESET the preset queues lie at their bases plus
// PRESET_REL_base_address: commands are read there and event records written there.
TEST(SMMUv3Component, PresetRelativeQueuesAreUsedAtTheirOffset) {
    constexpr uint64_t kRelative = 0x40000, kCmdq = 0x8000, kEventq = 0xC000;
    const uint32_t idr1 = (16u << 0) | (8u << 6) | (8u << 16) | (8u << 21) | (1u << 28) | (1u << 29);
    Rig r(false, 0,
          {{"SMMU_IDR1", std::to_string(idr1)},
           {"QUEUES_PRESET_smmu_cmdq_base", std::to_string(kCmdq | 4)},
           {"QUEUES_PRESET_smmu_eventq_base", std::to_string(kEventq | 4)},
           {"PRESET_REL_base_address", std::to_string(kRelative)}});
    // The base alone names a CMD_SYNC; the base plus the offset an unknown opcode.
    r.put(kCmdq, 0x46);
    r.put(kCmdq + 8, 0);
    r.put(kRelative + kCmdq, 0xFF);
    r.put(kRelative + kCmdq + 8, 0);
    r.put(kStreamTable + 64 * 3, 0);  // STE.V 0: C_BAD_STE
    EXPECT_EQ(r.reg(0x90), uint32_t(kCmdq | 4)) << "the preset base";
    EXPECT_EQ(r.reg(0xA0), uint32_t(kEventq | 4)) << "the preset base";
    r.reg(0x80, uint32_t(kStreamTable));
    r.reg(0x84, 0);
    r.reg(0x88, 4);
    r.reg(0x98, 0);     // SMMU_CMDQ_PROD and CONS
    r.reg(0x9C, 0);
    r.reg(0x100A8, 0);  // SMMU_EVENTQ_PROD and CONS: empty
    r.reg(0x100AC, 0);
    r.reg(0x20, 1 | (1u << 2) | (1u << 3));  // SMMUEN, EVENTQEN, CMDQEN
    r.reg(0x98, 1);                          // SMMU_CMDQ_PROD
    EXPECT_EQ((r.reg(0x60) ^ r.reg(0x64)) & 1, 1u) << "SMMU_GERROR.CMDQ_ERR from the command at the offset";
    EXPECT_EQ((r.reg(0x9C) >> 24) & 0x7F, 1u) << "SMMU_CMDQ_CONS.ERR: CERROR_ILL";
    uint32_t v = 0;
    r.dev->read32(kVa, &v);
    EXPECT_EQ(r.reg(0x100A8) & 0xFFFFF, 1u) << "SMMU_EVENTQ_PROD";
    EXPECT_EQ(r.ramRead(kRelative + kEventq) & 0xFF, 0x04u) << "C_BAD_STE at the offset";
    EXPECT_EQ(r.ramRead(kEventq), 0u) << "nothing at the base alone";
}

} // namespace

#include "mfw/event_source.h"
#include "vqm/environment.h"
#include "vp_testing/control_listing.h"

namespace {

// The model's information texts are events of the component's "ArchMsg.Info.info": with the
// trace bypass on and no plugin, a translated access prints the group it starts.
TEST(SMMUv3Component, InformationTextsPrintThroughTheInfoSource) {
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    {
        Rig r(false, 0, {}, false, true);
        ASSERT_NE(r.smmu->debugObject(), nullptr);
        EXPECT_NE(r.smmu->debugObject()->componentTrace().getTraceSourceByName("ArchMsg.Info.info"), nullptr);
        r.tables();
        r.enable();
        testing::internal::CaptureStderr();
        uint32_t v = 0;
        EXPECT_TRUE(r.dev->read32(kVa + 0x10, &v));
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("ArchMsg.Info.info: output: New transaction group "), std::string::npos)
            << out.substr(0, 2000);
    }
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
}


// The configuration printout ends with the counter groups' description, on the info source too.
TEST(SMMUv3Component, TheConfigurationPrintoutEndsWithTheCounterGroups) {
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    testing::internal::CaptureStderr();
    {
        Rig r(false, 0, {{"pmu", "distributed-1"}}, false, true);
        uint32_t v = 0;
        EXPECT_TRUE(r.dev->read32(0x10, &v));  // the texts kept since init are given at the first transaction
    }
    const std::string out = testing::internal::GetCapturedStderr();
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    const std::size_t features = out.find("SMMU Configured as (0.11.34):-");
    const std::size_t ids = out.find("  ID codes give:-");
    const std::size_t pmu = out.find("  Performance Monitor Unit configured as:-");
    ASSERT_NE(features, std::string::npos) << out.substr(0, 2000);
    ASSERT_NE(pmu, std::string::npos) << out.substr(0, 2000);
    EXPECT_LT(features, ids);
    EXPECT_LT(ids, pmu);
    // One printout at init and one at the reset's release, each ending with the counter groups.
    auto count = [&out](const char* text) {
        std::size_t n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("SMMU Configured as (0.11.34):-"), 2u);
    EXPECT_EQ(count("  Performance Monitor Unit configured as:-"), 2u);
    const std::size_t second = out.find("SMMU Configured as (0.11.34):-", features + 1);
    EXPECT_LT(pmu, second);
    EXPECT_LT(second, out.find("  Performance Monitor Unit configured as:-", pmu + 1));
    EXPECT_NE(out.find("    TCU PMCG  : Page0:[0x2000,0x2fff]-Page1:[0x22000,0x22fff]", pmu), std::string::npos)
        << out.substr(pmu, 1000);
}


// A plugin's subscription to one of the component's sources, found by its name in the component
// trace. It keeps hearing while the component goes; the classes go with the sources.
struct Heard {
    std::vector<std::vector<std::string>> events;
    bool hear(SMMUv3WRX::SMMUv3WRX_t& smmu, const char* name) {
        RZO::v1::TraceSource* s = smmu.debugObject()->componentTrace().getTraceSourceByName(name);
        if (!s)
            return false;
        s->getEventClass((1u << s->getNumFields()) - 1)->RegisterCallback(&on, this);
        return true;
    }
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        static_cast<Heard*>(u)->events.push_back(vp_testing::TraceListener::fields(ec, rec));
    }
    std::string text() const {
        std::string all;
        for (const std::vector<std::string>& e : events)
            all += e[0];
        return all;
    }
};

// The descriptor reads of an access without a SubstreamID name none (0xffffffff), although the
// stream is treated as SubstreamID 0 once it has been admitted; the StreamID is the device's.
TEST(SMMUv3Component, DescriptorReadsOfAnAccessWithoutSubstreamIdNameNone) {
    Rig r(false, 0, {}, false, true);
    const char* names[] = {"start_ptw_read", "ptw_read", "ptw_read_st1_table_long_descriptor",
                           "ptw_read_st1_leaf_long_descriptor"};
    Heard heard[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(heard[i].hear(*r.smmu, names[i])) << names[i];
    r.tables();
    r.enable();
    uint32_t v = 0;
    ASSERT_TRUE(r.dev->read32(kVa, &v)) << r.smmu->warnings() << r.smmu->errors();
    const std::size_t reads[] = {4, 4, 3, 1};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(heard[i].events.size(), reads[i]) << names[i];
        for (const std::vector<std::string>& e : heard[i].events) {
            EXPECT_EQ(e[1], "3") << names[i];
            EXPECT_EQ(e[2], "4294967295") << names[i];
        }
    }
}

// A TLB entry shows the descriptor's PBHA bits 62:59 only where the CD's HWU enables care for
// them, "-" elsewhere: in the TLB's commentary on a hit and in the TLB's listing of its entries.
TEST(SMMUv3Component, TlbEntriesShowTheirPbhaBitsWhereTheHwuEnablesCareForThem) {
    struct case_t {
        const char* what;
        uint64_t cd1;
        const char* pbha;
    } const cases[] = {
        {"no HWU enables", kTtb, "-pbha[----]-aset0-inv_seq_id:0-trans_id:"},
        {"HWU059 and HWU061", kTtb | 2 | (0x5ull << 60), "-pbha[-0-1]-aset0-inv_seq_id:0-trans_id:"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        Heard commentary;
        // SMMUv3.1 (with HAD, PBHA and XNX), whose CDs keep their HWU bits.
        Rig r(false, 0, {{"SMMU_AIDR", "1"}, {"SMMU_IDR3", std::to_string((1u << 2) | (1u << 3) | (1u << 4))}}, false,
              true);
        ASSERT_TRUE(commentary.hear(*r.smmu, "TLB.tlb_commentary")) << r.smmu->errors() << r.smmu->warnings();
        r.tables();
        r.put(kCd + 8, c.cd1);
        // A 2 MiB block at 0x40400000 onto the RAM, with PBHA bits 59 and 60 set. Its second page
        // has no route of its own yet: its access finds the block in the TLB.
        r.put(kTtb + 0x2000 + 8 * 2, (3ull << 59) | (1u << 11) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 1);
        r.enable();
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(0x40405010, &v)) << r.smmu->warnings() << r.smmu->errors();
        ASSERT_TRUE(r.dev->read32(0x40406010, &v));
        const std::string heard = commentary.text();
        const std::size_t hit = heard.find("Found a match for ns-asid:66-vmid:0-aset0 0x0000000040406000 -> tlb_");
        ASSERT_NE(hit, std::string::npos) << heard;
        EXPECT_NE(heard.find(c.pbha, hit), std::string::npos) << heard.substr(hit);
        std::ostringstream all, current;
        r.smmu->model().tlb().print_entries(all);
        r.smmu->model().tlb().print_entries(current, false);
        const std::string counts = "Counts:      1 real       0 debug\n"
                                   "Counts of entries in the process of being invalidated:-\n"
                                   "      :      0 real       0 debug\n";
        EXPECT_EQ(all.str().rfind("All tlb entries in TLB:-\n    tlb_entry_id:0-[40400000, 405fffff] -> [0, 1fffff] "
                                  "ns-asid:66-vmid:0 ",
                                  0),
                  0u)
            << all.str();
        EXPECT_NE(all.str().find(c.pbha), std::string::npos) << all.str();
        EXPECT_EQ(all.str().substr(all.str().size() - counts.size()), counts);
        EXPECT_EQ(current.str(), "Current" + all.str().substr(3));
    }
}

// Each TLB invalidation command takes one invalidation number, whether it covers several VMIDs,
// goes by address or removes nothing: an entry placed after the commands carries their count.
TEST(SMMUv3Component, EachTlbInvalidationCommandTakesOneInvalidationNumber) {
    struct case_t {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> commands;
        const char* number;
    } const cases[] = {
        {"none", {}, "-inv_seq_id:0-"},
        {"NH_ALL over four VMIDs", {{0x10, 0}}, "-inv_seq_id:1-"},
        {"NH_ASID over four VMIDs", {{0x11 | (0x42ull << 48), 0}}, "-inv_seq_id:1-"},
        {"S12_VMALL over four VMIDs", {{0x28, 0}}, "-inv_seq_id:1-"},
        {"NSNH_ALL", {{0x30, 0}}, "-inv_seq_id:1-"},
        {"NH_VA", {{0x12 | (0x42ull << 48), kVa}}, "-inv_seq_id:1-"},
        {"NH_VAA", {{0x13, kVa}}, "-inv_seq_id:1-"},
        {"S2_IPA", {{0x2A, kVa}}, "-inv_seq_id:1-"},
        {"NH_VA then NH_ALL", {{0x12 | (0x42ull << 48), kVa}, {0x10, 0}}, "-inv_seq_id:2-"},
    };
    constexpr uint64_t kCmdq = 0x8000;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // With VMID wildcards (SMMU_IDR0.VMW), set to the two low bits in SMMU_CR0.VMW.
        const uint32_t idr0 = (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24) |
                              (1u << 17);
        Rig r(false, 0, {{"SMMU_IDR0", std::to_string(idr0)}});
        r.tables();
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            r.put(kCmdq + 16 * i, c.commands[i].first);
            r.put(kCmdq + 16 * i + 8, c.commands[i].second);
        }
        r.reg(0x80, uint32_t(kStreamTable));
        r.reg(0x84, 0);
        r.reg(0x88, 4);
        r.reg(0x90, uint32_t(kCmdq | 4));  // SMMU_CMDQ_BASE, 16 entries
        r.reg(0x94, 0);
        r.reg(0x98, 0);
        r.reg(0x9C, 0);
        r.reg(0x20, 1 | 8 | (2u << 6));  // SMMUEN, CMDQEN, VMW
        r.reg(0x98, uint32_t(c.commands.size()));
        ASSERT_EQ(r.reg(0x9C), uint32_t(c.commands.size())) << r.smmu->warnings() << r.smmu->errors();
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa, &v)) << r.smmu->warnings() << r.smmu->errors();
        std::ostringstream listing;
        r.smmu->model().tlb().print_entries(listing);
        EXPECT_NE(listing.str().find(c.number), std::string::npos) << listing.str();
    }
}

// The caches and the TLB tell of the entries a reset drops, but not of those the model's own
// teardown drops: a plugin still listening hears nothing while the component goes.
TEST(SMMUv3Component, TheCachesAreSilentWhileTheComponentGoes) {
    const char* const names[] = {"ste_cc.STE_entry_invalidated", "cd_cc.CD_entry_invalidated",
                                 "TLB.tlb_entry_invalidated"};
    Heard heard[3];
    std::unique_ptr<Rig> r(new Rig(false, 0, {}, false, true));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(heard[i].hear(*r->smmu, names[i])) << names[i];
    r->tables();
    // A 2 MiB block at 0x40400000 onto the RAM: each of its pages is a route of its own.
    r->put(kTtb + 0x2000 + 8 * 2, (1u << 11) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 1);
    r->enable();
    uint32_t v = 0;
    ASSERT_TRUE(r->dev->read32(0x40405010, &v)) << r->smmu->warnings() << r->smmu->errors();
    r->smmu->controlReset(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(heard[i].events.size(), 1u) << names[i];
        EXPECT_EQ(heard[i].events[0][1], "0") << names[i] << ": reason reset";
    }
    r->enable();
    ASSERT_TRUE(r->dev->read32(0x40406010, &v)) << r->smmu->warnings() << r->smmu->errors();
    ASSERT_EQ(r->smmu->model().ste_cache().map(0).map.size(), 1u);
    ASSERT_EQ(r->smmu->model().cd_cache().map(0).map.size(), 1u);
    ASSERT_EQ(r->smmu->model().tlb().map(0).map.size(), 1u);
    r.reset();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(heard[i].events.size(), 1u) << names[i];
}
} // namespace

namespace {

// A second receiver of the published sources hears them in the model's order: the register file
// with its queues (each world's command queue, then its event queue), the interrupt proxy, the
// stall bookkeeping, the caches and the TLB, the descriptor reads, the model's own, the
// interrupt generators, ATC invalidation and PRI responses, the PRI queue, the counter groups.
TEST(SMMUv3Component, PublishedSourcesReachASecondReceiverInTheModelsOrder) {
    struct Names : smmuv3::trace_source_sink_if {
        std::vector<std::string> names;
        void add_source(mfw::EventSourceBase* s) override { names.push_back(s->getName()); }
    } sink;
    mfw::Params p = parameters(false, 0);
    p["pmu"] = "distributed-1";
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
    smmu.keepMessages(true);
    smmu.setTraceSourceSink(&sink);
    smmu.controlConfigure(p);
    smmu.controlInit();
    ASSERT_NE(smmu.debugObject(), nullptr);
    auto at = [&](const char* n) {
        auto i = std::find(sink.names.begin(), sink.names.end(), n);
        return i == sink.names.end() ? -1 : int(i - sink.names.begin());
    };
    const char* order[] = {"raw_register_start_read",
                           "SMMU_CR0_SMMUEN_write",
                           "ns_cmdq_state",
                           "ns_eventq_pending_event_records",
                           "s_cmdq_state",
                           "s_eventq_pending_event_records",
                           "sev",
                           "interrupt_returned",
                           "ArchMsg.Warning.CMD_RESUME_no_transaction_resumed",
                           "stall_transaction",
                           "l1ste_entry_allocated",
                           "tlb_entry_allocated",
                           "start_ptw_read",
                           "smmu_initial_transaction",
                           "smmu_ats_reply_failure",
                           "S_EVENTQ_config",
                           "atc_inv_nop",
                           "smmu_pri_resp_nop",
                           "priq_lost_ppr",
                           "pmcg_irq_config"};
    int last = -1;
    for (const char* n : order) {
        const int i = at(n);
        EXPECT_GT(i, last) << n;
        last = std::max(last, i);
    }
    // Each of the component's published sources once, the component's own apart.
    mfw::ComponentTrace& trace = smmu.debugObject()->componentTrace();
    std::vector<std::string> sorted = sink.names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& n : sink.names) EXPECT_NE(trace.getTraceSourceByName(n.c_str()), nullptr) << n;
}

// Each world's command queue and event queue publish their sources under the world's prefix.
TEST(SMMUv3Component, QueueSourcesArePublishedUnderTheirWorldsPrefix) {
    mfw::Params p = parameters(false, 0);
    SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
    smmu.keepMessages(true);
    smmu.controlConfigure(p);
    smmu.controlInit();
    ASSERT_NE(smmu.debugObject(), nullptr);
    mfw::ComponentTrace& trace = smmu.debugObject()->componentTrace();
    for (const char* w : {"s_", "ns_"}) {
        const std::string world = w;
        for (const char* stem : {"cmdq_state", "cmdq_pointers_state", "cmdq_cmd_sync_error",
                                 "cmdq_cmd_sync_error_delivered", "cmdq_issue", "eventq_write_event",
                                 "eventq_pending_event_records", "eventq_cmd_sync_unhazarded"})
            EXPECT_NE(trace.getTraceSourceByName((world + stem).c_str()), nullptr) << world + stem;
        EXPECT_NE(trace.getTraceSourceByName(("ArchMsg.Error." + world + "cmdq").c_str()), nullptr) << world;
    }
}

} // namespace

namespace {

// A counter group's overflow interrupt through the SMMU's own sender and MSI master: a second
// wrap before delivery merges into the waiting request, an aborted MSI sets IRQ_STATUS.IRQ_ABT,
// and an IRQEN cleared while the MSI is on the bus is acknowledged only once it returns.
TEST(SMMUv3Component, CounterGroupMsisAreSentMergedAndAcknowledgedThroughTheSmmusSender) {
    Rig r(true, 0, {{"pmu", "distributed-1"}}, false, true);
    ASSERT_EQ("", r.smmu->errors());
    Heard merging;
    ASSERT_TRUE(merging.hear(*r.smmu, "pmcg_merging_interrupts"));
    struct write_t {
        uint64_t address;
        uint32_t data;
        uint32_t irq_ctrlack;  // as the MSI's target sees it while the write is on the bus
    };
    std::vector<write_t> writes;
    bool abort = false, clear_irqen = false;
    std::unique_ptr<pv::BusSlave> msi{pv::BusSlave::create("top.msi", nullptr, 0x1000, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;
    device.write.bindFunction([&](pv::WriteTransaction t) {
        uint32_t data = 0;
        t.getData(&data, 4);
        if (clear_irqen) r.reg(0x42E50, 0);
        writes.push_back({t.getAddress(), data, r.reg(0x42E54)});
        return pv::Tx_Result(abort ? pv::Tx_Result::ABORT : pv::Tx_Result::OK);
    });
    ASSERT_TRUE(msi->device.connectTo(device));
    r.walks_->mapRange(kRam, kRam + 0xFFF, 0, 0xFFF)->connectTo(msi->pvbus_s);
    r.tables();
    r.enable();
    // TBU0's counters 0 and 1 both count transactions of every StreamID, both interrupt.
    for (uint32_t n : {0u, 1u}) {
        r.reg(0x42400 + 4 * n, (1u << 29) | 1);
        r.reg(0x42A00 + 4 * n, 0xFFFFFFFF);
    }
    r.reg(0x42C00, 3);
    r.reg(0x42C40, 3);
    r.reg(0x42E04, 1);
    // The bits above and below the address read back as written; the MSI takes bits 51:2.
    ASSERT_TRUE(r.sw->write64(0x42E58, 0xFFF0000000000003ull | (kRam + 0x300)));
    r.reg(0x42E60, 0xABCD);
    r.reg(0x42E50, 1);
    EXPECT_EQ(1u, r.reg(0x42E54));
    uint64_t cfg0 = 0;
    ASSERT_TRUE(r.sw->read64(0x42E58, &cfg0));
    EXPECT_EQ(0xFFF0000000000003ull | (kRam + 0x300), cfg0);
    const struct {
        bool abort, clear_irqen;
        uint32_t wraps;             // counters at 0xFFFFFFFF before the access
        uint32_t irq_ctrlack_seen;  // IRQ_CTRLACK while the MSI is on the bus
        uint32_t merged;
        uint32_t irq_status;        // after the access
        uint32_t irq_ctrlack;       // after the access
    } rows[] = {
        {false, false, 3, 1, 1, 0, 1},  // two wraps at once: one MSI, the second merged
        {false, false, 1, 1, 0, 0, 1},  // the one request is gone: a new one is sent
        {true, false, 1, 1, 0, 1, 1},   // the target aborts the MSI
        {false, true, 1, 1, 0, 1, 0},   // IRQEN cleared during the write: acknowledged after it
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(&row - rows);
        abort = row.abort;
        clear_irqen = row.clear_irqen;
        for (uint32_t n : {0u, 1u}) r.reg(0x52000 + 4 * n, (row.wraps >> n) & 1 ? 0xFFFFFFFF : 0);
        writes.clear();
        merging.events.clear();
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
        ASSERT_EQ(1u, writes.size()) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(0x300u, writes[0].address);  // within the range the slave is mapped at
        EXPECT_EQ(0xABCDu, writes[0].data);
        EXPECT_EQ(row.irq_ctrlack_seen, writes[0].irq_ctrlack);
        EXPECT_EQ(row.merged, merging.events.size());
        EXPECT_EQ(row.irq_status, r.reg(0x42E68));
        EXPECT_EQ(row.irq_ctrlack, r.reg(0x42E54));
    }
}

// A trace plugin that looks through the control port before configure and init finds the
// component's own sources and the model's, all with their fields; init adds only the counter
// groups' (placed by then), and a subscription taken before the run hears the component's events.
TEST(SMMUv3Component, APluginListsTheComponentsSourcesBeforeTheRun) {
    const std::vector<std::string> own = {"ArchMsg.Error.error",
                                          "ArchMsg.Info.info",
                                          "ArchMsg.Warning.bad_conf_reset_of_SMMU_GBPA_ABORT",
                                          "ArchMsg.Warning.bad_conf_reset_of_SMMU_S_GBPA_ABORT",
                                          "ArchMsg.Warning.bad_conf_system_supports_btm",
                                          "ArchMsg.Warning.bad_conf_system_supports_cohacc",
                                          "ArchMsg.Warning.bad_conf_system_supports_httu",
                                          "ArchMsg.Warning.bad_conf_system_supports_sev",
                                          "ArchMsg.Warning.bad_reset_in",
                                          "ArchMsg.Warning.warning",
                                          "conf_reset_of_SMMU_GBPA_ABORT",
                                          "conf_reset_of_SMMU_S_GBPA_ABORT",
                                          "conf_system_supports_btm",
                                          "conf_system_supports_cohacc",
                                          "conf_system_supports_httu",
                                          "conf_system_supports_sev",
                                          "reset_in",
                                          "smmu_atc_inv_end",
                                          "smmu_atc_inv_start",
                                          "smmu_priq_resp_fake_return",
                                          "smmu_priq_resp_start",
                                          "smmu_thread_wait_wake"};
    // The model's, from its register file to its PRI responses and PRI queue.
    const std::vector<std::string> model = {"raw_register_start_read", "SMMU_CR0_SMMUEN_write", "ns_cmdq_state",
                                            "ArchMsg.Warning.sev_lost", "l1ste_entry_allocated",
                                            "tlb_entry_allocated", "smmu_initial_transaction",
                                            "atos_run_set", "dvm_tlbinvalidate_received", "verbose_commentary",
                                            "smmu_ats_initial", "S_EVENTQ_config", "atc_inv_nop",
                                            "smmu_pri_resp_nop", "priq_lost_ppr"};
    const struct {
        const char* pmu;
        bool groups;  // init adds the counter groups' sources
    } cases[] = {{"", false}, {"distributed-1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pmu);
        mfw::Params p = parameters(false, 0);
        p["pmu"] = c.pmu;
        SMMUv3WRX::SMMUv3WRX_t smmu("top.smmu", nullptr, p);
        smmu.keepMessages(true);
        mfw::MFWControlProtocol control;
        ASSERT_TRUE(control.connectTo(smmu.findPort("$control")));
        auto view = [&] { return vp_testing::traceInterface(control, "top.smmu"); };
        auto names = [](RZO::v1::ComponentTraceInterface* t) {
            std::vector<std::string> n;
            for (uint32_t i = 0; i < t->getNumOfTraceSources(); ++i) n.push_back(t->getTraceSource(i)->getName());
            return n;
        };
        auto has = [](const std::vector<std::string>& in, const std::string& n) {
            return std::find(in.begin(), in.end(), n) != in.end();
        };
        RZO::v1::ComponentTraceInterface* early = view();
        ASSERT_NE(nullptr, early);
        const std::vector<std::string> before = names(early);
        EXPECT_FALSE(has(before, "pmcg_irq_config")) << "the counter groups are placed at init";
        // Each with its fields already (the component's all have some).
        std::vector<uint32_t> fields;
        for (const std::string& n : before) fields.push_back(early->getTraceSourceByName(n.c_str())->getNumFields());
        for (const std::vector<std::string>* list : {&own, &model})
            for (const std::string& n : *list) {
                RZO::v1::TraceSource* t = early->getTraceSourceByName(n.c_str());
                ASSERT_NE(nullptr, t) << n;
                EXPECT_GT(t->getNumFields(), 0u) << n;
            }
        RZO::v1::TraceSource* reset = early->getTraceSourceByName("reset_in");
        vp_testing::TraceListener heard;
        heard.ec = reset->getEventClass((1u << reset->getNumFields()) - 1);
        heard.ec->RegisterCallback(&vp_testing::TraceListener::on, &heard);

        control.configure(p);
        control.init();
        control.reset(0);
        RZO::v1::ComponentTraceInterface* late = view();
        ASSERT_NE(nullptr, late);
        const std::vector<std::string> after = names(late);
        EXPECT_EQ(early, late) << "the first configure keeps the debug view";
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_TRUE(has(after, before[i])) << before[i];
            EXPECT_EQ(fields[i], late->getTraceSourceByName(before[i].c_str())->getNumFields()) << before[i];
        }
        EXPECT_EQ(c.groups, has(after, "pmcg_irq_config"));
        if (!c.groups) {
            EXPECT_EQ(before, after);
        }
        Quorvel_Top_NMS::Signal_93 drive;
        ASSERT_TRUE(drive.connectTo(smmu.findPort("reset_in")));
        drive.setValue(mfw::Signal::Set);
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}}), heard.events);
        control.terminate();
    }
}

} // namespace

// The SystemC library refers to sc_main; gtest's main runs these tests.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
