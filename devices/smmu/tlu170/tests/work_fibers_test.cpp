// The product on the real scheduler, where its interrupts and snapshot acknowledges are sent by
// the component's work fibers: what a TBU's own reset does to the work still queued for it.
#include <gtest/gtest.h>

#include <systemc>

#include <memory>
#include <string>

#include "gen/factory_registry.h"
#include "pv/bus_master.h"
#include "smmuv3wrx/ras_injection.h"
#include "smmuv3wrx/validation.h"
#include "tlu170/tlu170.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", &ctx)};
    std::unique_ptr<TLU170::TLU170_t> smmu;
    pv::TransactionGenerator* sw = nullptr;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    smmuv3::validation_ifs ifs;
    Quorvel_Top_NMS::Signal_93 ras_irpt[2], tbu_reset[2];
    int pulses[2] = {0, 0};  // tbu_ras_irpt[0], tbu_ras_irpt[1]

    explicit Rig(const mfw::Params& p = {{"number_of_ports", "2"}}) {
        TLU170::install_ras_builders();
        mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
        smmu.reset(static_cast<TLU170::TLU170_t*>(f->instantiate("top.smmu", &ctx, p)));
        f->release();
        cpu->pvbus_m.connectTo(*smmu->lookupPort("prog_pvbus_s"));
        sw = cpu->control.createTransactionGenerator();
        for (unsigned i = 0; i < 2; ++i) {
            ras_irpt[i].setValue.bindFunction([this, i](mfw::Signal::State s) { pulses[i] += s == mfw::Signal::Set; });
            const std::string n = "[" + std::to_string(i) + "]";
            EXPECT_TRUE(smmu->lookupPort("tbu_ras_irpt" + n)->connectTo(ras_irpt[i]));
            EXPECT_TRUE(tbu_reset[i].connectTo(*smmu->lookupPort("tbu_reset_in" + n)));
        }
        smmu->controlInit();
        smmu->controlReset(0);
        EXPECT_TRUE(harness.connectTo(smmu->validation_port));
        harness.bind_validation_ifs(&ifs);
        for (unsigned i = 0; i < 2; ++i) tbu_reset[i].setValue(mfw::Signal::Clear);
    }
    void run() { sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_US)); }
};

// The pool is launched once: a second request finds the ten fibers there.
TEST(TLU170WorkFibers, EnsuringTheFibersLaunchesThePoolOnce) {
    Rig r;
    SMMUv3WRX::work_fibers_t* work = r.smmu->workFibers();
    ASSERT_NE(nullptr, work);
    r.smmu->ensure_work_fibers();
    const uint32_t launched = work->number_of_fibers() + work->fibers_waiting_to_launch();
    EXPECT_EQ(10u, launched);
    r.smmu->ensure_work_fibers();
    EXPECT_EQ(launched, work->number_of_fibers() + work->fibers_waiting_to_launch());
    r.run();
    EXPECT_EQ(10u, work->number_of_fibers() + work->fibers_waiting_to_launch());
}

// An uncorrected error in a TBU's record raises its interrupt, which a work fiber sends. Reset
// on its own before that, the TBU's records are emptied and the queued interrupt is dropped;
// the other TBU's interrupt is still sent.
TEST(TLU170WorkFibers, ATbuResetDropsTheRasInterruptsQueuedForIt) {
    for (const bool reset_first : {false, true}) {
        SCOPED_TRACE(reset_first ? "TBU1 reset before the fibers ran" : "no reset");
        Rig r;
        ASSERT_NE(nullptr, r.ifs.ras_injection);
        for (uint32_t ctlr : {0x48E88u, 0x68E88u}) ASSERT_TRUE(r.sw->write64(ctlr, 0xF));  // every enable
        for (uint32_t group : {1u, 2u}) {
            smmuv3::ras_injection_request_t q;
            q.kind = 4;  // UER
            q.group_id = group;
            q.record_index_in_group = 0;
            ASSERT_TRUE(r.ifs.ras_injection->inject_ras_error(q));
        }
        EXPECT_EQ(0, r.pulses[0] + r.pulses[1]) << "sent by the fibers, not by the injection";
        if (reset_first) r.tbu_reset[1].setValue(mfw::Signal::Set);
        r.run();
        uint64_t status = 0;
        ASSERT_TRUE(r.sw->read64(0x68E90, &status));  // TBU1_ERRSTATUS
        EXPECT_EQ(reset_first ? 0u : 1u, (status >> 29) & 1) << std::hex << status;
        EXPECT_EQ(1, r.pulses[0]);
        EXPECT_EQ(reset_first ? 0 : 1, r.pulses[1]);
    }
}

struct Clock : mfw::v1_scheduler::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

// The snapshot acknowledge is implementation-defined work: the fiber that raises it first waits
// wait_imp_def_work_ticks of clk_in.
TEST(TLU170WorkFibers, TheSnapshotAcknowledgeWaitsTheImplementationDefinedPause) {
    Clock clock;
    sc_core::sc_time acked[2];
    const char* ticks[2] = {"0", "5000"};
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(ticks[i]);
        Rig r({{"number_of_ports", "2"}, {"wait_imp_def_work_ticks", ticks[i]}});
        Quorvel_Top_NMS::ClockSignal_93 clk;
        clk.getClock.bindFunction([&clock]() -> mfw::v1_scheduler::FrequencySource* { return &clock; });
        ASSERT_TRUE(clk.connectTo(r.smmu->clk_in));
        Quorvel_Top_NMS::Signal_93 request, ack;
        bool high = false;
        ack.setValue.bindFunction([&](mfw::Signal::State s) {
            if (s == mfw::Signal::Set && !high) acked[i] = sc_core::sc_time_stamp();
            high = s == mfw::Signal::Set;
        });
        ASSERT_TRUE(r.smmu->lookupPort("tcu_pmusnapshot_ack")->connectTo(ack));
        ASSERT_TRUE(request.connectTo(*r.smmu->lookupPort("tcu_pmusnapshot_req")));
        r.run();
        request.setValue(mfw::Signal::Set);
        const sc_core::sc_time asked = sc_core::sc_time_stamp();
        EXPECT_FALSE(high) << "raised by a fiber";
        for (unsigned n = 0; n < 100 && !high; ++n) r.run();
        ASSERT_TRUE(high);
        acked[i] -= asked;
    }
    EXPECT_GT(acked[1], acked[0]);
    EXPECT_GE(acked[1], sc_core::sc_time(5000, sc_core::SC_NS)) << acked[1];
}

} // namespace

// The SystemC library refers to sc_main; gtest's main runs these tests.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
