// The interrupt generators behind the model's registers: IRQEN and its acknowledgement,
// merging, the MSI or the wire, aborted MSIs, SEV; CMD_SYNC's completion signals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "smmuv3/command_queues.h"

using namespace smmuv3;
using gen_t = msi_generator_collection_t::generator_t;

namespace {

struct downstream_t : interrupt_downstream_if {
    std::vector<std::string> log;
    bool abort = false;
    bool write_msi(uint64_t address, uint32_t data, const pv::TransactionAttributes&) override {
        log.push_back("msi " + std::to_string(address) + " " + std::to_string(data));
        return !abort;
    }
    void pulse_interrupt(uint32_t kind) override { log.push_back("wire " + std::to_string(kind)); }
    void send_sev() override { log.push_back("sev"); }
};

struct rig_t {
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<command_queues_t> queues;
    downstream_t out;

    explicit rig_t(bool msi = true, bool sev = true) {
        smmuv3_arch_features_t f;
        f.SMMU_IDR0 = (f.SMMU_IDR0 & ~uint32_t(3u << 13)) | (msi ? 1u << 13 : 0) | (sev ? 1u << 14 : 0);
        f.imp_def_reset_unknown_fields_to_zero = true;
        model->configure_from_features(f);
        model->reset();
        queues.reset(new command_queues_t(*model));
        queues->attach();
        queues->configure();
        queues->reset();
        queues->set_interrupt_downstream(&out);
    }
    ~rig_t() { queues.reset(); }
    void write(std::size_t row, uint64_t v) { model->registers().bank().storage(row).write(v); }
    uint64_t get(std::size_t row) { return model->registers().get(row); }
    gen_t& eventq() { return queues->interrupts().generator(ns_eventq); }
    void run() { queues->run_pending_work(); }
};

} // namespace

TEST(Interrupts, IRQENIsAcknowledgedOnceNothingIsPendingOrInFlight) {
    struct row_t {
        const char* name;
        std::function<void(rig_t&)> act;
        bool irqen, ack;  // after the act
        uint64_t ctrlack;
        std::vector<std::string> sent;
    } rows[] = {
        {"enable with nothing pending", [](rig_t& r) { r.write(v3::kSMMU_IRQ_CTRL, 4); }, true, true, 4, {}},
        {"the same value again",
         [](rig_t& r) {
             r.write(v3::kSMMU_IRQ_CTRL, 4);
             r.write(v3::kSMMU_IRQ_CTRL, 4 | 1);
             r.write(v3::kSMMU_IRQ_CTRL, 4 | 1);
         },
         true, true, 5, {}},
        {"a raise while disabled is discarded", [](rig_t& r) { r.eventq().raise(); r.run(); }, false, false, 0, {}},
        {"two raises merge into one send",
         [](rig_t& r) {
             r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1003);
             r.write(v3::kSMMU_EVENTQ_IRQ_CFG1, 77);
             r.write(v3::kSMMU_IRQ_CTRL, 4);
             r.eventq().raise();
             r.eventq().raise();
             r.run();
         },
         true, true, 4, {"msi 4096 77"}},
        {"disabling while pending waits for the send",
         [](rig_t& r) {
             r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
             r.write(v3::kSMMU_IRQ_CTRL, 4);
             r.eventq().raise();
             r.write(v3::kSMMU_IRQ_CTRL, 0);
             EXPECT_EQ(r.get(v3::kSMMU_IRQ_CTRLACK), 4u) << "not yet acknowledged";
             r.write(v3::kSMMU_IRQ_CTRL, 4);  // refused: the change is unacknowledged
             EXPECT_FALSE(r.eventq().irqen());
             r.run();
         },
         false, false, 0, {"msi 4096 0"}},
        {"no address: the wire",
         [](rig_t& r) {
             r.write(v3::kSMMU_IRQ_CTRL, 4);
             r.eventq().raise();
             r.run();
         },
         true, true, 4, {"wire 1"}},
        {"reset forgets an unacknowledged change",
         [](rig_t& r) {
             r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
             r.write(v3::kSMMU_IRQ_CTRL, 4);
             r.eventq().raise();
             r.write(v3::kSMMU_IRQ_CTRL, 0);
             r.queues->interrupts().reset();
             r.run();
         },
         false, false, 4, {}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        row.act(r);
        EXPECT_EQ(r.eventq().irqen(), row.irqen);
        EXPECT_EQ(r.eventq().irqen_ack(), row.ack);
        EXPECT_EQ(r.get(v3::kSMMU_IRQ_CTRLACK), row.ctrlack);
        EXPECT_EQ(r.out.log, row.sent);
    }
}

