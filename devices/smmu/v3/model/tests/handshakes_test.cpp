// The SMMUEN and Update handshakes through the model's register port: software writes, the
// acknowledge follows once the decisions taken under the old value are released. A test
// condition holds decisions the way a translation in flight does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "event_listener.h"
#include "mfw/component_trace.h"
#include "smmu/conditions.h"
#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/control_registers.h"
#include "smmuv3/handshakes.h"
#include "vqm/environment.h"

using namespace smmuv3;
using namespace smmuv3::v3;

namespace {

using streams_t = SMMU::recorded_streams_t;

// The queues' stand-in: records what it is told; the event queue acknowledges its enable. Its
// pointers are the register file's stand-in's.
struct queues_t : queue_controls_if, queue_stand_in_t {
    // Calls land here in the order they arrive, so one comparison checks both which queue was told
    // and in what order.
    std::vector<std::string> calls;
    // Not owned. SetUp() points it at the current model; while it is null, an event queue enable
    // is recorded but not acknowledged.
    smmuv3_arch_model_t* model = nullptr;
    // Records only and acknowledges nothing, which is why a cleared CMDQEN stays visible in
    // SMMU_CR0ACK in the tests.
    void cmdq_control(bool ns, bool e2h, bool s_e2h, bool enable) override {
        calls.push_back(std::string(ns ? "ns" : "s") + " cmdq e2h:" + std::to_string(e2h) +
                        " s_e2h:" + std::to_string(s_e2h) + " en:" + std::to_string(enable));
    }
    void eventq_enable(bool ns, bool enable) override {
        calls.push_back(std::string(ns ? "ns" : "s") + " eventq en:" + std::to_string(enable));
        // The acknowledge comes from inside the enable call, so EVENTQEN already shows in the
        // acknowledge register when the write returns. Index 1 is the Non-secure side, 0 the
        // Secure one.
        if (model)
            model->set_eventq_enable_ack(ns ? 1 : 0, enable);
    }
    void cmdq_stall_model(uint32_t m) override { calls.push_back("stall_model:" + std::to_string(m)); }
    void cmdq_cerror_acknowledged(bool ns) override { calls.push_back(std::string(ns ? "ns" : "s") + " cerror ack"); }
};

// Keeps the names in registration order, which the tests on published sources compare by position.
struct sink_t : trace_source_sink_if {
    std::vector<std::string> names;
    void add_source(mfw::EventSourceBase* s) override { names.push_back(s->getName()); }
};

// SMMUv3.0 with both stages, a Secure side, MSIs, VMW and ATS.
smmuv3_arch_features_if features() {
    // The base configuration that tests adjust before build(). COHACC (bit 4 of IDR0) and PRI (bit
    // 16) are left clear, so tests that need coherent access or a PRI queue set them themselves;
    // those on the MPAM registers raise SMMU_AIDR to 1.
    smmuv3_arch_features_if f;
    f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24) | (1u << 17) | (1u << 10);
    f.SMMU_IDR1 = (8u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
    f.SMMU_IDR5 = 5 | (1u << 4);
    f.SMMU_S_IDR0 = 1u << 24;
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_AIDR = 0x0;
    return f;
}

struct Handshakes : ::testing::Test {
    // The streams and queues are declared before the model, which holds pointers to them. Members
    // are destroyed in reverse order, so both are still there while the model goes away.
    streams_t streams;
    queues_t queues;
    std::unique_ptr<smmuv3_arch_model_t> model;
    std::unique_ptr<mfw::ComponentTrace> trace;  // goes before the model whose sources it lists
    sink_t sink;

    // Runs before each test, and table-driven tests call it again for each row to get a fresh
    // model. It must therefore also take down what an earlier call left, and references taken from
    // model->control() do not survive it.
    void SetUp() override {
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        // Must come before the new model is assigned: that assignment destroys the old model, and
        // the old trace set still lists its sources.
        trace.reset();
        sink.names.clear();
        queues.calls.clear();
        model = create_smmuv3_arch_model();
        trace.reset(new mfw::ComponentTrace("SMMUv3", ""));
        model->set_streams(&streams);
        model->control().set_queue_controls(&queues);
        model->registers().set_queue_pointers(&queues);
        // On a repeated call the old pointer names the model just destroyed. It is replaced before
        // build() resets the new model, because a reset can reach the queue controls.
        queues.model = model.get();
    }
    // Configures, resets, then registers the sources. Listeners are attached after this returns,
    // so they hear nothing of this first reset. A failed assertion leaves only this function; the
    // test body goes on.
    void build(const smmuv3_arch_features_if& f = features()) {
        ASSERT_TRUE(model->configure_from_features(f)) << streams.error.str();
        model->reset();
        model->register_trace_sources(trace.get(), &sink);
    }
    // One 32-bit register access through the bank. A write also returns the word it sent, a read
    // the word it got. The status is handed out only when the caller passes a place for it.
    uint32_t access(uint32_t offset, bool write, uint64_t value = 0, bool non_secure = true,
                    access_status_t* status = nullptr) {
        // Zeroed and larger than the access: only the first four bytes count. The record points
        // into this buffer and the transaction points to the record and the attributes, so all of
        // them have to live until the access is over.
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, non_secure);
        access_status_t st = access_status_t::accepted;
        uint32_t results = 0;
        if (write) {
            pv::WriteTransaction tx(offset, &rec, &at);
            // The access runs as one operation of the model. Whatever completes inside it, such as
            // an acknowledge with nothing outstanding, is visible once access() returns.
            model->run_operation([&] { model->registers().bank().write(1, tx, &st, &results); });
        } else {
            pv::ReadTransaction tx(offset, &rec, &at);
            model->run_operation([&] { model->registers().bank().read(1, tx, &st, &results); });
        }
        if (status)
            *status = st;
        uint32_t v;
        std::memcpy(&v, buf, 4);
        return v;
    }
    // Drops the status, so a test that cares whether a read was refused has to call access()
    // itself.
    uint32_t read(uint32_t offset, bool ns = true) { return access(offset, false, 0, ns); }
    access_status_t write(uint32_t offset, uint32_t v, bool ns = true) {
        // Needs no initial value, since access() stores a status whenever it is given a pointer.
        access_status_t st;
        access(offset, true, v, ns, &st);
        return st;
    }
    static std::vector<std::string> ev(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }
};

using events_t = std::vector<std::vector<std::string>>;

