// The queue pointer registers through the register port of a configured register file, over
// the queues' stand-in: the working value comes from the queue, writes go back to it, and what
// the queue did not keep is reported. The command queue's size and span reports go to the model's
// error stream, the event queue's to its warning stream, and both base checks to the warning stream.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pv/drand48.h"
#include "smmu_registers.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_file.h"
#include "bank_access.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;
using namespace smmuv3::v3;

namespace {

// The model's streams, with the error stream switchable as a model host may answer it.
struct streams_t : SMMU::recorded_streams_t {
    // Cleared by a test to act as a host whose error stream is off; error_stream_active() then
    // answers false.
    bool errors = true;
    bool error_stream_active() override { return errors; }
};

// Turns each notification into one line of text, with the offset and value in decimal, so a test
// can compare the whole sequence at once: a write of 13 at 0x98 becomes "SMMU_CMDQ_PROD@152=13".
struct Monitor : register_changed_monitor_if {
    std::vector<std::string> changes;
    void register_changed_u32(uint32_t offset, uint32_t value, const char* name) override {
        changes.push_back(std::string(name) + "@" + std::to_string(offset) + "=" + std::to_string(value));
    }
    // 64-bit changes are dropped, so the expected lists in the tests hold 32-bit changes and
    // consumer writes alone.
    void register_changed_u64(uint32_t, uint64_t, const char*) override {}
    void cmdq_cons_written(uint32_t ns, uint32_t index, uint32_t err) override {
        changes.push_back("cons_written " + std::to_string(ns) + " " + std::to_string(index) + " " +
                          std::to_string(err));
    }
};

// A consistent SMMUv3.2 set: both stages, MSIs, ATS and PRI, CMDQS 8, EVENTQS 7, 48-bit addresses.
smmu_ids_t features(bool secure = true) {
    // With secure false both Secure ID registers are 0, which leaves the model without a Secure
    // side; the tests use that to see Secure accesses refused and Secure checks skipped.
    smmu_ids_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 24) | (1u << 27) | (1u << 9) | (1u << 13) | (1u << 16) | (1u << 10);
    f.SMMU_IDR1 = (8u << 21) | (7u << 16) | (6u << 11) | 16;
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    f.SMMU_S_IDR0 = secure ? (1u << 24) | (1u << 13) : 0;
    f.SMMU_S_IDR1 = secure ? 1u << 31 : 0;
    return f;
}

// A configured register file with its streams, monitor and warning source all recorded. The
// recorders are connected after configure() and reset(), and the monitor's list is cleared last,
// so a test starts with nothing recorded from the setup.
struct Rig {
    v3_register_file_t rf;
    streams_t streams;
    Monitor monitor;
    vp_testing::TraceListener warning;
    uint32_t results = 0;
    access_status_t status{};

    explicit Rig(const smmu_ids_t& f = features()) : rf(f) {
        std::ostringstream errors;
        EXPECT_TRUE(rf.configure(nullptr, &errors)) << errors.str();
        rf.reset();
        rf.set_streams(&streams);
        rf.connect_register_changed_monitor(&monitor);
        for (mfw::EventSourceBase* src : rf.tracer().sources())
            if (std::string(src->getName()) == "warning_reg_after_doesnt_match_written_value")
                warning.listen(*src);
        monitor.changes.clear();
    }
    // Reaches the queue's working pointers directly, past the guards, masks and reports of the
    // register port. Tests use it both to prepare a state and to see what a write really left in
    // the queue.
    queue_stand_in_t::side_t& q(bool ns = true) { return rf.queue_stand_in().q(ns); }
    // The result is cut to 32 bits even for an 8-byte access; a test that needs a whole 64-bit
    // register reads it with rf.get().
    uint32_t access(uint32_t addr, bool write, uint64_t value = 0, bool ns = true, uint32_t bytes = 4,
                    bool debug = false) {
        // Bit 63 of the id marks the access as a debug one. Such a read must not disturb the
        // model, which the tests check through the random state.
        const uint64_t id = debug ? uint64_t(1) << 63 : 1;
        return uint32_t(smmuv3::v3::port_rig::bankAccess(rf, addr, write, value, {id, ns, bytes, 1, 0, &status, &results}));
    }
    // Writes storage without passing the port, so a test can put SMMU_CR0 and SMMU_CR0ACK into
    // states that disagree, or give a base register a value without the reports of a write.
    void set(std::size_t row, uint64_t v) { rf.bank().storage(row).set_silently(v); }
    // Empties the listener as it reads, so each call returns what was reported since the previous
    // one. A test that skips a call would find the older text in front of the next.
    std::string warnings() {
        std::string all;
        for (const auto& e : warning.events)
            all += e.back() + "\n";
        warning.events.clear();
        return all;
    }
};

