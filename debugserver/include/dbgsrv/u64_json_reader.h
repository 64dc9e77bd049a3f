// Readers of the debug server's compact value form: every value is a run of 64-bit words whose
// first word carries the kind in its top bits. Readers never look past the end they are given.
#pragma once

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_value.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace oniv {

// A member name held in its encoded (short string) form, 1 to 3 words, compared word by word.
struct U64JsonMemberKey {
    uint64_t words[3] = {0, 0, 0};
    uint32_t count = 0;

    // Names of at most 23 bytes whose short form exists (length <= 6, or byte 6 in 0x20..0x7F).
    static constexpr U64JsonMemberKey make(const char* name) {
        U64JsonMemberKey k;
        uint32_t n = 0;
        while (name[n] != 0) ++n;
        k.count = n / 8 + 1;
        k.words[0] = n;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = i + 1;
            k.words[at / 8] |= uint64_t(uint8_t(name[i])) << (8 * (at % 8));
        }
        if (n <= 6) k.words[0] |= 0x2000000000000000ull;
        return k;
    }
    // The name the words spell.
    std::string name() const;
};
// The reader and the writer name the key by what it holds.
using EncodedMemberKey = U64JsonMemberKey;

// Description of a parameter of a debug target.
struct ResourceParameterInfo {
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min;
    std::vector<uint64_t> max;
    bool initOnly = false;
    bool topology = false;
};

// Description of a register of a debug target.
struct ResourceRegisterInfo {
    uint64_t canonicalRn = 0;
    bool hasCanonicalRn = false;
    uint64_t lsbOffset = ~uint64_t(0);
    std::vector<uint64_t> writeMask;
    std::vector<uint64_t> resetData;
    std::string resetString;
    uint64_t addressOffset = 0;
    bool hasAddressOffset = false;
};

using OnivValueMap = std::map<std::string, OnivValue>;

struct ResourceEnumEntry {
    OnivValue value;
    std::string symbol;
    std::string description;
};

// A resource description as "resource_getList" answers it.
struct ResourceInfo {
    uint64_t rscId = ~uint64_t(0);
    std::string name;
    std::string cname;
    std::string description;
    std::string format;
    uint64_t bitWidth = 0;
    std::string type;
    std::vector<ResourceEnumEntry> enums;
    std::string rwMode;
    uint64_t subRscId = ~uint64_t(0);
    OnivValueMap tags;
    uint64_t parentRscId = ~uint64_t(0);
    bool hasParameterInfo = false;
    ResourceParameterInfo parameterInfo;
    bool hasRegisterInfo = false;
    ResourceRegisterInfo registerInfo;
};

// The result of "resource_read".
struct ResourceReadResult {
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    std::vector<uint64_t> undefinedBits;
    std::vector<uint64_t> error;
};

// The result of "simulationTime_get".
struct SimulationTimeObject {
    uint64_t ticks = ~uint64_t(0);
    uint64_t tickHz = ~uint64_t(0);
    bool running = false;
};

class U64JsonReader;
class U64ArrayCursor;

// The extent of a response message: its header and its end.
struct U64ResponseCursor {
    const uint64_t* header = nullptr;
    const uint64_t* end = nullptr;
};

namespace r0master {

// A position and an end in a run of words; reads start at the position and leave it after
// the value on success, on it after a type mismatch.
class OnivU64JsonReader {
public:
    OnivU64JsonReader(const uint64_t* begin, const uint64_t* end) : pos(begin), end(end) {}
    explicit OnivU64JsonReader(const std::vector<uint64_t>& words)
        : pos(words.data()), end(words.data() + words.size()) {}

    using ObjectCursor = U64JsonReader;
    using ArrayCursor = U64ArrayCursor;

    size_t remaining() const { return size_t(end - pos); }

    // The object at the position; the reader is left at its first member.
    U64JsonReader openObject();
    // The array (0xA form) at the position; the reader is left at its first element.
    U64ArrayCursor openArray();
    // The response message at the position; the reader is left at its request id.
    U64ResponseCursor openResponse();
    // True with the reader on the member's value; false at the end of the object.
    bool findMember(U64JsonReader& object, const U64JsonMemberKey& key);

    void readU64(uint64_t& out);
    void readS64(int64_t& out);
    void readDouble(double& out);
    void readBool(bool& out);
    uint64_t readU64() { uint64_t v; readU64(v); return v; }
    int64_t readS64() { int64_t v; readS64(v); return v; }
    double readDouble() { double v; readDouble(v); return v; }
    bool readBool() { bool v; readBool(v); return v; }
    // A member name mode refuses a non-string as malformed data rather than a mismatch.
    void readString(std::string& out, bool isMemberName = false);
    void readU64Array(std::vector<uint64_t>& out);
    void readValue(OnivValue& out);
    // The OnivValue kind of the next value, without moving.
    uint32_t getValueType() const;
    // The object at the position into a map (a repeated name keeps its last value).
    void readValueMap(OnivValueMap& out);

    // Moves past the next value; a value reaching past the end leaves the reader at the end.
    void skipValue();
    // The words of the next value, without moving.
    void valueExtent(const uint64_t*& first, const uint64_t*& last) const;

    // Words taken by a value starting with this type word (invalid kinds throw).
    static uint64_t elementSizeInWords(uint64_t typeWord);
    // Words taken by the value at p (its kind only; the caller checks it against the data).
    static uint64_t valueSize(const uint64_t* p, const uint64_t* end);

