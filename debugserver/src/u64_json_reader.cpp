#include "dbgsrv/u64_json_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace oniv {

using r0master::OnivErrorTypeMismatch;
using r0master::OnivErrorU64JsonEncodingError;
using r0master::OnivU64JsonReader;

std::string U64JsonMemberKey::name() const {
    if (count == 0) return std::string();
    const uint32_t n = uint32_t(words[0] & 0xFF);
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = i + 1;
        if (at / 8 >= count || at / 8 >= 3) break;
        s += char((words[at / 8] >> (8 * (at % 8))) & 0xFF);
    }
    return s;
}

namespace {

constexpr uint64_t kFalse = 0xCE00000000000000ull;
constexpr uint64_t kTrue = 0xCF00000000000000ull;

inline unsigned msb4(uint64_t w) { return unsigned(w >> 60); }
inline unsigned msb8(uint64_t w) { return unsigned(w >> 56); }

[[noreturn]] void outOfData() { throw OnivErrorU64JsonEncodingError("Out of data."); }

[[noreturn]] void invalidWord(const char* what, uint64_t w) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%llX.", static_cast<unsigned long long>(w));
    throw OnivErrorU64JsonEncodingError(std::string("Invalid ") + what + " in uint64_t " + buf);
}

bool isShortString(uint64_t w) { return w >= 0x2000000000000000ull && w <= 0x7FFFFFFFFFFFFFFFull; }

// Throws for a type word that no value may start with.
void checkTypeWord(uint64_t w) {
    const unsigned m4 = msb4(w);
    if (m4 == 0x9 || m4 == 0xD) invalidWord("MSB4", w);
    if (m4 == 0xC) {
        const unsigned m8 = msb8(w);
        if (!(m8 == 0xC0 || m8 == 0xC1 || m8 == 0xCA || (m8 >= 0xCC && m8 <= 0xCF))) invalidWord("MSB8", w);
    }
}

// Narrows a reader's end for the duration of a member read.
class EndLimit {
public:
    EndLimit(OnivU64JsonReader& r, const uint64_t* end) : r_(r), saved_(r.end) {
        if (end < r.end) r.end = end;
    }
    ~EndLimit() { r_.end = saved_; }

private:
    OnivU64JsonReader& r_;
    const uint64_t* saved_;
};

// Puts the reader at the object's end on every way out of a decoder.
class LeaveAtEnd {
public:
    LeaveAtEnd(OnivU64JsonReader& r, const uint64_t* end) : r_(r), end_(end) {}
    ~LeaveAtEnd() { r_.pos = end_; }

private:
    OnivU64JsonReader& r_;
    const uint64_t* end_;
};

} // namespace

