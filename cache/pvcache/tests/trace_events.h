// Every fire of a named trace source with its fields by name (data fields as bytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "rzo/trace_interface.h"

struct TraceEvents {
    struct Event {
        std::map<std::string, uint64_t> v;
        std::vector<uint8_t> data;
    };
    RZO::v1::TraceSource* source = nullptr;
    RZO::v1::EventClass* ec = nullptr;
    std::vector<Event> events;
    std::vector<std::string>* order = nullptr; // where set, each fire's source name, in turn

    static void onEvent(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        Event e;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = ec->getField(i);
            const uint8_t* p = record + ec->getFieldOffset(i);
            if (f->getSize() == 0) {
                uint16_t n;
                std::memcpy(&n, p - 2, 2);
                e.data.assign(p, p + n);
                continue;
            }
            uint64_t v = 0;
            std::memcpy(&v, p, f->getSize() < 8 ? f->getSize() : 8);
            e.v[f->getName()] = v;
        }
        TraceEvents* self = static_cast<TraceEvents*>(user);
        self->events.push_back(e);
        if (self->order) self->order->push_back(self->source->getName());
    }
    // With `order`, fires of several sources are told in the order they came.
    TraceEvents(mfw::ComponentTrace& trace, const char* name, std::vector<std::string>* order = nullptr)
        : order(order) {
        source = trace.getTraceSourceByName(name);
        if (!source) return;
        ec = source->getEventClass(source->getNumFields() ? (1u << source->getNumFields()) - 1 : 0);
        ec->RegisterCallback(&onEvent, this);
    }
    ~TraceEvents() {
        if (ec) ec->UnregisterCallback(&onEvent, this);
    }
    TraceEvents(const TraceEvents&) = delete;
    TraceEvents& operator=(const TraceEvents&) = delete;
};