TEST_F(Handshakes, SmmuenIsAcknowledgedOnceTheOldDecisionsAreReleased) {
    // When the decision under the old value goes away: never taken, gone before the write, still
    // held after it, or held across a reset.
    enum step_t { none, released, hold, reset_between };
    const struct {
        const char* what;
        step_t step;
        uint32_t ack_after_write;
        // Each event is the old value and a flag for being last. A release after a reset reports
        // {"0", "0"}, because the reset has already dropped that set from the count.
        events_t old_sets;  // after the release
        events_t updates;
    } rows[] = {
        {"no decision taken", none, 1, {}, {{"1"}}},
        // The revoke completes at once and the update reports again: each acknowledge is heard.
        {"a decision taken and released before", released, 1, {{"0", "1"}}, {{"1"}, {"1"}}},
        {"decisions held", hold, 0, {{"0", "1"}}, {{"1"}}},
        {"a reset before the release", reset_between, 0, {{"0", "0"}}, {{"1"}}},
    };
    for (const auto& r : rows) {
        SetUp();
        build();
        // Fetched again for each row because SetUp() has replaced the model. The listeners and the
        // conditions are local to the iteration too, so they end before the next model change.
        generic_smmuen_t& p = model->control().smmuen(true);
        Listener w, u, o;
        w.listen(p.write_trace);
        u.listen(p.update_trace);
        o.listen(p.old_set_trace);
        SMMU::conditions_t translation;
        if (r.step != none)
            translation.add(p.get_condition());
        if (r.step == released)
            translation.clear();
        EXPECT_EQ(write(0x20, 1), access_status_t::accepted);
        EXPECT_EQ(read(0x20), 1u) << r.what << ": the new value is what decisions see";
        EXPECT_EQ(read(0x24) & 1, r.ack_after_write) << r.what;
        EXPECT_EQ(w.events, events_t({{"0", "1"}})) << r.what;
        if (r.step == reset_between)
            model->reset();
        // Splits the updates into those up to this point and those caused by the release below.
        // The held row must have none before and one after; in the other rows the order is the
        // reverse.
        const events_t before = u.events;
        u.events.clear();
        translation.clear();
        EXPECT_EQ(o.events, r.old_sets) << r.what;
        if (r.step == none || r.step == released) {
            EXPECT_EQ(before, r.updates) << r.what << ": within the write";
            EXPECT_TRUE(u.events.empty()) << r.what;
        } else if (r.step == reset_between) {
            EXPECT_EQ(before, r.updates) << r.what << ": the reset acknowledges the pending change";
            EXPECT_TRUE(u.events.empty()) << r.what << ": the late release acknowledges nothing";
        } else {
            EXPECT_TRUE(before.empty()) << r.what;
            EXPECT_EQ(u.events, r.updates) << r.what;
        }
        // With a decision held, the acknowledge goes from 0 to 1 at the release. After a reset it
        // stays 0, for the release then belongs to a write the reset has wiped out.
        EXPECT_EQ(read(0x24) & 1, r.step == reset_between ? 0u : 1u) << r.what;
        EXPECT_EQ(p.outstanding_sets(), 0u) << r.what;
    }
}

// Every reset acknowledges each pair: the update source carries the SMMUEN value the pair held,
// also when nothing was pending, and SMMU_CR0ACK reads 0 afterwards.
TEST_F(Handshakes, EveryResetAcknowledgesThePair) {
    const struct {
        const char* what;
        uint32_t cr0;  // written before the reset, nothing holding decisions
        events_t updates;
    } rows[] = {
        {"disabled", 0, {{"0"}}},
        {"enabled and acknowledged", 1, {{"1"}}},
    };
    for (const auto& r : rows) {
        SetUp();
        build();
        write(0x20, r.cr0);
        EXPECT_EQ(read(0x24) & 1, r.cr0) << r.what;
        // Attached after the write, so the lists hold the events of the reset alone.
        Listener ns, s, o;
        ns.listen(model->control().smmuen(true).update_trace);
        s.listen(model->control().smmuen(false).update_trace);
        o.listen(model->control().smmuen(true).old_set_trace);
        model->reset();
        EXPECT_EQ(ns.events, r.updates) << r.what;
        // The Secure pair was never written, so it reports 0 even in the row where the Non-secure
        // pair reports 1.
        EXPECT_EQ(s.events, events_t({{"0"}})) << r.what << ": the Secure pair too";
        EXPECT_TRUE(o.events.empty()) << r.what;
        EXPECT_EQ(read(0x20), 0u) << r.what;
        EXPECT_EQ(read(0x24) & 1, 0u) << r.what;
    }
}

TEST_F(Handshakes, AClearBeforeTheAcknowledgeIsHeld) {
    build();
    generic_smmuen_t& p = model->control().smmuen(true);
    Listener w;
    w.listen(p.write_trace);
    SMMU::conditions_t translation;
    // Held under SMMUEN = 0, so the enable that follows stays unacknowledged and the register pair
    // is out of step when the clear arrives.
    translation.add(p.get_condition());
    write(0x20, 1);
    // The write as a whole is accepted although SMMUEN does not change; software learns that its
    // clear was dropped only by reading the register back.
    EXPECT_EQ(write(0x20, 0), access_status_t::accepted) << "the other bits are written";
    EXPECT_EQ(read(0x20), 1u) << "Preserved because of un-ACKed changes";
    EXPECT_EQ(w.events.size(), 1u);
    translation.clear();
    EXPECT_EQ(read(0x24) & 1, 1u);
    // The same write now takes effect, since the pair agrees again. With no decision taken under
    // the enabled value, its acknowledge falls within the write.
    write(0x20, 0);
    EXPECT_EQ(read(0x20), 0u);
    EXPECT_EQ(read(0x24) & 1, 0u) << "nothing depended on the enabled value";
    EXPECT_EQ(w.events, events_t({{"0", "1"}, {"1", "0"}}));
    // A write that keeps SMMUEN fires nothing on the write source.
    write(0x20, 4);
    EXPECT_EQ(w.events.size(), 2u);
}

TEST_F(Handshakes, TheSecurePairActsAlone) {
    build();
    Listener ns, s;
    ns.listen(model->control().smmuen(true).update_trace);
    s.listen(model->control().smmuen(false).update_trace);
    // Secure registers sit 0x8000 above their Non-secure counterparts and are written with the
    // Non-secure attribute off.
    write(0x8020, 1, false);
    EXPECT_EQ(read(0x8024, false) & 1, 1u);
    EXPECT_EQ(read(0x24) & 1, 0u);
    EXPECT_TRUE(ns.events.empty());
    EXPECT_EQ(s.events, events_t({{"1"}}));
}

TEST_F(Handshakes, Cr0ApplyStepsReachTheQueuesAndTheAcknowledge) {
    build();
    // Drops the calls made while the model was configured and reset, so the list holds those of
    // the next write only.
    queues.calls.clear();
    // Bits 8:6 are VMW, bit 4 ATSCHK, bit 3 CMDQEN and bit 2 EVENTQEN, 0x15C in all. SMMUEN stays
    // 0, so none of this passes through its handshake.
    write(0x20, (5u << 6) | (1u << 4) | (1u << 3) | (1u << 2));
    EXPECT_EQ(queues.calls, ev({"ns cmdq e2h:0 s_e2h:0 en:1", "ns eventq en:1"}));
    // VMW, ATSCHK and CMDQEN follow at once; EVENTQEN as the event queue acknowledges it.
    EXPECT_EQ(read(0x24), (5u << 6) | (1u << 4) | (1u << 3) | (1u << 2));
    queues.calls.clear();
    write(0x20, 0);
    EXPECT_EQ(read(0x24), 1u << 3) << "a cleared CMDQEN is the command queue's to acknowledge";
    EXPECT_EQ(queues.calls, ev({"ns cmdq e2h:0 s_e2h:0 en:0", "ns eventq en:0"}));
}

