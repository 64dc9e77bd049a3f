// A faulting transaction held by the stall model on the real scheduler: the device's access
// waits in its own thread until software answers the event's stall tag with CMD_RESUME, and
// whoever watches the SMMU for progress hears of it before the caller blocks.
#include <gtest/gtest.h>

#include <systemc>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "mfw/component_trace.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "smmuv3wrx/validation.h"
#include "smmuv3wrx/work_fibers.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

namespace {

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kStreamTable = 0x2000, kCd = 0x4000, kCmdq = 0x8000, kEventq = 0xC000, kTtb = 0x10000,
                   kPage = 0x80000;
constexpr uint64_t kVa = 0x40203000;

// Settings a test adds to the rig's parameters before it builds the rig.
mfw::Params g_extra;

mfw::Params parameters() {
    auto dec = [](uint64_t v) { return std::to_string(v); };
    mfw::Params p = g_extra;
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    // STALL_MODEL 0: stalls are supported; STALL_MAX 4.
    p["SMMU_IDR0"] = dec((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13));
    p["SMMU_IDR1"] = dec((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = dec(5 | (1u << 4) | (4u << 16));
    p["SMMU_S_IDR0"] = "0";
    p["SMMU_S_IDR1"] = dec(1u << 31);
    p["size_of_register_file"] = dec(0x100000);
    return p;
}

struct Observers : SMMUv3WRX::fiber_observer_if, SMMUv3WRX::work_observer_if {
    void fiber_started(const void*) override {}
    void fiber_ended(const void*) override {}
    // What the debug stream had said, and whether the access was still held, at each call.
    void did_some_work() override {
        calls.push_back({said ? said() : std::string(), !*access_done, sc_core::sc_get_current_process_handle()});
    }
    std::function<std::string()> said;
    const bool* access_done = nullptr;
    struct call_t {
        std::string said;
        bool held;
        sc_core::sc_process_handle by;
    };
    std::vector<call_t> calls;
};

struct Rig {
    // The debug source exists only while the variable is set when the component initialises.
    struct DebugVariable {
        DebugVariable() { VQMEnvironmentVariables::set_env_nonempty("KELVANE_SMMUv3WRX_DEBUG", "1"); }
        ~DebugVariable() { VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3WRX_DEBUG"); }
    } variable;
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", &ctx)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", &ctx)};
    std::unique_ptr<pv::BusMaster> memory{new pv::BusMaster("top.mem", &ctx)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", &ctx)};
    std::unique_ptr<pv::BusDecoder> direct{new pv::BusDecoder("top.direct", &ctx)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", &ctx, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu{new SMMUv3WRX::SMMUv3WRX_t("top.smmu", &ctx, parameters())};
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    pv::TransactionGenerator *sw = nullptr, *mem = nullptr, *dev = nullptr;
    Observers observers;
    vp_testing::TraceListener debug;
    bool done = false, ok = true;  // the device's access

    Rig() {
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        direct->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        device->pvbus_m.connectTo(smmu->pvbus_s[0]);
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        memory->pvbus_m.connectTo(direct->pvbus_s);
        id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                    unsigned* ssid) {
            *ns = true;
            *sid = 3;
            *ssid = 0xFFFFFFFFu;
        });
        smmu->identify.connectTo(id);
        dev = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        mem = memory->control.createTransactionGenerator();
        smmu->controlConfigure(parameters());
        smmu->controlInit();
        smmu->controlReset(0);
        harness.connectTo(smmu->validation_port);
        smmuv3::validation_ifs ifs;
        ifs.fiber_observer = &observers;
        ifs.work_observer = &observers;
        harness.fill_out_ifs(&ifs);
        RZO::v1::TraceSource* s = smmu->debugObject()->componentTrace().getTraceSourceByName("debug");
        if (s) {
            debug.ec = s->getEventClass((1u << s->getNumFields()) - 1);
            debug.ec->RegisterCallback(&vp_testing::TraceListener::on, &debug);
        }
        observers.said = [this] { return said(); };
        observers.access_done = &done;
    }
    void put(uint64_t a, uint64_t v) { ASSERT_TRUE(mem->write64(a, v)); }
    uint64_t get(uint64_t a) {
        uint64_t v = 0;
        EXPECT_TRUE(mem->read64(a, &v));
        return v;
    }
    void reg(uint32_t off, uint32_t v) { ASSERT_TRUE(sw->write32(off, v)); }
    void run() { sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_US)); }
    // Stream 3 by stage 1 with stalls asked for (CD.S); only kVa is mapped.
    void start() {
        put(kStreamTable + 64 * 3, 1 | (5ull << 1) | kCd);
        put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                     (1ull << 44) | (0x42ull << 48));
        put(kCd + 8, kTtb);
        put(kCd + 24, 0xFF00);
        put(kTtb + 8 * 0, (kTtb + 0x1000) | 3);
        put(kTtb + 0x1000 + 8 * 1, (kTtb + 0x2000) | 3);
        put(kTtb + 0x2000 + 8 * 1, (kTtb + 0x3000) | 3);
        put(kTtb + 0x3000 + 8 * 3, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        reg(0x80, uint32_t(kStreamTable));
        reg(0x84, 0);
        reg(0x88, 4);
        reg(0x90, uint32_t(kCmdq | 4));
        reg(0x94, 0);
        reg(0x98, 0);
        reg(0x9C, 0);
        reg(0xA0, uint32_t(kEventq | 2));
        reg(0xA4, 0);
        reg(0x100A8, 0);
        reg(0x100AC, 0);
        reg(0x20, 1 | 4 | 8);  // SMMUEN, EVENTQEN, CMDQEN
        run();
    }
    std::string said() const {
        std::string all;
        for (const auto& e : debug.events)
            if (!e.empty()) all += e[0] + (e[0].empty() || e[0].back() != '\n' ? "\n" : "");
        return all;
    }
};