// The written value is cut in two steps. 0xAB00000D first loses bits 31:24 and becomes 0xD, which
// is what the monitor is told; the queue then keeps three bits for LOG2SIZE 2, and 13 & 7 = 5 is
// what reads back. The warning names both numbers, 13 as written and 5 as actual.
TEST(QueuePointers, CmdqProdKeepsWhatTheQueueKeeps) {
    const struct {
        const char* what;
        bool enabled;
        const char* advice;
    } rows[] = {
        {"queue off: the advice follows", false,
         "The model will set them to zero.  Thus for architectural correctness you should\n"
         "first set LOG2SIZE and then write to PROD/CONS.\n"},
        {"queue on", true, "The model will set them to zero.\n"},
    };
    for (const auto& r : rows) {
        Rig g;
        g.access(0x90, true, 2);  // LOG2SIZE 2: index and wrap in bits 2:0
        EXPECT_EQ(g.status, access_status_t::accepted);
        // The size is written before CMDQEN (bit 3) is set, because a write to the base register
        // is refused while the queue is enabled. The PROD write itself is accepted in both states
        // and just the advice at the end of the warning differs.
        g.set(kSMMU_CR0, r.enabled ? 8 : 0);
        g.access(0x98, true, 0xAB00000D);
        EXPECT_EQ(g.status, access_status_t::accepted) << r.what;
        EXPECT_EQ(g.q().cmdq_prod, 5u) << r.what;
        EXPECT_EQ(g.access(0x98, false), 5u) << r.what;
        EXPECT_EQ(g.warnings(), std::string("Written PROD to one the SMMU will use.\n"
                                            "    Written   : SMMU_CMDQ_PROD:[ WR_and_WR_wrap:13 ]\n"
                                            "    Actual    : SMMU_CMDQ_PROD:[ WR_and_WR_wrap:5 ]\n"
                                            "Bits written above CMDQ_BASE.LOG2SIZE may be lost in an implementation.\n") +
                                    r.advice)
            << r.what;
        EXPECT_EQ(g.monitor.changes, std::vector<std::string>({"SMMU_CMDQ_PROD@152=13"}))
            << r.what << ": bits 31:24 never reach the queue";
    }
}

// Normally a write is reported when it differs from the last value, but after a reset there is no
// earlier value to compare with. The first 0 is therefore told although the register already holds
// 0, the second 0 is not, and a new reset makes the next 0 count as a first write again. Each
// register has its own first write: SMMU_EVENTQ_CONS (65708 = 0x100AC) reports its 0 as well.
TEST(QueuePointers, TheFirstWriteAfterResetIsAlwaysReported) {
    Rig g;
    g.access(0x98, true, 0);
    g.access(0x98, true, 0);
    g.access(0x100AC, true, 0);
    g.access(0x100AC, true, 3);
    EXPECT_EQ(g.monitor.changes,
              std::vector<std::string>({"SMMU_CMDQ_PROD@152=0", "SMMU_EVENTQ_CONS@65708=0", "SMMU_EVENTQ_CONS@65708=3"}));
    g.rf.reset();
    g.monitor.changes.clear();
    g.access(0x98, true, 0);
    EXPECT_EQ(g.monitor.changes, std::vector<std::string>({"SMMU_CMDQ_PROD@152=0"}));
}

// Three kinds of refusal are covered: a wrong access size, a Non-secure access to a Secure
// register, and a Secure register on a model without a Secure side. The size refusal gives the
// same results word for a read and a write, while the missing Secure side gives 0x40000011 for a
// read and 0x40000012 for a write.
TEST(QueuePointers, RefusedPointerAccessesLeaveTheQueue) {
    const struct {
        const char* what;
        bool secure_side;
        uint32_t addr;
        bool write, ns;
        uint32_t bytes;
        uint32_t results;
    } rows[] = {
        {"8-byte EVENTQ_CONS write", true, 0x100AC, true, true, 8, 0x44000022},
        {"Non-secure SMMU_S_CMDQ_PROD write", true, 0x8098, true, true, 4, 0x60000000},
        {"SMMU_S_CMDQ_PROD without a Secure side", false, 0x8098, true, false, 4, 0x40000012},
        {"SMMU_S_CMDQ_CONS read without a Secure side", false, 0x809C, false, false, 4, 0x40000011},
        {"8-byte CMDQ_CONS read", true, 0x9C, false, true, 8, 0x44000022},
        {"Non-secure SMMU_S_EVENTQ_CONS read", true, 0x80AC, false, true, 4, 0x60000000},
    };
    for (const auto& r : rows) {
        Rig g(features(r.secure_side));
        // Every pointer starts at 1 in both security states, and the writes carry 2. If a refused
        // write reached one of the pointers, in its own state or the other, the sum of that side
        // would be 4 and not 3.
        for (bool ns : {true, false}) {
            g.q(ns).eventq_cons = 1;
            g.q(ns).cmdq_prod = 1;
            g.q(ns).cmdq_cons = 1;
        }
        const uint32_t v = g.access(r.addr, r.write, 0x2, r.ns, r.bytes);
        EXPECT_EQ(g.results, r.results) << r.what;
        EXPECT_EQ(g.status, access_status_t::refused) << r.what;
        if (!r.write) {
            // A refused read must give 0, not the 1 the queue holds.
            EXPECT_EQ(v, 0u) << r.what;
        }
        for (bool ns : {true, false})
            EXPECT_EQ(g.q(ns).eventq_cons + g.q(ns).cmdq_prod + g.q(ns).cmdq_cons, 3u) << r.what;
        EXPECT_TRUE(g.monitor.changes.empty()) << r.what;
    }
}

