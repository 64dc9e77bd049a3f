// Global errors through the register port of a configured register file: raising inverts
// GERROR, software acknowledges through GERRORN, and every step shows on the error sources,
// the listeners, the interrupt request and the validation monitor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "smmu_registers.h"
#include "smmuv3/register_file.h"
#include "bank_access.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

using namespace smmuv3;
using events_t = std::vector<std::vector<std::string>>;

namespace {

// Counts the interrupt requests of one error set, so a test can tell a raise that asks for an
// interrupt from one that does not.
struct Interrupts : msi_generator_if {
    int requests = 0;
    void request_interrupt() override { ++requests; }
};

// One listener per GERROR bit. The bit's number goes in front of each call, so an acknowledge of
// bit 0 on the Non-secure side is recorded as "0 ack ns".
struct Acks : ack_gerror_if {
    std::vector<std::string> calls;
    std::string bit;
    void gerror_acknowledged(bool ns) override { calls.push_back(bit + (ns ? " ack ns" : " ack s")); }
    void gerror_bad_acknowledge(bool ns) override { calls.push_back(bit + (ns ? " bad ns" : " bad s")); }
};

// Records each 32-bit change with its offset in decimal: GERROR at 0x60 appears as SMMU_GERROR@96.
// Changes of 64-bit registers are ignored, so they cannot disturb the expected lists.
struct Monitor : register_changed_monitor_if {
    std::vector<std::string> changes;
    void register_changed_u32(uint32_t offset, uint32_t value, const char* name) override {
        changes.push_back(std::string(name) + "@" + std::to_string(offset) + "=" + std::to_string(value));
    }
    void register_changed_u64(uint32_t, uint64_t, const char*) override {}
};

// A consistent SMMUv3.2 set: both stages, MSIs, ATS and PRI, CMDQS 8, EVENTQS 7, 48-bit addresses.
smmu_ids_t features(bool secure = true) {
    smmu_ids_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 24) | (1u << 27) | (1u << 9) | (1u << 13) | (1u << 16) | (1u << 10);
    f.SMMU_IDR1 = (8u << 21) | (7u << 16) | (6u << 11) | 16;
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    // With secure false both Secure ID registers are zero, which gives RefusedAccesses its
    // register file without a Secure side.
    f.SMMU_S_IDR0 = secure ? (1u << 24) | (1u << 13) : 0;
    f.SMMU_S_IDR1 = secure ? 1u << 31 : 0;
    return f;
}

// In irq and acks, index 0 is the Non-secure side and 1 the Secure side. The register file holds
// pointers to these members, so a Rig has to stay where it was built. The inverted, acked and bad
// listeners hear the Non-secure set alone.
struct Rig {
    v3_register_file_t rf;
    Interrupts irq[2];
    Acks acks[2][9];
    vp_testing::TraceListener inverted, acked, bad, warning;
    uint32_t results = 0;
    access_status_t status{};

    // Configuration and reset come before the listeners are attached, so what these two steps
    // trace does not end up in the recorded events.
    explicit Rig(bool secure = true) : rf(features(secure)) {
        std::ostringstream errors;
        EXPECT_TRUE(rf.configure(nullptr, &errors)) << errors.str();
        rf.reset();
        for (int s = 0; s < 2; ++s) {
            gerror_t& g = rf.gerror(s == 0);
            g.set_msi_generator(&irq[s]);
            // Bit 1 is left out because GERROR has no field there, as the printed field lists
            // further down show.
            for (unsigned b : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
                acks[s][b].bit = std::to_string(b);
                g.set_ack(gerror_t::bit_t(b), &acks[s][b]);
            }
        }
        inverted.listen(rf.gerror(true).inverted_trace);
        acked.listen(rf.gerror(true).acknowledge_trace);
        bad.listen(rf.gerror(true).bad_acknowledge_trace);
        // The source is picked by its name. If none matched, the warning list would stay empty and
        // the rows that expect an SFM_ERR report would fail.
        for (mfw::EventSourceBase* src : rf.tracer().sources())
            if (std::string(src->getName()) == "warning_reg_after_doesnt_match_written_value")
                warning.listen(*src);
    }
    // Takes the last field of each event and joins the pieces without a separator, so a message
    // that arrives in several chunks can still be searched as one text.
    std::string warnings() const {
        std::string all;
        for (const auto& e : warning.events)
            all += e.back();
        return all;
    }
    // Makes the access with accessor 0 and returns the low 32 bits of the data buffer, which after
    // a write was filled from the written value. The members status and results are shared by all
    // accesses of the rig, so a test has to check them before it makes the next one.
    uint32_t access(uint32_t addr, bool write, uint32_t value = 0, bool ns = true, uint32_t bytes = 4,
                    uint32_t beats = 1) {
        return uint32_t(smmuv3::v3::port_rig::bankAccess(rf, addr, write, value, {0, ns, bytes, beats, 0, &status, &results}));
    }
    // The calls are grouped by bit in this fixed order, not by the time they were made. OrderLog
    // below is what records the order in time.
    std::vector<std::string> calls(bool ns) {
        std::vector<std::string> all;
        for (unsigned b : {7u, 5u, 4u, 2u, 0u, 6u, 3u, 8u})
            for (const auto& c : acks[ns ? 0 : 1][b].calls)
                all.push_back(c);
        return all;
    }
};

