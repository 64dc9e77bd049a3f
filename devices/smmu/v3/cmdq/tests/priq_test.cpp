// The PRI queue against the model's global errors and SMMUEN handshake: entries in arrival
// order, the reasons a request is lost and what the endpoint is answered, overflow and its
// acknowledgement, aborted writes, truncated identifiers and the acknowledgements held while a
// write is in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/priq.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;

namespace {

// Passed as the ns argument of request(), whose default is 1; request() turns it into the flag
// that make_stream_tag takes.
constexpr uint64_t kSecure = 0;

// Software's memory for the queue and what the queue asks of the model.
struct system_t : priq_to_system_if {
    // Two 64-bit words per entry, so room for 64 entries. The rig sets up a queue of four, which
    // uses the first eight words.
    std::vector<uint64_t> memory = std::vector<uint64_t>(2 * 64, 0);
    uint32_t work = 0;
    // Stays -1 until the queue first reports PRIQEN, then holds 0 or 1, so a test can tell "not
    // acknowledged yet" from "acknowledged as clear".
    int ack = -1;
    uint32_t prod_image = 0, cons_image = 0, interrupts = 0;
    bool abort_writes = false;
    ppar_lookup_t ppar;
    // Called from inside write_priq_entry, which lets a test act as software at the moment an
    // entry is on its way to memory.
    std::function<void()> during_write;
    std::vector<priq_auto_response_t> responses;
    std::vector<uint32_t> whys;
    std::ostringstream errors, verbose;
    bool verbose_on = false;

    // The hook runs first, then the abort check, then the store. An aborted write therefore still
    // runs the hook but leaves the memory untouched.
    bool write_priq_entry(uint64_t, uint64_t mask, uint64_t offset, const uint64_t (&e)[2], uint32_t,
                          bool) override {
        if (during_write)
            during_write();
        if (abort_writes)
            return false;
        // The offset is in bytes and the vector in 64-bit words: offset 0x30 under a mask that
        // keeps it gives words 6 and 7, which slot(3) reads back. The modulo keeps the index
        // inside the vector.
        memory[((offset & mask) / 8) % memory.size()] = e[0];
        memory[((offset & mask) / 8 + 1) % memory.size()] = e[1];
        return true;
    }
    bool verbose_enabled() override { return verbose_on; }
    std::ostream& verbose_stream() override { return verbose; }
    std::ostream& priq_error_stream() override { return errors; }
    // Changes just the bits named in mask and leaves the others pending: work 1 with bits 2 and
    // mask 2 becomes 3, and bits 0 with mask 1 then leaves 2.
    void signal_priq_work(uint32_t bits, uint32_t mask) override { work = (work & ~mask) | (bits & mask); }
    void set_priqen_ack(bool v) override { ack = v; }
    // Gives the same prepared answer for every stream and entry, so a test sets ppar before its
    // request is processed.
    ppar_lookup_t lookup_ppar(uint64_t, const ppr_entry_t&) override { return ppar; }
    // Both vectors grow together, so whys[i] is the reason for responses[i]. A test that clears
    // one must clear the other.
    void send_auto_response(uint64_t, const priq_auto_response_t& r, uint32_t why) override {
        responses.push_back(r);
        whys.push_back(why);
    }
    void set_priq_prod(uint32_t v) override { prod_image = v; }
    void set_priq_cons(uint32_t v) override { cons_image = v; }
    void raise_priq_irq() override { ++interrupts; }
};

// A queue wired by hand to a real architecture model and to system_t. Members are destroyed in
// reverse order, so q goes before sys and model, which own the objects it was given pointers to.
struct rig_t {
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    system_t sys;
    priq_t q;
    // The first request of each fresh rig carries id 1, which the expected trace events and error
    // texts rely on.
    uint64_t next_id = 1;
    bool configured = false;
    SMMU::recorded_streams_t streams;

