// Hardware Access-flag and dirty-state updates through the architecture model in a rig: stream
// table, context descriptor and translation tables in a RAM that serves far atomics, each
// update a compare-and-swap on that RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_listener.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/random_context_generator.h"
#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/httu_updates.h"
#include "smmuv3/translation_path.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kLinearTable = 0x2000, kCdTable = 0x4000, kTtb = 0x10000, kPage = 0x80000;
constexpr uint64_t kVa = 0x40203010;
constexpr uint64_t kLeaf = kTtb + 0x3000 + 8 * 3;  // the level-3 descriptor of kVa
constexpr uint64_t kAF = 1ull << 10, kAP2 = 1ull << 7, kDBM = 1ull << 51;
// Stage 2: a 39-bit IPA from level 1. kVa's own tables, and an identity map of the RAM.
constexpr uint64_t kS2 = 0x20000, kS2Leaf = kS2 + 0x2000 + 8 * 3, kS2Identity = kS2 + 0x3000;
// Normal write-back, inner shareable, S2AP read-only: writeable-clean with DBM.
constexpr uint64_t kS2ReadOnly = (3u << 8) | (1u << 6) | (0xFu << 2) | 3, kS2AP1 = 1ull << 7;
// Normal memory (AttrIndx 1), inner shareable, EL0 access, a page.
constexpr uint64_t kPageDescriptor = kPage | (3u << 8) | (1u << 6) | (1u << 2) | 3;

smmuv3_arch_features_if features() {
    smmuv3_arch_features_if f;
    f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (3u << 2) | (2u << 6) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24);
    f.SMMU_IDR1 = (16u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
    f.SMMU_IDR5 = 5 | (1u << 4);  // OAS 48, 4 KiB granule
    f.SMMU_S_IDR0 = 1u << 24;
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_AIDR = 0;  // SMMUv3.0
    f.unpred_httu_percent_do_discretionary_AF = 100;
    f.unpred_httu_percent_do_discretionary_DBM = 100;
    return f;
}

// CD: T0SZ 16, 4 KiB, walks as given (IRGN0/ORGN0), V, IPS 48, AA64, HA and HD as given.
uint64_t cd0(bool ha, bool hd, uint32_t walk_cacheability = 1) {
    return 16 | (uint64_t(walk_cacheability) << 8) | (uint64_t(walk_cacheability) << 10) | (3u << 12) | (1u << 30) |
           (1ull << 31) | (5ull << 32) | (1ull << 41) | (uint64_t(hd) << 42) | (uint64_t(ha) << 43) | (0x42ull << 48);
}

struct rig_t {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    pv::TransactionGenerator* gen = nullptr;
    pv::RandomContextTransactionGenerator* atomic = nullptr;
    SMMU::recorded_streams_t streams;
    std::unique_ptr<smmuv3_arch_model_t> model;
    std::unique_ptr<process_httu_updates_t> httu;
    // Runs before each compare-and-swap reaches the RAM; false fails the access.
    std::function<bool(uint64_t address)> before_cas;
    int swaps = 0;

    explicit rig_t(const smmuv3_arch_features_if& f = features()) {
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        master->pvbus_m.connectTo(decoder->pvbus_s);
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t cfg;
        cfg.setFlag5();
        ram->control->configure(&cfg);
        gen = master->control.createTransactionGenerator();
        atomic = master->control.createRandomContextTransactionGenerator();
        // Built and wired as the component does it, through the model's interface.
        model = new_smmuv3_arch_model();
        smmuv3_arch_model_if& m = *model;
        m.set_streams(&streams);
        m.set_system_transaction_generator(gen, true);
        EXPECT_TRUE(m.configure_from_features(f)) << streams.error.str();
        m.reset();
        httu.reset(new process_httu_updates_t(
            *model, [this](const pv::TransactionAttributes& a, uint32_t, bool, uint64_t address, uint64_t compare,
                           uint64_t swap, uint64_t* old) { return cas(a, address, compare, swap, old); }));
        m.set_httu_update(httu.get());
        model->register_trace_sources(nullptr, nullptr);
        httu->register_trace_sources(nullptr, nullptr);
        put(kTtb + 8 * 0, (kTtb + 0x1000) | 3);
        put(kTtb + 0x1000 + 8 * 1, (kTtb + 0x2000) | 3);
        put(kTtb + 0x2000 + 8 * 1, (kTtb + 0x3000) | 3);
    }
    // The far-atomic compare-and-swap the RAM serves, as the component issues it.
    bool cas(const pv::TransactionAttributes& a, uint64_t address, uint64_t compare, uint64_t swap, uint64_t* old) {
        if (before_cas && !before_cas(address))
            return false;
        uint8_t operands[16];
        for (unsigned i = 0; i < 8; ++i) {
            operands[i] = uint8_t(compare >> (8 * i));
            operands[8 + i] = uint8_t(swap >> (8 * i));
        }
        pv::FarAtomicRequest req(far_atomic::atomic_compare_and_swap, false, true, operands, 8);
        pv::TransactionAttributes attributes = a;
        attributes.setServiceKind(pv::ServiceFarAtomic);
        if (!atomic->sendServiceRequest(sizeof req, &req, &attributes, address, nullptr) || !req.serviceFound ||
            pv::getTransactionResult(req) != pv::Tx_Result(pv::Tx_Result::OK))
            return false;
        ++swaps;
        uint64_t prior = 0;
        for (unsigned i = 0; i < 8; ++i)
            prior |= uint64_t(req.priorValue[i]) << (8 * i);
        *old = prior;
        return true;
    }
    void put(uint64_t address, uint64_t value) { ASSERT_TRUE(gen->write64(address, value)); }
    uint64_t get(uint64_t address) {
        uint64_t v = 0;
        EXPECT_TRUE(gen->read64(address, &v));
        return v;
    }
    void write(uint32_t offset, uint32_t value) {
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::WriteTransaction tx(offset, &rec, &at);
        model->register_write(false, tx);
    }
    void enable(uint64_t cd_w0) {
        put(kLinearTable + 64 * 5, 1 | (5u << 1) | kCdTable);
        put(kCdTable, cd_w0);
        put(kCdTable + 8, kTtb);
        put(kCdTable + 24, 0xFF00);
        write(0x80, uint32_t(kLinearTable));
        write(0x84, 0);
        write(0x88, 4);
        write(0x20, 1);
        v3_register_bank_t& b = model->registers().bank();
        b.storage(v3::kSMMU_CR0ACK).set_silently(b.storage(v3::kSMMU_CR0).get());
    }
    // Stage 2 of the stream: its tables, STE words 2 and 3 and Config (6 alone, 7 nested).
    void enable_stage2(uint32_t config, bool s2ha, bool s2hd, uint64_t cd_w0) {
        put(kS2 + 8 * 0, (kS2 + 0x1000) | 3);
        put(kS2 + 0x1000, kS2Identity | 3);
        for (uint64_t i = 0; i < kRam / 0x1000; ++i)
            put(kS2Identity + 8 * i, (i << 12) | kS2ReadOnly | kS2AP1 | kAF);
        put(kS2 + 8 * 1, (kS2 + 0x4000) | 3);
        put(kS2 + 0x4000 + 8 * 1, (kS2 + 0x2000) | 3);
        enable(cd_w0);
        put(kLinearTable + 64 * 5, 1 | (uint64_t(config) << 1) | (config == 7 ? kCdTable : 0));
        put(kLinearTable + 64 * 5 + 16, 7 | (25ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) | (3ull << 44) |
                                            (5ull << 48) | (1ull << 51) | (uint64_t(s2hd) << 55) |
                                            (uint64_t(s2ha) << 56));
        put(kLinearTable + 64 * 5 + 24, kS2);
        put(kLinearTable + 64 * 5 + 32, uint64_t(kPartid) << 16);
        put(kLinearTable + 64 * 5 + 40, kPmg);
    }
    static constexpr uint32_t kPartid = 5, kPmg = 2;
    translation_result_t go(int32_t access) {
        translation_request_t q;
        q.stream_id = 5;
        q.address = kVa;
        q.access = access;
        q.attributes = 0xFF | (1u << 11);
        return translate_transaction_group(*model, q);
    }
};

