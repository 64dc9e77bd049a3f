#include "dbgsrv/oniv_caller.h"

namespace oniv {

using r0master::OnivRequest;
using r0master::OnivU64JsonReader;

namespace {
constexpr U64JsonMemberKey kTargetInstId = U64JsonMemberKey::make("targetInstId");
constexpr U64JsonMemberKey kInstId = U64JsonMemberKey::make("instId");
constexpr U64JsonMemberKey kInstName = U64JsonMemberKey::make("instName");
constexpr U64JsonMemberKey kPrefix = U64JsonMemberKey::make("prefix");
constexpr U64JsonMemberKey kGroup = U64JsonMemberKey::make("group");
constexpr U64JsonMemberKey kRscIds = U64JsonMemberKey::make("rscIds");
constexpr U64JsonMemberKey kAInstId = U64JsonMemberKey::make("aInstId");
constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kEvSrcId = U64JsonMemberKey::make("evSrcId");
constexpr U64JsonMemberKey kEcInstId = U64JsonMemberKey::make("ecInstId");
constexpr U64JsonMemberKey kFields = U64JsonMemberKey::make("fields");
constexpr U64JsonMemberKey kEcFunc = U64JsonMemberKey::make("ecFunc");
constexpr U64JsonMemberKey kCounter = U64JsonMemberKey::make("counter");
constexpr U64JsonMemberKey kStartVal = U64JsonMemberKey::make("startVal");
constexpr U64JsonMemberKey kDisable = U64JsonMemberKey::make("disable");
constexpr U64JsonMemberKey kSyncEc = U64JsonMemberKey::make("syncEc");
constexpr U64JsonMemberKey kCounterMode = U64JsonMemberKey::make("counterMode");
constexpr U64JsonMemberKey kOptions = U64JsonMemberKey::make("options");
constexpr U64JsonMemberKey kGetProperties = U64JsonMemberKey::make("instance_getProperties");
constexpr U64JsonMemberKey kSpaceId = U64JsonMemberKey::make("spaceId");
constexpr U64JsonMemberKey kAddress = U64JsonMemberKey::make("address");
constexpr U64JsonMemberKey kByteWidth = U64JsonMemberKey::make("byteWidth");
constexpr U64JsonMemberKey kCount = U64JsonMemberKey::make("count");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kAttrib = U64JsonMemberKey::make("attrib");
constexpr U64JsonMemberKey kError = U64JsonMemberKey::make("error");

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
    request.beginWithMethodName("instanceRegistry_getList", 0);
    if (!prefix.empty()) request.writer.putMemberString(kPrefix, prefix);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc != 0) return rc;
    readList(r, out, [](OnivU64JsonReader& er, InstanceInfo& info) {
        U64JsonReader object = er.openObject();
        CursorCloser<U64JsonReader> closer(object);
        object.getMandatoryMemberU64(kInstId, info.instId);
        object.getMemberString(kInstName, info.instName);
    });
    return rc;
}

int32_t OnivCaller::instance_getProperties(uint64_t instId, OnivValueMap& out) {
    OnivRequest request;
    request.beginWithMethodKey(kGetProperties, instId);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) r.readValueMap(out);
    return rc;
}

int32_t OnivCaller::resource_getList(uint64_t instId, const std::string& group, std::vector<ResourceInfo>& out) {
    OnivRequest request;
    request.beginWithMethodName("resource_getList", instId);
    request.writer.putMemberString(kGroup, group);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) readList(r, out, [](OnivU64JsonReader& er, ResourceInfo& info) { readResourceInfo(er, info); });
    return rc;
}

int32_t OnivCaller::resource_read(uint64_t instId, const std::vector<uint64_t>& rscIds, ResourceReadResult& out) {
    OnivRequest request;
    request.beginWithMethodName("resource_read", instId);
    request.writer.addMemberU64List(kRscIds, rscIds);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) readResourceReadResult(r, out);
    return rc;
}

int32_t OnivCaller::simulationTime_get(uint64_t instId, SimulationTimeObject& out) {
    OnivRequest request;
    request.beginWithMethodName("simulationTime_get", instId);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) readSimulationTimeObject(r, out);
    return rc;
}

int32_t OnivCaller::simulationTime_stop(uint64_t instId) {
    OnivRequest request;
    request.beginWithMethodName("simulationTime_stop", instId);
    OnivU64JsonReader r(nullptr, nullptr);
    return call(request, r);
}

// A call with the single argument "name" and no result.
int32_t OnivCaller::callWithName(const char* method, uint64_t instId, const std::string& name) {
    OnivRequest request;
    request.beginWithMethodName(method, instId);
    request.writer.putMemberString(kName, name);
    OnivU64JsonReader r(nullptr, nullptr);
    return call(request, r);
}

