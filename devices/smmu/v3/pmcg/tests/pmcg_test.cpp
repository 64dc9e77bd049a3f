// The counter groups through the SMMU's register file port: the placement from the pmu text,
// the register decode and refusals, counting through the placement's routing, overflow with
// capture and the MSI, the IRQEN acknowledgement and the activity that the SMMU's paths follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <type_traits>

#include "smmu_registers.h"
#include "smmuv3/pmcg_debug.h"
#include "smmuv3/pmu.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_file.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;

namespace {

constexpr uint64_t kTcu0 = 0x2000, kTcu1 = 0x22000, kTbu0 = 0x42000, kTbu0p1 = 0x52000;

pmu_configuration_t config(const std::string& pmu, uint32_t ports = 2, uint32_t idr3 = 0) {
    pmu_configuration_t c;
    c.SMMU_IDR3 = idr3;
    c.SMMU_MPAMIDR = 0x0003000F;
    c.pmu = pmu;
    c.number_of_ports = ports;
    c.SMMU_IDR1 = 16;          // 16 StreamID bits
    c.SMMU_S_IDR1 = 1u << 31;  // a Secure side, no Secure StreamIDs
    c.SMMU_AIDR = 0x02;
    return c;
}

smmu_ids_t features() {
    smmu_ids_t f;
    f.SMMU_IDR0 = 1u << 13;
    f.SMMU_IDR1 = 16;
    f.SMMU_IDR5 = 5;
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_AIDR = 0x02;
    return f;
}

struct listener_t : register_change_listener_if {
    std::vector<std::string> seen;
    void pmcg_register_changed(uint32_t pmcg, uint32_t code, uint64_t value, const std::string& name) override {
        std::ostringstream os;
        os << pmcg << ":" << std::hex << code << ":" << value << ":" << name;
        seen.push_back(os.str());
    }
};

// An SMMU register file with the counter groups of one pmu text behind it.
struct rig_t {
    explicit rig_t(const std::string& pmu = "distributed-1", uint32_t ports = 2, uint32_t idr3 = 0)
        : system(engine), rf(features()) {
        std::ostringstream m;
        placement = imp_def_pmu_distributed_0_t::create(m, config(pmu, ports, idr3));
        messages = m.str();
        rf.configure();
        engine.build(&system, placement ? &placement->descriptions() : nullptr, 5);
        if (placement) placement->set_pmu_trigger(&system);
        rf.set_outer_hooks(&engine);
        system.revoke_monitoring = [this](unsigned w) { revoked.push_back(w); };
        msis.set_interrupt_generator(&sender);
        msis.set_signal_mechanism(&signal);
        system.set_interrupts(&msis);
    }
    // The same file with the engine built from descriptions of its own (no placement).
    explicit rig_t(std::vector<pmcg_description_t> groups)
        : system(engine), rf(features()), own(std::move(groups)) {
        rf.configure();
        engine.build(&system, &own, 5);
        rf.set_outer_hooks(&engine);
    }
    // As the SMMU's work fiber runs them: a pass for every world whose word is non-zero, until
    // none is left. Answers the number of counter-group sends.
    std::size_t deliver() {
        const std::size_t before = sender.sent.size();
        while (words[0] | words[1])
            for (unsigned w = 0; w < 2; ++w) {
                const uint32_t bits = words[w];
                words[w] = 0;
                if (bits) msis.process_some_msis(w, bits);
            }
        return sender.sent.size() - before;
    }
    std::size_t queued() const { return msis.pmcg_requests(0).size() + msis.pmcg_requests(1).size(); }
    struct answer_t {
        uint64_t value;
        access_status_t status;
        uint32_t results;
    };
    answer_t access(uint64_t addr, unsigned bytes, bool write, uint64_t data = 0, bool ns = false) {
        uint8_t buf[8];
        std::memcpy(buf, &data, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, ns);
        answer_t a{0, access_status_t::accepted, 0};
        if (write) {
            pv::WriteTransaction tx(addr, &rec, &at);
            rf.bank().write(0, tx, &a.status, &a.results);
        } else {
            pv::ReadTransaction tx(addr, &rec, &at);
            rf.bank().read(0, tx, &a.status, &a.results);
            std::memcpy(&a.value, buf, 8);
            if (bytes == 4) a.value &= 0xFFFFFFFFu;
        }
        return a;
    }
    uint64_t read(uint64_t addr, unsigned bytes = 4, bool ns = false) { return access(addr, bytes, false, 0, ns).value; }
    uint32_t write(uint64_t addr, uint64_t v, unsigned bytes = 4, bool ns = false) {
        return access(addr, bytes, true, v, ns).results;
    }
    // Counter 0 of a group counts `event` for every StreamID.
    void count_all(uint64_t page0, uint32_t event, bool ovfcap = false) {
        write(page0 + 0x400, (ovfcap ? 1u << 31 : 0) | (1u << 29) | event);
        write(page0 + 0xA00, 0xFFFFFFFF);
        write(page0 + 0xC00, 1);
        write(page0 + 0xE04, 1);
    }

    // Takes the place of the SMMU's interrupt proxy: records every counter-group send.
    struct sender_t : smmuv3_interrupt_generator_if {
        struct sent_t {
            uint32_t kind;
            bool msi;
            uint64_t address;
            uint32_t data;
            bool ns_attribute, non_secure;
            uint32_t origin;
        };
        std::vector<sent_t> sent;
        bool abort = false;
        void pulse_sev_out(uint8_t) override {}
        bool pulse_interrupt(uint32_t, bool, uint64_t, const pv::TransactionAttributes&, uint32_t) override {
            return true;
        }
        bool set_pmcg_interrupt_value(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                                      uint32_t data, uint32_t, bool non_secure, uint32_t origin) override {
            sent.push_back({kind, msi, address, data, a.isNonSecure(), non_secure, origin});
            return !abort;
        }
    } sender;
    msi_generator_collection_t msis;
    uint32_t words[2] = {0, 0};
    // The shell's side: keeps the last pending word of each world.
    struct signal_t : smmuv3_signal_mechanism_if {
        uint32_t* words;
        explicit signal_t(uint32_t* w) : words(w) {}
        void signal_process_some_msis(bool non_secure, uint32_t bits) override { words[non_secure ? 1 : 0] = bits; }
        void signal_process_some_commands(bool, uint32_t) override {}
        void signal_process_some_events(bool, uint32_t) override {}
        void signal_process_some_atos(bool, uint32_t) override {}
        void signal_process_some_priq(uint32_t) override {}
    } signal{words};
    pmu_t engine;
    pmu_system_side_t system;
    v3_register_file_t rf;
    std::unique_ptr<imp_def_pmu_distributed_0_t> placement;
    std::string messages;
    std::vector<unsigned> revoked;
    std::vector<pmcg_description_t> own;
};

} // namespace

