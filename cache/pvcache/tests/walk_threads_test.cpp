// Maintenance walks of the cache component with re-entrancy on and real simulation threads: a
// walk leaves an entry alone while another thread's transaction holds it.
#include "pvcache/pvcache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <systemc>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/simulation_context.h"
#include "quorvel_top_factory.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"

namespace {

namespace v1 = mfw::v1_scheduler;
using Walk = PVCache::ZeroAndNonZeroCache::Walk;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Accepts every write-back.
struct Below : cache::DownstreamPorts {
    std::vector<uint64_t> writes;
    pv::Tx_Result access(uint32_t, bool, const pv::TransactionAttributes&, ACE::ace_operation_t, uint64_t address,
                         uint8_t*, uint8_t*, uint32_t, int32_t, uint8_t& flags) override {
        writes.push_back(address);
        flags = 0;
        return pv::Tx_Result::OK;
    }
};

struct Body : v1::SchedulerRunnable {
    std::function<void()> f;
    const char* getName() override { return "walk-test"; }
    void threadProc() override { f(); }
};

TEST(PVCacheWalks, BusyEntriesWaitForTheirTransaction) {
    struct Case {
        Walk walk;
        bool validAfter;
    } cases[] = {{Walk::Clean, true}, {Walk::CleanAndInvalidate, false}, {Walk::Invalidate, false}};
    for (const Case& c : cases) {
        vp_testing::FreshKernel kernel;
        vdl::vdl_simcontroller ctrl;
        v1::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
        Quorvel_Top_NMS::registerPlatformFactories();
        static NoEngine ctx;
        mfw::ComponentFactory* f = gen::newComponentFactory("PVCache");
        std::unique_ptr<mfw::ComponentBase> comp(f->instantiate(
            "top.l2", &ctx, {{"reentrancy_support", "on"}, {"cache_line_length_in_bytes", "64"}}));
        f->release();
        auto& cache = dynamic_cast<PVCache::ZeroAndNonZeroCache&>(*comp);
        cache::GCache& g = cache.engine();
        g.hazards().setScheduler(sched);
        g.hazards().init("on");
        Below below;
        g.setDownstream(&below);
        // Entry 1 holds a dirty line that a transaction keeps busy from time 0 to 100.
        g.ram().setEntry(1, true, true, 0x1000 | cache::tag::Valid, 0xFF, 0);
        g.hazards().setLineBusy(1, ACE::ReadOnce);
        uint64_t busyUntil = 0, walkDone = 0;
        std::vector<std::unique_ptr<Body>> bodies;
        auto thread = [&](std::function<void()> fn) {
            bodies.push_back(std::make_unique<Body>());
            bodies.back()->f = fn;
            sched->createThread("t", bodies.back().get())->start();
        };
        thread([&] {
            sched->wait(100);
            busyUntil = sched->getCurrentSimulatedTime();
            g.hazards().clearLineBusy(1, ACE::ReadOnce);
        });
        thread([&] {
            sched->wait(10);
            testing::internal::CaptureStderr();
            cache.maintainAll(c.walk, false);
            testing::internal::GetCapturedStderr();
            walkDone = sched->getCurrentSimulatedTime();
        });
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));
        EXPECT_EQ(busyUntil, 100u);
        EXPECT_GE(walkDone, 100u) << int(c.walk); // the walk finished only after the transaction
        EXPECT_EQ(bool(g.ram().tagOf(1) & cache::tag::Valid), c.validAfter) << int(c.walk);
        if (c.validAfter) EXPECT_FALSE(g.ram().tagOf(1) & cache::tag::Dirty) << int(c.walk); // cleaned, kept
        // Only the clean walks write the line back; invalidate drops its data.
        EXPECT_EQ(below.writes.size(), c.walk == Walk::Invalidate ? 0u : 1u) << int(c.walk);
    }
}

} // namespace

// The kernel library asks for an sc_main; the tests run from gtest_main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
