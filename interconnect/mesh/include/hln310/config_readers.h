// Readers of the mesh's texts, each the framework's reader with its own rules: the JSON form of
// the mesh file, which keeps where each member stood, for messages, and the '=' form of
// parameter lists. The YAML-like form's stream reader is NonStandardJSONConfigParser's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mfw/json_reader.h"

namespace HLN310Interconnect {

// 1-based line and column.
struct TextPosition {
    uint32_t line = 1;
    uint32_t column = 1;
};

// A string reader that knows the 1-based position of any point it has passed and records the
// position of every member name, by name, in reading order.
class PositionedReader : public mfw::JSONStringReader {
public:
    // The text is not copied and must outlive the reader.
    explicit PositionedReader(const std::string& text);
    explicit PositionedReader(std::string&&) = delete;
    // Position of the next character.
    TextPosition position();
    // Where the n-th member of that name (counting from 0) began; false when there is none.
    bool memberPosition(std::string_view name, std::size_t n, TextPosition& out) const;
    // The framework reader's own error text, positions made 1-based.
    std::string errorText() const { return oneBased(getErrors()); }
    static std::string oneBased(const std::string& errors);
    static uint64_t hashOf(std::string_view key);

protected:
    bool readPair(std::string& key, mfw::JSONValue& value) override;
    // Reads the member name, up to and including its separator.
    virtual bool readMemberName(std::string& key);

private:
    // Names are kept as hashes and places as offsets: positions are only worked out for the
    // members looked up.
    struct Member {
        uint64_t hash;
        std::size_t offset;
    };
    // One name's members: offsets_[first, first + count), in reading order.
    struct Name {
        uint64_t hash;
        uint32_t first;
        uint32_t count;
    };
    static constexpr std::size_t kScanned = 32;
    void makeIndex() const;
    TextPosition positionOf(std::size_t offset) const;
    const char* begin_;
    const char* scanned_;
    TextPosition at_;
    std::vector<Member> members_; // in reading order
    // Made at the first look-up (again if members were read since).
    mutable std::size_t indexed_ = 0;
    mutable std::vector<Name> names_;      // by first appearance
    mutable std::vector<uint32_t> slots_;  // open addressed by hash: 1 + index into names_, 0 free
    mutable std::vector<std::size_t> offsets_;
    // With a few members, their positions, worked out in one pass at the first look-up.
    mutable TextPosition placed_[kScanned];
    mutable std::size_t placedCount_ = 0;
    // Offsets of the text's line ends, made at the first look-up.
    mutable std::vector<std::size_t> lineEnds_;
    mutable bool linesKnown_ = false;
};

// The mesh file's JSON form.
class MeshJSONReader : public PositionedReader {
public:
    using PositionedReader::PositionedReader;
};

// The '=' form: "{a=1, b=\"x\"}" with names up to the first '=', read as a double-quoted
// string's body; strings as in JSON.
class NonStandardJSONStringReader : public mfw::JSONStringReader {
public:
    using mfw::JSONStringReader::JSONStringReader;
    explicit NonStandardJSONStringReader(std::string&&) = delete;

protected:
    bool readPair(std::string& key, mfw::JSONValue& value) override;
};

} // namespace HLN310Interconnect