// The end-update results, in firing order.
std::vector<std::string> results_of(const Listener& l) {
    std::vector<std::string> r;
    for (const auto& e : l.events)
        r.push_back(e[4]);
    return r;
}

TEST(HttuUpdates, DescriptorsAreUpdatedInMemoryAfterTheAccess) {
    struct row_t {
        const char* name;
        uint64_t cd;
        uint64_t leaf;
        std::vector<int32_t> accesses;
        std::function<bool(rig_t&, uint64_t)> before_cas;
        transaction_state_v3_t state;   // of the last access; 0 any
        uint8_t event;
        uint64_t leaf_after;
        std::vector<std::string> ends;  // 0 success, 2 abort, 3 other agent, 4 memory type
        int passes;                     // initial-transaction events
    } rows[] = {
        {"a read sets AF", cd0(true, false), kPageDescriptor, {access_kind::read}, nullptr, ts::completed_st1_only,
         0, kPageDescriptor | kAF, {"0"}, 1},
        {"AF already set: nothing to do", cd0(true, false), kPageDescriptor | kAF, {access_kind::read}, nullptr,
         ts::completed_st1_only, 0, kPageDescriptor | kAF, {}, 1},
        {"a write to a writeable-clean page makes it dirty", cd0(true, true), kPageDescriptor | kAF | kAP2 | kDBM,
         {access_kind::write}, nullptr, ts::completed_st1_only, 0, kPageDescriptor | kAF | kDBM, {"0"}, 1},
        {"a read leaves a writeable-clean page clean", cd0(true, true), kPageDescriptor | kAP2 | kDBM,
         {access_kind::read}, nullptr, ts::completed_st1_only, 0, kPageDescriptor | kAF | kAP2 | kDBM, {"0"}, 1},
        {"a TLB hit that needs the dirty state walks again", cd0(true, true), kPageDescriptor | kAP2 | kDBM,
         {access_kind::read, access_kind::write}, nullptr, ts::completed_st1_only, 0,
         kPageDescriptor | kAF | kDBM, {"0", "0"}, 3},
        {"without HA a clear AF faults", cd0(false, false), kPageDescriptor, {access_kind::read}, nullptr,
         transaction_state_v3_t(0), event::F_ACCESS, kPageDescriptor, {}, 1},
        {"another agent writes first: the group starts again", cd0(true, false), kPageDescriptor,
         {access_kind::read},
         [](rig_t& r, uint64_t a) {
             if (r.swaps == 0 && a == kLeaf && !(r.get(kLeaf) >> 55 & 1))
                 r.put(kLeaf, r.get(kLeaf) | 1ull << 55);
             return true;
         },
         ts::completed_st1_only, 0, kPageDescriptor | kAF | 1ull << 55, {"3", "0"}, 2},
        {"the update access fails", cd0(true, false), kPageDescriptor, {access_kind::read},
         [](rig_t&, uint64_t) { return false; }, ts::f_walk_eabt, event::F_WALK_EABT, kPageDescriptor, {"2"}, 1},
        {"tables in non-cacheable memory cannot be updated", cd0(true, false, 0), kPageDescriptor,
         {access_kind::read}, nullptr, ts::f_walk_eabt, event::F_WALK_EABT, kPageDescriptor, {"4"}, 1},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        Listener end, initial, error, commentary;
        end.listen(r.httu->end_update_source());
        initial.listen(r.model->trace_initial_transaction());
        error.listen(r.httu->error_unsupported_source());
        commentary.listen(r.model->commentary());
        r.put(kLeaf, row.leaf);
        r.enable(row.cd);
        if (row.before_cas)
            r.before_cas = [&r, &row](uint64_t a) { return row.before_cas(r, a); };
        translation_result_t t;
        for (int32_t access : row.accesses)
            t = r.go(access);
        if (row.state) {  // a fault's RAZ or abort form is the model's choice
            EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        }
        EXPECT_EQ(t.event.type(), row.event);
        EXPECT_EQ(r.get(kLeaf), row.leaf_after) << std::hex << r.get(kLeaf);
        EXPECT_EQ(results_of(end), row.ends);
        EXPECT_EQ(initial.events.size(), std::size_t(row.passes));
        if (row.event == event::F_WALK_EABT) {
            std::string said;
            for (const auto& e : commentary.events)
                said += e[0];
            const bool type = row.ends == std::vector<std::string>{"4"};
            EXPECT_NE(said.find(std::string("HTTU update to stage 1 level 3 descriptor to ns-0x") + "0000000000013018"),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find("failed due to an unsupported memory type so generating an F_WALK_EABT") !=
                          std::string::npos,
                      type)
                << said;
            EXPECT_EQ(t.event.w[3], kLeaf & ~uint64_t(7)) << "the fetch address names the descriptor";
        }
        // Every descriptor of a non-cacheable walk is reported once as unsupported.
        EXPECT_EQ(error.events.size(), row.cd == cd0(true, false, 0) ? 4u : 0u);
    }
}

