// The remote component-debug wire: protocol version and the rules that follow from it, the
// names of the call types, and the primitive values every message is built of.
//
// Messages arrive from the network, so every decoder reads through a WireReader that knows
// where the message ends: reading past it, or a length that cannot be honoured, marks the
// reader failed with a reason, and every later read fails too. Encoders append to a growing
// WireWriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrtapi {

// Version tests of the wire layouts.
enum class Gate : uint8_t {
    Always,
    Exactly20,    // version is 0x20000: addresses take 4 bytes
    Is20or30,     // 0x20000 or 0x30000
    After20,      // above 0x20000
    After20UpTo30, // above 0x20000 and not above 0x30000
    After30,      // above 0x30000
    Before60,     // below 0x60000
    From60,       // at least 0x60000
    Above60,      // above 0x60000
    From70,       // at least 0x70000
    Above71,      // above 0x70001
};

class WireWriter {
public:
    void byte(uint8_t v) { bytes_.push_back(v); }
    void raw(const void* p, size_t n);
    void fill(uint8_t v, size_t n) { bytes_.insert(bytes_.end(), n, v); }
    void le(uint64_t v, unsigned width) {
        const size_t at = bytes_.size();
        bytes_.resize(at + width);
        for (unsigned i = 0; i < width; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    void clear() { bytes_.clear(); }

private:
    std::vector<uint8_t> bytes_;
};

class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : p_(data), begin_(data), end_(data + size) {}
    explicit WireReader(const std::vector<uint8_t>& v) : WireReader(v.data(), v.size()) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    size_t remaining() const { return ok() ? static_cast<size_t>(end_ - p_) : 0; }
    size_t position() const { return static_cast<size_t>(p_ - begin_); }
    const uint8_t* cursor() const { return p_; }

    // The next n bytes, or null (and the reader failed) when the message ends first.
    const uint8_t* take(size_t n, const char* what);
    bool le(uint64_t& v, unsigned width, const char* what);
    // Keeps the first reason.
    void fail(const std::string& why);

private:
    const uint8_t* p_;
    const uint8_t* begin_;
    const uint8_t* end_;
    std::string error_;
};

class HUVEMarshaller {
public:
    HUVEMarshaller();

    uint32_t version() const { return version_; }
    int32_t nameLength() const { return nameLength_; }
    // Stores the version; names hold 64 bytes below 7.0 and 1024 from it. Returns the name length.
    int32_t setVersion(uint32_t version);
    bool open(Gate g) const;

    // header: words in host form, `words` of them (two for the plain form, four for the
    // sequenced one). Static text; never null.
    const char* nameOfMessage(const uint32_t* header, size_t words = 4) const;
    const char* nameOfCall(uint32_t kind, uint32_t number) const;
    size_t callNameCount() const;
    size_t callbackNameCount() const;

    // ---- primitives
    void putU8(WireWriter& w, uint8_t v) const { w.byte(v); }
    void putBool(WireWriter& w, bool v) const { w.byte(v ? 1 : 0); }
    void putU16(WireWriter& w, uint16_t v) const { w.le(v, 2); }
    void putU32(WireWriter& w, uint32_t v) const { w.le(v, 4); }
    void putU64(WireWriter& w, uint64_t v) const { w.le(v, 8); }
    void putAddr(WireWriter& w, uint64_t v) const { w.le(v, addrWidth()); }
    void putU32Since(WireWriter& w, uint32_t v, Gate g = Gate::From60) const {
        if (open(g)) putU32(w, v);
    }
    bool getU8(WireReader& r, uint8_t& v) const;
    bool getBool(WireReader& r, bool& v) const;
    bool getU16(WireReader& r, uint16_t& v) const;
    bool getU32(WireReader& r, uint32_t& v) const;
    bool getU64(WireReader& r, uint64_t& v) const;
    bool getAddr(WireReader& r, uint64_t& v) const;
    bool getU32Since(WireReader& r, uint32_t& v, Gate g = Gate::From60) const;
    unsigned addrWidth() const { return version_ == 0x20000 ? 4 : 8; }