// While no command queue error is active the ERR field is unknown, and the model fills it with a
// random code from 0 to 4. The test runs the same generator beside the model, so it also fixes how
// many draws an access makes.
TEST(QueuePointers, CmdqConsDrawsItsUnknownErrorBeforeEveryOrdinaryAccess) {
    Rig g;
    g.q().cmdq_cons = 6;
    // A copy of the generator's state, advanced by the test itself. It stays in step as long as
    // the model makes exactly one draw for each ordinary access to SMMU_CMDQ_CONS; an extra or
    // missing draw would shift the expected codes from then on.
    uint64_t state = g.rf.random_state();
    for (int i = 0; i < 4; ++i) {
        const uint32_t expected = pv::drand48Draw(state) % 5;
        const uint32_t v = g.access(0x9C, false);
        EXPECT_EQ(v, (expected << 24) | 6u) << i;
        // The register file remembers the code it drew, and it has to be the one the read has just
        // shown.
        EXPECT_EQ(g.rf.unknown_cmdq_error(true), expected);
    }
    // Debug reads draw nothing.
    const uint32_t a = g.access(0x9C, false, 0, true, 4, true), b = g.access(0x9C, false, 0, true, 4, true);
    // Two debug reads in a row see the same remembered code, and the generator's state stays where
    // the loop left it.
    EXPECT_EQ(a, b);
    EXPECT_EQ(g.rf.random_state(), state);
    // A write draws too, refused or not.
    g.set(kSMMU_CR0ACK, 8);
    // SMMU_CR0ACK still shows the queue as enabled, so this write is refused. The draw comes
    // before the guards, which is why the state moves on all the same.
    g.access(0x9C, true, 1);
    EXPECT_EQ(g.results, 0x4000000Au);
    pv::drand48Draw(state);
    EXPECT_EQ(g.rf.random_state(), state);
    // While CMDQ_ERR is active, ERR is the queue's error.
    g.q().cerror = 2;
    g.rf.gerror(true).raise_CMDQ_ERR(0);
    // The code is now taken from the queue, so it is exactly 2 and no longer depends on the draw.
    EXPECT_EQ(g.access(0x9C, false) >> 24, 2u);
    std::ostringstream os;
    print_register(os, table().rows[kSMMU_CMDQ_CONS], 4u << 24);
    EXPECT_EQ(os.str(), "SMMU_CMDQ_CONS:[ ERR:baaBBccDD RD_and_RD_wrap:0 ]");
}

// Pointer reads nobody hears take the bank's quick path; with the read text subscribed they take
// the interpreter's. Both give the same values, the same draws and the same storage.
TEST(QueuePointers, UnheardPointerReadsMatchTheInterpretersReads) {
    // Two rigs built alike are driven with the same accesses, and the subscription to the read
    // text is the one difference between them. They start from the same random state, so a path
    // that drew once too often or too seldom would show at the next comparison.
    Rig quiet, heard;
    vp_testing::TraceListener text;
    for (mfw::EventSourceBase* src : heard.rf.tracer().sources())
        if (std::string(src->getName()) == "register_read_string")
            text.listen(*src);
    // These two checks make sure that the rigs really take different paths; without them the
    // comparison could pass by comparing one path with itself.
    ASSERT_TRUE(quiet.rf.tracer().reads_unheard());
    ASSERT_FALSE(heard.rf.tracer().reads_unheard());
    for (Rig* g : {&quiet, &heard}) {
        g->q().cmdq_prod = 3;
        g->q().cmdq_cons = 6;
        g->q().eventq_prod = 0x10005;
        g->q().eventq_cons = 4;
    }
    // The first two rounds read with no error active, so the ERR field is random and must match
    // draw for draw. The last round makes CMDQ_ERR active in both rigs, where ERR comes from the
    // queue instead.
    for (int round = 0; round < 3; ++round) {
        if (round == 2)
            for (Rig* g : {&quiet, &heard}) {
                g->q().cerror = 2;
                g->rf.gerror(true).raise_CMDQ_ERR(0);
            }
        for (uint32_t addr : {0x98u, 0x9Cu, 0x100A8u, 0x100ACu})
            for (bool debug : {false, true}) {
                const uint32_t a = quiet.access(addr, false, 0, true, 4, debug);
                const uint32_t b = heard.access(addr, false, 0, true, 4, debug);
                EXPECT_EQ(a, b) << std::hex << addr << " round " << round;
                EXPECT_EQ(quiet.status, heard.status) << std::hex << addr;
                EXPECT_EQ(quiet.results, heard.results) << std::hex << addr;
                // Compared after each access, debug reads included, so a difference is caught at
                // the register that caused it and not rounds later.
                EXPECT_EQ(quiet.rf.random_state(), heard.rf.random_state()) << std::hex << addr;
            }
        // Reading a pointer may refresh what the bank stores for it, so all registers of the table
        // are compared, not just the four that were read.
        for (std::size_t i = 0; i < table().count; ++i)
            ASSERT_EQ(quiet.rf.bank().storage(i).get(), heard.rf.bank().storage(i).get()) << table().rows[i].name;
    }
    // 3 rounds of 4 addresses, each read once as an ordinary and once as a debug access, make 24.
    EXPECT_EQ(text.events.size(), 24u) << "every read of the heard rig is told";
}