TEST_F(Handshakes, NsstalldChangesTheNonSecureStallModel) {
    const struct {
        const char* what;
        // Written to the stall model fields of both SMMU_IDR0 and SMMU_S_IDR0, so that the two
        // sides agree before NSSTALLD comes into play.
        uint32_t s_stall_model;
        bool secure_impl;
        // Only a configured value of 0 can move: setting NSSTALLD makes SMMU_IDR0 show 1, and
        // clearing it brings 0 back. A configured 1 stays 1 throughout.
        uint32_t idr0_stall_with_nsstalld;
        uint32_t ack;
        bool told;  // the command queue hears the new stall model
    } rows[] = {
        {"stall model 0b00", 0, true, 1, 1u << 9, true},
        {"Secure side fixes the stall model", 1, true, 1, 0, false},
        {"no Secure side", 0, false, 0, 0, false},
    };
    for (const auto& r : rows) {
        SetUp();
        smmuv3_arch_features_if f = features();
        // Clears both bits of the field before inserting the row's value, because features()
        // already has the lower one set.
        f.SMMU_IDR0 = (f.SMMU_IDR0 & ~(3u << 24)) | (r.s_stall_model << 24);
        if (r.s_stall_model == 0)
            f.SMMU_IDR5 |= 1u << 16;  // STALL_MAX
        f.SMMU_S_IDR0 = r.s_stall_model << 24;
        f.SMMU_S_IDR1 = r.secure_impl ? 1u << 31 : 0;
        build(f);
        queues.calls.clear();
        write(0x8020, 1u << 9, false);
        EXPECT_EQ((read(0x0) >> 24) & 3, r.idr0_stall_with_nsstalld) << r.what;
        // Read from the register file instead of the bus, so that the row without a Secure side
        // can be checked in the same way.
        EXPECT_EQ(model->registers().get(kSMMU_S_CR0ACK) & (1u << 9), r.ack) << r.what;
        if (r.told) {
            // back() needs at least one recorded call; the row's flag keeps rows that expect no
            // such call away from it.
            EXPECT_EQ(queues.calls.back(), "stall_model:1") << r.what;
        }
        write(0x8020, 0, false);
        EXPECT_EQ((read(0x0) >> 24) & 3, r.s_stall_model) << r.what << ": the configured value again";
        for (const std::string& c : queues.calls)
            EXPECT_TRUE(c.find("stall_model:") == std::string::npos || r.told) << r.what;
    }
}

TEST_F(Handshakes, TwelveOfTheTwentyFourSourcesArePublished) {
    build();
    const std::vector<std::string> published = {
        "SMMU_CR0_SMMUEN_write",   "SMMU_CR0ACK_SMMUEN_update",   "SMMU_CR0_SMMUEN_old_set_complete",
        "SMMU_S_CR0_SMMUEN_write", "SMMU_S_CR0ACK_SMMUEN_update", "SMMU_S_CR0_SMMUEN_old_set_complete",
        "SMMU_GBPA_write",         "SMMU_GBPA_update",            "SMMU_GBPA_old_set_complete",
        "SMMU_S_GBPA_write",       "SMMU_S_GBPA_update",          "SMMU_S_GBPA_old_set_complete"};
    // The position of the group depends on how many sources come before it, so the test looks for
    // its first name and compares from there.
    std::size_t first = 0;
    while (first < sink.names.size() && sink.names[first] != published[0])
        ++first;
    // Strictly less, because the name one place after the group is read too and must exist.
    ASSERT_LT(first + published.size(), sink.names.size());
    EXPECT_EQ(std::vector<std::string>(sink.names.begin() + first, sink.names.begin() + first + 12), published);
    EXPECT_EQ(sink.names[first + 12], "sev") << "right after the register tracer's sources";
    for (const auto& n : sink.names)
        EXPECT_EQ(n.find("MPAM"), std::string::npos) << n << " is built but not published";
    // An unpublished manager still has its named sources and can be listened to directly; it is
    // only missing from the list handed to the listener.
    reg_with_Update_base_t& gmpam = model->control().update_reg(control_registers_t::s_gbpmpam);
    EXPECT_STREQ(gmpam.old_set_trace.getName(), "SMMU_S_GBPMPAM_old_set_complete");
    EXPECT_EQ(std::string(gmpam.update_trace.getDescription()), "The Update flag to SMMU_S_GBPMPAM was lowered.\n");
    generic_smmuen_t& s = model->control().smmuen(false);
    EXPECT_EQ(std::string(s.update_trace.getDescription()), "The acknowledge to SMMU_S_CR0.SMMUEN was performed.\n");
    EXPECT_EQ(std::string(s.old_set_trace.getDescription()),
              "A set of transactions associated with the old value of SMMU_S_CR0.SMMUEN completed.\n");
    EXPECT_EQ(s.old_set_trace.getNumFields(), 2u);
}

TEST_F(Handshakes, GbpaUpdateIsLoweredOnceTheOldDecisionsAreReleased) {
    build();
    reg_with_Update_base_t& g = model->control().update_reg(control_registers_t::gbpa);
    Listener w, u, o;
    w.listen(g.write_trace);
    u.listen(g.update_trace);
    o.listen(g.old_set_trace);
    const uint32_t abort = 1u << 20, update = 1u << 31;

    // Nothing depends on the old value: lowered within the write.
    EXPECT_EQ(write(0x44, update | abort), access_status_t::accepted);
    EXPECT_EQ(read(0x44), abort);
    const std::string a = std::to_string(abort), ua = std::to_string(update | abort);
    // In numbers: 0 to 2148532224, which is 0x80100000, then to 1048576, which is 0x100000. The
    // update source fires only for the second change and carries the value after it.
    EXPECT_EQ(w.events, events_t({{"0", ua}, {ua, a}})) << "the lowering is a change too";
    EXPECT_EQ(u.events, events_t({{a}}));
    EXPECT_TRUE(o.events.empty());

    // Decisions held: Update stays until they are gone; a write meanwhile is refused.
    w.events.clear();
    u.events.clear();
    SMMU::conditions_t translation;
    // This decision is taken under ABORT = 1, so it is that value the completed old set reports
    // after the release.
    translation.add(g.get_condition());
    write(0x44, update);
    EXPECT_EQ(read(0x44), update);
    // Unlike SMMUEN, where the write is accepted and the one field preserved, this register
    // refuses the whole write while Update is 1, and its ABORT and other fields stay as they were.
    EXPECT_EQ(write(0x44, update | 5), access_status_t::refused) << "SMMU_GBPA.Update == 1";
    EXPECT_EQ(read(0x44), update);
    EXPECT_TRUE(u.events.empty());
    translation.clear();
    EXPECT_EQ(read(0x44), 0u);
    EXPECT_EQ(o.events, events_t({{a, "1"}}));
    EXPECT_EQ(u.events, events_t({{"0"}}));
    // An acknowledge with nothing to lower fires no update.
    write(0x44, abort);
    EXPECT_EQ(u.events.size(), 1u);
}

TEST_F(Handshakes, OldSetsAreLastWhileOldSetsAreOutstanding) {
    build();
    reg_with_Update_base_t& g = model->control().update_reg(control_registers_t::gbpa);
    Listener o;
    o.listen(g.old_set_trace);
    SMMU::conditions_t first, second;
    // Two writes, each with a decision taken just before it, leave two old sets: one under 0, one
    // under 1048576. Each condition belongs to the value in force when it was added.
    first.add(g.get_condition());
    write(0x44, 1u << 20);  // Update 0: stored, an old set all the same
    second.add(g.get_condition());
    write(0x44, 0);
    EXPECT_EQ(g.outstanding_sets(), 2u);
    // Releases the older set while the newer one is still counted; it is reported as last
    // nonetheless, so the flag does not mean that no other set remains.
    first.clear();
    second.clear();
    // Each set reports while it is still counted: both are last.
    EXPECT_EQ(o.events, events_t({{"0", "1"}, {std::to_string(1u << 20), "1"}}));
    // Reported with nothing outstanding, a set is not the last one; SMMUEN's likewise.
    g.old_set_complete(7);
    EXPECT_EQ(o.events.back(), std::vector<std::string>({"7", "0"}));
    generic_smmuen_t& s = model->control().smmuen(true);
    Listener so;
    so.listen(s.old_set_trace);
    s.old_set_complete(1);
    EXPECT_EQ(so.events, events_t({{"1", "0"}}));
    // A set handed out before a reset that completes while a later update waits on its own set
    // is last too.
    SMMU::conditions_t before_reset, after_reset;
    // Taken under the value before the reset. The reset drops its set from the count but cannot
    // recall the condition, so its completion still arrives.
    before_reset.add(g.get_condition());
    model->reset();
    after_reset.add(g.get_condition());
    write(0x44, 0x80000000u);
    // The one counted set is that of after_reset. The older release finds a count of 1 and so
    // reports itself as last, though it is not the set being counted.
    ASSERT_EQ(g.outstanding_sets(), 1u);
    o.events.clear();
    before_reset.clear();
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(o.events[0][1], "1");
    after_reset.clear();
}