    // ---- strings
    // Bounded string: at most limit-1 characters and a NUL.
    void putString(WireWriter& w, const char* s, int64_t limit) const;
    // Up to `limit` bytes, stopping after a NUL; without a NUL in them the next byte is taken as
    // the terminator (skipTerminator) or nothing more is consumed. The text is what preceded the NUL.
    bool getString(WireReader& r, std::string& out, int64_t limit, bool skipTerminator = true) const;
    // The same into a fixed field of `capacity` bytes, always terminated inside it.
    bool getString(WireReader& r, char* field, size_t capacity, int64_t limit, bool skipTerminator = true) const;
    void putName(WireWriter& w, const char* s) const { putString(w, s, nameLength_); }
    bool getName(WireReader& r, char* field, size_t capacity) const {
        return getString(r, field, capacity, nameLength_);
    }
    void putText(WireWriter& w, const char* s) const { putString(w, s, 1024); }
    bool getText(WireReader& r, char* field, size_t capacity) const { return getString(r, field, capacity, 1024); }
    // Name strings that travel only from 6.0.
    void putNameSince6(WireWriter& w, const char* s) const {
        if (open(Gate::From60)) putName(w, s);
    }
    bool getNameSince6(WireReader& r, char* field, size_t capacity) const {
        return !open(Gate::From60) || getName(r, field, capacity);
    }
    // Whole string: every character and a NUL; a null pointer writes the NUL alone. The decoder
    // refuses a string without a NUL before the message end and keeps at most `keep` characters.
    void putWholeString(WireWriter& w, const char* s) const;
    bool getWholeString(WireReader& r, std::string& out, size_t keep = 1000) const;
    bool getWholeString(WireReader& r, char* field, size_t capacity) const;
    // Open name (register groups): at most nameLength characters, a NUL only when shorter.
    void putOpenName(WireWriter& w, const char* s) const;
    bool getOpenName(WireReader& r, char* field, size_t capacity) const;
    // Length-prefixed: u32 n (characters plus one), then the characters and a NUL.
    void putStdString(WireWriter& w, const std::string& s) const;
    bool getStdString(WireReader& r, std::string& out) const;

    // ---- blocks and lists
    void putBytes(WireWriter& w, const void* p, int64_t n) const;
    bool getBytes(WireReader& r, void* p, int64_t n) const;
    // After 2.0 only: u32 count, then that many whole strings.
    void putStringList(WireWriter& w, const std::vector<std::string>& list) const;
    bool getStringList(WireReader& r, std::vector<std::string>& list) const;

    // One number's name as diagnostics print it; the texts are static.
    struct NamedType {
        uint32_t number;
        const char* name;
    };
    // A table of names sorted by number.
    struct NameTable {
        const NamedType* first = nullptr;
        size_t count = 0;
    };

private:
    // Enters every call type into callNames, then every callback type into callbackNames.
    void buildNameTables();

    uint32_t version_ = 0x20000;
    int32_t nameLength_ = 64;
    NameTable callNames;
    NameTable callbackNames;
};

inline bool HUVEMarshaller::open(Gate g) const {
    switch (g) {
    case Gate::Always: return true;
    case Gate::Exactly20: return version_ == 0x20000;
    case Gate::Is20or30: return (version_ & ~0x10000u) == 0x20000;
    case Gate::After20: return version_ > 0x20000;
    case Gate::After20UpTo30: return version_ > 0x20000 && version_ <= 0x30000;
    case Gate::After30: return version_ > 0x30000;
    case Gate::Before60: return version_ < 0x60000;
    case Gate::From60: return version_ >= 0x60000;
    case Gate::Above60: return version_ > 0x60000;
    case Gate::From70: return version_ >= 0x70000;
    case Gate::Above71: return version_ > 0x70001;
    }
    return false;
}

// Versions of the wire whose layouts differ, oldest first.
extern const uint32_t kWireVersions[];
extern const size_t kWireVersionCount;

} // namespace vrtapi