TEST(SmmuPmcg, PlacementFromThePmuText) {
    struct {
        const char* pmu;
        uint32_t ports;
        std::size_t groups;
        const char* text;  // the configuration listing, or the messages when there is no placement
    } cases[] = {
        {"", 2, 0, ""},
        {"distributed-0", 1, 2,
         "    TCU PMCG  : Page0:[0x2000,0x2fff]-Page1:[0x22000,0x22fff] StreamIDs:[s-0x00000000,s-0x00000000] "
         "StreamIDs:[ns-0x00000000,ns-0x0000ffff] Counters:4x32b Arch:3.2 PID0..4:0x83,0xb4,0x0b,0x00,0x04 "
         "SID_FILTER_TYPE CAPTURE SECURE_IMPL Events-with-StreamID:1,2,3,6 Events-no-StreamID:\n"
         "    TBU0  PMCG: Page0:[0x42000,0x42fff]-Page1:[0x52000,0x52fff] StreamIDs:[s-0x00000000,s-0x00000000] "
         "StreamIDs:[ns-0x00000000,ns-0x0000ffff] Counters:4x32b Arch:3.1 PID0..4:0x83,0xb4,0x0b,0x00,0x04 "
         "SID_FILTER_TYPE CAPTURE SECURE_IMPL Events-with-StreamID:1,2,7 Events-no-StreamID:\n"},
        {"distributed-1/secure_impl=0,sid_filter_type=0", 1, 2,
         "    TCU PMCG  : Page0:[0x2000,0x2fff]-Page1:[0x22000,0x22fff] StreamIDs:[s-0x00000000,s-0x00000000] "
         "StreamIDs:[ns-0x00000000,ns-0x0000ffff] Counters:4x32b Arch:3.2 PID0..4:0x83,0xb4,0x0b,0x00,0x04 "
         "CAPTURE MSI SECURE_IMPL Events-with-StreamID:1,2,3,6 Events-no-StreamID:\n"
         "    TBU0  PMCG: Page0:[0x42000,0x42fff]-Page1:[0x52000,0x52fff] StreamIDs:[ns-0x00000000,ns-0x0000ffff] "
         "Counters:4x32b Arch:3.1 PID0..4:0x83,0xb4,0x0b,0x00,0x04 CAPTURE MSI Events-with-StreamID:1,2,7 "
         "Events-no-StreamID:\n"},
        {"distributed-2", 2, 0,
         "Failed to recognise 'pmu' parameter's value : distributed-2\n"
         "Allowed values are the empty string (for no PMU) or 'distributed-0' for\n"
         "a PMU that represents something you would expect to see in a distributed\nSMMU.\n"},
        {"distributed-0/msi=1", 2, 0, "Failed to recognise 'pmu' parameter's value : distributed-0/msi=1\n"},
        {"distributed-1", 64, 0, "PMU scheme 'distributed-1' cannot cope with more than 63 ports.\n"},
        {"distributed-1", 63, 64, nullptr},
        {"distributed-1", 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        std::ostringstream m;
        auto p = imp_def_pmu_distributed_0_t::create(m, config(c.pmu, c.ports));
        EXPECT_EQ(p ? p->descriptions().size() : 0u, c.groups) << c.pmu;
        if (!c.text) continue;
        if (p) {
            std::ostringstream os;
            p->print_configuration(os);
            EXPECT_EQ(os.str(), c.text) << c.pmu;
        } else {
            EXPECT_EQ(m.str().substr(0, std::strlen(c.text)), c.text) << c.pmu;
        }
    }
    std::ostringstream m;
    auto last = imp_def_pmu_distributed_0_t::create(m, config("distributed-1", 63));
    EXPECT_EQ(last->descriptions()[63].name, "TBU62");
    EXPECT_EQ(last->descriptions()[63].page0_first, 0x802000u);
    EXPECT_EQ(last->descriptions()[63].page1_first, 0x812000u);
}

TEST(SmmuPmcg, OptionListMessagesWithTheirCarets) {
    const char* usage =
        "Expected to be of the form:-\n    .../key0=value0,key1=value0...\nwhere the keys are:-\n"
        "    secure_impl mpam mpamidr s_mpamidr aidr msi sid_filter_type\nAll values are integers.\n";
    struct {
        const char* pmu;
        const char* options;  // the accepted options' text form
        const char* messages; // before the usage text; null: none at all
    } cases[] = {
        {"distributed-1", "", nullptr},
        {"distributed-1/msi = 0 mpam=1", "mpam=1,msi=0", nullptr},
        {"distributed-1/msi=0x", "msi=0", nullptr},
        {"distributed-1/msi=0,", "msi=0", nullptr},
        {"distributed-1/aidr=0x12,mpamidr=0x10203", "mpamidr=66051,aidr=18", nullptr},
        {"distributed-1/sid_filter_type=0,msi=1,aidr=2,s_mpamidr=3,mpamidr=4,mpam=1,secure_impl=0",
         "secure_impl=0,mpam=1,mpamidr=4,s_mpamidr=3,aidr=2,msi=1,sid_filter_type=0", nullptr},
        {"distributed-1/", "", "Expected a key here:-\n    distributed-1/\n                  ^--- HERE\n"},
        {"distributed-1/,msi=0", "msi=0",
         "Expected a key here:-\n    distributed-1/,msi=0\n                   ^--- HERE\n"},
        {"distributed-1/msi=2", "",
         "Expected an integer value between [0x00000000 and 0x00000001]:-\n    distributed-1/msi=2\n"
         "                       ^--- HERE\nBut got 0x0000000000000002\n"},
        {"distributed-1/msi=1,msi=0", "msi=1",
         "Key has already been set:-\n    distributed-1/msi=1,msi=0\n                        ^--- HERE\n"},
        {"distributed-1/msi=x", "", "Expected an integer value here:-\n    distributed-1/msi=x\n"
                                    "                      ^--- HERE\n"},
        // A sign is no digit: the value is no integer, whichever way it points.
        {"distributed-1/msi=+1", "", "Expected an integer value here:-\n    distributed-1/msi=+1\n"
                                     "                      ^--- HERE\n"},
        {"distributed-1/msi=-1", "", "Expected an integer value here:-\n    distributed-1/msi=-1\n"
                                     "                      ^--- HERE\n"},
        {"distributed-1/colour=1", "", "Unrecognised key here:-\n    distributed-1/colour=1\n"
                                       "                  ^--- HERE\n"},
        {"distributed-1/msi", "", "Expected a value here:-\n    distributed-1/msi\n                     ^--- HERE\n"},
        // An "=" with blanks only behind it: the caret stands just after the "=".
        {"distributed-1/msi = ", "", "Expected a value here:-\n    distributed-1/msi = \n                       ^--- HERE\n"},
        {"distributed-1/msi =  ,mpam=1", "mpam=1",
         "Expected a value here:-\n    distributed-1/msi =  ,mpam=1\n                       ^--- HERE\n"},
        {"distributed-1/msi ,mpam=1", "mpam=1",
         "Expected a value here:-\n    distributed-1/msi ,mpam=1\n                      ^--- HERE\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream m, text;
        const auto o = imp_def_pmu_distributed_0_t::parse_options(c.pmu, m);
        imp_def_pmu_distributed_0_t::print_options(text, o);
        EXPECT_EQ(text.str(), c.options) << c.pmu;
        EXPECT_EQ(o.ok, c.messages == nullptr) << c.pmu;
        EXPECT_EQ(m.str(), c.messages ? std::string(c.messages) + usage : "") << c.pmu;
    }
    // One bad item discards the good ones: the TBU groups keep MSI.
    std::ostringstream m;
    auto p = imp_def_pmu_distributed_0_t::create(m, config("distributed-1/msi=0,bad=1", 1));
    EXPECT_EQ(m.str().rfind("Parsing parameter 'pmu' failed:-\nUnrecognised key here:-\n", 0), 0u);
    EXPECT_TRUE(p->descriptions()[1].msi);
    // A signed zero is refused the same way: the TBU groups keep MSI.
    std::ostringstream signed_zero;
    p = imp_def_pmu_distributed_0_t::create(signed_zero, config("distributed-1/msi=+0", 1));
    EXPECT_EQ(signed_zero.str().rfind("Parsing parameter 'pmu' failed:-\nExpected an integer value here:-\n", 0), 0u)
        << signed_zero.str();
    EXPECT_TRUE(p->descriptions()[1].msi);
}

TEST(SmmuPmcg, IdentificationAndConfigurationValues) {
    rig_t r("distributed-0");
    rig_t m("distributed-1");
    struct {
        rig_t* rig;
        uint64_t addr;
        unsigned bytes;
        uint64_t value;
    } cases[] = {
        {&r, kTcu0 + 0xE00, 4, 0x00D01F03}, {&r, kTbu0 + 0xE00, 4, 0x00D01F03}, {&m, kTbu0 + 0xE00, 4, 0x00F01F03},
        {&r, kTcu0 + 0xE20, 8, 0x4E},       {&r, kTbu0 + 0xE20, 8, 0x86},       {&r, kTbu0 + 0xE24, 4, 0},
        {&r, kTcu0 + 0xE28, 8, 0},          {&r, kTcu0 + 0xDF8, 4, 0x80000002}, {&m, kTcu0 + 0xDF8, 4, 0x80000006},
        {&r, kTcu0 + 0xE70, 4, 0x02},       {&r, kTbu0 + 0xE70, 4, 0x01},       {&r, kTcu0 + 0xFBC, 4, 0x47702A56},
        {&r, kTcu0 + 0xFCC, 4, 0x56},       {&r, kTcu0 + 0xFE0, 4, 0x83},       {&r, kTcu0 + 0xFE8, 4, 0x0B},
        {&r, kTcu0 + 0xFF4, 4, 0x90},       {&r, kTcu0 + 0xFFC, 4, 0xB1},       {&r, kTcu0 + 0xFB8, 4, 0},
    };
    for (const auto& c : cases) {
        const auto a = c.rig->access(c.addr, c.bytes, false);
        EXPECT_EQ(a.status, access_status_t::accepted) << std::hex << c.addr;
        EXPECT_EQ(a.value, c.value) << std::hex << c.addr;
    }
    // With SID_FILTER_TYPE 0 the placement's word reads 0x00501F03.
    rig_t plain("distributed-1/sid_filter_type=0,msi=0");
    EXPECT_EQ(plain.read(kTbu0 + 0xE00), 0x00501F03u);
}

TEST(SmmuPmcg, DecodeAndRefusals) {
    rig_t r;
    r.write(kTcu1 + 0x0, 0x1234);  // counter 0 on page 1
    struct {
        uint64_t addr;
        bool write, ns;
        uint64_t data;
        access_status_t status;
        uint32_t results;
        uint64_t value;
    } cases[] = {
        {kTcu0 + 0x000, false, false, 0, access_status_t::refused, 0x40000001, 0},  // relocated
        {kTcu0 + 0x000, true, false, 1, access_status_t::refused, 0x40000002, 0},
        {kTcu1 + 0x000, false, false, 0, access_status_t::accepted, 0, 0x1234},
        {kTcu1 + 0x400, false, false, 0, access_status_t::unclaimed, 0x40000011, 0},  // a page-1 hole
        {kTcu1 + 0x010, false, false, 0, access_status_t::unclaimed, 0x40000011, 0},  // counter 4 of 4
        {kTcu0 + 0x010, false, false, 0, access_status_t::refused, 0x40000001, 0},
        {kTcu0 + 0x40C, false, false, 0, access_status_t::accepted, 0, 0},
        {kTcu0 + 0x410, true, false, 1, access_status_t::unclaimed, 0x40000012, 0},
        {kTcu1 + 0xD88, false, false, 0, access_status_t::refused, 0x48000001, 0},  // CAPR is write-only
        {kTcu0 + 0xE00, true, false, 1, access_status_t::refused, 0x48000002, 0},   // CFGR is read-only
        {kTcu0 + 0xDF8, false, true, 0, access_status_t::refused, 0x60000000, 0},   // SCR: Secure only
        {kTcu0 + 0xE04, false, true, 0, access_status_t::accepted, 0, 0},           // NSRA is 1
        {kTbu0 + 0xE6C, false, false, 0, access_status_t::unclaimed, 0x40000011, 0},  // no MPAM
        {kTcu0 + 0xE58, true, false, 0x1000, access_status_t::accepted, 0, 0},
    };
    for (const auto& c : cases) {
        const auto a = r.access(c.addr, 4, c.write, c.data, c.ns);
        EXPECT_EQ(a.status, c.status) << std::hex << c.addr;
        EXPECT_EQ(a.results, c.results) << std::hex << c.addr;
        EXPECT_EQ(a.value, c.value) << std::hex << c.addr;
    }
    // NSRA cleared: the group's registers take Secure accesses only.
    EXPECT_EQ(r.write(kTcu0 + 0xDF8, 0x4), 0u);
    EXPECT_EQ(r.read(kTcu0 + 0xDF8), 0x80000004u);
    EXPECT_EQ(r.access(kTcu0 + 0xE04, 4, false, 0, true).results, 0x60000000u);
    EXPECT_EQ(r.access(kTcu0 + 0xE04, 4, false, 0, false).results, 0u);
    // The guarded writes, with their notes.
    rig_t g;
    g.write(kTcu0 + 0xE50, 1);
    v3_register_access_t a;
    uint8_t buf[8] = {};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    pv::WriteTransaction tx(kTcu0 + 0xE58, &rec, &at);
    a.transaction = &tx;
    a.is_read = false;
    EXPECT_TRUE(g.engine.pmu_access(0, a));
    EXPECT_EQ(a.results, 0x4000000Au);
    EXPECT_EQ(a.notes, "\nUnpredictable as: Guarded by SMMU_PMCG_IRQ_CTRL.IRQEN\n");
    rig_t nomsi("distributed-0");
    v3_register_access_t b;
    b.transaction = &tx;
    b.is_read = false;
    EXPECT_TRUE(nomsi.engine.pmu_access(0, b));
    EXPECT_EQ(b.notes, "\nIgnored as: RES0 if MSIs not supported\n");
    EXPECT_EQ(nomsi.read(kTcu0 + 0xE58, 8), 0u);
}

// A 4-byte read nobody hears at an offset no register row claims goes from the bank straight to
// the hooks; heard, it goes through the port and the interpreter. Both answer the same value,
// status and results, and the reserved-read line, which the quick path does not gate on, is told.
TEST(SmmuPmcg, UnheardReadsOfUnclaimedOffsetsMatchTheInterpretersReads) {
    rig_t quiet, heard;
    vp_testing::TraceListener text, quiet_reserved, heard_reserved;
    for (rig_t* r : {&quiet, &heard}) {
        r->write(kTcu1 + 0x0, 0x1234);
        r->write(kTcu0 + 0xE04, 1);
        r->write(kTbu0p1 + 0x8, 0xABCD00005678ull, 8);  // both halves of counter 1
        r->write(kTbu0 + 0xC40, 0x3);
        r->write(kTbu0 + 0xDF8, 0);  // TBU0 Secure-only: its pages refuse the Non-secure side
    }
    for (mfw::EventSourceBase* src : quiet.rf.tracer().sources())
        if (std::string(src->getName()) == "register_read_reserved")
            quiet_reserved.listen(*src);
    for (mfw::EventSourceBase* src : heard.rf.tracer().sources()) {
        if (std::string(src->getName()) == "register_read_string")
            text.listen(*src);
        if (std::string(src->getName()) == "register_read_reserved")
            heard_reserved.listen(*src);
    }
    ASSERT_TRUE(quiet.rf.tracer().reads_unheard());
    ASSERT_FALSE(heard.rf.tracer().reads_unheard());
    const struct {
        uint64_t addr;
        bool ns;
        const char* what;
    } cases[] = {
        {kTcu0 + 0x000, false, "relocated to page 1"},
        {kTcu1 + 0x000, false, "counter 0 on page 1"},
        {kTcu1 + 0x400, false, "a page-1 hole"},
        {kTcu1 + 0xD88, false, "write-only CAPR"},
        {kTcu0 + 0xDF8, true, "Secure-only SCR"},
        {kTcu0 + 0xE04, false, "CR"},
        {kTcu0 + 0xE02, false, "unaligned"},
        {kTbu0 + 0xE6C, false, "no MPAM"},
        {0xF000, false, "a page without registers"},
        {0x30000, false, "beyond the pages"},
        {0x8000, true, "a Secure register row"},
        {0x0, false, "a plain register row"},
        {kTbu0p1 + 0x8, false, "counter 1's low half"},
        {kTbu0p1 + 0xC, false, "counter 1's high half"},
        {kTbu0 + 0xC40, false, "INTENSET0"},
        {kTbu0 + 0xC44, false, "INTENSET0's high half"},
        {kTbu0 + 0xE00, true, "CFGR of a Secure-only group from the Non-secure side"},
        {kTcu0 + 0xE00, true, "CFGR from the Non-secure side"},
        {kTbu0 + 0xE20, false, "CEID0"},
        {kTbu0 + 0xE54, false, "IRQ_CTRLACK"},
        {kTbu0 + 0xFB8, false, "PMAUTHSTATUS"},
        {kTbu0 + 0xFE0, false, "an identification word"},
        {kTbu0 + 0x5FC, false, "a type register beyond the counters"},
        {kTbu0 + 0xD88, false, "CAPR relocated to page 1"},
    };
    for (const auto& c : cases) {
        const auto a = quiet.access(c.addr, 4, false, 0, c.ns);
        const auto b = heard.access(c.addr, 4, false, 0, c.ns);
        EXPECT_EQ(a.value, b.value) << c.what;
        EXPECT_EQ(a.status, b.status) << c.what;
        EXPECT_EQ(a.results, b.results) << c.what;
    }
    EXPECT_FALSE(text.events.empty()) << "the heard rig reads through the interpreter";
    EXPECT_FALSE(quiet_reserved.events.empty());
    EXPECT_EQ(quiet_reserved.events, heard_reserved.events);
}

// The groups' search leaves each group it passes no longer idle after its reset; the unheard
// reads must leave the same groups so, after every reset.
TEST(SmmuPmcg, UnheardReadsLeaveTheIdleStatesTheInterpretersReadsLeave) {
    rig_t quiet, heard;
    vp_testing::TraceListener text;
    for (mfw::EventSourceBase* src : heard.rf.tracer().sources())
        if (std::string(src->getName()) == "register_read_string") text.listen(*src);
    ASSERT_TRUE(quiet.rf.tracer().reads_unheard());
    ASSERT_FALSE(heard.rf.tracer().reads_unheard()) << "the heard rig reads through the interpreter";
    ASSERT_GE(quiet.engine.count(), 2u);
    const struct {
        uint64_t addr;
        const char* what;
    } cases[] = {
        {0xF000, "no group's page"},
        {kTcu0 + 0xE04, "the first group's CR"},
        {kTbu0 + 0xE04, "a later group's CR"},
        {kTbu0p1 + 0x400, "a page-1 hole"},
        {0x30000, "beyond the pages"},
    };
    for (const auto& c : cases)
        for (int round = 0; round < 2; ++round) {
            for (rig_t* r : {&quiet, &heard}) {
                r->engine.reset();
                r->read(c.addr);
            }
            for (uint32_t g = 0; g < quiet.engine.count(); ++g)
                EXPECT_EQ(quiet.engine.pmcg(g).irq.idle_after_reset, heard.engine.pmcg(g).irq.idle_after_reset)
                    << c.what << ", round " << round << ", group " << g;
        }
}

TEST(SmmuPmcg, CountingThroughThePortRouting) {
    rig_t r;
    r.count_all(kTbu0, 1);
    r.count_all(kTcu0, 2);
    r.write(kTbu0 + 0x404, 2);  // counter 1: TLB misses, its filter is counter 0's
    r.write(kTbu0 + 0xC00, 3);
    for (int i = 0; i < 5; ++i) r.placement->trigger_port_event(0, 1, 1, 7);
    r.placement->trigger_port_event(0, 1, 2, 7);
    r.placement->trigger_port_event(1, 1, 2, 7);  // a port without active counters
    r.placement->trigger_port_event(0, 1, 4, 7);  // never counted
    r.placement->trigger_port_event(9, 1, 1, 7);  // no such port
    EXPECT_EQ(r.read(kTbu0p1 + 0x0), 5u);
    EXPECT_EQ(r.read(kTbu0p1 + 0x4), 1u);
    EXPECT_EQ(r.read(kTcu1 + 0x0), 2u);  // the TCU sees both ports' misses
    EXPECT_EQ(r.engine.events_of_interest(1, 7), (1u << 1) | (1u << 2));
    EXPECT_EQ(r.engine.events_of_interest(0, 7), 0u);  // Secure observation is off
}

// A counter-group reset names its group (the TCU's is 0, the TBU's 1) or every group with -1; a
// group the placement lacks resets nothing.
TEST(SmmuPmcg, ACounterGroupResetTakesOneGroupOrEvery) {
    rig_t r;
    const uint64_t tcu_reset = r.read(kTcu0 + 0x400), tbu_reset = r.read(kTbu0 + 0x400);
    const struct {
        int32_t index;
        bool tcu_kept, tbu_kept;
    } cases[] = {{1, true, false}, {0, false, true}, {2, true, true}, {-2, true, true}, {-1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        r.write(kTcu0 + 0x400, 2);
        r.write(kTbu0 + 0x400, 1);
        r.rf.reset_pmu_counter_groups(c.index);
        EXPECT_EQ(r.read(kTcu0 + 0x400), c.tcu_kept ? 2u : tcu_reset);
        EXPECT_EQ(r.read(kTbu0 + 0x400), c.tbu_kept ? 1u : tbu_reset);
    }
}

TEST(SmmuPmcg, StreamIdFilters) {
    struct {
        const char* pmu;
        uint32_t evtyper0, smr0;
        uint32_t first, last;  // of counter 1, which counts event 2
    } cases[] = {
        {"distributed-1/sid_filter_type=0", (1u << 29) | 2, 0x7, 0, 15},
        {"distributed-1/sid_filter_type=0", (1u << 29) | 2, 0x6, 6, 7},
        {"distributed-1/sid_filter_type=0", 2, 0x12345, 0x2345, 0x2345},  // within the 16-bit span
        {"distributed-1/sid_filter_type=0", (1u << 29) | 2, 0xFFFF, 0, 0xFFFF},
        {"distributed-1", (1u << 29) | 1, 0x6, 6, 7},  // counter 0's filter for every counter
    };
    for (const auto& c : cases) {
        rig_t r(c.pmu);
        const bool shared = std::string(c.pmu) == "distributed-1";
        r.write(kTbu0 + 0x400, c.evtyper0);
        r.write(kTbu0 + 0xA00, c.smr0);
        r.write(kTbu0 + 0x404, shared ? 2 : c.evtyper0);
        r.write(kTbu0 + 0xA04, c.smr0);
        EXPECT_EQ(r.read(kTbu0 + 0xA04), shared ? 0u : c.smr0 & 0xFFFF);
        r.write(kTbu0 + 0xC00, 2);
        r.write(kTbu0 + 0xE04, 1);
        const auto& list = r.engine.active(1, 1);
        ASSERT_EQ(list.size(), 1u) << c.pmu;
        EXPECT_EQ(list[0].counter, 1u);
        EXPECT_EQ(list[0].event, 2u);
        EXPECT_EQ(list[0].first, c.first) << std::hex << c.smr0;
        EXPECT_EQ(list[0].last, c.last) << std::hex << c.smr0;
    }
}

TEST(SmmuPmcg, OverflowCapturesAndSendsTheMsi) {
    rig_t r;
    r.count_all(kTbu0, 1, true);
    r.write(kTbu0 + 0xE58, 0x8000ABCD, 8);  // the low two bits are no address
    r.write(kTbu0 + 0xE60, 0x55);
    r.write(kTbu0 + 0xC40, 1);
    r.write(kTbu0 + 0xE50, 1);
    EXPECT_EQ(r.read(kTbu0 + 0xE54), 1u);  // nothing in flight: acknowledged at once
    r.write(kTbu0p1 + 0x0, 0xFFFFFFFF);
    r.write(kTbu0p1 + 0x4, 0);  // counter 1 of 4, for the capture
    r.placement->trigger_port_event(0, 1, 1, 3);
    EXPECT_EQ(r.read(kTbu0p1 + 0x0), 0u);
    EXPECT_EQ(r.read(kTbu0p1 + 0xCC0, 8), 1u);
    EXPECT_EQ(r.read(kTbu0 + 0xC80 + 0x10000, 8), 1u);  // both views
    EXPECT_EQ(r.read(kTbu0p1 + 0x600), 0u);  // the wrapped counter was captured
    ASSERT_EQ(r.msis.pmcg_requests(1).size(), 1u);
    r.placement->trigger_port_event(0, 1, 1, 3);
    r.write(kTbu0p1 + 0x0, 0xFFFFFFFF);
    r.placement->trigger_port_event(0, 1, 1, 3);
    EXPECT_EQ(r.queued(), 1u);  // merged with the waiting request
    // IRQEN cleared while a request is in flight: the acknowledgement waits for its completion.
    EXPECT_EQ(r.write(kTbu0 + 0xE50, 0), 0u);
    EXPECT_EQ(r.read(kTbu0 + 0xE54), 1u);
    r.sender.abort = true;
    EXPECT_EQ(r.deliver(), 1u);
    ASSERT_EQ(r.sender.sent.size(), 1u);
    const auto& sent = r.sender.sent[0];
    EXPECT_EQ(sent.kind, uint32_t(pmcg_ns));
    EXPECT_TRUE(sent.msi);
    EXPECT_EQ(sent.address, 0x8000ABCCu);
    EXPECT_EQ(sent.data, 0x55u);
    EXPECT_TRUE(sent.non_secure);
    EXPECT_TRUE(sent.ns_attribute);
    EXPECT_EQ(sent.origin, 0x10000u);  // group 1 (TBU0), counter 0
    EXPECT_EQ(r.queued(), 0u);
    EXPECT_EQ(r.read(kTbu0 + 0xE54), 0u);
    EXPECT_EQ(r.read(kTbu0 + 0xE68), 1u);  // IRQ_ABT
    // A completion that comes after the count was forgotten leaves it at 0.
    r.write(kTbu0 + 0xE50, 1);
    EXPECT_EQ(r.read(kTbu0 + 0xE68), 0u);  // a rising IRQEN clears IRQ_ABT
    r.write(kTbu0p1 + 0x0, 0xFFFFFFFF);
    r.placement->trigger_port_event(0, 1, 1, 3);
    r.engine.forget_interrupts_in_flight(pmu_t::kAll);
    r.deliver();
    EXPECT_EQ(r.engine.pmcg(1).irq.in_flight, 0u);
    EXPECT_EQ(r.write(kTbu0 + 0xE50, 0), 0u);
    EXPECT_EQ(r.read(kTbu0 + 0xE54), 0u);
}

TEST(SmmuPmcg, GmpamUpdateSettlesAfterItsDrawnReads) {
    rig_t r("distributed-1", 2, 1u << 7);  // MPAM: the TCU's group has GMPAM
    EXPECT_EQ(r.read(kTcu0 + 0xE74), 0x0003000Fu);  // SMMU_PMCG_MPAMIDR
    std::vector<unsigned> countdowns;
    for (int i = 0; i < 6; ++i) {
        // Labels within the limits (PMG_MAX 3, PARTID_MAX 15) take as written.
        ASSERT_EQ(r.write(kTcu0 + 0xE6C, 0x80000000u | (uint32_t(i & 3) << 16) | 5), 0u);
        // While Update is 1 every write is refused.
        EXPECT_EQ(r.write(kTcu0 + 0xE6C, 0x80000000u), 0x4000000Au);
        unsigned n = 0;
        while (r.read(kTcu0 + 0xE6C) >> 31) ++n;
        countdowns.push_back(n);
        EXPECT_EQ(r.read(kTcu0 + 0xE6C), (uint32_t(i & 3) << 16) | 5);
    }
    EXPECT_EQ(countdowns, (std::vector<unsigned>{9, 2, 6, 3, 10, 3}));
    v3_register_access_t a;
    uint8_t buf[8] = {};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    pv::WriteTransaction tx(kTcu0 + 0xE6C, &rec, &at);
    a.transaction = &tx;
    a.is_read = false;
    EXPECT_TRUE(r.engine.pmu_access(0, a));
    EXPECT_EQ(a.notes,
              "\nUnpredictable as: The value to be written to SMMU_PMCG_GMPAM has the Update field as zero, but it must "
              "be written as one.\n");
}

// Address bits at and above the output size cannot be stored; the bits that are no field (above
// the address, below it, above IRQEN, above SH) read back as written, and the MSI still takes
// bits 51:2 alone.
TEST(SmmuPmcg, MsiAddressesStayWithinTheOutputSizeAndUnfieldedBitsReadBack) {
    rig_t r;  // 48-bit output addresses
    const struct {
        uint64_t address;
        unsigned bytes;
        uint64_t written, read;
    } rows[] = {
        {kTcu0 + 0xE58, 8, ~uint64_t(0), 0xFFF0FFFFFFFFFFFFull},  // SMMU_PMCG_IRQ_CFG0
        {kTcu0 + 0xE5C, 4, 0x123F5678, 0x12305678},                // its upper word: bits 51:48 stay 0
        {kTcu0 + 0xE64, 4, 0xFFFFFFFF, 0xFFFFFFFF},                // SMMU_PMCG_IRQ_CFG2
        {kTbu0 + 0xE50, 4, 0xFFFFFFFE, 0xFFFFFFFE},                // SMMU_PMCG_IRQ_CTRL, IRQEN 0
        {kTbu0 + 0xE54, 4, 0, 0},                                  // IRQ_CTRLACK: nothing to acknowledge
        {kTbu0 + 0xE50, 4, 0x80000001, 0x80000001},
        {kTbu0 + 0xE54, 4, 0, 1},                                  // only IRQEN is acknowledged
    };
    for (const auto& row : rows) {
        if (row.address != kTbu0 + 0xE54) r.write(row.address, row.written, row.bytes);
        EXPECT_EQ(r.read(row.address, row.bytes), row.read) << std::hex << row.address;
    }
    r.count_all(kTbu0, 1);
    r.write(kTbu0 + 0xE50, 0);  // the MSI set-up is guarded while IRQEN is 1
    r.write(kTbu0 + 0xE58, 0xFFF0000000008003ull, 8);
    r.write(kTbu0 + 0xE64, 0xFFFFFFC1);  // SH 0, MemAttr 1
    r.write(kTbu0 + 0xE50, 0xFFFFFFFF);
    r.write(kTbu0 + 0xC40, 1);
    r.write(kTbu0p1 + 0x0, 0xFFFFFFFF);
    r.placement->trigger_port_event(0, 1, 1, 3);
    ASSERT_EQ(r.deliver(), 1u);
    EXPECT_TRUE(r.sender.sent[0].msi);
    EXPECT_EQ(r.sender.sent[0].address, 0x8000u);
}

TEST(SmmuPmcg, ActivityRevokesTheMonitoredDecisionsOfItsWorld) {
    rig_t r;
    r.revoked.clear();
    r.count_all(kTbu0, 1);
    EXPECT_TRUE(r.system.monitoring(1));
    EXPECT_FALSE(r.system.monitoring(0));
    EXPECT_EQ(r.revoked, std::vector<unsigned>{1});
    r.revoked.clear();
    r.write(kTbu0 + 0xA00, 5);  // the list changed
    EXPECT_EQ(r.revoked, std::vector<unsigned>{1});
    r.revoked.clear();
    r.write(kTbu0 + 0xE04, 0);
    EXPECT_FALSE(r.system.monitoring(1));
    EXPECT_EQ(r.revoked, std::vector<unsigned>{1});
    r.revoked.clear();
    r.write(kTbu0 + 0xE04, 0);  // nothing changed
    EXPECT_TRUE(r.revoked.empty());
}

// Software's write tells the listener of the view it wrote; the engine's overflow tells both.
TEST(SmmuPmcg, ListenerHearsTheWrittenViewOfABitmap) {
    rig_t r;
    listener_t l;
    r.engine.set_register_listener(&l);
    const struct {
        uint64_t offset;
        uint32_t value;
        std::vector<std::string> seen;
    } rows[] = {
        {kTbu0 + 0xC00, 0x3F, {"1:30c00:f:TBU0_SMMU_PMCG_CNTENSET0"}},  // counters 4 and 5 do not exist
        {kTbu0 + 0xC00, 0, {}},                                          // no change
        {kTbu0 + 0xC20, 0x5, {"1:30c20:a:TBU0_SMMU_PMCG_CNTENCLR0"}},
        {kTbu0 + 0xC40, 0x3, {"1:30c40:3:TBU0_SMMU_PMCG_INTENSET0"}},
        {kTbu0 + 0xC60, 0x1, {"1:30c60:2:TBU0_SMMU_PMCG_INTENCLR0"}},
        {kTbu0p1 + 0xCC0, 0x4, {"1:30cc0:4:TBU0_SMMU_PMCG_OVSSET0"}},
        {kTbu0p1 + 0xC80, 0x4, {"1:30c80:0:TBU0_SMMU_PMCG_OVSCLR0"}},
    };
    for (const auto& row : rows) {
        l.seen.clear();
        r.write(row.offset, row.value);
        EXPECT_EQ(l.seen, row.seen) << std::hex << row.offset;
    }
    // Counter 0 wraps: both views of OVS are told.
    r.count_all(kTbu0, 1);
    r.write(kTbu0p1 + 0x0, 0xFFFFFFFF);
    l.seen.clear();
    r.placement->trigger_port_event(0, 1, 1, 3);
    const std::vector<std::string> both{"1:30cc0:1:TBU0_SMMU_PMCG_OVSSET0", "1:30c80:1:TBU0_SMMU_PMCG_OVSCLR0"};
    EXPECT_NE(std::search(l.seen.begin(), l.seen.end(), both.begin(), both.end()), l.seen.end())
        << ::testing::PrintToString(l.seen);
    r.write(kTbu0 + 0xE04, 0);
    l.seen.clear();
    r.write(kTbu0 + 0x404, 0x12);
    r.write(kTbu0 + 0xE04, 1);
    EXPECT_EQ(l.seen, (std::vector<std::string>{"1:30404:12:TBU0_SMMU_PMCG_EVTYPER1", "1:30e04:1:TBU0_SMMU_PMCG_CR"}));
}

// The validation peer's monitor, attached to the register file, is kept by every counter group,
// whether the groups joined the register file before it was attached or after.
TEST(SmmuPmcg, EveryGroupKeepsTheAttachedRegisterMonitor) {
    struct monitor_t : register_changed_monitor_if {
        std::vector<std::string> changes;
        void register_changed_u32(uint32_t, uint32_t, const char* name) override { changes.push_back(name); }
        void register_changed_u64(uint32_t, uint64_t, const char* name) override { changes.push_back(name); }
    } monitor, second;
    rig_t r;
    ASSERT_EQ(r.engine.count(), 3u);
    for (uint32_t i = 0; i < r.engine.count(); ++i)
        EXPECT_EQ(r.engine.pmcg(i).register_observer, nullptr) << i;
    r.rf.connect_register_changed_monitor(&monitor);
    for (uint32_t i = 0; i < r.engine.count(); ++i)
        EXPECT_EQ(r.engine.pmcg(i).register_observer, &monitor) << i;
    r.write(0x20, 0x1);  // SMMU_CR0: the register file's own report
    EXPECT_EQ(monitor.changes, std::vector<std::string>{"SMMU_CR0"});

    rig_t late;
    late.rf.remove_outer_hooks(&late.engine);
    late.rf.connect_register_changed_monitor(&second);
    EXPECT_EQ(late.engine.pmcg(0).register_observer, nullptr) << "not the register file's yet";
    late.rf.add_outer_hooks(&late.engine);
    for (uint32_t i = 0; i < late.engine.count(); ++i)
        EXPECT_EQ(late.engine.pmcg(i).register_observer, &second) << i;
    pmu_t none;
    none.build(nullptr, nullptr, 5);
    none.set_register_observer(&second);  // no groups: nothing to keep it
    EXPECT_EQ(none.count(), 0u);
}

TEST(SmmuPmcg, RegisterFileSizeAndPageOverlap) {
    rig_t r;
    std::ostringstream os;
    r.engine.check_register_file_size(os, 0x40000);
    EXPECT_EQ(os.str(),
              "The parameter size_of_register_file is 262144, however one or more\n"
              "Performance Monitor Counter Groups have registers that lie outside this size:-\n"
              "    PMCG1 page 0 [0x0000000000042000, 0x0000000000042fff]\n"
              "    PMCG1 page 1 [0x0000000000052000, 0x0000000000052fff]\n"
              "    PMCG2 page 0 [0x0000000000062000, 0x0000000000062fff]\n"
              "    PMCG2 page 1 [0x0000000000072000, 0x0000000000072fff]\n"
              "This suggests that either the size_of_register_file parameter is incorrect\n"
              "or the configuration of the Performance Monitor Unit is incorrect.\n");
    EXPECT_TRUE(r.engine.overlaps_pmcg_pages(0x20000, 0x2FFFF));
    EXPECT_FALSE(r.engine.overlaps_pmcg_pages(0x30000, 0x3FFFF));
    pmu_t none;
    none.build(nullptr, nullptr, 5);
    EXPECT_EQ(none.count(), 0u);
    none.reset();
    none.update_active_counters(pmu_t::kAll);
}

TEST(SmmuPmcg, TraceSourcesSeeCountingOverflowAndCapture) {
    rig_t r;
    mfw::ComponentTrace trace;
    pmcg_traces_t& t = *r.system.traces();
    r.system.register_trace_sources(trace);  // as the SMMU component publishes them
    std::vector<std::string> names;
    for (mfw::EventSourceBase* s : t.sources()) names.push_back(s->getName());
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names.front(), "pmcg_irq_config");
    EXPECT_EQ(names[10], "pmu_capture");
    EXPECT_EQ(names.back(), "ArchMsg.Warning.pmcg_non_secure_world");
    vp_testing::TraceListener active, inactive, unsupported, trigger, overflow, capture, irqen, ack;
    active.listen(t.active_counter);
    inactive.listen(t.all_inactive);
    unsupported.listen(t.unsupported_event);
    trigger.listen(t.trigger);
    overflow.listen(t.counter_overflowed);
    capture.listen(t.capture);
    irqen.listen(t.irqen);
    ack.listen(t.irqen_ack);
    std::vector<std::vector<std::string>> order;
    r.write(kTbu0 + 0xDF8, 0x3);  // Secure observation: both worlds count
    r.count_all(kTbu0, 1, true);
    // Every re-evaluation traces the whole list: the span counter once per world, Secure first.
    ASSERT_GE(active.events.size(), 2u);
    const auto last_two = std::vector<std::vector<std::string>>(active.events.end() - 2, active.events.end());
    EXPECT_EQ(last_two, (std::vector<std::vector<std::string>>{{"1", "0", "0", "0", "0", "1", "0"},
                                                               {"1", "0", "1", "0", "65535", "1", "0"}}));
    r.write(kTbu0 + 0x404, 5);  // counter 1: an event TBU groups do not have
    r.write(kTbu0 + 0xC00, 2);
    EXPECT_EQ(unsupported.events.back(), (std::vector<std::string>{"1", "1", "5"}));
    r.write(kTbu0 + 0xC40, 1);
    r.write(kTbu0 + 0xE50, 1);
    EXPECT_EQ(irqen.events, (std::vector<std::vector<std::string>>{{"1", "1", "1"}}));
    EXPECT_EQ(ack.events, (std::vector<std::vector<std::string>>{{"1", "1", "1"}}));
    r.write(kTbu0p1 + 0x0, 0xFFFFFFFF);
    r.placement->trigger_port_event(0, 1, 1, 9);
    EXPECT_EQ(trigger.events, (std::vector<std::vector<std::string>>{{"1", "0", "1", "1", "9"}}));
    EXPECT_EQ(capture.events, (std::vector<std::vector<std::string>>{{"1", "1"}}));
    EXPECT_EQ(overflow.events, (std::vector<std::vector<std::string>>{{"1", "1", "0", "0", "1", "1", "3"}}));
    r.write(kTbu0 + 0xE04, 0);
    EXPECT_EQ(inactive.events, (std::vector<std::vector<std::string>>{{"1"}}));
    r.write(kTbu0 + 0xE04, 0);
    EXPECT_EQ(inactive.events.size(), 1u);
}

// A plugin that hears a group's activity traces and then asks the engine which groups are
// active gets the masks as they stood before the re-evaluation that fired them.
TEST(SmmuPmcg, ActivityTracesFireBeforeTheEngineMasksChange) {
    rig_t r;
    mfw::ComponentTrace trace;
    pmcg_traces_t& t = *r.system.traces();
    t.register_trace_sources(trace);
    struct masks_at_fire_t {
        pmu_t* engine;
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        static void on(void* u, const RZO::v1::EventClass*, const uint8_t*) {
            auto* self = static_cast<masks_at_fire_t*>(u);
            self->seen.emplace_back(self->engine->secure_active_pmcgs(), self->engine->non_secure_active_pmcgs());
        }
    } on_active{&r.engine, {}}, on_inactive{&r.engine, {}};
    RZO::v1::EventClass* active = t.active_counter.getEventClass((1u << t.active_counter.getNumFields()) - 1);
    RZO::v1::EventClass* inactive = t.all_inactive.getEventClass((1u << t.all_inactive.getNumFields()) - 1);
    active->RegisterCallback(&masks_at_fire_t::on, &on_active);
    inactive->RegisterCallback(&masks_at_fire_t::on, &on_inactive);
    r.write(kTbu0 + 0xDF8, 0x3);  // Secure observation: both worlds count
    r.count_all(kTbu0, 1);
    // Group 1's first active lists, one entry per world.
    EXPECT_EQ(on_active.seen, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(r.engine.secure_active_pmcgs(), 2u);
    on_active.seen.clear();
    r.write(kTbu0 + 0x400, (1u << 29) | 2);  // another event: the lists change again
    EXPECT_EQ(on_active.seen, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 2}, {2, 2}}));
    r.write(kTbu0 + 0xE04, 0);
    EXPECT_EQ(on_inactive.seen, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 2}}));
    EXPECT_EQ(r.engine.secure_active_pmcgs() | r.engine.non_secure_active_pmcgs(), 0u);
    active->UnregisterCallback(&masks_at_fire_t::on, &on_active);
    inactive->UnregisterCallback(&masks_at_fire_t::on, &on_inactive);
}