TEST_F(Handshakes, AWriteLeavingUpdateClearIsWarnedOf) {
    build();
    Listener c;
    c.listen(model->commentary());
    // Empties the stream so that warnings from configuring the model cannot mix with the text
    // compared below.
    streams.warning.str("");
    write(0x44, 1u << 20);
    EXPECT_EQ(streams.warning.str(),
              "A write to SMMU_GBPA occurred setting it to:-\n    SMMU_GBPA:[ Update:0 ABORT:1 instcfg_use_trans "
              "privcfg_use_trans v3shcfg_nsh ALLOCCFG:0 MTCFG:0 memattr_so ]\nbut the write should have set "
              "Update to 1.\nThe result is UNPREDICTABLE.\n");
    EXPECT_TRUE(c.events.empty()) << "suspect programming is a warning, not commentary";
    streams.warning.str("");
    // Correct programming: Update is set by software and lowered by the model. The lowering leaves
    // a value with Update clear, the very pattern that is warned of in a software write, so the
    // manager has to tell the two apart.
    write(0x44, 1u << 31);
    EXPECT_EQ(streams.warning.str(), "") << "the model's own lowering is never explained";
    streams.warnings = false;
    write(0x44, 1u << 20 | 1);
    EXPECT_EQ(streams.warning.str(), "") << "nothing while the warning stream is off";
}

// The change hook under its own name takes the storage's packed change; the warning is held back
// while suppress_update_warning is set and is written only where the register has its
// warning_streams. The condition printer shows the value a condition holds, else the current one.
TEST_F(Handshakes, TheUpdateRegistersChangeHookFlagAndConditionPrinter) {
    build();
    reg_with_Update_base_t& g = model->control().update_reg(control_registers_t::gbpa);
    // An assertion, because the rows below take this pointer away and put it back; starting from
    // null would make the warned row meaningless.
    ASSERT_NE(g.warning_streams, nullptr) << "the bypass attributes explain suspect writes";
    EXPECT_FALSE(g.suppress_update_warning);
    Listener w;
    w.listen(g.write_trace);
    // The old value sits in the low half and the new one in the high half: 0x0010000000000000
    // reads as a change from 0 to 0x100000.
    const uint64_t packed = uint64_t(1u << 20) << 32;  // 0 -> ABORT with Update clear
    const struct {
        bool suppress, streams;
        bool warned;
    } rows[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const auto& r : rows) {
        streams.warning.str("");
        w.events.clear();
        // Kept so that the null set for a row lasts for one call only and the next row, and the
        // model, find the register's own streams again.
        warnings_if* kept = g.warning_streams;
        g.suppress_update_warning = r.suppress;
        if (!r.streams)
            g.warning_streams = nullptr;
        // Runs the hook alone. The stored register is not touched and stays 0, which is why the
        // current value printed at the end shows ABORT:0.
        g.data_changed(packed);
        g.warning_streams = kept;
        g.suppress_update_warning = false;
        // The write source fires in each row: holding back the warning must not silence the trace.
        EXPECT_EQ(w.events, events_t({{"0", std::to_string(1u << 20)}})) << r.suppress << r.streams;
        EXPECT_EQ(streams.warning.str().rfind("A write to SMMU_GBPA occurred setting it to:-\n", 0) == 0, r.warned)
            << r.suppress << r.streams << streams.warning.str();
    }
    std::ostringstream held, current;
    g.print_condition_value(held, true, 1u << 20);
    EXPECT_EQ(held.str(), "SMMU_GBPA:[ Update:0 ABORT:1 instcfg_use_trans privcfg_use_trans v3shcfg_nsh ALLOCCFG:0 "
                          "MTCFG:0 memattr_so ]");
    // The flag is false, so the value passed along is ignored even though it has ABORT set.
    g.print_condition_value(current, false, 1u << 20);
    EXPECT_EQ(current.str(), "SMMU_GBPA:[ Update:0 ABORT:0 instcfg_use_trans privcfg_use_trans v3shcfg_nsh ALLOCCFG:0 "
                             "MTCFG:0 memattr_so ]")
        << "without a held value, the register as it stands";
}

// The MPAM registers with an Update flag have no warning streams: a write that leaves Update
// clear is stored and acknowledged as the bypass attributes' is, and never explained.
TEST_F(Handshakes, AnMpamWriteLeavingUpdateClearIsNotWarnedOf) {
    smmuv3_arch_features_if f = features();
    f.SMMU_AIDR = 1;
    f.SMMU_IDR3 = (1u << 7) | (1u << 2) | (1u << 4);  // MPAM, HAD, XNX
    // Allows partition numbers up to 0x1FF, so the 0x105 written below fits and is stored in full.
    f.SMMU_MPAMIDR = 0x1FF;
    build(f);
    const struct {
        unsigned which;
        uint32_t offset;
    } rows[] = {{control_registers_t::gmpam, 0x138}, {control_registers_t::gbpmpam, 0x13C}};
    for (const auto& r : rows) {
        reg_with_Update_base_t& g = model->control().update_reg(r.which);
        EXPECT_EQ(g.warning_streams, nullptr) << r.offset;
        Listener w;
        w.listen(g.write_trace);
        streams.warning.str("");
        write(r.offset, 0x105);
        EXPECT_EQ(streams.warning.str(), "") << r.offset;
        // One change and not two: with Update clear in the written value there is no flag for the
        // manager to lower afterwards.
        EXPECT_EQ(w.events.size(), 1u) << r.offset << ": the write is heard all the same";
        EXPECT_EQ(read(r.offset) & 0xFFFF, 0x105u) << r.offset << ": stored as written";
    }
    // The bypass attributes still explain theirs.
    streams.warning.str("");
    // The same kind of write to SMMU_GBPA in the same model gives a text, so the silence above
    // comes from the registers and not from a disabled stream.
    write(0x44, 1u << 20);
    EXPECT_NE(streams.warning.str(), "");
}

TEST_F(Handshakes, ResetSetsTheUpdateFlagRegistersThroughTheirManagers) {
    smmuv3_arch_features_if f = features();
    f.SMMU_AIDR = 0x1;
    f.SMMU_IDR3 = (1u << 7) | (1u << 2) | (1u << 4);  // MPAM, HAD, XNX
    f.SMMU_MPAMIDR = 0xFF;
    // A reset value with Update set. It goes through the manager, which lowers the flag, so
    // 0x80100000 reads back as 0x100000.
    f.reset_value_of_SMMU_GBPA = 0x80100000u;
    build(f);
    streams.warning.str("");
    EXPECT_EQ(read(0x44), 0x100000u) << "Update clear after reset";
    // The MPAM registers: neither refused while Update is 1 nor explained.
    reg_with_Update_base_t& m = model->control().update_reg(control_registers_t::gmpam);
    SMMU::conditions_t translation;
    // Holds a decision under the reset value, so Update stays 1 across both writes below.
    translation.add(m.get_condition());
    EXPECT_EQ(write(0x138, 0x80000001u), access_status_t::accepted);
    EXPECT_EQ(write(0x138, 0x80000002u), access_status_t::accepted);
    EXPECT_EQ(read(0x138), 0x80000002u);
    // One set for two writes: no decision was taken under the first written value, so the second
    // write has no further set to wait for.
    EXPECT_EQ(m.outstanding_sets(), 1u);
    model->reset();
    EXPECT_EQ(read(0x138) >> 31, 0u) << "the reset cleared the flag";
    EXPECT_EQ(m.outstanding_sets(), 0u);
    // The late release belongs to a set the reset has dropped; it must neither raise nor lower the
    // flag again.
    translation.clear();
    EXPECT_EQ(read(0x138) >> 31, 0u);
    EXPECT_EQ(streams.warning.str().find("should have set Update"), std::string::npos) << streams.warning.str();
    EXPECT_EQ(read(0x44), 0x100000u);
}

