// The interrupt generators behind the model's registers: IRQEN and its acknowledgement,
// merging, the MSI or the wire, aborted MSIs, SEV; CMD_SYNC's completion signals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ras/ras_model.h"
#include "smmu/conditions.h"
#include "smmuv3/command_queues.h"
#include "smmuv3/print_flags.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;
using gen_t = msi_generator_collection_t::msi_generator_t;

namespace {

// The component's side of the proxy: logs each MSI, wire and SEV.
struct downstream_t : smmuv3_interrupt_generator_if {
    std::vector<std::string> log;
    bool abort = false;
    std::function<void()> during_msi;
    std::function<void()> during_any;  // inside every call: MSI, wire or SEV
    virtual bool write_msi(uint32_t, uint64_t address, uint32_t data, const pv::TransactionAttributes&) {
        log.push_back("msi " + std::to_string(address) + " " + std::to_string(data));
        if (during_msi)
            during_msi();
        if (during_any)
            during_any();
        return !abort;
    }
    bool pulse_interrupt(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                         uint32_t data) override {
        if (msi)
            return write_msi(kind, address, data, a);
        log.push_back("wire " + std::to_string(kind));
        if (during_any)
            during_any();
        return true;
    }
    bool origin_interrupt(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                          uint32_t data, uint32_t origin) {
        if (msi)
            return write_msi(kind, address, data, a);
        log.push_back("wire " + std::to_string(kind) + " from " + std::to_string(origin));
        if (during_any)
            during_any();
        return true;
    }
    bool set_pmcg_interrupt_value(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                                  uint32_t data, uint32_t, bool, uint32_t origin) override {
        return origin_interrupt(kind, msi, address, a, data, origin);
    }
    bool set_ras_interrupt_value(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                                 uint32_t data, uint32_t, bool, uint32_t origin) override {
        return origin_interrupt(kind, msi, address, a, data, origin);
    }
    void pulse_sev_out(uint8_t) override {
        log.push_back("sev");
        if (during_any)
            during_any();
    }
};

// The counter groups' and RAS records' side of their queued interrupts.
struct owners_t : pmu_irq_handler_if, ras_irq_handler_if {
    std::vector<std::string> log;
    void forget_msis(int32_t g) override { log.push_back("forget " + std::to_string(g)); }
    void pmcg_msi_completed(int32_t g, uint64_t epoch, bool failed) override {
        log.push_back("pmcg " + std::to_string(g) + " " + std::to_string(epoch) + (failed ? " failed" : " ok"));
    }
    route_t pmcg_msi_route(int32_t, unsigned list) override {
        route_t r;
        r.non_secure = r.attribute_non_secure = list != 0;
        return r;
    }
    void ras_msi_completed(int32_t module, uint64_t sequence, unsigned list, bool failed) override {
        log.push_back("ras " + std::to_string(module) + " " + std::to_string(sequence) + " list " +
                      std::to_string(list) + (failed ? " failed" : " ok"));
    }
};

struct rig_t {
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<command_queues_t> queues;
    downstream_t out;

