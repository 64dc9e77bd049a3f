#include "vdl/statistics.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "vqm/os.h"

namespace vdl {


void RunStatistics::sampleCpu(Sample& s)
{
    uint64_t user = 0, system = 0;
    if (getProcessCpuTimesMicroseconds(user, system) == 0) {
        s.user = user;
        s.system = system;
    }
}

void RunStatistics::sampleWall(Sample& s)
{
    uint64_t now = 0;
    if (getTimeOfDayMicroseconds(now) == 0)
        s.wall = now;
}

void RunStatistics::initStatistics(bool statEnabled, bool anySubsystemRegistered)
{
    if (!statEnabled)
        return;
    sampleCpu(start_);
    sampleWall(start_);
    performanceIndexEnabled_ = anySubsystemRegistered;
}

void RunStatistics::collectStatistics(bool statEnabled)
{
    if (!statEnabled)
        return;
    sampleCpu(end_);
    sampleWall(end_);
}

void RunStatistics::recordInstructionCount(const std::string& instance, uint64_t count)
{
    instructionCounts_[instance] = count;
}

namespace {

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (size_t(n) < sizeof buf) {
        out.append(buf, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    big.resize(size_t(n));
    out += big;
}

} // namespace

std::string RunStatistics::formatBlock(const std::string& engineName, double simulated,
                                       const Sample& start, const Sample& end,
                                       bool performanceIndexEnabled,
                                       const std::map<std::string, uint64_t>& counts)
{
    const double user = double(end.user - start.user) / 1000000.0;
    const double system = double(end.system - start.system) / 1000000.0;
    const double wall = double(end.wall - start.wall) / 1000000.0;
    const double index = wall > 0 ? simulated / wall : 0.0;

    std::string out = "\n--- " + engineName + " statistics: ";
    if (engineName.size() < 62)
        out.append(62 - engineName.size(), '-');
    out += '\n';
    appendf(out, "%-40s: %.6fs\n", "Simulated time", simulated);
    appendf(out, "%-40s: %.6fs\n", "User time", user);
    appendf(out, "%-40s: %.6fs\n", "System time", system);
    appendf(out, "%-40s: %.6fs\n", "Wall time", wall);
    if (performanceIndexEnabled)
        appendf(out, "%-40s: %.2f\n", "Performance index", index);
    const double cpu = user + system;
    for (const auto& [name, count] : counts) {
        // No CPU time measured (too short a run): show a rate of 0, not inf/nan.
        const double rate = cpu > 0 ? double(count) / cpu : 0.0;
        if (performanceIndexEnabled || rate >= 1000000.0)
            appendf(out, "%-40s: %6.2f MIPS (%12lu Inst)\n", name.c_str(), rate / 1000000.0,
                    static_cast<unsigned long>(count));
        else
            appendf(out, "%-40s: %6.2f KIPS (%12lu Inst)\n", name.c_str(), rate / 1000.0,
                    static_cast<unsigned long>(count));
    }
    out.append(79, '-');
    out += '\n';
    return out;
}

bool RunStatistics::printStatistics(bool statEnabled, const std::string& engineName,
                                    double simulatedSeconds, std::ostream& out)
{
    if (!statEnabled)
        return false;
    out << formatBlock(engineName, simulatedSeconds, start_, end_, performanceIndexEnabled_,
                       instructionCounts_);
    out.flush();
    return true;
}

bool RunStatistics::printStatistics(bool statEnabled, const std::string& engineName,
                                    double simulatedSeconds)
{
    // The engine's reports go through stdio; keep the order with them.
    if (!statEnabled)
        return false;
    std::string block = formatBlock(engineName, simulatedSeconds, start_, end_,
                                    performanceIndexEnabled_, instructionCounts_);
    std::fflush(stdout);
    std::cout << block;
    std::cout.flush();
    return true;
}

} // namespace vdl
