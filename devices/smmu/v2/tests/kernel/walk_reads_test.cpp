// The SMMUv2 model's descriptor reads through the rig's walk port: the start and end records of
// every read with the access's attributes and banks, the decode of each descriptor by format,
// failed reads, replayed walks, the product's say on the attributes and the observers that hear
// the descriptors ending a walk; then what each translated stage reports, and the one fire rule
// of the model's two-field sources (deferred, at once, or through the printing bypass).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "golden_text.h"
#include "kernel/model_rig.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using namespace smmuv2_test;

namespace {

const char* const kWalkReadSources[] = {
    "start_ptw_read",
    "ptw_read",
    "ptw_read_st1_invalid_long_descriptor",
    "ptw_read_st2_invalid_descriptor",
    "ptw_read_st1_leaf_long_descriptor",
    "ptw_read_st2_leaf_descriptor",
    "ptw_read_st1_table_long_descriptor",
    "ptw_read_st2_table_descriptor",
    "ptw_read_st1_v7s_page_table_descriptor",
    "ptw_read_st1_v7s_section_descriptor",
    "ptw_read_st1_v7s_super_section_descriptor",
    "ptw_read_st1_v7s_large_page_descriptor",
    "ptw_read_st1_v7s_small_page_descriptor",
    "ptw_read_st1_v7s_fault_descriptor",
};

// Every record of the named sources, in the order subscribers hear them: "name field field ...".
struct ordered_log_t {
    struct tap_t {
        ordered_log_t* log;
        std::string name;
        RZO::v1::EventClass* ec = nullptr;
    };
    std::vector<std::string> lines;
    std::vector<std::unique_ptr<tap_t>> taps;
    trans_id_base_t ids;

    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        tap_t* t = static_cast<tap_t*>(u);
        std::vector<std::string> fields = vp_testing::TraceListener::fields(ec, rec);
        t->log->ids.rebase(ec, fields);
        std::string line = t->name;
        for (const std::string& f : fields)
            line += " " + f;
        t->log->lines.push_back(line);
    }
    void listen(mfw::ComponentTrace& trace, const char* name) {
        auto* s = dynamic_cast<mfw::EventSourceBase*>(trace.getTraceSourceByName(name));
        ASSERT_NE(s, nullptr) << name;
        taps.emplace_back(new tap_t{this, name});
        taps.back()->ec = s->getEventClass((1u << s->getNumFields()) - 1);
        taps.back()->ec->RegisterCallback(&ordered_log_t::on, taps.back().get());
    }
    void listen_to_walk_reads(mfw::ComponentTrace& trace) {
        for (const char* name : kWalkReadSources)
            listen(trace, name);
    }
    ~ordered_log_t() {
        for (auto& t : taps)
            t->ec->UnregisterCallback(&ordered_log_t::on, t.get());
    }
    std::string text() const {
        std::string s;
        for (const std::string& l : lines)
            s += l + "\n";
        return s;
    }
};

mfw::EventSourceBase& source(dma_rig_t& r, const char* name) {
    auto* s = dynamic_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName(name));
    if (!s)
        throw std::runtime_error(std::string("no source ") + name);
    return *s;
}

uint64_t bswap(uint64_t v) { return __builtin_bswap64(v); }

// SMMU_CBn_SCTLR.E: the bank's tables are big-endian.
constexpr uint32_t kE = 1u << 4;
constexpr uint32_t kShortTtbcr = 0;

