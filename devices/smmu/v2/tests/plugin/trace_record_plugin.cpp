// A trace plugin in its own module, as the shipped trace plugins are: it finds a component's
// sources through "ComponentTraceInterface1", subscribes to every field of the sources it is
// asked for, and keeps each record it receives as one line of text: the source's name, then each
// field as name=value (an enumeration by its value's name, text as it is, bytes as
// [hex pairs] in order).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rzo/trace_interface.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct subscription_t {
    RZO::v1::EventClass* event_class;
};

std::vector<subscription_t> subscriptions;
std::string lines;

void on_record(void*, const RZO::v1::EventClass* ec, const uint8_t* record) {
    std::string line = ec->getSource()->getName();
    for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
        const RZO::v1::EventFieldType* f = ec->getField(i);
        const uint8_t* p = record + ec->getFieldOffset(i);
        line += std::string(" ") + f->getName() + "=";
        if (f->getKind() == RZO::v1::FIELD_STRING) {
            uint16_t n = 0;
            std::memcpy(&n, p - 2, 2);
            std::string text(reinterpret_cast<const char*>(p), n);
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            line += text;
            continue;
        }
        if (f->getSize() == 0) {
            // A byte field: its 16-bit length stands just before its bytes, told in order.
            uint16_t n = 0;
            std::memcpy(&n, p - 2, 2);
            line += "[";
            for (uint16_t k = 0; k < n; ++k) {
                char pair[4];
                std::snprintf(pair, sizeof pair, k ? " %02x" : "%02x", p[k]);
                line += pair;
            }
            line += "]";
            continue;
        }
        uint64_t v = 0;
        std::memcpy(&v, p, f->getSize() <= 8 ? f->getSize() : 8);
        const char* name = f->getKind() == RZO::v1::FIELD_ENUM ? f->getEnumName(uint32_t(v)) : nullptr;
        if (name) {
            line += name;
        } else {
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(v));
            line += hex;
        }
    }
    lines += line + "\n";
}

} // namespace

// Subscribes to every field of each source named in a comma-separated list; answers how many
// were subscribed, or -1 when the component has no trace interface or lacks a source.
PLUGIN_EXPORT int record_subscribe(vrtapi::CAInterface* component, const char* names) {
    uint32_t revision = 0;
    auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
        component->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, &revision));
    if (!trace)
        return -1;
    const std::string list(names);
    int count = 0;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        RZO::v1::TraceSource* source = trace->getTraceSourceByName(name.c_str());
        if (!source)
            return -1;
        const uint32_t fields = source->getNumFields();
        RZO::v1::EventClass* ec = source->getEventClass(fields >= 32 ? ~0u : (1u << fields) - 1);
        if (!ec || ec->RegisterCallback(on_record, nullptr) != RZO::v1::TRACE_OK)
            return -1;
        subscriptions.push_back({ec});
        ++count;
    }
    return count;
}

// Answers the length of the lines received since they were last handed over; with room for them
// and their terminator, hands them over.
PLUGIN_EXPORT size_t record_take(char* out, size_t size) {
    const size_t n = lines.size();
    if (out && size > n) {
        std::memcpy(out, lines.data(), n);
        out[n] = '\0';
        lines.clear();
    }
    return n;
}

PLUGIN_EXPORT int record_unsubscribe() {
    int failed = 0;
    for (const subscription_t& s : subscriptions)
        failed += s.event_class->UnregisterCallback(on_record, nullptr) != RZO::v1::TRACE_OK;
    subscriptions.clear();
    lines.clear();
    return failed;
}
