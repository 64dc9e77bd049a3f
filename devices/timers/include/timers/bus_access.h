// Small helpers the register blocks share: access width, alignment, data lanes and security.
#pragma once

#include <cstdint>
#include <string>

#include "pv/transaction.h"

namespace timers {

// Bytes of one beat of the access (1, 2, 4, 8 or 16; 0 when the size is unknown).
inline uint32_t accessBytes(const pv::TransactionBase& t) { return t.getBeatBytes(); }
inline bool isAligned(uint64_t address, uint32_t bytes) { return bytes != 0 && (address & (bytes - 1)) == 0; }
// log2 of the byte count (the bus framework's size code).
uint32_t widthCode(uint32_t bytes);

// A value fitted to the access width: its low-order bytes, zero-extended when wider.
void putValue(pv::ReadTransaction& t, uint64_t value);
// The written data of the access's own width, zero-extended (at most 8 bytes are taken).
uint64_t writtenValue(const pv::WriteTransaction& t);
// Whether the transaction carries the Non-secure attribute (no attributes: Secure).
bool isNonSecure(const pv::TransactionBase& t);

// Reports of a register block, sent through the owner's message channel
// (severity 0 warning, 1 info, -2 fatal). Diagnostic notes go to standard output directly.
class DeviceReporter {
public:
    virtual ~DeviceReporter() = default;
    virtual void message(const std::string& text, int severity) = 0;
};

} // namespace timers
