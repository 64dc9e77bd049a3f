// The SMMUv2 model without a scheduler: the record of a transaction's table reads that a replay
// reads back, and a DVM invalidation without a wait/signal pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv2/model.h"
#include "register_file_fixture.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;
using guard_t = reentrancy_controller_t::fiber_gains_control;

namespace {

constexpr uint64_t kRam = 0x10000;

// The walk port: a master on a RAM, counting the reads that reach it.
struct walk_port_t : walk_port_if {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.walk", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    pv::TransactionGenerator* gen = nullptr;
    unsigned reads = 0;
    walk_port_t() {
        master->pvbus_m.connectTo(decoder->pvbus_s);
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    pv::Tx_Result read_descriptor(const walk_access_attributes_t&, ACE::ace_operation_t, uint64_t pa,
                                  uint32_t size_code, uint8_t* value) override {
        ++reads;
        if (answer != pv::Tx_Result::Undefined)
            return answer;
        uint8_t status = 0;
        return gen->read(pa, int32_t(size_code), value, false, &status) ? pv::Tx_Result::OK : pv::Tx_Result::ABORT;
    }
    // Answered in place of the RAM when set.
    pv::Tx_Result answer = pv::Tx_Result::Undefined;
};

struct no_pins_t : smmu_output_pin_wiggle_if {
    void wiggle_context_interrupt(unsigned, bool) override {}
    void wiggle_combined_context_interrupt(bool, bool) override {}
    void wiggle_global_configuration_interrupt(bool, bool) override {}
    void wiggle_global_interrupt(bool, bool) override {}
};

struct model_rig_t {
    smmuv2_test::chosen_product_t product{smmuv2_test::product_choice_t()};
    smmu_t model;
    walk_port_t port;
    no_pins_t pins;
    mfw::ComponentTrace trace;
    model_rig_t() {
        model.set_imp_def(&product, 1);
        model.connect_outputs(&port, &pins);
        model.register_trace_sources(trace);
        model.reset();
    }
    uint64_t read(uint64_t pa) {
        table_walk_t walk;
        int32_t detail[2] = {0, 0};
        uint64_t v = 0;
        EXPECT_EQ(model.read(walk, 0, detail, reinterpret_cast<uint8_t*>(&v), 8, pa), 1);
        return v;
    }
};

TEST(SMMUv2Model, AReplayReadsBackItsRecordUpToItsCapacityAndNoFurther) {
    model_rig_t r;
    for (uint64_t i = 0; i < 30; ++i)
        ASSERT_TRUE(r.port.gen->write64(8 * i, 0x1000 + i));
    guard_t g(r.model, reentrancy_controller_t::kTransaction);
    for (uint64_t i = 0; i < 30; ++i)
        EXPECT_EQ(r.read(8 * i), 0x1000 + i);
    EXPECT_EQ(r.port.reads, 30u);
    EXPECT_EQ(g.recorded_table_reads(), walk_log_t::kCapacity) << "a full record records no more";
    // The replay: memory changed meanwhile, the recorded reads still answer as before.
    for (uint64_t i = 0; i < 30; ++i)
        ASSERT_TRUE(r.port.gen->write64(8 * i, 0x2000 + i));
    g.rewind_replay_reads();
    for (uint64_t i = 0; i < 30; ++i)
        EXPECT_EQ(r.read(8 * i), i < walk_log_t::kCapacity ? 0x1000 + i : 0x2000 + i) << i;
    EXPECT_EQ(r.port.reads, 35u) << "only the reads beyond the record reach the bus";
    // A replay that takes another path reads afresh from there.
    g.rewind_replay_reads();
    EXPECT_EQ(r.read(0), 0x1000u);
    EXPECT_EQ(r.read(0x100), 0u);
    EXPECT_EQ(r.read(8), 0x2001u) << "past the divergence nothing is read back";
    EXPECT_EQ(r.port.reads, 37u);
}

// A replay serves the recorded reads it asks for again, skipping those it passes by; a read that
// is not recorded from the cursor on is reported, and the record is rebuilt from there.
TEST(SMMUv2Model, AReplayThatAsksForOtherReadsReportsItAndRecordsAfresh) {
    model_rig_t r;
    for (uint64_t i = 0; i < 8; ++i)
        ASSERT_TRUE(r.port.gen->write64(8 * i, 0x1000 + i));
    vp_testing::TraceListener different;
    auto* source = dynamic_cast<mfw::EventSourceBase*>(
        r.trace.getTraceSourceByName("unpred_ptw_replay_asked_for_different_data"));
    ASSERT_NE(source, nullptr);
    different.listen(*source);
    guard_t g(r.model, reentrancy_controller_t::kTransaction);
    for (uint64_t a : {0x0, 0x8, 0x10, 0x18})
        r.read(a);
    ASSERT_EQ(r.port.reads, 4u);
    // The replay passes by the first read: the second is served from the record.
    g.rewind_replay_reads();
    EXPECT_EQ(r.read(0x8), 0x1001u);
    EXPECT_EQ(r.port.reads, 4u);
    EXPECT_TRUE(different.events.empty());
    // Past the recorded reads' addresses: reported with the first one the cursor stood on.
    EXPECT_EQ(r.read(0x30), 0x1006u);
    EXPECT_EQ(r.port.reads, 5u);
    ASSERT_EQ(different.events.size(), 1u);
    EXPECT_EQ(different.events[0], (std::vector<std::string>{"9223372036854775807", "0", "16", "0", "48"}));
    EXPECT_EQ(g.recorded_table_reads(), 3u) << "the two reads before the divergence and the new one";
    // A table read of another stage or level at a recorded address is another read.
    g.rewind_replay_reads();
    table_walk_t stage2;
    stage2.stage = 2;
    int32_t detail[2] = {7, 7};
    uint64_t v = 0;
    EXPECT_EQ(r.model.read(stage2, 0, detail, reinterpret_cast<uint8_t*>(&v), 8, 0x0), int(pv::Tx_Result::OK));
    EXPECT_EQ(detail[0], int(pv::Tx_Result::OK));
    EXPECT_EQ(detail[1], 0);
    EXPECT_EQ(r.port.reads, 6u);
}

// What the port answers, as the end record of the read gives it: an exclusive access tells its
// outcome apart; a refused read leaves the 0xFA filler and no decode.
TEST(SMMUv2Model, AWalkReadsEndRecordMapsThePortsAnswer) {
    struct answer_case_t {
        pv::Tx_Result::Code answer;
        bool exclusive;
        const char* response;
    };
    const answer_case_t cases[] = {
        {pv::Tx_Result::OK, false, "0"},
        {pv::Tx_Result::OK, true, "1"},
        {pv::Tx_Result::EXCLUSIVEABORT, true, "0"},
        {pv::Tx_Result::EXCLUSIVEABORT, false, "255"},
        {pv::Tx_Result::ABORT, false, "2"},
        {pv::Tx_Result::DECODEABORT, true, "3"},
        {pv::Tx_Result::ALIGNMENTABORT, false, "255"},
    };
    for (const answer_case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + (c.exclusive ? " exclusive" : ""));
        model_rig_t r;
        ASSERT_TRUE(r.port.gen->write64(0x40, 0x1003));
        r.port.answer = c.answer == pv::Tx_Result::OK ? pv::Tx_Result::Undefined : c.answer;
        vp_testing::TraceListener ends, tables;
        ends.listen(*dynamic_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName("ptw_read")));
        tables.listen(*dynamic_cast<mfw::EventSourceBase*>(
            r.trace.getTraceSourceByName("ptw_read_st1_table_long_descriptor")));
        table_walk_t walk;
        walk.level = 1;
        int32_t detail[2] = {7, 7};
        uint64_t v = 0;
        const uint32_t word = c.exclusive ? uint32_t(pv::TransactionAttributes::EXCLUSIVE) : 0u;
        const int status = r.model.read(walk, word, detail, reinterpret_cast<uint8_t*>(&v), 8, 0x40);
        EXPECT_EQ(status, int(c.answer));
        EXPECT_EQ(detail[0], int(c.answer));
        EXPECT_EQ(detail[1], 0);
        ASSERT_EQ(ends.events.size(), 1u);
        EXPECT_EQ(ends.events[0].at(13), c.response);
        EXPECT_EQ(ends.events[0].at(0), "9223372036854775807") << "no transaction";
        EXPECT_EQ(ends.events[0].at(1), "65535") << "no banks";
        if (c.answer == pv::Tx_Result::OK) {
            EXPECT_EQ(v, 0x1003u);
            EXPECT_EQ(tables.events.size(), 1u);
        } else {
            EXPECT_EQ(v, 0xFAFAFAFAFAFAFAFAull);
            EXPECT_EQ(ends.events[0].at(12), std::to_string(0xFAFAFAFAFAFAFAFAull));
            EXPECT_TRUE(tables.events.empty());
        }
    }
}