TEST(Interrupts, WithoutMSISupportTheMSIBecomesTheWire) {
    rig_t r(false);
    r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
    r.write(v3::kSMMU_IRQ_CTRL, 4);
    r.eventq().raise();
    r.run();
    EXPECT_EQ(r.out.log, std::vector<std::string>{"wire 1"});
}

TEST(Interrupts, AnAbortedMSISetsItsGlobalErrorAndRaisesTheGERRORInterrupt) {
    rig_t r;
    r.out.abort = true;
    r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
    r.write(v3::kSMMU_GERROR_IRQ_CFG0, 0x2000);
    r.write(v3::kSMMU_GERROR_IRQ_CFG1, 5);
    r.write(v3::kSMMU_IRQ_CTRL, 4 | 1);
    r.eventq().raise();
    r.run();
    EXPECT_TRUE(r.model->registers().gerror(true).active(gerror_t::MSI_EVENTQ_ABT_ERR));
    EXPECT_EQ(r.out.log, (std::vector<std::string>{"msi 4096 0", "msi 8192 5"}));
}

TEST(Interrupts, IRQ_CFG0KeepsBits51To2) {
    rig_t r;
    r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, ~uint64_t(0));
    EXPECT_EQ(r.eventq().address(), 0x000FFFFFFFFFFFFCull);
}

TEST(Interrupts, SEVNeedsSupport) {
    for (bool sev : {true, false}) {
        rig_t r(true, sev);
        r.queues->interrupts().request_sev();
        r.run();
        EXPECT_EQ(r.out.log, sev ? std::vector<std::string>{"sev"} : std::vector<std::string>{}) << sev;
    }
}

TEST(Interrupts, KindsPrintTheirNames) {
    std::ostringstream os;
    print_interrupt_kind(os, ns_cmd_sync) << " ";
    print_interrupt_kind(os, 12);
    EXPECT_EQ(os.str(), "ns_cmd_sync <ERROR: unknown interrupt kind>");
    EXPECT_STREQ(interrupt_trace_prefix(s_gerror), "S_GERROR");
    EXPECT_EQ(std::string(msi_generator_collection_t().generator(ns_eventq).discarding_trace.getDescription()),
              "Interrupt generation is turned off by SMMU_IRQ_CTRL.EVENTQ_IRQEN");
}

namespace {

// The command queue's memory is a vector.
struct memory_queues_t : command_queues_t {
    using command_queues_t::command_queues_t;
    std::vector<uint64_t> words = std::vector<uint64_t>(2 * 16);
    bool read_command_memory(bool, uint64_t mask, uint64_t offset, uint8_t* data, uint32_t length,
                             poison_record_t&) override {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words.data());
        for (uint32_t i = 0; i < length; ++i)
            data[i] = bytes[(offset + i) & mask & 0xFF];
        return true;
    }
};

} // namespace