TEST(GlobalErrors, GerrornWritesAcknowledgeOrWarn) {
    // A GERRORN bit that changes acknowledges an active error, or counts as a bad acknowledge when
    // nothing is active. Take the row that writes 0x2D, bits 5, 3, 2 and 0, with 5 and 0 raised:
    // those two are acknowledged, 3 and 2 are bad, and GERROR keeps 0x21. Bit 8 is never stored,
    // so writing it ends in a mismatch report. On the Secure side bits 6 and 3 are stored without
    // any call.
    const struct {
        const char* what;
        bool ns;
        std::vector<unsigned> raised;
        uint32_t written;
        uint32_t gerror, gerrorn;
        std::vector<std::string> calls;  // listener calls in order
        bool mismatch;                   // the SFM_ERR report
    } rows[] = {
        {"CMDQ_ERR acknowledged", true, {0}, 0x1, 0x1, 0x1, {"0 ack ns"}, false},
        {"nothing active: a bad acknowledge", true, {}, 0x4, 0x0, 0x4, {"2 bad ns"}, false},
        {"SFM_ERR cannot be acknowledged", true, {8}, 0x100, 0x100, 0x0, {}, true},
        {"SFM_ERR written while clear", true, {}, 0x100, 0x0, 0x0, {}, true},
        {"bits without a field", true, {}, 0xFFFF0000u, 0x0, 0xFFFF0000u, {}, false},
        {"several bits in their order", true, {0, 5}, 0x2D, 0x21, 0x2D,
         {"5 ack ns", "2 bad ns", "0 ack ns", "3 bad ns"}, false},
        {"Secure: the PRI bits are only stored", false, {}, 0x48, 0x0, 0x48, {}, false},
        {"Secure CMDQ_ERR", false, {0}, 0x1, 0x1, 0x1, {"0 ack s"}, false},
    };
    for (const auto& r : rows) {
        // Each row gets a fresh rig, because GERROR, GERRORN and the recorded calls would
        // otherwise carry over into the next row.
        Rig g;
        gerror_t& e = g.rf.gerror(r.ns);
        for (unsigned b : r.raised)
            e.invert_gerror_bit(b, 0);
        // The Secure registers used here lie 0x8000 above their Non-secure counterparts.
        const uint32_t base = r.ns ? 0 : 0x8000;
        g.access(base + 0x64, true, r.written, r.ns);
        EXPECT_EQ(g.status, access_status_t::accepted) << r.what;
        EXPECT_EQ(g.access(base + 0x60, false, 0, r.ns), r.gerror) << r.what;
        EXPECT_EQ(g.access(base + 0x64, false, 0, r.ns), r.gerrorn) << r.what;
        EXPECT_EQ(g.calls(r.ns), r.calls) << r.what;
        const std::string w = g.warnings();
        // The report shows the written bit and the stored one, here 1 and 0, and must appear in
        // exactly the rows that expect it.
        EXPECT_EQ(w.find("SFM_ERR:[1 -> 0]") != std::string::npos, r.mismatch) << r.what << "\n" << w;
        EXPECT_EQ(w.find("ignored"), std::string::npos) << r.what << ": never the ignored-bits warning";
    }
}