    explicit rig_t(bool msi = true, bool sev = true) {
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = (f.SMMU_IDR0 & ~uint32_t(3u << 13)) | (msi ? 1u << 13 : 0) | (sev ? 1u << 14 : 0);
        f.imp_def_reset_unknown_fields_to_zero = true;
        model->configure_from_features(f);
        model->reset();
        queues.reset(new command_queues_t(*model));
        queues->attach();
        queues->configure();
        queues->reset();
        queues->set_interrupt_generator(&out);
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

// A host takes the work words while it is set; without one they wait for run_pending_work.
TEST(Interrupts, WorkWordsGoToTheHostOrWaitForThePasses) {
    rig_t r;
    std::vector<std::string> heard;
    auto host = [&heard](const char* what) {
        return [&heard, what](bool ns, uint32_t bits) {
            heard.push_back(std::string(what) + " " + (ns ? "ns " : "s ") + std::to_string(bits));
        };
    };
    r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
    r.write(v3::kSMMU_IRQ_CTRL, 4);
    r.queues->set_msi_work_host(host("msi"));
    r.eventq().raise();
    EXPECT_EQ(heard, (std::vector<std::string>{"msi s 0", "msi ns 2"}));
    EXPECT_FALSE(r.queues->has_pending_work());
    r.queues->process_msis(true, 2);
    EXPECT_EQ(r.out.log, (std::vector<std::string>{"msi 4096 0"}));
    r.queues->set_msi_work_host(nullptr);
    r.eventq().raise();
    EXPECT_TRUE(r.queues->has_pending_work());
    r.run();
    EXPECT_EQ(r.out.log.size(), 2u);

    // The collection's own signal mechanism hears both worlds' words, Secure first.
    struct mechanism_t : smmuv3_signal_mechanism_if {
        std::vector<std::string> heard;
        void signal_process_some_msis(bool non_secure, uint32_t bits) override {
            heard.push_back(std::to_string(non_secure ? 1 : 0) + ":" + std::to_string(bits));
        }
        void signal_process_some_commands(bool, uint32_t) override {}
        void signal_process_some_events(bool, uint32_t) override {}
        void signal_process_some_atos(bool, uint32_t) override {}
        void signal_process_some_priq(uint32_t) override {}
    } mechanism;
    r.queues->interrupts().set_signal_mechanism(&mechanism);
    r.eventq().raise();
    EXPECT_EQ(mechanism.heard, (std::vector<std::string>{"0:0", "1:2"}));
    r.queues->set_msi_work_host(nullptr);
    r.run();

    heard.clear();
    r.queues->eventq_enable(true, true);
    r.queues->set_event_work_host(host("events"));
    const uint64_t record[4] = {0x10, 0, 0, 0};
    r.queues->post_event(true, record, 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"events ns 16"}));
    EXPECT_FALSE(r.queues->has_pending_work());
    r.queues->set_event_work_host(nullptr);
    r.queues->events(true).reschedule();
    EXPECT_TRUE(r.queues->has_pending_work());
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

// The proxy sends before it returns: asked during an MSI (the downstream's write), after a
// delivered one and after an aborted one, it has neither an MSI in flight nor an event waiting.
TEST(Interrupts, TheProxyNeverHasAnMsiInFlightOrAnEventWaiting) {
    for (bool abort : {false, true}) {
        rig_t r;
        const smmuv3_interrupt_generator_if& proxy = r.queues->interrupt_proxy();
        std::vector<std::pair<bool, bool>> seen;
        const auto ask = [&] { seen.emplace_back(proxy.msi_in_flight(), proxy.event_pending()); };
        r.out.abort = abort;
        r.out.during_msi = ask;
        ask();
        r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
        r.write(v3::kSMMU_IRQ_CTRL, 4);
        r.eventq().raise();
        r.queues->interrupts().request_sev();
        r.run();
        ask();
        ASSERT_EQ(r.out.log, (std::vector<std::string>{"sev", "msi 4096 0"})) << abort;
        EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>(3, {false, false}))) << abort;
    }
}

TEST(Interrupts, IRQ_CFG0KeepsBits51To2) {
    rig_t r;
    r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, ~uint64_t(0));
    EXPECT_EQ(r.eventq().address(), 0x000FFFFFFFFFFFFCull);
}

// An MSI address is kept under the input-address mask (48 bits under the large-grain flag) when
// IRQ_CFG0 is written, and the send is cut to the output size; the out-of-range warning is given
// only for what is kept beyond the output size.
TEST(Interrupts, MsiAddressesAreKeptUnderTheInputAddressMask) {
    const struct {
        const char* what;
        uint32_t ttf;  // SMMU_IDR0.TTF: 2 Vexa64 (IAS = OAS), 3 both (IAS at least 40)
        bool large_grain;
        uint64_t written, kept, sent;
        bool warned;
    } rows[] = {
        {"IAS 36: bit 36 is dropped", 2, false, 0x1000001000ull, 0x1000, 0x1000, false},
        {"IAS 40: bit 36 is kept, cut when sent", 3, false, 0x1000001000ull, 0x1000001000ull, 0x1000, true},
        {"IAS 40: bit 40 is dropped", 3, false, 0x10000001000ull, 0x1000, 0x1000, false},
        {"large grain: 48 bits are kept", 2, true, 0xF00000001000ull, 0xF00000001000ull, 0x1000, true},
        {"large grain: bit 48 is dropped", 2, true, 0x1000000001000ull, 0x1000, 0x1000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = 1 | 2 | (row.ttf << 2) | (1u << 13) | (1u << 24);  // both stages, MSI
        f.SMMU_IDR1 = 6 | (8u << 6) | (8u << 16) | (8u << 21);
        f.SMMU_IDR5 = 1 | (1u << 4);  // OAS 36 bits, 4 KiB granule
        f.SMMU_S_IDR0 = 1u << 24;
        f.SMMU_S_IDR1 = (1u << 31) | 6;
        f.large_grain = row.large_grain;
        f.imp_def_reset_unknown_fields_to_zero = true;
        ASSERT_TRUE(model->configure_from_features(f));
        model->reset();
        command_queues_t queues(*model);
        queues.attach();
        queues.configure();
        queues.reset();
        downstream_t out;
        queues.set_interrupt_generator(&out);
        gen_t& g = queues.interrupts().generator(ns_eventq);
        g.out_of_range_trace.defineFields();
        vp_testing::TraceListener warned;
        warned.listen(g.out_of_range_trace);
        model->registers().bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG0).write(row.written);
        EXPECT_EQ(g.address(), row.kept);
        EXPECT_EQ(warned.events.size(), row.warned ? 1u : 0u);
        model->registers().bank().storage(v3::kSMMU_IRQ_CTRL).write(4);
        g.raise();
        queues.run_pending_work();
        EXPECT_EQ(out.log, std::vector<std::string>{"msi " + std::to_string(row.sent) + " 0"});
    }
}