TEST(Interrupts, ACmdSyncSignalsAsItsCSAsks) {
    struct row_t {
        const char* name;
        uint64_t w0, w1;
        bool abort;
        std::vector<std::string> sent;
        bool abt_err;
    } rows[] = {
        {"SIG_NONE", 0x46, 0x1000, false, {}, false},
        {"SIG_IRQ with an address: the MSI", 0x46 | (1u << 12) | (9ull << 32), 0xFFF0000000001003ull, false,
         {"msi 4096 9"}, false},
        {"SIG_IRQ without an address: the wire", 0x46 | (1u << 12), 0, false, {"wire 4"}, false},
        {"SIG_SEV", 0x46 | (2u << 12), 0, false, {"sev"}, false},
        // The check refuses a reserved CS: CONS stays on it and nothing is signalled.
        {"reserved CS", 0x46 | (3u << 12), 0x1000, false, {}, false},
        {"an aborted MSI", 0x46 | (1u << 12) | (9ull << 32), 0x1000, true, {"msi 4096 9"}, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        r.queues.reset();
        memory_queues_t* q = new memory_queues_t(*r.model);
        r.queues.reset(q);
        q->attach();
        q->configure();
        q->reset();
        q->set_interrupt_downstream(&r.out);
        r.out.abort = row.abort;
        q->cmdq_set_size(true, 4);
        q->cmdq_control(true, false, false, true);
        q->words[0] = row.w0;
        q->words[1] = row.w1;
        q->cmdq_write_prod(true, 1);
        q->run_pending_work();
        EXPECT_EQ(q->cmdq_read_cons(true), ((row.w0 >> 12) & 3) == 3 ? 0u : 1u);
        EXPECT_EQ(r.out.log, row.sent);
        EXPECT_EQ(r.model->registers().gerror(true).active(gerror_t::MSI_CMDQ_ABT_ERR), row.abt_err);
    }
}

TEST(Interrupts, AFullCommandQueueThatGainsRoomSendsOneSEV) {
    for (bool sev : {true, false}) {
        SCOPED_TRACE(sev ? "SEV supported" : "SEV not supported");
        rig_t r(true, sev);
        r.queues.reset();
        memory_queues_t* q = new memory_queues_t(*r.model);
        r.queues.reset(q);
        q->attach();
        q->configure();
        q->reset();
        q->set_interrupt_downstream(&r.out);
        q->cmdq_set_size(true, 4);
        q->cmdq_control(true, false, false, true);
        for (unsigned i = 0; i < 16; ++i)
            q->words[2 * i] = 0x46;  // CMD_SYNC, no signal of its own
        q->cmdq_write_prod(true, 0x10);  // all 16 slots: PROD wrapped onto CONS
        q->run_pending_work();
        EXPECT_EQ(q->cmdq_read_cons(true), 0x10u);
        EXPECT_EQ(r.out.log, sev ? std::vector<std::string>{"sev"} : std::vector<std::string>{});
    }
}

namespace {

// A host that keeps each request for work and runs it when asked, as a free work fiber would.
struct work_host_t {
    memory_queues_t* q = nullptr;
    uint32_t commands[2] = {}, events[2] = {};  // Secure, Non-secure
    void attach(memory_queues_t* queues) {
        q = queues;
        q->set_work_host([this](bool ns, uint32_t bits) { commands[ns] = bits; });
        q->set_event_work_host([this](bool ns, uint32_t bits) { events[ns] = bits; });
    }
    // False when the queues never settle.
    bool drain() {
        for (unsigned pass = 0; pass < 1000; ++pass) {
            bool any = false;
            for (bool ns : {false, true}) {
                if (const uint32_t b = std::exchange(commands[ns], 0)) {
                    any = true;
                    q->process_some_commands(ns, b);
                }
                if (const uint32_t b = std::exchange(events[ns], 0)) {
                    any = true;
                    q->process_some_events(ns, b);
                }
            }
            if (!any)
                return true;
        }
        return false;
    }
};

// The first MSI write suspends its fiber; meanwhile another fiber runs the queue's work.
struct suspending_downstream_t : downstream_t {
    std::function<void()> meanwhile;
    bool write_msi(uint64_t address, uint32_t data, const pv::TransactionAttributes& a) override {
        const bool ok = downstream_t::write_msi(address, data, a);
        if (auto f = std::exchange(meanwhile, nullptr))
            f();
        return ok && data != 1;
    }
};

} // namespace

// A CMD_SYNC issued while the one before it still sends its MSI completes only after that send.
TEST(Interrupts, ACmdSyncWaitsForTheMSIOfTheOneBefore) {
    struct row_t {
        const char* name;
        bool first_aborts;
    } rows[] = {{"the first MSI lands", false}, {"the first MSI aborts", true}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        r.queues.reset();
        memory_queues_t* q = new memory_queues_t(*r.model);
        r.queues.reset(q);
        q->attach();
        q->configure();
        q->reset();
        suspending_downstream_t out;
        q->set_interrupt_downstream(&out);
        work_host_t host;
        host.attach(q);
        q->cmdq_set_size(true, 4);
        q->cmdq_control(true, false, false, true);
        auto sync = [&](unsigned slot, uint32_t data) {
            q->words[2 * slot] = 0x46 | (1u << 12) | (uint64_t(data) << 32);
            q->words[2 * slot + 1] = 0x1000;
        };
        sync(0, row.first_aborts ? 1 : 3);
        uint32_t cons_meanwhile = 0;
        std::size_t sent_meanwhile = 0;
        bool settled_meanwhile = false;
        out.meanwhile = [&] {
            sync(1, 2);
            q->cmdq_write_prod(true, 2);
            settled_meanwhile = host.drain();
            cons_meanwhile = q->cmdq_read_cons(true);
            sent_meanwhile = out.log.size();
        };
        q->cmdq_write_prod(true, 1);
        ASSERT_TRUE(host.drain());
        EXPECT_TRUE(settled_meanwhile);
        EXPECT_EQ(cons_meanwhile, 1u) << "the second CMD_SYNC is held";
        EXPECT_EQ(sent_meanwhile, 1u);
        EXPECT_EQ(q->cmdq_read_cons(true), 2u);
        const std::string first = row.first_aborts ? "msi 4096 1" : "msi 4096 3";
        EXPECT_EQ(out.log, (std::vector<std::string>{first, "msi 4096 2"}));
        EXPECT_EQ(r.model->registers().gerror(true).active(gerror_t::MSI_CMDQ_ABT_ERR), row.first_aborts);
    }
}