TEST(SMMUv2Model, ADvmInvalidationWithoutAPoolIsAnsweredAtOnce) {
    model_rig_t r;
    vp_testing::TraceListener warnings;
    warnings.listen(static_cast<streams_t::warning_trace_t&>(r.model.model_streams().warning));
    DVM::TLBInvalidate all;
    all.exceptionLevel = 2;
    all.security = 3;
    // A walk in flight holds the DVM queue; nobody could wake a waiter.
    guard_t walk(r.model, reentrancy_controller_t::kTransaction);
    reentrancy_controller_t::release_record_t record;
    r.model.release_control(record, reentrancy_controller_t::kBlockedInTableRead);
    EXPECT_EQ(r.model.dvm_tlb_invalidate(all), 0u);
    EXPECT_EQ(r.model.dvm_tlb_invalidate(all), 0u);
    EXPECT_EQ(warnings.events.size(), 1u) << "warned once";
    EXPECT_TRUE(r.model.tlb().queues().queue(kDvmQueue).is_hazarded()) << "the walk still holds the queue";
}

// The core's names of the register file's two fault recorders record in the non-secure global
// fault registers: a configuration access fault (CAF, bit 5) unless quiet, an invalid context
// fault (ICF, bit 0) unless the transaction is a debugger's.
TEST(SMMUv2Model, TheCoresFaultRecordersRecordInTheGlobalFaultRegisters) {
    for (bool quiet : {false, true}) {
        model_rig_t r;
        uint8_t data[4] = {};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = data;
        pv::TransactionAttributes ns;
        ns.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::WriteTransaction tx(r.model.smmu_base() + 0xC00, &rec, &ns);
        r.model.SMMU_GFSR.write(0);  // reset leaves it UNKNOWN; a fault then only marks MULTI
        const bool gcfgfre = r.model.SMMU_CR0.value() & (1u << 4);
        EXPECT_EQ(r.model.unimplemented_smrg_access(3, tx, false, quiet),
                  gcfgfre ? pv::Tx_Result::ABORT : pv::Tx_Result::OK);
        EXPECT_EQ(r.model.SMMU_GFSR.get() & (1u << 5), quiet ? 0u : 1u << 5) << quiet;
    }
    for (bool debug : {false, true}) {
        model_rig_t r;
        transaction_t t;
        t.ssd_ns = true;
        t.debug = debug;
        t.input_address = 0x4321000;
        r.model.SMMU_GFSR.write(0);
        r.model.SMMU_GFAR.write(0);
        r.model.record_invalid_context_fault(t);
        EXPECT_EQ(r.model.SMMU_GFSR.get() & 1u, debug ? 0u : 1u) << debug;
        EXPECT_EQ(r.model.SMMU_GFAR.get(), debug ? 0u : 0x4321000u) << debug;
    }
}

}  // namespace