    explicit rig_t(uint32_t ssidsize = 4, uint32_t sidsize = 8) {
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 13) | (1u << 10) | (1u << 16) | (1u << 24) | (1u << 27);
        // The two identifier widths go into the model here and into the queue through pf below, so
        // both sides are set up for the same sizes.
        f.SMMU_IDR1 = sidsize | (ssidsize << 6) | (4u << 11) | (8u << 16) | (8u << 21);
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_AIDR = 0;
        // Set before configuring, so that what the model reports while it is configured can be
        // printed when a test asserts on configured.
        model->set_streams(&streams);
        configured = model->configure_from_features(f);
        model->reset();
        q.connect_gerror(&model->registers().gerror(true));
        priq_t::features_t pf;
        pf.priqs = 4;
        pf.ssidsize = ssidsize;
        pf.sidsize = sidsize;
        pf.instance_name = "top.smmu";
        // The queue gets system_t for its outgoing calls and the model's own SMMUEN handshake, the
        // one that register writes in the tests move.
        q.configure(pf, &sys, &model->control().smmuen(true));
        // No trace component is needed here: the tests attach their listeners straight to the
        // sources in tracer().
        q.register_trace_sources(nullptr);
        // Two to the power of two gives four entries. The low two bits of PROD and CONS pick the
        // slot and the next bit is the wrap: PROD 4 against CONS 0 is a full queue, and PROD 5
        // means slot 0 has been written a second time.
        q.log2size_written(2);
    }
    // SMMUEN and PRIQEN set and acknowledged.
    void enable() {
        // The arguments are PRIQEN, then SMMUEN. The drain at the end lets the queue acknowledge
        // PRIQEN; a request sent before that is lost as unacknowledged, which is a case of its own
        // in the table of lost requests.
        q.cr0_written(true, true);
        q.smmuen_ack_written(true);
        drain();
    }
    // Runs passes until the queue has cleared its work bits through signal_priq_work. The limit of
    // 1000 passes ends the loop even if a bit stays set.
    void drain() {
        for (int i = 0; sys.work && i < 1000; ++i)
            q.process(sys.work);
    }
    // Hands the request to the queue, where it waits until process() runs. An ssid of 0xFFFFFFFF
    // stands for a request without a SubstreamID, and its entry then has ssv clear.
    void request(uint64_t page, uint32_t prg, bool l, bool r = true, bool w = false, uint32_t sid = 3,
                 uint32_t ssid = 0xFFFFFFFFu, uint64_t ns = 1) {
        q.receive_ppr(next_id++, priq_t::make_stream_tag(ns != 0, sid, ssid), pv::PRIRequest(page, prg, l, r, w));
    }
    // A software write of 32 bits on the register port.
    void write_register(uint32_t offset, uint32_t value) {
        // The record points into this buffer, so it has to outlive the write, which is made within
        // this call. The value fills the first four bytes and the access size is set to match.
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::WriteTransaction tx(offset, &rec, &at);
        access_status_t st = access_status_t::accepted;
        uint32_t results = 0;
        // The write runs as an operation of the model, so its effects on SMMUEN and the
        // acknowledge register go through the model and not through direct calls on q.
        model->run_operation([&] { model->registers().bank().write(1, tx, &st, &results); });
    }
    // Takes a slot number, not a PROD value: callers mask PROD with 3 first, because PROD also
    // carries the wrap bit.
    ppr_entry_t slot(uint32_t i) const {
        const uint64_t w[2] = {sys.memory[2 * i], sys.memory[2 * i + 1]};
        return ppr_entry_t::decode(w);
    }
};

} // namespace