// The write is refused when CMDQEN is set in SMMU_CR0 or still set in SMMU_CR0ACK, so software has
// to wait for the acknowledge of a disable before it moves the consumer index. A refused write
// leaves the queue at 0 and tells the monitor nothing.
TEST(QueuePointers, CmdqConsWritesAreGuardedAndReportedToTheMonitor) {
    const struct {
        const char* what;
        uint32_t cr0, ack;
        bool refused;
    } rows[] = {
        {"queue off", 0, 0, false},
        {"CMDQEN set", 8, 8, true},
        {"disable not acknowledged", 0, 8, true},
    };
    for (const auto& r : rows) {
        Rig g;
        g.set(kSMMU_CR0, r.cr0);
        g.set(kSMMU_CR0ACK, r.ack);
        // Index 4 with error code 3. Just the index reaches the queue, while the monitor is given
        // both parts: "cons_written 1 4 3", with 1 for the Non-secure side.
        g.access(0x9C, true, (3u << 24) | 4);
        EXPECT_EQ(g.status == access_status_t::refused, r.refused) << r.what;
        EXPECT_EQ(g.q().cmdq_cons, r.refused ? 0u : 4u) << r.what;
        EXPECT_EQ(g.monitor.changes, r.refused ? std::vector<std::string>{}
                                               : std::vector<std::string>({"cons_written 1 4 3"}))
            << r.what;
    }
    // The value it already reads as: no report.
    Rig g;
    g.q().cmdq_cons = 5;
    // Both accesses are debug ones on purpose. An ordinary access would draw a new error code, so
    // the value written back could differ from what the register reads as and would then be
    // reported.
    const uint32_t now = g.access(0x9C, false, 0, true, 4, true);
    g.access(0x9C, true, now, true, 4, true);
    EXPECT_TRUE(g.monitor.changes.empty());
}

// The guard for SMMU_EVENTQ_PROD is EVENTQEN, bit 2, and here it is set in SMMU_CR0ACK alone. That
// is enough to refuse the write with the same 0x4000000A the command queue gives.
TEST(QueuePointers, EventqProdIsGuardedByItsEnable) {
    Rig g;
    g.set(kSMMU_CR0ACK, 4);
    g.access(0x100A8, true, 3);
    EXPECT_EQ(g.results, 0x4000000Au);
    EXPECT_EQ(g.q().eventq_prod, 0u);
    g.set(kSMMU_CR0ACK, 0);
    // Bit 31 is the overflow flag. The queue keeps it along with the index, so the whole value
    // goes through to the queue and to the monitor (65704 is 0x100A8).
    g.access(0x100A8, true, 0x80000000u);
    EXPECT_EQ(g.q().eventq_prod, 0x80000000u);
    EXPECT_EQ(g.monitor.changes, std::vector<std::string>({"SMMU_EVENTQ_PROD@65704=2147483648"}));
    EXPECT_EQ(g.warnings(), "") << "the flag is outside the comparison";
    g.access(0x100A8, true, 0x80000000u);
    EXPECT_EQ(g.monitor.changes.size(), 1u) << "the value it holds: nothing to tell";
    // EVENTQS 7 and LOG2SIZE 1: two bits and the wrap.
    g.access(0xA0, true, 1);
    // LOG2SIZE 1 leaves one index bit and the wrap bit, a mask of 0x3, so 0x1F is kept as 3. Bit
    // 31 is clear in this write, which is why the flag prints as 0 again.
    g.access(0x100A8, true, 0x1F);
    EXPECT_EQ(g.access(0x100A8, false), 3u);
    EXPECT_EQ(g.warnings(), "Written PROD to one the SMMU will use.\n"
                            "    Written   : SMMU_EVENTQ_PROD:[ OVFLG:0 WR_and_WR_wrap:31 ]\n"
                            "    Actual    : SMMU_EVENTQ_PROD:[ OVFLG:0 WR_and_WR_wrap:3 ]\n"
                            "Bits written above EVENTQ_BASE.LOG2SIZE may be lost in an implementation.\n"
                            "The model will set them to zero.  Thus for architectural correctness you should\n"
                            "first set LOG2SIZE and then write to PROD/CONS.\n");
    // The consumer index says the same of the bits the queue dropped.
    g.access(0x100AC, true, 0x1D);
    // The same mask turns 0x1D into 1, and the report gives 29 as written and 1 as actual. The
    // wording differs from the producer's in its first line, and the flag is printed as OVACKFLG.
    EXPECT_EQ(g.warnings(), "Written CONS different to one the SMMU will use.\n"
                            "    Written   : SMMU_EVENTQ_CONS:[ OVACKFLG:0 RD_and_RD_wrap:29 ]\n"
                            "    Actual    : SMMU_EVENTQ_CONS:[ OVACKFLG:0 RD_and_RD_wrap:1 ]\n"
                            "Bits written above EVENTQ_BASE.LOG2SIZE may be lost in an implementation.\n"
                            "The model will set them to zero.  Thus for architectural correctness you should\n"
                            "first set LOG2SIZE and then write to PROD/CONS.\n");
}