// An MPAM register's Update completes inside the write when no decision holds its value: two
// changes on its write source, one lowering on its update source, under the register's own names.
TEST_F(Handshakes, MpamUpdateCompletesWithinTheWrite) {
    smmuv3_arch_features_if f = features();
    f.SMMU_AIDR = 1;
    f.SMMU_IDR3 = (1u << 7) | (1u << 2) | (1u << 4);  // MPAM, HAD, XNX
    f.SMMU_MPAMIDR = 0x1FF;                          // PARTID_MAX 0x1ff
    build(f);
    reg_with_Update_base_t& m = model->control().update_reg(control_registers_t::gmpam);
    EXPECT_STREQ(m.write_trace.getName(), "SMMU_GMPAM_write");
    EXPECT_STREQ(m.update_trace.getName(), "SMMU_GMPAM_update");
    EXPECT_STREQ(m.old_set_trace.getName(), "SMMU_GMPAM_old_set_complete");
    Listener w, u;
    w.listen(m.write_trace);
    u.listen(m.update_trace);
    EXPECT_EQ(write(0x138, 0x80000105u), access_status_t::accepted);
    EXPECT_EQ(read(0x138), 0x105u);
    // 2147483909 is 0x80000105 and 261 is 0x105: software's write first, then the model's lowering
    // of bit 31.
    EXPECT_EQ(w.events, events_t({{"0", "2147483909"}, {"2147483909", "261"}}));
    EXPECT_EQ(u.events, events_t({{"261"}}));
    w.events.clear();
    // Writes back what the register already holds, so old and new are equal and the storage
    // reports no change.
    EXPECT_EQ(write(0x138, 0x105u), access_status_t::accepted);
    EXPECT_TRUE(w.events.empty()) << "the value it holds: no change";
}

TEST_F(Handshakes, EnabledStateRechecksItsStreamTable) {
    build();
    // A format value the model calls reserved. It makes the check produce a warning, so the test
    // sees the text as well as the count.
    const uint32_t reserved_fmt = 2u << 16;
    const struct {
        const char* what;
        uint32_t offset, value;
        bool ns;
        bool warnings;
        // A running total, since all steps share one model. The check runs only when the written
        // side is enabled, the register value changes and the warning stream is on.
        uint64_t checks;
    } steps[] = {
        {"configuration while disabled", 0x88, reserved_fmt, true, true, 0},
        {"enable", 0x20, 1, true, true, 1},
        {"CR0 changes while enabled", 0x20, 5, true, true, 2},
        {"same value again", 0x20, 5, true, true, 2},
        {"the Secure base", 0x8080, 0x1000, false, true, 2},
        {"warning stream inactive", 0x20, 1, true, false, 2},
    };
    for (const auto& s : steps) {
        streams.warnings = s.warnings;
        write(s.offset, s.value, s.ns);
        EXPECT_EQ(model->control().stream_table_checks(), s.checks) << s.what;
    }
    EXPECT_NE(streams.warning.str().find("SMMU_STRTAB_BASE_CFG.FMT uses reserved value\n"), std::string::npos);
}

// Enabling a set whose table is larger than its StreamIDs can reach tells so, in one text for
// both sets.
TEST_F(Handshakes, EnablingATableBeyondTheStreamIdSizeTellsSoForEitherSet) {
    build();
    streams.warnings = true;
    const uint32_t cfg = 63 | (8u << 6) | (1u << 16); // two-level, LOG2SIZE 63
    for (bool ns : {true, false}) {
        SCOPED_TRACE(ns ? "Non-secure" : "Secure");
        streams.warning.str("");
        const uint32_t set = ns ? 0 : 0x8000;
        // The configuration goes in while the set is disabled, and the check runs at the enable
        // that follows. Its text is therefore looked for after both writes.
        write(set + 0x88, cfg, ns);
        write(set + 0x20, 1, ns);
        EXPECT_NE(streams.warning.str().find("Which as LOG2SIZE > SMMU_IDR2.SIDSIZE configures a table where some of "
                                             "the\nelements cannot be reached.  This is unusual.\n"),
                  std::string::npos)
            << streams.warning.str();
    }
}

TEST_F(Handshakes, GlobalErrorsReachTheCommandQueuesAndServiceFailureMode) {
    build();
    // The range below takes six names from the front of the list, so a shorter list has to stop
    // the test here.
    ASSERT_GE(sink.names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(sink.names.begin(), sink.names.begin() + 6),
              ev({"gerror_inverted", "gerrorn_acknowledge", "warning_gerrorn_bad_acknowledge", "s_gerror_inverted",
                  "s_gerrorn_acknowledge", "warning_s_gerrorn_bad_acknowledge"}))
        << "the global errors come first";
    queues.calls.clear();
    // Only an acknowledge of an error that is active reaches the command queue, so the error is
    // raised first. Writing 1 to the Secure acknowledge register then makes its bit 0 match, and
    // the Secure queue alone is told.
    model->registers().gerror(false).raise_CMDQ_ERR(0);
    write(0x8064, 1, false);
    EXPECT_EQ(queues.calls, ev({"s cerror ack"}));
    // Entering the mode sets bit 8 in the error registers of both worlds at once.
    model->enter_service_failure_mode();
    EXPECT_EQ(read(0x60) & 0x100, 0x100u);
    EXPECT_EQ(read(0x8060, false) & 0x100, 0x100u);
    // This would acknowledge an ordinary error. For bit 8 the write does not stick, so the error
    // remains active and the reset below is what ends it.
    write(0x64, 0x100);
    EXPECT_EQ(read(0x64) & 0x100, 0u) << "SFM_ERR stays active until reset";
    model->reset();
    EXPECT_EQ(read(0x60), 0u);
}

