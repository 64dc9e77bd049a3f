// The address translation operation engine as the ATS register handlers drive it: starts,
// status polls and resets, observed through its trace sources registered on a component trace.
#include "smmuv2/ats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "mfw/component_trace.h"
#include "vp_testing/trace_listener.h"

namespace {

using SMMU::ats_t;
using operation_t = ats_t::ats_operation_t;
using events_t = std::vector<std::vector<std::string>>;

// The C library's rand48 as the reference generator: one draw is bits 47:17 of the first step,
// with bit 31 of the second step on top.
struct reference_rand48_t {
    unsigned short x[3];
    explicit reference_rand48_t(uint64_t state) {
        x[0] = static_cast<unsigned short>(state);
        x[1] = static_cast<unsigned short>(state >> 16);
        x[2] = static_cast<unsigned short>(state >> 32);
    }
    uint32_t draw() {
        const uint32_t first = static_cast<uint32_t>(nrand48(x));
        const uint32_t second = static_cast<uint32_t>(nrand48(x));
        return first | (((second >> 14) & 1u) << 31);
    }
    uint64_t state() const { return uint64_t(x[0]) | (uint64_t(x[1]) << 16) | (uint64_t(x[2]) << 32); }
};
constexpr uint64_t kSeedState = (uint64_t(0x12345678) << 16) | 0x330E;

std::string printed(const operation_t& r) {
    std::ostringstream os;
    r.print(os);
    return os.str();
}

// The engine with its sources defined and registered, every one heard.
struct engine_t {
    SMMU::smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    std::unique_ptr<ats_t> ats = std::make_unique<ats_t>();
    vp_testing::TraceListener cb_in_progress, cb_queued, global_in_progress, global_queued, started;