// The reports and the register dump show the address form of the model's revision, as the
// trace lines do: the thread's print flags decide when the printer has none of its own.
TEST(QueuePointers, ReportsPrintTheRevisionsAddressForm) {
    // Flag 0 shows both forms of an address, 1 the 47-bit form alone, and 2 and 4 the 51-bit form
    // alone. Each row is checked for the form that must appear as well as for the one that must
    // not.
    const struct {
        uint64_t flags;
        bool v30, v31;
    } rows[] = {{0, true, true}, {1, true, false}, {2, false, true}, {4, false, true}};
    for (const auto& r : rows) {
        Rig g;
        // A size of 10 exceeds CMDQS 8, so the enabled command queue has something to report, and
        // the report includes the printed base register. The event queue and stream table bases
        // are 0 so that their text in the dump is known.
        g.set(kSMMU_CMDQ_BASE, 10);
        g.set(kSMMU_EVENTQ_BASE, 0);
        g.set(kSMMU_STRTAB_BASE, 0);
        g.set(kSMMU_CR0, 8);
        std::ostringstream dump;
        {
            // The flags hold for the enclosing block, so both the check and the dump have to run
            // inside it. The texts are looked at after the block, when they are already complete.
            print_flags_scope_t scope(r.flags);
            g.rf.check_queue_configuration(true);
            g.rf.print_registers(dump);
        }
        const std::string w = g.streams.error.str(), d = dump.str();
        EXPECT_EQ(w.find("SMMU_CMDQ_BASE:[ RA:0 ADDR_47_5<<5:0x000000000000 ") != std::string::npos, r.v30) << w;
        EXPECT_EQ(w.find("ADDR_51_5<<5:0x0000000000000 LOG2SIZE:10 ]") != std::string::npos, r.v31) << w;
        EXPECT_EQ(d.find("SMMU_EVENTQ_BASE:[ WA:0 ADDR_47_5<<5:") != std::string::npos, r.v30) << d;
        EXPECT_EQ(d.find("ADDR_51_5<<5:0x0000000000000 LOG2SIZE:0 ]") != std::string::npos, r.v31) << d;
        EXPECT_EQ(d.find("ADDR_47_6<<6:") != std::string::npos, r.v30) << d;
        EXPECT_EQ(d.find("ADDR_51_6<<6:") != std::string::npos, r.v31) << d;
    }
}

// Pointers count modulo twice the number of entries because of the wrap bit, and a queue is
// reported when the distance from CONS to PROD exceeds its size. With 4 entries, 1 to 5 is 4 and
// fits, 1 to 6 is 5 and does not, and 6 to 1 is (1 - 6) mod 8 = 3. With 8 entries, 14 to 7 is (7 -
// 14) mod 16 = 9, one more than the size. Equal pointers give 0.
TEST(QueuePointers, SizeCheckNumbers) {
    const struct {
        const char* what;
        bool cmdq;
        uint32_t log2size, cons, prod;
        bool capped, spans;
    } rows[] = {
        {"capped at CMDQS 8", true, 10, 0, 0, true, false},
        {"4 entries, 1 to 5", true, 2, 1, 5, false, false},
        {"4 entries, 1 to 6", true, 2, 1, 6, false, true},
        {"4 entries, 6 to 1", true, 2, 6, 1, false, false},
        {"event queue 16 slots, 14 to 7", false, 3, 14, 7, false, true},
        {"event queue, equal pointers", false, 3, 9, 9, false, false},
        {"event queue capped at EVENTQS 7", false, 9, 0, 0, true, false},
    };
    for (const auto& r : rows) {
        Rig g;
        g.set(r.cmdq ? kSMMU_CMDQ_BASE : kSMMU_EVENTQ_BASE, r.log2size);
        // Enables just the queue under test (bit 3 for the command queue, bit 2 for the event
        // queue), so a report can come from no other check.
        g.set(kSMMU_CR0, r.cmdq ? 8 : 4);
        if (r.cmdq) {
            g.q().cmdq_cons = r.cons;
            g.q().cmdq_prod = r.prod;
        } else {
            g.q().eventq_cons = r.cons;
            g.q().eventq_prod = r.prod;
        }
        g.rf.check_queue_configuration(true);
        // The command queue's reports are errors, the event queue's warnings.
        const std::string w = (r.cmdq ? g.streams.error : g.streams.warning).str();
        // The stream of the other queue has to stay empty, which catches a report sent to the
        // wrong stream.
        EXPECT_EQ((r.cmdq ? g.streams.warning : g.streams.error).str(), "") << r.what;
        // The two reports differ in their spacing as well as their names.
        const std::string capped =
            r.cmdq ? "SMMU_CMDQ_BASE.LOG2SIZE > SMMU_IDR1.CMDQS\nThe command queue has attempted to be configured to be "
                     "larger than the\nimplementation supports.   The size of the command queue is capped at\n"
                   : "SMMU_EVENTQ_BASE.LOG2SIZE > SMMU_IDR1.EVENTQS\nThe event queue has attempted to be configured to be "
                     "larger than the\nimplementation supports.  The size of the event queue is capped at\n";
        EXPECT_EQ(w.find(capped) != std::string::npos, r.capped) << r.what << "\n" << w;
        EXPECT_EQ(w.find("pointers that give an effective") != std::string::npos, r.spans) << r.what << "\n" << w;
    }
    // The span reports in full: the command queue of 4 entries from 1 to 6, the event queue of 8
    // from 14 to 7.
    const struct {
        bool cmdq;
        uint32_t log2size, cons, prod;
        const char* report;
    } reports[] = {
        {true, 2, 1, 6,
         "The command queue has been configured with pointers that give an effective\n"
         "size larger than the table's max size:-\n     CONS: 1\n     PROD: 6\nGives an effective size of:-\n     5\n"
         "but the actual max size is:-\n     4\nas derived from:-\n     SMMU_CMDQ_BASE:[ RA:0 "
         "ADDR_47_5<<5:0x000000000000 ADDR_51_5<<5:0x0000000000000 LOG2SIZE:2 ]\n     SMMU_IDR1.CMDQS = 8\n"},
        {false, 3, 14, 7,
         "The event queue has been configured with pointers that give an effective\n"
         "size larger than the table's max size:-\n     CONS: 14\n     PROD: 7\nGives an effective size of:-\n     9\n"
         "but the actual max size is:-\n     8\nas derived from:-\n     SMMU_EVENTQ_BASE:[ WA:0 "
         "ADDR_47_5<<5:0x000000000000 ADDR_51_5<<5:0x0000000000000 LOG2SIZE:3 ]\n     SMMU_IDR0.EVENTQS = 7\n"},
    };
    for (const auto& r : reports) {
        Rig g;
        g.set(r.cmdq ? kSMMU_CMDQ_BASE : kSMMU_EVENTQ_BASE, r.log2size);
        g.set(kSMMU_CR0, r.cmdq ? 8 : 4);
        (r.cmdq ? g.q().cmdq_cons : g.q().eventq_cons) = r.cons;
        (r.cmdq ? g.q().cmdq_prod : g.q().eventq_prod) = r.prod;
        g.rf.check_queue_configuration(true);
        EXPECT_EQ((r.cmdq ? g.streams.error : g.streams.warning).str(), r.report);
    }
    // Disabled: nothing, whatever the pointers.
    Rig off;
    // LOG2SIZE 12 would be reported as capped if the queue were on. SMMU_CR0 was not touched after
    // the reset, so the check stops at the enable bit.
    off.set(kSMMU_CMDQ_BASE, 12);
    off.q().cmdq_prod = 7;
    off.rf.check_queue_configuration(true);
    EXPECT_EQ(off.streams.warning.str(), "");
    EXPECT_EQ(off.streams.error.str(), "");
}