// Each of the queue's sources, as the queue hands them out, is an object of its own class,
// named in the queue.
TEST(PriQueue, SourcesAreObjectsOfTheirNamedClasses) {
    rig_t r;
    using is_t = std::function<bool(mfw::EventSourceBase*)>;
    // The argument is a null pointer that serves just to deduce the class and is not dereferenced.
    // The returned check uses dynamic_cast, so it looks at the real object behind the base
    // pointer.
    auto is = [](auto* typed) -> is_t {
        using T = std::remove_pointer_t<decltype(typed)>;
        return [](mfw::EventSourceBase* s) { return dynamic_cast<T*>(s) != nullptr; };
    };
    // Rows are matched to sources by position, so their order must be the order in which for_each
    // visits the tracer. A source added to the tracer needs its row at the same place.
    const std::vector<std::pair<const char*, is_t>> rows = {
        {"lost_ppr", is((priq_t::priq_lost_ppr_trace_t*)nullptr)},
        {"auto_response_failed_to_find_STE", is((priq_t::priq_auto_response_failed_to_find_STE_trace_t*)nullptr)},
        {"auto_response", is((priq_t::priq_auto_response_trace_t*)nullptr)},
        {"write_aborted", is((priq_t::priq_write_aborted_trace_t*)nullptr)},
        {"write_ok", is((priq_t::priq_write_ok_trace_t*)nullptr)},
        {"priq_indicating_overflow", is((priq_t::priq_indicating_overflow_trace_t*)nullptr)},
        {"overflow_acking", is((priq_t::priq_overflow_acking_trace_t*)nullptr)},
        {"overflow_bad_acking", is((priq_t::priq_overflow_bad_acking_trace_t*)nullptr)},
        {"smmuen_forces_effective_priqen_low", is((priq_t::priq_smmuen_forces_effective_priqen_low_trace_t*)nullptr)},
        {"priq_state", is((priq_t::priq_state_trace_t*)nullptr)},
        {"substreamid_truncated", is((priq_t::priq_substreamid_truncated_trace_t*)nullptr)},
        {"streamid_truncated", is((priq_t::priq_streamid_truncated_trace_t*)nullptr)},
        {"received", is((priq_t::priq_received_trace_t*)nullptr)},
        {"write_start", is((priq_t::priq_write_start_trace_t*)nullptr)},
        {"smmuen_hazarded", is((priq_t::SMMU_CR0ACK_SMMUEN_hazarded_by_priq_trace_t*)nullptr)},
    };
    std::size_t n = 0;
    r.q.tracer().for_each([&](auto& source) {
        mfw::EventSourceBase* s = &source;
        // Extra sources are counted but not looked up, so a missing row shows as a wrong count
        // below instead of a read past the end of the table.
        if (n < rows.size()) {
            EXPECT_TRUE(rows[n].second(s)) << rows[n].first << " " << s->getName();
        }
        ++n;
    });
    EXPECT_EQ(n, rows.size()) << "every source has its row";
    EXPECT_STREQ(r.q.tracer().priq_indicating_overflow.getName(), "priq_overflow_asserting");
}

TEST(PriQueue, EntriesLandInArrivalOrderAndPRODFollows) {
    rig_t r;
    r.enable();
    EXPECT_EQ(r.sys.ack, 1) << "PRIQEN acknowledged";
    for (uint32_t i = 0; i < 3; ++i)
        r.request(0x80000000 + 0x1000 * i, 7 + i, i == 2);
    r.drain();
    EXPECT_EQ(r.q.prod(), 3u);
    EXPECT_EQ(r.sys.prod_image, 3u);
    // The queue started empty at PROD 0, so request i sits in slot i. The StreamID 3 is the
    // default of request(), which also sends no SubstreamID.
    for (uint32_t i = 0; i < 3; ++i) {
        const ppr_entry_t e = r.slot(i);
        EXPECT_EQ(e.stream_id, 3u);
        EXPECT_EQ(e.prg_index, 7 + i);
        EXPECT_EQ(e.page_address, 0x80000000u + 0x1000 * i);
        EXPECT_EQ(e.l, i == 2);
        EXPECT_FALSE(e.ssv);
    }
    EXPECT_EQ(r.sys.interrupts, 1u) << "only the empty-to-non-empty write interrupts";
    EXPECT_TRUE(r.sys.responses.empty());
    // Last-only interrupts: one per written entry with L.
    r.q.irq_cfg2_written(1u << 31);
    r.request(0x1000, 1, false);
    r.request(0x2000, 1, true);
    r.drain();
    EXPECT_EQ(r.sys.interrupts, 2u);
}