// One log of what a plugin hears from every register source and both error sets, with the ack
// listeners' calls between them: the write's own lines come before the acknowledgements it makes.
struct OrderLog : ack_gerror_if {
    // The context handed to a trace callback: it names the source and leads back to the shared
    // log.
    struct Source {
        OrderLog* log;
        std::string name;
        static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
            const auto* s = static_cast<Source*>(u);
            // Sources with "acknowledge" in their name, the bad ones included, add their first
            // field, which is the bit number. The others log just their name, since their content
            // does not matter for the order.
            std::string line = s->name;
            if (s->name.find("acknowledge") != std::string::npos)
                line += " " + vp_testing::TraceListener::field(ec, rec, 0);
            s->log->lines.push_back(line);
        }
    };
    std::vector<std::string> lines;
    std::vector<std::unique_ptr<Source>> sources;
    void listen(mfw::EventSourceBase& src) {
        // The callback keeps the Source's raw address. Holding each one by unique_ptr keeps that
        // address fixed when the vector grows and moves its elements.
        sources.push_back(std::unique_ptr<Source>(new Source{this, src.getName()}));
        // The mask selects all fields of the source: three fields give (1 << 3) - 1 = 7.
        src.getEventClass((1u << src.getNumFields()) - 1)->RegisterCallback(&Source::on, sources.back().get());
    }
    void gerror_acknowledged(bool) override { lines.push_back("listener ack"); }
    void gerror_bad_acknowledge(bool) override { lines.push_back("listener bad"); }
};

TEST(GlobalErrors, AcknowledgementsFollowTheWriteTrace) {
    // Bits are handled in field order, not bit order: writing 0x5 reports the bad acknowledge of
    // bit 2 before the good one of bit 0. In the 0x101 row, bit 8 produces the mismatch warning
    // and bit 0 the acknowledge.
    const struct {
        const char* what;
        bool ns;
        uint32_t written;
        std::vector<std::string> lines;
    } rows[] = {
        {"Non-secure: bit 2 unraised, CMDQ_ERR active", true, 0x5,
         {"raw_register_start_write", "register_write_string", "warning_gerrorn_bad_acknowledge 2", "listener bad",
          "gerrorn_acknowledge 0", "listener ack", "raw_register_end_write"}},
        {"Secure CMDQ_ERR", false, 0x1,
         {"raw_register_start_write", "register_write_string", "s_gerrorn_acknowledge 0", "listener ack",
          "raw_register_end_write"}},
        {"SFM_ERR's report first, then the line, then the acknowledge", true, 0x101,
         {"raw_register_start_write", "warning_reg_after_doesnt_match_written_value", "register_write_string",
          "gerrorn_acknowledge 0", "listener ack", "raw_register_end_write"}},
        {"a refused write acknowledges nothing", true, 0x1,
         {"raw_register_start_write", "register_disallowed_write_string", "raw_register_end_write"}},
    };
    for (const auto& r : rows) {
        Rig g;
        OrderLog log;
        gerror_t& e = g.rf.gerror(r.ns);
        // The error is raised before the log listens, so the expected lines start with the write
        // itself.
        e.invert_gerror_bit(gerror_t::CMDQ_ERR, 0);
        for (unsigned b : {0u, 2u})
            e.set_ack(gerror_t::bit_t(b), &log);
        for (mfw::EventSourceBase* src : g.rf.tracer().sources())
            log.listen(*src);
        log.listen(e.acknowledge_trace);
        log.listen(e.bad_acknowledge_trace);
        // The row's description decides the access size: a text containing "refused" makes the
        // write 8 bytes wide, which GERRORN does not accept. Rewording that text would change what
        // the row tests.
        const bool refused = std::string(r.what).find("refused") != std::string::npos;
        g.access(r.ns ? 0x64 : 0x8064, true, r.written, r.ns, refused ? 8 : 4);
        // Names containing "read" are dropped, and equal neighbours collapse into one entry. Two
        // identical calls in direct succession would therefore look like one here.
        std::vector<std::string> heard;
        for (const auto& l : log.lines)  // a long line comes in chunks: one entry for it
            if (l.find("read") == std::string::npos && (heard.empty() || heard.back() != l))
                heard.push_back(l);
        EXPECT_EQ(heard, r.lines) << r.what;
        // The mask removes bit 8, which GERRORN does not store: writing 0x101 leaves 0x01.
        EXPECT_EQ(e.gerrorn(), refused ? 0u : r.written & 0xFF) << r.what;
    }
}