// The memory types the updater takes are rawaWB until the parameter is read, and stay so for a
// model without HTTU, which does not read it; a list that does not parse keeps rawaWB first.
TEST(HttuUpdates, TheMemoryTypesStartAsRawaWbAndAListThatFailsKeepsItFirst) {
    using namespace SMMU::memory_type;
    const struct {
        const char* name;
        uint32_t httu;
        const char* text;
        bool configured;
        std::vector<uint32_t> list;
        bool rawawb, nawb;
    } cases[] = {
        {"without HTTU the parameter is not read", 0, "naWB", true, {rawaWB}, true, false},
        {"without HTTU not even any", 0, "any", true, {rawaWB}, true, false},
        {"with HTTU the list replaces it", 2, "naWB", true, {naWB}, false, true},
        {"any keeps the list", 2, "any", true, {rawaWB}, true, true},
        {"a list that fails", 2, "rawaWB, bogus", false, {rawaWB, rawaWB, FAULT}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR0 = (f.SMMU_IDR0 & ~(3u << 6)) | (c.httu << 6);
        f.httu_memory_types_supported = c.text;
        SMMU::recorded_streams_t streams;
        std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
        model->set_streams(&streams);
        EXPECT_EQ(model->configure_from_features(f), c.configured) << streams.error.str();
        EXPECT_EQ(model->httu_memory_types(), c.list);
        process_httu_updates_t httu(*model, [](const pv::TransactionAttributes&, uint32_t, bool, uint64_t, uint64_t,
                                               uint64_t, uint64_t*) { return false; });
        SMMU::memory_attributes_t a;
        a.inner = a.outer = rawaWB;
        EXPECT_EQ(httu.memory_type_supported(a), c.rawawb);
        a.inner = a.outer = naWB;
        EXPECT_EQ(httu.memory_type_supported(a), c.nawb);
    }
}

TEST(HttuUpdates, DescriptorValueAndDecisions) {
    namespace dm = SMMU::discretionary_mandatory;
    struct row_t {
        uint32_t stage, af, dbm;
        uint64_t in, out;
    } rows[] = {
        {1, dm::mandatory_do, dm::mandatory_not_do, kPageDescriptor, kPageDescriptor | kAF},
        {1, dm::mandatory_do, dm::mandatory_do, kPageDescriptor | kAP2 | kDBM, kPageDescriptor | kAF | kDBM},
        {2, dm::mandatory_not_do, dm::mandatory_do, kAF | 3, kAF | kAP2 | 3},  // S2AP[1] gives write
        {1, dm::discretionary, dm::discretionary, kPageDescriptor | kAP2, kPageDescriptor | kAP2},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(process_httu_updates_t::updated_descriptor(r.in, r.stage, r.af, r.dbm), r.out)
            << r.stage << r.af << r.dbm;
}

// The final stage-2 walk: AF and S2AP[1] (write permission of a writeable-clean page) change as
// stage 1's descriptors do.
TEST(HttuUpdates, StageTwoDescriptorsAreUpdatedToo) {
    const uint64_t clean = kPage | kS2ReadOnly | kDBM | kAF;
    struct row_t {
        const char* name;
        bool s2ha, s2hd;
        uint64_t leaf;
        std::vector<int32_t> accesses;
        uint8_t event;
        uint64_t leaf_after;
        std::vector<std::string> ends;
        int passes;
    } rows[] = {
        {"a read sets AF", true, false, kPage | kS2ReadOnly | kS2AP1, {access_kind::read}, 0,
         kPage | kS2ReadOnly | kS2AP1 | kAF, {"0"}, 1},
        {"a write gives a writeable-clean page its write permission", true, true, clean, {access_kind::write}, 0,
         clean | kS2AP1, {"0"}, 1},
        {"a read leaves it clean", true, true, clean, {access_kind::read}, 0, clean, {}, 1},
        {"a TLB hit that needs the write permission walks again", true, true, clean,
         {access_kind::read, access_kind::write}, 0, clean | kS2AP1, {"0"}, 3},
        {"without S2HA a clear AF faults", false, false, kPage | kS2ReadOnly | kS2AP1, {access_kind::read},
         event::F_ACCESS, kPage | kS2ReadOnly | kS2AP1, {}, 1},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        Listener end, initial, start;
        end.listen(r.httu->end_update_source());
        start.listen(r.httu->start_update_source());
        initial.listen(r.model->trace_initial_transaction());
        r.put(kS2Leaf, row.leaf);
        r.enable_stage2(6, row.s2ha, row.s2hd, cd0(false, false));
        translation_result_t t;
        for (int32_t access : row.accesses)
            t = r.go(access);
        EXPECT_EQ(t.event.type(), row.event);
        if (!row.event) {
            EXPECT_EQ(t.output_address, kPage | (kVa & 0xFFF));
        }
        EXPECT_EQ(r.get(kS2Leaf), row.leaf_after) << std::hex << r.get(kS2Leaf);
        EXPECT_EQ(results_of(end), row.ends);
        EXPECT_EQ(initial.events.size(), std::size_t(row.passes));
        for (const auto& e : start.events) {
            EXPECT_EQ(e[2], "2") << "final-IPA-PA-translation";
            EXPECT_EQ(e[15], std::to_string(rig_t::kPmg << 16 | rig_t::kPartid)) << "the STE's MPAM labels the read";
        }
    }
}

// A stage-1 leaf whose AF stage 2 does not let the SMMU set: each access faults at stage 2, and
// the TLB entry its walk built does not serve the next access, which walks and faults again.
TEST(HttuUpdates, AnAccessFlagStageTwoForbidsIsNeverTakenFromTheTlb) {
    rig_t r;
    r.put(kLeaf, kPageDescriptor);  // AF clear
    r.enable_stage2(7, false, false, cd0(true, false));
    const uint64_t leaf_table = kS2Identity + 8 * ((kLeaf & ~uint64_t(0xFFF)) >> 12);
    r.put(leaf_table, (kLeaf & ~uint64_t(0xFFF)) | kS2ReadOnly | kAF);  // no S2AP[1]: no writes
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first access" : "second access");
        const translation_result_t t = r.go(access_kind::read);
        EXPECT_EQ(t.event.type(), event::F_PERMISSION) << transaction_state_name(t.state);
        EXPECT_EQ((t.event.w[1] >> 39) & 1, 1u) << "S2";
    }
    EXPECT_EQ(r.get(kLeaf), kPageDescriptor) << "AF still clear";
    EXPECT_EQ(r.swaps, 0);
}

// A CD at an IPA: the stage-2 descriptor that maps it gets its AF before the CD is read; a
// failed update ends the group with F_WALK_EABT at that descriptor.
TEST(HttuUpdates, TheStageTwoWalkOfACdAddressUpdatesItsDescriptor) {
    const uint64_t cd_page = kS2Identity + 8 * (kCdTable >> 12);
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the update fails" : "the update is made");
        rig_t r;
        Listener start, end;
        start.listen(r.httu->start_update_source());
        end.listen(r.httu->end_update_source());
        r.put(kLeaf, kPageDescriptor | kAF);
        r.enable_stage2(7, true, false, cd0(false, false));
        const uint64_t mapping = (kCdTable & ~uint64_t(0xFFF)) | kS2ReadOnly | kS2AP1;
        r.put(cd_page, mapping);
        if (fails)
            r.before_cas = [](uint64_t) { return false; };
        const translation_result_t t = r.go(access_kind::read);
        ASSERT_EQ(start.events.size(), 1u);
        EXPECT_EQ(start.events[0][2], "4") << "for-CD-IPA-PA-translation";
        EXPECT_EQ(start.events[0][7], std::to_string(cd_page));
        EXPECT_EQ(results_of(end), std::vector<std::string>{fails ? "2" : "0"});
        EXPECT_EQ(r.get(cd_page), fails ? mapping : mapping | kAF);
        if (fails) {
            EXPECT_EQ(t.event.type(), event::F_WALK_EABT);
            EXPECT_EQ(t.event.w[3], cd_page & ~uint64_t(7));
        } else {
            EXPECT_EQ(t.event.type(), 0);
            EXPECT_EQ(t.output_address, kPage | (kVa & 0xFFF));
        }
    }
}