// Each row brings a fresh rig into one state and sends a single request into it. The last row has
// an empty setup, so neither enable is set, and it still expects the PRIQEN reason: that one is
// reported ahead of SMMUEN.
TEST(PriQueue, LostRequestsCarryTheirReasonAndAnswer) {
    struct row_t {
        const char* name;
        std::function<void(rig_t&)> setup;
        uint64_t ns;
        bool l, r, w;
        uint32_t why;
        // 15 is the Response Failure answer and 0 is Success. No answer is expected when the queue
        // is full and the request is not the last of its group.
        int code;  // -1: no answer
    } rows[] = {
        {"secure stream", [](rig_t& r) { r.enable(); }, kSecure, true, true, false, pprlostwhy_streamid_is_secure, 15},
        {"priqen not yet acknowledged",
         [](rig_t& r) {
             // There is no drain after these two calls, so the PRIQEN acknowledgement is still
             // outstanding when the request arrives.
             r.q.cr0_written(true, true);
             r.q.smmuen_ack_written(true);
         },
         1, false, true, false, pprlostwhy_priqen_unacked, 15},
        {"smmuen not yet acknowledged",
         [](rig_t& r) {
             r.enable();
             r.q.smmuen_ack_written(false);
         },
         1, false, true, false, pprlostwhy_smmuen_unacked, 15},
        {"priqen low", [](rig_t& r) { r.q.cr0_written(false, true), r.q.smmuen_ack_written(true); }, 1, true, true,
         false, pprlostwhy_priqen_low, 15},
        {"smmuen low",
         [](rig_t& r) {
             r.q.cr0_written(true, false);
             r.drain();
         },
         1, true, true, false, pprlostwhy_smmuen_low, 15},
        {"abort state",
         [](rig_t& r) {
             // The first request aborts and puts the queue into its error state. Writes are then
             // allowed again, so the next loss can come only from that state, and the answer to
             // the first request is cleared so that the checks below find exactly one.
             r.enable();
             r.sys.abort_writes = true;
             r.request(0x1000, 1, true);
             r.drain();
             r.sys.abort_writes = false;
             r.sys.responses.clear();
             r.sys.whys.clear();
         },
         1, true, true, false, pprlostwhy_priq_abort_state, 15},
        {"prior programming error",
         [](rig_t& r) {
             r.enable();
             // CONS 3 against PROD 0 is impossible for four entries: modulo 8 the distance is 5.
             // The queue treats it as a programming error and loses what follows.
             r.q.cons_written(false, 3);
         },
         1, true, true, false, pprlostwhy_priq_disabled_due_to_prior_programming_error, 15},
        {"full, last of its group",
         [](rig_t& r) {
             r.enable();
             // PROD 4 with CONS 0 has the same slot and a different wrap bit, so the queue is full
             // without any entry having been sent.
             r.q.prod_written(false, 4);
         },
         1, true, true, false, pprlostwhy_priq_full_or_overflow_active, 0},
        {"full, not last", [](rig_t& r) { r.enable(), r.q.prod_written(false, 4); }, 1, false, true, false,
         pprlostwhy_priq_full_or_overflow_active, -1},
        {"stop marker without PASID while disabled", [](rig_t&) {}, 1, true, false, false, pprlostwhy_priqen_low, 15},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        row.setup(r);
        // Attached after the setup, so a loss that the setup itself caused is not counted and the
        // request below must account for the single event.
        vp_testing::TraceListener lost;
        lost.listen(r.q.tracer().lost);
        r.request(0x5000, 9, row.l, row.r, row.w, 3, 0xFFFFFFFFu, row.ns);
        r.drain();
        ASSERT_EQ(lost.events.size(), 1u);
        // Field 1 of the event is the reason, as decimal text.
        EXPECT_EQ(lost.events[0][1], std::to_string(row.why));
        if (row.code < 0) {
            EXPECT_TRUE(r.sys.responses.empty());
            continue;
        }
        ASSERT_EQ(r.sys.responses.size(), 1u);
        EXPECT_EQ(r.sys.responses[0].code, uint32_t(row.code));
        EXPECT_EQ(r.sys.responses[0].stream_id, 3u);
        EXPECT_EQ(r.sys.responses[0].prg_index, 9u);
        // The request had no SubstreamID, so the answer carries the "no PASID" value.
        EXPECT_EQ(r.sys.responses[0].pasid, 0xFFFFFFFFu);
        // The name is the instance_name given in the rig's features followed by a fixed suffix.
        EXPECT_EQ(r.sys.responses[0].source_name, "top.smmu:SMMUv3_0_WRX_PRI_auto_resp");
        EXPECT_EQ(r.sys.whys[0], row.why);
    }
}