    const uint64_t* pos;
    const uint64_t* end;
};

} // namespace r0master

// An object being read: the underlying reader, the object's end, its member count and first member.
class U64JsonReader {
public:
    U64JsonReader(r0master::OnivU64JsonReader& reader, const uint64_t* end, uint64_t memberCount,
                  const uint64_t* firstMember)
        : reader(&reader), end(end), memberCount(memberCount), firstMember(firstMember) {}

    bool findMember(const U64JsonMemberKey& key) { return reader->findMember(*this, key); }
    // Leaves the reader at the object's end, skipping what was not read.
    void close() { reader->pos = end; }

    // Absent: OnivErrorUnknownMember. A type mismatch comes back naming the member.
    void getMemberString(const U64JsonMemberKey& key, std::string& value);
    void getMandatoryMemberU64(const U64JsonMemberKey& key, uint64_t& value);
    void getMemberS64(const U64JsonMemberKey& key, int64_t& value);
    // False, and the value untouched, when absent; otherwise the member read as any kind.
    bool getOptionalMemberValue(const U64JsonMemberKey& key, OnivValue& value);

    // Absent: value := default, present := false. A type mismatch comes back naming the member.
    void getOptionalMemberU64(const U64JsonMemberKey& key, uint64_t& value, bool& present,
                              const uint64_t& defaultValue);
    void getOptionalMemberVector(const U64JsonMemberKey& key, std::vector<uint64_t>& value, bool& present,
                                 const std::vector<uint64_t>& defaultValue);
    void getOptionalMemberString(const U64JsonMemberKey& key, std::string& value, bool& present,
                                 const std::string& defaultValue);
    void getOptionalMemberBool(const U64JsonMemberKey& key, bool& value, bool& present, bool defaultValue);

    // Decoders of the nested descriptions; the reader stands at the encoded object and is left
    // after it, also when a member fails.
    static void readParameterInfo(r0master::OnivU64JsonReader& reader, ResourceParameterInfo& info);
    static void readRegisterInfo(r0master::OnivU64JsonReader& reader, ResourceRegisterInfo& info);
    // "parameterInfo" and "registerInfo" of this resource object; a type mismatch inside one
    // is relabelled with that member's name.
    void readResourceInfo(ResourceInfo& info);

    r0master::OnivU64JsonReader* reader;
    const uint64_t* end;
    uint64_t memberCount;
    const uint64_t* firstMember;
};

// The member readers over an object cursor, as the decoders call them: absent mandatory members
// are OnivErrorUnknownMember; an absent optional one gives out := default, present := false.
inline void getMandatoryMemberString(U64JsonReader& cursor, const EncodedMemberKey& key, std::string& out) {
    cursor.getMemberString(key, out);
}
inline void getMandatoryMemberU64(U64JsonReader& cursor, const EncodedMemberKey& key, uint64_t& out) {
    cursor.getMandatoryMemberU64(key, out);
}
inline void getOptionalMemberString(U64JsonReader& cursor, const EncodedMemberKey& key, std::string& out,
                                    bool& present, const std::string& defaultValue) {
    cursor.getOptionalMemberString(key, out, present, defaultValue);
}
inline void getOptionalMemberU64Vector(U64JsonReader& cursor, const EncodedMemberKey& key,
                                       std::vector<uint64_t>& out, bool& present,
                                       const std::vector<uint64_t>& defaultValue) {
    cursor.getOptionalMemberVector(key, out, present, defaultValue);
}
inline void getOptionalMemberBool(U64JsonReader& cursor, const EncodedMemberKey& key, bool& out, bool& present,
                                  bool defaultValue) {
    cursor.getOptionalMemberBool(key, out, present, defaultValue);
}
inline void getOptionalMemberU64(U64JsonReader& cursor, const EncodedMemberKey& key, uint64_t& out, bool& present,
                                 uint64_t defaultValue) {
    cursor.getOptionalMemberU64(key, out, present, defaultValue);
}

// An array being read: its end, its element count (checked against the words it holds) and
// its first element.
class U64ArrayCursor {
public:
    U64ArrayCursor(r0master::OnivU64JsonReader& reader, const uint64_t* end, uint64_t count, const uint64_t* first)
        : reader(&reader), end(end), count(count), first(first) {}
    void close() { reader->pos = end; }

    r0master::OnivU64JsonReader* reader;
    const uint64_t* end;
    uint64_t count;
    const uint64_t* first;
};

// Puts the reader at a container's end on every way out of a scope.
template <class Cursor>
class CursorCloser {
public:
    explicit CursorCloser(Cursor& c) : c_(c) {}
    ~CursorCloser() { c_.close(); }
    CursorCloser(const CursorCloser&) = delete;
    CursorCloser& operator=(const CursorCloser&) = delete;

private:
    Cursor& c_;
};

// A whole resource description; the reader is left after the object.
void readResourceInfo(r0master::OnivU64JsonReader& reader, ResourceInfo& out);
// A "resource_read" result; the reader is left after the object.
void readResourceReadResult(r0master::OnivU64JsonReader& reader, ResourceReadResult& out);
// A "simulationTime_get" result; the reader is left after the object.
void readSimulationTimeObject(r0master::OnivU64JsonReader& reader, SimulationTimeObject& out);

} // namespace oniv
