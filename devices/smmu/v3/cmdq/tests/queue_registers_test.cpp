// The command queue as software drives it: commands written into the queue's memory, the
// registers written through the model's register file, and the queue's work run pass by pass as
// the command fiber runs it, on the real architecture model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "smmu_registers.h"
#include "smmuv3/command_queues.h"

using namespace smmuv3;

namespace {

constexpr uint32_t kCR0 = 0x20, kCR2 = 0x2C, kCMDQ_BASE = 0x90, kCMDQ_PROD = 0x98, kCMDQ_CONS = 0x9C;

// The queue's memory: 16 commands.
struct memory_queues_t : command_queues_t {
    using command_queues_t::command_queues_t;
    std::vector<uint8_t> memory = std::vector<uint8_t>(16 * 16);
    bool read_command_memory(bool, uint64_t mask, uint64_t offset, uint8_t* data, uint32_t length,
                             poison_record_t&) override {
        for (uint32_t i = 0; i < length; ++i)
            data[i] = memory[(offset + i) & mask & 0xFF];
        return true;
    }
};

struct rig_t {
    SMMU::recorded_streams_t streams;
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<memory_queues_t> queues;
    uint32_t work = 0;  // the Non-secure queue's request, kept until the fiber runs it
    unsigned passes = 0;
    uint64_t sequence = 0;