TEST(PriQueue, OverflowTogglesOnceAndItsAcknowledgementReopensTheQueue) {
    rig_t r;
    r.enable();
    vp_testing::TraceListener asserting, acking, bad;
    asserting.listen(r.q.tracer().priq_indicating_overflow);
    acking.listen(r.q.tracer().overflow_acking);
    bad.listen(r.q.tracer().overflow_bad_acking);
    // Requests 0 to 3 fill the queue, and 4 and 5 are lost. All six have L set, so both losses are
    // answered.
    for (uint32_t i = 0; i < 6; ++i)
        r.request(0x1000 * (i + 1), i, true);
    r.drain();
    EXPECT_EQ(r.q.prod(), 4u) << "four entries fit";
    EXPECT_TRUE(r.q.ovflg());
    // OVFLG is bit 31 and the index below it is 4, which is slot 0 with the wrap bit set.
    EXPECT_EQ(r.sys.prod_image, 0x80000004u);
    EXPECT_EQ(asserting.events.size(), 1u) << "a second loss leaves the overflow as it is";
    ASSERT_EQ(r.sys.responses.size(), 2u) << "lost last-of-group requests are answered Success";
    EXPECT_EQ(r.sys.responses[0].code, 0u);
    // Room alone does not end the overflow.
    r.q.cons_written(false, 2);
    // Slots are free now, yet CONS still has its acknowledge flag at 0 while OVFLG is 1, so this
    // request is lost too. It has L clear and so adds no answer.
    r.request(0x9000, 9, false);
    r.drain();
    EXPECT_EQ(r.q.prod(), 4u);
    // Same index, but the flag now equals OVFLG. That match ends the overflow; OVFLG itself stays
    // at 1.
    r.q.cons_written(true, 2);
    EXPECT_EQ(acking.events.size(), 1u);
    r.request(0xA000, 10, false);
    r.drain();
    EXPECT_EQ(r.q.prod(), 5u);
    EXPECT_EQ(r.slot(0).prg_index, 10u) << "written into the freed slot after the wrap";
    // The flag goes back to 0 while OVFLG is 1 and no overflow is active, which makes the two
    // differ again.
    r.q.cons_written(false, 2);
    EXPECT_EQ(bad.events.size(), 1u) << "acknowledging an overflow that does not exist";
}

TEST(PriQueue, AnAbortedWriteRaisesTheErrorAndAnswersFailureUntilAcknowledged) {
    rig_t r;
    r.enable();
    r.sys.abort_writes = true;
    // L is clear, and the request is still answered below. An aborted write is answered with
    // failure, unlike a full queue, which stays silent for a request that is not the last.
    r.request(0x1000, 5, false);
    r.drain();
    EXPECT_TRUE(r.q.abort_error());
    EXPECT_TRUE(r.model->registers().gerror(true).active(gerror_t::PRIQ_ABT_ERR));
    // An aborted entry takes no slot: the next successful write goes to slot 0 and moves PROD to
    // 1.
    EXPECT_EQ(r.q.prod(), 0u);
    ASSERT_EQ(r.sys.responses.size(), 1u);
    EXPECT_EQ(r.sys.responses[0].code, 15u);
    EXPECT_EQ(r.sys.whys[0], pprlostwhy_priq_abort_state);
    r.sys.abort_writes = false;
    gerror_t& g = r.model->registers().gerror(true);
    // An error is active while its bits in GERROR and GERRORN differ, so copying GERROR into
    // GERRORN acknowledges every active one. The queue hears of it through the connection made in
    // the rig, with no call on q here.
    g.write_gerrorn(g.gerror());
    EXPECT_FALSE(r.q.abort_error());
    r.request(0x2000, 6, false);
    r.drain();
    EXPECT_EQ(r.q.prod(), 1u);
}