// The command queue's check takes the control register, the base register and the queue of
// its security state, and reads the pointers through the queue.
TEST(QueuePointers, TheCommandQueueCheckTakesItsControlBaseAndQueue) {
    // The span is measured against the capped size and not the one in the register: with LOG2SIZE
    // 10 over CMDQS 8 the queue has 256 entries, so 0 to 256 is exactly full and 0 to 257 is
    // reported. Both security states run the same rows.
    const struct {
        const char* what;
        uint32_t cr0, log2size, cons, prod;
        bool capped, spans;
    } rows[] = {
        {"CMDQEN 0", 0, 12, 0, 7, false, false},
        {"CMDQS 8, LOG2SIZE 10: capped, 256 entries", 8, 10, 0, 256, true, false},
        {"capped, 257 used of 256", 8, 10, 0, 257, true, true},
        {"4 entries, 1 to 5", 8, 2, 1, 5, false, false},
        {"4 entries, 1 to 6", 8, 2, 1, 6, false, true},
        {"4 entries, 6 to 1", 8, 2, 6, 1, false, false},
    };
    for (bool ns : {true, false})
        for (const auto& r : rows) {
            Rig g;
            g.set(ns ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE, r.log2size);
            g.set(ns ? kSMMU_CR0 : kSMMU_S_CR0, r.cr0);
            g.q(ns).cmdq_cons = r.cons;
            g.q(ns).cmdq_prod = r.prod;
            // The check sees the pointers through this interface, so the rig first makes sure that
            // it serves the wanted security state and returns the producer value set above.
            cmdq_if& queue = g.rf.cmdq(ns);
            ASSERT_EQ(queue.non_secure(), ns);
            EXPECT_EQ(queue.read_prod(), r.prod) << r.what;
            g.rf.check_cmdq_size(g.rf.bank().storage(ns ? kSMMU_CR0 : kSMMU_S_CR0),
                                 g.rf.bank().storage(ns ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE), queue);
            const std::string w = g.streams.error.str();
            const std::string name = ns ? "SMMU_CMDQ_BASE" : "SMMU_S_CMDQ_BASE";
            EXPECT_EQ(w.find(name + ".LOG2SIZE > SMMU_IDR1.CMDQS\n") != std::string::npos, r.capped) << r.what << w;
            EXPECT_EQ(w.find("pointers that give an effective") != std::string::npos, r.spans) << r.what << w;
            // The other security state's queue is not looked at.
            g.streams.error.str("");
            // Run with the registers and queue of the other security state, which were left at
            // their reset values. A report here would mean that the check had mixed up the two
            // sides.
            g.rf.check_cmdq_size(g.rf.bank().storage(ns ? kSMMU_S_CR0 : kSMMU_CR0),
                                 g.rf.bank().storage(ns ? kSMMU_S_CMDQ_BASE : kSMMU_CMDQ_BASE), g.rf.cmdq(!ns));
            EXPECT_EQ(g.streams.error.str(), "") << r.what;
        }
}