// A failed stage-2 update names the IPA space of the walk, as stage 2's faults do: NSIPA is set
// only for a Secure stream whose stage 2 translated a Non-secure IPA.
TEST(HttuUpdates, AFailedStageTwoUpdateNamesTheIpaSpace) {
    const struct {
        const char* what;
        bool secure_stream, ns_ipa;
        bool nsipa;
    } rows[] = {
        {"Non-secure stream", false, true, false},
        {"Secure stream, Non-secure IPA", true, true, true},
        {"Secure stream, Secure IPA", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        smmuv3_arch_features_if f = features();
        f.SMMU_S_IDR1 = (1u << 31) | (1u << 29) | 8;     // Secure, Secure stage 2, 8-bit StreamIDs
        f.SMMU_AIDR = 1;                                  // which SMMUv3.1 brings
        f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 9);  // HAD, XNX, STT
        rig_t r(f);
        r.put(kS2Leaf, kPage | kS2ReadOnly | kS2AP1);     // AF clear: stage 2 sets it
        r.enable_stage2(6, true, false, cd0(false, false));
        // The Secure IPA space walks the same tables from S_S2TTB with the same sizes.
        r.put(kLinearTable + 64 * 5 + 32, (uint64_t(rig_t::kPartid) << 16) | (25ull << 32) | (1ull << 38));
        r.put(kLinearTable + 64 * 5 + 48, kS2);
        if (row.secure_stream) {
            for (const auto& w : {std::make_pair(0x8080u, uint32_t(kLinearTable)), std::make_pair(0x8084u, 0u),
                                  std::make_pair(0x8088u, 4u), std::make_pair(0x8020u, 1u)}) {
                uint8_t buf[8] = {};
                std::memcpy(buf, &w.second, 4);
                pv::TransactionRecord rec;
                pv::setTransactionAccessSize(rec, 4);
                rec.data = buf;
                pv::TransactionAttributes at;
                pv::WriteTransaction tx(w.first, &rec, &at);
                r.model->register_write(false, tx);
            }
            r.model->registers().bank().storage(v3::kSMMU_S_CR0ACK).set_silently(1);
        }
        r.before_cas = [](uint64_t) { return false; };
        translation_request_t q;
        q.non_secure = !row.secure_stream;
        q.stream_id = 5;
        q.address = kVa;
        q.attributes = 0xFF | (row.ns_ipa ? 1u << 11 : 0);
        const translation_result_t t = translate_transaction_group(*r.model, q);
        ASSERT_EQ(t.event.type(), event::F_WALK_EABT) << transaction_state_name(t.state);
        EXPECT_EQ((t.event.w[1] >> 39) & 1, 1u) << "S2";
        EXPECT_EQ((t.event.w[1] >> 38) & 1, uint64_t(row.nsipa)) << "NSIPA";
        EXPECT_EQ(t.event.w[3], kS2Leaf);
    }
}

// An update whose access comes back poisoned has failed, even though memory took it: the group
// ends with F_WALK_EABT and the poison is reported as a compare-and-swap's.
TEST(HttuUpdates, APoisonedUpdateFails) {
    struct hook_t : own_access_hook_if {
        poison_annotations_t poison_of(uint64_t address, uint32_t, bool is_read) override {
            poison_annotations_t p;
            if (!is_read && address == kLeaf) {
                p.group = 2;
                p.record = 1;
                p.beats = 1;
            }
            return p;
        }
    } hook;
    // The RAS records hear the consumed poison as a compare-and-swap.
    struct heard_t : poison_listener_if {
        std::vector<std::string> calls;
        void consumed_poison(uint32_t kind, bool ns, uint64_t address, const poison_annotations_t& p) override {
            calls.push_back(std::to_string(kind) + " " + std::to_string(ns) + " " + std::to_string(address) + " " +
                            std::to_string(p.group) + " " + std::to_string(p.record));
        }
    } heard;
    rig_t r;
    r.model->set_own_access_hook(&hook);
    r.model->set_poison_listener(&heard);
    Listener end, poison;
    end.listen(r.httu->end_update_source());
    poison.listen(r.model->poison_source());
    r.put(kLeaf, kPageDescriptor);
    r.enable(cd0(true, false));
    const translation_result_t t = r.go(access_kind::read);
    EXPECT_EQ(t.event.type(), event::F_WALK_EABT);
    EXPECT_EQ(results_of(end), std::vector<std::string>{"5"}) << "poison";
    // ns, paddress, beats, what (kind_st1), is_cas, bitmap, group, record
    EXPECT_EQ(poison.events,
              (std::vector<std::vector<std::string>>{{"1", std::to_string(kLeaf), "1", "4", "1", "1", "2", "1"}}));
    EXPECT_EQ(heard.calls, std::vector<std::string>{"8 1 " + std::to_string(kLeaf) + " 2 1"});
}