TEST(PriQueue, WideIdentifiersAreCutAndReported) {
    // Identifiers keep their low bits: 0x35 in 4 bits becomes 5 and 0x1203 in 8 bits becomes 3.
    // With ssidsize 0 the SubstreamID is dropped altogether, so the entry has ssv clear. The 4611
    // in the message is 0x1203 in decimal.
    struct row_t {
        const char* name;
        uint32_t ssidsize, sidsize, sid, ssid;
        uint32_t entry_sid, entry_ssid;
        bool ssv;
        // A piece of text that must appear among the errors; the empty string means nothing may be
        // reported at all.
        const char* error;
    } rows[] = {
        {"fits", 4, 8, 3, 5, 3, 5, true, ""},
        {"SubstreamID too wide", 4, 8, 3, 0x35, 3, 5, true,
         "However, the SMMU is configured to support SubstreamIDs of a maximum width\nof 4 bits.\n"},
        {"no SubstreamIDs", 0, 8, 3, 5, 3, 0, false,
         "However, the SMMU is not configured to support SubstreamIDs.  The SMMU\n"},
        {"StreamID too wide", 4, 8, 0x1203, 0xFFFFFFFFu, 3, 0, false,
         "SMMU received a PRI Request with a StreamID that was out of range:-\n    "
         "PRIRequest:[0x0000000000005000-index:2-R]\non:-\n    trans_id:1 ns-sid:4611\n"
         "However, the SMMU is configured to support StreamIDs of a maximum width\nof 8 bits.\n"
         "The model will truncate the streamid.\n"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r(row.ssidsize, row.sidsize);
        r.enable();
        vp_testing::TraceListener ssid_cut, sid_cut;
        ssid_cut.listen(r.q.tracer().substreamid_truncated);
        sid_cut.listen(r.q.tracer().streamid_truncated);
        r.request(0x5000, 2, false, true, false, row.sid, row.ssid);
        r.drain();
        using events_t = std::vector<std::vector<std::string>>;
        const auto u = [](uint32_t v) { return std::to_string(v); };
        events_t ssid_expected, sid_expected;
        // A request without a SubstreamID also differs from its entry, 0xFFFFFFFF against 0, but
        // nothing was cut, so no event is expected. With ssidsize 0 and ssid 5 the event is 1, 5,
        // 0, 0.
        if (row.ssid != row.entry_ssid && row.ssid != 0xFFFFFFFFu)
            ssid_expected.push_back({"1", u(row.ssid), u(row.entry_ssid), u(row.ssidsize)});
        if (row.sid != row.entry_sid)
            sid_expected.push_back({"1", u(row.sid), u(row.entry_sid), u(row.sidsize)});
        EXPECT_EQ(ssid_cut.events, ssid_expected);
        EXPECT_EQ(sid_cut.events, sid_expected);
        const ppr_entry_t e = r.slot(0);
        EXPECT_EQ(e.stream_id, row.entry_sid);
        EXPECT_EQ(e.substream_id, row.entry_ssid);
        EXPECT_EQ(e.ssv, row.ssv);
        const std::string errors = r.sys.errors.str();
        if (*row.error)
            EXPECT_NE(errors.find(row.error), std::string::npos) << errors;
        else
            EXPECT_EQ(errors, "");
    }
}

TEST(PriQueue, ASecureRequestIsReportedInFull) {
    rig_t r;
    r.enable();
    r.request(0x4000, 12, true, true, false, 9, 0xFFFFFFFFu, kSecure);
    r.drain();
    EXPECT_EQ(r.sys.errors.str(),
              "SMMU received a PRI Request on a _secure_ StreamID which is not allowed:-"
              "    PRIRequest:[0x0000000000004000-index:12-LR]on:-\n    trans_id:1 s-sid:9"
              "The architecture requires us to return Response Failure to this message.\n");
}

TEST(PriQueue, WritesInFlightHoldTheAcknowledgements) {
    rig_t r;
    ASSERT_TRUE(r.configured) << r.streams.error.str();
    // Offset 0x20 is SMMU_CR0 and bit 0 is SMMUEN. This moves the model's handshake, while
    // enable() below tells the queue directly about its own view of the two enables.
    r.write_register(0x20, 1);
    EXPECT_EQ(r.model->registers().get(v3::kSMMU_CR0ACK) & 1, 1u);
    r.enable();
    vp_testing::TraceListener hazarded;
    hazarded.listen(r.q.tracer().smmuen_hazarded);
    bool ack_during = true;
    r.sys.during_write = [&] {
        // Software clears SMMUEN and PRIQEN while the entry is on its way.
        r.write_register(0x20, 0);
        r.q.cr0_written(false, false);
        ack_during = r.model->registers().get(v3::kSMMU_CR0ACK) & 1;
        // The hook is meant for one write. This stays the last statement because the assignment
        // destroys the closure that is running.
        r.sys.during_write = nullptr;
    };
    r.request(0x1000, 1, false);
    // One pass with just the write bit, not a drain: a drain would also run the PRIQEN
    // acknowledgement, and the check that it is still outstanding would have nothing to see.
    r.q.process(1);
    EXPECT_TRUE(ack_during) << "SMMU_CR0ACK.SMMUEN held while the write was in flight";
    EXPECT_EQ(hazarded.events.size(), 1u);
    EXPECT_EQ(r.model->registers().get(v3::kSMMU_CR0ACK) & 1, 0u) << "released when the write finished";
    EXPECT_EQ(r.sys.ack, 1) << "PRIQEN not yet acknowledged";
    // The remaining work bit now runs and acknowledges PRIQEN as clear.
    r.drain();
    EXPECT_EQ(r.sys.ack, 0);
    EXPECT_EQ(r.q.prod(), 1u) << "the write in flight completed";
}

TEST(PriQueue, AutomaticSuccessCarriesThePasidWhenTheSteAsks) {
    struct row_t {
        bool found, ppar;
        uint32_t code, pasid;
        const char* source;
    } rows[] = {
        {true, true, 0, 5, "top.smmu:SMMUv3_0_WRX_PRI_auto_resp"},
        {true, false, 0, 0xFFFFFFFFu, "top.smmu:SMMUv3_0_WRX_PRI_auto_resp"},
        {false, false, 15, 0xFFFFFFFFu, "lookup"},
    };
    for (const row_t& row : rows) {
        rig_t r;
        r.enable();
        // A full queue, so the request below is lost as the last of its group, the case that is
        // answered automatically with Success.
        r.q.prod_written(false, 4);
        r.sys.ppar.found = row.found;
        r.sys.ppar.ppar = row.ppar;
        // A failed lookup turns the answer into failure, and the source name then comes from the
        // lookup result instead of the queue's instance name.
        r.sys.ppar.source_name = row.found ? "" : "lookup";
        r.request(0x5000, 9, true, true, false, 3, 5);
        r.drain();
        ASSERT_EQ(r.sys.responses.size(), 1u);
        EXPECT_EQ(r.sys.responses[0].code, row.code);
        EXPECT_EQ(r.sys.responses[0].pasid, row.pasid);
        EXPECT_EQ(r.sys.responses[0].source_name, row.source);
    }
}

TEST(PriQueue, WaitingRequestsLeaveInArrivalOrderWhileTheirRingWrapsAndGrows) {
    rig_t r;
    r.enable();
    std::vector<uint32_t> written;
    const auto take = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            // One pass with this bit writes a single waiting entry.
            r.q.process(1);
            // PROD already points past the new entry, so the slot is one back, masked to four:
            // PROD 5 gives slot 0, and PROD 0 after a full wrap gives slot 3.
            written.push_back(r.slot((r.q.prod() - 1) & 3).prg_index);
            // Consuming each entry at once keeps the four-entry queue from filling, so no request
            // is lost. The flag stays false because no overflow ever has to be acknowledged.
            r.q.cons_written(false, r.q.prod());
        }
    };
    uint32_t sent = 0;
    const auto send = [&](uint32_t n) {
        // The end is fixed before the loop, since sent itself advances. It carries on across
        // calls, so each request has its own index from 0 to 51.
        for (const uint32_t end = sent + n; sent < end; ++sent)
            r.request(0x1000, sent, false);
    };
    send(12);
    take(8);
    send(40); // past the ring's end, then beyond its size twice
    // 12 sent less 8 taken plus 40 sent.
    EXPECT_EQ(r.q.pending(), 44u);
    take(44);
    EXPECT_EQ(r.q.pending(), 0u);
    ASSERT_EQ(written.size(), 52u);
    for (uint32_t i = 0; i < 52; ++i)
        EXPECT_EQ(written[i], i) << "entry " << i;
    EXPECT_TRUE(r.sys.responses.empty()) << "nothing lost";
}