// Each queue object answers for its own security state's pointers and error, and follows the
// queues the register file is handed.
TEST(QueuePointers, EachQueueObjectServesItsSecurityState) {
    // The two sides are given different values throughout, so an object that answered for the
    // wrong side would return a number that cannot be mistaken for the right one.
    Rig g;
    g.q(true).cerror = 2;
    g.q(false).cerror = 3;
    g.q(true).eventq_prod = 0x80000005u;
    g.q(false).eventq_cons = 9;
    EXPECT_EQ(g.rf.cmdq(true).read_cerror(), 2u);
    EXPECT_EQ(g.rf.cmdq(false).read_cerror(), 3u);
    EXPECT_EQ(g.rf.eventq(true).read_prod(), 0x80000005u);
    EXPECT_EQ(g.rf.eventq(false).read_cons(), 9u);
    // Writes through an object must land in its own side: the Secure consumer index becomes 4
    // while the Non-secure one stays 0. The event queue's index keeps bit 31 with it.
    g.rf.cmdq(false).write_cons(4);
    g.rf.eventq(true).write_cons(0x80000001u);
    EXPECT_EQ(g.q(false).cmdq_cons, 4u);
    EXPECT_EQ(g.q(true).cmdq_cons, 0u);
    EXPECT_EQ(g.q(true).eventq_cons, 0x80000001u);
    queue_stand_in_t other;
    other.q(true).cerror = 1;
    other.q(true).cmdq_cons = 6;
    g.rf.set_queue_pointers(&other);
    EXPECT_EQ(g.rf.cmdq(true).read_cerror(), 1u);
    // SMMU_CMDQ_CONS shows the queue's error while CMDQ_ERR is active.
    g.rf.gerror(true).invert_gerror_bit(0, 1);
    EXPECT_EQ(g.access(0x9C, false), (1u << 24) | 6u);
    g.rf.set_queue_pointers(nullptr);
    EXPECT_EQ(g.rf.cmdq(true).read_cerror(), 2u) << "back on the stand-in";
}

// Covers what a write to the base register keeps, what it reports, and when it is not performed. A
// value the model cannot honour is still stored, and the limits are applied where the queue is
// used.
TEST(QueuePointers, CmdqBaseWrites) {
    Rig g;
    g.access(0x90, true, 10);
    EXPECT_EQ(g.status, access_status_t::accepted);
    EXPECT_EQ(g.rf.get(kSMMU_CMDQ_BASE) & 0x1F, 10u) << "the register keeps what was written";
    EXPECT_EQ(g.streams.warning.str(), "Write to SMMU_CMDQ_BASE.LOG2SIZE tried to set the size to 10 but effective "
                                       "size is actually\nconstrained to SMMU_IDR0.CMDQS = 8.\n");
    g.q().cmdq_prod = 0;
    g.access(0x98, true, 0xFFFFFF);
    // The effective size is 8 although the register shows 10: eight index bits and the wrap bit
    // make the mask 0x1FF.
    EXPECT_EQ(g.q().cmdq_prod, 0x1FFu) << "sized for 2^8 entries";
    // An address beyond the output size is kept and reported, at the write and at the checks.
    const std::string report = "The command queue has been configured with a base pointer that is larger\n"
                               "that the output address size (as given by SMMU_IDR5.OAS()):-\n     SMMU_CMDQ_BASE:[ ";
    g.streams.warning.str("");
    // Bit 50 lies outside the 48-bit output size of this feature set. LOG2SIZE 2 is within CMDQS,
    // so the address is the one thing wrong with the value and its report has to come first in the
    // stream.
    g.access(0x90, true, (uint64_t(1) << 50) | 2, true, 8);
    EXPECT_EQ(g.rf.get(kSMMU_CMDQ_BASE), (uint64_t(1) << 50) | 2);
    EXPECT_EQ(g.streams.warning.str().find(report), 0u) << g.streams.warning.str();
    // Emptied so that the next comparison sees what the check reports, not what the write did. The
    // producer index is put back to 0 as well, so the smaller queue gives no span report.
    g.streams.warning.str("");
    g.q().cmdq_prod = 0;
    g.set(kSMMU_CR0, 8);
    g.rf.check_queue_configuration(true);
    EXPECT_EQ(g.streams.warning.str().find(report), 0u) << g.streams.warning.str();
    // The base check reports on the warning stream whatever the error stream does; the capping
    // report (LOG2SIZE 10 over CMDQS 8) follows the error stream alone.
    const struct {
        bool warnings, errors;
    } streams[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    // All four settings of the two streams are tried. Both reports are due each time, so a missing
    // one can be put down to its own stream being off, and the error stream must not receive the
    // base report even when the warning stream is off.
    for (const auto& r : streams) {
        Rig s;
        s.streams.warnings = r.warnings;
        s.streams.errors = r.errors;
        s.set(kSMMU_CMDQ_BASE, (uint64_t(1) << 50) | 10);
        s.set(kSMMU_CR0, 8);
        s.rf.check_queue_configuration(true);
        const std::string w = s.streams.warning.str(), e = s.streams.error.str();
        EXPECT_EQ(w.find(report) == 0, r.warnings) << "warnings " << r.warnings << " errors " << r.errors << "\n" << w;
        EXPECT_EQ(e.find("SMMU_CMDQ_BASE.LOG2SIZE > SMMU_IDR1.CMDQS\n") == 0, r.errors)
            << "warnings " << r.warnings << " errors " << r.errors << "\n" << e;
        EXPECT_EQ(e.find("base pointer"), std::string::npos) << e;
    }
    // Enabled or busy: unpredictable, not performed.
    g.set(kSMMU_CR0, 8);
    g.q().cmdq_busy = true;
    // The size stays at the 2 of the last accepted write, and the results word is the one for an
    // unpredictable access.
    g.access(0x90, true, 3);
    EXPECT_EQ(g.results, 0x4000000Au);
    EXPECT_EQ(g.rf.get(kSMMU_CMDQ_BASE) & 0x1F, 2u);
    // Presets: ignored.
    smmu_ids_t f = features();
    // Bit 29 of SMMU_IDR1 marks the queue bases as preset. The write then gives 0x48000002, the
    // word for an ignored write, where an enabled queue gives 0x4000000A.
    f.SMMU_IDR1 |= 1u << 29;
    Rig p(f);
    p.access(0x90, true, 3);
    EXPECT_EQ(p.results, 0x48000002u);
}

} // namespace

