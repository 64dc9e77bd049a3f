// Descriptions of event sources: the fields each event carries, counting support, options and
// the source's id, with their JSON form (written into and read from the word form).
#pragma once

#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_writer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oniv {

namespace r0master {
class EventStream;
}

using FunctionArgEnumElement = ResourceEnumEntry;
using EnumElement = FunctionArgEnumElement;
// The services' names of an enumeration element and of a setting's description.
using EnumElementInfo = FunctionArgEnumElement;

// One function argument, result or stream option.
struct FunctionArgInfo {
    std::string type;
    std::string description;
    std::vector<FunctionArgEnumElement> enums;
    bool optional = false;
    OnivValue defval;
};

struct EventSourceFieldInfo {
    std::string name;
    std::string type; // "uint", "int", "bool", "float", "string", ...
    uint64_t size = 0; // bytes; 0 for variable-size values
    std::string description;
    std::vector<FunctionArgEnumElement> enums;
};

struct EventSourceInfo;
// Builds a stream of a source for the requested field names; E_ok with the stream set.
using EventStreamCreateDelegate = std::function<int32_t(std::unique_ptr<r0master::EventStream>& stream,
                                                        const EventSourceInfo& source,
                                                        const std::vector<std::string>& fields)>;

struct EventSourceInfo {
    std::string name;
    std::string description;
    std::string format;
    std::vector<EventSourceFieldInfo> fields;
    bool counter = false;
    uint64_t evSrcId = ~uint64_t(0);
    bool hidden = false; // left out of "event_getEventSources"
    std::map<std::string, FunctionArgInfo> options;
    EventStreamCreateDelegate createDelegate; // empty: E_not_implemented

    EventSourceInfo() = default;
    explicit EventSourceInfo(std::string sourceName, std::string text = std::string())
        : name(std::move(sourceName)), description(std::move(text)) {}

    // The reference stays valid until the next field is added.
    EventSourceFieldInfo& addField(const std::string& fieldName, const std::string& type, uint64_t size,
                                   const std::string& text);
    // Appends to the last field added; none yet: OnivInternalError.
    void addEnumElement(uint64_t value, const std::string& symbol, const std::string& text);
    void addEnumElement(const OnivValue& value, const std::string& symbol, const std::string& text);
    // The field of that name, or null.
    const EventSourceFieldInfo* findField(const std::string& fieldName) const;
};

// "type" always, then "description", "enums", "optional" and "defval" when they say something.
void writeFunctionArgInfo(OnivU64Buffer& out, const FunctionArgInfo& info);
using SettingInfo = FunctionArgInfo;
inline void writeSettingInfo(OnivU64Buffer& out, const SettingInfo& setting) { writeFunctionArgInfo(out, setting); }
void writeEventSourceInfo(OnivU64Buffer& out, const EventSourceInfo& info);
// The reader stands on the object and is left after it. A missing member: unknown-member
// error naming it; the wrong kind: a type mismatch naming it. `info` may be left part-filled;
// its hidden flag and create delegate stay as they were.
void readEventSourceInfo(r0master::OnivU64JsonReader& reader, EventSourceInfo& info);
void readFunctionArgInfo(r0master::OnivU64JsonReader& reader, FunctionArgInfo& info);
// The member `key` of the object `object` reads as a list of field descriptions.
void readEventSourceFieldInfoList(r0master::OnivU64JsonReader& reader, U64JsonReader& object,
                                  const U64JsonMemberKey& key, std::vector<EventSourceFieldInfo>& fields);
// "Boolean", "NumberU64", "NumberS64", "NumberDouble", "String", "Array" or "Object" for the
// value's kind; Null and other kinds have no name.
bool valueHasTypeName(const std::string& typeName, const OnivValue& value);

} // namespace oniv
