#include "dbgsrv/json_u64.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/u64_json_text.h"
#include "mfw/json_reader.h"

namespace oniv {

void jsonValueToU64(const mfw::JSONValue& value, OnivU64Buffer& out) {
    using mfw::JSONValue;
    switch (value.getKind()) {
    case JSONValue::String: OnivU64JsonWriter::putString(out, value.getString()); break;
    case JSONValue::UnsignedInteger: OnivU64JsonWriter::putU64(out, value.rawUnsigned()); break;
    case JSONValue::NegativeInteger: OnivU64JsonWriter::putS64(out, value.rawSigned()); break;
    case JSONValue::Float: OnivU64JsonWriter::putDouble(out, value.rawDouble()); break;
    case JSONValue::True: OnivU64JsonWriter::putBool(out, true); break;
    case JSONValue::False: OnivU64JsonWriter::putBool(out, false); break;
    case JSONValue::Array: {
        U64ContainerBuilder array(out, false);
        for (auto it = value.arrayBegin(); it != value.arrayEnd(); ++it) {
            jsonValueToU64(*it, out);
            array.count();
        }
        array.close();
        break;
    }
    case JSONValue::Object: {
        U64ContainerBuilder object(out, true);
        for (auto it = value.objectBegin(); it != value.objectEnd(); ++it) {
            OnivU64JsonWriter::putString(out, it->first);
            jsonValueToU64(it->second, out);
            object.count();
        }
        object.close();
        break;
    }
    default: OnivU64JsonWriter::putNull(out); break;
    }
}

namespace {
mfw::JSONValue parse(const std::string& text) {
    mfw::JSONStringReader reader(text);
    mfw::JSONValue value;
    if (!reader.readDocument(value)) {
        std::string why = reader.getErrors();
        const size_t nl = why.find('\n');
        if (nl != std::string::npos) why.resize(nl);
        throw r0master::OnivErrorJsonParseError(why.empty() ? std::string("Invalid JSON text.") : why);
    }
    return value;
}
} // namespace

mfw::JSONValue u64ToJsonValue(const uint64_t* words, uint64_t count) {
    std::string text;
    if (u64JsonToJsonText(Plain, words, count, text) != 0) throw r0master::OnivErrorU64JsonEncodingError("Error converting from U64JSON to JSON.");
    return parse(text);
}

} // namespace oniv