// One update access: the compare-and-swap reaches memory and says what it held; poison fails it
// whatever memory answered, and is handed back. The port swaps 8 bytes, so an access of another
// size fails and leaves the descriptor and the word behind it as they were.
TEST(HttuUpdates, AnUpdateAccessSwapsOrFailsOnPoison) {
    struct hook_t : own_access_hook_if {
        bool poison = false;
        poison_annotations_t poison_of(uint64_t, uint32_t, bool) override {
            poison_annotations_t p;
            if (poison) {
                p.group = 3;
                p.beats = 1;
            }
            return p;
        }
    } hook;
    const struct {
        const char* name;
        bool poison;
        uint64_t held;  // what memory holds before the access
        uint32_t size;
        bool done;
    } cases[] = {
        {"swapped", false, 0x1000, 8, true},
        {"another agent's value", false, 0x2000, 8, true},
        {"poisoned", true, 0x1000, 8, false},
        {"four bytes", false, 0x1000, 4, false},
        {"sixteen bytes", false, 0x1000, 16, false},
    };
    constexpr uint64_t kBehind = 0x5A5A5A5A5A5A5A5Aull;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig_t r;
        r.model->set_own_access_hook(&hook);
        hook.poison = c.poison;
        r.put(kLeaf, c.held);
        r.put(kLeaf + 8, kBehind);
        process_httu_updates_t::httu_update_access_t access;
        access.tag = make_update_tag_with_stage(7, 5ull << 24, -1, 1, 0, 3, false, 0);
        pv::TransactionAttributes attributes;
        attributes.attributeWord = 1u << 11;
        uint64_t observed = 0;
        poison_annotations_t poisoned;
        EXPECT_EQ(r.httu->perform_httu_update_access(access, attributes, 0, kLeaf, 0x1000, 0x1400, c.size, observed,
                                                     poisoned),
                  c.done ? 1u : 0u);
        const bool swapped = c.size == 8 && c.held == 0x1000;
        EXPECT_EQ(observed, c.size == 8 ? c.held : 0u);
        EXPECT_EQ(r.swaps, c.size == 8 ? 1 : 0);
        EXPECT_EQ(r.get(kLeaf), swapped ? 0x1400u : c.held) << "the swap happens only on a match";
        EXPECT_EQ(r.get(kLeaf + 8), kBehind);
        EXPECT_EQ(poisoned.beats, c.poison ? 1u : 0u);
        EXPECT_EQ(poisoned.group, c.poison ? 3u : 0xFFFFFFFFu);
    }
}

} // namespace

namespace {

// An update given as a record reaches the one-word form with the record's word; the model's
// updater has no one-word form and answers 0.
TEST(HttuUpdates, TheRecordFormOfAnUpdatePassesItsWordOn) {
    struct word_updates_t : httu_update_if {
        std::vector<uint32_t> words;
        bool apply_httu_after_walk(v3_transaction_t&) override { return false; }
        uint32_t update_word(uint32_t word) override {
            words.push_back(word);
            return word ^ 1u;
        }
    };
    const httu_update_if::update_record_t rows[] = {{0, 0}, {0xFFFFFFFFu, 6}, {3, 0x80000001u}};
    word_updates_t words;
    rig_t r;
    process_httu_updates_t model_updates(*r.model, nullptr);
    for (const auto& row : rows) {
        httu_update_if& given = words;
        EXPECT_EQ(given.update_word(row), row.word ^ 1u) << row.word;
        httu_update_if& model_side = model_updates;
        EXPECT_EQ(model_side.update_word(row), 0u) << row.word;
    }
    EXPECT_EQ(words.words, (std::vector<uint32_t>{0, 6, 0x80000001u}));
    // Without a port of its own an updater performs no compare-and-swap; nor does the model's
    // without the access it was built with.
    uint64_t observed = 7;
    httu_update_if& given = words;
    EXPECT_FALSE(given.compare_and_swap_descriptor(pv::TransactionAttributes(), 0, true, 0x1000, 0, 1, &observed));
    EXPECT_FALSE(model_updates.compare_and_swap_descriptor(pv::TransactionAttributes(), 0, true, 0x1000, 0, 1,
                                                           &observed));
    EXPECT_EQ(observed, 7u);
}

// The decisions a walk's update settles: mandatory ones stay, discretionary ones (AF 1, dirty 1
// or 3) go to whoever decides; the answer is the dirty-state decision.
TEST(HttuUpdates, DiscretionaryDecisionsAreSettledByTheGivenDecider) {
    namespace dm = SMMU::discretionary_mandatory;
    rig_t r;
    process_httu_updates_t httu(*r.model, nullptr);
    const struct {
        uint32_t af, dirty, af_after, dirty_after;
    } mandatory[] = {{dm::mandatory_do, dm::mandatory_not_do, dm::mandatory_do, dm::mandatory_not_do},
                     {dm::mandatory_not_do, dm::mandatory_do, dm::mandatory_not_do, dm::mandatory_do}};
    for (const auto& row : mandatory) {
        uint32_t af = row.af, dirty = row.dirty;
        EXPECT_EQ(httu.decide_discretionary_httu_updates(af, dirty), row.dirty_after);
        EXPECT_EQ(af, row.af_after);
        EXPECT_EQ(dirty, row.dirty_after);
    }
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    httu.set_discretionary_decisions([&asked](uint32_t& af, uint32_t& dbm) {
        asked.emplace_back(af, dbm);
        af = dm::mandatory_do;
        dbm = dm::mandatory_not_do;
    });
    uint32_t af = dm::discretionary, dirty = dm::mandatory_do_if_linked_performed;
    EXPECT_EQ(httu.decide_discretionary_httu_updates(af, dirty), uint32_t(dm::mandatory_not_do));
    EXPECT_EQ(af, uint32_t(dm::mandatory_do));
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{dm::discretionary, dm::mandatory_do_if_linked_performed}}));
}