TEST(SMMUv3Stall, AStalledAccessWaitsForCmdResumeAndSignalsWorkFirst) {
    Rig r;
    ASSERT_NE(r.debug.ec, nullptr) << "the debug source";
    r.start();
    bool& done = r.done;
    bool& ok = r.ok;
    r.observers.calls.clear();
    const sc_core::sc_process_handle access = sc_core::sc_spawn([&] {
        uint32_t v = 0;
        ok = r.dev->read32(kVa + 0x1010, &v);  // the next page: not mapped
        done = true;
    });
    r.run();
    ASSERT_FALSE(done) << "the access is held\n" << r.smmu->errors() << r.said();

    // The event software sees carries the stall tag the debug stream named.
    const uint64_t w1 = r.get(kEventq + 8);
    EXPECT_EQ(r.get(kEventq) & 0xFF, 0x10u) << "F_TRANSLATION";
    EXPECT_EQ((w1 >> 31) & 1, 1u) << "Stall";
    const unsigned stag = unsigned(w1 & 0xFFFF);
    const std::string stalled = "About to stall " + std::to_string(stag);
    const std::string before = r.said();
    const std::size_t at = before.find(stalled);
    ASSERT_NE(at, std::string::npos) << before;
    EXPECT_EQ(before.find("\nAbout to signal did_some_work...\n", at), at + stalled.size()) << before;

    // The access's own thread signalled the work after those lines, before it waited.
    bool signalled = false;
    for (const auto& c : r.observers.calls)
        signalled |= c.by == access && c.held && c.said.find(stalled) != std::string::npos;
    EXPECT_TRUE(signalled);

    // CMD_RESUME with Ac clear and Ab set: the access ends with an abort.
    r.put(kCmdq, 0x44 | (1u << 13) | (uint64_t(3) << 32));
    r.put(kCmdq + 8, stag);
    r.reg(0x98, 1);
    r.run();
    EXPECT_TRUE(done);
    EXPECT_FALSE(ok) << "terminated with abort";
    const std::string after = r.said().substr(before.size());
    EXPECT_NE(after.find("Unstalled  with result 5\nAbout to signal did_some_work...\n"), std::string::npos) << after;
}

// A reset of the SMMU while an access is stalled ends the access as overtaken by the reset, not
// as aborted.
TEST(SMMUv3Stall, AResetEndsAStalledAccessAsResetOccurred) {
    Rig r;
    r.start();
    bool& done = r.done;
    uint8_t status = 0;
    sc_core::sc_spawn([&] {
        uint32_t v = 0;
        r.ok = r.dev->read(kVa + 0x1010, 2, &v, false, &status);  // the next page: not mapped
        done = true;
    });
    r.run();
    ASSERT_FALSE(done) << "the access is held\n" << r.smmu->errors() << r.said();
    r.smmu->controlReset(0);
    r.run();
    ASSERT_TRUE(done);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(unsigned(status), unsigned(pv::Tx_Result::RESET_OCCURRED));
    EXPECT_NE(r.said().find("Unstalled  with result 0\n"), std::string::npos) << r.said();
}