// A group's register names start with its description's name and "_", also when that name is
// empty; a name that already ends in "_" gets no second one.
TEST(SmmuPmcg, RegisterNamesCarryTheGroupsPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "_SMMU_PMCG_CR"}, {"G", "G_SMMU_PMCG_CR"}, {"G_", "G_SMMU_PMCG_CR"}};
    for (const auto& c : cases) {
        pmcg_description_t d(0x01501F03u, 0x02, true, false, c.first, kTcu0, kTcu0 + 0xFFF, kTcu1, kTcu1 + 0xFFF);
        rig_t r(std::vector<pmcg_description_t>{d});
        listener_t l;
        r.engine.set_register_listener(&l);
        r.write(kTcu0 + 0xE04, 1);
        EXPECT_EQ(l.seen, (std::vector<std::string>{std::string("0:30e04:1:") + c.second})) << "[" << c.first << "]";
    }
}

namespace {
// The text records a listener heard, each ended with '|'.
std::string heardTexts(const vp_testing::TraceListener& l) {
    std::string all;
    for (const auto& e : l.events) all += e[0] + "|";
    return all;
}
} // namespace

TEST(SmmuPmcg, WorldChangeCommentary) {
    rig_t r;
    mfw::ComponentTrace trace;
    pmcg_traces_t& t = *r.system.traces();
    t.register_trace_sources(trace);
    vp_testing::TraceListener violation, non_secure;
    violation.listen(static_cast<SMMU::string_trace_t<120>&>(t.programming_violates_security));
    non_secure.listen(static_cast<SMMU::string_trace_t<120>&>(t.non_secure_world));
    // The Non-secure world programs an MSI, then the Secure world takes the group with NSMSI 0.
    r.write(kTcu0 + 0xE5C, 0x0, 4, true);
    r.write(kTcu0 + 0xE58, 0x8000, 4, true);
    EXPECT_EQ(r.write(kTcu0 + 0xDF8, 0x0), 0u);
    EXPECT_NE(heardTexts(violation).find("PMCG0: Currently owned by secure world|The PMCG was moved from the non-secure "
                                   "world to the secure world but|SMMU_PMCG_SCR.NSMSI was set to 0.|"),
              std::string::npos)
        << heardTexts(violation);
    violation.events.clear();
    // IRQEN 1 without lowering and acknowledging first: the warning with the dump.
    r.write(kTcu0 + 0xE58, 0x9000);  // the Secure world rewrites the lower half only
    r.write(kTcu0 + 0xE50, 1);
    const std::string dump = heardTexts(violation);
    EXPECT_NE(dump.find("However, the secure world should have written IRQEN 0 and|"), std::string::npos) << dump;
    // Events carry at most 119 characters: the long line comes in two.
    EXPECT_NE(dump.find("-- 64 bit register: low half is set by secure-world, top half is potentially set by async "
                        "other-world agent dur|ing world-change|"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("|When a security world receives a PMCG from the other world then|it should write to "
                        "SMMU_PMCG_CFG0.IRQEN to first disable interrupts|and wait for it to ACK."),
              std::string::npos)
        << dump;
    // The proper sequence: IRQEN 0, its acknowledge read back, every MSI register (GMPAM too: the
    // group has one) rewritten, then IRQEN 1 says nothing.
    violation.events.clear();
    r.write(kTcu0 + 0xE50, 0);
    EXPECT_EQ(r.read(kTcu0 + 0xE54), 0u);
    for (uint64_t off : {0xE58u, 0xE5Cu, 0xE60u, 0xE64u}) r.write(kTcu0 + off, off == 0xE58u ? 0x9000 : 0);
    r.write(kTcu0 + 0xE6C, 0x80000000u);
    r.write(kTcu0 + 0xE50, 1);
    EXPECT_TRUE(violation.events.empty()) << heardTexts(violation);
    // Handing the group back with an addressed, enabled MSI: told once on the Non-secure stream.
    r.write(kTcu0 + 0xDF8, 0x2);
    EXPECT_NE(heardTexts(non_secure).find("PMCG0: Currently owned by non-secure world|The SMMU gave a the non-secure world "
                                    "a PMCG with:|"),
              std::string::npos)
        << heardTexts(non_secure);
    const std::size_t told = non_secure.events.size();
    r.write(kTcu0 + 0xDF8, 0x6);
    EXPECT_EQ(non_secure.events.size(), told);
}

namespace {
struct line_sink_t : register_trace_sink_if {
    std::vector<std::string> lines;
    bool active(register_trace_t) const override { return true; }
    void fire(register_trace_t t, const std::string& text) override {
        lines.push_back(std::string(register_trace_name(t)) + " " + text);
    }
};
} // namespace

// A labels change while an MSI of the other world may be pending is explained with its own
// wording; the interrupt configuration source describes its enable field in its own words.
TEST(SmmuPmcg, GmpamChangeWarningAndIrqenFieldTexts) {
    rig_t r("distributed-1", 2, 1u << 7);  // MPAM: the TCU's group has GMPAM
    mfw::ComponentTrace trace;
    pmcg_traces_t& t = *r.system.traces();
    t.register_trace_sources(trace);
    const mfw::MFWEventFieldType* irqen = t.sources().front()->getFieldByName("irqen");
    ASSERT_NE(irqen, nullptr);
    EXPECT_STREQ(irqen->getDescription(), "SMMU_PMCG_CTRL.IRQEN.");
    vp_testing::TraceListener violation;
    violation.listen(static_cast<SMMU::string_trace_t<120>&>(t.programming_violates_security));
    // The Non-secure world enables an addressed MSI; the Secure world takes the group and changes
    // the labels without lowering IRQEN first.
    r.write(kTcu0 + 0xE58, 0x8000, 4, true);
    r.write(kTcu0 + 0xE50, 1, 4, true);
    EXPECT_EQ(r.write(kTcu0 + 0xDF8, 0x4), 0u);
    violation.events.clear();
    ASSERT_EQ(r.write(kTcu0 + 0xE6C, 0x80000005u), 0u);
    EXPECT_EQ(heardTexts(violation),
              "PMCG0: Currently owned by secure world|"
              "The SMMU_PMCG_IRQ_GMPAM register was changed whilst there might|"
              "be MSIs that were generated by the other security world.|"
              "This might make the MSIs be emitted with the wrong MPAM information.|"
              "When receiving a PMCG from a different security world, then software|"
              "should first lower SMMU_PMCG_IRQ_CTRL.IRQEN and wait for it to be|"
              "acknowledged before altering these properties.|");
}

// A group of revision 3.2 has GMPAM without MPAM support (the TCU's by default): the monitor
// watches it there too, with its warning and its line in the dump.
TEST(SmmuPmcg, TheMonitorWatchesGmpamWhereverItExists) {
    rig_t r;
    ASSERT_EQ(r.read(kTcu0 + 0xE00) >> 24 & 1, 0u) << "no MPAM support";
    ASSERT_EQ(r.read(kTcu0 + 0xE70), 0x02u) << "revision 3.2";
    mfw::ComponentTrace trace;
    pmcg_traces_t& t = *r.system.traces();
    t.register_trace_sources(trace);
    vp_testing::TraceListener violation;
    violation.listen(static_cast<SMMU::string_trace_t<120>&>(t.programming_violates_security));
    r.write(kTcu0 + 0xE58, 0x8000, 4, true);
    r.write(kTcu0 + 0xE50, 1, 4, true);
    EXPECT_EQ(r.write(kTcu0 + 0xDF8, 0x4), 0u);
    violation.events.clear();
    ASSERT_EQ(r.write(kTcu0 + 0xE6C, 0x80000000u), 0u);
    EXPECT_EQ(heardTexts(violation),
              "PMCG0: Currently owned by secure world|"
              "The SMMU_PMCG_IRQ_GMPAM register was changed whilst there might|"
              "be MSIs that were generated by the other security world.|"
              "This might make the MSIs be emitted with the wrong MPAM information.|"
              "When receiving a PMCG from a different security world, then software|"
              "should first lower SMMU_PMCG_IRQ_CTRL.IRQEN and wait for it to be|"
              "acknowledged before altering these properties.|");
    // IRQEN 1 from the Secure world while the hazard stands: the dump shows GMPAM and who wrote it.
    violation.events.clear();
    r.write(kTcu0 + 0xE50, 1);
    const std::string dump = heardTexts(violation);
    EXPECT_NE(dump.find("However, the secure world should have written IRQEN 0 and|"), std::string::npos) << dump;
    const std::size_t gmpam = dump.find("|    SMMU_PMCG_GMPAM:[");
    ASSERT_NE(gmpam, std::string::npos) << dump;
    EXPECT_EQ(dump.find("|        -- set by secure-world|", gmpam), dump.find('|', gmpam + 1)) << dump;
}

// An access record that carries a completion callback has it called once the groups complete
// the access, with its three words and the value the access read or left; a refused access
// does not call it.
TEST(SmmuPmcg, ACompletionCallbackHearsTheCompletedAccess) {
    struct heard_t {
        uint64_t args[3];
        uint64_t value;
    };
    static std::vector<heard_t> heard;
    const struct {
        uint64_t addr;
        bool write;
        uint64_t data;
        bool called;
        uint64_t value;
    } cases[] = {
        {kTcu0 + 0xE04, true, 0x1, true, 0x1},            // CR
        {kTcu0 + 0xE04, false, 0, true, 0x1},
        {kTcu0 + 0xE00, false, 0, true, 0x00F01F03},      // CFGR of the TCU's group
        {kTcu0 + 0xE00, true, 0, false, 0},               // read-only: refused
        {kTcu0 + 0xC00, true, 0x3, true, 0x3},            // CNTENSET0
        {kTcu1 + 0xD88, false, 0, false, 0},              // CAPR reads are refused
    };
    rig_t r;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.addr) + (c.write ? " write" : " read"));
        heard.clear();
        uint8_t buf[8];
        std::memcpy(buf, &c.data, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        v3_register_access_t a;
        a.on_access = [](const uint64_t(&args)[3], uint64_t& value) {
            heard.push_back({{args[0], args[1], args[2]}, value});
        };
        a.callback_args[0] = 7;
        a.callback_args[1] = 8;
        a.callback_args[2] = c.addr;
        a.is_read = !c.write;
        if (c.write) {
            pv::WriteTransaction tx(c.addr, &rec, &at);
            a.transaction = &tx;
            EXPECT_TRUE(r.engine.pmu_access(0, a));
        } else {
            pv::ReadTransaction tx(c.addr, &rec, &at);
            a.transaction = &tx;
            EXPECT_TRUE(r.engine.pmu_access(0, a));
        }
        ASSERT_EQ(heard.size(), c.called ? 1u : 0u);
        if (!c.called) continue;
        EXPECT_EQ(heard[0].args[0], 7u);
        EXPECT_EQ(heard[0].args[1], 8u);
        EXPECT_EQ(heard[0].args[2], c.addr);
        EXPECT_EQ(heard[0].value, c.value);
    }
}