// The walks each case makes, beside the rig's tables.
void build_more_tables(dma_rig_t& r) {
    // 64-bit tables: VA 0x4000 has a level-3 entry whose bits 1:0 are 1 (not a page).
    r.put64(0x12000 + 32, 0x46000 | 1 | kAF);
    // 64-bit tables read big-endian: the first descriptor's bytes are 00 00 00 00 00 00 10 03;
    // the second has the execute-never table bits.
    r.put64(0x13000, bswap(0x1000 | 3));
    r.put64(0x1000, bswap(0x14000 | 3 | (1ull << 60) | (1ull << 59)));
    r.put64(0x14000 + 8, bswap(0x40000 | 3 | kAF | kISH | kAP1 | (1ull << 54) | (1ull << 11)));
    // Short descriptors: a section for VA 0x00100000, a supersection above 32 bits for VA
    // 0x01000000, a large page for VA 0x10000..0x1FFFF, a fault for VA 0x3000, and a page table
    // past the RAM for VA 0x00200000.
    r.put32(0x30000 + 4, 0x00100000 | 2 | (3u << 10) | (1u << 16) | (5u << 12) | (1u << 3) | (1u << 4));
    r.put32(0x30000 + 0x40, 0x00000000 | 2 | (1u << 18) | (3u << 10) | (0x1u << 20) | (0x2u << 5) | (1u << 15));
    r.put32(0x31000 + 0x12 * 4, 0x00080000 | 1 | (3u << 4) | (1u << 10) | (6u << 12) | (1u << 2));
    r.put32(0x30000 + 8, uint32_t(kRam) | 1);
    // 64-bit tables with a level-2 table past the RAM for VA 0x40000000.
    r.put64(0x10000 + 8, kRam | 3);
}

struct walk_case_t {
    const char* what;
    std::function<void(dma_rig_t&)> program;
    uint64_t va;
};

void stage1_64(dma_rig_t& r) {
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000);
    r.bank_reg(4, kMAIR0, 0x000044FF);
}
void short_format(dma_rig_t& r) {
    r.steer(6);
    r.program_bank(6, 0x10000, 0, kShortTtbcr, 0, 0x30000);
}

const walk_case_t kWalks[] = {
    {"stage 1, 64-bit tables, a page", stage1_64, 0x1234},
    {"stage 1, 64-bit tables, an invalid page", stage1_64, 0x2010},
    {"stage 1, 64-bit tables, a level-3 entry that is no page", stage1_64, 0x4010},
    {"stage 1, 64-bit tables, a table past the RAM", stage1_64, 0x40000000},
    {"stage 1, big-endian 64-bit tables",
     [](dma_rig_t& r) {
         r.steer(4);
         r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x13000, kM | kE);
         r.bank_reg(4, kMAIR0, 0x000044FF);
     },
     0x1234},
    {"stage 1, long-descriptor tables",
     [](dma_rig_t& r) {
         r.steer(5);
         r.program_bank(5, 0x10000, 0, 0x80000000 | (1u << 8) | (1u << 10), 0, 0x20000);
         r.bank_reg(5, kMAIR0, 0x000044FF);
     },
     0x1abc},
    {"stage 1, short descriptors, a small page", short_format, 0x2344},
    {"stage 1, short descriptors, a section", short_format, 0x00102340},
    {"stage 1, short descriptors, a supersection", short_format, 0x01005000},
    {"stage 1, short descriptors, a large page", short_format, 0x00012340},
    {"stage 1, short descriptors, a fault", short_format, 0x3000},
    {"stage 1, short descriptors, a page table past the RAM", short_format, 0x00200000},
    {"stage 2 only",
     [](dma_rig_t& r) {
         r.steer(1);
         r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
     },
     0x3124},
    {"nested, stage 2 from bank 2",
     [](dma_rig_t& r) {
         r.steer(5);
         r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
         r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         r.bank_reg(5, kMAIR0, 0x000044FF);
     },
     0x1238},
};