namespace r0master {

uint64_t OnivU64JsonReader::valueSize(const uint64_t* p, const uint64_t* end) {
    if (p >= end) outOfData();
    const uint64_t w = *p;
    checkTypeWord(w);
    switch (msb4(w)) {
    case 0x0:
    case 0x1:
    case 0xF:
        return 1;
    case 0x8:
        return (w & 0x0FFFFFFFFFFFFFFFull) + 1;
    case 0xA:
        if ((w & 0x0FFFFFFFFFFFFFFFull) < 2) throw OnivErrorU64JsonEncodingError("Malformatted array.");
        return w & 0x0FFFFFFFFFFFFFFFull;
    case 0xB:
        if ((w & 0x0FFFFFFFFFFFFFFFull) < 2) throw OnivErrorU64JsonEncodingError("Malformatted object.");
        return w & 0x0FFFFFFFFFFFFFFFull;
    case 0xE:
        if ((w & 0xFFFFFFFFFFFFull) < 1) throw OnivErrorU64JsonEncodingError("Malformatted message.");
        return w & 0xFFFFFFFFFFFFull;
    case 0xC:
        switch (msb8(w)) {
        case 0xC0:
        case 0xC1:
        case 0xCA:
            return 2;
        case 0xCC:
            return 1 + ((w & 0x00FFFFFFFFFFFFFFull) + 7) / 8;
        default:
            return 1;
        }
    default: // short strings
        return (w & 0xFF) / 8 + 1;
    }
}

U64JsonReader OnivU64JsonReader::openObject() {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    if (msb4(w) != 0xB) throw OnivErrorTypeMismatch("Expected object.");
    if (remaining() < 2) outOfData();
    const uint64_t length = w & 0x0FFFFFFFFFFFFFFFull;
    if (length > remaining()) throw OnivErrorU64JsonEncodingError("Object length exceeds data length.");
    if (length < 2) throw OnivErrorU64JsonEncodingError("Malformatted object.");
    U64JsonReader object(*this, pos + length, pos[1], pos + 2);
    pos += 2;
    return object;
}

bool OnivU64JsonReader::findMember(U64JsonReader& object, const U64JsonMemberKey& key) {
    const uint64_t* p = object.firstMember;
    const uint64_t* const stop = object.end;
    for (uint64_t i = 0; i < object.memberCount && p < stop; ++i) {
        const size_t left = size_t(stop - p);
        bool match = key.count > 0 && key.count <= left;
        for (uint32_t k = 0; match && k < key.count; ++k) match = p[k] == key.words[k];
        // Encodings are unique, so equal leading words mean an equal name.
        const uint64_t nameSize = valueSize(p, stop);
        if (nameSize > left) outOfData();
        if (match && nameSize == key.count) {
            if (nameSize == left) outOfData(); // a name without its value
            pos = p + nameSize;
            return true;
        }
        p += nameSize;
        const uint64_t valSize = valueSize(p, stop);
        if (valSize > size_t(stop - p)) outOfData();
        p += valSize;
    }
    return false;
}

void OnivU64JsonReader::readU64(uint64_t& out) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    checkTypeWord(w);
    switch (msb4(w)) {
    case 0x0:
    case 0xF:
        out = w;
        ++pos;
        return;
    case 0x1:
        throw OnivErrorTypeMismatch("Cannot convert negative number to NumberU64.");
    case 0xC:
        switch (msb8(w)) {
        case 0xC0:
            if (remaining() < 2) outOfData();
            out = pos[1];
            pos += 2;
            return;
        case 0xC1:
            if (remaining() < 2) outOfData();
            if (int64_t(pos[1]) < 0) throw OnivErrorTypeMismatch("Cannot convert negative number to NumberU64.");
            out = pos[1];
            pos += 2;
            return;
        case 0xCA: {
            if (remaining() < 2) outOfData();
            double d;
            std::memcpy(&d, &pos[1], sizeof d);
            if (!(d >= 0.0 && d < 18446744073709551616.0))
                throw OnivErrorTypeMismatch("Double out of range when converting to NumberU64.");
            out = uint64_t(d);
            pos += 2;
            return;
        }
        case 0xCE:
            out = 0;
            ++pos;
            return;
        case 0xCF:
            out = 1;
            ++pos;
            return;
        default:
            break;
        }
        break;
    default:
        break;
    }
    throw OnivErrorTypeMismatch("Cannot convert non-numeric type to Number.");
}

void OnivU64JsonReader::readBool(bool& out) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    if (w == 0 || w == kFalse)
        out = false;
    else if (w == 1 || w == kTrue)
        out = true;
    else
        throw OnivErrorTypeMismatch("Cannot convert value to bool.");
    ++pos;
}

void OnivU64JsonReader::readString(std::string& out) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    if (isShortString(w)) {
        const size_t n = size_t(w & 0xFF);
        const size_t words = n / 8 + 1;
        if (words > remaining()) outOfData();
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char((pos[(i + 1) / 8] >> (8 * ((i + 1) % 8))) & 0xFF);
        out.swap(s);
        pos += words;
        return;
    }
    if (msb8(w) == 0xCC) {
        const uint64_t n = w & 0x00FFFFFFFFFFFFFFull;
        const uint64_t words = 1 + (n + 7) / 8;
        if (words > remaining()) outOfData();
        std::string s(size_t(n), '\0');
        for (uint64_t i = 0; i < n; ++i) s[size_t(i)] = char((pos[1 + i / 8] >> (8 * (i % 8))) & 0xFF);
        out.swap(s);
        pos += words;
        return;
    }
    checkTypeWord(w);
    throw OnivErrorTypeMismatch("Value is not a string.");
}