TEST(SmmuPmcg, RegisterLinesNameTheGroupAndTheCounter) {
    rig_t r;
    line_sink_t sink;
    r.engine.set_trace_sink(&sink);
    r.write(kTbu0 + 0x404, 0x80000002);
    r.read(kTbu0 + 0xE00);
    r.read(kTcu1 + 0xD88);
    r.write(kTcu0 + 0xFE0, 1);
    r.read(kTcu0 + 0x000);  // counter 0 lives on page 1
    r.write(kTcu0 + 0x000, 1);
    ASSERT_EQ(sink.lines.size(), 6u);
    const char* expected[] = {
        "->TBU0_SMMU_PMCG_EVTYPER1:[ OVFCAP:1 FILTER_SEC_SID:0 FILTER_SID_SPAN:0 EVENT:2 ]->results:[ ]",
        "->TBU0_SMMU_PMCG_CFGR:[ MPAM:0 SID_FILTER_TYPE:1 CAPTURE:1 MSI:1 RELOC_CTRS:1 SIZE:31 NCTR:3 ]->results:[ ]",
        ("->TCU_SMMU_PMCG_CAPR:[ Capture:0 ]->results:[ is_non_updating:0x1 read_write_violation:1 read_as_zero:1 ] "
         "(read/write violation)"),
        "->TCU_PMCG_ID_REG@0xfe0:[0x83]->results:[ ",
        "->RELOCATED_REGISTER->results:[ is_non_updating:0x1 read_as_zero:1 ]",
        "->RELOCATED_REGISTER->results:[ is_non_updating:0x1 write_ignored:1 ]",
    };
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NE(sink.lines[i].find(expected[i]), std::string::npos) << sink.lines[i];
    EXPECT_EQ(sink.lines[0].rfind("register_write_string ", 0), 0u) << sink.lines[0];
    EXPECT_EQ(sink.lines[2].rfind("register_disallowed_read_string ", 0), 0u) << sink.lines[2];
    EXPECT_NE(sink.lines[2].find("(read/write violation)"), std::string::npos) << sink.lines[2];
    EXPECT_EQ(sink.lines[4].rfind("register_disallowed_read_string ", 0), 0u) << sink.lines[4];
    EXPECT_EQ(sink.lines[5].rfind("register_disallowed_write_string ", 0), 0u) << sink.lines[5];
}