// Each walk's reads, golden: the banks in AUSER, stage and level, the value in the tables' byte
// order, the bus response, and the one decode record of each read that answered OK.
TEST(SMMUv2WalkReads, EveryReadIsRecordedAndEachDescriptorDecodedByItsFormat) {
    std::ostringstream text;
    for (const walk_case_t& c : kWalks) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        build_more_tables(r);
        c.program(r);
        ordered_log_t log;
        log.listen_to_walk_reads(r.trace);
        r.dma_write(c.va, 0x600D);
        text << "== " << c.what << ": VA 0x" << std::hex << c.va << std::dec << ", " << r.walk.reads
             << " bus reads\n"
             << log.text();
        // Two records per read, and a decode for each that answered OK.
        std::size_t starts = 0;
        for (const std::string& l : log.lines)
            starts += l.rfind("start_ptw_read ", 0) == 0;
        EXPECT_EQ(starts, r.walk.reads);
    }
    expect_golden_text(text.str(), std::string(VP_SMMUV2_GOLDEN) + "/walk_reads.txt");
}

// A read the bus refuses: the walker gets 0xFA bytes and the response; nothing is decoded.
TEST(SMMUv2WalkReads, ARefusedReadIsFilledAndReportedWithoutADecode) {
    struct refused_t {
        const char* what;
        std::function<void(dma_rig_t&)> program;
        uint64_t va;
        const char* data;
    };
    const refused_t cases[] = {
        {"4-byte short descriptor", short_format, 0x00200000, "4210752250"},
        {"8-byte descriptor", stage1_64, 0x40000000, "18085043209519168250"},
    };
    for (const refused_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        build_more_tables(r);
        c.program(r);
        ordered_log_t log;
        log.listen_to_walk_reads(r.trace);
        vp_testing::TraceListener ends;
        ends.listen(source(r, "ptw_read"));
        r.dma_write(c.va, 1);
        ASSERT_FALSE(ends.events.empty());
        const std::vector<std::string>& last = ends.events.back();
        EXPECT_EQ(last.at(12), c.data) << "the 0xFA filler";
        EXPECT_EQ(last.at(13), "3") << "DECERR";
        EXPECT_EQ(log.lines.back().rfind("ptw_read ", 0), 0u) << "no decode after a refused read: " << log.lines.back();
        // The walker took it as an external abort of the walk.
        EXPECT_TRUE(r.bank(c.va == 0x00200000 ? 6 : 4).fsr.get() & (1u << 4)) << "SMMU_CBn_FSR.EF";
    }
}

// A register write while the walk waits in its first read: the replay serves that read from its
// record and the walk goes on; subscribers hear every read's records once.
TEST(SMMUv2WalkReads, AReplayedWalkFiresItsReadsAgainWithoutASecondBusRead) {
    dma_rig_t r;
    r.build_tables();
    stage1_64(r);
    ordered_log_t log;
    log.listen_to_walk_reads(r.trace);
    r.walk.yield_ticks = 3;
    bool ok = false;
    r.spawn([&](fiber_t* f) {
        r.walk.fiber = f;
        ok = r.dma_write(0x1044, 0xFEED);
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(1, f);
        r.reg(kGFSR, 0xFFFFFFFF);
    });
    r.run();
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.model->replays(), 1u);
    EXPECT_EQ(r.walk.reads, 3u);
    // The same records as a walk that ran once.
    dma_rig_t once;
    once.build_tables();
    stage1_64(once);
    ordered_log_t once_log;
    once_log.listen_to_walk_reads(once.trace);
    ASSERT_TRUE(once.dma_write(0x1044, 0xFEED));
    ASSERT_EQ(once_log.lines.size(), 9u);
    EXPECT_EQ(log.lines, once_log.lines);
}

void nested_5_2(dma_rig_t& r) {
    r.steer(5);
    r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
    r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
}

// Polls, a tick at a time, until the transaction in flight walks under `tag`; then `then`.
void when_walking(dma_rig_t& r, fiber_t* f, uint32_t tag, const std::function<void()>& then) {
    for (int i = 0; i < 400; ++i) {
        const reentrancy_controller_t::fiber_gains_control* g = r.model->newest_walk();
        if (g && g->replay().current_tag() == tag && g->phase() == reentrancy_controller_t::kBlockedInTableRead) {
            then();
            return;
        }
        r.pool->wait_ticks(1, f);
    }
    ADD_FAILURE() << "no walk under tag " << tag;
}

