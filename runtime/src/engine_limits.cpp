// Host-time limits (CPU and wall clock) and the initial cycle stepping, run by
// the engine's limits thread.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include <systemc>

#include "engine_impl.h"

namespace vdl {

namespace {

uint64_t cpuMicros() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return uint64_t(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000u + uint64_t(ru.ru_utime.tv_usec) +
           uint64_t(ru.ru_stime.tv_usec);
}

uint64_t wallMicros() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint32_t limitMillis(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms >= 1.0))
        return 1; // never a zero wait: that would poll
    if (ms >= double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(ms);
}

} // namespace

void SimulationEngine::initCpuTimeLimits() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "initCpuTimeLimits()");
    if (d.limitsThread.joinable())
        return;
    d.limitsThread = std::thread([this] { runThread(); });
}

void SimulationEngine::endCpuTimeLimits() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "endCpuTimeLimits()");
    d.resetEvent.set();
    if (!d.limitsThread.joinable())
        return;
    d.limitsEvent.set();
    // The limits thread may wait for stepping queued for this thread.
    if (isSimulationThread())
        processDebug(true);
    d.limitsThread.join();
}

void SimulationEngine::runThread() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "runThread(): CPU time=%g, Run time=%g", d.cpuTimeLimit, d.runTimeLimit);
    // The initial cycle stepping is made by the reset, before its run request: a core refuses
    // a step while the simulation already runs.
    if (d.cpuTimeLimit < 0.0 && d.runTimeLimit < 0.0) {
        // A wait may also end by a spurious wake-up: only the event set ends the run.
        while (!d.limitsEvent.isSet())
            d.limitsEvent.wait();
        return;
    }
    const char* reason = nullptr;
    while (!reason) {
        uint32_t waitMs;
        if (d.cpuTimeLimit < 0.0)
            waitMs = limitMillis(d.runTimeLimit);
        else if (d.runTimeLimit < 0.0)
            waitMs = limitMillis(d.cpuTimeLimit);
        else
            waitMs = std::min(limitMillis(d.runTimeLimit), limitMillis(d.cpuTimeLimit));
        const uint64_t cpu0 = cpuMicros(), wall0 = wallMicros();
        d.limitsEvent.timedWait(waitMs);
        if (d.limitsEvent.isSet())
            return; // the run ends
        const uint64_t cpu1 = cpuMicros(), wall1 = wallMicros();
        if (d.cpuTimeLimit >= 0.0)
            d.cpuTimeLimit = std::max(0.0, d.cpuTimeLimit - double(cpu1 - cpu0) / 1000000.0);
        if (d.runTimeLimit >= 0.0)
            d.runTimeLimit = std::max(0.0, d.runTimeLimit - double(wall1 - wall0) / 1000000.0);
        if (d.cpuTimeLimit >= 0.0 && d.cpuTimeLimit <= 0.0)
            reason = "CPU time has been exceeded.";
        else if (d.runTimeLimit >= 0.0 && d.runTimeLimit <= 0.0)
            reason = "Run time has been exceeded.";
    }
    current_report_handler()->info("Simulation is stopping. Reason", kEngineFile, 0, "%s", reason);
    if (!d.shuttingDown.load())
        shutdown();
    d.errorCount.fetch_add(1);
}

void SimulationEngine::stepInitialCycles() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "stepInitialCycles(): %llu cycles", static_cast<unsigned long long>(d.initialStepCycles));
    vrtapi::HUVE* huve = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        for (const TargetRecord& t : d.targets) {
            if (!t.info->executesSoftware)
                continue;
            auto it = d.targetInterfaces.find(vrtapi::getText(t.info->instanceName));
            if (it != d.targetInterfaces.end() && it->second) {
                huve = dynamic_cast<vrtapi::HUVE*>(it->second);
                if (!huve)
                    huve = dynamic_cast<vrtapi::HUVE*>(
                        it->second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
            }
            break;
        }
    }
    if (!huve)
        return;
    const uint64_t n = d.initialStepCycles;
    auto step = [huve, n] {
        bool started = false;
        const uint64_t full = 4294967295u;
        auto report = [] {
            std::fputs("Fatal Error: HUVEExecSingleStep(..) returned error.\n", stderr);
            std::fflush(stderr);
        };
        for (uint64_t i = 0; i < n / full; ++i) {
            if (huve->HUVEExecSingleStep(uint32_t(full), 1, 0) != vrtapi::HUVE_STATUS_OK) {
                report();
                break;
            }
            started = true;
        }
        // A whole number of full steps leaves nothing: a step of 0 would be one more cycle.
        if (n % full == 0 && started)
            return;
        if (huve->HUVEExecSingleStep(uint32_t(n % full), 1, 0) != vrtapi::HUVE_STATUS_OK)
            report();
    };
    // Models are stepped on the simulation thread.
    callOnSimulationThread(step, true);
}

} // namespace vdl