// However many requests arrive before the work runs, each waits its turn: none is answered early.
TEST(PriQueue, EveryRequestWaitsHoweverManyArriveBeforeTheWork) {
    rig_t r;
    r.enable();
    constexpr uint32_t n = 5000;
    // Indices repeat after 512, so the comparison below checks the order modulo 512.
    for (uint32_t i = 0; i < n; ++i)
        r.request(0x1000, i & 0x1FF, false);
    EXPECT_EQ(r.q.pending(), n);
    EXPECT_TRUE(r.sys.responses.empty()) << "answered before its turn";
    // Mismatches are counted and checked once, so a broken order gives one failure and not
    // thousands.
    uint32_t out_of_order = 0;
    for (uint32_t i = 0; i < n; ++i) {
        r.q.process(1);
        if (r.slot((r.q.prod() - 1) & 3).prg_index != (i & 0x1FF))
            ++out_of_order;
        r.q.cons_written(false, r.q.prod());
    }
    EXPECT_EQ(r.q.pending(), 0u);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_TRUE(r.sys.responses.empty()) << "nothing lost";
}

TEST(PriQueue, AQueueGoneBeforeTheModelLeavesItsHandshake) {
    rig_t r;
    ASSERT_TRUE(r.configured) << r.streams.error.str();
    r.write_register(0x20, 1);
    {
        // Configuring ties this second queue to the same SMMUEN handshake, and the end of the
        // scope destroys it while SMMUEN is still set.
        priq_t other;
        priq_t::features_t pf;
        other.configure(pf, &r.sys, &r.model->control().smmuen(true));
    }
    // Clearing SMMUEN needs the agreement of those in the handshake. The rig's own queue has no
    // write in flight, so the acknowledgement shows that the destroyed queue is no longer waited
    // for.
    r.write_register(0x20, 0);
    EXPECT_EQ(r.model->registers().get(v3::kSMMU_CR0ACK) & 1, 0u) << "acknowledged without the queue that went";
}