// From construction the model holds the component's pool, which its stall manager takes, and
// the component's interrupt outputs: a stalled access's event raises the Non-secure event
// queue's interrupt, which pulses its own wire and then the combined one.
TEST(SMMUv3Stall, TheModelHoldsThePoolAndTheInterruptOutputsFromConstruction) {
    Rig r;
    smmuv3::smmuv3_arch_model_t& model = r.smmu->model();
    ASSERT_NE(model.wait_and_signal(), nullptr);
    EXPECT_EQ(r.smmu->commandQueues().stalls().wait_and_signal(), model.wait_and_signal());
    ASSERT_NE(model.interrupt_generator(), nullptr);
    EXPECT_EQ(model.interrupt_outputs(), static_cast<smmuv3::interrupt_outputs_if*>(&r.smmu->commandQueues()));

    std::vector<std::string> pulses;
    Quorvel_Top_NMS::Signal_93 wires[2];
    const unsigned index[2] = {1, 8};  // irq_out_event_queue_ns, irq_out_ns
    for (unsigned i = 0; i < 2; ++i) {
        wires[i].setValue.bindFunction([&pulses, i](mfw::Signal::State s) {
            pulses.push_back(std::string(i ? "ns" : "eventq_ns") + (s == mfw::Signal::Set ? "+" : "-"));
        });
        ASSERT_TRUE(wires[i].connectTo(r.smmu->irq_out[index[i]]));
    }
    r.reg(0x50, 4);  // SMMU_IRQ_CTRL.EVENTQ_IRQEN
    r.start();
    sc_core::sc_spawn([&] {
        uint32_t v = 0;
        r.ok = r.dev->read32(kVa + 0x1010, &v);  // the next page: not mapped
        r.done = true;
    });
    r.run();
    ASSERT_FALSE(r.done) << "the access is held\n" << r.smmu->errors() << r.said();
    EXPECT_EQ(pulses, (std::vector<std::string>{"eventq_ns+", "eventq_ns-", "ns+", "ns-"}));
    const unsigned stag = unsigned(r.get(kEventq + 8) & 0xFFFF);
    r.put(kCmdq, 0x44 | (1u << 13) | (uint64_t(3) << 32));  // CMD_RESUME, abort
    r.put(kCmdq + 8, stag);
    r.reg(0x98, 1);
    r.run();
    EXPECT_TRUE(r.done) << "woken through the model's pool";
}

struct Clock : mfw::v1_scheduler::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

// The fibers start with the first register access; a validation harness asking whether there is
// work hears "now" first and otherwise whether a fiber is pausing before its work.
TEST(SMMUv3Stall, FibersStartWithTheFirstAccessAndTheHarnessSeesAPause) {
    g_extra = {{"wait_cmdq_ticks", "1000"}};
    Rig r;
    g_extra.clear();
    Clock clock;
    Quorvel_Top_NMS::ClockSignal_93 clk;
    clk.getClock.bindFunction([&clock]() -> mfw::v1_scheduler::FrequencySource* { return &clock; });
    ASSERT_TRUE(clk.connectTo(r.smmu->clk_in));
    SMMUv3WRX::work_fibers_t* f = r.smmu->workFibers();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number_of_fibers() + f->fibers_waiting_to_launch(), 0u);
    uint32_t v = 0;
    ASSERT_TRUE(r.sw->read32(0, &v));
    EXPECT_EQ(f->fibers_waiting_to_launch(), 10u) << "launched by the read";
    smmuv3::validation_ifs ifs;
    ifs.fiber_observer = &r.observers;
    ifs.work_observer = &r.observers;
    r.harness.fill_out_ifs(&ifs);
    ASSERT_NE(ifs.work_query, nullptr);
    r.start();
    EXPECT_EQ(f->number_of_fibers(), 10u);
    EXPECT_EQ(ifs.work_query->work_to_do(), 0u);
    // A CMD_SYNC: fiber 0 pauses 1000 ticks (1 us) before it takes the work.
    r.put(kCmdq, 0x46);
    r.put(kCmdq + 8, 0);
    r.reg(0x98, 1);
    sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_NS));
    EXPECT_EQ(ifs.work_query->work_to_do(), 0x100u) << "nothing to start now, a fiber pausing";
    EXPECT_EQ(ifs.work_query->is_there_work(), 1u);
    r.run();
    EXPECT_EQ(ifs.work_query->is_there_work(), 0u);
}

} // namespace

// The SystemC library refers to sc_main; gtest's main runs these tests.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