int32_t OnivCaller::instance_registerProxyFunction(uint64_t proxyInstId, const std::string& name,
                                                   uint64_t targetInstId) {
    if (targetInstId == ~uint64_t(0)) return callWithName("instance_registerProxyFunction", proxyInstId, name);
    OnivRequest request;
    request.beginWithMethodName("instance_registerProxyFunction", proxyInstId);
    request.writer.putMemberString(kName, name);
    request.writer.addMemberU64(kTargetInstId, targetInstId);
    OnivU64JsonReader r(nullptr, nullptr);
    return call(request, r);
}

int32_t OnivCaller::memory_write(uint64_t instId, uint64_t spaceId, uint64_t address, uint64_t byteWidth,
                                 uint64_t count, const std::vector<uint64_t>& data, std::vector<uint64_t>& errors,
                                 const OnivValueMap* attrib) {
    errors.clear();
    OnivRequest request;
    request.beginWithMethodName("memory_write", instId);
    request.writer.addMemberU64(kSpaceId, spaceId);
    request.writer.addMemberU64(kAddress, address);
    request.writer.addMemberU64(kByteWidth, byteWidth);
    request.writer.addMemberU64(kCount, count);
    request.writer.addMemberU64List(kData, data);
    if (attrib) {
        OnivU64JsonWriter::putEncodedKey(*request.writer.params, kAttrib);
        OnivU64JsonWriter::putValueMap(*request.writer.params, *attrib);
        ++(*request.writer.params)[request.writer.paramsHeaderIndex + 1];
    }
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc != 0) return rc;
    U64JsonReader object = r.openObject();
    CursorCloser<U64JsonReader> closer(object);
    bool present = false;
    object.getOptionalMemberVector(kError, errors, present, {});
    return rc;
}

int32_t OnivCaller::instance_unregisterProxyFunction(uint64_t proxyInstId, const std::string& name) {
    return callWithName("instance_unregisterProxyFunction", proxyInstId, name);
}

int32_t OnivCaller::instanceRegistry_unregisterInstance(uint64_t aInstId) {
    OnivRequest request;
    request.beginWithMethodName("instanceRegistry_unregisterInstance", 0);
    request.writer.addMemberU64(kAInstId, aInstId);
    OnivU64JsonReader r(nullptr, nullptr);
    return call(request, r);
}

int32_t OnivCaller::event_getEventSource(uint64_t instId, const std::string& name, EventSourceInfo& out) {
    OnivRequest request;
    request.beginWithMethodName("event_getEventSource", instId);
    request.writer.putMemberString(kName, name);
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) readEventSourceInfo(r, out);
    return rc;
}

int32_t OnivCaller::eventStream_create(uint64_t instId, const EventStreamCreateArgs& a, uint64_t& esId) {
    OnivRequest request;
    request.beginWithMethodName("eventStream_create", instId);
    OnivU64JsonWriter& w = request.writer;
    w.addMemberU64(kEvSrcId, a.evSrcId);
    w.addMemberU64(kEcInstId, a.ecInstId);
    if (a.hasFields) {
        OnivU64JsonWriter::putEncodedKey(*w.params, kFields);
        U64ContainerBuilder array(*w.params, false);
        for (const std::string& f : a.fields) {
            OnivU64JsonWriter::putString(*w.params, f);
            array.count();
        }
        array.close();
        ++(*w.params)[w.paramsHeaderIndex + 1];
    }
    if (!a.ecFunc.empty()) w.putMemberString(kEcFunc, a.ecFunc);
    if (a.counter) w.addMemberValue(kCounter, OnivValue::b(true));
    if (a.startVal != 0) w.addMemberU64(kStartVal, a.startVal);
    if (a.hasCounterMode) {
        const std::pair<const char*, bool> flags[] = {{"overflowReload", a.counterMode.overflowReload},
                                                      {"overflowDisableTrace", a.counterMode.overflowDisableTrace},
                                                      {"overflowStopSim", a.counterMode.overflowStopSim},
                                                      {"overflowTrace", a.counterMode.overflowTrace},
                                                      {"nonOverflowTrace", a.counterMode.nonOverflowTrace}};
        OnivU64JsonWriter::putEncodedKey(*w.params, kCounterMode);
        U64ContainerBuilder mode(*w.params, true);
        for (const auto& f : flags) {
            OnivU64JsonWriter::putString(*w.params, f.first);
            OnivU64JsonWriter::putBool(*w.params, f.second);
            mode.count();
        }
        mode.close();
        ++(*w.params)[w.paramsHeaderIndex + 1];
    }
    if (a.disable) w.addMemberValue(kDisable, OnivValue::b(true));
    if (a.syncEc) w.addMemberValue(kSyncEc, OnivValue::b(true));
    if (a.hasOptions) {
        OnivU64JsonWriter::putEncodedKey(*w.params, kOptions);
        OnivU64JsonWriter::putValueMap(*w.params, a.options);
        ++(*w.params)[w.paramsHeaderIndex + 1];
    }
    OnivU64JsonReader r(nullptr, nullptr);
    const int32_t rc = call(request, r);
    if (rc == 0) r.readU64(esId);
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
