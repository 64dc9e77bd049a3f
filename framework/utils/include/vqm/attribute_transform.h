// Attribute transforms: a text such as "ExtendedID[31:0]=DeviceID, MasterID=0xFFFFffff"
// compiled into bit-field copies between named 64-bit values.
//
// Usage: declare every symbol, parse the user's text once, then per transaction write the
// sources into values(), call apply(), and read the destinations back. Errors go to the
// message stream with a "^---HERE" caret line; a failed parse leaves no assignment active,
// except text left after the last assignment, which fails the parse but keeps the assignments
// read before it compiled. An empty (or blank) text is a syntax error: callers that allow
// "no transform" test for it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vqm/strings.h"
#include "vqm/transform_syntax.h"

struct TransformSymbol {
    enum : uint8_t {
        kReadable = 0x01,   // may stand on the right of "="
        kWritable = 0x02,   // may stand on the left
        kConstant = 0x04,   // made by the parser for a number
        kReferenced = 0x40, // read by an accepted assignment
        kAssigned = 0x80,   // written by a compiled assignment
    };
    uint64_t unassignedMask = ~uint64_t(0);
    std::string name;
    uint8_t flags = 0;
    uint8_t width = 64; // 1..64
};

struct TransformTerm {
    size_t source = 0; // value-table index
    uint64_t mask = 0; // in source bit positions
    int32_t shift = 0; // destination LSB - source LSB
};

struct TransformAssignment {
    uint32_t destination = 0;
    uint64_t keepMask = 0;
    size_t firstTerm = 0, termCount = 0;
    uint64_t newValue = 0;
};

class AttributeTransform {
public:
    AttributeTransform() = default;

    // Width must be 1..64 (std::invalid_argument otherwise). Indices follow declaration order.
    AttributeTransform& addReadOnlySymbol(const std::string& name, unsigned width, uint64_t initial = 0);
    AttributeTransform& addReadWriteSymbol(const std::string& name, unsigned width, uint64_t initial = 0);
    AttributeTransform& addWriteOnlySymbol(const std::string& name, unsigned width, uint64_t initial = 0);
    // Blanks the symbol (the slot stays); reports unless exactly one had that name.
    AttributeTransform& removeSymbol(const std::string& name, std::ostream* messages = nullptr);
    AttributeTransform& renameSymbol(const std::string& oldName, const std::string& newName,
                                     std::ostream* messages = nullptr);

    // Parses, checks and compiles. Callers pass begin 0 and end npos.
    ParseResult parse(std::ostream& messages, const std::string& text, size_t begin = 0,
                      size_t end = std::string::npos);
    // Every destination is computed from the values as they were, then all are written.
    void apply();
    void clear();

    // The value table, indexed like the symbols (constants keep their value here).
    std::vector<uint64_t>& values() { return values_; }
    const std::vector<uint64_t>& values() const { return values_; }
    const std::vector<TransformSymbol>& symbols() const { return symbols_; }
    const std::vector<TransformTerm>& terms() const { return terms_; }
    const std::vector<TransformAssignment>& assignments() const { return assignments_; }
    const std::string& transformText() const { return text_; }

    bool isSymbolAssigned(size_t index) const;
    bool isSymbolReferenced(size_t index) const;
    uint64_t referencedBits(size_t index) const;
    uint64_t assignedBits(size_t index) const;
    // The copies back from destinations to non-constant sources, e.g. "DeviceID=ExtendedID[31:0]".
    std::string inverseText() const { return inverse_; }

    void printSymbols(std::ostream& os, bool withValues) const;
    void printAssignments(std::ostream& os) const;

private:
    struct TransformCheckStatus;
    struct TransformParseContext;
    struct FieldAssignment {
        uint32_t dest;
        unsigned destMsb, destLsb;
        uint32_t source;
        unsigned sourceMsb, sourceLsb;
    };
    struct Resolved {
        size_t index;
        unsigned msb, lsb;
    };

    AttributeTransform& addSymbol(const std::string& name, unsigned width, uint64_t initial, uint8_t flags);
    size_t findOrAddSymbol(TransformParseContext& ctx, TransformCheckStatus& status, const FieldItem& name, int mode);
    Resolved resolveField(TransformParseContext& ctx, TransformCheckStatus& status, const FieldSpec& field, int mode);
    bool checkAssignment(TransformParseContext& ctx, TransformCheckStatus& status, const AssignmentSpec& assignment);
    bool checkAssignments(TransformParseContext& ctx, const std::vector<AssignmentSpec>& list, size_t& failure);
    void compile(const std::vector<FieldAssignment>& accepted);

    std::vector<uint64_t> values_;
    std::vector<TransformSymbol> symbols_;
    std::vector<TransformTerm> terms_;
    std::vector<TransformAssignment> assignments_;
    std::string inverse_;
    std::string text_;
};

// True when two of the transforms write overlapping bits of a same-named destination; the
// overlaps and the transforms involved are described on `os`.
bool ReportTransformConflicts(std::ostream& os,
                              const std::vector<std::pair<const AttributeTransform*, std::string>>& list);