    engine_t() {
        allocator.deferral_enabled = false;
        ats->for_each_trace_source([&](auto& s) {
            s.defineFields();
            s.deferral_context = &allocator;
            trace.addTraceSource(&s);
        });
        cb_in_progress.listen(ats->ats_cb_operation_received_while_ats_in_progress);
        cb_queued.listen(ats->ats_cb_operation_queued);
        global_in_progress.listen(ats->ats_global_operation_received_while_ats_in_progress);
        global_queued.listen(ats->ats_global_operation_queued);
        started.listen(ats->ats_op_started);
    }
    operation_t& cb(unsigned n) { return *ats->context_bank_operation(n); }
};

struct launcher_t : SMMU::launch_ats_if {
    std::vector<bool> calls;  // the unpredictable argument of each call
    operation_t* expected = nullptr;
    unsigned retire_on = 0;  // retires the operation on this call (from 1)
    void launch_ats(operation_t* op, bool unpredictable) override {
        EXPECT_EQ(op, expected);
        calls.push_back(unpredictable);
        if (calls.size() == retire_on)
            op->retire();
    }
};

TEST(SMMUv2Ats, ConstructionAndResetDrawTheSameSeedsFromTheEngineSeed) {
    static_assert(std::is_same<SMMU::ats_operation_t, SMMU::ats_t::ats_operation_t>::value, "the pages' name");
    reference_rand48_t ref(kSeedState);
    std::vector<uint64_t> seeds;
    for (unsigned n = 0; n < ats_t::kContextBanks; ++n)
        seeds.push_back((uint64_t(ref.draw()) << 16) | 0x330E);
    const uint64_t after = ref.state();

    engine_t e;
    ats_t& a = *e.ats;
    EXPECT_EQ(a.generator_state(), after);
    for (unsigned n = 0; n < ats_t::kContextBanks; ++n) {
        const operation_t& r = e.cb(n);
        EXPECT_EQ(r.seed, seeds[n]) << n;
        EXPECT_EQ(r.owner, &a);
        EXPECT_EQ(r.context_id, n);
        EXPECT_EQ(r.kind, ats_t::context_bank);
        EXPECT_EQ(r.attributes.attributeWord, 0u);
        EXPECT_EQ(r.attributes.masterId, 0xFFFFFFFFu);
        EXPECT_FALSE(r.active);
    }
    EXPECT_EQ(a.context_bank_operation(ats_t::kContextBanks), nullptr);
    for (bool ns : {false, true}) {
        const operation_t& g = a.global_operation(ns);
        EXPECT_EQ(g.kind, ns ? ats_t::global_non_secure : ats_t::global_secure);
        EXPECT_EQ(g.is_non_secure, ns);
        EXPECT_EQ(g.context_id, ats_t::kNoContext);
        EXPECT_EQ(g.seed, ats_t::kUnseeded) << "a global record draws no seed";
        EXPECT_EQ(g.owner, &a);
    }

    // Records moved on by starts, polls and retires; a reset leaves their parameters but makes
    // them idle and draws the construction's seeds again.
    e.cb(4).start_cb_operation("SMMU_CBn_ATS1PR", 0x4000, false, true, true);
    e.cb(4).active = true;
    a.global_operation(true).active = true;
    for (int i = 0; i < 20; ++i)
        e.cb(4).maybe_fire_random_hook(false);
    e.cb(9).retire();
    EXPECT_NE(e.cb(9).seed, seeds[9]);
    a.reset();
    EXPECT_EQ(a.generator_state(), after);
    for (unsigned n = 0; n < ats_t::kContextBanks; ++n) {
        EXPECT_EQ(e.cb(n).seed, seeds[n]) << n;
        EXPECT_FALSE(e.cb(n).active);
    }
    EXPECT_FALSE(a.global_operation(true).active);
    EXPECT_EQ(e.cb(4).va, 0x4000u);
    EXPECT_EQ(e.cb(4).attributes.attributeWord & 0xFFu, 0xBBu);

    // Retire continues the sequence; a configuration clears only the shareability, non-secure
    // and instruction bits.
    e.cb(7).active = true;
    e.cb(7).retire();
    EXPECT_FALSE(e.cb(7).active);
    EXPECT_EQ(e.cb(7).seed, (uint64_t(ref.draw()) << 16) | 0x330E);
    operation_t& g = a.global_operation(false);
    g.attributes.attributeWord = 0x00021FBBu;
    g.configure(&a, 12, ats_t::context_bank);
    EXPECT_EQ(g.attributes.attributeWord, 0x000204BBu);
    EXPECT_EQ(g.context_id, 12u);
    EXPECT_EQ(g.kind, ats_t::context_bank);
}

TEST(SMMUv2Ats, AStartRecordsTheAccessAndReportsItQueued) {
    struct case_t {
        int record;  // a context bank, or -1 Secure and -2 Non-secure global
        uint16_t context_id;
        uint64_t va;
        bool s12, debug, privileged, read;
        uint32_t preset_word;  // the record's attribute word before the start
        uint32_t word;
        std::vector<std::string> queued;
        std::string printed;
    };
    const case_t cases[] = {
        {5, 5, 0x12345000, false, false, false, false, 0, 0x77, {"5", "305418240", "0", "0", "0"},
         "context_id:5-UW-VA:0000000012345000"},
        {127, 127, 0xFFFFFFFFF000, false, true, true, true, 0, 0x404BB, {"127", "281474976706560", "1", "1", "1"},
         "context_id:127-PR-VA:0000fffffffff000"},
        // Bits an operation does not own keep their values; it clears a stale privilege bit.
        {3, 3, 0x1000, false, false, false, true, 0x00021E00, 0x00021ABB, {"3", "4096", "0", "1", "0"},
         "context_id:3-UR-VA:0000000000001000"},
        {-2, 0x42, 0x80000, true, false, true, true, 0, 0x4BB, {"1", "66", "524288", "1", "0", "1", "1"},
         "SMMU_GATS12PR-VA:0000000000080000"},
        {-1, 0x42, 0x80000, true, false, true, true, 0, 0x4BB, {"0", "66", "524288", "1", "0", "1", "1"},
         "SMMU_SGATS12PR-VA:0000000000080000"},
        {-1, 7, 0x2000, false, false, false, false, 0, 0x77, {"0", "7", "8192", "0", "0", "0", "0"},
         "SMMU_SGATS1UW-VA:0000000000002000"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.printed);
        engine_t e;
        operation_t& r = c.record >= 0 ? e.cb(unsigned(c.record)) : e.ats->global_operation(c.record == -2);
        r.attributes.attributeWord = c.preset_word;
        if (c.record >= 0)
            r.start_cb_operation("SMMU_CBn_ATS1", c.va, c.debug, c.privileged, c.read);
        else
            r.start_global_operation("SMMU_GATS1", c.context_id, c.va, c.s12, c.debug, c.privileged, c.read);
        const events_t& queued = c.record >= 0 ? e.cb_queued.events : e.global_queued.events;
        EXPECT_EQ(queued, events_t{c.queued});
        EXPECT_EQ(r.va, c.va);
        EXPECT_EQ(r.context_id, c.context_id);
        EXPECT_EQ(r.is_read, c.read);
        EXPECT_EQ(r.is_s12, c.s12);
        EXPECT_EQ(r.attributes.attributeWord, c.word);
        EXPECT_FALSE(r.active);
        EXPECT_FALSE(r.unpredictable);
        EXPECT_EQ(printed(r), c.printed);
        EXPECT_TRUE(e.cb_in_progress.events.empty() && e.global_in_progress.events.empty());
    }
}

TEST(SMMUv2Ats, PrintedFormsAndStates) {
    ats_t a;
    operation_t& r = *a.context_bank_operation(3);
    r.start(3, 0x401000, false, false, true, true);
    EXPECT_EQ(printed(r), "context_id:3-PR-VA:0000000000401000");
    r.context_id = ats_t::kNoContext;
    EXPECT_EQ(printed(r), "invalid_context_id-PR-VA:0000000000401000");
    r.kind = static_cast<ats_t::kind_t>(3);
    EXPECT_EQ(printed(r), "") << "a kind without a name prints nothing";
    r.kind = ats_t::context_bank;
    r.context_id = 3;
    // The stream's own format does not reach the decimal bank number.
    std::ostringstream os;
    os << std::hex << r;
    EXPECT_EQ(os.str(), "context_id:3-PR-VA:0000000000401000");
    const struct {
        bool active, unpredictable;
        const char* state;
    } states[] = {
        {false, false, "<idle>"},
        {false, true, "<idle>"},
        {true, true, "<unpredictable>"},
        {true, false, "context_id:3-PR-VA:0000000000401000"},
    };
    for (const auto& s : states) {
        r.active = s.active;
        r.unpredictable = s.unpredictable;
        std::ostringstream st;
        r.print_operation_state(st);
        EXPECT_EQ(st.str(), s.state);
    }
}

// The model makes no record active; the test does, to exercise the rule.
TEST(SMMUv2Ats, AnOperationArrivingWhileOneIsActiveIsUnpredictable) {
    engine_t e;
    operation_t& r = e.cb(3);
    r.launch_context_bank("SMMU_CBn_ATS1PR", 0x7000, false, true, true);
    r.active = true;
    r.start_cb_operation("SMMU_CBn_ATS1UW", 0x9000, false, false, false);
    r.start_cb_operation("SMMU_CBn_ATS1UR", 0xA000, false, false, true);
    EXPECT_EQ(e.cb_in_progress.events,
              (events_t{{"3", "New ATS SMMU_CBn_ATS1UW : VA:0000000000009000, existing incomplete ATS is "
                              "context_id:3-PR-VA:0000000000007000"},
                        {"3", "New ATS SMMU_CBn_ATS1UR : VA:000000000000a000, existing incomplete ATS is "
                              "<unpredictable>"}}));
    EXPECT_EQ(e.cb_queued.events.size(), 1u) << "only the first start was queued";
    EXPECT_TRUE(r.unpredictable);
    EXPECT_EQ(r.va, 0x7000u);
    EXPECT_TRUE(r.is_read);
    // A debug operation is recorded whatever the record's state, and clears the mark.
    r.start_cb_operation("SMMU_CBn_ATS1UW", 0xB000, true, false, false);
    EXPECT_EQ(e.cb_queued.events.back(), (std::vector<std::string>{"3", "45056", "1", "0", "0"}));
    EXPECT_EQ(r.va, 0xB000u);
    EXPECT_FALSE(r.unpredictable);
    EXPECT_TRUE(r.active);

    // A global record names the new operation's context; the record's parameters stay.
    operation_t& g = e.ats->global_operation(true);
    g.launch_global("SMMU_NSGATS12PR", 2, 0x5000, true, false, true, true);
    g.active = true;
    g.start_global_operation("SMMU_NSGATS1UW", 9, 0x6000, false, false, false, false);
    EXPECT_EQ(e.global_in_progress.events,
              (events_t{{"1", "9", "New ATS SMMU_NSGATS1UW : VA:0000000000006000, existing incomplete ATS is "
                                   "SMMU_GATS12PR-VA:0000000000005000"}}));
    EXPECT_EQ(g.context_id, 2u);
    EXPECT_TRUE(g.is_s12);
    EXPECT_TRUE(g.unpredictable);

    // Unheard, the rule still marks the record.
    ats_t quiet;
    operation_t& q = *quiet.context_bank_operation(0);
    q.active = true;
    q.start_cb_operation("SMMU_CBn_ATS1PR", 0x1000, false, true, true);
    EXPECT_TRUE(q.unpredictable);
    EXPECT_EQ(q.va, 0u);
}

TEST(SMMUv2Ats, APollOfAnActiveRecordLaunchesOneDrawInTen) {
    engine_t e;
    operation_t& r = e.cb(6);
    launcher_t launcher;
    launcher.expected = &r;
    e.ats->set_launch_ats_if(&launcher);
    const uint64_t before = e.ats->generator_state();
    // Idle, or a debug poll: the ACTIVE bit without a draw.
    EXPECT_FALSE(r.maybe_fire_random_hook(false));
    EXPECT_FALSE(r.maybe_fire_random_hook(true));
    r.active = true;
    EXPECT_TRUE(r.maybe_fire_random_hook(true));
    EXPECT_EQ(e.ats->generator_state(), before);
    EXPECT_TRUE(launcher.calls.empty());

    // Each poll draws once; a draw of 90 or more modulo 100 launches. The third launch ends the
    // operation, and that poll already reads ACTIVE clear.
    r.unpredictable = true;
    launcher.retire_on = 3;
    reference_rand48_t ref(before);
    unsigned launches = 0;
    int polls = 0;
    for (; polls < 1000 && launches < 3; ++polls) {
        const bool launch = ref.draw() % 100 >= 90;
        launches += launch;
        const bool active = r.maybe_fire_random_hook(false);
        ASSERT_EQ(launcher.calls.size(), launches) << "poll " << polls;
        EXPECT_EQ(active, launches < 3) << "poll " << polls;
    }
    ASSERT_EQ(launches, 3u);
    EXPECT_GT(polls, 3) << "most polls do not launch";
    EXPECT_EQ(launcher.calls, (std::vector<bool>{true, true, true}));
    // Retiring drew the record's new seed.
    EXPECT_EQ(r.seed, (uint64_t(ref.draw()) << 16) | 0x330E);
    EXPECT_EQ(e.ats->generator_state(), ref.state());
    EXPECT_FALSE(r.maybe_fire_random_hook(false));
    EXPECT_EQ(e.ats->generator_state(), ref.state());

    // Without a launch interface an active poll still draws and stays active.
    e.ats->set_launch_ats_if(nullptr);
    r.active = true;
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(r.maybe_fire_random_hook(false));
    EXPECT_NE(e.ats->generator_state(), ref.state());
}

// Driven as the model drives it, no record ever becomes active: the in-progress sources and
// the start source are registered with their fields and never produce a record.
TEST(SMMUv2Ats, NoRecordBecomesActiveSoTheInProgressAndStartedSourcesStaySilent) {
    engine_t e;
    launcher_t launcher;
    e.ats->set_launch_ats_if(&launcher);
    for (int round = 0; round < 2; ++round) {
        for (unsigned n : {0u, 1u, 127u}) {
            e.cb(n).start_cb_operation("SMMU_CBn_ATS1PW", 0x1000 * n, false, true, false);
            e.cb(n).start_cb_operation("SMMU_CBn_ATS1UR", 0x2000 * n, false, false, true);
            EXPECT_FALSE(e.cb(n).maybe_fire_random_hook(false));
            EXPECT_FALSE(e.cb(n).maybe_fire_random_hook(true));
        }
        for (bool ns : {false, true}) {
            operation_t& g = e.ats->global_operation(ns);
            g.start_global_operation("SMMU_GATS12UR", 4, 0x3000, true, false, false, true);
            g.start_global_operation("SMMU_GATS1PW", 5, 0x4000, false, false, true, false);
            EXPECT_FALSE(g.maybe_fire_random_hook(false));
        }
        e.ats->reset();
    }
    EXPECT_EQ(e.cb_queued.events.size(), 12u);
    EXPECT_EQ(e.global_queued.events.size(), 8u);
    EXPECT_TRUE(e.cb_in_progress.events.empty());
    EXPECT_TRUE(e.global_in_progress.events.empty());
    EXPECT_TRUE(e.started.events.empty());
    EXPECT_TRUE(launcher.calls.empty());

    // Listed in registration order with their fields.
    EXPECT_EQ(e.trace.getNumOfTraceSources(), 9u);
    const struct {
        const char* name;
        uint32_t fields;
    } listed[] = {
        {"ats_cb_operation_received_while_ats_in_progress", 2},
        {"ats_global_operation_received_while_ats_in_progress", 3},
        {"ats_op_started", 7},
    };
    for (const auto& l : listed) {
        RZO::v1::TraceSource* s = e.trace.getTraceSourceByName(l.name);
        ASSERT_NE(s, nullptr) << l.name;
        EXPECT_EQ(s->getNumFields(), l.fields) << l.name;
    }
    // The two queued sources share one description, as do the two doesnt-exist sources.
    EXPECT_STREQ(e.ats->ats_cb_operation_queued.getDescription(), e.ats->ats_global_operation_queued.getDescription());
    EXPECT_STREQ(e.ats->ats_cb_operation_doesnt_exist.getDescription(),
                 e.ats->ats_global_operation_doesnt_exist.getDescription());
}

// While deferral is on, a start inside an attempt is a record of the attempt's store, fired with
// its held values when the store delivers; a replay of the attempt fires nothing again.
TEST(SMMUv2Ats, QueuedReportsOfAnAttemptReachSubscribersAtItsDelivery) {
    engine_t e;
    e.allocator.deferral_enabled = true;
    SMMU::per_trace_allocator_t store;
    for (int attempt = 0; attempt < 2; ++attempt) {
        e.allocator.store = &store;
        e.cb(8).start_cb_operation("SMMU_CBn_ATS1PR", 0x8000, false, true, true);
        e.ats->global_operation(false).start_global_operation("SMMU_SGATS12UW", 8, 0x9000, true, false, false,
                                                              false);
        EXPECT_EQ(e.cb_queued.events.size(), attempt == 0 ? 0u : 1u) << "held until the delivery";
        e.allocator.store = nullptr;
        store.deliver();
        EXPECT_EQ(e.cb_queued.events, (events_t{{"8", "32768", "0", "1", "1"}}));
        EXPECT_EQ(e.global_queued.events, (events_t{{"0", "8", "36864", "1", "0", "0", "0"}}));
    }
    // The world is a field of two named values.
    const RZO::v1::EventFieldType* world = e.ats->ats_global_operation_queued.getField(0);
    ASSERT_EQ(world->getNumEnumValues(), 2u);
    EXPECT_STREQ(world->getEnumValue(0).name, "s");
    EXPECT_STREQ(world->getEnumValue(1).name, "ns");
}

} // namespace