// The counter groups' quick reads ask their own sink whether a read line would be heard: with the
// register file's tracer quiet, a read of a group's word is a line of the groups' tracer from the
// moment that tracer's read source has a listener, and none before or after; the value is the same
// each time.
TEST(SmmuPmcg, QuickReadsAreHeardWhenTheGroupsTracerListens) {
    rig_t r;
    v3_register_tracer_t lines;
    lines.define_fields();
    r.engine.set_trace_sink(&lines);
    r.write(kTcu0 + 0xE04, 1);
    r.write(kTbu0p1 + 0x8, 0xABCD00005678ull, 8);
    ASSERT_TRUE(r.rf.tracer().reads_unheard()) << "the file's own reads take the quick way";
    const uint64_t words[] = {kTcu0 + 0xE04, kTbu0 + 0xE00, kTbu0p1 + 0x8, kTbu0p1 + 0xC};
    std::vector<uint64_t> first;
    for (uint64_t w : words) first.push_back(r.read(w));
    EXPECT_EQ(first[0], 1u);
    EXPECT_EQ(first[2], 0x5678u);
    const struct {
        bool listening;
        const char* what;
    } steps[] = {{false, "nobody listens"}, {true, "a listener"}, {false, "it stopped"}, {true, "again"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        vp_testing::TraceListener text;
        if (step.listening) text.listen(lines.register_read_string);
        for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) EXPECT_EQ(r.read(words[i]), first[i]);
        EXPECT_EQ(text.events.size(), step.listening ? sizeof words / sizeof words[0] : 0u);
    }
    r.engine.set_trace_sink(nullptr);
}

// A write's reports: bits of counters the group lacks are ignored, and a value that did not take
// names the fields that differ. Clearing bits that are already 0 and writes that take report nothing.
TEST(SmmuPmcg, WriteChecksReportIgnoredBitsAndPriorValues) {
    rig_t r;
    line_sink_t sink;
    r.engine.set_trace_sink(&sink);
    auto warnings = [&] {
        std::vector<std::string> w;
        for (const std::string& l : sink.lines)
            if (l.rfind("warning", 0) == 0) w.push_back(l.substr(l.find(' ') + 1));
        sink.lines.clear();
        return w;
    };
    r.write(kTbu0 + 0xC00, 0x31);  // TBU0 has counters 0 to 3
    const std::vector<std::string> set = warnings();
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0], "Some bits of the value written are ignored:-\n    write value : 0x---------------[---1]\n\n");
    const std::string z = "0b00000000_00000000_00000000_00000000_00000000_00000000_00000000_";
    EXPECT_NE(set[1].find("\n    CNTEN:[" + z + "00110001 -> " + z + "00000001]\n"), std::string::npos) << set[1];
    EXPECT_EQ(set[1].rfind("Prior value: 0x0000000000000000:-\n    SMMU_PMCG_CNTENSET0:[ ", 0), 0u) << set[1];
    EXPECT_NE(set[1].find("\nattempt to write 0x0000000000000031 with mask 0x0000000000000031\nand got "
                          "0x0000000000000001 difference is (written value -> current value):-\n    "),
              std::string::npos)
        << set[1];
    EXPECT_NE(set[1].find("\ncurrent value:-\n    TBU0_SMMU_PMCG_CNTENSET0:[ "), std::string::npos) << set[1];
    EXPECT_EQ(r.read(kTbu0 + 0xC00), 1u);
    for (uint32_t clr : {0x30u, 0x1u}) {
        r.write(kTbu0 + 0xC20, clr);
        EXPECT_TRUE(warnings().empty()) << clr;
    }
    r.write(kTbu0 + 0x404, 0x2);
    EXPECT_TRUE(warnings().empty());
}

namespace {
// The debug view as a debugger hears it: groups, then "name id bytes" per register.
struct view_recorder_t : SMMU::debug_register_visitor_if {
    std::vector<std::string> groups;
    std::vector<std::vector<std::string>> registers;
    std::vector<std::string> printed;
    const print_id_if* printer = nullptr;
    // "set" or "null" per description handed over, before each group and after it.
    std::vector<std::string> descriptions;
    void set_print_id(const print_id_if* p) override {
        printer = p;
        descriptions.push_back(p ? "set" : "null");
    }
    void begin_group(const std::string& name, const std::string&) override {
        groups.push_back(name);
        registers.emplace_back();
    }
    void end_group() override {}
    void begin_register(const std::string& name, const ::TraceEnumDescription&, uint32_t id, uint32_t,
                        uint32_t bytes) override {
        std::ostringstream os;
        os << name << " 0x" << std::hex << id << std::dec << " " << bytes;
        registers.back().push_back(os.str());
        std::ostringstream id_text;
        if (printer) printer->print_id(id_text, id);
        printed.push_back(id_text.str());
    }
    void end_register() override {}
    std::string name_register_view(const std::string& view) override { return view; }
    void reopen_register() override {}
    // "register.field msb:lsb values", values as "value=name" joined by ",".
    std::vector<std::string> fields;
    void add_field(const std::string& name, const ::TraceEnumDescription& values, uint32_t msb,
                   uint32_t lsb) override {
        std::ostringstream os;
        os << registers.back().back().substr(0, registers.back().back().find(' ')) << "." << name << " " << msb
           << ":" << lsb << " ";
        for (const auto& v : values.values()) os << (&v == &values.values().front() ? "" : ",") << v.first << "=" << v.second;
        fields.push_back(os.str());
    }
};

bool listed(const std::vector<std::string>& regs, const std::string& name) {
    for (const std::string& r : regs)
        if (r.rfind(name + " ", 0) == 0) return true;
    return false;
}
} // namespace

// Groups named by port, counters in order with their shared or own StreamID filter, and the
// interrupt registers only where the group has MSIs.
TEST(SmmuPmcg, DebugViewListsTheGroupsOfThePlacement) {
    struct {
        const char* pmu;
        const char* tbu0_start[8];
        bool tbu0_msi;
    } cases[] = {
        {"distributed-1",
         {"SMMU_PMCG_EVCNTR0 0x20052000 4", "SMMU_PMCG_EVTYPER0 0x20042400 4", "SMMU_PMCG_SVR0 0x20052600 4",
          "SMMU_PMCG_SMR0 0x20042a00 4", "SMMU_PMCG_EVCNTR1 0x20052004 4", "SMMU_PMCG_EVTYPER1 0x20042404 4",
          "SMMU_PMCG_SVR1 0x20052604 4", "SMMU_PMCG_EVCNTR2 0x20052008 4"},
         true},
        {"distributed-1/sid_filter_type=0,msi=0",
         {"SMMU_PMCG_EVCNTR0 0x20052000 4", "SMMU_PMCG_EVTYPER0 0x20042400 4", "SMMU_PMCG_SVR0 0x20052600 4",
          "SMMU_PMCG_SMR0 0x20042a00 4", "SMMU_PMCG_EVCNTR1 0x20052004 4", "SMMU_PMCG_EVTYPER1 0x20042404 4",
          "SMMU_PMCG_SVR1 0x20052604 4", "SMMU_PMCG_SMR1 0x20042a04 4"},
         false},
    };
    for (const auto& c : cases) {
        rig_t r(c.pmu, 2);
        ASSERT_TRUE(r.placement) << c.pmu << r.messages;
        view_recorder_t v;
        r.placement->add_debug_descriptions(nullptr, v);
        EXPECT_EQ(v.groups, (std::vector<std::string>{"TCU PMCG [0x2000-0x2fff][0x22000-0x22fff]",
                                                      "TBU0 PMCG [0x42000-0x42fff][0x52000-0x52fff]",
                                                      "TBU1 PMCG [0x62000-0x62fff][0x72000-0x72fff]"}))
            << c.pmu;
        ASSERT_EQ(v.registers.size(), 3u);
        const std::vector<std::string>& tbu0 = v.registers[1];
        ASSERT_GE(tbu0.size(), 8u);
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(tbu0[i], c.tbu0_start[i]) << c.pmu;
        for (const char* name : {"SMMU_PMCG_IRQ_CFG0", "SMMU_PMCG_IRQ_CFG1", "SMMU_PMCG_IRQ_CFG2",
                                 "SMMU_PMCG_IRQ_STATUS", "SMMU_PMCG_GMPAM"})
            EXPECT_EQ(listed(tbu0, name), c.tbu0_msi && std::string(name) != "SMMU_PMCG_GMPAM") << c.pmu << name;
        EXPECT_TRUE(listed(v.registers[0], "SMMU_PMCG_IRQ_CFG0")) << c.pmu;
        // The TCU's EVCNTR1: page 1 plus 4, four bytes.
        EXPECT_TRUE(listed(v.registers[0], "SMMU_PMCG_EVCNTR1 0x20022004")) << c.pmu;
    }
    // A write-only register shows no fields; the shareability and memory type show their value
    // names; the model's own bit of IRQ_STATUS is no field for a debugger.
    {
        rig_t r("distributed-1", 1);
        view_recorder_t v;
        r.placement->add_debug_descriptions(nullptr, v);
        std::vector<std::string> tcu;
        for (const std::string& f : v.fields)
            if (f.rfind("SMMU_PMCG_CAPR.", 0) == 0 || f.rfind("SMMU_PMCG_IRQ_STATUS.", 0) == 0 ||
                f.rfind("SMMU_PMCG_IRQ_CFG2.", 0) == 0)
                tcu.push_back(f);
        ASSERT_EQ(tcu.size(), 6u);  // three of each group's registers, two groups
        EXPECT_EQ(tcu[0], "SMMU_PMCG_IRQ_CFG2.SH 5:4 0=v3sh_nsh,1=v3sh_reserved_1,2=v3sh_osh,3=v3sh_ish");
        EXPECT_EQ(tcu[1].rfind("SMMU_PMCG_IRQ_CFG2.MemAttr 3:0 0=memattr_so,1=memattr_dv,", 0), 0u) << tcu[1];
        EXPECT_NE(tcu[1].find(",15=memattr_oWB_iWB"), std::string::npos) << tcu[1];
        EXPECT_EQ(tcu[2], "SMMU_PMCG_IRQ_STATUS.IRQ_ABT 0:0 ");
        EXPECT_TRUE(listed(v.registers[0], "SMMU_PMCG_CAPR 0x20022d88"));
    }
    // A placement with one port: TBU1 is not listed.
    rig_t one("distributed-1", 1);
    view_recorder_t v;
    one.placement->add_debug_descriptions(nullptr, v);
    EXPECT_EQ(v.groups.size(), 2u);
    EXPECT_EQ(v.descriptions, (std::vector<std::string>{"set", "null", "set", "null"}));
    std::ostringstream id;
    ASSERT_TRUE(v.printer == nullptr);
    ASSERT_FALSE(v.printed.empty());
    for (const std::string& p : v.printed)
        if (p.find("0x22004") != std::string::npos) id << "[" << p << "]";
    EXPECT_EQ(id.str(), "[   4B 0x22004]");
}