TEST_F(Handshakes, Cr1FieldsAreHeldWhileTheirUsersMayRun) {
    const struct {
        const char* what;
        uint32_t offset;  // SMMU_CR1 or SMMU_S_CR1
        uint32_t cr0, ack;
        // Bits 11:6 are the table fields, held by SMMUEN; bits 5:0 are the queue fields, held by
        // the queue enables. A set bit in either SMMU_CR0 or its acknowledge is enough. With
        // SMMUEN pending, 0xFFF over 0 therefore gives 0x03F; with a queue still enabled in the
        // acknowledge it gives 0xFC0.
        uint32_t start, written, after;
        const char* because;  // the ignored-bits warning, or none
    } rows[] = {
        {"all off", 0x28, 0, 0, 0, 0xFFF, 0xFFF, nullptr},
        {"SMMUEN not yet acknowledged", 0x28, 1, 0, 0, 0xFFF, 0x03F, "Preserved due to un-ACKed changes in SMMU_CR0"},
        {"CMDQEN disable not yet acknowledged", 0x28, 0, 8, 0, 0xFFF, 0xFC0,
         "Preserved due to un-ACKed changes in SMMU_CR0"},
        {"PRIQEN in the acknowledge alone", 0x28, 0, 2, 0, 0xFFF, 0xFC0, "Preserved due to un-ACKed changes in SMMU_CR0"},
        {"enabled with queues", 0x28, 0xF, 0xF, 0x555, 0xAAA, 0x555, "Preserved due to un-ACKed changes in SMMU_CR0"},
        {"kept fields written unchanged", 0x28, 1, 1, 0x555, 0x56A, 0x56A, nullptr},
        {"PRIQEN plays no part for the Secure side", 0x8028, 2, 2, 0, 0xFFF, 0xFFF, nullptr},
        {"Secure SMMUEN", 0x8028, 1, 1, 0, 0xFFF, 0x03F, "Preserved due to un-ACKed changes in SMMU_S_CR0"},
    };
    for (const auto& r : rows) {
        SetUp();
        build();
        Listener warnings;
        // The source is looked up by name among the register tracer's own sources, because the
        // fixture's sink keeps names and not the sources themselves.
        for (mfw::EventSourceBase* s : model->registers().tracer().sources())
            if (std::string(s->getName()) == "warning_reg_after_doesnt_match_written_value")
                warnings.listen(*s);
        const bool ns = r.offset < 0x8000;
        v3_register_bank_t& b = model->registers().bank();
        // Planting the three registers silently skips the handshakes, so states that last only a
        // moment in real use, such as SMMU_CR0 = 0 with an acknowledge of 8, can be set up
        // directly.
        b.storage(ns ? kSMMU_CR0 : kSMMU_S_CR0).set_silently(r.cr0);
        b.storage(ns ? kSMMU_CR0ACK : kSMMU_S_CR0ACK).set_silently(r.ack);
        b.storage(ns ? kSMMU_CR1 : kSMMU_S_CR1).set_silently(r.start);
        // Held fields do not make the write fail: it is accepted, and the rest of the register
        // takes the new value.
        EXPECT_EQ(write(r.offset, r.written, ns), access_status_t::accepted) << r.what;
        EXPECT_EQ(read(r.offset, ns), r.after) << r.what;
        std::string text;
        for (const auto& e : warnings.events)
            text += e.back();
        if (r.because) {
            EXPECT_NE(text.find(r.because), std::string::npos) << r.what << "\n" << text;
        } else {
            // The row that writes 0x56A over 0x555 leaves bits 11:6 at 0x15. The held fields are
            // unchanged, so nothing counts as ignored although SMMUEN is on.
            EXPECT_EQ(text.find("ignored"), std::string::npos) << r.what << "\n" << text;
        }
    }
}

TEST_F(Handshakes, Cr0AndCr1AttributeNotes) {
    const struct {
        const char* what;
        bool cohacc;
        // SMMU_CR1 values read as two-bit fields: 0x900 is outer shareable with a write-back outer
        // attribute, 0xC00 is inner shareable but wholly non-cacheable and so draws no note, and
        // 0x300 and 0x3 put the reserved value 3 into a cacheability field.
        uint32_t offset_cr1, cr1, offset_cr0, cr0;
        const char* note;  // none: nothing written
    } rows[] = {
        {"table shareability without coherent access", false, 0x28, 0x900, 0x20, 1,
         "SMMU_CR0.SMMUEN and SMMU_CR1.TABLE_SH is v3sh_osh but SMMU_IDR0.COHACC is false\n"
         "so the effective shareability for table walks is non-shared and TABLE_SH is ignored.\n"},
        {"with coherent access", true, 0x28, 0x900, 0x20, 1, nullptr},
        {"non-cacheable walks", false, 0x28, 0xC00, 0x20, 1, nullptr},
        {"queue shareability, PRIQEN alone", false, 0x28, 0x34, 0x20, 2,
         "SMMU_CR0 has queues enabled and SMMU_CR1.QUEUE_SH is v3sh_ish but SMMU_IDR0.COHACC is false\n"
         "so the effective shareability for queue accesses is non-shared and QUEUE_SH is ignored.\n"},
        {"Secure bit 1 is no queue", false, 0x8028, 0x34, 0x8020, 2, nullptr},
        {"reserved queue cacheability", true, 0x28, 0x3, 0x20, 8,
         "SMMU_CR0 has queues enabled and SMMU_CR1.QUEUE_* uses a reserved value(s):-\n      SMMU_CR0:[ VMW:0 "
         "ATSCHK:0 CMDQEN:1 EVENTQEN:0 PRIQEN:0 SMMUEN:0 ]\n      SMMU_CR1:[ TABLE_SH:v3sh_nsh TABLE_OC:tablequeue_nc "
         "TABLE_IC:tablequeue_nc QUEUE_SH:v3sh_nsh QUEUE_OC:tablequeue_nc QUEUE_IC:tablequeue_reserved_3 ]\n"},
        {"Secure reserved table value", true, 0x8028, 0x400, 0x8020, 1,
         "SMMU_S_CR0.SMMUEN and SMMU_S_CR1.TABLE_* uses a reserved value(s):-\n      SMMU_S_CR1:[ "},
        {"reserved table value", true, 0x28, 0x300, 0x20, 1,
         "SMMU_CR0.SMMUEN and SMMU_CR1.TABLE_* uses a reserved value(s):-\n      SMMU_CR1:[ TABLE_SH:v3sh_nsh "
         "TABLE_OC:tablequeue_reserved_3 TABLE_IC:tablequeue_nc QUEUE_SH:v3sh_nsh QUEUE_OC:tablequeue_nc "
         "QUEUE_IC:tablequeue_nc ]\n"},
        {"Secure table shareability", false, 0x8028, 0x900, 0x8020, 1,
         "SMMU_S_CR0.SMMUEN and SMMU_S_CR1.TABLE_SH is v3sh_osh but SMMU_IDR0.COHACC is false\n"
         "so the effective shareability for table walks is non-shared and TABLE_SH is ignored.\n"},
        {"Secure queue shareability", false, 0x8028, 0x34, 0x8020, 4,
         "SMMU_S_CR0 has queues enabled and SMMU_S_CR1.QUEUE_SH is v3sh_ish but SMMU_IDR0.COHACC is false\n"
         "so the effective shareability for queue accesses is non-shared and QUEUE_SH is ignored.\n"},
        {"Secure reserved queue value", true, 0x8028, 0x10, 0x8020, 8,
         "SMMU_S_CR0 has queues enabled and SMMU_S_CR1.QUEUE_* uses a reserved value(s):-\n      SMMU_S_CR0:[ "
         "NSSTALLD:0 VMW:0 SIF:0 CMDQEN:1 EVENTQEN:0 SMMUEN:0 ]\n      SMMU_S_CR1:[ "},
    };
    for (const auto& r : rows) {
        SetUp();
        smmuv3_arch_features_if f = features();
        // PRI has to be present, or the row that enables PRIQEN alone would have no queue to warn
        // about.
        f.SMMU_IDR0 |= (1u << 16) | (r.cohacc ? 1u << 4 : 0);  // PRI
        f.SMMU_IDR1 |= 8u << 11;                               // PRIQS
        build(f);
        // SMMU_CR1 goes first, while nothing is enabled. After the enable its fields would be held
        // and the row's value would not be stored.
        write(r.offset_cr1, r.cr1, r.offset_cr1 < 0x8000);
        // Keeps only what the enabling write says, so a note given for the SMMU_CR1 write cannot
        // satisfy the row.
        streams.warning.str("");
        write(r.offset_cr0, r.cr0, r.offset_cr0 < 0x8000);
        const std::string w = streams.warning.str();
        if (r.note) {
            EXPECT_NE(w.find(r.note), std::string::npos) << r.what << "\n" << w;
        } else {
            EXPECT_EQ(w.find("CR1."), std::string::npos) << r.what << "\n" << w;
        }
    }
    // Turning either world's SMMU on while SMMU_S_INIT's invalidate-all still runs.
    for (uint32_t cr0 : {0x20u, 0x8020u}) {
        SetUp();
        build();
        // Planted silently, so that INV_ALL reads 1 as if the invalidate were still running when
        // the enable arrives.
        model->registers().bank().storage(kSMMU_S_INIT).set_silently(1);
        streams.warning.str("");
        // The flag is in a Secure register, yet both enables must warn: the invalidate concerns
        // both worlds.
        write(cr0, 1, cr0 < 0x8000);
        const std::string name = cr0 < 0x8000 ? "SMMU_CR0" : "SMMU_S_CR0";
        EXPECT_NE(streams.warning.str().find(name + ".SMMUEN is high whilst SMMU_S_INIT.INV_ALL is high.\n"
                                                    "This is potentially a mistake, you should wait for the invalidate all\n"
                                                    "to have completed before turning on the SMMU.\n"),
                  std::string::npos)
            << streams.warning.str();
    }
}

