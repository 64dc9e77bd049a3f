// A subscriber that records each event of a trace source as the text of its fields, as a plugin
// receives them: numbers in decimal, strings without their terminating zeros, byte blocks as
// their bytes in order, "[03 00 00 80]".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mfw/event_source.h"

namespace vp_testing {

struct TraceListener {
    std::vector<std::vector<std::string>> events;
    RZO::v1::EventClass* ec = nullptr;
    // One field as text.
    static std::string field(const RZO::v1::EventClass* ec, const uint8_t* rec, uint32_t i) {
        const uint8_t* p = rec + ec->getFieldOffset(i);
        if (ec->getField(i)->getKind() == RZO::v1::FIELD_STRING) {
            uint16_t n;
            std::memcpy(&n, p - 2, 2);
            std::string s(reinterpret_cast<const char*>(p), n);
            while (!s.empty() && s.back() == '\0')
                s.pop_back();
            return s;
        }
        if (ec->getField(i)->getSize() == 0) {
            // A byte block: its 16-bit length stands just before its bytes.
            uint16_t n;
            std::memcpy(&n, p - 2, 2);
            static const char digits[] = "0123456789abcdef";
            std::string s = "[";
            for (uint16_t k = 0; k < n; ++k) {
                if (k)
                    s += ' ';
                s += digits[p[k] >> 4];
                s += digits[p[k] & 15];
            }
            return s + "]";
        }
        const uint32_t size = ec->getField(i)->getSize();
        if (size > 8)
            return "[" + std::to_string(size) + "-byte field]";
        uint64_t v = 0;
        std::memcpy(&v, p, size);
        return std::to_string(v);
    }
    // A number field's value. A string or byte block has none: the running test fails, naming
    // the field, where a plain read would have seen 0.
    static uint64_t number(const RZO::v1::EventClass* ec, const uint8_t* rec, uint32_t i) {
        const uint32_t size = ec->getField(i)->getSize();
        if (size == 0 || size > 8) {
            ADD_FAILURE() << "field " << i << " (" << ec->getField(i)->getName()
                          << ") is no number: read it as text with vp_testing::TraceListener::field";
            return 0;
        }
        uint64_t v = 0;
        std::memcpy(&v, rec + ec->getFieldOffset(i), size);
        return v;
    }
    // A record's fields as text.
    static std::vector<std::string> fields(const RZO::v1::EventClass* ec, const uint8_t* rec) {
        std::vector<std::string> f;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i)
            f.push_back(field(ec, rec, i));
        return f;
    }
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        static_cast<TraceListener*>(u)->events.push_back(fields(ec, rec));
    }
    // Every field of the source.
    void listen(mfw::EventSourceBase& s) {
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&TraceListener::on, this);
    }
    ~TraceListener() {
        if (ec)
            ec->UnregisterCallback(&TraceListener::on, this);
    }
};

} // namespace vp_testing