namespace {
// One sequence of what a register write sets off: the group's register lines and reports, the
// listener's notifications, the active-counter trace and the revokes of the monitored paths.
struct sequence_t : register_trace_sink_if, register_change_listener_if {
    std::vector<std::string> seen;
    bool active(register_trace_t) const override { return true; }
    void fire(register_trace_t t, const std::string& text) override {
        std::string what = t == register_trace_t::warning ? "warning:" + text.substr(0, text.find(':'))
                                                          : std::string(register_trace_name(t));
        seen.push_back(what);
    }
    void pmcg_register_changed(uint32_t, uint32_t, uint64_t, const std::string& name) override {
        seen.push_back("changed:" + name);
    }
    static void on_event(void* u, const RZO::v1::EventClass*, const uint8_t*) {
        static_cast<sequence_t*>(u)->seen.push_back("pmu_active_counter");
    }
};
} // namespace

// A write is checked and stored, its line goes out, and only then come the notifications of the
// registers without a thunk, the re-evaluation of the active counters and what that revokes.
TEST(SmmuPmcg, AWritesLineComesBeforeWhatTheWriteSetsOff) {
    rig_t r;
    r.count_all(kTbu0, 1);
    sequence_t q;
    r.engine.set_trace_sink(&q);
    r.engine.set_register_listener(&q);
    r.system.revoke_monitoring = [&](unsigned w) { q.seen.push_back("revoke:" + std::to_string(w)); };
    mfw::ComponentTrace trace;
    r.system.traces()->register_trace_sources(trace);
    mfw::EventSourceBase& active = r.system.traces()->active_counter;
    RZO::v1::EventClass* ec = active.getEventClass((1u << active.getNumFields()) - 1);
    ec->RegisterCallback(&sequence_t::on_event, &q);
    const std::string w = "register_write_string", c = "changed:TBU0_SMMU_PMCG_", a = "pmu_active_counter";
    const struct {
        const char* what;
        uint64_t address;
        uint32_t value;
        std::vector<std::string> seen;
    } steps[] = {
        {"a bitmap, with bits of counters the group lacks", kTbu0 + 0xC00, 0x32,
         {"warning:Some bits of the value written are ignored", "warning:Prior value", w, c + "CNTENSET0", a}},
        {"an event for counter 1", kTbu0 + 0x404, 1, {w, c + "EVTYPER1", a, a, "revoke:1"}},
        {"a counter", kTbu0p1 + 0x4, 5, {w, c + "EVCNTR1", a, a}},
        {"Secure observation", kTbu0 + 0xDF8, 0x80000007, {c + "SCR", w, a, a, a, a, "revoke:0"}},
        {"the group disabled", kTbu0 + 0xE04, 0, {c + "CR", w, "revoke:0", "revoke:1"}},
    };
    for (const auto& step : steps) {
        q.seen.clear();
        r.write(step.address, step.value);
        EXPECT_EQ(q.seen, step.seen) << step.what;
    }
    ec->UnregisterCallback(&sequence_t::on_event, &q);
    r.engine.set_trace_sink(nullptr);
    r.engine.set_register_listener(nullptr);
}