// A nested transaction replayed while its stage-2 walk waits in a read: the stage-1 walk is
// over and the stage-2 read is served from its own tag's record; every record is heard once.
TEST(SMMUv2WalkReads, ANestedWalkReplayedBetweenItsStagesIsServedByEachStagesRecord) {
    const auto run = [](dma_rig_t& r, ordered_log_t& log, bool replay) {
        r.build_tables();
        nested_5_2(r);
        log.listen_to_walk_reads(r.trace);
        log.listen(r.trace, "smmu_initial_transaction");
        log.listen(r.trace, "smmu_final_transaction");
        r.walk.yield_ticks = 3;
        bool ok = false;
        r.spawn([&](fiber_t* f) {
            r.walk.fiber = f;
            ok = r.dma_write(0x1238, 0xFEED);
        });
        if (replay)
            r.spawn([&](fiber_t* f) { when_walking(r, f, ptw_replay_trace_t::kStage2Walk, [&] { r.reg(kGFSR, 0); }); });
        r.run();
        EXPECT_TRUE(ok);
        EXPECT_EQ(r.get32(0x40238), 0xFEEDu);
    };
    dma_rig_t once;
    ordered_log_t once_log;
    run(once, once_log, false);
    dma_rig_t r;
    ordered_log_t log;
    run(r, log, true);
    EXPECT_EQ(r.model->replays(), 1u);
    EXPECT_EQ(once.model->replays(), 0u);
    EXPECT_EQ(r.walk.reads, once.walk.reads) << "no read is made twice";
    EXPECT_EQ(r.model->bus_table_reads(), once.model->bus_table_reads());
    EXPECT_EQ(log.text(), once_log.text());
}

// Software moves the stage-2 tables while the final stage-2 walk waits: the replay's stage-1
// translation is the TLB's, and the stage-2 walk asks for another read, which is reported once;
// that walk is recorded afresh and read from the bus from there.
TEST(SMMUv2WalkReads, AReplayThatTakesAnotherPathInOneWalkIsReportedAndReadAfresh) {
    dma_rig_t r;
    r.build_tables();
    nested_5_2(r);
    r.put64(0x68000, 0x66000 | 3);  // a copy of the stage-2 first level
    vp_testing::TraceListener different;
    different.listen(source(r, "unpred_ptw_replay_asked_for_different_data"));
    const trans_id_base_t ids;
    r.walk.yield_ticks = 3;
    bool ok = false;
    r.spawn([&](fiber_t* f) {
        r.walk.fiber = f;
        ok = r.dma_write(0x1238, 0xFEED);
    });
    r.spawn([&](fiber_t* f) {
        when_walking(r, f, ptw_replay_trace_t::kStage2Walk, [&] { r.bank_reg64(2, kTTBR0, 0x68000); });
    });
    r.run();
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.get32(0x40238), 0xFEEDu);
    EXPECT_EQ(r.model->replays(), 1u);
    ASSERT_EQ(different.events.size(), 1u);
    ids.rebase(different.ec, different.events[0]);
    EXPECT_EQ(different.events[0], (std::vector<std::string>{"0", "1", std::to_string(0x64000), "1",
                                                             std::to_string(0x68000)}));
    // First attempt: 9 stage-1 reads and the first stage-2 read; the replay: both stage-2 reads.
    EXPECT_EQ(r.model->bus_table_reads(), 10u + 2u);
}