namespace {
// Both event queue bases share one field list: the address in place (shift 5), never doubled.
TEST(QueueBases, PrintTheAddressInPlace) {
    // Bit 62 is printed as RA for a command queue and WA for an event queue, and 0x1000 is a plain
    // address. The "<<5" in the label describes the field; the number after it is the address
    // itself, so 0x1000 prints as 1000 and not as 0x20000.
    const uint64_t v = (uint64_t(1) << 62) | 0x1000;
    const struct {
        std::size_t row;
        uint64_t value, flags;
        const char* text;
    } rows[] = {
        {kSMMU_S_EVENTQ_BASE, v, 0,
         "SMMU_S_EVENTQ_BASE:[ WA:1 ADDR_47_5<<5:0x000000001000 ADDR_51_5<<5:0x0000000001000 LOG2SIZE:0 ]"},
        {kSMMU_EVENTQ_BASE, v | 5, 2, "SMMU_EVENTQ_BASE:[ WA:1 ADDR_51_5<<5:0x0000000001000 LOG2SIZE:5 ]"},
        {kSMMU_CMDQ_BASE, v, 1, "SMMU_CMDQ_BASE:[ RA:1 ADDR_47_5<<5:0x000000001000 LOG2SIZE:0 ]"},
        {kSMMU_S_CMDQ_BASE, uint64_t(1) << 50, 4, "SMMU_S_CMDQ_BASE:[ RA:0 ADDR_51_5<<5:0x4000000000000 LOG2SIZE:0 ]"},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        print_register(os, table().rows[r.row], r.value, r.flags);
        EXPECT_EQ(os.str(), r.text);
    }
}
} // namespace

// Each queue's check answers under its own name as the one check for both does, and a change of
// SMMU_CR0 or SMMU_S_CR0 runs the pair of its security state: the command queue's reports on the
// error stream, then the event queue's on the warning stream; the Secure pair only with a Secure
// side.
TEST(QueuePointers, EachCheckByItsNameAndTheControlRegisterChanges) {
    // The three ways to start the checks must give the same text: the combined call, the two
    // checks called by name, and the handlers for a changed control register.
    enum how_t { combined, by_name, cr0_changed };
    const struct {
        bool ns, secure_side;
        how_t how;
        bool reported;
    } rows[] = {
        {true, true, combined, true},     {true, true, by_name, true},     {true, true, cr0_changed, true},
        {false, true, combined, true},    {false, true, by_name, true},    {false, true, cr0_changed, true},
        {false, false, cr0_changed, false},
    };
    // Indexed by the security state and filled by the combined row. For each state that row
    // therefore has to come before the other two, which are compared with it.
    std::string expected_error[2], expected_warning[2];
    for (const auto& r : rows) {
        Rig g(features(r.secure_side));
        const bool ns = r.ns;
        // Both queues are set up to be reported: 4 entries from 1 to 6 span 5, and 8 entries from
        // 14 to 7 span 9. Neither size is above its limit, so no capping report is mixed in.
        g.set(ns ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE, 2);
        g.set(ns ? kSMMU_EVENTQ_BASE : kSMMU_S_EVENTQ_BASE, 3);
        g.set(ns ? kSMMU_CR0 : kSMMU_S_CR0, 0xC);  // CMDQEN and EVENTQEN
        g.q(ns).cmdq_cons = 1;
        g.q(ns).cmdq_prod = 6;
        g.q(ns).eventq_cons = 14;
        g.q(ns).eventq_prod = 7;
        const register_storage_t& cr0 = g.rf.bank().storage(ns ? kSMMU_CR0 : kSMMU_S_CR0);
        switch (r.how) {
        case combined: g.rf.check_queue_configuration(ns); break;
        case by_name:
            g.rf.check_cmdq_configuration(cr0, g.rf.bank().storage(ns ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE),
                                          g.rf.cmdq(ns));
            g.rf.check_eventq_configuration(cr0, g.rf.bank().storage(ns ? kSMMU_EVENTQ_BASE : kSMMU_S_EVENTQ_BASE),
                                            g.rf.eventq(ns));
            break;
        // The handlers are called directly because SMMU_CR0 was set silently above, which leaves
        // the change itself untold.
        case cr0_changed: ns ? g.rf.on_SMMU_CR0_changed() : g.rf.on_SMMU_S_CR0_changed(); break;
        }
        const std::string error = g.streams.error.str(), warning = g.streams.warning.str();
        // Without a Secure side the Secure registers still hold values that would be reported, so
        // the empty streams show that the handler skipped the checks and not that there was
        // nothing to find.
        if (!r.reported) {
            EXPECT_EQ(error + warning, "") << "no Secure side, no Secure checks";
            continue;
        }
        EXPECT_NE(error.find("The command queue has been configured with pointers"), std::string::npos) << error;
        EXPECT_NE(warning.find("The event queue has been configured with pointers"), std::string::npos) << warning;
        EXPECT_NE(warning.find("     9\n"), std::string::npos) << "16 slots from 14 to 7 span 9\n" << warning;
        if (r.how == combined) {
            expected_error[ns] = error;
            expected_warning[ns] = warning;
        } else {
            EXPECT_EQ(error, expected_error[ns]) << r.how;
            EXPECT_EQ(warning, expected_warning[ns]) << r.how;
        }
    }
}