TEST(GlobalErrors, ABadAcknowledgeLeavesTheBitActive) {
    Rig g;
    gerror_t& e = g.rf.gerror(true);
    // An error is active while its GERROR and GERRORN bits differ. Writing 4 while GERROR is 0
    // makes bit 2 differ, so the bad acknowledge itself turns the error active.
    g.access(0x64, true, 0x4);
    EXPECT_EQ(g.bad.events, events_t({{"2"}}));
    EXPECT_TRUE(e.active(gerror_t::EVENTQ_ABT_ERR));
    // The error already counts as active, so this raise inverts nothing and asks for no interrupt,
    // but it is still traced. The event shows GERROR 0, GERRORN 4 and bit 2, and ends in 1, 0 like
    // the second raise in the next test.
    e.raise_EVENTQ_ABT_ERR(0);
    EXPECT_EQ(g.inverted.events.back(), std::vector<std::string>({"0", "4", "2", "1", "0"}));
    EXPECT_EQ(g.irq[0].requests, 0);
    EXPECT_EQ(g.access(0x60, false), 0u);
}

TEST(GlobalErrors, RaisingTwiceChangesNothingTheSecondTime) {
    Rig g;
    gerror_t& e = g.rf.gerror(true);
    // If the second raise inverted the bit again, GERROR would return to 0 and the pending error
    // would vanish. Instead GERROR stays 1. The two events differ in their last two fields, 0, 1
    // for the raise that took effect and 1, 0 for the one that did not, and one interrupt is
    // requested.
    e.raise_CMDQ_ERR(0);
    e.raise_CMDQ_ERR(0);
    EXPECT_EQ(g.inverted.events, events_t({{"1", "0", "0", "0", "1"}, {"1", "0", "0", "1", "0"}}));
    EXPECT_EQ(g.irq[0].requests, 1);
    g.access(0x64, true, 0x1);
    EXPECT_EQ(g.acked.events, events_t({{"0"}}));
    EXPECT_FALSE(e.active(gerror_t::CMDQ_ERR));
}

// With nobody subscribed the sources still fire: the stderr trace bypass prints every step.
TEST(GlobalErrors, UnsubscribedSourcesReachTheTraceBypass) {
    // The variable belongs to the whole process, so it is removed at the end, and the bypass is
    // reset after each change. The inner block destroys the rig before that happens.
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    {
        Rig g;
        gerror_t& s = g.rf.gerror(false);  // the Secure set has no listener in the rig
        // Capturing starts once the rig is ready, so output from its configuration and reset is
        // not part of the text searched below.
        testing::internal::CaptureStderr();
        s.raise_CMDQ_ERR(0);
        s.raise_CMDQ_ERR(0);
        g.access(0x8064, true, 0x1, false);  // acknowledge
        // Bit 0 keeps the value from the write before, so bit 2 alone changes, and its GERROR bit
        // is 0: a bad acknowledge.
        g.access(0x8064, true, 0x5, false);  // bit 2 with nothing active
        const std::string out = testing::internal::GetCapturedStderr();
        for (const char* source : {"s_gerror_inverted", "s_gerrorn_acknowledge", "warning_s_gerrorn_bad_acknowledge"})
            EXPECT_NE(out.find(std::string(".") + source + ":"), std::string::npos) << source << "\n" << out;
        // Both raises must appear, even though the second one leaves GERROR as it was.
        std::size_t inverted = 0;
        for (std::size_t at = out.find(".s_gerror_inverted:"); at != std::string::npos;
             at = out.find(".s_gerror_inverted:", at + 1))
            ++inverted;
        EXPECT_EQ(inverted, 2u) << out;
    }
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
}

