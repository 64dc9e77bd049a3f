// Typed calls of debug-server functions from simulator code, over an instance's request
// channel, and the composite sum of every instance's instruction counter.
#pragma once

#include "dbgsrv/event_source_info.h"
#include "dbgsrv/event_stream.h"
#include "dbgsrv/oniv_request.h"
#include "dbgsrv/u64_json_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oniv {

// The optional parameters of "eventStream_create"; each is sent only when it says something.
struct EventStreamCreateArgs {
    uint64_t evSrcId = 0;
    uint64_t ecInstId = 0;
    bool hasFields = false;
    std::vector<std::string> fields;
    std::string ecFunc;
    bool counter = false;
    uint64_t startVal = 0;
    bool hasCounterMode = false;
    EventCounterMode counterMode;
    bool syncEc = false;
    bool disable = false;
    bool hasOptions = false;
    OnivValueMap options;
};

struct InstanceInfo {
    uint64_t instId = 0;
    std::string instName;
};

// A call stub: the channel and whether failures throw (else they return the code and leave
// the description in the channel's lastErrorText).
class OnivCaller {
public:
    OnivCaller(r0master::OnivRequestChannel* channel, bool throwOnError) : channel(channel), throwOnError(throwOnError) {}

    // Each returns the request's error code: 0 on success.
    int32_t instanceRegistry_getList(std::vector<InstanceInfo>& out, const std::string& prefix);
    int32_t instance_getProperties(uint64_t instId, OnivValueMap& out);
    int32_t resource_getList(uint64_t instId, const std::string& group, std::vector<ResourceInfo>& out);
    int32_t resource_read(uint64_t instId, const std::vector<uint64_t>& rscIds, ResourceReadResult& out);
    int32_t simulationTime_get(uint64_t instId, SimulationTimeObject& out);
    int32_t simulationTime_stop(uint64_t instId);
    int32_t instanceRegistry_unregisterInstance(uint64_t aInstId);
    // Without a target (all ones) the proxy instance takes the calling instance as the target.
    int32_t instance_registerProxyFunction(uint64_t proxyInstId, const std::string& name,
                                           uint64_t targetInstId = ~uint64_t(0));
    int32_t instance_unregisterProxyFunction(uint64_t proxyInstId, const std::string& name);
    // The description is read only on success.
    int32_t event_getEventSource(uint64_t instId, const std::string& name, EventSourceInfo& out);
    int32_t eventStream_create(uint64_t instId, const EventStreamCreateArgs& args, uint64_t& esId);
    // `errors` gets the result's (address, code) pairs, empty when it has none; "attrib" is sent
    // only when given.
    int32_t memory_write(uint64_t instId, uint64_t spaceId, uint64_t address, uint64_t byteWidth, uint64_t count,
                         const std::vector<uint64_t>& data, std::vector<uint64_t>& errors,
                         const OnivValueMap* attrib = nullptr);

    // Sends the request; on success `result` reads the result value.
    int32_t call(r0master::OnivRequest& request, r0master::OnivU64JsonReader& result);
    int32_t callWithName(const char* method, uint64_t instId, const std::string& name);

    r0master::OnivRequestChannel* channel;
    bool throwOnError;
};

// An instance's two adapters over its request context, and the caller through which its
// services reach other instances: the same stub.
using OnivCallAdapter = OnivCaller;
using OnivInstanceCaller = OnivCaller;

// Adds data[0] of the first "isInstructionCounter" resource of group "Simulation" of every
// instance; `count` gets the number of instances counted. A failed list gives 0 and leaves
// `count` alone.
uint64_t sumInstructionCounters(OnivCaller& caller, uint32_t* count);

} // namespace oniv
