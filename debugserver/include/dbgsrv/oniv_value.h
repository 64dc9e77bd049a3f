// The generic value of the debug-server protocol: a kind, a 64-bit payload and a byte string
// (the text of a string, or the compact-form words of an array, object or message).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace oniv {

struct OnivValue {
    enum Kind : uint32_t {
        Null = 0,
        Boolean = 1,
        NumberU64 = 2,
        NumberS64 = 3,
        NumberDouble = 4,
        String = 5,
        Array = 6,
        Object = 7,
        Message = 8,
    };

    uint32_t kind = Null;
    uint64_t number = 0;
    std::string bytes;

    OnivValue() = default;
    // A string value; the pointer must not be null.
    OnivValue(const char* text) : kind(String), bytes(text) {}

    static OnivValue null() { return OnivValue(); }
    static OnivValue u(uint64_t v) { return make(NumberU64, v); }
    static OnivValue s(int64_t v) { return make(NumberS64, static_cast<uint64_t>(v)); }
    static OnivValue d(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return make(NumberDouble, bits);
    }
    static OnivValue b(bool v) { return make(Boolean, v ? 1 : 0); }
    static OnivValue str(std::string v) {
        OnivValue x = make(String, 0);
        x.bytes = std::move(v);
        return x;
    }
    // An array, object or message value holding these words (header first).
    static OnivValue fromWords(uint32_t kind, const uint64_t* words, uint64_t count);

    double asDouble() const {
        double v;
        std::memcpy(&v, &number, sizeof v);
        return v;
    }

    // Strict conversions: refuse (OnivErrorTypeMismatch) where a value could be lost.
    bool getAsBool() const;
    uint64_t getAsU64() const;
    int64_t getAsS64() const;
    const std::string& getAsString() const;
    // The first word of an array, object or message; `count` gets its word count.
    const uint64_t* getU64JsonDataForObjectOrArray(uint64_t& count) const;

    bool isZeroOrEmpty() const;
    // Never refuses: null false, numbers when not zero, texts by parseBoolText, containers
    // when not empty.
    bool isTrue() const;
    // "null", "true", "0x%llx", "-0x%llx", "%g", the text, or the JSON text of the words.
    std::string toDisplayString() const;

    // A packed array of the words; of the bytes, eight to a word from the low byte up.
    void setFromU64Vector(const std::vector<uint64_t>& words);
    void setFromBytes(const uint8_t* data, std::size_t length);

    bool operator==(const OnivValue& o) const { return kind == o.kind && number == o.number && bytes == o.bytes; }
    bool operator!=(const OnivValue& o) const { return !(*this == o); }

private:
    static OnivValue make(uint32_t kind, uint64_t number) {
        OnivValue x;
        x.kind = kind;
        x.number = number;
        return x;
    }
};

} // namespace oniv
