// The cache's notation for operations, domains, entries against transactions and port bitmaps,
// and the copies between line views and data spans that let a span's metadata operation take
// part.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cache/address_range.h"
#include "cache/gcache.h"
#include "pv/metadata.h"

namespace ACE {
// The operation's name; "<Error>" past DebugWrite.
std::ostream& operator<<(std::ostream& os, ace_operation_t op);
// "nsh", "ish", "osh", "sys"; "<ERROR>" for anything else.
std::ostream& operator<<(std::ostream& os, adomain_t d);
} // namespace ACE

namespace cache {

// "Mismatch between cache entry <entry>" and, on the next line, "and transaction <key>".
std::ostream& printEntryTransactionMismatch(std::ostream& os, uint64_t entryTag, uint64_t key);
// One unsigned hexadecimal number making up the whole text, as a stream reads it: leading blanks,
// a "0x" and a "+" are taken; a "-" is refused.
bool parseHexWord(const std::string& text, uint64_t& out);
// Up to 256 bits of hexadecimal, port 0 in the last character, read 16 characters a word. An
// empty text fails and leaves the bitmap as it was; a bad word fails with every bit clear.
// Characters before the last 64 name ports past 255 and are not read.
bool parsePortBitmap(const std::string& text, PortSet& out);

// An upstream access that starts or ends past the last 56-bit address: its bytes would be taken
// for bytes at 0.
inline bool runsPastAddressTop(uint64_t start, uint64_t bytes) {
    const bool wraps = bytes && start + bytes - 1 < start;
    return start > kAddressMask || (bytes && (wraps || start + (bytes - 1) > kAddressMask));
}
// "<name>: an access runs past the top of the address space; it is refused:", the transaction.
std::ostream& printPastAddressTop(std::ostream& os, const std::string& name, const pv::TransactionBase& t);

// The warning of a cache whose reset pin is first driven after it has seen accesses.
std::ostream& printResetPinNotDriven(std::ostream& os, const std::string& name);

// The span's bytes from the line at `address` (the line view gives the data). ABORT, copying
// nothing, when the metadata operation refuses.
pv::Tx_Result copyLineIntoSpan(const DataSpan& span, const DataSpan& line, uint64_t address);
// The span's bytes into the line at `address`; *changed is set when bytes were copied.
pv::Tx_Result copySpanIntoLine(const DataSpan& span, const DataSpan& line, uint64_t address, bool* changed);

} // namespace cache
