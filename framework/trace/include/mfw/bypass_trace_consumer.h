// The trace bypass printer: one line of text per trace event on a standard stream,
// switched on by VQM_TRACE_BYPASS (format from VQM_TRACE_BYPASS_FORMAT).
// Sources hand it typed values, never records.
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
    // Field operations take the source's record and the field index first.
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
    virtual void putEnum(BypassRecord* record, unsigned index, uint64_t value, unsigned size) = 0;
    virtual void endEvent(BypassRecord* record) = 0;
    // Builds the source's record and answers through its setBypassConsumer.
    virtual void attachSource(EventSourceBase* source) = 0;
    // Forgets the source and frees its record.
    virtual void detachSource(EventSourceBase* source, BypassRecord* record) = 0;
};

} // namespace mfw

namespace qzs {

class OstreamBypassTraceConsumer : public mfw::BypassTraceConsumer {
public:
    struct Settings {
        bool detachOnDestroy = false;
        int format = 0;
    };
    // A printer on the stream (which may be null: its sources then stay silent).
    static OstreamBypassTraceConsumer* create(std::ostream* stream, const Settings& settings);
    // Assigns this printer to the source; it attaches on the source's next fire.
    virtual void registerSource(mfw::EventSourceBase* source) = 0;
};

} // namespace qzs