// Every IRQ_CFG write reaches the generator, a rewrite of the value it holds too: the
// configuration is reported again (with the out-of-range warning while the address stays out of
// range), and a rewritten IRQ_CFG2 rebuilds the attributes with the hints given since.
TEST(Interrupts, ARewrittenIrqCfgIsReportedAgainAndTakesTheCurrentHints) {
    rig_t r;
    gen_t& g = r.eventq();
    r.queues->interrupts().set_address_limits(0xFFFFFFFFFFull, ~uint64_t(0));
    vp_testing::TraceListener config, warned;
    config.listen(g.config_trace);
    warned.listen(g.out_of_range_trace);
    const uint64_t far = 0x10000000000ull;
    const struct {
        std::size_t row;
        uint64_t value;
    } writes[] = {{v3::kSMMU_EVENTQ_IRQ_CFG0, far},
                  {v3::kSMMU_EVENTQ_IRQ_CFG0, far},
                  {v3::kSMMU_EVENTQ_IRQ_CFG1, 7},
                  {v3::kSMMU_EVENTQ_IRQ_CFG1, 7},
                  {v3::kSMMU_EVENTQ_IRQ_CFG2, 0xF | (2u << 4)},
                  {v3::kSMMU_EVENTQ_IRQ_CFG2, 0xF | (2u << 4)}};
    for (std::size_t i = 0; i < std::size(writes); ++i) {
        SCOPED_TRACE(i);
        if (i == 5)
            r.queues->interrupts().set_msi_hints(2);  // write-allocate only from now on
        const std::size_t reports = config.events.size();
        r.write(writes[i].row, writes[i].value);
        EXPECT_EQ(config.events.size(), reports + 1) << "each write is reported";
    }
    EXPECT_EQ(warned.events.size(), std::size(writes) + 1) << "every report with the address still out of range";
    ASSERT_FALSE(config.events.empty());
    // address data msi irqen memattr ns ra wa tr sh
    const std::vector<std::string> last = config.events.back();
    ASSERT_EQ(last.size(), 10u);
    EXPECT_EQ(last[0], std::to_string(far));
    EXPECT_EQ(last[1], "7");
    EXPECT_EQ(last[4], "15");
    EXPECT_EQ((std::vector<std::string>{last[6], last[7], last[8]}), (std::vector<std::string>{"0", "1", "0"}))
        << "the rewrite took the hints given since";
}

// A generator reports its configuration only once it is connected: the first configuration gives
// the hints before the limits connect the generators, so a listener present from the start hears
// nothing until the reset, and a later configuration only moves the limits.
TEST(Interrupts, TheConfigurationIsReportedOnceTheGeneratorsAreConnected) {
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    smmuv3_arch_features_if f;
    f.SMMU_IDR0 |= 1u << 13;  // MSIs
    f.imp_def_reset_unknown_fields_to_zero = true;
    model->configure_from_features(f);
    model->reset();
    command_queues_t queues(*model);
    queues.attach();
    gen_t& g = queues.interrupts().generator(ns_eventq);
    vp_testing::TraceListener config;
    config.listen(g.config_trace);
    const struct {
        const char* step;
        std::function<void()> run;
        std::size_t reports;
    } steps[] = {
        {"IRQ_CFG1 before the limits", [&] { model->registers().bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG1).write(5); }, 0},
        {"first configuration", [&] { queues.configure(); }, 0},
        {"reset", [&] { queues.reset(); }, 1},
        {"second configuration", [&] { queues.configure(); }, 1},
        {"IRQ_CFG1 once connected", [&] { model->registers().bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG1).write(6); }, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.run();
        EXPECT_EQ(config.events.size(), s.reports);
    }
    EXPECT_TRUE(g.connected());
    ASSERT_FALSE(config.events.empty());
    EXPECT_EQ(config.events.back()[1], "6");
}

