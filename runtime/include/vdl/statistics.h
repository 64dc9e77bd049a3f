// Run statistics (--stat): host CPU and wall time from the engine's init to
// its end, simulated time, performance index and per-target instruction
// rates, printed once as one block. The engine owns one RunStatistics and
// keeps the enable flag (statEnabled) itself; it passes the flag in.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace vdl {

class RunStatistics {
public:
    struct Sample { uint64_t user = 0, system = 0, wall = 0; };   // microseconds

    // init: samples CPU and wall start when enabled; anySubsystemRegistered
    // enables the performance-index line.
    void initStatistics(bool statEnabled, bool anySubsystemRegistered);
    // end, after the limits thread was joined: samples CPU and wall end.
    void collectStatistics(bool statEnabled);
    // Counts the engine read from its software targets (a later count under
    // the same name replaces the earlier one).
    void recordInstructionCount(const std::string& instance, uint64_t count);
    // Writes the block to out in one piece and flushes, when enabled.
    // Returns true when it printed: the engine then clears statEnabled.
    bool printStatistics(bool statEnabled, const std::string& engineName,
                         double simulatedSeconds, std::ostream& out);
    // The same to standard output.
    bool printStatistics(bool statEnabled, const std::string& engineName,
                         double simulatedSeconds);

    const Sample& startSample() const { return start_; }
    const Sample& endSample() const { return end_; }

    // The block text; pure, for tests.
    static std::string formatBlock(const std::string& engineName, double simulated,
                                   const Sample& start, const Sample& end,
                                   bool performanceIndexEnabled,
                                   const std::map<std::string, uint64_t>& instructionCounts);

    // Process CPU times (getrusage) and the time of day, in microseconds.
    // On a sampling error the sample is left unchanged.
    static void sampleCpu(Sample& s);
    static void sampleWall(Sample& s);

private:
    bool performanceIndexEnabled_ = false;
    Sample start_, end_;
    std::map<std::string, uint64_t> instructionCounts_;
};

} // namespace vdl