// The updater's own memory types: "any", a list (one type, or inner and outer apart when the
// same-flag is clear), or a list that fails with rawaWB put first.
TEST(HttuUpdates, MemoryTypesSupportedByTheUpdater) {
    using namespace SMMU::memory_type;
    rig_t r;
    const struct {
        const char* name;
        bool same;
        const char* text;
        bool result;
        std::vector<SMMU::full_attr_t> types;
        bool any;
        bool rawawb_naWB, nawb;
    } cases[] = {
        {"any", true, "any", true, {rawaWB}, true, true, true},
        {"one type", true, "naWB", true, {naWB}, false, false, true},
        {"inner and outer apart", false, "rawaWB, naWB", true, {rawaWB, naWB}, false, true, true},
        {"the same required", true, "rawaWB, naWB", true, {rawaWB, naWB}, false, false, true},
        {"empty: no type", true, "", true, {}, false, false, false},
        {"a list that fails", true, "naWB, bogus", false, {rawaWB, naWB, FAULT}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_httu_updates_t httu(*r.model, nullptr);
        EXPECT_EQ(httu.memory_types, std::vector<SMMU::full_attr_t>{rawaWB});
        EXPECT_TRUE(httu.require_same_inner_outer);
        EXPECT_FALSE(httu.any_memory_type);
        std::ostringstream messages;
        EXPECT_EQ(httu.set_memory_types_supported(c.same, c.text, "  ", messages), c.result);
        EXPECT_EQ(httu.memory_types, c.types);
        EXPECT_EQ(httu.any_memory_type, c.any);
        EXPECT_EQ(httu.require_same_inner_outer, c.same);
        EXPECT_EQ(messages.str().empty(), c.result) << messages.str();
        SMMU::memory_attributes_t a;
        a.inner = rawaWB;
        a.outer = naWB;
        EXPECT_EQ(httu.memory_type_supported(a), c.rawawb_naWB);
        a.inner = a.outer = naWB;
        EXPECT_EQ(httu.memory_type_supported(a), c.nawb);
    }
}

// The six sources as a trace plugin lists them: names, descriptions, field counts and value
// names; the warning form of the memory-type message is heard on its own.
TEST(HttuUpdates, SourcesAsTracePluginsSeeThem) {
    rig_t r;
    mfw::ComponentTrace trace("SMMUv3", "");
    process_httu_updates_t listed(*r.model, nullptr);
    listed.register_trace_sources(&trace, nullptr);
    const char* const linked =
        "A mandatory_do_if_linked_performed means that this is a stage 2 leaf descriptor\n"
        "that maps a subsequent stage 1 leaf descriptor whose update is discretionary and\n"
        "if that subsequent discretionary update is going to occur then this update becomes\n"
        "mandatory.";
    const char* const unsupported =
        "A descriptor fetch from an HTTU-enabled translation regime to an unsupported\n"
        "memory type was made.  Whilst the fetch itself may succeed, if an update to\n"
        "the descriptor was attempted then it would fail.";
    struct row_t {
        const char* name;
        std::string description;
        uint32_t fields;
    };
    const row_t rows[] = {
        {"httu_update_not_done",
         std::string("A discretionary HTTU update could occur and the implementation choose not to do it.\n") + linked,
         12},
        {"httu_update_start_update",
         std::string("An HTTU update could occur and the implementation chose to try it.\n") + linked, 16},
        {"httu_update_end_update", "The attempted update of a descriptor in memory has occurred.", 6},
        {"httu_update_abandoned_update",
         "The HTTU update of a descriptor in memory was potentially possible, but it was behind\n"
         "an update that failed to apply cleanly.",
         12},
        {"ArchMsg.Error.fetch_from_memory_type_not_supporting_httu", unsupported, 10},
        {"ArchMsg.Warning.fetch_from_memory_type_not_supporting_httu", unsupported, 10},
    };
    ASSERT_EQ(trace.getNumOfTraceSources(), 6u);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const RZO::v1::TraceSource* s = trace.getTraceSourceByName(row.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getDescription(), row.description);
        EXPECT_EQ(s->getNumFields(), row.fields);
    }
    const RZO::v1::TraceSource* start = trace.getTraceSourceByName("httu_update_start_update");
    EXPECT_STREQ(start->getFieldByName("httu_prot")->getEnumName(0), "DSp");
    EXPECT_STREQ(start->getFieldByName("httu_prot")->getEnumName(3), "DNP");
    EXPECT_STREQ(start->getFieldByName("httu_inner")->getEnumName(241), "rawaWB");
    EXPECT_EQ(start->getFieldByName("httu_inner")->getEnumName(2), nullptr) << "shown as a number";
    EXPECT_STREQ(start->getFieldByName("what")->getEnumName(8), "stage2-descriptor-for-l3-stage1-descriptor-fetch");
    EXPECT_STREQ(start->getFieldByName("DBM")->getEnumName(3), "mandatory_do_if_linked_performed");
    EXPECT_STREQ(start->getField(15)->getName(), "mpam_pmg_and_partid");
    EXPECT_STREQ(trace.getTraceSourceByName("httu_update_end_update")->getFieldByName("result")->getEnumName(4),
                 "unsupported-memory-type");
    EXPECT_STREQ(trace.getTraceSourceByName("ArchMsg.Warning.fetch_from_memory_type_not_supporting_httu")
                     ->getFieldByName("substreamid")
                     ->getDescription(),
                 "The SubstreamID of the transaction (or ~0u if no substreamid)");
    // The sink takes them in the same order, each an object of its own class.
    struct sink_t : trace_source_sink_if {
        std::vector<mfw::EventSourceBase*> sources;
        void add_source(mfw::EventSourceBase* source) override { sources.push_back(source); }
    } sink;
    process_httu_updates_t typed(*r.model, nullptr);
    typed.register_trace_sources(nullptr, &sink);
    const std::function<bool(mfw::EventSourceBase*)> is_of[] = {
        [](mfw::EventSourceBase* x) { return dynamic_cast<httu_update_not_done_trace_t*>(x) != nullptr; },
        [](mfw::EventSourceBase* x) { return dynamic_cast<httu_update_start_update_trace_t*>(x) != nullptr; },
        [](mfw::EventSourceBase* x) { return dynamic_cast<httu_update_end_update_trace_t*>(x) != nullptr; },
        [](mfw::EventSourceBase* x) { return dynamic_cast<httu_update_abandoned_update_trace_t*>(x) != nullptr; },
        [](mfw::EventSourceBase* x) { return dynamic_cast<error_httu_unsupported_memory_type_trace_t*>(x) != nullptr; },
        [](mfw::EventSourceBase* x) {
            return dynamic_cast<warning_httu_unsupported_memory_type_trace_t*>(x) != nullptr;
        },
    };
    ASSERT_EQ(sink.sources.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(is_of[i](sink.sources[i])) << rows[i].name;

    // A walk through non-cacheable tables: each descriptor is reported to the warning alone.
    Listener warning;
    warning.listen(r.httu->warning_unsupported_source());
    r.put(kLeaf, kPageDescriptor);
    r.enable(cd0(true, false, 0));
    r.go(access_kind::read);
    ASSERT_EQ(warning.events.size(), 4u);
    EXPECT_EQ(warning.events[3][2], std::to_string(0xFFFFFFFFu)) << "no SubstreamID";
    EXPECT_EQ(warning.events[3][5], std::to_string(kLeaf));
}

} // namespace

namespace {

// The end of an update as its listener hears it: the values in the order they were given, and a
// refused or failed update's stand-in for what memory held.
TEST(HttuUpdates, TheEndOfAnUpdateCarriesItsValuesInOrder) {
    const struct {
        uint64_t observed;
        uint32_t result;
        bool big_endian;
        std::vector<std::string> heard;
    } rows[] = {
        {0x80347, 0, false, {"9", "525127", "526151", "525127", "0", "0"}},
        {0xaaaaaaaaaaaaaaaaull, 4, true, {"9", "525127", "526151", "12297829382473034410", "4", "1"}},
        {0xeaeaeaeaeaeaeaeaull, 2, false, {"9", "525127", "526151", "16927600444109941482", "2", "0"}},
    };
    for (const auto& row : rows) {
        rig_t r;
        Listener end;
        end.listen(r.httu->end_update_source());
        r.httu->fire_end_update(9, 0x80347, 0x80747, row.observed, row.result, row.big_endian);
        ASSERT_EQ(end.events.size(), 1u);
        EXPECT_EQ(end.events[0], row.heard);
    }
}

} // namespace

