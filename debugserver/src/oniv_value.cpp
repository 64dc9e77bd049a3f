#include "dbgsrv/oniv_value.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/text_utils.h"
#include "dbgsrv/u64_json_text.h"

#include <cstdio>

namespace oniv {

using r0master::OnivErrorTypeMismatch;

OnivValue OnivValue::fromWords(uint32_t kind, const uint64_t* words, uint64_t count) {
    OnivValue v = make(kind, 0);
    v.bytes.assign(reinterpret_cast<const char*>(words), size_t(count) * 8);
    return v;
}

bool OnivValue::getAsBool() const {
    switch (kind) {
    case Boolean: return number != 0;
    case NumberU64:
    case NumberS64:
        if (number > 1) throw OnivErrorTypeMismatch("Not implicitly converting non-0/1 integer to bool.");
        return number == 1;
    default: throw OnivErrorTypeMismatch("Not implicitly converting Null/String/Array/Object/NumberDouble to bool.");
    }
}

uint64_t OnivValue::getAsU64() const {
    switch (kind) {
    case Boolean:
    case NumberU64: return number;
    case NumberS64:
        if (int64_t(number) < 0) throw OnivErrorTypeMismatch("Not implicitly converting negative integer to NumberU64.");
        return number;
    default:
        throw OnivErrorTypeMismatch("Not implicitly converting Null/String/Array/Object/NumberDouble to NumberU64.");
    }
}

int64_t OnivValue::getAsS64() const {
    switch (kind) {
    case Boolean:
    case NumberS64: return int64_t(number);
    case NumberU64:
        if (number > 0x7FFFFFFFFFFFFFFFull)
            throw OnivErrorTypeMismatch("Not implicitly converting high positive integer to NumberS64.");
        return int64_t(number);
    default:
        throw OnivErrorTypeMismatch("Not implicitly converting Null/String/Array/Object/NumberDouble to NumberS64.");
    }
}

const std::string& OnivValue::getAsString() const {
    if (kind != String) throw OnivErrorTypeMismatch("Not implicitly converting non-String to String.");
    return bytes;
}

const uint64_t* OnivValue::getU64JsonDataForObjectOrArray(uint64_t& count) const {
    if (kind != Array && kind != Object && kind != Message)
        throw OnivErrorTypeMismatch("getU64JsonDataForObjectOrArray() may only be called for Object or Array.");
    count = bytes.size() / 8;
    return reinterpret_cast<const uint64_t*>(bytes.data());
}

namespace {
// Whether encoded container words are empty (true also for fewer than one word).
bool wordsEmpty(const std::string& bytes, bool& known) {
    known = true;
    if (bytes.size() < 8) return true;
    uint64_t w;
    std::memcpy(&w, bytes.data(), 8);
    const unsigned m4 = unsigned(w >> 60), m8 = unsigned(w >> 56);
    if (m4 == 0xA || m4 == 0xB) return (w & 0x0FFFFFFFFFFFFFFFull) == 2;
    if (m4 == 0x8) return (w & 0x0FFFFFFFFFFFFFFFull) == 0;
    if (m8 == 0xE0 || m8 == 0xE1) return (w & 0xFFFFFFFFFFFFull) == 3;
    if (m8 == 0xE2) return (w & 0xFFFFFFFFFFFFull) == 4;
    known = false;
    return false;
}
} // namespace

bool OnivValue::isZeroOrEmpty() const {
    bool known = false;
    switch (kind) {
    case Null: return true;
    case Boolean:
    case NumberU64:
    case NumberS64: return number == 0;
    case NumberDouble: return asDouble() == 0.0;
    case String: return bytes.empty();
    case Array:
    case Object:
    case Message: return wordsEmpty(bytes, known);
    default: return false;
    }
}

bool OnivValue::isTrue() const {
    bool known = false;
    switch (kind) {
    case Null: return false;
    case Boolean:
    case NumberU64:
    case NumberS64: return number != 0;
    case NumberDouble: return asDouble() != 0.0; // NaN is true
    case String: {
        bool error = false;
        const bool v = parseBoolText(bytes, error);
        return !error && v;
    }
    case Array:
    case Object:
    case Message: return !wordsEmpty(bytes, known);
    default: return true;
    }
}

std::string OnivValue::toDisplayString() const {
    char buf[80];
    switch (kind) {
    case Null: return "null";
    case Boolean: return number ? "true" : "false";
    case NumberU64:
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(number));
        return buf;
    case NumberS64:
        if (int64_t(number) < 0)
            std::snprintf(buf, sizeof buf, "-0x%llx", static_cast<unsigned long long>(0 - number));
        else
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(number));
        return buf;
    case NumberDouble: std::snprintf(buf, sizeof buf, "%g", asDouble()); return buf;
    case String: return bytes;
    case Array:
    case Object:
    case Message: {
        std::string out;
        u64JsonToJsonText(Plain, reinterpret_cast<const uint64_t*>(bytes.data()), bytes.size() / 8, out);
        return out;
    }
    default: return std::string();
    }
}

void OnivValue::setFromU64Vector(const std::vector<uint64_t>& words) {
    kind = Array;
    bytes.resize((words.size() + 1) * 8);
    const uint64_t header = 0x8000000000000000ull | words.size();
    std::memcpy(&bytes[0], &header, 8);
    if (!words.empty()) std::memcpy(&bytes[8], words.data(), words.size() * 8);
}

void OnivValue::setFromBytes(const uint8_t* data, std::size_t length) {
    kind = Array;
    const size_t n = (length + 7) / 8;
    bytes.assign((n + 1) * 8, '\0');
    const uint64_t header = 0x8000000000000000ull | n;
    std::memcpy(&bytes[0], &header, 8);
    if (length) std::memcpy(&bytes[8], data, length); // words are little endian
}

} // namespace oniv
