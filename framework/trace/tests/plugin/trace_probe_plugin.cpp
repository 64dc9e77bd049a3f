// A trace plugin in its own module: it finds a component's sources through
// "ComponentTraceInterface1" and works with them only through the plugin-side
// interfaces, as the shipped trace plugins do.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rzo/trace_interface.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Probe {
    RZO::v1::EventClass* eventClass = nullptr;
    std::vector<uint8_t> lastRecord;
    uint64_t records = 0;
    uint64_t counter = 0;
    RZO::v1::TraceSource* counted = nullptr;
};
Probe probe;

void onRecord(void* user, const RZO::v1::EventClass* eventClass, const uint8_t* record) {
    auto* p = static_cast<Probe*>(user);
    p->lastRecord.assign(record, record + eventClass->getRecordSize());
    ++p->records;
}

RZO::v1::ComponentTraceInterface* traceOf(vrtapi::CAInterface* component, uint32_t* rev) {
    return static_cast<RZO::v1::ComponentTraceInterface*>(
        component->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, rev));
}

} // namespace

// Lists the visible sources as "name(fields)" separated by commas; -1 without the interface.
PROBE_EXPORT int probe_list(vrtapi::CAInterface* component, char* out, size_t size) {
    uint32_t rev = 0;
    RZO::v1::ComponentTraceInterface* trace = traceOf(component, &rev);
    if (!trace || rev != 2)
        return -1;
    std::string text;
    for (uint32_t i = 0; i < trace->getNumOfTraceSources(); ++i) {
        RZO::v1::TraceSource* s = trace->getTraceSource(i);
        if (i)
            text += ",";
        text += std::string(s->getName()) + "(" + std::to_string(s->getNumFields()) + ")";
    }
    std::snprintf(out, size, "%s", text.c_str());
    return static_cast<int>(trace->getNumOfTraceSources());
}

// Subscribes to the fields named in a comma-separated list; answers the class id or -1.
PROBE_EXPORT int probe_subscribe(vrtapi::CAInterface* component, const char* sourceName, const char* fields) {
    uint32_t rev = 0;
    RZO::v1::ComponentTraceInterface* trace = traceOf(component, &rev);
    if (!trace)
        return -1;
    RZO::v1::TraceSource* source = trace->getTraceSourceByName(sourceName);
    if (!source)
        return -1;
    uint32_t mask = 0;
    std::string list(fields);
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(start, end - start);
        if (!name.empty()) {
            const RZO::v1::EventFieldType* f = source->getFieldByName(name.c_str());
            if (!f)
                return -1;
            mask |= 1u << f->getIndex();
        }
        start = end + 1;
    }
    probe.eventClass = source->getEventClass(mask);
    if (!probe.eventClass || probe.eventClass->RegisterCallback(onRecord, &probe) != 0)
        return -1;
    probe.counted = source;
    source->addCounter(&probe.counter);
    return probe.eventClass->getId();
}

PROBE_EXPORT int probe_unsubscribe() {
    int a = probe.eventClass ? static_cast<int>(probe.eventClass->UnregisterCallback(onRecord, &probe)) : -1;
    int b = probe.counted ? static_cast<int>(probe.counted->removeCounter(&probe.counter)) : -1;
    return a == 0 && b == 0 ? 0 : 3;
}

// Offset of a field in the subscribed class's record, or -1.
PROBE_EXPORT long probe_offset(const char* field) {
    if (!probe.eventClass)
        return -1;
    int32_t position = probe.eventClass->GetValueIndex(field);
    return position < 0 ? -1 : static_cast<long>(probe.eventClass->getFieldOffset(static_cast<uint32_t>(position)));
}

PROBE_EXPORT uint64_t probe_records() { return probe.records; }
PROBE_EXPORT uint64_t probe_counter() { return probe.counter; }
PROBE_EXPORT size_t probe_last_record(uint8_t* out, size_t size) {
    size_t n = probe.lastRecord.size() < size ? probe.lastRecord.size() : size;
    if (n)
        std::memcpy(out, probe.lastRecord.data(), n);
    return probe.lastRecord.size();
}