    rig_t() {
        model->set_streams(&streams);
        smmuv3_arch_features_if f;
        // Both stages, EL2, 8-bit ASIDs.
        f.SMMU_IDR0 = 1 | 2 | (1u << 9) | (3u << 2) | (1u << 24);
        f.SMMU_IDR1 = 6 | (8u << 6) | (8u << 16) | (8u << 21);
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_AIDR = 0;
        f.SMMU_S_IDR1 = (1u << 31) | 6;
        f.SMMU_S_IDR0 = 1u << 24;
        f.imp_def_reset_unknown_fields_to_zero = true;
        EXPECT_TRUE(model->configure_from_features(f));
        model->reset();
        queues.reset(new memory_queues_t(*model));
        queues->attach();
        queues->configure();
        queues->reset();
        queues->set_work_host([this](bool ns, uint32_t bits) {
            if (ns)
                work = bits;
        });
        write(kCMDQ_BASE, 4);  // 16 entries
        write(kCMDQ_PROD, 0);
        write(kCMDQ_CONS, 0);
    }
    ~rig_t() { queues.reset(); }
    // A Non-secure software write of 32 bits on the register port.
    void write(uint32_t offset, uint32_t value) {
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
        model->run_operation([&] { model->registers().bank().write(++sequence, tx, &st, &results); });
    }
    uint64_t get(std::size_t row) { return model->registers().get(row); }
    void put(uint32_t slot, uint64_t w0, uint64_t w1 = 0) {
        std::memcpy(&queues->memory[slot * 16], &w0, 8);
        std::memcpy(&queues->memory[slot * 16 + 8], &w1, 8);
    }
    // One pass of the command fiber; false when the queue asked for nothing.
    bool pass() {
        const uint32_t bits = std::exchange(work, 0);
        if (!bits)
            return false;
        ++passes;
        queues->process_command_queue(true, bits);
        return true;
    }
    void drain() {
        for (unsigned i = 0; i < 1000 && pass(); ++i) {
        }
    }
};

unsigned count(const std::string& text, const std::string& what) {
    unsigned n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace

// An enable the queue refuses (it comes before the last disable was acknowledged) stops its
// fetching; the commands already taken in still issue, and every pass of that work says why
// nothing more is fetched. The register file holds CMDQEN until the acknowledgement, so the
// enable comes through the queue controls as a host of its own would give it.
TEST(QueueRegisters, EveryPassAfterARefusedEnableSaysFetchIsDisabled) {
    rig_t r;
    r.write(kCR0, 8);
    r.drain();
    for (uint32_t slot = 0; slot < 6; ++slot)
        r.put(slot, 0x10);  // CMD_TLBI_NH_ALL
    r.write(kCMDQ_PROD, 6);
    ASSERT_TRUE(r.pass()) << "the fetch";
    r.write(kCR0, 0);
    r.queues->cmdq_control(true, false, false, true);
    ASSERT_TRUE(r.queues->queue(true).disable_fetch()) << r.streams.error.str();
    const unsigned before = r.passes;
    r.drain();
    const unsigned after = r.passes - before;
    EXPECT_EQ(r.queues->executed(0x10), 6u);
    ASSERT_GE(after, 6u) << "the commands issue one a pass";
    EXPECT_EQ(count(r.streams.error.str(), "Non-secure CMDQ: Fetch has been disabled due to programmer error.\n"),
              after)
        << r.streams.error.str();
}

// Configuring the queues again forgets the E2H values the last CR0 writes gave them: an EL2 ASID
// beyond 8 bits is checked again only after the next CR0 write.
TEST(QueueRegisters, ConfiguringAgainClearsTheE2HCopies) {
    rig_t r;
    r.write(kCR2, 1);
    r.write(kCR0, 8);
    r.drain();
    ASSERT_EQ(r.get(v3::kSMMU_CR2) & 1, 1u);
    const uint64_t el2_asid = 0x21 | (0x1234ull << 48);  // CMD_TLBI_EL2_ASID
    r.put(0, el2_asid);
    r.write(kCMDQ_PROD, 1);
    r.drain();
    EXPECT_EQ(r.queues->executed(0x21), 0u) << "a NOP under E2H";
    r.queues->configure();
    r.put(1, el2_asid);
    r.write(kCMDQ_PROD, 2);
    r.drain();
    EXPECT_EQ(r.queues->cmdq_read_cons(true) & 0x1F, 2u) << r.streams.error.str();
    EXPECT_EQ(r.queues->executed(0x21), 1u) << "E2H cleared until the next CR0 write";
    r.write(kCR0, 0);
    r.drain();
    r.write(kCR0, 8);
    r.put(2, el2_asid);
    r.write(kCMDQ_PROD, 3);
    r.drain();
    EXPECT_EQ(r.queues->executed(0x21), 1u) << "taken again from CR2";
}

// Each command queue knows its own security state, the Secure one and the Non-secure one, and
// its CMDQ_ERR acknowledge reaches it through the register file: the Non-secure queue resumes
// from its error while the Secure one keeps its own.
TEST(QueueRegisters, CommandQueuesKnowTheirStateAndHearTheirAcknowledge) {
    rig_t r;
    // The register file connected them, and connects them again on request.
    EXPECT_EQ(r.model->registers().command_queue_connections(), r.queues.get());
    r.model->registers().connect_command_queues(r.queues.get());
    EXPECT_FALSE(r.queues->queue(false).non_secure());
    EXPECT_TRUE(r.queues->queue(true).non_secure());
    r.put(0, 0xFF);  // no such command: CERROR_ILL
    r.write(kCR0, 0x8);
    r.write(kCMDQ_PROD, 1);
    r.drain();
    ASSERT_EQ(r.queues->queue(true).get_cerror(), 1u) << r.streams.warning.str();
    gerror_t& g = r.model->registers().gerror(true);
    ASSERT_TRUE(g.active(gerror_t::CMDQ_ERR));
    r.write(0x64, g.gerrorn() ^ 1);  // SMMU_GERRORN.CMDQ_ERR
    EXPECT_FALSE(g.active(gerror_t::CMDQ_ERR));
    EXPECT_EQ(r.queues->queue(true).get_cerror(), 0u) << "the Non-secure queue resumes";
    EXPECT_EQ(r.queues->queue(false).get_cerror(), 0u);
    // The host's command hook is the harness's CONS observer, by security index.
    struct observer_t : cmdq_observer_if {
        std::vector<std::string> seen;
        void cons_moved(bool ns, uint32_t cons, uint32_t cerror) override {
            seen.push_back(std::to_string(ns) + ":" + std::to_string(cons) + ":" + std::to_string(cerror));
        }
        void cmd_sync_issuing(cmd_id_t, uint32_t, const command_t&) override {}
        void cmd_sync_completing(cmd_id_t, uint32_t, const command_t&, uint32_t) override {}
        void cmd_sync_completing_in(bool, uint32_t, const command_t&) override {}
    } observer;
    r.queues->set_observer(&observer);
    cmdq_to_system_if& system = *r.queues;
    system.command_hook(1, 5, 0);
    system.command_hook(0, 2, 1);
    EXPECT_EQ(observer.seen, (std::vector<std::string>{"1:5:0", "0:2:1"}));
    r.queues->set_observer(nullptr);
    system.command_hook(1, 6, 0);
    EXPECT_EQ(observer.seen.size(), 2u) << "no hooks: skipped";
    // The PRI queue's MSI state is the interrupt generators' third.
    EXPECT_EQ(&r.queues->priq_msi_state(), &r.queues->interrupts().generator(priq));
    EXPECT_EQ(r.queues->priq_msi_state().kind(), 2u);
    r.queues.reset();
    EXPECT_EQ(r.model->registers().command_queue_connections(), nullptr) << "gone with the queues";
}

// The PRI queue, once bound to its registers, starts from what they hold, before any write:
// the overflow flags software left in SMMU_PRIQ_PROD and SMMU_PRIQ_CONS are the queue's own.
TEST(QueueRegisters, ThePriQueueStartsFromItsRegistersWhenBound) {
    const struct {
        const char* what;
        uint32_t prod, cons;
    } rows[] = {{"PROD.OVFLG", 0x80000000u, 0}, {"CONS.OVACKFLG", 0, 0x80000000u}, {"both", 0x80000000u, 0x80000000u}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SMMU::recorded_streams_t streams;
        std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
        model->set_streams(&streams);
        smmuv3_arch_features_if f;
        // Both stages, Vexa64, MSI, ATS and PRI.
        f.SMMU_IDR0 = 1 | 2 | (2u << 2) | (1u << 13) | (1u << 10) | (1u << 16) | (1u << 24) | (1u << 27);
        f.SMMU_IDR1 = 8 | (4u << 6) | (4u << 11) | (8u << 16) | (8u << 21);
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.imp_def_reset_unknown_fields_to_zero = true;
        ASSERT_TRUE(model->configure_from_features(f)) << streams.error.str() << streams.warning.str();
        model->reset();
        model->registers().bank().storage(v3::kSMMU_PRIQ_PROD).write(row.prod);
        model->registers().bank().storage(v3::kSMMU_PRIQ_CONS).write(row.cons);
        memory_queues_t queues(*model);
        EXPECT_EQ(queues.pri_queue().prod_image(), row.prod);
        EXPECT_EQ(queues.pri_queue().cons_image(), row.cons);
        EXPECT_EQ(queues.pri_queue().ovflg(), row.prod != 0);
    }
}