// A refused access's line shows the register as it stands, whatever was written; a refusal
// flagged unpredictable (or reserved) is a line of the reserved source too, marked with its
// direction, and the disallowed source, when it listens, takes the same text.
TEST(SmmuPmcg, RefusedLinesShowTheRegisterAndReachTheReservedSource) {
    struct {
        const char* what;
        uint64_t address;
        bool write, ns;
        uint32_t data;
        bool disallowed_listens;
        const char* line;  // after the transaction summary
        bool reserved;     // also on the reserved source, with the direction first
    } cases[] = {
        {"a Non-secure read of SCR", kTcu0 + 0xDF8, false, true, 0, true,
         "->TCU_SMMU_PMCG_SCR:[ SECURE_IMPL:1 NSMSI:1 NSRA:1 SO:0 ]->results:[ is_non_updating:0x1 "
         "security_violation:1 ] (security violation)",
         false},
        {"a write of CFGR", kTcu0 + 0xE00, true, false, 1, true,
         "->TCU_SMMU_PMCG_CFGR:[ MPAM:0 SID_FILTER_TYPE:1 CAPTURE:1 MSI:1 RELOC_CTRS:1 SIZE:31 NCTR:3 ]->results:[ "
         "is_non_updating:0x1 read_write_violation:1 write_ignored:1 ] (read/write violation)",
         false},
        {"a write of an identification word", kTcu0 + 0xFE0, true, false, 7, true,
         "->TCU_PMCG_ID_REG@0xfe0:[0x83]->results:[ is_non_updating:0x1 read_write_violation:1 write_ignored:1 ] "
         "(read/write violation)",
         false},
        {"a guarded write of IRQ_CFG1", kTcu0 + 0xE60, true, false, 0x12, true,
         "->TCU_SMMU_PMCG_IRQ_CFG1:[ MSIData:0x00000000 ]->results:[ is_non_updating:0x1 write_ignored:1 "
         "unpredictable:1 ]\nUnpredictable as: Guarded by SMMU_PMCG_IRQ_CTRL.IRQEN\n",
         true},
        {"the same with the reserved source alone", kTcu0 + 0xE60, true, false, 0x12, false,
         "->TCU_SMMU_PMCG_IRQ_CFG1:[ MSIData:0x00000000 ]->results:[ is_non_updating:0x1 write_ignored:1 "
         "unpredictable:1 ]\nUnpredictable as: Guarded by SMMU_PMCG_IRQ_CTRL.IRQEN\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r;
        r.write(kTcu0 + 0xE50, 1);  // IRQEN: the MSI set-up is guarded
        const uint64_t before = r.read(c.address);
        v3_register_tracer_t lines;
        lines.define_fields();
        r.engine.set_trace_sink(&lines);
        vp_testing::TraceListener disallowed, reserved;
        if (c.disallowed_listens)
            disallowed.listen(c.write ? lines.register_disallowed_write_string : lines.register_disallowed_read_string);
        reserved.listen(c.write ? lines.register_write_reserved : lines.register_read_reserved);
        const auto answer = r.access(c.address, 4, c.write, c.data, c.ns);
        EXPECT_EQ(answer.status, access_status_t::refused);
        EXPECT_EQ(answer.value, 0u);
        auto tail = [](const std::string& l) { return l.substr(l.find("->")); };
        ASSERT_EQ(reserved.events.size(), c.reserved ? 1u : 0u);
        ASSERT_EQ(disallowed.events.size(), c.disallowed_listens ? 1u : 0u);
        const std::string line = c.reserved ? reserved.events[0][0] : disallowed.events[0][0];
        EXPECT_EQ(tail(line), c.line);
        if (c.reserved) {
            EXPECT_EQ(line.rfind("write: ", 0), 0u) << line;
            if (c.disallowed_listens) {
                EXPECT_EQ(disallowed.events[0][0], line);
            }
        }
        r.engine.set_trace_sink(nullptr);
        EXPECT_EQ(r.read(c.address), before);
    }
}

namespace {
// An MSI of counter 0 of TBU0's group that the interrupt side is told was aborted.
void abort_one_msi(rig_t& r) {
    r.count_all(kTbu0, 1);
    r.write(kTbu0 + 0xE58, 0x8000, 8);
    r.write(kTbu0 + 0xC40, 1);
    r.write(kTbu0 + 0xE50, 1);
    r.write(kTbu0p1 + 0x0, 0xFFFFFFFF);
    r.placement->trigger_port_event(0, 1, 1, 3);
    r.sender.abort = true;
    r.deliver();
    r.sender.abort = false;
}
} // namespace

// Each register's fields in their own form: counters and StreamIDs in decimal, the MPAM limits in
// hexadecimal, the shareability and memory type by name; CFGR.MPAM and IRQ_STATUS's model bit
// follow the thread's print flags.
TEST(SmmuPmcg, ValuePrintersShowEachFieldInItsOwnForm) {
    struct {
        const char* pmu;
        std::vector<std::pair<uint64_t, uint32_t>> writes;
        bool abort;
        uint64_t read, print_flags;
        const char* shown;
    } cases[] = {
        {"distributed-1", {{kTbu0p1 + 0x0, 1000}}, false, kTbu0p1 + 0x0, 0, "TBU0_SMMU_PMCG_EVCNTR0:[ Counter:1000 ]"},
        {"distributed-1", {{kTbu0p1 + 0x4, 7}, {kTbu0p1 + 0xD88, 1}}, false, kTbu0p1 + 0x604, 0,
         "TBU0_SMMU_PMCG_SVR1:[ Counter:7 ]"},
        {"distributed-1", {{kTbu0 + 0xA00, 42}}, false, kTbu0 + 0xA00, 0, "TBU0_SMMU_PMCG_SMR0:[ StreamID:42 ]"},
        {"distributed-1", {{kTbu0 + 0xE64, 0x3F}}, false, kTbu0 + 0xE64, 0,
         "TBU0_SMMU_PMCG_IRQ_CFG2:[ v3sh_ish memattr_oWB_iWB ]"},
        {"distributed-1", {{kTbu0 + 0xE64, 0xFFFFFFD0}}, false, kTbu0 + 0xE64, 0,
         "TBU0_SMMU_PMCG_IRQ_CFG2:[ v3sh_reserved_1 memattr_so ]"},
        {"distributed-1/mpam=1,mpamidr=0x1003f", {}, false, kTbu0 + 0xE74, 0,
         "TBU0_SMMU_PMCG_MPAMIDR:[ PMG_MAX:0x01 PARTID_MAX:0x003f ]"},
        {"distributed-1/mpam=1,s_mpamidr=0x20005", {}, false, kTbu0 + 0xE78, 0,
         "TBU0_SMMU_PMCG_S_MPAMIDR:[ PMG_MAX:0x02 PARTID_MAX:0x0005 ]"},
        {"distributed-1", {}, false, kTbu0 + 0xE00, 0,
         "TBU0_SMMU_PMCG_CFGR:[ MPAM:0 SID_FILTER_TYPE:1 CAPTURE:1 MSI:1 RELOC_CTRS:1 SIZE:31 NCTR:3 ]"},
        {"distributed-1", {}, false, kTbu0 + 0xE00, 2,
         "TBU0_SMMU_PMCG_CFGR:[ SID_FILTER_TYPE:1 CAPTURE:1 MSI:1 RELOC_CTRS:1 SIZE:31 NCTR:3 ]"},
        {"distributed-1", {}, false, kTbu0 + 0xE00, 4,
         "TBU0_SMMU_PMCG_CFGR:[ MPAM:0 SID_FILTER_TYPE:1 CAPTURE:1 MSI:1 RELOC_CTRS:1 SIZE:31 NCTR:3 ]"},
        {"distributed-1", {}, true, kTbu0 + 0xE68, 0, "TBU0_SMMU_PMCG_IRQ_STATUS:[ aaddssffgg:0 IRQ_ABT:1 ]"},
        {"distributed-1", {}, true, kTbu0 + 0xE68, 1, "TBU0_SMMU_PMCG_IRQ_STATUS:[ IRQ_ABT:1 ]"},
        {"distributed-1", {}, true, kTbu0 + 0xE68, 2, "TBU0_SMMU_PMCG_IRQ_STATUS:[ IRQ_ABT:1 ]"},
        {"distributed-1", {}, true, kTbu0 + 0xE68, 4, "TBU0_SMMU_PMCG_IRQ_STATUS:[ aaddssffgg:0 IRQ_ABT:1 ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        rig_t r(c.pmu);
        for (const auto& w : c.writes) r.write(w.first, w.second);
        if (c.abort) abort_one_msi(r);
        line_sink_t sink;
        r.engine.set_trace_sink(&sink);
        {
            const print_flags_scope_t flags(c.print_flags);
            r.read(c.read);
        }
        r.engine.set_trace_sink(nullptr);
        ASSERT_EQ(sink.lines.size(), 1u);
        const std::string& line = sink.lines[0];
        EXPECT_EQ(line.rfind("register_read_string ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.find("->") + 2, line.rfind("->") - line.find("->") - 2), c.shown);
    }
}

// The labels are as wide as the larger of the two worlds' limits need (PARTID_MAX 5 and 0x20:
// six bits; PMG_MAX 0 in both: none); bits 30:24 hold what is written.
TEST(SmmuPmcg, GmpamLabelsAreAsWideAsTheLimitsNeed) {
    rig_t r("distributed-1/mpam=1,mpamidr=5,s_mpamidr=0x20");
    EXPECT_EQ(r.read(kTbu0 + 0xE74), 5u);
    EXPECT_EQ(r.read(kTbu0 + 0xE78), 0x20u);
    line_sink_t sink;
    r.engine.set_trace_sink(&sink);
    ASSERT_EQ(r.write(kTbu0 + 0xE6C, 0x8001FFFF), 0u);
    r.engine.set_trace_sink(nullptr);
    EXPECT_EQ(r.read(kTbu0 + 0xE6C), 0x8000003Fu);
    std::string report;
    for (const std::string& l : sink.lines)
        if (l.rfind("warning", 0) == 0) report += l;
    EXPECT_NE(report.find("Prior value: 0x00000000:-\n"), std::string::npos) << report;
    EXPECT_NE(report.find("difference is (written value -> current value):-\n    PO_PMG:[1 -> 0] "
                          "PO_PARTID:[65535 -> 63]\ncurrent value:-\n    TBU0_SMMU_PMCG_GMPAM:[ Update:1 PO_PMG:0 "
                          "PO_PARTID:63 ]\n"),
              std::string::npos)
        << report;
    while (r.read(kTbu0 + 0xE6C) >> 31) {
    }
    ASSERT_EQ(r.write(kTbu0 + 0xE6C, 0xFF000001), 0u);
    EXPECT_EQ(r.read(kTbu0 + 0xE6C), 0xFF000001u);
}

// MPAM support is the group's own, whether or not it has MSIs: the limits read as described, the
// labels are as wide as they need and take the Update handshake, for wired interrupts too.
TEST(SmmuPmcg, MpamLimitsAndLabelsDoNotNeedMsis) {
    for (const bool msi : {true, false}) {
        SCOPED_TRACE(msi ? "with MSIs" : "without MSIs");
        // 4 counters of 32 bits, capture, page 1, MPAM; a Secure side.
        pmcg_description_t d(0x01501F03u | (msi ? 1u << 21 : 0), 0x02, true, false, "G", kTcu0, kTcu0 + 0xFFF, kTcu1,
                             kTcu1 + 0xFFF);
        d.ns_partid_max = 0x3F;
        d.ns_pmg_max = 1;
        d.s_partid_max = 7;
        d.s_pmg_max = 2;
        rig_t r(std::vector<pmcg_description_t>{d});
        EXPECT_EQ(r.read(kTcu0 + 0xE00) >> 24 & 1, 1u);         // SMMU_PMCG_CFGR.MPAM
        EXPECT_EQ(r.read(kTcu0 + 0xE74), 0x0001003Fu);          // SMMU_PMCG_MPAMIDR
        EXPECT_EQ(r.read(kTcu0 + 0xE78), 0x00020007u);          // SMMU_PMCG_S_MPAMIDR
        ASSERT_EQ(r.write(kTcu0 + 0xE6C, 0x80FF00FFu), 0u);     // PMG 2 bits, PARTID 6 bits
        unsigned n = 0;
        while (r.read(kTcu0 + 0xE6C) >> 31) ++n;
        EXPECT_EQ(n, 9u);  // the first countdown after a reset
        EXPECT_EQ(r.read(kTcu0 + 0xE6C), 0x0003003Fu);
    }
}

// Above the lowest level the field describer shows every field of a group's register, the
// reserved and model fields among them (name, layout note, properties); the value printers, the
// write check's difference line and the debug view leave those fields out.
TEST(SmmuPmcg, DescriberLevelsShowTheReservedAndModelFields) {
    const auto described = [](int row, uint64_t value, uint32_t verbosity) {
        std::ostringstream os;
        field_print_context c;
        c.os = &os;
        c.verbosity = verbosity;
        describe_register(c, pmcg::table().rows[row], value);
        return os.str();
    };
    const std::string props = "        Properties:\n            ";
    const struct {
        int row;
        uint64_t value;
        uint32_t verbosity;
        std::string shown;
    } cases[] = {
        {pmcg::kSMMU_PMCG_EVTYPER, 0x80010002, 0, "SMMU_PMCG_EVTYPER:[ OVFCAP:1 FILTER_SEC_SID:0 FILTER_SID_SPAN:0 EVENT:2 ]"},
        {pmcg::kSMMU_PMCG_EVTYPER, 0x80010002, 3,
         "\n    Reserved1: \n        (13-bits , [28:16], @lsb:---11111_11111111_--------_-------- "
         "const:--------_--------_---00000_00000000)\n" + props + "constant<0x0000000000000000>\n            really_silent\n\n"
         "    EVENT: EVENT:2\n"},
        {pmcg::kSMMU_PMCG_CNTENSET0, 3, 3, props + "Ob<0>\n\n"},
        {pmcg::kSMMU_PMCG_OVSCLR0, 3, 3, props + "Ob<0>\n\n"},
        {pmcg::kSMMU_PMCG_GMPAM, 0x80010002, 0, "SMMU_PMCG_GMPAM:[ Update:1 PO_PMG:1 PO_PARTID:2 ]"},
        {pmcg::kSMMU_PMCG_GMPAM, 0x80010002, 3,
         "    model_PMG: \n        (8-bits , [23:16], @lsb:--------_11111111_--------_-------- "
         "@0:--------_--------_--------_11111111)\n" + props + "really_silent\n\n    model_PARTID: \n"},
        {pmcg::kSMMU_PMCG_MPAMIDR, 0x1003F, 0, "SMMU_PMCG_MPAMIDR:[ PMG_MAX:0x01 PARTID_MAX:0x003f ]"},
        {pmcg::kSMMU_PMCG_S_MPAMIDR, 0x1003F, 3,
         "    model_PARTID: \n        (16-bits , [15:0], @lsb:--------_--------_11111111_11111111 "
         "@0:--------_--------_11111111_11111111)\n" + props + "really_silent\n\n"},
    };
    for (const auto& c : cases) {
        const std::string text = described(c.row, c.value, c.verbosity);
        if (c.verbosity == 0)
            EXPECT_EQ(text, c.shown);
        else
            EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
    // A write whose only refused bits are reserved ones reports an empty difference line.
    rig_t r("distributed-1/mpam=1,mpamidr=5");
    line_sink_t sink;
    r.engine.set_trace_sink(&sink);
    r.write(kTbu0 + 0x400, 0x00010005);
    r.engine.set_trace_sink(nullptr);
    EXPECT_EQ(r.read(kTbu0 + 0x400), 5u);
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_NE(sink.lines[0].find("difference is (written value -> current value):-\n    \ncurrent value:-\n"),
              std::string::npos)
        << sink.lines[0];
    // Nor does a debugger see them.
    view_recorder_t v;
    r.placement->add_debug_descriptions(nullptr, v);
    ASSERT_FALSE(v.fields.empty());
    for (const std::string& f : v.fields)
        EXPECT_TRUE(f.find(".Reserved1 ") == std::string::npos && f.find(".model_") == std::string::npos) << f;
}

// The world-change monitor of each group: who wrote each register of the MSI set-up, the owning
// world and the hazard, through Secure and Non-secure accesses of the register file.
TEST(SmmuPmcg, TheWorldChangeMonitorRecordsWhoWroteTheMsiSetUp) {
    using m_t = pmcg_world_change_monitor_t;
    rig_t r;
    const m_t& m = r.engine.pmcg(0).irq.monitor;
    ASSERT_TRUE(m.enabled);
    EXPECT_TRUE(m.has_mpam);
    EXPECT_EQ(m.owner, 1);
    EXPECT_FALSE(m.hazard);
    EXPECT_TRUE(m.pmcg_irq_cfg0_consistent_with(0));
    EXPECT_FALSE(m.pmcg_irq_cfg0_consistent_with(1));
    r.write(kTcu0 + 0xE5C, 0, 4, true);  // the Non-secure world writes the upper half
    EXPECT_EQ(m.provenance[m_t::cfg0_hi], 1);
    EXPECT_EQ(m.provenance[m_t::cfg0_lo], 0);
    // The Secure world takes the group with NSMSI 0: everything but SCR may be the other world's.
    r.write(kTcu0 + 0xDF8, 0x0);
    EXPECT_EQ(m.owner, 0);
    EXPECT_EQ(m.msi_world, 0);
    EXPECT_TRUE(m.hazard);
    EXPECT_EQ(m.provenance[m_t::scr_slot], 3);
    for (unsigned s = m_t::ctrl_slot; s < m_t::slots; ++s) EXPECT_EQ(m.provenance[s], 2) << s;
    r.write(kTcu0 + 0xE58, 0x9000);  // the Secure world writes the lower half
    EXPECT_FALSE(m.pmcg_irq_cfg0_consistent_with(0));
    EXPECT_FALSE(m.pmcg_gmpam_consistent_with(0));
    std::ostringstream dump;
    m.pmcg_print_msi_configuration(dump);
    EXPECT_NE(dump.str().find("\n        -- 64 bit register: low half is set by secure-world, top half is potentially "
                              "set by async other-world agent during world-change\n    "),
              std::string::npos)
        << dump.str();
    std::ostringstream header;
    m_t::pmcg_print_owner_header(3, true, header);
    EXPECT_EQ(header.str(), "PMCG3: Currently owned by non-secure world\n");
    // IRQEN 0 and its acknowledge read back as 0 end the hazard.
    r.write(kTcu0 + 0xE50, 0);
    EXPECT_TRUE(m.hazard);
    EXPECT_EQ(r.read(kTcu0 + 0xE54), 0u);
    EXPECT_FALSE(m.hazard);
    // A group reset forgets the records.
    r.engine.reset(0);
    EXPECT_EQ(m.owner, 1);
    for (unsigned s = 0; s < m_t::slots; ++s) EXPECT_EQ(m.provenance[s], 0) << s;

    // Without MSIs the world still moves, but nothing is recorded.
    rig_t n("distributed-1/msi=0");
    const pmcg_irq_t& q = n.engine.pmcg(1).irq;
    ASSERT_FALSE(q.monitor.enabled);
    n.write(kTbu0 + 0xE58, 0x8000, 4, true);
    n.write(kTbu0 + 0xDF8, 0x0);
    EXPECT_FALSE(q.ssd_ns);
    EXPECT_EQ(q.monitor.owner, 1);
    for (unsigned s = 0; s < m_t::slots; ++s) EXPECT_EQ(q.monitor.provenance[s], 0) << s;
}

// The MSI generators ask the engine for a request's labels and NS attributes.
TEST(SmmuPmcg, MsiLabelsComeFromTheEngine) {
    rig_t r("distributed-1", 2, 1u << 7);  // MPAM: the TCU's group has GMPAM
    r.write(kTcu0 + 0xE6C, 0x80000000u | 0x00010002u);
    const uint32_t gmpam = uint32_t(r.read(kTcu0 + 0xE6C)) & 0xFFFFFF;
    ASSERT_NE(gmpam, 0u);
    r.write(kTcu0 + 0xDF8, 0x0);  // Secure owner, NSMSI 0
    const struct {
        unsigned world;
        bool attribute_non_secure, non_secure;
    } cases[] = {{0, false, false}, {1, true, true}};
    for (const auto& c : cases) {
        const pmu_irq_handler_if::route_t a = r.engine.msi_mpam(0, c.world);
        EXPECT_EQ(a.attribute_non_secure, c.attribute_non_secure) << c.world;
        EXPECT_EQ(a.non_secure, c.non_secure) << c.world;
        EXPECT_EQ(a.mpam, gmpam) << c.world;
        const pmu_irq_handler_if::route_t b = r.system.pmcg_msi_route(0, c.world);
        EXPECT_EQ(b.attribute_non_secure, a.attribute_non_secure);
        EXPECT_EQ(b.non_secure, a.non_secure);
        EXPECT_EQ(b.mpam, a.mpam);
    }
    r.write(kTcu0 + 0xDF8, 0x4);  // NSMSI 1: the Secure world's MSIs are Non-secure writes
    EXPECT_TRUE(r.engine.msi_mpam(0, 0).attribute_non_secure);
    EXPECT_TRUE(r.engine.msi_mpam(0, 0).non_secure);
}

// The engine's types under their names: the groups' owner interface, the interrupt actions and
// the trace sources' types the system side names.
TEST(SmmuPmcg, TheEnginesInterfacesAndTraceTypes) {
    static_assert(std::is_base_of<pmcg_to_pmu_if, pmu_t>::value, "the engine is the groups' owner");
    static_assert(uint32_t(interrupt_action_t::interrupt_action_t_last) == 4, "four actions");
    using s = pmu_to_system_if;
    static_assert(std::is_same<decltype(pmcg_traces_t::irq_config), s::pmcg_irq_config_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::address_out_of_range),
                                   s::warning_MSI_pmcg_address_out_of_range_of_oas_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::merging_interrupts),
                                   s::pmcg_merging_interrupts_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::irqen), s::pmcg_irqen_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::irqen_ack), s::pmcg_acking_irqen_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::trigger), s::pmcg_trigger_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::active_counter), s::pmu_active_counter_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::all_inactive),
                                   s::pmu_all_counters_in_pmcg_became_inactive_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::counter_overflowed),
                                   s::pmu_counter_overflowed_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::unsupported_event),
                                   s::pmu_counter_configured_to_use_unsupported_event_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::capture), s::pmu_capture_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::programming_violates_security),
                                   s::impl_t::pmcg_programming_violates_security_trace_t>::value &&
                      std::is_same<decltype(pmcg_traces_t::non_secure_world),
                                   s::impl_t::pmcg_non_secure_world_trace_t>::value,
                  "the sources' types");
    rig_t r;
    pmcg_t& p = r.engine.pmcg(0);
    EXPECT_EQ(p.owner, static_cast<pmcg_to_pmu_if*>(&r.engine));
    // The owner's re-evaluation is the engine's: counting set up behind its back is taken up.
    r.count_all(kTcu0, 1);
    p.cnten = 0;
    p.owner->update_active_counters(0);
    EXPECT_TRUE(r.engine.active(0, 1).empty());
    p.cnten = 1;
    p.owner->update_active_counters(0);
    EXPECT_FALSE(r.engine.active(0, 1).empty());
}

