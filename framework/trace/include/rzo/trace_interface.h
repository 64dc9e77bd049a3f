// The trace interface as trace plugins see it. Plugins are separate modules that
// call sources, fields and event classes only through these abstract classes, so
// the order of the operations and the record layout must not change.
//
// Record of an event class: the class id (u16, host order) at offset 0, then the
// selected fields in ascending field index, packed without padding. A fixed-size
// field holds its value; a variable-size field holds a u16 length followed by its
// maximum size of room (the field offset points past the length word).
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"

namespace vrtapi {
struct HUVETargetFeatures_t;
}

namespace RZO {
namespace v1 {

class TraceSource;
class EventClass;

// Field kinds.
enum EventFieldKind : uint32_t {
    FIELD_UNSIGNED = 0, // size 0: byte block of variable length
    FIELD_SIGNED = 1,
    FIELD_BOOL = 2,
    FIELD_ENUM = 3,
    FIELD_FLOAT = 4,
    FIELD_STRING = 5,
};

// Status codes of the subscription operations.
enum : uint32_t { TRACE_OK = 0, TRACE_NOT_FOUND = 3 };

// A subscriber: receives (user data, the class, first byte of the record).
// The record is valid during the call only.
typedef void (*EventCallback)(void* userData, const EventClass* eventClass, const uint8_t* record);

struct EnumValue {
    uint32_t value;
    const char* name;
};

class EventFieldType {
public:
    virtual ~EventFieldType() = default;
    virtual TraceSource* getSource() const = 0;
    virtual uint32_t getIndex() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getDescription() const = 0;
    virtual uint32_t getKind() const = 0;
    virtual uint16_t getSize() const = 0;
    virtual uint16_t getMaxSize() const = 0;
    virtual uint32_t getNumEnumValues() const = 0;
    // The pair at a position of the list sorted by value; {0, null} out of range.
    virtual EnumValue getEnumValue(uint32_t position) const = 0;
    // Null when the value has no name.
    virtual const char* getEnumName(uint32_t value) const = 0;
    // The names the trace plugins use for the two above.
    uint32_t enumCount() const { return getNumEnumValues(); }
    EnumValue enumEntry(uint32_t position) const { return getEnumValue(position); }
};

class EventClass {
public:
    virtual ~EventClass() = default;
    virtual uint16_t getId() const = 0;
    virtual TraceSource* getSource() const = 0;
    virtual uint32_t getMask() const = 0;
    virtual uint64_t getRecordSize() const = 0;
    virtual uint32_t getNumFields() const = 0;
    // The selected field at a position of the class, or null.
    virtual const EventFieldType* getField(uint32_t position) const = 0;
    // Position within the class of the named field, -1 when absent or not selected.
    virtual int32_t GetValueIndex(const char* name) const = 0;
    // Record offset of the selected field at a position, 0 outside the class.
    virtual uint64_t getFieldOffset(uint32_t position) const = 0;
    // The names the trace plugins use for the field at a position and its offset.
    const EventFieldType* fieldTypeAt(uint32_t position) const { return getField(position); }
    uint64_t fieldOffset(uint32_t position) const { return getFieldOffset(position); }
    virtual uint32_t RegisterCallback(EventCallback callback, void* userData) = 0;
    // 0, or TRACE_NOT_FOUND when the pair is not registered.
    virtual uint32_t UnregisterCallback(EventCallback callback, void* userData) = 0;
    virtual uint32_t sourceRequest(uintptr_t a, uintptr_t b) = 0;
};

class TraceSource {
public:
    virtual ~TraceSource() = default;
    // Position among the owner's visible sources (sorted by name), -1 when hidden or unowned.
    virtual int32_t getIndex() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getDescription() const = 0;
    virtual uint32_t getNumFields() const = 0;
    virtual const EventFieldType* getField(uint32_t index) const = 0;
    virtual const EventFieldType* getFieldByName(const char* name) const = 0;
    // The class for the mask, created on first request; null when no more class ids are left.
    virtual EventClass* getEventClass(uint32_t mask) = 0;
    // The name the trace plugins use for it.
    EventClass* eventClassFor(uint32_t mask) { return getEventClass(mask); }
    virtual uint32_t addCounter(uint64_t* counter) = 0;
    virtual uint32_t removeCounter(uint64_t* counter) = 0;
    virtual uint32_t addCounter32(uint32_t* counter) = 0;
    virtual uint32_t removeCounter32(uint32_t* counter) = 0;
    virtual void updateActivation() = 0;
    virtual uint32_t handleClassRequest(EventClass* eventClass, uintptr_t a, uintptr_t b) = 0;
    virtual void onActiveChanged(bool active) = 0;
    virtual void onSubscriptionsChanged(bool countersChanged, bool callbacksChanged) = 0;
};

// A component's set of trace sources ("ComponentTraceInterface1", revision 2).
class ComponentTraceInterface : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "ComponentTraceInterface1"; }
    static constexpr uint32_t IFREVISION() { return 2; }

    ~ComponentTraceInterface() override = default;
    virtual uint32_t getNumOfTraceSources() = 0;
    virtual TraceSource* getTraceSource(uint32_t index) = 0;
    virtual TraceSource* getTraceSourceByName(const char* name) = 0;
    // The name the trace plugins look a source up by.
    TraceSource* findTraceSource(const char* name) { return getTraceSourceByName(name); }
    virtual void* getReserved() = 0;
    // The owner's debug-interface features record.
    virtual const vrtapi::HUVETargetFeatures_t* getComponentFeatures() = 0;
    virtual const char* getComponentFeaturesText() = 0;
};

} // namespace v1
} // namespace RZO
