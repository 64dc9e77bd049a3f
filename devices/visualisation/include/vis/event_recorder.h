// "VisEventRecorder": writes the events a visualisation processes to a text file (H, T, E and Z
// records, "#" comments), each with its simulated time and instruction count, and plays such a
// file back by handing the events to the visualisation at their recorded times.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "gen/visualisation_protocols.h"
#include "vis/visualisation.h"

namespace Quorvel_Top_NMS {

class Component__VisEventRecorder : public gen::ComponentShell {
public:
    Component__VisEventRecorder(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__VisEventRecorder() override;

    InstructionCount_93 ticks;
    VisEventRecorderProtocol_93 control;

    // The control port's side, public for tests.
    bool getEvent(VisEvent* event);
    void putEvent(const VisEvent* event);
    void registerVisRegion(VisRegion* region, const char* name);

    struct Record {
        uint64_t timestamp = 0, instructions = 0;
        VisEvent event;
    };
    const std::vector<Record>& records() const { return records_; }
    bool recording() const { return recording_; }
    bool playing() const { return playing_; }
    uint64_t recordingTime();

    static constexpr uint32_t kInterval = 0x40000000;

private:
    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;

    void writeLine(const std::string& text, const char* mode);
    std::string formatEventRecord(uint64_t timestamp, uint64_t instructions, const VisEvent& e, const char* suffix);
    uint64_t instructionCount() { return ticks.getValue.isUnbound() ? 0 : ticks.getValue(); }
    unsigned verbose() const { return static_cast<uint32_t>(intParameter("verbose")); }
    void initPlayback();
    void parseLine(const std::string& file, int line, const std::string& text);
    void parseEvent(const std::string& file, int line, const std::string& text);
    void parseTimeBase(const std::string& file, int line, const std::string& text);
    uint64_t scheduleNext();
    uint32_t playbackTick();
    uint32_t recordingTick();
    void startPlaybackTimer(uint64_t delay);

    TimerCallback_93 playbackCallback_, recordingCallback_;
    TimerControl_93 playbackControl_, recordingControl_;
    ClockRateControl_93 playbackRate_;

    std::map<std::string, VisRegion*> regionsByName_;
    std::map<VisRegion*, std::string> namesByRegion_;

    bool recording_ = false;
    uint64_t recordingBase_ = 0, lastReported_ = 0;

    bool playing_ = false;
    std::vector<Record> records_;
    uint32_t next_ = 0;
    uint64_t current_ = ~0ull, lastScheduled_ = 0, remainingWait_ = 0;
    int64_t windowMin_ = -300, windowMax_ = 300;
};

} // namespace Quorvel_Top_NMS
