// Readers of the debug server's compact value form: every value is a run of 64-bit words whose
// first word carries the kind in its top bits. Readers never look past the end they are given.
#pragma once

#include "dbgsrv/oniv_error.h"

#include <cstddef>
#include <cstdint>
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

// Description of a parameter of a debug target.
struct ParameterInfo {
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min;
    std::vector<uint64_t> max;
    bool initOnly = false;
    bool topology = false;
};

// Description of a register of a debug target.
struct RegisterInfo {
    uint64_t canonicalRn = 0;
    bool hasCanonicalRn = false;
    uint64_t lsbOffset = ~uint64_t(0);
    std::vector<uint64_t> writeMask;
    std::vector<uint64_t> resetData;
    std::string resetString;
    uint64_t addressOffset = 0;
    bool hasAddressOffset = false;
};

// The nested descriptions of a resource (the other members belong to the full resource reader).
struct ResourceInfo {
    ParameterInfo parameterInfo;
    bool hasParameterInfo = false;
    RegisterInfo registerInfo;
    bool hasRegisterInfo = false;
};

class U64JsonReader;

namespace r0master {

// A position and an end in a run of words; reads start at the position and leave it after
// the value on success, on it after a type mismatch.
class OnivU64JsonReader {
public:
    OnivU64JsonReader(const uint64_t* begin, const uint64_t* end) : pos(begin), end(end) {}
    explicit OnivU64JsonReader(const std::vector<uint64_t>& words)
        : pos(words.data()), end(words.data() + words.size()) {}

    size_t remaining() const { return size_t(end - pos); }

    // The object at the position; the reader is left at its first member.
    U64JsonReader openObject();
    // True with the reader on the member's value; false at the end of the object.
    bool findMember(U64JsonReader& object, const U64JsonMemberKey& key);

    void readU64(uint64_t& out);
    void readBool(bool& out);
    void readString(std::string& out);
    void readU64Array(std::vector<uint64_t>& out);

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

    // Absent: value := default, present := false. A type mismatch comes back naming the member.
    void getOptionalMemberU64(const U64JsonMemberKey& key, uint64_t& value, bool& present,
                              const uint64_t& defaultValue);
    void getOptionalMemberVector(const U64JsonMemberKey& key, std::vector<uint64_t>& value, bool& present,
                                 const std::vector<uint64_t>& defaultValue);
    void getOptionalMemberString(const U64JsonMemberKey& key, std::string& value, bool& present,
                                 const std::string& defaultValue);

    // Decoders of the nested descriptions; the reader stands at the encoded object and is left
    // after it, also when a member fails.
    static void readParameterInfo(r0master::OnivU64JsonReader& reader, ParameterInfo& info);
    static void readRegisterInfo(r0master::OnivU64JsonReader& reader, RegisterInfo& info);
    // "parameterInfo" and "registerInfo" of this resource object; a type mismatch inside one
    // is relabelled with that member's name.
    void readResourceInfo(ResourceInfo& info);

    r0master::OnivU64JsonReader* reader;
    const uint64_t* end;
    uint64_t memberCount;
    const uint64_t* firstMember;
};

} // namespace oniv