TEST_F(Handshakes, QueueWalkAttributesFollowCr1AndTheBases) {
    build();
    Listener c;
    c.listen(model->commentary());
    // Joins the first field of each comment heard so far, one per line, and empties the list, so
    // that each call returns only what came since the last one.
    auto text = [&] {
        std::string t;
        for (const auto& e : c.events)
            t += e[0] + "\n";
        c.events.clear();
        return t;
    };
    control_registers_t& ctl = model->control();
    // A copy and not a reference, so the comparison after the write sets the old attributes
    // against the new ones.
    const pv::TransactionAttributes before = ctl.queue_attributes(control_registers_t::cmdq_ns);
    write(0x28, 0x35);  // QUEUE_SH ish, write-back inner and outer
    const std::string ns = text();
    EXPECT_EQ(ns.find("Attributes used for non-secure queue walks are:-\n    SMMU_CR1:[ TABLE_SH:v3sh_nsh "), 0u) << ns;
    EXPECT_NE(ns.find("QUEUE_SH:v3sh_ish QUEUE_OC:tablequeue_wb QUEUE_IC:tablequeue_wb ]\ngives:-\n    -> CMDQ        : "),
              std::string::npos)
        << ns;
    EXPECT_NE(ns.find("\n    -> EVENTQ      : "), std::string::npos);
    EXPECT_EQ(ns.find("-> PRIQ"), std::string::npos) << "no PRI queue";
    EXPECT_NE(ns.find("However, SMMU_IDR0.COHACC == 0 thus any cacheable transactions will be effectively non-shared.\n"),
              std::string::npos);
    EXPECT_NE(ctl.queue_attributes(control_registers_t::cmdq_ns), before);
    EXPECT_TRUE(ctl.queue_attributes(control_registers_t::cmdq_ns).isNonSecure());
    write(0x8028, 0x35, false);
    const std::string s = text();
    EXPECT_EQ(s.find("Attributes used for secure queue walks are:-\n    SMMU_S_CR1:[ "), 0u) << s;
    EXPECT_NE(s.find("\n    -> S_CMDQ      : "), std::string::npos);
    EXPECT_NE(s.find("\n    -> S_EVENTQ    : "), std::string::npos);
    EXPECT_FALSE(ctl.queue_attributes(control_registers_t::eventq_s).isNonSecure());
    // The event queue base's allocation hint counts; the PRI queue's base reports nothing.
    write(0xA4, 1u << 30);
    EXPECT_NE(text().find("-> EVENTQ"), std::string::npos);
    // The reset returns SMMU_CR1 and the bases to their reset values, and with them the
    // attributes, without any commentary.
    model->reset();
    EXPECT_EQ(text(), "") << "reset values are taken silently";
    // Each world's update on its own: asked to report, it explains its world's queues only.
    ctl.update_non_secure_queue_walk_attributes(true);
    const std::string again = text();
    EXPECT_EQ(again.find("Attributes used for non-secure queue walks are:-\n"), 0u) << again;
    EXPECT_EQ(again.find("S_CMDQ"), std::string::npos) << again;
    ctl.update_secure_queue_walk_attributes(true);
    EXPECT_EQ(text().find("Attributes used for secure queue walks are:-\n"), 0u);
    ctl.update_secure_queue_walk_attributes(false);
    ctl.update_non_secure_queue_walk_attributes(false);
    EXPECT_EQ(text(), "") << "without a report the attributes are only recomputed";
}

// SMMU_PRIQ_BASE is not one of the attributes' sources: a change of its WA hint is taken, with
// the rest of the non-secure queues, at the next change of SMMU_CR1 or a watched queue base.
TEST_F(Handshakes, PriQueueAttributesWaitForTheNextRecomputation) {
    smmuv3_arch_features_if f = features();
    f.SMMU_IDR0 |= 1u << 16;  // PRI
    f.SMMU_IDR1 |= 8u << 11;  // PRIQS
    build(f);
    Listener c;
    c.listen(model->commentary());
    control_registers_t& ctl = model->control();
    // Sets the attributes that the hint acts on. Its own report is cleared below, before the write
    // under test.
    write(0x28, 0x35);  // write-back queues, so the hint counts
    const pv::TransactionAttributes before = ctl.queue_attributes(control_registers_t::priq_ns);
    c.events.clear();
    write(0xC4, 1u << 30);  // SMMU_PRIQ_BASE.WA
    // The message reads front() of a list that should be empty. That is sound only because the
    // macro evaluates the streamed part after a failure, when the list has an element.
    EXPECT_TRUE(c.events.empty()) << c.events.front()[0];
    EXPECT_EQ(ctl.queue_attributes(control_registers_t::priq_ns), before);
    // The event queue's base is watched: its change recomputes all three, the PRI queue's hint too.
    write(0xA4, 1u << 30);
    const pv::TransactionAttributes hinted = ctl.queue_attributes(control_registers_t::priq_ns);
    EXPECT_NE(hinted, before);
    // Both queues now have the hint set and share the fields of SMMU_CR1, so their attributes must
    // be equal, which also lets one value serve for both lines of the report.
    EXPECT_EQ(hinted, ctl.queue_attributes(control_registers_t::eventq_ns));
    std::string report;
    for (const auto& e : c.events)
        report += e[0] + "\n";
    std::ostringstream lines;
    lines << "    -> EVENTQ      : " << hinted << "\n    -> PRIQ        : " << hinted << "\n";
    EXPECT_NE(report.find(lines.str()), std::string::npos) << report;
    c.events.clear();
    // Clearing the hint again is the same case the other way round: the attributes stay as hinted,
    // because nothing has triggered a new computation.
    write(0xC4, 0);
    EXPECT_TRUE(c.events.empty()) << c.events.front()[0];
    EXPECT_EQ(ctl.queue_attributes(control_registers_t::priq_ns), hinted);
}

TEST_F(Handshakes, GbpaWritesReportWhatDidNotStick) {
    build();
    Listener warnings;
    for (mfw::EventSourceBase* s : model->registers().tracer().sources())
        if (std::string(s->getName()) == "warning_reg_after_doesnt_match_written_value")
            warnings.listen(*s);
    // Without attribute overrides INSTCFG and PRIVCFG read as 0; Update is lowered within the write.
    write(0x44, 0x80080000u);
    EXPECT_EQ(read(0x44), 0u);
    std::string text;
    for (const auto& e : warnings.events)
        text += e.back() + "\n";
    // One difference text covers both, each as written value to current value; an Update that has
    // completed is listed like any other bit that did not stick.
    EXPECT_NE(text.find("difference is (written value -> current value):-\n    Update:[1 -> 0] "
                        "[instcfg_data -> instcfg_use_trans]\n"),
              std::string::npos)
        << text;
}

} // namespace