TEST(GlobalErrors, MsiAbortsActivateTheirBits) {
    // Kinds 0 and 1 set bit 5, kind 2 sets bit 6, kinds 3 and 4 set bit 4, and kinds 5 and 6 set
    // bit 7; 7 to 12 leave GERROR alone. Bit 7 comes without an interrupt request, because the
    // GERROR interrupt's own MSI is the one that aborted.
    const struct {
        uint32_t kind;
        bool ns;
        uint32_t gerror;
        int requests;
    } rows[] = {
        {0, false, 1u << 5, 1}, {1, true, 1u << 5, 1}, {2, true, 1u << 6, 1}, {3, false, 1u << 4, 1},
        {4, true, 1u << 4, 1},  {5, false, 1u << 7, 0}, {6, true, 1u << 7, 0}, {7, false, 0, 0},
        {8, true, 0, 0},        {9, false, 0, 0},       {10, false, 0, 0},     {11, false, 0, 0},
        {12, true, 0, 0},
    };
    for (const auto& r : rows) {
        Rig g;
        report_msi_abort_if& m = g.rf.gerror(r.ns);
        EXPECT_TRUE(m.msis_supported());
        m.report_msi_abort(r.kind);
        EXPECT_EQ(g.rf.gerror(r.ns).gerror(), r.gerror) << r.kind;
        EXPECT_EQ(g.irq[r.ns ? 0 : 1].requests, r.requests) << r.kind;
    }
}

TEST(GlobalErrors, PriqAbortOnlyOnTheNonSecureSideWithPri) {
    Rig g;
    // The Secure raise goes first and must have no effect on its own set. The same call on the
    // Non-secure set then gives 1 << 3 = 8.
    g.rf.gerror(false).raise_PRIQ_ABT_ERR(0);
    g.rf.gerror(true).raise_PRIQ_ABT_ERR(0);
    EXPECT_EQ(g.rf.gerror(false).gerror(), 0u);
    EXPECT_EQ(g.rf.gerror(true).gerror(), 1u << 3);
}

TEST(GlobalErrors, ReasonsAndTheMonitor) {
    Rig g;
    Monitor mon;
    g.rf.connect_register_changed_monitor(&mon);
    gerror_t& e = g.rf.gerror(true);
    // The second argument is the reason recorded for the bit: 1 sets bit 2 of GERROR_REASON, 0
    // clears it. The offsets 96, 100 and 120 in the expected texts are 0x60, 0x64 and 0x78.
    e.invert_gerror_bit(gerror_t::EVENTQ_ABT_ERR, 1);
    EXPECT_EQ(mon.changes, std::vector<std::string>({"SMMU_GERROR@96=4", "SMMU_GERROR_REASON@120=4"}));
    EXPECT_EQ(g.access(0x78, false), 4u);
    mon.changes.clear();
    g.access(0x64, true, 0x4);
    // After the write GERROR and GERRORN are both 4, so inverting takes GERROR back to 0. The
    // reason goes from 4 to 0 at the same time, and since that is a change it is reported too.
    e.invert_gerror_bit(gerror_t::EVENTQ_ABT_ERR, 0);
    EXPECT_EQ(mon.changes, std::vector<std::string>({"SMMU_GERRORN@100=4", "SMMU_GERROR@96=0",
                                                     "SMMU_GERROR_REASON@120=0"}));
    mon.changes.clear();
    e.invert_gerror_bit(gerror_t::CMDQ_ERR, 0);
    EXPECT_EQ(mon.changes, std::vector<std::string>({"SMMU_GERROR@96=1"})) << "a clear reason stays unreported";
    mon.changes.clear();
    // Reset reports other registers as well, so the list is filtered down to the error registers.
    // REASON@ belongs to the filter although no such entry is expected: the reason is already 0,
    // and a report of it would fail the comparison.
    g.rf.reset();
    std::vector<std::string> errors;
    for (const auto& c : mon.changes)
        if (c.find("GERROR@") != std::string::npos || c.find("GERRORN@") != std::string::npos ||
            c.find("REASON@") != std::string::npos)
            errors.push_back(c);
    EXPECT_EQ(errors, std::vector<std::string>({"SMMU_GERROR@96=0", "SMMU_GERRORN@100=0"}));
    EXPECT_EQ(e.gerror() | e.gerrorn() | e.reason(), 0u);
}

