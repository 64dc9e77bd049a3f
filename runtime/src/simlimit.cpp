#include "vdl/simlimit.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "mfw/v1_scheduler.h"
#include "vdl/export_layer.h"
#include "vdl/report_handler.h"
#include "vdl/simcontroller.h"

namespace vdl {

namespace {

class SimLimit : public mfw::v1_scheduler::SchedulerRunnable {
public:
    SimLimit(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
             vdl_simcontrol_if* controller, uint64_t ticks)
        : scheduler_(scheduler), controller_(controller), ticks_(ticks)
    {
    }
    ~SimLimit() override { delete thread_; }

    const char* getName() override { return "vdl::SimLimit"; }

    void threadProc() override
    {
        scheduler_->wait(ticks_);
        current_report_handler()->info("Simulation is stopping. Reason", "Framework/Runtime/vdl_sched",
                                       49, "%s", "Simulated time has been exceeded.");
        if (controller_)
            controller_->shutdown();
    }

    void start(const char* name)
    {
        thread_ = scheduler_->createThread(name, this);
        if (thread_)
            thread_->start();
    }

    uint64_t ticks() const { return ticks_; }

private:
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    vdl_simcontrol_if* controller_;
    uint64_t ticks_;
    mfw::v1_scheduler::SchedulerThread* thread_ = nullptr;
};

std::mutex g_mutex;
// Released only by destroy_simlimit(): a process that exits while the simulation runs must not
// tear its thread down from a static destructor under a scheduler that is still inside it.
std::unique_ptr<SimLimit>& g_limit = *new std::unique_ptr<SimLimit>;
bool g_started = false;

} // namespace

bool start_simlimit(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                    vdl_simcontrol_if* controller, double seconds)
{
    if (!(seconds > 0) || !std::isfinite(seconds) || !scheduler)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_started)
        return false;
    g_started = true;
    g_limit = std::make_unique<SimLimit>(scheduler, controller, mfw::secondsToTicks(scheduler, seconds));
    g_limit->start("$simlimit");
    return true;
}

uint64_t simlimit_ticks()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_limit ? g_limit->ticks() : 0;
}

void destroy_simlimit()
{
    std::unique_ptr<SimLimit> limit;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        limit = std::move(g_limit);
    }
}

} // namespace vdl
