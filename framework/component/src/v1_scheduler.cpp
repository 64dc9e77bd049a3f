/*
 * Supplies default implementations for a scheduler interface, deriving tick values from seconds
 * and the simulated time resolution. The two current-time getters are each defined through the
 * other, so an implementation has to override at least one to report real time; a per-thread depth
 * counter stops the loop otherwise.
 */
#include "mfw/v1_scheduler.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace mfw {
namespace v1_scheduler {

namespace {
// Breaks the mutual recursion of the two current-time defaults when an
// implementation overrides neither.
thread_local int timeDefaultDepth = 0;

uint64_t roundToTicks(double seconds, double resolution)
{
    // Written as negated comparisons so that NaN also yields 0, along with zero and negative
    // input.
    if (!(resolution > 0.0) || !(seconds > 0.0))
        return 0;
    // Adding a half before the cast rounds to the nearest tick: 2.5 s at a resolution of 1 s gives
    // 3.
    const double q = seconds / resolution + 0.5;
    // As a double this literal is 2^64, and casting that or more to uint64_t is undefined, so the
    // result saturates.
    if (q >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(q);
}
} // namespace

vrtapi::CAInterface* SchedulerInterfaceForComponents::ObtainInterface(const char* name, uint32_t minRev,
                                                                     uint32_t* revOut)
{
    if (!name || !*name)
        return nullptr;
    uint32_t rev;
    if (std::strcmp(name, IFNAME()) == 0)
        rev = IFREVISION();
    else if (std::strcmp(name, "vrtapi.CAInterface") == 0)
        rev = 0;
    else
        return nullptr;
    if (rev < minRev)
        return nullptr;
    // Written only on success; a refused request leaves the caller's variable alone.
    if (revOut)
        *revOut = rev;
    return this;
}

void SchedulerInterfaceForComponents::setGlobalQuantum(uint64_t ticks)
{
    setGlobalQuantum(ticks, globalFrequencySource());
}

uint64_t SchedulerInterfaceForComponents::getGlobalQuantum()
{
    return roundToTicks(getGlobalQuantumSeconds(), getSimulatedTimeResolution());
}

void SchedulerInterfaceForComponents::getSyncInfoSeconds(double* latency, double* next)
{
    if (latency)
        *latency = getMinSyncLatencySeconds();
    if (next)
        *next = getNextSyncPointSeconds();
}

void SchedulerInterfaceForComponents::getSyncInfo(uint64_t* latency, uint64_t* next)
{
    if (latency)
        *latency = getMinSyncLatency();
    if (next)
        *next = getNextSyncPoint();
}

uint64_t SchedulerInterfaceForComponents::getCurrentSimulatedTime()
{
    // Reached when the seconds default has called back on this thread; the 0 then travels out
    // through both getters.
    if (timeDefaultDepth > 0)
        return 0;
    ++timeDefaultDepth;
    const uint64_t t = roundToTicks(getCurrentSimulatedTimeSeconds(), getSimulatedTimeResolution());
    --timeDefaultDepth;
    return t;
}

double SchedulerInterfaceForComponents::getCurrentSimulatedTimeSeconds()
{
    if (timeDefaultDepth > 0)
        return 0.0;
    ++timeDefaultDepth;
    const double s = static_cast<double>(getCurrentSimulatedTime()) * getSimulatedTimeResolution();
    --timeDefaultDepth;
    return s;
}

FrequencySource* SchedulerInterfaceForComponents::globalFrequencySource()
{
    // The resolution is read on the first call only, and later calls return the same object. A
    // resolution of 1e-12 s gives 1e12 Hz.
    static GlobalFrequencySource source([this] {
        const double res = getSimulatedTimeResolution();
        return res > 0.0 ? 1.0 / res : 0.0;
    }());
    return &source;
}

} // namespace v1_scheduler

uint64_t secondsToTicks(v1_scheduler::SchedulerInterfaceForComponents* scheduler, double seconds)
{
    // Without a scheduler a tick is one picosecond, so 1e-9 s becomes 1000 ticks.
    const double period = scheduler ? scheduler->getSimulatedTimeResolution() : 1e-12;
    return v1_scheduler::roundToTicks(seconds, period);
}

} // namespace mfw