// A second observer is subscribed beside the first: both hear the listed registers, and the
// global errors tell the latest.
TEST(GlobalErrors, ASecondMonitorHearsBesideTheFirst) {
    Rig g;
    Monitor first, second;
    g.rf.connect_register_changed_monitor(&first);
    g.rf.connect_register_changed_monitor(&second);
    // This change goes out to both observers, while the raise after it reaches the one connected
    // last. In decimal the offsets 0x28 and 0x60 are 40 and 96.
    g.access(0x28, true, 0x5);  // SMMU_CR1
    g.rf.gerror(true).raise_CMDQ_ERR(0);
    EXPECT_EQ(first.changes, std::vector<std::string>({"SMMU_CR1@40=5"}));
    EXPECT_EQ(second.changes, std::vector<std::string>({"SMMU_CR1@40=5", "SMMU_GERROR@96=1"}));
}

TEST(GlobalErrors, RefusedAccesses) {
    // The column secure_side builds the rig with or without a Secure side, while ns is the
    // security of the access itself. The results word is compared as a whole, so two reasons for
    // one refusal must both be present in it.
    const struct {
        const char* what;
        uint32_t addr;
        bool write, ns, secure_side;
        uint32_t bytes, beats;
        uint32_t results;
    } rows[] = {
        {"GERROR is read-only", 0x60, true, true, true, 4, 1, 0x48000002},
        {"Secure GERROR is read-only", 0x8060, true, false, true, 4, 1, 0x48000002},
        {"Non-secure write of SMMU_S_GERROR", 0x8060, true, true, true, 4, 1, 0x68000002},
        {"SMMU_S_GERROR write without a Secure side", 0x8060, true, false, false, 4, 1, 0x40000012},
        {"GERROR 8-byte write: size and read-only", 0x60, true, true, true, 8, 1, 0x4C000022},
        {"GERROR 8-byte read", 0x60, false, true, true, 8, 1, 0x44000022},
        {"GERROR two beats", 0x60, false, true, true, 4, 2, 0x44000022},
        {"Non-secure read of SMMU_S_GERROR", 0x8060, false, true, true, 4, 1, 0x60000000},
        {"no Secure side", 0x8060, false, false, false, 4, 1, 0x40000011},
        {"GERROR_REASON write", 0x78, true, true, true, 4, 1, 0x48000002},
        {"Secure GERROR_REASON write", 0x8078, true, false, true, 4, 1, 0x48000002},
        {"Non-secure write of SMMU_S_GERROR_REASON", 0x8078, true, true, true, 4, 1, 0x68000002},
        {"GERROR_REASON 8-byte write: size and read-only", 0x78, true, true, true, 8, 1, 0x4C000022},
        {"SMMU_S_GERROR_REASON write without a Secure side", 0x8078, true, false, false, 4, 1, 0x40000012},
        {"GERRORN 8-byte write", 0x64, true, true, true, 8, 1, 0x44000022},
    };
    for (const auto& r : rows) {
        Rig g(r.secure_side);
        // Bit 0 is raised with its reason beforehand, so there is something to lose: a read that
        // got through would return a non-zero value, and a GERRORN write that got through would
        // acknowledge the error.
        g.rf.gerror(r.addr < 0x8000).invert_gerror_bit(0, 1);
        // Kept from before the access, to show afterwards that a refused write left the reason
        // alone.
        const uint32_t reason = g.rf.gerror(r.addr < 0x8000).reason();
        // Writes carry all ones, so a single bit let through would show in one of the checks
        // below.
        const uint32_t v = g.access(r.addr, r.write, 0xFFFFFFFFu, r.ns, r.bytes, r.beats);
        EXPECT_EQ(g.results, r.results) << r.what;
        if (!r.write) {
            EXPECT_EQ(v, 0u) << r.what << ": zeros";
        }
        EXPECT_EQ(g.rf.gerror(r.addr < 0x8000).gerror(), 1u) << r.what;
        EXPECT_EQ(g.rf.gerror(r.addr < 0x8000).gerrorn(), 0u) << r.what << ": nothing acknowledged";
        EXPECT_EQ(g.rf.gerror(r.addr < 0x8000).reason(), reason) << r.what << ": the reason stays";
    }
}

