/*
 * Builds the transfer record of an ACE transaction and prints it, along with snoop responses,
 * upstream actions, linefills and invalidations, as text on a stream. The larger printers are made
 * of the smaller ones: a linefill or an invalidation prints its ranges and ports, then its snoop
 * response, then streams the transfer it carries. Printers that write ranges or port numbers hold
 * a FillKept for their whole run. The number base is not put back in the same way, so std::dec can
 * outlast a call.
 */
#include "cache/records.h"

#include <ostream>

#include "cache/printers.h"

namespace cache {

namespace {
using namespace ACE;
constexpr uint32_t kCmo = 1u << 19;

// Printing leaves the stream's fill character as it found it.
struct FillKept {
    std::ostream& os;
    char fill;
    explicit FillKept(std::ostream& o) : os(o), fill(o.fill()) {}
    ~FillKept() { os.fill(fill); }
};
} // namespace

std::ostream& cache_policies::printSnoopResponse(std::ostream& os, uint8_t f) {
    // These two parts are printed for any response, so 0 reads PassClean-Unique; the later parts
    // appear only when their bit is set.
    os << ((f & RespPassDirty) ? "PassDirty" : "PassClean") << ((f & RespIsShared) ? "-Shared" : "-Unique");
    if (f & RespDataTransfer) os << "-DataTransfer";
    if (f & RespWasUnique) os << "-WasUnique";
    if (f & RespError) os << "-Error";
    return os;
}

AceTransfer AceTransfer::make(AddrRange range, uint32_t entry, pv::TransactionAttributes attributes,
                              int32_t port, int32_t sizeCode, ace_operation_t operation) {
    AceTransfer t;
    t.range = range;
    t.entry = entry;
    t.attributes = attributes;
    t.port = port;
    t.sizeCode = sizeCode;
    // The range end is inclusive, hence the + 1: 0x1000 to 0x103F with size code 3 gives 64 >> 3 =
    // 8 beats. The bounds on the code keep the shift defined, and printAceTransfer tests the same
    // bounds before its own shift.
    t.beats = (range.empty() || sizeCode < 0 || sizeCode > 31)
                  ? 0
                  : uint32_t((range.end - range.start + 1) >> sizeCode);
    const bool cmo = operation == CleanShared || operation == CleanInvalid || operation == MakeInvalid;
    // The bit is cleared before it is set, so a value left in the attributes handed in does not
    // survive for another operation.
    t.attributes.attributeWord = (t.attributes.attributeWord & ~kCmo) | (cmo ? kCmo : 0);
    return t;
}

void applyOperationMapping(uint32_t mapping, ace_operation_t& operation, uint32_t& w) {
    // The low half is the new operation; any nonzero upper half also clears attribute bits 8, 9
    // and 23. So 0x10005 selects operation 5 and clears them, while 0x5 selects it and leaves w
    // alone.
    operation = ace_operation_t(mapping & 0xFFFF);
    if (mapping >> 16) w &= ~((3u << 8) | (1u << 23));
}

std::ostream& cache_policies::printAceTransfer(std::ostream& os, const AceTransfer& t) {
    FillKept kept(os);
    os << "ace_transfer: ";
    printAddressRange(os, t.range) << " entry" << std::dec << t.entry << " " << t.attributes << " port"
                                          << t.port << " access_width:"
                                          << (t.sizeCode < 0 || t.sizeCode > 31 ? 0u : (1u << t.sizeCode)) << "Bx"
                                          << t.beats;
    return os;
}

std::ostream& cache_policies::printUpstreamAction(std::ostream& os, const UpstreamAction& a) {
    FillKept kept(os);
    printAddressRange(os, a.range) << " : upstream " << a.operation << " from port" << std::dec << a.fromPort
                                          << " to: ";
    mfw::printPortSet(os, a.toPorts) << " crresp:";
    return printSnoopResponse(os, a.response);
}

std::ostream& cache_policies::printLinefill(std::ostream& os, const Linefill& l) {
    FillKept kept(os);
    os << "linefill: from port" << std::dec << l.fromPort << " upstream_ace_operation : " << l.upstreamOperation
       << " to ";
    mfw::printPortSet(os, l.toPorts) << " crresp:";
    printSnoopResponse(os, l.response) << " tag_of_transaction(";
    // The mask keeps the address in bits 55:0 and the world in bit 63. The bits dropped between
    // them are printed apart: 59:58 as the domain, 56 and 57 as the suffixes.
    printTaggedAddress(os, l.tag & 0x80FFFFFFFFFFFFFFull) << "-" << adomain_t((l.tag >> 58) & 3);
    if (l.tag & (1ull << 56)) os << "-iHittable";
    if (l.tag & (1ull << 57)) os << "-oHittable";
    return os << " ), " << l.transfer;
}

std::ostream& cache_policies::printInvalidateAction(std::ostream& os, const InvalidateAction& a) {
    FillKept kept(os);
    os << "invalidate_action: ";
    printAddressRange(os, a.range) << " : upstream " << a.upstreamOperation << " from port" << std::dec
                                          << a.fromPort << " to: ";
    mfw::printPortSet(os, a.toPorts) << " crresp:";
    printSnoopResponse(os, a.response) << ", ";
    return os << a.transfer;
}

} // namespace cache