// A receiver of the generators' sources hears them generator by generator in kind order, each
// with its configuration first and its two further warnings last.
TEST(Interrupts, SourcesAreRegisteredGeneratorByGeneratorConfigurationFirst) {
    rig_t r;
    struct names_t : trace_source_sink_if {
        std::vector<std::string> names;
        void add_source(mfw::EventSourceBase* s) override { names.push_back(s->getName()); }
    } sink;
    r.queues->interrupts().register_trace_sources(nullptr, &sink);
    std::vector<std::string> want;
    for (const char* p : {"S_EVENTQ", "EVENTQ", "PRIQ", "S_GERROR", "GERROR"}) {
        const std::string k = p;
        const std::string irqen = (k.rfind("S_", 0) == 0 ? "SMMU_S_IRQ_CTRL." + k.substr(2) : "SMMU_IRQ_CTRL." + k) + "_IRQEN";
        want.insert(want.end(), {k + "_config", "warning_discarding_interrupt_" + k + "_as_irqen_low", k + "_irqen",
                                 k + "_irqen_ack", "warning_MSI_" + k + "_address_out_of_range_of_oas",
                                 "warning_bad_write_to_" + irqen, k + "_merging_interrupts"});
    }
    EXPECT_EQ(sink.names, want);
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

// The rig's queues replaced by ones over that memory, sending to the rig's downstream.
memory_queues_t* use_memory_queues(rig_t& r) {
    r.queues.reset();
    memory_queues_t* q = new memory_queues_t(*r.model);
    r.queues.reset(q);
    q->attach();
    q->configure();
    q->reset();
    q->set_interrupt_generator(&r.out);
    return q;
}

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
        memory_queues_t* q = use_memory_queues(r);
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

// Where the world has no MSI support, an event-queue interrupt and a CMD_SYNC's SIG_IRQ with
// an MSI address set check it themselves and go out on the wire, with no lost-MSI warning.
TEST(Interrupts, AnMsiAddressWithoutSupportGoesOutOnTheWireUnwarned) {
    for (bool msi : {true, false}) {
        SCOPED_TRACE(msi ? "MSIs supported" : "no MSIs");
        rig_t r(msi);
        memory_queues_t* q = use_memory_queues(r);
        interrupt_proxy_traces_t& t = r.model->interrupt_traces();
        t.msi_lost.defineFields();
        vp_testing::TraceListener lost;
        lost.listen(t.msi_lost);
        r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
        r.write(v3::kSMMU_IRQ_CTRL, 4);
        q->interrupts().generator(ns_eventq).raise();
        q->run_pending_work();
        q->cmdq_set_size(true, 4);
        q->cmdq_control(true, false, false, true);
        q->words[0] = 0x46 | (1u << 12) | (9ull << 32);
        q->words[1] = 0x2000;
        q->cmdq_write_prod(true, 1);
        q->run_pending_work();
        using lines_t = std::vector<std::string>;
        using events_t = std::vector<std::vector<std::string>>;
        const lines_t sent = msi ? lines_t{"msi 4096 0", "msi 8192 9"} : lines_t{"wire 1", "wire 4"};
        const events_t warned{};
        EXPECT_EQ(r.out.log, sent);
        EXPECT_EQ(lost.events, warned);
    }
}

// A PMCG or RAS MSI is never turned into a wire, also when it is raised through its generator
// and the world has no MSIs of its own.
TEST(Interrupts, PmcgAndRasMsisAreNeverDowngraded) {
    rig_t r(false);
    interrupt_proxy_traces_t& t = r.model->interrupt_traces();
    t.msi_lost.defineFields();
    vp_testing::TraceListener lost;
    lost.listen(t.msi_lost);
    std::vector<std::string> sent;
    for (uint32_t kind : {uint32_t(pmcg_s), uint32_t(pmcg_ns), uint32_t(ras_fhi), uint32_t(ras_eri), uint32_t(ras_cri)}) {
        gen_t& g = r.queues->interrupts().generator(kind);
        g.set_msi_address(0x3000 + 0x100 * kind);
        g.set_msi_data(kind);
        g.set_irqen(true);
        g.raise();
        r.run();
        sent.push_back("msi " + std::to_string(0x3000 + 0x100 * kind) + " " + std::to_string(kind));
    }
    EXPECT_EQ(r.out.log, sent);
    EXPECT_TRUE(lost.events.empty());
}

TEST(Interrupts, AFullCommandQueueThatGainsRoomSendsOneSEV) {
    for (bool sev : {true, false}) {
        SCOPED_TRACE(sev ? "SEV supported" : "SEV not supported");
        rig_t r(true, sev);
        memory_queues_t* q = use_memory_queues(r);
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
                    q->process_command_queue(ns, b);
                }
                if (const uint32_t b = std::exchange(events[ns], 0)) {
                    any = true;
                    q->process_event_queue(ns, b);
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
    bool write_msi(uint32_t kind, uint64_t address, uint32_t data, const pv::TransactionAttributes& a) override {
        const bool ok = downstream_t::write_msi(kind, address, data, a);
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
        memory_queues_t* q = use_memory_queues(r);
        suspending_downstream_t out;
        q->set_interrupt_generator(&out);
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

// One request per counter group and world; the world change moves it; the pass sends it as an
// MSI even where the world has no MSI support, and a wire names its group and counter.
TEST(Interrupts, CounterGroupRequestsQueuePerGroupAndWorld) {
    rig_t r(false);
    owners_t owners;
    msi_generator_collection_t& m = r.queues->interrupts();
    m.set_pmu_irq_handler(&owners);
    auto queue = [&](unsigned world, int32_t group, uint64_t address) {
        return m.queue_pmcg_msi(world, group, 7, 2, address != 0, address, 0x55, 2, 0xF);
    };
    EXPECT_TRUE(queue(0, 1, 0x3000));
    EXPECT_FALSE(queue(0, 1, 0x3000));  // merged
    m.move_pmcg_msis(1, 1);
    EXPECT_TRUE(queue(0, 1, 0));
    EXPECT_FALSE(queue(1, 1, 0x3000));
    EXPECT_EQ(m.pmcg_requests(0).size(), 1u);
    EXPECT_EQ(m.pmcg_requests(1).size(), 1u);
    r.run();
    EXPECT_EQ(r.out.log, (std::vector<std::string>{"wire 7 from 65538", "msi 12288 85"}));
    EXPECT_EQ(owners.log, (std::vector<std::string>{"pmcg 1 7 ok", "pmcg 1 7 ok"}));
    // Cancelled requests are never sent; a reset forgets every group's interrupts.
    EXPECT_TRUE(queue(1, 2, 0x3000));
    EXPECT_TRUE(queue(0, 3, 0x3000));
    m.cancel_pmcg_msis(-1);
    r.run();
    EXPECT_EQ(r.out.log.size(), 2u);
    owners.log.clear();
    EXPECT_TRUE(queue(1, 2, 0x3000));
    m.reset();
    EXPECT_EQ(m.pmcg_requests(1).size(), 0u);
    EXPECT_EQ(owners.log, std::vector<std::string>{"forget -1"});
    m.set_pmu_irq_handler(nullptr);
}

TEST(Interrupts, RasRequestsGoOutInTheSecurePassInTheirSeededOrder) {
    rig_t r;
    owners_t owners;
    msi_generator_collection_t& m = r.queues->interrupts();
    m.connect_up_ras_module(&owners);
    for (uint64_t seq = 1; seq <= 3; ++seq)
        m.queue_ras_msi(seq, 0, 0, pv::TransactionAttributes(), 0x4000 + 4 * seq, uint32_t(seq), true, 0, false, 0,
                        0);
    m.queue_ras_msi(9, 1, 2, pv::TransactionAttributes(), 0, 0, false, 0, false, 2, 3);
    // The Non-secure pass never sends them.
    m.process_some_msis(1, 0xE00);
    EXPECT_TRUE(r.out.log.empty());
    r.run();
    EXPECT_EQ(r.out.log, (std::vector<std::string>{"msi 16392 2", "wire 11 from 66051", "msi 16396 3",
                                                   "msi 16388 1"}));
    EXPECT_EQ(owners.log, (std::vector<std::string>{"ras 0 2 list 0 ok", "ras 1 9 list 2 ok", "ras 0 3 list 0 ok",
                                                    "ras 0 1 list 0 ok"}));
    m.queue_ras_msi(4, 0, 1, pv::TransactionAttributes(), 0x4000, 4, true, 0, false, 0, 0);
    m.cancel_ras_msis(0);
    r.run();
    EXPECT_EQ(r.out.log.size(), 4u);
    m.connect_up_ras_module(nullptr);
}

// Counter-group and RAS sends take ids like the others and carry their origin in the traces.
TEST(Interrupts, OriginsReachTheInterruptTraces) {
    rig_t r;
    owners_t owners;
    msi_generator_collection_t& m = r.queues->interrupts();
    m.set_pmu_irq_handler(&owners);
    m.connect_up_ras_module(&owners);
    interrupt_proxy_traces_t& t = r.model->interrupt_traces();
    t.interrupt_sent.defineFields();
    vp_testing::TraceListener sent;
    sent.listen(t.interrupt_sent);
    r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
    r.write(v3::kSMMU_IRQ_CTRL, 4);
    r.eventq().raise();
    r.run();
    m.queue_pmcg_msi(1, 3, 1, 1, true, 0x3000, 1, 0, 0);
    r.run();
    m.queue_ras_msi(1, 2, 1, pv::TransactionAttributes(), 0x4000, 1, true, 0, false, 1, 4);
    r.run();
    ASSERT_EQ(sent.events.size(), 3u);
    // id, kind, ..., pmcg_index_and_counter, ras identity
    const std::vector<std::vector<std::string>> expected = {{"0", "1", "0", "0"}, {"1", "8", "196609", "0"},
                                                            {"2", "10", "0", "131332"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& e = sent.events[i];
        EXPECT_EQ((std::vector<std::string>{e[0], e[1], e[9], e[10]}), expected[i]) << i;
    }
    m.set_pmu_irq_handler(nullptr);
    m.connect_up_ras_module(nullptr);
}

// The proxy's three raise operations and the interface's names for them reach the same
// send, each with its own origin word in the traces.
TEST(Interrupts, TheProxysRaisesAnswerUnderBothNames) {
    using proxy_t = smmuv3_arch_model_t::interrupt_generator_proxy_t;
    struct row_t {
        const char* what;
        std::function<bool(proxy_t&, const pv::TransactionAttributes&)> call;
        const char* kind;
        const char* pmcg;
        const char* ras;
        const char* log;
    };
    const row_t rows[] = {
        {"raise", [](proxy_t& p, const pv::TransactionAttributes& a) { return p.raise(ns_eventq, true, 0x1000, a, 5); },
         "1", "0", "0", "msi 4096 5"},
        {"pulse_interrupt",
         [](proxy_t& p, const pv::TransactionAttributes& a) { return p.pulse_interrupt(ns_eventq, false, 0, a, 0); },
         "1", "0", "0", "wire 1"},
        {"raise_pmcg",
         [](proxy_t& p, const pv::TransactionAttributes& a) {
             return p.raise_pmcg(pmcg_ns, false, 0, a, 0, 0, true, 0x30001);
         },
         "8", "196609", "0", "wire 8 from 196609"},
        {"set_pmcg_interrupt_value",
         [](proxy_t& p, const pv::TransactionAttributes& a) {
             return p.set_pmcg_interrupt_value(pmcg_s, true, 0x2000, a, 7, 0, false, 0x20000);
         },
         "7", "131072", "0", "msi 8192 7"},
        {"raise_ras",
         [](proxy_t& p, const pv::TransactionAttributes& a) {
             return p.raise_ras(ras_eri, false, 0, a, 0, 0, false, 0x20104);
         },
         "10", "0", "131332", "wire 10 from 131332"},
        {"set_ras_interrupt_value",
         [](proxy_t& p, const pv::TransactionAttributes& a) {
             return p.set_ras_interrupt_value(ras_fhi, true, 0x3000, a, 9, 0, false, 0x104);
         },
         "9", "0", "260", "msi 12288 9"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        rig_t r;
        interrupt_proxy_traces_t& t = r.model->interrupt_traces();
        t.interrupt_sent.defineFields();
        t.interrupt_returned.defineFields();
        vp_testing::TraceListener sent, returned;
        sent.listen(t.interrupt_sent);
        returned.listen(t.interrupt_returned);
        EXPECT_TRUE(row.call(r.queues->interrupt_proxy(), make_msi_attributes(0, 2, true)));
        EXPECT_EQ(r.out.log, std::vector<std::string>{row.log});
        ASSERT_EQ(sent.events.size(), 1u);
        ASSERT_EQ(returned.events.size(), 1u);
        const auto& e = sent.events[0];
        EXPECT_EQ((std::vector<std::string>{e[0], e[1], e[9], e[10]}),
                  (std::vector<std::string>{"0", row.kind, row.pmcg, row.ras}));
        EXPECT_EQ(returned.events[0][1], row.kind);
    }
}

// A real RAS group behind the link: an uncorrected error raises its error-recovery and
// fault-handling interrupts, the Secure pass sends them (as wires, no MSI address), and the
// group's ERRIRQSR clears once both sends are reported back.
TEST(Interrupts, RasModulesQueueTheirInterruptsAndHearTheirSends) {
    rig_t r;
    ras::RAS_set_of_modules_t set;
    auto group = std::make_shared<ras::RAS_error_record_group_t>();
    group->nodes.resize(1);
    group->nodes[0].ERRFR = 0x1 | (0x1 << 4) | (0x1 << 6) | (0x1 << 8);  // ED, UI, FI, UE always on
    group->nodes[0].records.resize(1);
    set.add_module(ras::make_module(group, ras::RAS_module_options_t()), 0x40000);
    set.add_module(ras::make_module(group, ras::RAS_module_options_t()), 0x50000);
    {
        ras_interrupt_link_t link(r.queues->interrupts(), set);
        ras::RAS_error_syndrome_t s;
        s.IERR = 0x12;
        bool external_abort = false;
        set.module(1).record_uncorrected_error(ras::make_record_id(0, 0), s, ras::kUER, &external_abort);
        EXPECT_EQ(r.queues->interrupts().ras_requests(0).size(), 1u);
        EXPECT_EQ(r.queues->interrupts().ras_requests(1).size(), 1u);
        EXPECT_EQ(group->ERRIRQSR, 0x5u);
        r.run();
        EXPECT_EQ(r.out.log, (std::vector<std::string>{"wire 9 from 65536", "wire 10 from 65536"}));
        EXPECT_EQ(group->ERRIRQSR, 0u);
        // Queued and not yet sent when the link goes: forgotten.
        set.module(1).record_uncorrected_error(ras::make_record_id(0, 0), s, ras::kUER, &external_abort);
    }
    EXPECT_EQ(r.queues->interrupts().ras_requests(0).size(), 0u);
    r.run();
    EXPECT_EQ(r.out.log.size(), 2u);
}

// A RAS interrupt names its record whole: module << 16, the node's word << 8 and the record's word
// ORed, also for a record past the 256th of its node.
TEST(Interrupts, ARasInterruptsOriginCarriesTheWholeRecordId) {
    rig_t r;
    ras::RAS_set_of_modules_t set;
    auto group = std::make_shared<ras::RAS_error_record_group_t>();
    group->nodes.resize(1);
    group->nodes[0].ERRFR = 0x1 | (0x1 << 4) | (0x1 << 6) | (0x1 << 8);  // ED, UI, FI, UE always on
    group->nodes[0].records.resize(0x102);
    set.add_module(ras::make_module(group, ras::RAS_module_options_t()), 0x40000);
    set.add_module(ras::make_module(group, ras::RAS_module_options_t()), 0x50000);
    ras_interrupt_link_t link(r.queues->interrupts(), set);
    ras::RAS_error_syndrome_t s;
    s.IERR = 0x12;
    bool external_abort = false;
    set.module(1).record_uncorrected_error(ras::make_record_id(0, 0x101), s, ras::kUER, &external_abort);
    r.run();
    const std::string from = " from " + std::to_string((1u << 16) | 0x101);
    EXPECT_EQ(r.out.log, (std::vector<std::string>{"wire 9" + from, "wire 10" + from}));
}

// A send that suspends lets another model's operation run on the thread and leave its print
// flags there: the next send of the same pass still runs with this model's.
TEST(Interrupts, ASendGivesTheModelItsPrintFlagsBack) {
    rig_t r;
    std::vector<uint64_t> flags;
    r.out.during_msi = [&] {
        flags.push_back(current_print_flags());
        current_print_flags() = 0x80;
    };
    r.write(v3::kSMMU_EVENTQ_IRQ_CFG0, 0x1000);
    r.write(v3::kSMMU_GERROR_IRQ_CFG0, 0x2000);
    r.write(v3::kSMMU_IRQ_CTRL, 4 | 1);
    r.eventq().raise();
    r.queues->interrupts().generator(ns_gerror).raise();
    const uint64_t before = current_print_flags();
    r.run();
    EXPECT_EQ(r.out.log, (std::vector<std::string>{"msi 4096 0", "msi 8192 0"}));
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_NE(flags[0], 0x80u);
    EXPECT_EQ(flags[1], flags[0]);
    EXPECT_EQ(current_print_flags(), before);
}

namespace {

// Command memory as above, and each event record's write told in the downstream's log, so the
// log holds the pass's queue writes and interrupts in the order they happened.
struct logging_queues_t : memory_queues_t {
    logging_queues_t(smmuv3_arch_model_t& m, std::vector<std::string>& log) : memory_queues_t(m), log_(log) {}
    bool write_queue_entry(bool non_secure, uint64_t byte_mask, uint64_t offset, const uint64_t* record, uint32_t,
                           uint64_t trans_id, bool) override {
        log_.push_back(std::string("event ") + (non_secure ? "ns " : "s ") + std::to_string((offset & byte_mask) / 32) +
                       " id " + std::to_string(trans_id) + " type " + std::to_string(record[0] & 0xFF));
        return true;
    }
    std::vector<std::string>& log_;
};

} // namespace

// Whatever mix of work waits, each pass runs the command queues, then one event step a queue,
// then the PRI queue, then the interrupt generators, Secure before Non-secure: the writes and
// signals come out in that order, in the same number of passes, and nothing is left waiting.
TEST(Interrupts, APassRunsEachKindOfWorkInItsTurnWhateverWaits) {
    struct row_t {
        const char* name;
        bool ns_command, s_event, ns_event, ns_irq, raise;
        uint64_t passes;
        std::vector<std::string> log;
        uint32_t s_prod, ns_prod;
    } rows[] = {
        {"nothing waits", false, false, false, false, false, 0, {}, 0, 0},
        {"one Non-secure event: written, then PROD moves in the next pass", false, false, true, false, false, 2,
         {"event ns 0 id 7 type 16"}, 0, 1},
        {"an event in each world: the Secure queue's step first", false, true, true, false, false, 2,
         {"event s 0 id 5 type 16", "event ns 0 id 7 type 16"}, 1, 1},
        {"the event queue's MSI alone: one pass", false, false, false, false, true, 1, {"msi 4096 0"}, 0, 0},
        {"an event and its queue's MSI when PROD moves", false, false, true, true, false, 2,
         {"event ns 0 id 7 type 16", "msi 4096 0"}, 0, 1},
        // The CMD_SYNC's SEV waits for the event queues' PROD to cover the records before it.
        {"a Non-secure CMD_SYNC with a Secure event: its SEV once PROD covers the event", true, true, false, false,
         false, 3, {"event s 0 id 5 type 16", "sev"}, 1, 0},
        {"everything at once", true, true, true, true, false, 3,
         {"event s 0 id 5 type 16", "event ns 0 id 7 type 16", "msi 4096 0", "sev"}, 1, 1},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 |= (1u << 13) | (1u << 14);  // MSIs and SEV
        f.SMMU_IDR1 = (4u << 21) | (4u << 16);  // 16-entry command and event queues
        f.imp_def_reset_unknown_fields_to_zero = true;
        std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
        model->configure_from_features(f);
        model->reset();
        downstream_t out;
        {
            logging_queues_t q(*model, out.log);
            q.attach();
            q.configure();
            q.reset();
            q.set_interrupt_generator(&out);
            v3_register_bank_t& bank = model->registers().bank();
            bank.storage(v3::kSMMU_EVENTQ_BASE).write(0x40000 | 4);
            bank.storage(v3::kSMMU_S_EVENTQ_BASE).write(0x80000 | 4);
            q.events(true).set_log2size(4);
            q.events(false).set_log2size(4);
            q.eventq_enable(true, true);
            q.eventq_enable(false, true);
            bank.storage(v3::kSMMU_EVENTQ_IRQ_CFG0).write(0x1000);
            if (row.ns_irq || row.raise)
                bank.storage(v3::kSMMU_IRQ_CTRL).write(4);
            if (row.ns_command) {
                q.cmdq_set_size(true, 4);
                q.cmdq_control(true, false, false, true);
                q.words[0] = 0x46 | (2u << 12);  // CMD_SYNC, SIG_SEV
                q.cmdq_write_prod(true, 1);
            }
            const uint64_t record[4] = {0x10, 0, 0x40205000, 0};
            if (row.s_event)
                q.post_event(false, record, 5);
            if (row.ns_event)
                q.post_event(true, record, 7);
            if (row.raise)
                q.interrupts().generator(ns_eventq).raise();
            EXPECT_EQ(q.run_pending_work(), row.passes);
            EXPECT_FALSE(q.has_pending_work());
            EXPECT_EQ(out.log, row.log);
            EXPECT_EQ(q.eventq_read_prod(false) & 0xFFFFF, row.s_prod);
            EXPECT_EQ(q.eventq_read_prod(true) & 0xFFFFF, row.ns_prod);
            EXPECT_EQ(q.cmdq_read_cons(true) & 0xFFFFF, row.ns_command ? 1u : 0u);
        }
    }
}

namespace {
struct held_condition_t : SMMU::condition_t {
    std::ostream& print(std::ostream& os) const override { return os << "held"; }
};
} // namespace

// Revokes the model holds back are finished after each call downstream (an MSI, a wire or an
// SEV); a call that holds more back or finishes them is an internal error, unless it reset the
// model.
TEST(Interrupts, EveryDownstreamCallFinishesTheHeldRevokesAndMayNotChangeThem) {
    enum how_t { msi, wire, sev };
    enum during_t { nothing, hold_one, finish_them, reset };
    const struct {
        const char* what;
        how_t how;
        bool held_before;
        during_t during;
        bool internal_error;
    } cases[] = {
        {"an MSI", msi, true, nothing, false},
        {"a wire", wire, true, nothing, false},
        {"an SEV", sev, true, nothing, false},
        {"an MSI holding a revoke back", msi, false, hold_one, true},
        {"a wire holding a revoke back", wire, false, hold_one, true},
        {"an SEV holding a revoke back", sev, false, hold_one, true},
        {"an MSI finishing the held revokes", msi, true, finish_them, true},
        {"an SEV finishing the held revokes", sev, true, finish_them, true},
        {"an MSI resetting the model", msi, true, reset, false},
        {"an MSI holding one back besides the held one", msi, true, hold_one, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r;
        held_condition_t before, later;
        before.group()->deferral_owner = r.model.get();
        later.group()->deferral_owner = r.model.get();
        if (c.held_before)
            before.revoke();
        ASSERT_EQ(r.model->deferred_count(), c.held_before ? 1u : 0u);
        r.out.during_any = [&] {
            if (c.during == hold_one)
                later.revoke();
            else if (c.during == finish_them)
                r.model->drainRemapDecisionGroups();
            else if (c.during == reset)
                r.model->reset();
        };
        smmuv3_arch_model_t::interrupt_generator_proxy_t& proxy = r.queues->interrupt_proxy();
        const pv::TransactionAttributes a = make_msi_attributes(0, 2, true);
        auto call = [&] {
            if (c.how == sev)
                proxy.pulse_sev_out(0);
            else
                proxy.raise(ns_eventq, c.how == msi, 0x1000, a, 0);
        };
        if (c.internal_error) {
            EXPECT_THROW(call(), std::logic_error);
        } else {
            EXPECT_NO_THROW(call());
            EXPECT_EQ(r.model->deferred_count(), 0u) << "finished after the call";
        }
        EXPECT_EQ(r.out.log.size(), 1u);
        r.out.during_any = nullptr;
        r.model->drainRemapDecisionGroups();
        before.group()->deferral_owner = nullptr;
        later.group()->deferral_owner = nullptr;
    }
}