namespace {
struct mpam_labels_t : own_access_labels_if {
    std::vector<uint32_t> mpam;
    void label_own_access(pv::TransactionAttributes&, bool, uint32_t m, uint32_t) override { mpam.push_back(m); }
};
} // namespace

// A stream whose STE PARTID (5) and PMG (2) lie above PARTID_MAX (3) and PMG_MAX (0): its walk
// reads carry the masked label,
// and each read's commentary names that label, not the STE's.
TEST(WalkReads, TheCommentaryNamesTheLabelTheReadCarries) {
    smmuv3_arch_features_if f = features();
    f.SMMU_AIDR = 1;
    f.SMMU_IDR3 = (1u << 7) | (1u << 2) | (1u << 4);  // MPAM
    f.SMMU_MPAMIDR = 3;
    f.SMMU_S_MPAMIDR = 3;
    rig_t r(f);
    Listener commentary;
    commentary.listen(r.model->commentary());
    mpam_labels_t labels;
    r.model->set_own_access_labels(&labels);
    r.put(kS2Leaf, kPage | kS2ReadOnly | kS2AP1 | kAF);
    r.enable_stage2(6, false, false, cd0(false, false));
    r.go(access_kind::read);
    const uint32_t masked = rig_t::kPartid & 3;  // PMG_MAX 0 leaves no PMG
    uint32_t walk_reads = 0;
    for (uint32_t m : labels.mpam)
        walk_reads += m == masked;
    EXPECT_GT(walk_reads, 0u);
    uint32_t announced = 0;
    bool in_read = false;  // the line after "Performing a Table Walk read as:-" names the access
    for (const auto& e : commentary.events) {
        const std::string& s = e[0];
        const bool read_line = in_read && s.compare(0, 3, "to ") == 0;
        in_read = in_read ? !read_line : s.find("Performing a Table Walk read as:-") != std::string::npos;
        if (!read_line)
            continue;
        EXPECT_EQ(s.find("PARTID:0x0005"), std::string::npos) << s;
        announced += s.find(" PARTID:0x0001-PMG:0x00 of size 8B") != std::string::npos;
    }
    EXPECT_EQ(announced, walk_reads);
}

namespace {
struct flag_labels_t : own_access_labels_if {
    std::vector<uint32_t> user_flags;
    void label_own_access(pv::TransactionAttributes& a, bool, uint32_t, uint32_t) override {
        user_flags.push_back(a.userFlags);
    }
};
} // namespace

// The product's table-walk and queue hooks of the feature set reach the model's walk reads before
// the host's labels: the MPAM hook with the read's world and label when there is one, else the
// plain hook; with neither the reads leave as they did.
TEST(WalkReads, TheFeatureSetsTableWalkHooksPlaceTheirAttributes) {
    enum hooks_t { none, plain, both };
    for (const hooks_t hooks : {none, plain, both}) {
        smmuv3_arch_features_if f = features();
        std::vector<uint32_t> mpam_seen;
        if (hooks != none)
            f.tw_qs_attributes_hook = [](pv::TransactionAttributes& a) { a.userFlags = 0x11; };
        if (hooks == both)
            f.tw_qs_attributes_mpam_hook = [&mpam_seen](bool non_secure, pv::TransactionAttributes& a, uint32_t mpam) {
                EXPECT_TRUE(non_secure);
                mpam_seen.push_back(mpam);
                a.userFlags = 0x22;
            };
        rig_t r(f);
        flag_labels_t labels;
        r.model->set_own_access_labels(&labels);
        r.put(kS2Leaf, kPage | kS2ReadOnly | kS2AP1 | kAF);
        r.enable_stage2(6, false, false, cd0(false, false));
        r.go(access_kind::read);
        ASSERT_FALSE(labels.user_flags.empty());
        for (uint32_t flags : labels.user_flags) {
            if (hooks == none) {
                EXPECT_NE(flags, 0x11u);
                EXPECT_NE(flags, 0x22u);
            } else {
                EXPECT_EQ(flags, hooks == plain ? 0x11u : 0x22u) << hooks;
            }
        }
        EXPECT_EQ(mpam_seen.size(), hooks == both ? labels.user_flags.size() : 0u);
    }
    // The MSI and counter-group overloads: the kind narrowed to a byte and the record's MPAM word,
    // the MPAM hook before the plain one, nothing with the defaults.
    smmuv3_arch_features_if f;
    pv::TransactionAttributes a;
    f.transform_msi_attributes(0x105, a, {3, 0x20001});
    EXPECT_EQ(a.userFlags, 0u);
    f.msi_attributes_hook = [](uint8_t kind, pv::TransactionAttributes& x) { x.userFlags = kind; };
    f.transform_msi_attributes(0x105, a, {3, 0x20001});
    EXPECT_EQ(a.userFlags, 5u);
    f.msi_attributes_mpam_hook = [](uint8_t kind, pv::TransactionAttributes& x, uint32_t mpam) {
        x.userFlags = kind + mpam;
    };
    f.transform_msi_attributes(0x106, a, {3, 0x20001});
    EXPECT_EQ(a.userFlags, 0x20007u);
    f.transform_pmcg_msi_attributes(7, a, {0, 9}, true);
    EXPECT_EQ(a.userFlags, 0x20007u) << "no counter-group hook";
    f.pmcg_msi_attributes_hook = [](uint8_t kind, pv::TransactionAttributes& x, uint32_t mpam, bool ns) {
        x.userFlags = kind * 100 + mpam + (ns ? 1000 : 0);
    };
    f.transform_pmcg_msi_attributes(0x107, a, {0, 9}, true);
    EXPECT_EQ(a.userFlags, 1709u);
}

namespace {
// Stands in for the command queues: one completion per world, counting the entries tied to it.
struct queue_hazards_t : invalidation_hazard_source_if {
    struct completion_t : thing_being_inv_hazarded_if {
        uint32_t dropped = 0;
        std::ostream& print(std::ostream& os) const override { return os; }
        void on_hazards_dropped(bool) override { ++dropped; }
    } world[2];
    std::vector<bool> asked;
    thing_being_inv_hazarded_if* invalidation_hazard(bool non_secure) override {
        asked.push_back(non_secure);
        return &world[non_secure ? 1 : 0];
    }
};
} // namespace

