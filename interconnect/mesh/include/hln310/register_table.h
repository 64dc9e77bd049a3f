// The rows of a node kind's register table (generated from data/registers) and the one routine
// that enters them into a node's bank.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hln310/component_base.h"
#include "hln310/register.h"

namespace HLN310Interconnect {

enum RowFlags : uint8_t {
    kRowCalOnly = 1, // entered only when the node's CAL flag is set
    kRowCalMask = 2, // takes calMask instead of mask when the CAL flag is set
};

struct RegisterRow {
    uint32_t offset;
    uint8_t access; // AccessKind
    uint8_t secure;
    uint8_t width; // 32 or 64
    uint8_t flags; // RowFlags
    const char* name;
    uint64_t reset;
    uint64_t mask;
    uint64_t calMask;
};

struct RegisterTable {
    const char* kind; // the block's name: CFGM, HNF, ...
    const char* node; // the node kind as people say it
    uint32_t revision;
    uint32_t nodeType;
    const RegisterRow* rows;
    uint32_t count;      // rows, and records in the block
    uint32_t plainCount; // rows entered without the CAL flag
    // The record of each row where the block keeps its records in an order of its own; null:
    // row i is record i.
    const uint16_t* recordOfRow = nullptr;
    uint32_t recordOf(uint32_t row) const { return recordOfRow ? recordOfRow[row] : row; }
};

// Enters every row of the table into the bank, in row order, row i with its record
// records[table.recordOf(i)], and gives each record its security, access kind, reset value and
// write mask. recordCount must equal table.count.
void addRegisters(ComponentBase& bank, const RegisterTable& table, Register* records, std::size_t recordCount,
                  bool calFlag);

namespace detail {
template <class Block>
auto calFlagOf(const Block& b, int) -> decltype(bool(b.calFlag)) { return b.calFlag; }
template <class Block>
bool calFlagOf(const Block&, long) { return false; }
} // namespace detail

// The same for a generated block (HLN310Interconnect::revN::X); blocks with a CAL flag pass it.
template <class Block>
void addRegisters(ComponentBase& bank, Block& block) {
    addRegisters(bank, Block::table(), block.records.data(), block.records.size(), detail::calFlagOf(block, 0));
}

} // namespace HLN310Interconnect