// How each delivery of a transaction's records compared its attempt with the previous one.
TEST(SMMUv2WalkReads, EachDeliveryReportsHowTheAttemptsCompared) {
    struct notification_case_t {
        const char* what;
        bool replay, heard;
        std::vector<std::string> outcomes;
    };
    // The transaction's deliveries, and the register write's own (its first, "0").
    const notification_case_t cases[] = {
        {"a walk that runs once: its first delivery has no previous attempt", false, true, {"0"}},
        {"a replay in the first read, nobody hears the reads: only the walk's markers compare; the "
         "attempt ends with the earlier one's last marker",
         true, false, {"0", "0", "2", "2", "1"}},
        {"a replay in the first read, the reads heard: each later record differs from the earlier "
         "attempt's marker until the walk's end matches it",
         true, true, {"0", "0", "4", "4", "4", "2", "4", "4", "4", "2", "4", "4", "1"}},
    };
    for (const notification_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("QEV_SMMU_INTERNAL", "1", 1);
        dma_rig_t r;
        unsetenv("QEV_SMMU_INTERNAL");
        r.build_tables();
        stage1_64(r);
        vp_testing::TraceListener notes;
        notes.listen(source(r, "internals_trace_replay_notification"));
        ordered_log_t reads;
        if (c.heard)
            reads.listen_to_walk_reads(r.trace);
        r.walk.yield_ticks = 3;
        bool ok = false;
        r.spawn([&](fiber_t* f) {
            r.walk.fiber = f;
            ok = r.dma_write(0x1044, 0xFEED);
        });
        if (c.replay)
            r.spawn([&](fiber_t* f) {
                r.pool->wait_ticks(1, f);
                r.reg(kGFSR, 0xFFFFFFFF);
            });
        r.run();
        EXPECT_TRUE(ok);
        EXPECT_EQ(r.model->replays(), c.replay ? 1u : 0u);
        std::vector<std::string> outcomes;
        for (const auto& e : notes.events)
            outcomes.push_back(e.at(0));
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

// The product adjusts each read's attributes: the records show them, the bus carries them. AUSER
// is the walk tag: the banks, then each stage's level (7: none) and descriptor format (3: none).
constexpr uint32_t tag(uint32_t banks, uint32_t level1, uint32_t level2, uint32_t format1, uint32_t format2) {
    return banks | level1 << 16 | level2 << 19 | format1 << 22 | format2 << 24;
}

TEST(SMMUv2WalkReads, TheProductsAttributesAndTheWalksTagGoOutWithEachRead) {
    struct banks_case_t {
        const char* what;
        std::function<void(dma_rig_t&)> program;
        uint64_t va;
        std::vector<uint32_t> tags;  // each read's, before the product's bit 28
    };
    // Nested: each stage-1 table address goes through stage 2 first (levels 1 and 2, stage 1's
    // 64-bit format beside them), then the stage-1 read; last the output's stage-2 walk, a walk of
    // the nested bank whose level goes in stage 1's field.
    const uint32_t s1ptw1 = tag(0x0205, 7, 1, 2, 2), s1ptw2 = tag(0x0205, 7, 2, 2, 2);
    const banks_case_t cases[] = {
        {"stage 1 of bank 4", stage1_64, 0x1234,
         {tag(0xFF04, 1, 7, 2, 3), tag(0xFF04, 2, 7, 2, 3), tag(0xFF04, 3, 7, 2, 3)}},
        {"stage 1 of bank 6, short descriptors", short_format, 0x2010,
         {tag(0xFF06, 1, 7, 0, 3), tag(0xFF06, 2, 7, 0, 3)}},
        {"stage 2 of bank 1",
         [](dma_rig_t& r) {
             r.steer(1);
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
         },
         0x3124, {tag(0x01FF, 7, 1, 3, 2), tag(0x01FF, 7, 2, 3, 2), tag(0x01FF, 7, 3, 3, 2)}},
        {"nested banks 5 and 2", nested_5_2, 0x1238,
         {s1ptw1, s1ptw2, tag(0x0205, 1, 7, 2, 3), s1ptw1, s1ptw2, tag(0x0205, 2, 7, 2, 3), s1ptw1, s1ptw2,
          tag(0x0205, 3, 7, 2, 3), tag(0x0205, 1, 7, 2, 2), tag(0x0205, 2, 7, 2, 2)}},
    };
    for (const banks_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        c.program(r);
        // Outer write-back read-allocate, privileged, and a mark of the product's own in AUSER.
        r.product->walk_attributes = [](walk_access_attributes_t& a, const table_walk_t&) {
            a.attribute_word = (a.attribute_word & ~0xF0u) | 0x70u | pv::TransactionAttributes::PRIVILEGED;
            a.auser |= 1u << 28;
        };
        vp_testing::TraceListener starts;
        starts.listen(source(r, "start_ptw_read"));
        ASSERT_TRUE(r.dma_write(c.va, 1));
        ASSERT_EQ(starts.events.size(), c.tags.size());
        ASSERT_EQ(r.walk.carried.size(), c.tags.size());
        for (std::size_t i = 0; i < starts.events.size(); ++i) {
            SCOPED_TRACE(i);
            const std::vector<std::string>& e = starts.events[i];
            const uint32_t auser = c.tags[i] | 1u << 28;
            EXPECT_EQ(e.at(1), std::to_string(c.tags[i] & 0xFFFF)) << "st2_st1_context_banks";
            EXPECT_EQ(e.at(8), "7") << "outer";
            EXPECT_EQ(std::stoul(e.at(9)) & 1u, 1u) << "aprot privileged";
            EXPECT_EQ(e.at(11), std::to_string(auser)) << "auser";
            EXPECT_EQ(r.walk.carried[i].second, auser) << std::hex << "the bus's user flags " << r.walk.carried[i].second;
            EXPECT_EQ((r.walk.carried[i].first >> 4) & 0xF, 7u) << "the bus's attribute word";
            EXPECT_EQ(r.walk.carried[i].first & (1u << 18), 0u) << "not a debugger's";
        }
    }
}

// A debugger's translation walks with debug reads.
TEST(SMMUv2WalkReads, ADebugTransactionsWalkReadsAreDebugReads) {
    dma_rig_t r;
    r.build_tables();
    stage1_64(r);
    pv::TransactionAttributes a;
    a.attributeWord = (1u << 18) | pv::TransactionAttributes::NON_SECURE;
    uint64_t address = 0x1234;
    ACE::ace_operation_t op = ACE::ReadOnce;
    uint32_t flags = 0;
    ASSERT_EQ(r.model->ask_for_translation(0, &a, &address, false, op, kStream, smmu_t::kSsdNonSecure, &flags, nullptr)
                  .result,
              0u);
    EXPECT_EQ(address, 0x40234u);
    ASSERT_EQ(r.walk.carried.size(), 3u);
    for (const auto& read : r.walk.carried)
        EXPECT_EQ(read.first & (1u << 18), 1u << 18) << std::hex << read.first;
}

// Every transaction observer hears the descriptors that end a walk at their level, table
// descriptors not; nobody need subscribe to a trace source for it.
TEST(SMMUv2WalkReads, ObserversHearTheDescriptorsThatEndAWalk) {
    struct heard_t : transaction_observer_if {
        std::vector<std::string> calls;
        void walk_read_observed(unsigned stage, unsigned level, uint64_t format, uint64_t context,
                                uint64_t descriptor) override {
            std::ostringstream s;
            s << "s" << stage << " l" << level << " f" << format << " cb" << context << " 0x" << std::hex
              << descriptor;
            calls.push_back(s.str());
        }
    };
    struct observed_case_t {
        const char* what;
        std::function<void(dma_rig_t&)> program;
        uint64_t va;
        std::vector<std::string> calls;
    };
    const observed_case_t cases[] = {
        {"64-bit page", stage1_64, 0x1234, {"s1 l3 f2 cb4 0x40743"}},
        {"64-bit invalid page", stage1_64, 0x2010, {"s1 l3 f2 cb4 0x0"}},
        {"short small page", short_format, 0x2344, {"s1 l2 f0 cb6 0x70032"}},
        {"short section", short_format, 0x00102340, {"s1 l1 f0 cb6 0x115c1a"}},
        {"short fault at the second level", short_format, 0x3000, {"s1 l2 f0 cb6 0x0"}},
        {"stage 2 only", [](dma_rig_t& r) {
             r.steer(1);
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
         },
         0x3124, {"s2 l3 f2 cb1 0x807ff"}},
        // The stage-1 walk's three table reads each take a stage-2 block; then the IPA's own.
        {"nested", [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
             r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
         },
         0x1238,
         {"s2 l2 f2 cb5 0x7fd", "s2 l2 f2 cb5 0x7fd", "s2 l2 f2 cb5 0x7fd", "s1 l3 f2 cb5 0x40743",
          "s2 l2 f2 cb5 0x7fd"}},
    };
    for (const observed_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        build_more_tables(r);
        c.program(r);
        heard_t first, second;
        r.model->add_transaction_observer(&first);
        r.model->add_transaction_observer(&second);
        r.dma_write(c.va, 1);
        EXPECT_EQ(first.calls, c.calls);
        EXPECT_EQ(second.calls, c.calls);
    }
}

// Each stage that translates reports the attributes its entry gives, to the record and to every
// observer; on a TLB hit as after a walk.
TEST(SMMUv2WalkReads, EachTranslatedStageReportsItsAttributes) {
    struct stage_log_t : transaction_observer_if {
        std::vector<std::string> calls;
        trans_id_base_t ids;
        void stage_attributes_reported(uint64_t id, unsigned stage, const stage_attributes_t& a) override {
            calls.push_back(std::to_string(ids.relative(id)) + " " + std::to_string(stage) + " " + std::to_string(a.inner) + " " +
                            std::to_string(a.outer) + " " + std::to_string(a.shareability) + " " +
                            std::to_string(a.non_secure) + " " + std::to_string(a.allocation_hints & 3) + " " +
                            std::to_string(a.allocation_hints >> 2));
        }
    };
    struct stages_case_t {
        const char* what;
        std::function<void(dma_rig_t&)> program;
        uint64_t va;
        std::vector<std::string> records;  // extended_attributes_for_stage, per access
    };
    const stages_case_t cases[] = {
        // MAIR0 byte 0 0xFF: write-back, read- and write-allocate.
        {"stage 1 of bank 4", stage1_64, 0x1234, {"0 1 241 241 1 1 0 0"}},
        // A stage-2 MemAttr of 0xF is write-back with no allocation of its own; the leaf's RACFG 2
        // (allocate) and WACFG 3 (no allocate) come with it.
        {"stage 2 of bank 1",
         [](dma_rig_t& r) {
             r.put64(0x63000 + 3 * 8, 0x80000 | 3 | kAF | kISH | (3u << 6) | (0xFu << 2) | (2ull << 60) | (3ull << 62));
             r.steer(1);
             r.program_bank(1, 0, 1, kVtcr, 0, 0x60000);
         },
         0x3124, {"0 2 145 145 1 1 2 3"}},
        {"nested banks 5 and 2",
         [](dma_rig_t& r) {
             r.steer(5);
             r.program_bank(2, 0, 1, kVtcr, 0, 0x64000);
             r.program_bank(5, 0x30000 | (2u << 8), 1, kTtbcr64, kTtbcr2, 0x10000);
             r.bank_reg(5, kMAIR0, 0x000044FF);
         },
         0x1238, {"0 1 241 241 1 1 0 0", "0 2 145 145 1 1 0 0"}},
    };
    for (const stages_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        dma_rig_t r;
        r.build_tables();
        c.program(r);
        stage_log_t observer;
        r.model->add_transaction_observer(&observer);
        vp_testing::TraceListener records;
        records.listen(source(r, "extended_attributes_for_stage"));
        ASSERT_TRUE(r.dma_write(c.va, 1));
        uint32_t back = 0;
        ASSERT_TRUE(r.dev->read32(c.va, &back));  // the TLB answers the read
        std::vector<std::string> want = c.records, heard, told;
        for (const std::string& w : c.records)
            want.push_back("1" + w.substr(1));
        for (std::vector<std::string> e : records.events) {
            observer.ids.rebase(records.ec, e);
            std::string line;
            for (const std::string& f : e)
                line += (line.empty() ? "" : " ") + f;
            heard.push_back(line);
        }
        EXPECT_EQ(heard, want);
        EXPECT_EQ(observer.calls, want) << "the observers hear what the record says";
    }
}

// The model's (U64, U8) sources follow the one fire rule: a subscriber hears the record once, at
// the end of the attempt when one runs, at once otherwise; the printing bypass hears it without one.
TEST(SMMUv2WalkReads, TwoFieldSourcesFireByTheOneRule) {
    struct fire_case_t {
        const char* source;
        std::function<void(dma_rig_t&)> fire;
        std::vector<std::string> record;  // "*": any value
    };
    const fire_case_t cases[] = {
        // The entry a write filled, hit by an invalidation of the whole TLB.
        {"tlb_entry_invalidated",
         [](dma_rig_t& r) {
             ASSERT_TRUE(r.dma_write(0x1234, 1));
             r.model->invalidate_all_tlb();
         },
         {"*", "3"}},
        // Outside any attempt: delivered at once.
        {"warning_multiple_match_transaction",
         [](dma_rig_t& r) {
             auto* s = dynamic_cast<deferred_table_trace_t<void(uint64_t, uint8_t)>*>(
                 r.trace.getTraceSourceByName("warning_multiple_match_transaction"));
             ASSERT_NE(s, nullptr);
             s->fire(41, 2);
         },
         {"41", "2"}},
    };
    for (const fire_case_t& c : cases) {
        SCOPED_TRACE(c.source);
        {
            dma_rig_t r;
            r.build_tables();
            stage1_64(r);
            vp_testing::TraceListener heard;
            heard.listen(source(r, c.source));
            c.fire(r);
            ASSERT_EQ(heard.events.size(), 1u);
            ASSERT_EQ(heard.events[0].size(), c.record.size());
            for (std::size_t i = 0; i < c.record.size(); ++i) {
                if (c.record[i] != std::string("*")) {
                    EXPECT_EQ(heard.events[0][i], c.record[i]) << "field " << i;
                }
            }
        }
        {
            dma_rig_t r;
            r.build_tables();
            stage1_64(r);
            // Sources that have not fired yet decide on their first fire.
            mfw::EventSourceBase::forceBypass(1);
            testing::internal::CaptureStderr();
            c.fire(r);
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_NE(printed.find(c.source), std::string::npos) << printed;
        }
        mfw::EventSourceBase::resetBypass();
    }
}

// With nobody subscribed, the printing bypass still hears each read's records and its decode.
TEST(SMMUv2WalkReads, AWalkNobodySubscribesToPrintsItsReadsThroughTheBypass) {
    dma_rig_t r;
    r.build_tables();
    stage1_64(r);
    mfw::EventSourceBase::forceBypass(1);
    testing::internal::CaptureStderr();
    const bool ok = r.dma_write(0x1234, 1);
    const std::string printed = testing::internal::GetCapturedStderr();
    mfw::EventSourceBase::resetBypass();
    EXPECT_TRUE(ok);
    for (const char* name : {"start_ptw_read", "ptw_read", "ptw_read_st1_table_long_descriptor",
                             "ptw_read_st1_leaf_long_descriptor", "extended_attributes_for_stage"})
        EXPECT_NE(printed.find(std::string(".") + name + ":"), std::string::npos) << name << " in\n" << printed;
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