// An entry dropped so that a write can walk again for its dirty state is tied to the command
// queue's completion of the stream's world: a CMD_SYNC waits until nothing uses it.
TEST(HttuUpdates, AnEntryDroppedForARewalkHoldsTheQueuesCompletion) {
    rig_t r;
    queue_hazards_t queues;
    r.model->set_invalidation_hazard_source(&queues);
    r.put(kLeaf, kPageDescriptor | kAP2 | kDBM);
    r.enable(cd0(true, true));
    r.go(access_kind::read);
    EXPECT_TRUE(queues.asked.empty()) << "a plain walk hands nothing";
    EXPECT_EQ(r.go(access_kind::write).state, ts::completed_st1_only);
    EXPECT_EQ(queues.asked, std::vector<bool>{true}) << "once, for the Non-secure stream";
    EXPECT_EQ(queues.world[1].dropped, 1u) << "held by the entry until it went";
    EXPECT_EQ(queues.world[0].dropped, 0u);
    r.model->set_invalidation_hazard_source(nullptr);
}

namespace {
// Sees the model's own accesses as they leave and marks each with its own flags.
struct outgoing_t : own_access_hook_if {
    struct access_t {
        uint64_t address;
        uint32_t bytes;
        bool is_read, is_cas;
        uint32_t flags_seen;
    };
    std::vector<access_t> seen;
    poison_annotations_t poison_of(uint64_t, uint32_t, bool) override { return {}; }
    void outgoing_own_access(pv::TransactionAttributes& a, uint64_t address, uint32_t bytes, bool is_read,
                             bool is_cas) override {
        seen.push_back({address, bytes, is_read, is_cas, a.userFlags});
        a.userFlags = 0x33;
    }
};
} // namespace

// A descriptor's update goes out as the walk's reads do: through the feature set's hook (the
// MPAM one with the stream's world and label when there is one), then the test hook, which
// sees it as a compare-and-swap and may change it; with neither it leaves as it was built.
TEST(HttuUpdates, TheUpdateAccessPassesTheOutgoingAttributeHooks) {
    enum feature_hook_t { none, plain, mpam };
    const struct {
        const char* name;
        feature_hook_t feature;
        bool test_hook;
        uint32_t flags_at_the_port;
    } rows[] = {
        {"no hooks", none, false, 0},  // as built
        {"the plain hook", plain, false, 0x11},
        {"the MPAM hook", mpam, false, 0x22},
        {"the plain hook, then the test hook", plain, true, 0x33},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f = features();
        std::vector<std::pair<bool, uint32_t>> mpam_seen;
        if (row.feature == plain)
            f.tw_qs_attributes_hook = [](pv::TransactionAttributes& a) { a.userFlags = 0x11; };
        if (row.feature == mpam)
            f.tw_qs_attributes_mpam_hook = [&mpam_seen](bool ns, pv::TransactionAttributes& a, uint32_t label) {
                mpam_seen.push_back({ns, label});
                a.userFlags = 0x22;
            };
        rig_t r(f);
        outgoing_t hook;
        if (row.test_hook)
            r.model->set_own_access_hook(&hook);
        std::vector<uint32_t> at_port;
        r.httu.reset(new process_httu_updates_t(*r.model, [&](const pv::TransactionAttributes& a, uint32_t, bool,
                                                              uint64_t address, uint64_t compare, uint64_t swap,
                                                              uint64_t* old) {
            at_port.push_back(a.userFlags);
            return r.cas(a, address, compare, swap, old);
        }));
        r.model->set_httu_update_port(r.httu.get());
        r.httu->register_trace_sources(nullptr, nullptr);
        r.put(kLeaf, kPageDescriptor);
        r.enable(cd0(true, false));
        EXPECT_EQ(r.go(access_kind::read).state, ts::completed_st1_only);
        EXPECT_EQ(r.get(kLeaf), kPageDescriptor | kAF);
        ASSERT_EQ(at_port.size(), 1u);
        if (row.flags_at_the_port != 0)
            EXPECT_EQ(at_port[0], row.flags_at_the_port);
        else
            for (const uint32_t hooked : {0x11u, 0x22u, 0x33u})
                EXPECT_NE(at_port[0], hooked);
        if (row.feature == mpam) {
            ASSERT_FALSE(mpam_seen.empty());
            EXPECT_EQ(mpam_seen.back(), std::make_pair(true, 0u)) << "the update's, in the stream's world";
        }
        if (row.test_hook) {
            ASSERT_FALSE(hook.seen.empty());
            const outgoing_t::access_t& last = hook.seen.back();
            EXPECT_TRUE(last.is_cas);
            EXPECT_FALSE(last.is_read);
            EXPECT_EQ(last.address, kLeaf);
            EXPECT_EQ(last.bytes, 8u);
            EXPECT_EQ(last.flags_seen, 0x11u) << "after the feature set's hook";
            // The walk's own reads went the same way before it.
            for (std::size_t i = 0; i + 1 < hook.seen.size(); ++i) {
                EXPECT_TRUE(hook.seen[i].is_read) << i;
                EXPECT_FALSE(hook.seen[i].is_cas) << i;
                EXPECT_EQ(hook.seen[i].flags_seen, 0x11u) << i;
            }
            EXPECT_EQ(hook.seen.size(), 7u) << "the STE, the CD, four descriptors, then the update";
        }
    }
}

// The feature set's table-walk hook sees every walk read, also where no labels, test hook or
// commentary would take a read off its short path.
TEST(WalkReads, TheFeatureSetsHookSeesReadsWithNothingElseBound) {
    smmuv3_arch_features_if f = features();
    int calls = 0;
    f.tw_qs_attributes_hook = [&calls](pv::TransactionAttributes& a) {
        ++calls;
        a.userFlags = 0x11;
    };
    rig_t r(f);
    r.put(kLeaf, kPageDescriptor | kAF);
    r.enable(cd0(false, false));
    EXPECT_EQ(r.go(access_kind::read).state, ts::completed_st1_only);
    EXPECT_EQ(calls, 6) << "the STE, the CD and four descriptors";
}

// A reset of the model while a descriptor's update is on the bus ends the translation as a
// reset during any of its own accesses does: nothing completes with what the walk found.
TEST(HttuUpdates, AResetDuringTheUpdateAccessEndsTheTranslation) {
    rig_t r;
    r.put(kLeaf, kPageDescriptor);
    r.enable(cd0(true, false));
    int resets = 0;
    r.before_cas = [&](uint64_t) {
        if (resets++ == 0)
            r.model->reset();
        return true;
    };
    const translation_result_t t = r.go(access_kind::read);
    EXPECT_EQ(t.status, 3) << "overtaken by a reset";
    EXPECT_NE(t.state, ts::completed_st1_only);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(r.swaps, 1) << "the update reached memory before the reset was seen";
}