void OnivU64JsonReader::readU64Array(std::vector<uint64_t>& out) {
    if (pos >= end) outOfData();
    const uint64_t w = *pos;
    if (msb4(w) == 0x8) {
        const uint64_t n = w & 0x0FFFFFFFFFFFFFFFull;
        if (n > remaining() - 1) outOfData();
        out.assign(pos + 1, pos + 1 + n);
        pos += 1 + n;
        return;
    }
    if (msb4(w) == 0xA) {
        if (remaining() < 2) outOfData();
        const uint64_t length = w & 0x0FFFFFFFFFFFFFFFull;
        if (length > remaining()) throw OnivErrorU64JsonEncodingError("Array length exceeds data length.");
        if (length < 2) throw OnivErrorU64JsonEncodingError("Malformatted array.");
        const uint64_t* const start = pos;
        const uint64_t count = pos[1];
        std::vector<uint64_t> values;
        {
            EndLimit limit(*this, start + length);
            pos = start + 2;
            try {
                // Each element takes at least one word, so the end bounds the loop.
                for (uint64_t i = 0; i < count; ++i) {
                    uint64_t v = 0;
                    readU64(v);
                    values.push_back(v);
                }
            } catch (const OnivErrorTypeMismatch&) {
                pos = start;
                throw;
            }
        }
        out.swap(values);
        pos = start + length;
        return;
    }
    checkTypeWord(w);
    throw OnivErrorTypeMismatch("Expected an array of uint64_t (msb = 0x8 or msb = 0xa)");
}

} // namespace r0master

// --- optional members ------------------------------------------------------------------

namespace {
template <class T, class Read>
void getOptional(U64JsonReader& object, const U64JsonMemberKey& key, T& value, bool& present, const T& defaultValue,
                 Read read) {
    if (!object.findMember(key)) {
        value = defaultValue;
        present = false;
        return;
    }
    OnivU64JsonReader& r = *object.reader;
    EndLimit limit(r, object.end);
    try {
        read(r, value);
    } catch (OnivErrorTypeMismatch& e) {
        e.setDataMemberNameFromKey(key);
        throw OnivErrorTypeMismatch(e);
    }
    present = true;
}

void getOptionalBool(U64JsonReader& object, const U64JsonMemberKey& key, bool& value) {
    if (!object.findMember(key)) {
        value = false;
        return;
    }
    OnivU64JsonReader& r = *object.reader;
    EndLimit limit(r, object.end);
    try {
        r.readBool(value);
    } catch (OnivErrorTypeMismatch& e) {
        e.setDataMemberNameFromKey(key);
        throw OnivErrorTypeMismatch(e);
    }
}

constexpr U64JsonMemberKey kDefaultData = U64JsonMemberKey::make("defaultData");
constexpr U64JsonMemberKey kDefaultString = U64JsonMemberKey::make("defaultString");
constexpr U64JsonMemberKey kMin = U64JsonMemberKey::make("min");
constexpr U64JsonMemberKey kMax = U64JsonMemberKey::make("max");
constexpr U64JsonMemberKey kInitOnly = U64JsonMemberKey::make("initOnly");
constexpr U64JsonMemberKey kTopology = U64JsonMemberKey::make("topology");
constexpr U64JsonMemberKey kCanonicalRn = U64JsonMemberKey::make("canonicalRn");
constexpr U64JsonMemberKey kLsbOffset = U64JsonMemberKey::make("lsbOffset");
constexpr U64JsonMemberKey kWriteMask = U64JsonMemberKey::make("writeMask");
constexpr U64JsonMemberKey kResetData = U64JsonMemberKey::make("resetData");
constexpr U64JsonMemberKey kResetString = U64JsonMemberKey::make("resetString");
constexpr U64JsonMemberKey kAddressOffset = U64JsonMemberKey::make("addressOffset");
constexpr U64JsonMemberKey kParameterInfo = U64JsonMemberKey::make("parameterInfo");
constexpr U64JsonMemberKey kRegisterInfo = U64JsonMemberKey::make("registerInfo");

const std::vector<uint64_t> kNoWords;
const std::string kNoText;
const uint64_t kZero = 0;
const uint64_t kAllOnes = ~uint64_t(0);
} // namespace

