#include "dbgsrv/event_source_info.h"

#include "dbgsrv/oniv_error.h"

namespace oniv {

using r0master::OnivErrorTypeMismatch;
using r0master::OnivErrorUnknownMember;
using r0master::OnivU64JsonReader;

namespace {

constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kFields = U64JsonMemberKey::make("fields");
constexpr U64JsonMemberKey kType = U64JsonMemberKey::make("type");
constexpr U64JsonMemberKey kSize = U64JsonMemberKey::make("size");
constexpr U64JsonMemberKey kDescription = U64JsonMemberKey::make("description");
constexpr U64JsonMemberKey kEnums = U64JsonMemberKey::make("enums");
constexpr U64JsonMemberKey kValue = U64JsonMemberKey::make("value");
constexpr U64JsonMemberKey kSymbol = U64JsonMemberKey::make("symbol");
constexpr U64JsonMemberKey kEvSrcId = U64JsonMemberKey::make("evSrcId");
constexpr U64JsonMemberKey kFormat = U64JsonMemberKey::make("format");
constexpr U64JsonMemberKey kCounter = U64JsonMemberKey::make("counter");
constexpr U64JsonMemberKey kOptions = U64JsonMemberKey::make("options");
constexpr U64JsonMemberKey kOptional = U64JsonMemberKey::make("optional");
constexpr U64JsonMemberKey kDefval = U64JsonMemberKey::make("defval");

void member(OnivU64Buffer& out, U64ContainerBuilder& object, const U64JsonMemberKey& key) {
    OnivU64JsonWriter::putEncodedKey(out, key);
    object.count();
}

void writeEnums(OnivU64Buffer& out, U64ContainerBuilder& owner, const std::vector<FunctionArgEnumElement>& enums) {
    if (enums.empty()) return;
    OnivU64JsonWriter::putEncodedKey(out, kEnums);
    U64ContainerBuilder array(out, false);
    for (const FunctionArgEnumElement& e : enums) {
        U64ContainerBuilder element(out, true);
        member(out, element, kValue);
        OnivU64JsonWriter::putValue(out, e.value);
        if (!e.symbol.empty()) {
            member(out, element, kSymbol);
            OnivU64JsonWriter::putString(out, e.symbol);
        }
        if (!e.description.empty()) {
            member(out, element, kDescription);
            OnivU64JsonWriter::putString(out, e.description);
        }
        element.close();
        array.count();
    }
    array.close();
    owner.count();
}

// Runs `read` on the member's value, naming this member in a type mismatch that names none:
// a mismatch deeper in (a field's "size") keeps the name of the member that has the wrong kind.
template <class Read>
void named(const U64JsonMemberKey& key, Read read) {
    try {
        read();
    } catch (OnivErrorTypeMismatch& e) {
        const std::string data = e.getData();
        if (data.empty() || data == "{name:\"\"}") e.setDataMemberNameFromKey(key);
        throw;
    }
}

void readEnums(U64JsonReader& object, std::vector<FunctionArgEnumElement>& enums) {
    enums.clear();
    if (!object.findMember(kEnums)) return;
    OnivU64JsonReader& r = *object.reader;
    named(kEnums, [&] {
        U64ArrayCursor array = r.openArray();
        CursorCloser<U64ArrayCursor> closer(array);
        enums.resize(size_t(array.count));
        for (FunctionArgEnumElement& e : enums) {
            U64JsonReader element = r.openObject();
            CursorCloser<U64JsonReader> elementCloser(element);
            if (!element.findMember(kValue)) throw OnivErrorUnknownMember(kValue);
            r.readValue(e.value);
            bool present = false;
            element.getOptionalMemberString(kSymbol, e.symbol, present, std::string());
            element.getOptionalMemberString(kDescription, e.description, present, std::string());
        }
    });
}

} // namespace

EventSourceFieldInfo& EventSourceInfo::addField(const std::string& fieldName, const std::string& type, uint64_t size,
                                                const std::string& text) {
    fields.push_back(EventSourceFieldInfo{fieldName, type, size, text, {}});
    return fields.back();
}

void EventSourceInfo::addEnumElement(const OnivValue& value, const std::string& symbol, const std::string& text) {
    if (fields.empty()) throw r0master::OnivInternalError("EventSourceInfo has no fields to add an enum element to.");
    fields.back().enums.push_back(FunctionArgEnumElement{value, symbol, text});
}

void EventSourceInfo::addEnumElement(uint64_t value, const std::string& symbol, const std::string& text) {
    addEnumElement(OnivValue::u(value), symbol, text);
}

const EventSourceFieldInfo* EventSourceInfo::findField(const std::string& fieldName) const {
    for (const EventSourceFieldInfo& f : fields)
        if (f.name == fieldName) return &f;
    return nullptr;
}

void writeFunctionArgInfo(OnivU64Buffer& out, const FunctionArgInfo& info) {
    U64ContainerBuilder object(out, true);
    member(out, object, kType);
    OnivU64JsonWriter::putString(out, info.type);
    if (!info.description.empty()) {
        member(out, object, kDescription);
        OnivU64JsonWriter::putString(out, info.description);
    }
    writeEnums(out, object, info.enums);
    if (info.optional) {
        OnivU64JsonWriter::putMemberBool(object, kOptional, true);
    }
    if (!info.defval.isZeroOrEmpty()) {
        member(out, object, kDefval);
        OnivU64JsonWriter::putValue(out, info.defval);
    }
    object.close();
}

void writeEventSourceInfo(OnivU64Buffer& out, const EventSourceInfo& info) {
    U64ContainerBuilder object(out, true);
    member(out, object, kName);
    OnivU64JsonWriter::putString(out, info.name);
    member(out, object, kFields);
    U64ContainerBuilder fields(out, false);
    for (const EventSourceFieldInfo& f : info.fields) {
        U64ContainerBuilder field(out, true);
        member(out, field, kName);
        OnivU64JsonWriter::putString(out, f.name);
        member(out, field, kType);
        OnivU64JsonWriter::putString(out, f.type);
        member(out, field, kSize);
        OnivU64JsonWriter::putU64(out, f.size);
        if (!f.description.empty()) {
            member(out, field, kDescription);
            OnivU64JsonWriter::putString(out, f.description);
        }
        writeEnums(out, field, f.enums);
        field.close();
        fields.count();
    }
    fields.close();
    member(out, object, kEvSrcId);
    OnivU64JsonWriter::putU64(out, info.evSrcId);
    if (!info.description.empty()) {
        member(out, object, kDescription);
        OnivU64JsonWriter::putString(out, info.description);
    }
    if (!info.format.empty()) {
        member(out, object, kFormat);
        OnivU64JsonWriter::putString(out, info.format);
    }
    if (info.counter) {
        OnivU64JsonWriter::putMemberBool(object, kCounter, true);
    }
    if (!info.options.empty()) {
        member(out, object, kOptions);
        U64ContainerBuilder options(out, true);
        for (const auto& o : info.options) {
            OnivU64JsonWriter::putString(out, o.first);
            writeFunctionArgInfo(out, o.second);
            options.count();
        }
        options.close();
    }
    object.close();
}

void readFunctionArgInfo(OnivU64JsonReader& reader, FunctionArgInfo& info) {
    U64JsonReader object = reader.openObject();
    CursorCloser<U64JsonReader> closer(object);
    bool present = false;
    object.getMemberString(kType, info.type);
    object.getOptionalMemberString(kDescription, info.description, present, std::string());
    readEnums(object, info.enums);
    object.getOptionalMemberBool(kOptional, info.optional, present, false);
    info.defval = OnivValue::null();
    if (object.findMember(kDefval)) reader.readValue(info.defval);
}

void readEventSourceFieldInfoList(OnivU64JsonReader& reader, U64JsonReader& object, const U64JsonMemberKey& key,
                                  std::vector<EventSourceFieldInfo>& fields) {
    if (!object.findMember(key)) throw OnivErrorUnknownMember(key);
    bool present = false;
    named(key, [&] {
        U64ArrayCursor array = reader.openArray();
        CursorCloser<U64ArrayCursor> arrayCloser(array);
        fields.resize(size_t(array.count));
        for (EventSourceFieldInfo& f : fields) {
            U64JsonReader field = reader.openObject();
            CursorCloser<U64JsonReader> fieldCloser(field);
            field.getMemberString(kName, f.name);
            field.getMemberString(kType, f.type);
            field.getMandatoryMemberU64(kSize, f.size);
            field.getOptionalMemberString(kDescription, f.description, present, std::string());
            readEnums(field, f.enums);
        }
    });
}

bool valueHasTypeName(const std::string& typeName, const OnivValue& value) {
    static const char* const kNames[] = {nullptr, "Boolean", "NumberU64", "NumberS64", "NumberDouble",
                                         "String", "Array",   "Object"};
    const unsigned kind = unsigned(value.kind);
    return kind < sizeof(kNames) / sizeof(kNames[0]) && kNames[kind] && typeName == kNames[kind];
}

void readEventSourceInfo(OnivU64JsonReader& reader, EventSourceInfo& info) {
    U64JsonReader object = reader.openObject();
    CursorCloser<U64JsonReader> closer(object);
    bool present = false;
    object.getMemberString(kName, info.name);
    readEventSourceFieldInfoList(reader, object, kFields, info.fields);
    object.getMandatoryMemberU64(kEvSrcId, info.evSrcId);
    object.getOptionalMemberString(kDescription, info.description, present, std::string());
    object.getOptionalMemberString(kFormat, info.format, present, std::string());
    object.getOptionalMemberBool(kCounter, info.counter, present, false);
    info.options.clear();
    if (object.findMember(kOptions)) {
        named(kOptions, [&] {
            U64JsonReader options = reader.openObject();
            CursorCloser<U64JsonReader> optionsCloser(options);
            for (uint64_t i = 0; i < options.memberCount && reader.pos < options.end; ++i) {
                std::string name;
                reader.readString(name, true);
                readFunctionArgInfo(reader, info.options[name]);
            }
        });
    }
}

} // namespace oniv
