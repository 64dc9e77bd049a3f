// Every fire of a trace source with all its fields: numbers as unsigned values, texts apart.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mfw/event_source.h"

// Subscribes to one trace source and decodes each raw record it fires into numbers and texts,
// which tests read back through size() and last().
struct TraceLog {
    struct Record {
        std::vector<uint64_t> numbers;
        std::vector<std::string> texts;
    };
    explicit TraceLog(mfw::EventSourceBase& s) {
        // The mask asks for all fields: three fields give 7, none gives 0. The callback keeps this
        // pointer, so the log must stay in place while the source can fire.
        s.getEventClass(s.getNumFields() ? (1u << s.getNumFields()) - 1 : 0)->RegisterCallback(&take, this);
    }
    static void take(void* u, const RZO::v1::EventClass* c, const uint8_t* r) {
        Record rec;
        for (uint32_t i = 0; i < c->getNumFields(); ++i) {
            const uint8_t* p = r + c->getFieldOffset(i);
            const uint32_t size = c->getField(i)->getSize();
            // Size 0 marks a text field, bounded by its maximum size in case no terminator is
            // found.
            if (size == 0) {
                const char* t = reinterpret_cast<const char*>(p);
                rec.texts.emplace_back(t, strnlen(t, c->getField(i)->getMaxSize()));
            } else {
                uint64_t v = 0;
                std::memcpy(&v, p, size < 8 ? size : 8);
                rec.numbers.push_back(v);
            }
        }
        static_cast<TraceLog*>(u)->records.push_back(rec);
    }
    std::size_t size() const { return records.size(); }
    // Needs at least one record, so check size() first.
    const Record& last() const { return records.back(); }
    std::vector<Record> records;
};
