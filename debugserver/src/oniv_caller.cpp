#include "dbgsrv/oniv_caller.h"

namespace oniv {

using r0master::OnivRequest;
using r0master::OnivU64JsonReader;

namespace {
constexpr U64JsonMemberKey kInstId = U64JsonMemberKey::make("instId");
constexpr U64JsonMemberKey kInstName = U64JsonMemberKey::make("instName");
constexpr U64JsonMemberKey kPrefix = U64JsonMemberKey::make("prefix");
constexpr U64JsonMemberKey kGroup = U64JsonMemberKey::make("group");
constexpr U64JsonMemberKey kRscIds = U64JsonMemberKey::make("rscIds");
constexpr U64JsonMemberKey kGetProperties = U64JsonMemberKey::make("instance_getProperties");

// Sizes a list by an array's count (checked against its words) and reads each element.
template <class T, class Read>
void readList(OnivU64JsonReader& r, std::vector<T>& out, Read read) {
    U64ArrayCursor array = r.openArray();
    CursorCloser<U64ArrayCursor> closer(array);
    std::vector<T> items(size_t(array.count));
    for (T& item : items) read(r, item);
    out.swap(items);
}
} // namespace

int32_t OnivCaller::call(OnivRequest& request, OnivU64JsonReader& result) {
    if (!sendRequestAndWaitForResponse(*channel, request, throwOnError)) return request.errorCode;
    result = OnivU64JsonReader(request.resultBegin, request.resultEnd);
    return request.errorCode;
}

int32_t OnivCaller::instanceRegistry_getList(std::vector<InstanceInfo>& out, const std::string& prefix) {
    OnivRequest request;
    request.beginRequest("instanceRegistry_getList", 0);
    if (!prefix.empty()) request.writer.putMemberString(kPrefix, prefix);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc != 0) return rc;
    readList(r, out, [](OnivU64JsonReader& er, InstanceInfo& info) {
        U64JsonReader object = er.openObject();
        CursorCloser<U64JsonReader> closer(object);
        object.getMandatoryMemberU64(kInstId, info.instId);
        object.getMandatoryMemberString(kInstName, info.instName);
    });
    return rc;
}

int32_t OnivCaller::instance_getProperties(uint64_t instId, OnivValueMap& out) {
    OnivRequest request;
    request.beginRequest(kGetProperties, instId);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) r.readValueMap(out);
    return rc;
}

int32_t OnivCaller::resource_getList(uint64_t instId, const std::string& group, std::vector<ResourceInfo>& out) {
    OnivRequest request;
    request.beginRequest("resource_getList", instId);
    request.writer.putMemberString(kGroup, group);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) readList(r, out, [](OnivU64JsonReader& er, ResourceInfo& info) { readResourceInfo(er, info); });
    return rc;
}

int32_t OnivCaller::resource_read(uint64_t instId, const std::vector<uint64_t>& rscIds, ResourceReadResult& out) {
    OnivRequest request;
    request.beginRequest("resource_read", instId);
    request.writer.addMemberU64List(kRscIds, rscIds);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) readResourceReadResult(r, out);
    return rc;
}

int32_t OnivCaller::simulationTime_get(uint64_t instId, SimulationTimeObject& out) {
    OnivRequest request;
    request.beginRequest("simulationTime_get", instId);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) readSimulationTimeObject(r, out);
    return rc;
}

uint64_t sumInstructionCounters(OnivCaller& caller, uint32_t* count) {
    OnivCaller quiet(caller.channel, false);
    std::vector<InstanceInfo> instances;
    if (quiet.instanceRegistry_getList(instances, std::string()) != 0) return 0;
    uint64_t sum = 0;
    uint32_t counted = 0;
    for (const InstanceInfo& inst : instances) {
        std::vector<ResourceInfo> resources;
        if (quiet.resource_getList(inst.instId, "Simulation", resources) != 0) continue;
        const ResourceInfo* counter = nullptr;
        for (const ResourceInfo& r : resources) {
            auto tag = r.tags.find("isInstructionCounter");
            if (tag != r.tags.end() && tag->second.isTrue()) {
                counter = &r;
                break;
            }
        }
        if (!counter) continue;
        ResourceReadResult data;
        if (quiet.resource_read(inst.instId, {counter->rscId}, data) == 0 && !data.data.empty()) {
            sum += data.data[0];
            ++counted;
        }
    }
    if (count) *count = counted;
    return sum;
}

} // namespace oniv
