// Trace bypass: trace sources print their events as one text line each through this
// interface when VQM_TRACE_BYPASS is on. The printer never sees encoded records, only
// typed values, one call per field in field order, then endEvent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace mfw {

class EventSourceBase;

// Per-source data of a printer; opaque to the source.
struct BypassRecord;

class BypassTraceConsumer {
public:
    virtual ~BypassTraceConsumer() = default;

    virtual void putField(BypassRecord* record, unsigned index, bool value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, char value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, signed char value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, unsigned char value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, short value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, unsigned short value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, int value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, unsigned int value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, long value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, unsigned long value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, long long value) = 0;
    virtual void putField(BypassRecord* record, unsigned index, unsigned long long value) = 0;
    virtual void putBytes(BypassRecord* record, unsigned index, const unsigned char* data, std::size_t length) = 0;
    virtual void putString(BypassRecord* record, unsigned index, const char* text) = 0;
    virtual void putPointer(BypassRecord* record, unsigned index, const void* pointer) = 0;
    // Sources always pass 4 as the size; the printer ignores it.
    virtual void putEnum(BypassRecord* record, unsigned index, uint64_t value, unsigned size) = 0;
    virtual void endEvent(BypassRecord* record) = 0;
    // Builds the source's record and answers through the source's setBypassConsumer.
    virtual void attachSource(EventSourceBase* source) = 0;
    // Forgets the source and frees its record.
    virtual void detachSource(EventSourceBase* source, BypassRecord* record) = 0;
};

} // namespace mfw

namespace qzs {

// A printer on a std::ostream.
class OstreamBypassTraceConsumer : public mfw::BypassTraceConsumer {
public:
    struct Settings {
        bool detachOnDestroy = false;
        // 0: integers in hexadecimal; 1: value names where a field has them;
        // anything else: integer fields print nothing.
        int format = 0;
    };

    // Assigns this printer to the source with its attachment pending: the source's next
    // fire calls attachSource.
    virtual void registerSource(mfw::EventSourceBase* source) = 0;

    // A null stream attaches sources with their bypass off.
    static OstreamBypassTraceConsumer* create(std::ostream* stream, const Settings& settings);
};

} // namespace qzs