// Each source is an object of its own class, published under the name trace plugins ask for.
TEST(PriQueue, EachSourceIsItsOwnClassUnderItsName) {
    rig_t r;
    mfw::ComponentTrace trace("SMMUv3", "");
    r.q.register_trace_sources(&trace);
    priq_t::tracer_t& t = r.q.tracer();
    // The casts check the class at compile time, since a member of an unrelated class would not
    // convert. The loop below then checks that the published name leads to that very object by
    // comparing pointers.
    const struct {
        RZO::v1::TraceSource* source;
        const char* name;
    } cases[] = {
        {static_cast<priq_t::priq_lost_ppr_trace_t*>(&t.lost), "priq_lost_ppr"},
        {static_cast<priq_t::priq_auto_response_failed_to_find_STE_trace_t*>(&t.failed_to_find_ste),
         "ArchMsg.Warning.priq_auto_response_failed_to_find_STE"},
        {static_cast<priq_t::priq_auto_response_trace_t*>(&t.auto_response), "priq_auto_response"},
        {static_cast<priq_t::priq_write_aborted_trace_t*>(&t.write_aborted), "priq_write_aborted"},
        {static_cast<priq_t::priq_write_ok_trace_t*>(&t.write_ok), "priq_write_ok"},
        {static_cast<priq_t::priq_indicating_overflow_trace_t*>(&t.priq_indicating_overflow),
         "priq_overflow_asserting"},
        {static_cast<priq_t::priq_overflow_acking_trace_t*>(&t.overflow_acking), "priq_overflow_acking"},
        {static_cast<priq_t::priq_overflow_bad_acking_trace_t*>(&t.overflow_bad_acking),
         "ArchMsg.Warning.priq_overflow_bad_acking"},
        {static_cast<priq_t::priq_smmuen_forces_effective_priqen_low_trace_t*>(&t.smmuen_forces_low),
         "ArchMsg.Warning.priq_smmuen_forces_effective_priqen_low"},
        {static_cast<priq_t::priq_state_trace_t*>(&t.priq_state), "priqen_state"},
        {static_cast<priq_t::priq_substreamid_truncated_trace_t*>(&t.substreamid_truncated),
         "ArchMsg.Error.priq_substreamid_truncated"},
        {static_cast<priq_t::priq_streamid_truncated_trace_t*>(&t.streamid_truncated),
         "ArchMsg.Error.priq_streamid_truncated"},
        {static_cast<priq_t::priq_received_trace_t*>(&t.received), "priq_received"},
        {static_cast<priq_t::priq_write_start_trace_t*>(&t.write_start), "priq_write_start"},
        {static_cast<priq_t::SMMU_CR0ACK_SMMUEN_hazarded_by_priq_trace_t*>(&t.smmuen_hazarded),
         "SMMU_CR0ACK_SMMUEN_hazarded_by_priq"},
    };
    // Two sources of one field shape are still two classes.
    static_assert(!std::is_same_v<priq_t::priq_write_ok_trace_t, priq_t::priq_write_aborted_trace_t>);
    static_assert(!std::is_same_v<priq_t::priq_overflow_acking_trace_t, priq_t::priq_overflow_bad_acking_trace_t>);
    for (const auto& c : cases)
        EXPECT_EQ(trace.getTraceSourceByName(c.name), c.source) << c.name;
}

// probe_ste_ppar asks the same lookup as the automatic response does.
TEST(PriQueue, ProbeStePparIsTheLookup) {
    rig_t r;
    r.sys.ppar.found = true;
    r.sys.ppar.ppar = true;
    // system_t does not override probe_ste_ppar; the call comes from the interface and ends in
    // lookup_ppar, which ignores its arguments and returns the values set above.
    const ppar_lookup_t got = r.sys.probe_ste_ppar(1, ppr_entry_t{});
    EXPECT_TRUE(got.found);
    EXPECT_TRUE(got.ppar);
}