TEST(GlobalErrors, PrintersFollowTheFieldOrderAndRevision) {
    // Fields print in the order of bits 8, 7, 5, 4, 2, 0, 6, 3. The Secure set has no PRI fields,
    // so 0x41 shows CMDQ_ERR alone and bit 6 goes unmentioned. The reason registers have no
    // SFM_ERR, and with flags 1 or 2 their brackets stay empty even for 0xFF.
    const struct {
        std::size_t row;
        uint32_t value;
        uint64_t flags;
        const char* text;
    } rows[] = {
        {v3::kSMMU_GERROR, 0x101, 0,
         "SMMU_GERROR:[ SFM_ERR:1 MSI_GERROR_ABT_ERR:0 MSI_EVENTQ_ABT_ERR:0 MSI_CMDQ_ABT_ERR:0 EVENTQ_ABT_ERR:0 "
         "CMDQ_ERR:1 MSI_PRIQ_ABT_ERR:0 PRIQ_ABT_ERR:0 ]"},
        {v3::kSMMU_S_GERRORN, 0x41, 0,
         "SMMU_S_GERRORN:[ SFM_ERR:0 MSI_GERROR_ABT_ERR:0 MSI_EVENTQ_ABT_ERR:0 MSI_CMDQ_ABT_ERR:0 EVENTQ_ABT_ERR:0 "
         "CMDQ_ERR:1 ]"},
        {v3::kSMMU_GERROR_REASON, 0x40, 0,
         "SMMU_GERROR_REASON:[ MSI_GERROR_RPF:0 MSI_EVENTQ_RPF:0 MSI_CMDQ_RPF:0 EVENTQ_RPF:0 MSI_PRIQ_RPF:1 "
         "PRIQ_RPF:0 ]"},
        {v3::kSMMU_S_GERROR_REASON, 0, 0x4,
         "SMMU_S_GERROR_REASON:[ MSI_GERROR_RPF:0 MSI_EVENTQ_RPF:0 MSI_CMDQ_RPF:0 EVENTQ_RPF:0 ]"},
        {v3::kSMMU_GERROR_REASON, 0xFF, 0x2, "SMMU_GERROR_REASON:[ ]"},
        {v3::kSMMU_S_GERROR_REASON, 0xFF, 0x1, "SMMU_S_GERROR_REASON:[ ]"},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        print_register(os, v3::table().rows[r.row], r.value, r.flags);
        EXPECT_EQ(os.str(), r.text);
    }
}