namespace {
// In 0x80050012, bit 31 is Update, 0x05 the PMG and 0x0012 the PARTID. In 0x7F000000 the set bits
// 30:24 belong to no field, so the line prints zeros and does not mention them.
TEST(UpdateFlagPrinters, MpamRegistersPrintTheirIdentifiers) {
    const struct {
        std::size_t row;
        uint32_t value;
        const char* text;
    } rows[] = {
        {kSMMU_GMPAM, 0x80050012, "SMMU_GMPAM:[ Update:1 SO_PMG:0x05 SO_PARTID:0x0012 ]"},
        {kSMMU_S_GBPMPAM, 0x7F000000, "SMMU_S_GBPMPAM:[ Update:0 GBP_PMG:0x00 GBP_PARTID:0x0000 ]"},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        print_register(os, table().rows[r.row], r.value);
        EXPECT_EQ(os.str(), r.text);
    }
}
} // namespace

// A reset that changes an MPAM register is a change like a write's: the write source hears the whole
// reset's change once, against the freshly reset manager. GBPA's reset first lowers an Update still
// pending, then stores the reset value from the value the register showed, its Update lowered as a
// write's would be.
TEST_F(Handshakes, AResetChangeReachesTheWriteSource) {
    // As decimal text, the form the trace fields have: 2147483648, 2148532224 and 1048576.
    const std::string pending = std::to_string(0x80000000u), reset_value = std::to_string(0x80100000u),
                      lowered = std::to_string(0x100000u);
    const struct {
        const char* what;
        control_registers_t::update_reg_t reg;
        // The value written before the reset under test; 0 means no write, so the register still
        // holds what the reset in build() left, 0x100000 for the bypass attributes.
        uint32_t offset, before;
        bool held;  // a decision still stands under the value before `before`
        // A pending SMMU_GBPA is the longest case: 2147483648 to 0 as the pending flag is lowered,
        // 0 to 2148532224 as the reset value is stored, then to 1048576. Each of the two lowerings
        // also gives one update event.
        events_t writes, updates;
    } rows[] = {
        {"SMMU_GMPAM back to 0", control_registers_t::gmpam, 0x138, 0x12, false, {{"18", "0"}}, {}},
        {"SMMU_S_GBPMPAM back to 0", control_registers_t::s_gbpmpam, 0x813C, 0x5, false, {{"5", "0"}}, {}},
        {"SMMU_GMPAM already 0", control_registers_t::gmpam, 0x138, 0, false, {}, {}},
        {"SMMU_GBPA to its reset value, Update lowered", control_registers_t::gbpa, 0x44, 0, false,
         {{lowered, reset_value}, {reset_value, lowered}}, {{lowered}}},
        {"SMMU_GBPA written since the last reset", control_registers_t::gbpa, 0x44, 0x80000000u, false,
         {{"0", reset_value}, {reset_value, lowered}}, {{lowered}}},
        {"SMMU_GBPA with Update pending", control_registers_t::gbpa, 0x44, 0x80000000u, true,
         {{pending, "0"}, {"0", reset_value}, {reset_value, lowered}}, {{"0"}, {lowered}}},
        {"SMMU_S_GBPA with Update pending", control_registers_t::s_gbpa, 0x8044, 0x80000000u, true,
         {{pending, "0"}, {"0", reset_value}, {reset_value, lowered}}, {{"0"}, {lowered}}},
    };
    for (const auto& r : rows) {
        SetUp();
        smmuv3_arch_features_if f = features();
        f.SMMU_AIDR = 1;
        f.SMMU_IDR3 = (1u << 7) | (1u << 2) | (1u << 4);  // MPAM, HAD, XNX
        f.SMMU_MPAMIDR = 0xFFFF;
        f.SMMU_S_MPAMIDR = 0xFFFF;
        f.reset_value_of_SMMU_GBPA = 0x80100000u;
        f.reset_value_of_SMMU_S_GBPA = 0x80100000u;
        build(f);
        reg_with_Update_base_t& m = model->control().update_reg(r.reg);
        const bool ns = r.offset < 0x8000;
        SMMU::conditions_t translation;
        if (r.held)
            translation.add(m.get_condition());
        if (r.before) {
            EXPECT_EQ(write(r.offset, r.before, ns), access_status_t::accepted) << r.what;
            // With a decision held, the value reads back with Update still set. Otherwise the flag
            // has been lowered within the write, so bit 31 is masked out of the expectation.
            EXPECT_EQ(read(r.offset, ns), r.held ? r.before : r.before & ~0x80000000u) << r.what;
        }
        // Attached after the write, so only changes made by the reset are counted.
        Listener w, u, o;
        w.listen(m.write_trace);
        u.listen(m.update_trace);
        o.listen(m.old_set_trace);
        model->reset();
        EXPECT_EQ(w.events, r.writes) << r.what;
        EXPECT_EQ(u.events, r.updates) << r.what;
        EXPECT_EQ(m.outstanding_sets(), 0u) << r.what;
        // The set the reset left behind completes late, never last, and changes nothing.
        w.events.clear();
        translation.clear();
        // The flag is 0 because the reset has brought the count to 0 and no later write has
        // started a new set.
        EXPECT_EQ(o.events, r.held ? events_t({{lowered, "0"}}) : events_t()) << r.what;
        EXPECT_TRUE(w.events.empty()) << r.what;
    }
}

// A registration pass hands each source to the component's trace set first, then to the
// listener, which then finds it there; without a set the listener alone hears it.
TEST(TraceRegistration, ContextAddsToTheSetThenTheListener) {
    // Notes for each source whether it was already the newest entry of the set when this listener
    // heard of it, which is how the order of the two steps becomes visible.
    struct checking_sink_t : trace_source_sink_if {
        mfw::ComponentTrace* trace = nullptr;
        std::vector<std::string> names;
        std::vector<bool> in_set;
        void add_source(mfw::EventSourceBase* s) override {
            names.push_back(s->getName());
            // The count is tested before 1 is subtracted from it, so an empty set gives false
            // instead of an index out of range.
            in_set.push_back(trace && trace->getNumOfTraceSources() &&
                             trace->getTraceSource(trace->getNumOfTraceSources() - 1) == s);
        }
    };
    // Declared before the set, so the sources outlive the set that lists them.
    auto model = create_smmuv3_arch_model();
    std::vector<mfw::EventSourceBase*> sources = model->registers().tracer().sources();
    ASSERT_GE(sources.size(), 2u);
    mfw::ComponentTrace set("SMMUv3", "");
    checking_sink_t sink;
    sink.trace = &set;
    const trace_registration_context_t both{&set, &sink};
    both.add(*sources[0]);
    checking_sink_t alone;
    // A null set is allowed and is passed over, leaving the listener as the only receiver.
    const trace_registration_context_t listener_only{nullptr, &alone};
    listener_only.add(*sources[1]);
    // Still one after two registrations: the second context had no set and must not have reached
    // this one.
    EXPECT_EQ(set.getNumOfTraceSources(), 1u);
    EXPECT_EQ(sink.names, std::vector<std::string>{sources[0]->getName()});
    EXPECT_EQ(sink.in_set, std::vector<bool>{true});
    EXPECT_EQ(alone.names, std::vector<std::string>{sources[1]->getName()});
}