void U64JsonReader::getOptionalMemberU64(const U64JsonMemberKey& key, uint64_t& value, bool& present,
                                         const uint64_t& defaultValue) {
    getOptional(*this, key, value, present, defaultValue,
                [](OnivU64JsonReader& r, uint64_t& v) { r.readU64(v); });
}

void U64JsonReader::getOptionalMemberVector(const U64JsonMemberKey& key, std::vector<uint64_t>& value,
                                            bool& present, const std::vector<uint64_t>& defaultValue) {
    getOptional(*this, key, value, present, defaultValue,
                [](OnivU64JsonReader& r, std::vector<uint64_t>& v) { r.readU64Array(v); });
}

void U64JsonReader::getOptionalMemberString(const U64JsonMemberKey& key, std::string& value, bool& present,
                                            const std::string& defaultValue) {
    getOptional(*this, key, value, present, defaultValue,
                [](OnivU64JsonReader& r, std::string& v) { r.readString(v); });
}

void U64JsonReader::readParameterInfo(OnivU64JsonReader& reader, ParameterInfo& info) {
    U64JsonReader object = reader.openObject();
    LeaveAtEnd leave(reader, object.end);
    EndLimit limit(reader, object.end);
    bool present = false;
    object.getOptionalMemberVector(kDefaultData, info.defaultData, present, kNoWords);
    object.getOptionalMemberString(kDefaultString, info.defaultString, present, kNoText);
    object.getOptionalMemberVector(kMin, info.min, present, kNoWords);
    object.getOptionalMemberVector(kMax, info.max, present, kNoWords);
    getOptionalBool(object, kInitOnly, info.initOnly);
    getOptionalBool(object, kTopology, info.topology);
}

void U64JsonReader::readRegisterInfo(OnivU64JsonReader& reader, RegisterInfo& info) {
    U64JsonReader object = reader.openObject();
    LeaveAtEnd leave(reader, object.end);
    EndLimit limit(reader, object.end);
    bool present = false;
    object.getOptionalMemberU64(kCanonicalRn, info.canonicalRn, info.hasCanonicalRn, kZero);
    object.getOptionalMemberU64(kLsbOffset, info.lsbOffset, present, kAllOnes);
    object.getOptionalMemberVector(kWriteMask, info.writeMask, present, kNoWords);
    object.getOptionalMemberVector(kResetData, info.resetData, present, kNoWords);
    object.getOptionalMemberString(kResetString, info.resetString, present, kNoText);
    object.getOptionalMemberU64(kAddressOffset, info.addressOffset, info.hasAddressOffset, kZero);
}

void U64JsonReader::readResourceInfo(ResourceInfo& info) {
    auto nested = [this](const U64JsonMemberKey& key, auto decode) {
        EndLimit limit(*reader, end);
        try {
            decode(*reader);
        } catch (OnivErrorTypeMismatch& e) {
            e.setDataMemberNameFromKey(key);
            throw OnivErrorTypeMismatch(e);
        }
    };
    if (findMember(kParameterInfo)) {
        nested(kParameterInfo, [&](OnivU64JsonReader& r) { readParameterInfo(r, info.parameterInfo); });
        info.hasParameterInfo = true;
    } else {
        info.parameterInfo = ParameterInfo();
        info.hasParameterInfo = false;
    }
    if (findMember(kRegisterInfo)) {
        nested(kRegisterInfo, [&](OnivU64JsonReader& r) { readRegisterInfo(r, info.registerInfo); });
        info.hasRegisterInfo = true;
    } else {
        info.registerInfo = RegisterInfo();
        info.hasRegisterInfo = false;
    }
}

} // namespace oniv