// Each named listener setter fills its own bit's slot, and the register file itself, the CMDQ_ERR
// listener of both sets, hands the acknowledge to that security state's command queue.
TEST(GlobalErrors, NamedListenerSettersAndTheCommandQueueAcknowledge) {
    // This interface has callbacks of its own for both outcomes, each of which is told the
    // security state.
    struct CmdqAck : ack_gerror_CMDQ_ERR_if {
        std::vector<std::string> calls;
        void gerror_CMDQ_ERR_acknowledged(bool ns) override { calls.push_back(ns ? "ack ns" : "ack s"); }
        void gerror_CMDQ_ERR_bad_acknowledge(bool ns) override { calls.push_back(ns ? "bad ns" : "bad s"); }
    };
    // Here the good acknowledge arrives through a callback without arguments, while the bad one
    // uses the general callback.
    struct EventqAck : ack_gerror_EVENTQ_ABT_ERR_if {
        std::vector<std::string> calls;
        void ack_eventq_abt_err() override { calls.push_back("ack"); }
        void gerror_bad_acknowledge(bool) override { calls.push_back("bad"); }
    };
    struct PriqAck : ack_gerror_PRIQ_ABT_ERR_if {
        std::vector<std::string> calls;
        void gerror_acknowledged(bool) override { calls.push_back("ack"); }
        void gerror_bad_acknowledge(bool) override { calls.push_back("bad"); }
    };
    Rig rig;
    gerror_t& g = rig.rf.gerror(true);
    // Indexed by bit number, as in the setters below; entries 0 to 3 stay unused because bits 0, 2
    // and 3 get the special listeners.
    Acks plain[9];
    CmdqAck cmdq;
    EventqAck eventq;
    PriqAck priq;
    g.set_ack_SFM_ERR(&plain[8]);
    g.set_ack_MSI_GERROR_ABT_ERR(&plain[7]);
    g.set_ack_MSI_EVENTQ_ABT_ERR(&plain[5]);
    g.set_ack_MSI_CMDQ_ABT_ERR(&plain[4]);
    g.set_ack_EVENTQ_ABT_ERR(&eventq);
    g.set_ack_CMDQ_ERR(&cmdq);
    g.set_ack_MSI_PRIQ_ABT_ERR(&plain[6]);
    g.set_ack_PRIQ_ABT_ERR(&priq);
    // XOR with the current GERRORN flips one bit and repeats the others, so one listener hears
    // each write. The value grows from 0x80 over 0xA0 and 0xB0 to 0xF0.
    for (unsigned b : {7u, 5u, 4u, 6u}) {
        plain[b].bit = std::to_string(b);
        g.invert_gerror_bit(b, 0);
        rig.access(0x64, true, rig.rf.gerror(true).gerrorn() ^ (1u << b));
        EXPECT_EQ(plain[b].calls, std::vector<std::string>{plain[b].bit + " ack ns"});
    }
    g.raise_EVENTQ_ABT_ERR(0);
    g.raise_CMDQ_ERR(0);
    g.raise_PRIQ_ABT_ERR(0);
    // 0xD is bits 3, 2 and 0, the three errors just raised, so a single write acknowledges them
    // all and each listener hears it once.
    rig.access(0x64, true, g.gerrorn() ^ 0xD);
    EXPECT_EQ(eventq.calls, std::vector<std::string>{"ack"});
    EXPECT_EQ(cmdq.calls, std::vector<std::string>{"ack ns"});
    EXPECT_EQ(priq.calls, std::vector<std::string>{"ack"});
    // SFM_ERR's GERRORN bit cannot be written: its listener never hears.
    g.raise_SFM_ERR(0);
    rig.access(0x64, true, g.gerrorn() ^ 0x100);
    EXPECT_TRUE(plain[8].calls.empty());

    // Each set's GERROR interrupt comes from its own generator: Secure first, then Non-secure.
    Interrupts secure_irq, ns_irq;
    rig.rf.set_gerror_interrupt_generators(&secure_irq, &ns_irq);
    rig.rf.gerror(false).raise_CMDQ_ERR(0);
    EXPECT_EQ(secure_irq.requests, 1);
    EXPECT_EQ(ns_irq.requests, 0);
    // The write of 0xD acknowledged bit 2 earlier, so this raise takes effect again. Had the error
    // still been active, no interrupt would be requested.
    rig.rf.gerror(true).raise_EVENTQ_ABT_ERR(0);
    EXPECT_EQ(ns_irq.requests, 1);

    // The register file as the listener: the command queue of the acknowledged state resumes.
    struct Queues : queue_stand_in_t {
        // Collects the security states whose command queue is told to resume, in the order of the
        // calls.
        std::vector<std::string> resumed;
        void cmdq_cerror_acknowledged(bool ns) override { resumed.push_back(ns ? "ns" : "s"); }
    };
    // A second rig starts with clear error registers and leaves the listeners set on the first one
    // out of the picture.
    Rig own;
    Queues queues;
    own.rf.set_queue_pointers(&queues);
    for (bool ns : {true, false}) {
        // A bit has one listener slot, so this replaces the listener that the rig's constructor
        // had put there for bit 0.
        own.rf.gerror(ns).set_ack_CMDQ_ERR(&own.rf);
        EXPECT_EQ(own.rf.cmdq(ns).non_secure(), ns);
        EXPECT_EQ(own.rf.eventq(ns).non_secure(), ns);
    }
    // The steps run on the same rig, and each expected list is the whole history so far, not just
    // what that step added.
    const struct {
        bool ns;
        bool raise;
        std::vector<std::string> resumed;
    } steps[] = {
        {true, true, {"ns"}},
        {false, true, {"ns", "s"}},
        {true, false, {"ns", "s"}},  // a bad acknowledge: nothing resumes
    };
    for (const auto& st : steps) {
        gerror_t& e = own.rf.gerror(st.ns);
        if (st.raise)
            e.raise_CMDQ_ERR(0);
        // In the third step GERROR and GERRORN are both 1 from the first one. The XOR writes 0,
        // the bits differ again with no error raised, and this bad acknowledge must not resume the
        // queue.
        own.access(st.ns ? 0x64 : 0x8064, true, e.gerrorn() ^ 1, st.ns);
        EXPECT_EQ(queues.resumed, st.resumed);
    }
}

} // namespace
