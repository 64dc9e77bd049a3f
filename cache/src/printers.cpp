#include "cache/printers.h"

#include <cstring>
#include <ostream>
#include <sstream>

namespace ACE {
std::ostream& operator<<(std::ostream& os, ace_operation_t op) { return os << operationName(op); }
std::ostream& operator<<(std::ostream& os, adomain_t d) {
    static const char* const names[4] = {"nsh", "ish", "osh", "sys"};
    return os << (uint32_t(d) < 4 ? names[d] : "<ERROR>");
}
} // namespace ACE

namespace cache {

namespace {
void printEntryFields(std::ostream& os, uint64_t t) {
    printTaggedAddress(os, t & 0x80FFFFFFFFFFFFF8ull) << "-" << ACE::adomain_t(tag::domain(t));
    if (t & tag::IHittable) os << "-iHittable";
    if (t & tag::OHittable) os << "-oHittable";
}
} // namespace

std::ostream& printEntryTransactionMismatch(std::ostream& os, uint64_t entryTag, uint64_t key) {
    os << "Mismatch between cache entry ";
    printEntryFields(os, entryTag);
    os << "\n                 and transaction ";
    printEntryFields(os, key);
    return os;
}

bool parseHexWord(const std::string& text, uint64_t& out) {
    std::istringstream is(text);
    uint64_t v = 0;
    if (!(is >> std::hex >> v) || is.peek() != std::char_traits<char>::eof()) return false;
    out = v;
    return true;
}

bool parsePortBitmap(const std::string& text, PortSet& out) {
    if (text.empty()) return false;
    PortSet bits{};
    size_t end = text.size();
    for (int k = 0; k < 4 && end > 0; ++k) {
        size_t start = end >= 16 ? end - 16 : 0;
        if (!parseHexWord(text.substr(start, end - start), bits[k])) {
            out = PortSet{};
            return false;
        }
        end = start;
    }
    // Text before the last 64 characters would name ports past 255: it is not read.
    out = bits;
    return true;
}

namespace {
// Begin of the span's metadata operation over the line's granules the copy touches: 0 copy and
// finish, 1 or 2 refuse, more copy without it.
uint8_t beginMetadata(const DataSpan& span, const DataSpan& line, uint64_t address, uint64_t length,
                      pv::MetaData::MetaDataBlock_t& block, pv::MetaData::MetaDataOpContext& context,
                      pv::TransactionRecord& scratch) {
    uint64_t offset = (address - line.range.start) & kAddressMask;
    uint64_t first = offset & ~uint64_t(15);
    uint64_t last = length ? ((offset + length - 1) | 15) : first + 15;
    block = pv::MetaData::MetaDataBlock_t::view(line.status ? line.status + first / 16 : nullptr, last - first + 1,
                                                 (line.range.start & kAddressMask) + first);
    scratch.aceOperation = ACE::Default;
    scratch.beatCount = 0;
    // The operation sizes its work by the record's beats and places it by the address, so it is
    // asked with the access's own record at the access's first byte (where the record's data
    // begins); a record of no beats would move no tags. It keeps to the granules of this line.
    uint64_t accessStart = span.range.start & kAddressMask;
    if (span.request && span.request->data && span.data >= span.request->data &&
        uint64_t(span.data - span.request->data) <= accessStart)
        accessStart -= uint64_t(span.data - span.request->data);
    context.address = accessStart;
    context.attributes = span.attributes;
    context.tx = span.request ? span.request : &scratch;
    context.block = &block;
    return span.metadataOp->checkAccess(context);
}

pv::Tx_Result copyWithMetadata(const DataSpan& span, const DataSpan& line, uint64_t address, bool intoLine,
                               bool* changed) {
    const uint64_t length = span.range.empty() ? 0 : span.range.end - span.range.start + 1;
    uint8_t* lineBytes = line.data + ((address - line.range.start) & kAddressMask);
    auto copy = [&] {
        if (!length) return;
        if (intoLine)
            std::memmove(lineBytes, span.data, length);
        else
            std::memmove(span.data, lineBytes, length);
        if (changed) *changed = true;
    };
    if (!span.metadataOp) {
        copy();
        return pv::Tx_Result::OK;
    }
    pv::MetaData::MetaDataBlock_t block;
    pv::MetaData::MetaDataOpContext context;
    pv::TransactionRecord scratch;
    uint8_t decision = beginMetadata(span, line, address, length, block, context, scratch);
    if (decision == 1 || decision == 2) return pv::Tx_Result::ABORT;
    copy();
    if (decision == 0) return span.metadataOp->applyToAccess(context, pv::Tx_Result::OK);
    return pv::Tx_Result::OK;
}
} // namespace

pv::Tx_Result copyLineIntoSpan(const DataSpan& span, const DataSpan& line, uint64_t address) {
    return copyWithMetadata(span, line, address, false, nullptr);
}

pv::Tx_Result copySpanIntoLine(const DataSpan& span, const DataSpan& line, uint64_t address, bool* changed) {
    return copyWithMetadata(span, line, address, true, changed);
}

std::ostream& printPastAddressTop(std::ostream& os, const std::string& name, const pv::TransactionBase& t) {
    os << name << ": an access runs past the top of the address space; it is refused:\n    ";
    return pv::printTransactionSummary(os, t) << "\n";
}

std::ostream& printResetPinNotDriven(std::ostream& os, const std::string& name) {
    return os << name << ": We didn't receive a value for the reset pin before seeing some transactions and then "
                         "we saw a reset!\n"
              << "    The component driving the reset should have driven a value during its simulation reset\n"
              << "    so that it and us agree on what value that reset should be.\n"
              << std::endl;
}

} // namespace cache
