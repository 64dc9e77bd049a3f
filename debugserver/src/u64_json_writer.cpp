#include "dbgsrv/u64_json_writer.h"

#include "dbgsrv/oniv_error.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word form keeps text bytes in host order");

namespace oniv {

namespace {
constexpr U64JsonMemberKey kInstId = U64JsonMemberKey::make("instId");
} // namespace

void OnivU64JsonWriter::putU64(OnivU64Buffer& buffer, uint64_t value) {
    const unsigned m4 = unsigned(value >> 60);
    if (m4 == 0x0 || m4 == 0xF) {
        buffer.push(value);
    } else {
        uint64_t* w = buffer.grow(2);
        w[0] = 0xC000000000000000ull;
        w[1] = value;
    }
}

void OnivU64JsonWriter::putS64(OnivU64Buffer& buffer, int64_t value) {
    if (value >= 0 && value < (int64_t(1) << 60)) {
        buffer.push(uint64_t(value));
    } else if (value < 0 && value >= -(int64_t(1) << 60)) {
        buffer.push(uint64_t(value) & 0x1FFFFFFFFFFFFFFFull);
    } else {
        uint64_t* w = buffer.grow(2);
        w[0] = 0xC100000000000000ull;
        w[1] = uint64_t(value);
    }
}

void OnivU64JsonWriter::putDouble(OnivU64Buffer& buffer, double value) {
    uint64_t* w = buffer.grow(2);
    w[0] = 0xCA00000000000000ull;
    std::memcpy(&w[1], &value, 8);
}

void OnivU64JsonWriter::putBool(OnivU64Buffer& buffer, bool value) {
    buffer.push(value ? 0xCF00000000000000ull : 0xCE00000000000000ull);
}

void OnivU64JsonWriter::putString(OnivU64Buffer& buffer, const char* text, size_t length) {
    // The short form puts the seventh byte in the top byte, so it must be printable there.
    const bool shortForm = length < 7 || (length <= 255 && static_cast<signed char>(text[6]) >= 0x20);
    if (shortForm) {
        uint64_t* w = buffer.grow(length / 8 + 1);
        w[0] = uint64_t(length) | 0x2000000000000000ull;
        // Byte i of the text is byte i + 1 of the string's words; from the seventh byte on
        // it overwrites the 0x20.
        if (length) std::memcpy(reinterpret_cast<char*>(w) + 1, text, length);
    } else {
        uint64_t* w = buffer.grow((length + 15) / 8);
        w[0] = uint64_t(length) | 0xCC00000000000000ull;
        std::memcpy(&w[1], text, length);
    }
}

void OnivU64JsonWriter::putU64List(OnivU64Buffer& buffer, const std::vector<uint64_t>& values) {
    buffer.push(0x8000000000000000ull | values.size());
    buffer.append(values.data(), values.size());
}

void OnivU64JsonWriter::putValue(OnivU64Buffer& buffer, const OnivValue& value) {
    switch (value.kind) {
    case OnivValue::Null: putNull(buffer); break;
    case OnivValue::Boolean: putBool(buffer, value.number != 0); break;
    case OnivValue::NumberU64: putU64(buffer, value.number); break;
    case OnivValue::NumberS64: putS64(buffer, int64_t(value.number)); break;
    case OnivValue::NumberDouble: putDouble(buffer, value.asDouble()); break;
    case OnivValue::String: putString(buffer, value.bytes); break;
    case OnivValue::Array:
    case OnivValue::Object:
    case OnivValue::Message: {
        uint64_t n = 0;
        const uint64_t* w = value.getU64JsonDataForObjectOrArray(n);
        buffer.append(w, size_t(n));
        break;
    }
    default: break;
    }
}

void OnivU64JsonWriter::putValueMap(OnivU64Buffer& buffer, const std::map<std::string, OnivValue>& values) {
    U64ContainerBuilder object(buffer, true);
    for (const auto& e : values) {
        putString(buffer, e.first);
        putValue(buffer, e.second);
        object.count();
    }
    object.close();
}

void OnivU64JsonWriter::putResponseError(OnivU64Buffer& buffer, size_t header, int32_t code,
                                         const std::string& message) {
    if (buffer.size() < header + 4) buffer.grow(header + 4 - buffer.size());
    buffer.truncate(header + 4);
    buffer[header + 3] = uint64_t(int64_t(code));
    putString(buffer, message);
}

void OnivU64JsonWriter::openParams(OnivU64Buffer& buffer, uint64_t instId) {
    paramsHeaderIndex = reserveMessageHeader(buffer);
    params = &buffer;
    putEncodedKey(buffer, kInstId);
    putU64(buffer, instId);
    ++buffer[paramsHeaderIndex + 1];
}

void OnivU64JsonWriter::startMessage(OnivU64Buffer& buffer, uint64_t instId) {
    message = &buffer;
    params = nullptr;
    notification = true;
    headerIndex = buffer.size();
    uint64_t* w = buffer.grow(3);
    w[0] = kOpenMessageHeader;
    w[2] = instId;
}

void OnivU64JsonWriter::beginRequest(OnivU64Buffer& buffer, const char* methodName, uint64_t instId) {
    startMessage(buffer, instId);
    putString(buffer, methodName, std::strlen(methodName));
    try {
        openParams(buffer, instId);
    } catch (...) {
        if (params) patchParams();
        throw;
    }
}

void OnivU64JsonWriter::beginRequest(OnivU64Buffer& buffer, const U64JsonMemberKey& method, uint64_t instId) {
    startMessage(buffer, instId);
    putEncodedKey(buffer, method);
    openParams(buffer, instId);
    endParamsAndMessage();
}

void OnivU64JsonWriter::addMemberU64(const U64JsonMemberKey& key, uint64_t value) {
    putEncodedKey(*params, key);
    putU64(*params, value);
    ++(*params)[paramsHeaderIndex + 1];
}

void OnivU64JsonWriter::putMemberString(const U64JsonMemberKey& key, const std::string& text) {
    putEncodedKey(*params, key);
    putString(*params, text);
    ++(*params)[paramsHeaderIndex + 1];
}

void OnivU64JsonWriter::addMemberU64List(const U64JsonMemberKey& key, const std::vector<uint64_t>& values) {
    putEncodedKey(*params, key);
    putU64List(*params, values);
    ++(*params)[paramsHeaderIndex + 1];
}

void OnivU64JsonWriter::addMemberValue(const U64JsonMemberKey& key, const OnivValue& value) {
    putEncodedKey(*params, key);
    putValue(*params, value);
    ++(*params)[paramsHeaderIndex + 1];
}

void OnivU64JsonWriter::patchParams() {
    (*params)[paramsHeaderIndex] = 0xB000000000000000ull | (params->size() - paramsHeaderIndex);
}

void OnivU64JsonWriter::patchMessageHeader() {
    const uint64_t n = message->size() - headerIndex;
    if (n > 0xFFFFFFFFFFFFull) throw r0master::OnivInternalError("U64JSON encoding error: message too large");
    (*message)[headerIndex] = (notification ? 0xE100000000000000ull : 0xE000000000000000ull) | 0x0020000000000000ull | n;
}

void OnivU64JsonWriter::endMessage() noexcept {
    try {
        if (message) {
            if (params) patchParams();
            patchMessageHeader();
        } else if (params) {
            patchParams();
        }
    } catch (...) {
    }
}

void OnivU64JsonWriter::endParamsAndMessage() {
    patchParams();
    patchMessageHeader();
}

size_t OnivU64JsonWriter::reserveMessageHeader(OnivU64Buffer& buffer) {
    const size_t at = buffer.size();
    uint64_t* w = buffer.grow(2);
    w[0] = kOpenMessageHeader;
    w[1] = 0;
    return at;
}

size_t OnivU64JsonWriter::beginArray(OnivU64Buffer& buffer) { return reserveMessageHeader(buffer); }

void OnivU64JsonWriter::putMemberBool(U64ContainerBuilder& object, const U64JsonMemberKey& key, bool value) {
    putEncodedKey(object.buffer(), key);
    putBool(object.buffer(), value);
    object.count();
}

U64ContainerBuilder::U64ContainerBuilder(OnivU64Buffer& buffer, bool object)
    : buffer_(buffer), at_(OnivU64JsonWriter::reserveMessageHeader(buffer)),
      header_(object ? 0xB000000000000000ull : 0xA000000000000000ull) {}

} // namespace oniv
