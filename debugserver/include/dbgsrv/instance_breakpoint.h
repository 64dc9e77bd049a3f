// The breakpoint add-on of an instance: the breakpoint table with its ids, the check of
// arguments and model conditions, the actions bound to breakpoints, the delegates that arm
// and disarm breakpoints in the model, and the hit side: the "ONIV_BREAKPOINT_HIT" event and
// the running of actions when a model reports a hit.
#pragma once

#include "dbgsrv/event_stream.h"
#include "dbgsrv/oniv_log.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oniv {
class OnivReceivedRequest;

struct BreakpointInfo {
    uint64_t bptId = ~uint64_t(0);
    std::string type; // "code", "data" or "register"
    uint64_t address = ~uint64_t(0);
    uint64_t size = 0;
    uint64_t spaceId = ~uint64_t(0);
    uint64_t rscId = ~uint64_t(0);
    std::string rwMode; // "", "r", "w" or "rw"
    bool dontStop = false;
    bool noCallback = false;
    uint64_t instId = 0;
    OnivValueMap conditions;
};

struct BreakpointConditionInfo {
    std::string name;
    std::string type; // "Boolean", "NumberU64", "NumberS64", "NumberDouble" or "String"
    std::string description;
    std::vector<std::string> bptTypes;
};

// Arms or disarms a breakpoint in the model; may change the info (set). Empty: E_not_implemented.
using BreakpointSetDelegate = std::function<int32_t(BreakpointInfo&)>;
using BreakpointDeleteDelegate = std::function<int32_t(BreakpointInfo&)>;

namespace r0master {

class OnivInstance;
class OnivInstanceEvent;

class OnivInstanceBreakpoint {
public:
    explicit OnivInstanceBreakpoint(OnivInstance* instance = nullptr);
    ~OnivInstanceBreakpoint();
    OnivInstanceBreakpoint(const OnivInstanceBreakpoint&) = delete;
    OnivInstanceBreakpoint& operator=(const OnivInstanceBreakpoint&) = delete;

    void attachTo(OnivInstance* instance);
    void setBreakpointSetDelegate(BreakpointSetDelegate d) { setDelegate = std::move(d); }
    void setBreakpointDeleteDelegate(BreakpointDeleteDelegate d) { deleteDelegate = std::move(d); }
    const BreakpointInfo* getBreakpointInfo(uint64_t bptId) const;
    void addCondition(const std::string& name, const std::string& type, const std::string& description,
                      const std::vector<std::string>& bptTypes);
    int32_t deleteBreakpoint(uint64_t bptId);

    // Declares "ONIV_BREAKPOINT_HIT" (a second time: OnivInternalError).
    void setEventHandler(OnivInstanceEvent* events);
    // The hit source's create delegate: a disabled stream in hitStreams, every field written.
    int32_t createHitEventStream(std::unique_ptr<EventStream>& out, const EventSourceInfo& source,
                                 const std::vector<std::string>& requestedFields);
    // Runs the action and begins the event; true: the caller adds its fields and ends it.
    bool beginBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId);
    void notifyBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId);
    void notifyBreakpointHitData(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId, uint64_t accessAddr,
                                 uint64_t accessSize, const std::string& accessRw,
                                 const std::vector<uint64_t>& accessData);
    // Also stops the simulation unless the breakpoint has dontStop.
    void notifyBreakpointHitRegister(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId,
                                     const std::string& accessRw, const std::vector<uint64_t>& accessData);

private:
    void handleBreakpointSet(OnivReceivedRequest& request);
    void handleBreakpointDelete(OnivReceivedRequest& request);
    void handleBreakpointGetList(OnivReceivedRequest& request);
    void handleBreakpointGetAdditionalConditions(OnivReceivedRequest& request);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    void refuse(OnivReceivedRequest& request, int32_t code, const std::string& message,
                const std::string& data = std::string());
    int32_t runAction(const BreakpointAction& action);
    void endHit(const BreakpointInfo& info, const std::string& accessRw, const std::vector<uint64_t>& accessData);

    OnivInstance* instance_ = nullptr;
    std::unique_ptr<EnabledStreamSet> hitStreams;
    std::vector<BreakpointInfo> breakpoints_;
    std::vector<uint64_t> freeIds;
    std::map<uint64_t, BreakpointAction> actions_;
    std::vector<BreakpointConditionInfo> conditionInfos;
    BreakpointSetDelegate setDelegate;
    BreakpointDeleteDelegate deleteDelegate;
    OnivLogger logger_;
};

} // namespace r0master
} // namespace oniv