// A group's own steps: its active lists as the engine keeps them, the decode of its offsets, and
// the IRQ_CFG0 notification of its 64-bit thunk.
TEST(SmmuPmcg, TheGroupCollectsItsListsAndDecodesItsOffsets) {
    rig_t r;
    r.count_all(kTcu0, 1);
    const pmcg_t& p = r.engine.pmcg(0);
    std::vector<pmu_active_entry_t> out[2];
    p.collect_active_counters(nullptr, out);
    EXPECT_FALSE(out[1].empty());
    EXPECT_TRUE(out[0] == r.engine.active(0, 0));
    EXPECT_TRUE(out[1] == r.engine.active(0, 1));
    ASSERT_TRUE(p.has_page1());
    const struct {
        unsigned page;
        uint64_t offset;
        int64_t code;
    } cases[] = {
        {0, 0x000, -1},      {1, 0x000, 0x30000}, {0, 0x400, 0x30400}, {1, 0x400, -2},
        {0, 0xC80, -1},      {1, 0xCC4, 0x30CC4}, {1, 0xD88, 0x30D88}, {0, 0xDF8, 0x30DF8},
        {0, 0xFFC, 0x30FFC}, {2, 0x000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.pmcg_decode_register_offset(c.page, (c.page == 1 ? p.page1_first : p.page0_first) + c.offset),
                  c.code)
            << c.page << ":" << std::hex << c.offset;
    listener_t l;
    r.engine.set_register_listener(&l);
    r.write(kTcu0 + 0xE58, 0x8000, 8);
    r.engine.set_register_listener(nullptr);
    ASSERT_EQ(l.seen.size(), 1u);
    EXPECT_NE(l.seen[0].find("0:30e58:8000:"), std::string::npos) << l.seen[0];
    EXPECT_EQ(l.seen[0].substr(l.seen[0].size() - 18), "SMMU_PMCG_IRQ_CFG0") << l.seen[0];
}

// The generated traits of the group's registers place each field where the register table does.
TEST(SmmuPmcg, RegisterTraitsPlaceTheFieldsOfTheRegisterTable) {
#define VP_PMCG_PLACE(R, F)                                                                                  \
    { #R, #F, template_##R##_traits::row, template_##R##_traits::F##_traits::lsb,                           \
      template_##R##_traits::F##_traits::width, template_##R##_traits::width }
    const struct {
        const char* reg;
        const char* field;
        std::size_t row;
        unsigned lsb, width, bits;
    } cases[] = {
        VP_PMCG_PLACE(SMMU_PMCG_CR, E),
        VP_PMCG_PLACE(SMMU_PMCG_CEID0, BitmapEventsImplemented),
        VP_PMCG_PLACE(SMMU_PMCG_CEID1, BitmapEventsImplemented),
        VP_PMCG_PLACE(SMMU_PMCG_CAPR, Capture),
        VP_PMCG_PLACE(SMMU_PMCG_EVCNTRn, Counter),
        VP_PMCG_PLACE(SMMU_PMCG_SVRn, Counter),
        VP_PMCG_PLACE(SMMU_PMCG_SMRn, StreamID),
        VP_PMCG_PLACE(SMMU_PMCG_CNTENSET0, CNTEN),
        VP_PMCG_PLACE(SMMU_PMCG_CNTENCLR0, CNTEN),
        VP_PMCG_PLACE(SMMU_PMCG_INTENSET0, INTEN),
        VP_PMCG_PLACE(SMMU_PMCG_INTENCLR0, INTEN),
        VP_PMCG_PLACE(SMMU_PMCG_OVSSET0, OVS),
        VP_PMCG_PLACE(SMMU_PMCG_OVSCLR0, OVS),
        VP_PMCG_PLACE(SMMU_PMCG_IRQ_CTRL, IRQEN),
        VP_PMCG_PLACE(SMMU_PMCG_IRQ_CTRLACK, IRQEN),
        VP_PMCG_PLACE(SMMU_PMCG_MPAMIDR, PMG_MAX),
        VP_PMCG_PLACE(SMMU_PMCG_MPAMIDR, PARTID_MAX),
    };
#undef VP_PMCG_PLACE
    const register_table_t& t = pmcg::table();
    for (const auto& c : cases) {
        ASSERT_LT(c.row, t.count) << c.reg;
        const register_row_t& r = t.rows[c.row];
        const std::string name = c.reg;
        EXPECT_EQ(name.rfind(r.name, 0), 0u) << c.reg << " is row " << r.name;
        EXPECT_EQ(c.bits, r.width) << c.reg;
        bool found = false;
        for (uint16_t i = 0; i < r.field_count; ++i) {
            if (std::string(r.fields[i].name) != c.field) continue;
            found = true;
            EXPECT_EQ(r.fields[i].lsb, c.lsb) << c.reg << "." << c.field;
            EXPECT_EQ(r.fields[i].width, c.width) << c.reg << "." << c.field;
        }
        EXPECT_TRUE(found) << c.reg << "." << c.field;
    }
    // IRQ_CFG1 and SCR, which the interrupt and world paths read, have their traits too.
    static_assert(template_SMMU_PMCG_IRQ_CFG1_traits::width == 32 && template_SMMU_PMCG_SCR_traits::width == 32,
                  "32-bit registers");
    // Every field's property list starts with the default property.
    using default_bitfield_properties::default_field_property;
    static_assert(std::is_base_of<default_field_property, template_SMMU_PMCG_CR_traits::E_traits>::value, "");
    static_assert(std::is_base_of<default_field_property, template_SMMU_PMCG_MPAMIDR_traits::PMG_MAX_traits>::value,
                  "");
    static_assert(std::is_base_of<default_field_property, template_SMMU_PMCG_SMRn_traits::StreamID_traits>::value, "");
}

// The SMMU's model, register file and debugger reach the placement through its interface alone:
// the listing, the debugger's groups, the trigger it routes to and the events it routes.
TEST(SmmuPmcg, ThePlacementServesThroughItsInterface) {
    rig_t r;
    smmuv3_imp_def_pmu_if& placement = *r.placement;
    std::ostringstream listed_text, own_text;
    placement.print_configuration(listed_text);
    r.placement->print_configuration(own_text);
    EXPECT_FALSE(listed_text.str().empty());
    EXPECT_EQ(listed_text.str(), own_text.str());
    view_recorder_t v;
    placement.add_debug_descriptions(nullptr, v);
    ASSERT_EQ(v.groups.size(), 3u);
    EXPECT_EQ(v.groups[0], "TCU PMCG [0x2000-0x2fff][0x22000-0x22fff]");
    EXPECT_EQ(v.printer, nullptr);  // the description is handed back after the walk
    r.count_all(kTbu0, 1);
    r.count_all(kTcu0, 1);
    placement.trigger_port_event(0, 1, 1, 7);
    placement.trigger_tcu_transaction(1, 7, true, true);
    placement.trigger_tcu_transaction(1, 7, true, false);  // no work of the TCU: not counted
    EXPECT_EQ(r.read(kTbu0p1 + 0x0), 1u);
    EXPECT_EQ(r.read(kTcu1 + 0x0), 1u);
    // Without a trigger nothing is routed.
    placement.set_pmu_trigger(nullptr);
    placement.trigger_port_event(0, 1, 1, 7);
    EXPECT_EQ(r.read(kTbu0p1 + 0x0), 1u);
}

// The 64-bit layout note, as the describer shows it for the bitmaps and the identification words.
TEST(SmmuPmcg, SixtyFourBitFieldsCarryTheFullLayoutNote) {
    std::ostringstream note;
    print_bitfield_layout_64bit(note);
    const std::string ones = "11111111_11111111_11111111_11111111_11111111_11111111_11111111_11111111";
    EXPECT_EQ(note.str(), "(64-bits , [63:0], @lsb:" + ones + " @0:" + ones + ")");
    for (int row : {int(pmcg::kSMMU_PMCG_CNTENSET0), int(pmcg::kSMMU_PMCG_OVSCLR0), int(pmcg::kSMMU_PMCG_CEID0),
                    int(pmcg::kSMMU_PMCG_CEID1)}) {
        std::ostringstream os;
        field_print_context c;
        c.os = &os;
        c.verbosity = 3;
        describe_register(c, pmcg::table().rows[row], 5);
        EXPECT_NE(os.str().find("\n        " + note.str() + "\n"), std::string::npos) << os.str();
    }
}

// The interrupt side decides each overflow's request against IRQEN, INTEN and the request the
// SMMU's MSI generators already hold for the group and world; its reset drops what is queued.
TEST(SmmuPmcg, TheInterruptSideDecidesEachRequest) {
    rig_t r;
    pmcg_irq_t& q = r.engine.pmcg(1).irq;
    r.write(kTbu0 + 0xE58, 0x8000, 8);
    const struct {
        uint32_t irq_ctrl;
        uint64_t inten;
        interrupt_action_t action;
        std::size_t queued;
    } cases[] = {
        {0, 1, interrupt_action_t::no_interrupt_by_irqen, 0},
        {1, 2, interrupt_action_t::no_interrupt_by_inten, 0},
        {1, 1, interrupt_action_t::interrupt_will_be_sent, 1},
        {1, 1, interrupt_action_t::interrupt_will_be_merged, 1},  // one request per group and world
    };
    for (const auto& c : cases) {
        r.write(kTbu0 + 0xE50, c.irq_ctrl);
        r.write(kTbu0 + 0xC60, ~uint64_t(0), 8);
        r.write(kTbu0 + 0xC40, c.inten, 8);
        EXPECT_EQ(q.raise(0), c.action) << c.irq_ctrl << " " << c.inten;
        EXPECT_EQ(r.queued(), c.queued);
    }
    EXPECT_EQ(q.in_flight, 1u);
    EXPECT_FALSE(q.idle_after_reset);
    r.engine.reset(1);
    EXPECT_EQ(r.queued(), 0u);
    EXPECT_EQ(q.in_flight, 0u);
    EXPECT_TRUE(q.idle_after_reset);
    EXPECT_EQ(q.irq_ctrl.get(), 0u);
}

// The model's update and query of one group reach the engine through the register file: the
// query captures the group's counters, the update gives it its four authentication inputs; a
// group the placement does not have is left alone.
TEST(SmmuPmcg, TheRegisterFilesUpdateAndQueryReachTheGroup) {
    rig_t r;
    pmcg_t& p = r.engine.pmcg(0);
    r.count_all(kTcu0, 1);
    for (int i = 0; i < 4; ++i) p.count_event(0);
    EXPECT_EQ(r.read(kTcu1 + 0x600), 0u);
    r.rf.pmu_query(0);
    EXPECT_EQ(r.read(kTcu1 + 0x600), 4u);
    r.rf.pmu_query(int32_t(r.engine.count()));
    r.rf.pmu_query(-1);
    const struct {
        bool in[4];
    } cases[] = {{{true, false, true, false}}, {{false, true, false, true}}, {{true, true, true, true}}};
    for (bool pmauthstatus : {false, true}) {
        p.has_pmauthstatus = pmauthstatus;
        for (const auto& c : cases) {
            r.rf.pmu_update(0, c.in[0], c.in[1], c.in[2], c.in[3]);
            for (unsigned i = 0; i < 4; ++i)
                EXPECT_EQ(p.auth[i], pmauthstatus ? c.in[i] : true) << pmauthstatus << " " << i;
        }
    }
    r.rf.pmu_update(int32_t(r.engine.count()), false, false, false, false);
    EXPECT_TRUE(p.auth[0]);
}

// The model's names of the system side's operations reach the same MSI lists and revokes: a
// group's request recorded in its world's list, moved to the other world's list, removed from
// both, and a change of the group's activity.
TEST(SmmuPmcg, TheModelsNamesOfTheSystemSideReachTheMsiLists) {
    rig_t r;
    pmu_to_system_if& s = r.system;
    auto request = [](unsigned world, uint32_t pmcg) {
        pmcg_interrupt_request_t q{};
        q.world = world;
        q.pmcg = pmcg;
        q.token = 3;
        q.counter = 1;
        q.has_address = true;
        q.address = 0x4000;
        q.data = 0x55;
        return q;
    };
    struct {
        const char* step;
        std::function<bool()> run;
        bool answer;
        std::size_t secure, non_secure;
    } steps[] = {
        {"configure secure 2", [&] { return s.configure_pmcg_msi(request(0, 2)); }, true, 1, 0},
        {"again: merged", [&] { return s.configure_pmcg_msi(request(0, 2)); }, false, 1, 0},
        {"configure non-secure 5", [&] { return s.configure_pmcg_msi(request(1, 5)); }, true, 1, 1},
        {"move 2 to non-secure", [&] { return s.move_pmcg_msi(2, true), true; }, true, 0, 2},
        {"remove 2", [&] { return s.remove_pmcg_msi(2), true; }, true, 0, 1},
        {"remove all", [&] { return s.remove_pmcg_msi(0xFFFFFFFFu), true; }, true, 0, 0},
    };
    for (const auto& c : steps) {
        EXPECT_EQ(c.run(), c.answer) << c.step;
        EXPECT_EQ(r.msis.pmcg_requests(0).size(), c.secure) << c.step;
        EXPECT_EQ(r.msis.pmcg_requests(1).size(), c.non_secure) << c.step;
    }
    r.revoked.clear();
    s.pmu_interrupt_changed(0, false, true, false, true);
    EXPECT_EQ(r.revoked, (std::vector<unsigned>{1}));
    EXPECT_EQ(r.system.non_secure_active_pmcgs, 1u);
}

// Each group counts, captures, takes its authentication inputs and resets itself, telling its
// own copy of the engine's listener; the register file reads the results.
TEST(SmmuPmcg, EachGroupCountsCapturesAndResetsItself) {
    rig_t r;
    listener_t l;
    r.engine.set_register_listener(&l);
    pmcg_t& p = r.engine.pmcg(0);
    EXPECT_EQ(p.listener, &l);
    r.count_all(kTcu0, 1);
    for (int i = 0; i < 3; ++i) p.count_event(0);
    EXPECT_EQ(r.read(kTcu1 + 0x0), 3u);
    p.capture(2);
    EXPECT_EQ(r.read(kTcu1 + 0x600), 3u);
    p.set_authentication(false, false, false, false);  // without PMAUTHSTATUS the inputs stay set
    for (bool a : p.auth) EXPECT_TRUE(a);
    l.seen.clear();
    p.reset();
    EXPECT_EQ(r.read(kTcu1 + 0x0), 0u);
    EXPECT_TRUE(r.engine.active(0, 1).empty());
    EXPECT_TRUE(std::find_if(l.seen.begin(), l.seen.end(), [](const std::string& s) {
                    return s.rfind("0:30000:0:", 0) == 0 && s.size() > 16 &&
                           s.compare(s.size() - 16, 16, "SMMU_PMCG_EVCNTR") != 0;
                }) != l.seen.end());
    r.engine.set_register_listener(nullptr);
    EXPECT_EQ(p.listener, nullptr);
}
