// The translation core seen from outside the SMMUv3 component: stream tables, context descriptors
// and page tables in RAM, software's registers and commands through the register port, a
// device's accesses through pvbus_s[0], and what a plugin hears on the component's trace sources.
// Configuration invalidation by command and by SMMU_S_INIT, hardware updates by memory type and
// for debug reads, the commentary of a failed walk, translated accesses and cache maintenance.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "vp_testing/trace_listener.h"

namespace {

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kStreamTable = 0x2000, kCd = 0x4000, kCmdq = 0x8000, kTtb = 0x10000;
constexpr uint64_t kPage = 0x80000, kVa = 0x40203000;
constexpr uint64_t kLeaf = kTtb + 0x3000 + 8 * 3;
constexpr uint32_t kCR0 = 0x20, kCMDQ_BASE = 0x90, kCMDQ_PROD = 0x98, kCMDQ_CONS = 0x9C, kS_INIT = 0x803C;
constexpr uint64_t kAF = 1ull << 10;
// CD word 0: T0SZ 16, 4 KiB, EPD1, V, IPS 48 bits, AA64, ASID 0x42; `walks` the IRGN0/ORGN0 code.
constexpr uint64_t cd0(uint64_t walks = 1) {
    return 16 | (walks << 8) | (walks << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
           (0x42ull << 48);
}
constexpr uint64_t kHA = 1ull << 43, kHD = 1ull << 42;

std::string dec(uint64_t v) { return std::to_string(v); }

mfw::Params parameters() {
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = dec((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = dec((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = dec(5 | (1u << 4));
    p["SMMU_S_IDR0"] = dec(1u << 24);
    p["SMMU_S_IDR1"] = dec(1u << 31);
    p["size_of_register_file"] = dec(0x100000);
    return p;
}

// device -> pvbus_s[0] -> SMMU -> pvbus_m[0] -> RAM (its own walks too); software on
// pvbus_control_s (Secure, so it reaches both worlds' registers) and straight on the RAM. The
// component is configured as the platform configures it, so its trace sources are published.
// The identify answer is Non-secure StreamID 3 with `ssid` (none by default).
struct Rig {
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> memory{new pv::BusMaster("top.mem", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusDecoder> direct{new pv::BusDecoder("top.direct", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    pv::TransactionGenerator *dev = nullptr, *sw = nullptr, *mem = nullptr;
    unsigned ssid = 0xFFFFFFFFu;
    bool non_secure = true;  // the world identify gives
    std::vector<std::unique_ptr<vp_testing::TraceListener>> listeners;

    explicit Rig(const mfw::Params& extra = {}) {
        mfw::Params p = parameters();
        for (const auto& e : extra) p[e.first] = e.second;
        smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, p));
        smmu->keepMessages(true);
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        direct->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t cfg;
        cfg.setFlag5();
        ram->control->configure(&cfg);
        device->pvbus_m.connectTo(smmu->pvbus_s[0]);
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        memory->pvbus_m.connectTo(direct->pvbus_s);
        id.identify.bindFunction([this](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                        unsigned* substream) {
            *ns = non_secure;
            *sid = 3;
            *substream = ssid;
        });
        smmu->identify.connectTo(id);
        dev = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        mem = memory->control.createTransactionGenerator();
        smmu->controlConfigure(p);
        smmu->controlInit();
        smmu->controlReset(0);
    }
    void put(uint64_t a, uint64_t v) { ASSERT_TRUE(mem->write64(a, v)); }
    uint64_t get(uint64_t a) {
        uint64_t v = 0;
        EXPECT_TRUE(mem->read64(a, &v));
        return v;
    }
    void reg(uint32_t off, uint32_t v) { ASSERT_TRUE(sw->write32(off, v)); }
    uint32_t reg(uint32_t off) {
        uint32_t v = 0;
        EXPECT_TRUE(sw->read32(off, &v));
        return v;
    }
    // A plugin's subscription to one of the component's sources, by name.
    vp_testing::TraceListener& listen(const char* name) {
        listeners.emplace_back(new vp_testing::TraceListener);
        RZO::v1::TraceSource* s = smmu->debugObject()->componentTrace().getTraceSourceByName(name);
        EXPECT_NE(s, nullptr) << name;
        if (s) {
            listeners.back()->ec = s->getEventClass((1u << s->getNumFields()) - 1);
            listeners.back()->ec->RegisterCallback(&vp_testing::TraceListener::on, listeners.back().get());
        }
        return *listeners.back();
    }
    static std::string text(const vp_testing::TraceListener& l) {
        std::string t;
        for (const auto& e : l.events) t += e[0] + "\n";
        return t;
    }
    // Stream 3 by stage 1: kVa -> kPage through four levels, the leaf `leaf_bits` (AF set unless
    // told otherwise); the Non-secure command queue of 16 at kCmdq; SMMUEN and CMDQEN on.
    void start(uint64_t cd_word0 = cd0(), uint64_t leaf_bits = kAF) {
        put(kStreamTable + 64 * 3, 1 | (5ull << 1) | kCd);
        put(kCd, cd_word0);
        put(kCd + 8, kTtb);
        put(kCd + 24, 0xFF00);
        put(kTtb + 8 * 0, (kTtb + 0x1000) | 3);
        put(kTtb + 0x1000 + 8 * 1, (kTtb + 0x2000) | 3);
        put(kTtb + 0x2000 + 8 * 1, (kTtb + 0x3000) | 3);
        put(kLeaf, kPage | leaf_bits | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        reg(0x80, uint32_t(kStreamTable));
        reg(0x84, 0);
        reg(0x88, 4);
        reg(kCMDQ_BASE, uint32_t(kCmdq | 4));
        reg(kCMDQ_BASE + 4, 0);
        reg(kCMDQ_PROD, 0);
        reg(kCMDQ_CONS, 0);
        reg(kCR0, 1 | 8);
    }
    // Runs the commands given from slot `first` on and answers when CONS has passed them.
    bool commands(uint32_t first, const std::vector<std::pair<uint64_t, uint64_t>>& list) {
        uint32_t slot = first;
        for (const auto& c : list) {
            put(kCmdq + 16 * (slot % 16), c.first);
            put(kCmdq + 16 * (slot % 16) + 8, c.second);
            ++slot;
        }
        reg(kCMDQ_PROD, slot & 0x1F);
        for (int i = 0; i < 100; ++i)
            if ((reg(kCMDQ_CONS) & 0x1F) == (slot & 0x1F)) return true;
        return false;
    }
    bool deviceRead(uint64_t va = kVa, bool debug = false) {
        uint32_t v = 0;
        return dev->read32(va + 0x10, &v, debug);
    }
};

// The invalidation lines of a commentary, each "cache: [first, last]".
std::vector<std::string> invalidations(const std::string& text) {
    std::vector<std::string> out;
    const std::string head = "Invalidating entries in ", tail = " in the range:-\n    ";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const std::size_t name = at + head.size(), range = text.find(tail, name);
        if (range == std::string::npos) break;
        const std::size_t end = text.find('\n', range + tail.size());
        out.push_back(text.substr(name, range - name) + ": " + text.substr(range + tail.size(), end - range - tail.size()));
    }
    return out;
}

} // namespace

// Each configuration invalidation visits the L1STE, STE, L1CD and CD caches in that order, with
// the keys its command names: a level-1 block of 1024 StreamIDs or SubstreamIDs unless the
// command is for leaves only.
TEST(SMMUv3TranslationCore, ConfigurationInvalidationsNameTheirCachesAndKeys) {
    const struct {
        const char* what;
        uint64_t w0, w1;
        std::vector<std::string> lines;
    } rows[] = {
        {"CMD_CFGI_STE", 0x03 | (3ull << 32), 0,
         {"l1ste_cc: [ns-sid:0, ns-sid:1023]", "ste_cc: [ns-sid:3, ns-sid:3]",
          "l1cd_cc: [ns-sid:3-ssid:0, ns-sid:3-ssid:1048575]", "cd_cc: [ns-sid:3-ssid:0, ns-sid:3-ssid:1048575]"}},
        {"CMD_CFGI_STE, leaf only", 0x03 | (3ull << 32), 1,
         {"ste_cc: [ns-sid:3, ns-sid:3]", "l1cd_cc: [ns-sid:3-ssid:0, ns-sid:3-ssid:1048575]",
          "cd_cc: [ns-sid:3-ssid:0, ns-sid:3-ssid:1048575]"}},
        {"CMD_CFGI_STE_RANGE of two", 0x04 | (3ull << 32), 0,
         {"l1ste_cc: [ns-sid:0, ns-sid:1023]", "ste_cc: [ns-sid:2, ns-sid:3]",
          "l1cd_cc: [ns-sid:2-ssid:0, ns-sid:3-ssid:1048575]", "cd_cc: [ns-sid:2-ssid:0, ns-sid:3-ssid:1048575]"}},
        {"CMD_CFGI_CD", 0x05 | (5ull << 12) | (3ull << 32), 0,
         {"l1cd_cc: [ns-sid:3-ssid:0, ns-sid:3-ssid:1023]", "cd_cc: [ns-sid:3-ssid:5, ns-sid:3-ssid:5]"}},
        {"CMD_CFGI_CD, leaf only", 0x05 | (5ull << 12) | (3ull << 32), 1, {"cd_cc: [ns-sid:3-ssid:5, ns-sid:3-ssid:5]"}},
        {"CMD_CFGI_CD_ALL", 0x06 | (3ull << 32), 0,
         {"l1cd_cc: [ns-sid:3-ssid:0, ns-sid:3-ssid:1048575]", "cd_cc: [ns-sid:3-ssid:0, ns-sid:3-ssid:1048575]"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.start();
        ASSERT_TRUE(r.deviceRead()) << r.smmu->warnings() << r.smmu->errors();
        vp_testing::TraceListener& commentary = r.listen("verbose_commentary");
        ASSERT_TRUE(r.commands(0, {{row.w0, row.w1}, {0x46, 0}}));
        EXPECT_EQ(invalidations(Rig::text(commentary)), row.lines) << Rig::text(commentary);
    }
}

// Secure software that sets SMMU_S_INIT.INV_ALL invalidates every cached structure of both
// worlds, and the bit reads 0 again once nothing in flight depends on them.
TEST(SMMUv3TranslationCore, SInitInvAllInvalidatesEverythingAndClears) {
    Rig r;
    r.start();
    ASSERT_TRUE(r.deviceRead()) << r.smmu->warnings() << r.smmu->errors();
    // The STE goes from memory; the cached one still serves after SMMUEN goes off and on.
    r.put(kStreamTable + 64 * 3, 0);
    r.reg(kCR0, 8);
    r.reg(kCR0, 1 | 8);
    EXPECT_TRUE(r.deviceRead()) << "the STE cache still holds stream 3";
    r.reg(kCR0, 8);
    vp_testing::TraceListener& commentary = r.listen("verbose_commentary");
    r.reg(kS_INIT, 1);
    EXPECT_EQ(r.reg(kS_INIT), 0u) << "INV_ALL clears once the invalidation is complete";
    const std::vector<std::string> lines = invalidations(Rig::text(commentary));
    const std::vector<std::string> expected = {
        "l1ste_cc: [s-sid:0, s-sid:4294967295]",
        "ste_cc: [s-sid:0, s-sid:4294967295]",
        "l1cd_cc: [s-sid:0-ssid:0, s-sid:4294967295-ssid:1048575]",
        "cd_cc: [s-sid:0-ssid:0, s-sid:4294967295-ssid:1048575]",
        "l1ste_cc: [ns-sid:0, ns-sid:4294967295]",
        "ste_cc: [ns-sid:0, ns-sid:4294967295]",
        "l1cd_cc: [ns-sid:0-ssid:0, ns-sid:4294967295-ssid:1048575]",
        "cd_cc: [ns-sid:0-ssid:0, ns-sid:4294967295-ssid:1048575]",
    };
    EXPECT_EQ(lines, expected) << Rig::text(commentary);
    r.reg(kCR0, 1 | 8);
    EXPECT_FALSE(r.deviceRead()) << "the invalid STE is read from memory again";
}

// With SMMU_IDR0.HTTU a walk through tables in Normal non-cacheable memory updates the Access
// flag only where "httu_memory_types_supported" lets that memory type take updates: "any" does,
// the default list does not and the access ends with F_WALK_EABT.
TEST(SMMUv3TranslationCore, HardwareUpdatesFollowTheSupportedMemoryTypes) {
    const struct {
        const char* types;
        bool updated;
    } rows[] = {{"any", true}, {"rawaWB, raWB, waWB, naWB", false}, {"nc", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.types);
        mfw::Params p;
        p["SMMU_IDR0"] = dec(std::stoull(parameters()["SMMU_IDR0"]) | (2u << 6));
        p["httu_memory_types_supported"] = row.types;
        Rig r(p);
        EXPECT_TRUE(r.smmu->model().is_usable()) << r.smmu->errors();
        r.start(cd0(0) | kHA | kHD, 0);
        EXPECT_EQ(r.deviceRead(), row.updated) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ((r.get(kLeaf) & kAF) != 0, row.updated);
    }
}

// A debug read updates descriptors and takes the abort form of a fault only while debug reads
// count as speculative accesses.
TEST(SMMUv3TranslationCore, DebugReadsUpdateAndAbortAsSpeculativeAccesses) {
    for (bool speculative : {false, true}) {
        SCOPED_TRACE(speculative ? "speculative" : "not speculative");
        mfw::Params p;
        p["SMMU_IDR0"] = dec(std::stoull(parameters()["SMMU_IDR0"]) | (2u << 6));
        p["treat_debug_read_accesses_as_speculative_accesses"] = speculative ? "true" : "false";
        p["unpred_httu_percent_do_discretionary_AF"] = "100";
        Rig r(p);
        r.start(cd0() | kHA | kHD, 0);
        vp_testing::TraceListener& decided = r.listen("what_going_to_do_with_terminated_event");
        EXPECT_TRUE(r.deviceRead(kVa, true)) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ((r.get(kLeaf) & kAF) != 0, speculative) << "the Access flag in memory";
        r.deviceRead(kVa + 0x1000, true);  // not mapped
        ASSERT_EQ(decided.events.size(), 1u);
        EXPECT_EQ(decided.events[0][9], speculative ? "1" : "0") << "aborts";
        EXPECT_EQ(decided.events[0][11], speculative ? "13" : "0") << "why_abort_decision";
    }
}

// A walk that finds no translation says on the commentary which event it may record and the
// state before the abort or read-as-zero decision.
TEST(SMMUv3TranslationCore, AFailedWalkNamesItsEventOnTheCommentary) {
    Rig r;
    r.start();
    vp_testing::TraceListener& commentary = r.listen("verbose_commentary");
    EXPECT_TRUE(r.deviceRead(kVa + 0x1000)) << "read as zero: CD.A and SMMU_IDR0.TERM_MODEL are 0";
    const std::string text = Rig::text(commentary);
    const std::string head = "Stage 1 translation table walk didn't give a valid TLB entry and might record event "
                             "(any Stall/STAG are yet to be filled in):-\n    ";
    const std::size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t state = text.find("\n    transaction state = ", at);
    ASSERT_NE(state, std::string::npos) << text;
    EXPECT_NE(text.substr(at + head.size(), state - at - head.size()).find("F_TRANSLATION"), std::string::npos)
        << text.substr(at);
    const std::string tail =
        "\n    transaction state = ts_f_translation_fault_invalid_descriptor_abort (prior to abort/raz decision)\n";
    EXPECT_EQ(text.compare(state, tail.size(), tail), 0) << text.substr(state);
}

// A PCIe translated access is taken as a Non-secure data access without its SubstreamID: with
// ATSCHK 0 it completes untranslated as the group the initial record names.
TEST(SMMUv3TranslationCore, ATranslatedAccessIsNonSecureDataWithoutSubstreamId) {
    mfw::Params p;
    p["SMMU_IDR0"] = dec(std::stoull(parameters()["SMMU_IDR0"]) | (1u << 10));  // ATS
    Rig r(p);
    r.ssid = 5;
    r.start();
    vp_testing::TraceListener& initial = r.listen("smmu_initial_transaction");
    vp_testing::TraceListener& final = r.listen("smmu_final_transaction");
    pv::TransactionAttributes a;
    a.attributeWord = 0xFF | pv::TransactionAttributes::PRIVILEGED | pv::TransactionAttributes::INSTRUCTION |
                      pv::TransactionAttributes::NON_SECURE | pv::TransactionAttributes::MMU_FLOW_LO;
    r.dev->setTransactionAttributes(a);
    uint32_t v = 0;
    EXPECT_TRUE(r.dev->read32(kPage + 0x10, &v)) << r.smmu->warnings() << r.smmu->errors();
    ASSERT_EQ(initial.events.size(), 1u);
    EXPECT_EQ(initial.events[0][5], "2") << "input_prot: data, Non-secure, unprivileged";
    EXPECT_EQ(initial.events[0][7], dec(0xFFFFFFFFu)) << "no substreamid";
    EXPECT_EQ(initial.events[0][11], "1") << "axmmuflow: translated-access";
    ASSERT_EQ(final.events.size(), 1u);
    EXPECT_EQ(final.events[0][21], "7") << "ts_completed_translated_access_atschk0";
}

// A TransFaultFlow access that faults ends with TRANSFAULT where its fault would have read as
// zero (CD.A clear), and with ABORT where it aborts anyway (CD.A set); a stallable access to the
// same unmapped page reads as zero.
TEST(SMMUv3TranslationCore, ATransFaultFlowFaultEndsWithTransfault) {
    const struct {
        const char* what;
        bool cd_a;
        uint32_t flow;
        uint8_t status;
    } rows[] = {
        {"read-as-zero fault, TransFaultFlow", false, pv::TransFaultFlow, pv::Tx_Result::TRANSFAULT},
        {"abort fault, TransFaultFlow", true, pv::TransFaultFlow, pv::Tx_Result::ABORT},
        {"read-as-zero fault, stallable", false, pv::Stallable, pv::Tx_Result::OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params p;
        p["SMMU_IDR0"] = dec(std::stoull(parameters()["SMMU_IDR0"]) | (1u << 10) | (1u << 16));  // ATS, PRI
        Rig r(p);
        r.start(cd0() | (uint64_t(row.cd_a) << 46));
        pv::TransactionAttributes a;
        a.attributeWord = pv::TransactionAttributes::NON_SECURE;
        if (row.flow & 1) a.attributeWord |= pv::TransactionAttributes::MMU_FLOW_LO;
        if (row.flow & 2) a.attributeWord |= pv::TransactionAttributes::MMU_FLOW_HI;
        r.dev->setTransactionAttributes(a);
        uint32_t v = 0xDEADBEEF;
        uint8_t status = 0;
        r.dev->read(kVa + 0x1010, 2, &v, false, &status);  // the next page: not mapped
        EXPECT_TRUE(r.smmu->model().is_usable()) << r.smmu->errors();
        EXPECT_EQ(unsigned(status), unsigned(row.status));
    }
}

// An access marked as cache maintenance is translated as kind_cmo, which an SMMUv3.0 does not
// support: it ends as a no-operation in ts_cmo_not_supported without reaching the tables.
TEST(SMMUv3TranslationCore, CacheMaintenanceIsUnsupportedOnSmmuV30) {
    Rig r;
    r.start();
    vp_testing::TraceListener& initial = r.listen("smmu_initial_transaction");
    vp_testing::TraceListener& final = r.listen("smmu_final_transaction");
    pv::TransactionAttributes a;
    a.attributeWord = pv::TransactionAttributes::NON_SECURE | pv::TransactionAttributes::CACHE_MAINTENANCE;
    r.dev->setTransactionAttributes(a);
    r.deviceRead();
    ASSERT_EQ(initial.events.size(), 1u);
    EXPECT_EQ(initial.events[0][10], "14") << "operation: kind_cmo";
    ASSERT_EQ(final.events.size(), 1u);
    EXPECT_EQ(final.events[0][21], "93") << "ts_cmo_not_supported";
}

// A route the SMMU decided rests on everything the decision used: turning SMMUEN off sends the
// next access of a translated page through global bypass, and setting SMMU_GBPA.ABORT stops a
// bypassed page, without any invalidation command.
TEST(SMMUv3TranslationCore, CachedRoutesFollowSmmuenAndGbpa) {
    Rig r;
    r.start();
    r.put(kPage + 0x10, 0x11223344);
    uint32_t v = 0;
    ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v)) << r.smmu->warnings() << r.smmu->errors();
    EXPECT_EQ(v, 0x11223344u);
    r.reg(kCR0, 8);
    EXPECT_FALSE(r.dev->read32(kVa + 0x10, &v)) << "bypassed, the VA is beyond the RAM";
    r.put(0x5010, 0x55667788);
    ASSERT_TRUE(r.dev->read32(0x5010, &v));
    EXPECT_EQ(v, 0x55667788u);
    r.reg(0x44, (1u << 31) | (1u << 20));  // SMMU_GBPA: Update, ABORT
    EXPECT_FALSE(r.dev->read32(0x5010, &v)) << "global bypass aborts";
}

// A two-level CD table whose L1CD points beyond the output size, under the choice to record a
// CD fetch fault: the event names the L2 CD the fetch would have read, L2Ptr aligned down to the
// L2 table (4 KiB for S1Fmt 1, 64 KiB for S1Fmt 2) plus 64 bytes per CD.
TEST(SMMUv3TranslationCore, AnL2PtrBeyondTheOutputSizeFaultsAtTheL2CdItNames) {
    constexpr uint64_t kEventq = 0x60000, kL2Ptr = (uint64_t(1) << 48) | 0x3000;  // bits 15:12 are 3
    const struct {
        uint32_t s1fmt, ssid;
        uint64_t l1cd_at, fetch_address;
    } rows[] = {{1, 0x45, kCd + 8, kL2Ptr + 64 * 5}, {2, 0x5, kCd, (uint64_t(1) << 48) + 64 * 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.s1fmt);
        mfw::Params p;
        p["SMMU_AIDR"] = "1";
        p["SMMU_IDR3"] = dec((1u << 2) | (1u << 4));  // HAD, XNX
        p["imp_def_L1CD_L2Ptr_out_of_range"] = "2";
        Rig r(p);
        r.ssid = row.ssid;
        r.start();
        r.put(kStreamTable + 64 * 3, 1 | (5ull << 1) | (uint64_t(row.s1fmt) << 4) | kCd | (8ull << 59));  // S1CDMax 8
        r.put(row.l1cd_at, kL2Ptr | 1);
        ASSERT_TRUE(r.sw->write64(0xA0, kEventq | 4));  // SMMU_EVENTQ_BASE
        r.reg(0x100A8, 0);                               // SMMU_EVENTQ_PROD and CONS: empty
        r.reg(0x100AC, 0);
        r.reg(kCR0, 1 | 4 | 8);
        EXPECT_FALSE(r.deviceRead());
        ASSERT_EQ(r.reg(0x100A8), 1u) << "one event";
        EXPECT_EQ(r.get(kEventq) & 0xFF, 0x09u) << "F_CD_FETCH";
        EXPECT_EQ(r.get(kEventq + 24), row.fetch_address);
    }
}

// An SMMUv3.1 with MPAM: PARTID_MAX 0x3F, PMG_MAX 3.
static mfw::Params mpam_parameters() {
    mfw::Params p;
    p["SMMU_AIDR"] = "1";
    p["SMMU_IDR3"] = dec((1u << 2) | (1u << 4) | (1u << 7));  // HAD, XNX, MPAM
    p["SMMU_MPAMIDR"] = dec((3u << 16) | 0x3F);
    return p;
}

// The STE's PARTID and PMG are taken, and checked against SMMU_MPAMIDR, only by an STE that
// leads on to translation: an aborting Config and the bypass are finished before.
TEST(SMMUv3TranslationCore, OnlyATranslatingSteReportsItsMpamBeyondTheLimits) {
    const struct {
        uint64_t config;
        bool served, reported;
    } rows[] = {{0, false, false}, {4, true, false}, {5, true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.config);
        Rig r(mpam_parameters());
        auto& said = r.listen("verbose_commentary");
        r.start();
        r.put(kStreamTable + 64 * 3, 1 | (row.config << 1) | kCd);
        r.put(kStreamTable + 64 * 3 + 32, uint64_t(0x100) << 16);  // PARTID 0x100, above PARTID_MAX
        r.put(kPage + 0x10, 1);
        r.put(0x5010, 1);
        EXPECT_EQ(r.deviceRead(row.config == 4 ? 0x5000 : kVa), row.served);
        std::string text;
        for (const auto& e : said.events) text += e[0];
        EXPECT_EQ(text.find("STE's MPAM fields PARTID/PMG") != std::string::npos, row.reported);
    }
}

// A bypassing STE labels its output with its PARTID and PMG before the address is checked
// against the output size: an address-size fault leaves with the label too.
TEST(SMMUv3TranslationCore, ABypassingSteLabelsItsAccessEvenWhenItsAddressFaults) {
    const struct {
        const char* what;
        uint64_t address;
        const char* state;
    } rows[] = {{"within the output size", 0x5000, "2"}, {"beyond it", uint64_t(1) << 48, "162"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r(mpam_parameters());
        r.start();
        r.put(kStreamTable + 64 * 3, 1 | (4ull << 1));
        r.put(kStreamTable + 64 * 3 + 32, uint64_t(0x21) << 16);  // PARTID 0x21
        r.put(kStreamTable + 64 * 3 + 40, 2);                      // PMG 2
        vp_testing::TraceListener& final = r.listen("smmu_final_transaction");
        r.deviceRead(row.address);
        ASSERT_EQ(final.events.size(), 1u);
        EXPECT_EQ(final.events[0][21], row.state);
        EXPECT_EQ(final.events[0].back(), dec((2u << 16) | 0x21)) << "mpam_pmg_and_partid";
    }
}

// Every transaction that bypasses translation leaves with the VMID the feature set names for a
// bypass, through its STE as through the global bypass: SMMU_S_AGBPA[15:0] for a Secure stream,
// none (all ones in the trace) for a Non-secure one.
TEST(SMMUv3TranslationCore, ABypassingTransactionLeavesWithTheBypassVmid) {
    constexpr uint32_t kS_CR0 = 0x8020, kS_STRTAB = 0x8080, kS_STRTAB_CFG = 0x8088;
    const struct {
        const char* what;
        bool secure, by_ste;
        const char* state;
        const char* vmid;
    } rows[] = {
        {"Secure stream, bypassing STE", true, true, "2", "9029"},
        {"Secure stream, global bypass", true, false, "1", "9029"},
        {"Non-secure stream, bypassing STE", false, true, "2", "4294967295"},
        {"Non-secure stream, global bypass", false, false, "1", "4294967295"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params p;
        p["SMMU_S_IDR1"] = dec((1u << 31) | 4);  // Secure StreamIDs of 4 bits
        Rig r(p);
        r.non_secure = !row.secure;
        r.reg(0x48, 0x12345);    // SMMU_AGBPA
        r.reg(0x8048, 0x12345);  // SMMU_S_AGBPA
        r.put(kStreamTable + 64 * 3, 1 | (4ull << 1));  // Config: bypass
        if (row.by_ste && row.secure) {
            r.reg(kS_STRTAB, uint32_t(kStreamTable));
            r.reg(kS_STRTAB + 4, 0);
            r.reg(kS_STRTAB_CFG, 4);
            r.reg(kS_CR0, 1);
        } else if (row.by_ste) {
            r.reg(0x80, uint32_t(kStreamTable));
            r.reg(0x84, 0);
            r.reg(0x88, 4);
            r.reg(kCR0, 1);
        }
        vp_testing::TraceListener& final = r.listen("smmu_final_transaction");
        r.put(0x5010, 7);
        ASSERT_TRUE(r.deviceRead(0x5000)) << r.smmu->warnings() << r.smmu->errors();
        ASSERT_EQ(final.events.size(), 1u);
        EXPECT_EQ(final.events[0][21], row.state);
        EXPECT_EQ(final.events[0][17], row.vmid) << "output_vmid";
    }
}

// On an SMMU with stage 2, a stage-1-only translation at EL1 leaves with the VMID of its STE,
// which the STE and CD's identifier names.
TEST(SMMUv3TranslationCore, AStageOneTranslationCarriesTheStreamsVmid) {
    Rig r;
    r.start();
    r.put(kStreamTable + 64 * 3 + 16, 9);  // STE.S2VMID
    vp_testing::TraceListener& final = r.listen("smmu_final_transaction");
    ASSERT_TRUE(r.deviceRead()) << r.smmu->warnings() << r.smmu->errors();
    ASSERT_EQ(final.events.size(), 1u);
    EXPECT_EQ(final.events[0][21], "4") << "ts_completed_st1_only";
    EXPECT_EQ(final.events[0][17], "9") << "output_vmid";
}

// The VMID is the STE and CD's as soon as the CD is found: a transaction the CD then aborts
// (ILLEGAL, with V clear or set) or a stage-1 fault after it leaves with it too.
TEST(SMMUv3TranslationCore, ATransactionTheCdAbortsKeepsTheStreamsVmid) {
    const struct {
        const char* what;
        uint64_t cd_word0, leaf;
        const char* state;
    } rows[] = {
        {"CD.V clear", cd0() & ~(1ull << 31), kAF, "172"},
        {"an ILLEGAL valid CD (reserved TG0)", cd0() | (3u << 6), kAF, "173"},
        {"an invalid leaf under CD.A", cd0() | (1ull << 46), 0, "181"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.start(row.cd_word0);
        r.put(kStreamTable + 64 * 3 + 16, 9);  // STE.S2VMID
        if (!row.leaf)
            r.put(kLeaf, 0);
        vp_testing::TraceListener& final = r.listen("smmu_final_transaction");
        EXPECT_FALSE(r.deviceRead());
        ASSERT_EQ(final.events.size(), 1u);
        EXPECT_EQ(final.events[0][21], row.state);
        EXPECT_EQ(final.events[0][17], "9") << "output_vmid";
    }
}

// SMMU_IDR0.TERM_MODEL makes a stage-1 fault that no CD decides an abort in either world: a
// Secure stream whose STE bypasses stage 1 by S1DSS, at an address beyond the output size.
TEST(SMMUv3TranslationCore, TermModelAbortsASecureStreamsFaultWithoutACd) {
    mfw::Params p;
    p["SMMU_IDR0"] = dec(std::stoul(parameters()["SMMU_IDR0"]) | (1u << 26));  // TERM_MODEL
    p["SMMU_S_IDR1"] = dec((1u << 31) | 16);
    Rig r(p);
    r.non_secure = false;
    vp_testing::TraceListener& decision = r.listen("what_going_to_do_with_terminated_event");
    r.put(kStreamTable + 64 * 3, 1 | (5ull << 1) | kCd | (1ull << 59));  // stage 1, S1CDMax 1
    r.put(kStreamTable + 64 * 3 + 8, 1);                                  // S1DSS: bypass
    r.reg(0x8080, uint32_t(kStreamTable));                                // SMMU_S_STRTAB_BASE
    r.reg(0x8084, 0);
    r.reg(0x8088, 4);                                                     // SMMU_S_STRTAB_BASE_CFG
    r.reg(0x8020, 1);                                                     // SMMU_S_CR0.SMMUEN
    EXPECT_FALSE(r.deviceRead(uint64_t(1) << 48));
    ASSERT_EQ(decision.events.size(), 1u);
    const std::vector<std::string>& d = decision.events[0];
    EXPECT_EQ(d[1], "0") << "a Secure stream";
    EXPECT_EQ(d[3], "1") << "translation related";
    EXPECT_EQ(d[9], "1") << "aborts";
    EXPECT_EQ(d[11], "3") << "why_abort: IDR0_TERM_MODEL_forces_abort";
}

// Stream-table reads take SMMU_CR1's table types with SMMU_STRTAB_BASE.RA as their read-allocate
// hint; a context-descriptor read takes STE.S1CIR/S1COR as the walker reads its types.
TEST(SMMUv3TranslationCore, StructureFetchesTakeTheirAllocationHintsAndTypes) {
    for (bool ra : {false, true}) {
        SCOPED_TRACE(ra ? "RA" : "no RA");
        Rig r;
        r.start();
        r.reg(kCR0, 8);
        r.reg(0x28, (1u << 6) | (1u << 8) | (3u << 10));  // SMMU_CR1: TABLE_IC/OC write-back, TABLE_SH inner
        r.reg(0x84, ra ? 1u << 30 : 0);                   // SMMU_STRTAB_BASE.RA
        r.put(kStreamTable + 64 * 3 + 8, (1u << 2) | (3u << 4) | (3u << 6));  // S1CIR rawaWB, S1COR raWB, ish
        r.reg(kCR0, 1 | 8);
        vp_testing::TraceListener& commentary = r.listen("verbose_commentary");
        ASSERT_TRUE(r.deviceRead()) << r.smmu->warnings() << r.smmu->errors();
        const std::string text = Rig::text(commentary);
        const std::string ste = "Starting fetch for STE using STE-fetch:", cd = "Starting fetch for CD using CD-fetch:";
        const std::size_t at = text.find(ste), cd_at = text.find(cd);
        ASSERT_NE(at, std::string::npos) << text;
        ASSERT_NE(cd_at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + ste.size(), text.find("-ns-0x", at) - at - ste.size()),
                  ra ? "PND-u0x0-m0xffffffff-ish-rawaC-rawaC" : "PND-u0x0-m0xffffffff-ish-waC-waC");
        EXPECT_EQ(text.substr(cd_at + cd.size(), text.find("-ns-0x", cd_at) - cd_at - cd.size()), "ns-irawaWB-oraWB-ish-DP");
    }
}

namespace {

// A device behind the SMMU's downstream bus at 0x200000 that records the attributes of what
// reaches it.
struct RecordingDevice {
    static constexpr uint64_t kBase = 0x200000;
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.recorder", nullptr, 0x100000, 3)};
    Quorvel_Top_NMS::PVDevice_93 port;
    pv::TransactionAttributes seen;
    unsigned accesses = 0;

    explicit RecordingDevice(Rig& r) {
        port.read.bindFunction([this](pv::ReadTransaction t) {
            seen = *t.getAttributes();
            ++accesses;
            t.setData32(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        port.write.bindFunction([this](pv::WriteTransaction t) {
            seen = *t.getAttributes();
            ++accesses;
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        port.debugRead.bindFunction([this](pv::ReadTransaction t) {
            seen = *t.getAttributes();
            ++accesses;
            t.setData32(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        EXPECT_TRUE(slave->device.connectTo(port));
        r.decoder->mapRange(kBase, kBase + 0xFFFFF, 0, 0xFFFFF)->connectTo(slave->pvbus_s);
    }
};

constexpr uint32_t kPriv = pv::TransactionAttributes::PRIVILEGED, kNs = pv::TransactionAttributes::NON_SECURE,
                   kInstr = pv::TransactionAttributes::INSTRUCTION;

} // namespace

// A translated access leaves with what its page says, not with what came in: the memory type
// and shareability of the leaf's MAIR index and the page's world, the incoming access's
// privilege; the ports listed in "non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_
// or_stronger" send a Normal page of an access that came in not write-back as Normal
// non-cacheable, outer shareable.
TEST(SMMUv3TranslationCore, ATranslatedAccessLeavesWithThePagesAttributes) {
    const struct {
        const char* what;
        const char* forced_ports;
        uint32_t attr_index;  // MAIR byte 0 Device-nGnRnE, byte 1 Normal write-back read/write-allocate
        uint32_t incoming;
        uint32_t leaves;  // bits 16:0 of what reaches the memory side
    } rows[] = {
        {"Device access to a write-back page", "", 1, kPriv | kNs, 0xFF | (1u << 8) | kPriv | kNs},
        {"write-back access to a Device page", "", 0, 0xFF | (1u << 8) | kNs, (2u << 8) | kNs},
        {"non-cacheable access on a listed port", "0", 1, 0x33 | (2u << 8) | kPriv | kNs, 0x233 | kPriv | kNs},
        {"write-back access on a listed port", "0", 1, 0xFF | (1u << 8) | kNs, 0xFF | (1u << 8) | kNs},
        {"Device access on a listed port, Device page", "0", 0, kPriv | kNs, (2u << 8) | kPriv | kNs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params p;
        p["non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger"] = row.forced_ports;
        Rig r(p);
        RecordingDevice d(r);
        r.start();
        r.put(kLeaf, RecordingDevice::kBase | kAF | (3u << 8) | (1u << 6) | (row.attr_index << 2) | 3);
        pv::TransactionAttributes a;
        a.attributeWord = row.incoming;
        r.dev->setTransactionAttributes(a);
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v)) << r.smmu->warnings() << r.smmu->errors();
        ASSERT_EQ(d.accesses, 1u);
        EXPECT_EQ(d.seen.attributeWord & 0x1FFFFu, row.leaves) << std::hex << d.seen.attributeWord;
    }
}

// The output transform's HWATTR_KIND_0 is the implementation-defined output attribute: SMMU_AGBPA
// bits 3:0 in global bypass, STE bits [119:116] once an STE is found, and stage 1's leaf bits
// [62:59] in the places the CD's hardware-use controls of the table allow.
TEST(SMMUv3TranslationCore, TheOutputTransformHearsTheImplementationDefinedOutputAttribute) {
    const struct {
        const char* what;
        bool bypass;
        uint64_t hwu;  // CD TTB0 bits 63:60 with HAD (bit 1); 0 for none
        uint32_t flags;
    } rows[] = {
        {"global bypass", true, 0, 0x5},
        {"the STE's, no hardware use", false, 0, 0xA},
        {"the leaf's in every place", false, 0xF, 0x6},
        {"the leaf's in places 0 and 2", false, 0x5, 0xE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params p;
        p["SMMU_AIDR"] = "1";
        p["SMMU_IDR3"] = dec((1u << 2) | (1u << 3) | (1u << 4));  // HAD, PBHA, XNX
        p["output_attribute_transform"] = "ExtendedID[31:0]=DeviceID, UserFlags[3:0]=HWATTR_KIND_0";
        Rig r(p);
        RecordingDevice d(r);
        r.start();
        r.put(kStreamTable + 64 * 3 + 8, 0xAull << 52);  // STE[119:116]
        if (row.hwu)
            r.put(kCd + 8, kTtb | 2 | (row.hwu << 60));
        r.put(kLeaf, RecordingDevice::kBase | (0x6ull << 59) | kAF | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        r.reg(0x48, 0x5);  // SMMU_AGBPA
        if (row.bypass)
            r.reg(kCR0, 8);
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32((row.bypass ? RecordingDevice::kBase : kVa) + 0x10, &v))
            << r.smmu->warnings() << r.smmu->errors();
        ASSERT_EQ(d.accesses, 1u);
        EXPECT_EQ(d.seen.userFlags & 0xF, row.flags);
    }
}

// In global bypass (SMMU_GBPA 0: privilege and instruction as they came in) an access leaves
// with its incoming privilege, and with its instruction mark only when it reads. A Non-secure
// stream's access leaves Non-secure whatever world it came in from, and a port listed in
// "ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID" sends an access without a
// SubstreamID as User data.
TEST(SMMUv3TranslationCore, AGlobalBypassAccessLeavesWithItsOwnPrivilege) {
    const struct {
        const char* what;
        const char* listed_ports;
        bool write, debug;
        uint32_t incoming;
        uint32_t leaves;  // privileged, Non-secure and instruction bits
    } rows[] = {
        {"privileged data read", "", false, false, 0x33 | kPriv | kNs, kPriv | kNs},
        {"privileged debug read", "", false, true, 0x33 | kPriv | kNs, kPriv | kNs},
        {"privileged instruction read", "", false, false, 0x33 | kPriv | kInstr | kNs, kPriv | kInstr | kNs},
        {"privileged instruction write", "", true, false, 0x33 | kPriv | kInstr | kNs, kPriv | kNs},
        {"Secure privileged read", "", false, false, 0x33 | kPriv, kPriv | kNs},
        {"unprivileged read", "", false, false, 0x33 | kNs, kNs},
        {"privileged read on a listed port", "0", false, false, 0x33 | kPriv | kInstr | kNs, kNs},
        {"privileged read, the list naming 64 too", "0, 64", false, false, 0x33 | kPriv | kInstr | kNs, kNs},
        {"privileged read, the list naming 64 only", "64", false, false, 0x33 | kPriv | kInstr | kNs,
         kPriv | kInstr | kNs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params p;
        p["ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID"] = row.listed_ports;
        Rig r(p);
        RecordingDevice d(r);
        r.start();
        r.reg(kCR0, 8);  // SMMUEN off: global bypass
        pv::TransactionAttributes a;
        a.attributeWord = row.incoming;
        r.dev->setTransactionAttributes(a);
        uint32_t v = 0;
        const uint64_t at = RecordingDevice::kBase + 0x10;
        ASSERT_TRUE(row.write ? r.dev->write32(at, 1, row.debug) : r.dev->read32(at, &v, row.debug))
            << r.smmu->warnings() << r.smmu->errors();
        ASSERT_EQ(d.accesses, 1u);
        EXPECT_EQ(d.seen.attributeWord & (kPriv | kNs | kInstr), row.leaves) << std::hex << d.seen.attributeWord;
    }
}

// A route the SMMU decided is kept by the bus only while every register it rests on holds: a
// change of one of them sends the next access of the same page to the SMMU again, which then
// decides as it does for a page it has not seen. Each row makes one access, changes a register
// through the register port, and accesses the same page and a new one.
TEST(SMMUv3TranslationCore, KeptRoutesRestOnTheRegistersTheyRead) {
    constexpr uint32_t kTranslated = kNs | pv::TransactionAttributes::MMU_FLOW_LO;
    constexpr uint32_t kGBPA = 0x44, kAGBPA = 0x48, kGBPMPAM = 0x13C, kS_CR0 = 0x8020, kS_GBPA = 0x8044,
                       kS_AGBPA = 0x8048, kS_STRTAB = 0x8080, kS_STRTAB_CFG = 0x8088, kUpdate = 1u << 31;
    const struct {
        const char* what;
        bool secure, bypass;
        uint32_t cr0;       // SMMU_CR0 before the first access
        uint64_t ste1;      // STE word 1: EATS [29:28], STE[119:116] in [55:52]
        uint32_t incoming;  // the device's attribute word
        std::function<void(Rig&)> change;
        // "refused", "read as zero", or the MPAM label and user flags it leaves with
        const char *before, *after;
    } rows[] = {
        {"SMMU_CR0.ATSCHK set, STE.EATS 0", false, false, 1 | 8, 0, kTranslated,
         [](Rig& r) { r.reg(kCR0, 1 | 8 | 0x10); }, "label:0x20011 flags:0x5", "refused"},
        {"SMMU_CR0.ATSCHK set, then invalidations and CMD_SYNC", false, false, 1 | 8, 0, kTranslated,
         [](Rig& r) {
             r.reg(kCR0, 1 | 8 | 0x10);
             EXPECT_TRUE(r.commands(0, {{0x04, 31}, {0x30, 0}, {0x46, 0}}));
         },
         "label:0x20011 flags:0x5", "refused"},
        {"SMMU_CR0.ATSCHK cleared, STE.EATS 1", false, false, 1 | 8 | 0x10, (1ull << 28) | (0xAull << 52), kTranslated,
         [](Rig& r) { r.reg(kCR0, 1 | 8); }, "label:0x0 flags:0xa", "label:0x20011 flags:0x5"},
        {"SMMU_STRTAB_BASE moved while SMMUEN is clear, then CMD_CFGI_ALL", false, false, 1 | 8 | 0x10,
         (1ull << 28) | (0xAull << 52), kTranslated,
         [](Rig& r) {
             r.reg(kCR0, 8 | 0x10);
             r.reg(0x80, 0x6000);  // stream 3's STE there is not valid
             r.reg(kCR0, 1 | 8 | 0x10);
             EXPECT_TRUE(r.commands(0, {{0x04, 31}, {0x46, 0}}));
         },
         "label:0x0 flags:0xa", "refused"},
        {"Service Failure Mode", false, false, 1 | 8 | 0x10, (1ull << 28) | (0xAull << 52), kTranslated,
         [](Rig& r) { r.smmu->model().enter_service_failure_mode(""); }, "label:0x0 flags:0xa", "refused"},
        {"SMMU_GBPMPAM under ATSCHK 0", false, false, 1 | 8, 0, kTranslated,
         [](Rig& r) { r.reg(kGBPMPAM, kUpdate | (1u << 16) | 0x22); }, "label:0x20011 flags:0x5",
         "label:0x10022 flags:0x5"},
        {"SMMU_AGBPA under ATSCHK 0", false, false, 1 | 8, 0, kTranslated, [](Rig& r) { r.reg(kAGBPA, 0x3); },
         "label:0x20011 flags:0x5", "label:0x20011 flags:0x3"},
        {"SMMU_AGBPA in global bypass", false, true, 8, 0, kNs, [](Rig& r) { r.reg(kAGBPA, 0x3); },
         "label:0x20011 flags:0x5", "label:0x20011 flags:0x3"},
        {"SMMU_GBPMPAM in global bypass", false, true, 8, 0, kNs,
         [](Rig& r) { r.reg(kGBPMPAM, kUpdate | (1u << 16) | 0x22); }, "label:0x20011 flags:0x5",
         "label:0x10022 flags:0x5"},
        {"SMMU_GBPA.ABORT in global bypass", false, true, 8, 0, kNs, [](Rig& r) { r.reg(kGBPA, kUpdate | (1u << 20)); },
         "label:0x20011 flags:0x5", "refused"},
        {"SMMU_CR0.SMMUEN set over a bypassed page", false, true, 8, 0, kNs, [](Rig& r) { r.reg(kCR0, 1 | 8); },
         "label:0x20011 flags:0x5", "read as zero"},
        {"SMMU_S_AGBPA in Secure global bypass", true, true, 1 | 8, 0, 0, [](Rig& r) { r.reg(kS_AGBPA, 0x3); },
         "label:0x0 flags:0x6", "label:0x0 flags:0x3"},
        {"SMMU_S_GBPMPAM in Secure global bypass", true, true, 1 | 8, 0, 0,
         [](Rig& r) { r.reg(0x813C, kUpdate | (1u << 16) | 0x22); }, "label:0x0 flags:0x6",
         "label:0x10022 flags:0x6"},
        {"SMMU_S_GBPA.ABORT in Secure global bypass", true, true, 1 | 8, 0, 0,
         [](Rig& r) { r.reg(kS_GBPA, kUpdate | (1u << 20)); }, "label:0x0 flags:0x6", "refused"},
        {"SMMU_S_CR0.SIF over a Secure instruction fetch to Non-secure memory", true, true, 1 | 8, 0,
         pv::TransactionAttributes::INSTRUCTION, [](Rig& r) { r.reg(kS_CR0, 1u << 5); }, "label:0x0 flags:0x6",
         "refused"},
        {"SMMU_S_CR0.SMMUEN set over a Secure bypassed page", true, true, 1 | 8, 0, 0,
         [](Rig& r) {
             r.reg(kS_STRTAB, 0x6000);  // stream 3's STE there is not valid
             r.reg(kS_STRTAB + 4, 0);
             r.reg(kS_STRTAB_CFG, 4);
             r.reg(kS_CR0, 1);
         },
         "label:0x0 flags:0x6", "refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params p;
        p["SMMU_AIDR"] = "1";
        p["SMMU_IDR0"] = dec(std::stoull(parameters()["SMMU_IDR0"]) | (1u << 10));  // ATS
        p["SMMU_IDR3"] = dec((1u << 2) | (1u << 3) | (1u << 4) | (1u << 7));    // HAD, PBHA, XNX, MPAM
        p["SMMU_MPAMIDR"] = dec((3u << 16) | 0x3F);
        p["SMMU_S_MPAMIDR"] = dec((3u << 16) | 0x3F);
        p["SMMU_IDR1"] = dec(std::stoull(parameters()["SMMU_IDR1"]) | (1u << 26));  // ATTR_PERMS_OVR
        p["SMMU_S_IDR1"] = dec((1u << 31) | 4);  // Secure StreamIDs of 4 bits
        p["ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID"] = "";
        p["output_attribute_transform"] = "ExtendedID[31:0]=DeviceID, UserFlags[3:0]=HWATTR_KIND_0";
        Rig r(p);
        RecordingDevice d(r);
        r.start();
        r.put(kStreamTable + 64 * 3 + 8, row.ste1);
        r.non_secure = !row.secure;
        r.reg(kAGBPA, 0x5);
        r.reg(kS_AGBPA, 0x6);
        r.reg(kGBPMPAM, kUpdate | (2u << 16) | 0x11);
        r.reg(kS_GBPA, kUpdate | (3u << 14));  // Secure bypass leaves Non-secure
        r.reg(kCR0, row.cr0);
        pv::TransactionAttributes a;
        a.attributeWord = row.incoming;
        r.dev->setTransactionAttributes(a);
        auto access = [&](uint64_t at) {
            d.accesses = 0;
            uint32_t v = 0;
            if (!r.dev->read32(at, &v))
                return std::string("refused");
            if (d.accesses == 0)
                return std::string("read as zero");
            std::ostringstream os;
            os << std::hex << "label:0x" << ((d.seen.extraWord >> 39) & 0xFFFFFF) << " flags:0x"
               << (d.seen.userFlags & 0xF);
            return os.str();
        };
        const uint64_t page = RecordingDevice::kBase + 0x5000;
        EXPECT_EQ(access(page + 0x10), row.before) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(access(page + 0x20), row.before) << "the same page again";
        row.change(r);
        EXPECT_EQ(access(page + 0x30), row.after) << "the page seen before the change";
        EXPECT_EQ(access(page + 0x1010), row.after) << "a page not seen before";
    }
}

// Under stage 1 and stage 2 the CD's address is an IPA: the CD is read at stage 2's output with
// the memory type stage 2 gives the page combined with the STE's S1CIR/S1COR/S1CSH, and with the
// STE's implementation-defined attribute whose places STE.S2HWU59..62 select taken from the
// stage-2 leaf's bits [62:59]. The read reaches a recording device behind the SMMU.
TEST(SMMUv3TranslationCore, ANestedCdFetchTakesStageTwosAttributes) {
    constexpr uint64_t kS2Root = 0x20000, kIpaCd = 0x40004000;
    const struct {
        const char* what;
        uint32_t s2_memattr;  // the stage-2 leaf's MemAttr[3:0]
        uint32_t s2hwu;       // STE.S2HWU59..62
        uint32_t leaves;      // bits 7:0 of the CD read: outer and inner cache nibbles
        uint32_t flags;       // HWATTR_KIND_0 on the CD read
    } rows[] = {
        {"write-back STE, Device page", 0x0, 0x0, 0x00, 0xA},
        {"write-back STE, non-cacheable page", 0x5, 0x0, 0x33, 0xA},
        {"write-back STE, write-back page", 0xF, 0x0, 0xFF, 0xA},
        {"the leaf's hardware-use bits in every place", 0xF, 0xF, 0xFF, 0x6},
        {"the leaf's hardware-use bits in places 1 and 3", 0xF, 0xA, 0xFF, 0x2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mfw::Params p;
        p["SMMU_AIDR"] = "1";
        p["SMMU_IDR3"] = dec((1u << 2) | (1u << 3) | (1u << 4));  // HAD, PBHA, XNX
        p["tw_qs_attribute_transform"] = "UserFlags[3:0]=HWATTR_KIND_0";
        Rig r(p);
        RecordingDevice d(r);
        r.start();
        // Stream 3: stage 1 and stage 2, its CD at an IPA; S1CIR/S1COR write-back, S1CSH inner.
        r.put(kStreamTable + 64 * 3, 1 | (7ull << 1) | kIpaCd);
        r.put(kStreamTable + 64 * 3 + 8,
              (1u << 2) | (1u << 4) | (3u << 6) | (uint64_t(row.s2hwu) << 8) | (0xAull << 52));
        // S2VMID 7, 39-bit IPA from level 1, 4 KiB granule, write-back walks, Vexa64.
        r.put(kStreamTable + 64 * 3 + 16, 7 | (25ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) |
                                              (3ull << 44) | (5ull << 48) | (1ull << 51));
        r.put(kStreamTable + 64 * 3 + 24, kS2Root);
        r.put(kS2Root + 8 * 1, (kS2Root + 0x1000) | 3);
        r.put(kS2Root + 0x1000, (kS2Root + 0x2000) | 3);
        // The CD's page to the recording device: read/write, inner shareable, AF, hardware-use 0x6.
        r.put(kS2Root + 0x2000 + 8 * 4, RecordingDevice::kBase | (0x6ull << 59) | kAF | (3u << 8) | (3u << 6) |
                                            (row.s2_memattr << 2) | 3);
        r.deviceRead();
        ASSERT_GE(d.accesses, 1u) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(d.seen.attributeWord & 0xFFu, row.leaves) << std::hex << d.seen.attributeWord;
        EXPECT_EQ(d.seen.userFlags & 0xF, row.flags);
    }
}

// A nested stream's route rests on its STE, its CD and stage 2's entry for the data page, not on
// what located the CD: invalidating stage 2 at the CD's page (the CD stays cached), at a page
// nothing used, or another stream's configuration keeps the route; the data page's entry, the
// stream's CD or STE drop it, and the next access is translated again.
TEST(SMMUv3TranslationCore, ANestedRouteRestsOnTheCdNotOnItsAddressTranslation) {
    constexpr uint64_t kS2Root = 0x20000, kIpaBase = 0x40000000, kNestedTtb = 0x30000;
    const struct {
        const char* what;
        uint64_t w0, w1;           // the command between the two reads
        std::size_t translations;  // groups translated by the two reads
    } rows[] = {
        // CMD_TLBI_S2_IPA of VMID 7
        {"stage 2 at the CD's page", 0x2A | (7ull << 32), kIpaBase + kCd, 1},
        {"stage 2 at a page nothing used", 0x2A | (7ull << 32), kIpaBase + 0xF0000, 1},
        {"stage 2 at the data page", 0x2A | (7ull << 32), kIpaBase + kPage, 2},
        // CMD_CFGI_CD (leaf) and CMD_CFGI_STE
        {"the stream's CD", 0x05 | (3ull << 32), 1, 2},
        {"another stream's STE", 0x03 | (4ull << 32), 0, 1},
        {"the stream's STE", 0x03 | (3ull << 32), 0, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.start();
        r.reg(kCR0, 8);
        // Stream 3: stage 1 and stage 2; the CD and the stage-1 tables at IPAs, stage 2 mapping
        // IPA kIpaBase + x to x page by page.
        r.put(kStreamTable + 64 * 3, 1 | (7ull << 1) | (kIpaBase + kCd));
        r.put(kStreamTable + 64 * 3 + 16, 7 | (25ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) |
                                              (3ull << 44) | (5ull << 48) | (1ull << 51));
        r.put(kStreamTable + 64 * 3 + 24, kS2Root);
        r.put(kS2Root + 8 * 1, (kS2Root + 0x1000) | 3);
        r.put(kS2Root + 0x1000, (kS2Root + 0x2000) | 3);
        for (uint64_t i = 0; i < kRam / 0x1000; ++i)
            r.put(kS2Root + 0x2000 + 8 * i, (i << 12) | 0x7FF);  // RW, write-back, inner shareable, AF
        r.put(kCd + 8, kIpaBase + kNestedTtb);
        r.put(kNestedTtb + 8 * 0, (kIpaBase + kNestedTtb + 0x1000) | 3);
        r.put(kNestedTtb + 0x1000 + 8 * 1, (kIpaBase + kNestedTtb + 0x2000) | 3);
        r.put(kNestedTtb + 0x2000 + 8 * 1, (kIpaBase + kNestedTtb + 0x3000) | 3);
        r.put(kNestedTtb + 0x3000 + 8 * 3, (kIpaBase + kPage) | kAF | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        r.put(kPage + 0x10, 0x11223344);
        r.reg(kCR0, 1 | 8);
        vp_testing::TraceListener& initial = r.listen("smmu_initial_transaction");
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v)) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(v, 0x11223344u);
        ASSERT_TRUE(r.commands(0, {{row.w0, row.w1}, {0x46, 0}}));
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v)) << r.smmu->warnings() << r.smmu->errors();
        EXPECT_EQ(v, 0x11223344u);
        EXPECT_EQ(initial.events.size(), row.translations);
    }
}

// The TLB's sources as a plugin hears them from the component: an allocation names the tag's
// ASID and scheme (a global leaf has neither ASID nor a scheme of its own ASET), an ASID entry
// found by a context of the other ASET is reported, a block written over a cached page without
// invalidation is an overlap error that asks for F_TLB_CONFLICT only when told to, and a range
// invalidation whose TTL names another level leaves the entry and says so.
TEST(SMMUv3TranslationCore, TlbSourcesReportWhatTheTlbDid) {
    constexpr uint64_t kNG = 1u << 11, kBlock = kAF | (3u << 8) | (1u << 6) | (1u << 2) | 1;
    const std::vector<std::string> page = {"0", dec(kVa & ~0xFFFull), dec(kVa | 0xFFF), dec(kPage), dec(kPage | 0xFFF)};
    auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
        v.insert(v.end(), more);
        return v;
    };
    {
        SCOPED_TRACE("allocation of a global and of an ASID entry");
        for (bool ng : {false, true}) {
            Rig r;
            vp_testing::TraceListener& allocated = r.listen("tlb_entry_allocated");
            r.start(cd0() | (1ull << 38), kAF | (ng ? kNG : 0));  // TBI0
            ASSERT_TRUE(r.deviceRead());
            ASSERT_EQ(allocated.events.size(), 1u);
            // aset, tbi, asid, vmid, ssd_ns, scheme (6 "global", 8 "asid-vmid")
            EXPECT_EQ(allocated.events[0], with(page, {"0", "1", ng ? "66" : "0", "0", "1", ng ? "8" : "6"}));
        }
    }
    {
        SCOPED_TRACE("an ASID entry found with the other ASET");
        Rig r;
        vp_testing::TraceListener& other = r.listen("found_tlb_entry_has_different_aset");
        r.start(cd0(), kAF | kNG);
        ASSERT_TRUE(r.deviceRead());
        r.put(kCd, cd0() | (1ull << 47));                                        // ASET 1
        ASSERT_TRUE(r.commands(0, {{0x05 | (3ull << 32), 1}, {0x46, 0}}));  // CMD_CFGI_CD, CMD_SYNC
        ASSERT_TRUE(r.deviceRead());
        ASSERT_EQ(other.events.size(), 1u);
        EXPECT_EQ(other.events[0], (std::vector<std::string>{"0", page[1], "0", "66", "0", "1", "8"}));
    }
    for (const char* mode : {"0", "2"}) {
        SCOPED_TRACE(std::string("a block over a cached page, conflict mode ") + mode);
        Rig r(mfw::Params{{"tlb_when_do_f_tlb_conflict_on_overlap", mode}});
        vp_testing::TraceListener& error = r.listen("ArchMsg.Error.tlb_entries_overlap");
        vp_testing::TraceListener& info = r.listen("tlb_info_tlb_entries_overlap");
        r.start();
        ASSERT_TRUE(r.deviceRead());
        r.put(kTtb + 0x2000 + 8 * 1, kBlock);  // 2 MiB at 0, no TLB invalidation
        EXPECT_EQ(r.deviceRead(kVa + 0x1000), std::string(mode) == "0") << "F_TLB_CONFLICT aborts the access";
        ASSERT_EQ(error.events.size(), 1u);
        // new entry 1 over the 2 MiB block, the page entry 0, "output-address-changed"
        EXPECT_EQ(error.events[0], (std::vector<std::string>{"1", dec(kVa & ~0x1FFFFFull), dec(kVa | 0x1FFFFF),
                                                             page[0], page[1], page[2], "3",
                                                             std::string(mode) == "0" ? "0" : "1"}));
        EXPECT_TRUE(info.events.empty());
    }
    {
        SCOPED_TRACE("a range invalidation for another level");
        Rig r(mfw::Params{{"SMMU_AIDR", "2"},
               {"SMMU_IDR0", dec(std::stoull(parameters()["SMMU_IDR0"]) | (1u << 9))},  // Hyp
               // RIL, with what an SMMUv3.2 needs: HAD, XNX, FWB, STT, BBML 1
               {"SMMU_IDR3", dec((1u << 10) | (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 11))}});
        ASSERT_TRUE(r.smmu->model().is_usable()) << r.smmu->errors();
        vp_testing::TraceListener& left = r.listen("ArchMsg.Error.tlb_entry_not_invalidated_due_to_ril");
        vp_testing::TraceListener& invalidated = r.listen("TLB.tlb_entry_invalidated");
        r.start(cd0(), kAF | kNG);
        ASSERT_TRUE(r.deviceRead());
        // CMD_TLBI_NH_VA of ASID 0x42, NUM 1, TG 4 KiB from the 2 MiB boundary below the page;
        // TTL 2 names level 2, the entry is a level 3 page.
        const uint64_t w0 = 0x12 | (1u << 12) | (0x42ull << 48), at = kVa & ~0x1FFFFFull;
        ASSERT_TRUE(r.commands(0, {{w0, at | (1u << 10) | (2u << 8)}, {0x46, 0}}));
        ASSERT_EQ(left.events.size(), 1u);
        EXPECT_EQ(std::vector<std::string>(left.events[0].begin(), left.events[0].begin() + 5),
                  (std::vector<std::string>{"0", "2", "1", "0", "1"}));
        EXPECT_EQ(left.events[0][5].rfind("tlb_entry_id:0-[40203000, 40203fff] -> [80000, 80fff] ns-asid:66", 0), 0u)
            << left.events[0][5];
        EXPECT_TRUE(invalidated.events.empty());
        ASSERT_TRUE(r.commands(2, {{w0, kVa | (1u << 10) | (3u << 8)}, {0x46, 0}}));  // TTL 3: this level
        EXPECT_EQ(left.events.size(), 1u);
        ASSERT_EQ(invalidated.events.size(), 1u);
        EXPECT_EQ(invalidated.events[0], (std::vector<std::string>{"0", "3"}));
    }
}
