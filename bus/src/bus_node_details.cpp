// What each node kind prints about itself.
#include "pv/bus_decoder.h"
#include "pv/bus_slave.h"
#include "vqm/printers.h"

#include <cstdio>
#include <string>
#include <ostream>

namespace pv {

namespace {
// The Hex64 wrapper selects the hex printer, and returning the stream lets callers chain a
// separator straight after the value.
std::ostream& hex64(std::ostream& os, uint64_t v) { return ::print_hex64(os, ::Hex64{v}); }
} // namespace

void CoreBusNode::printDetails(std::ostream& os) const {
    char b[16];
    // Formatted through a local buffer, so the stream's own number base is neither used nor
    // changed. A 32-bit value needs at most eight hex digits and a terminator.
    std::snprintf(b, sizeof b, "%x", masterId);
    os << "master_id = " << b;
}

// Counts are written as decimal text: the stream may have been left in another base.
void DecoderBusNode::printDetails(std::ostream& os) const { os << "ports = " << std::to_string(portCount); }

void SlaveBusNode::printDetails(std::ostream& os) const {
    os << "size = ";
    hex64(os, size);
    const std::size_t n = upstreamLinkCount();
    for (std::size_t i = 0; i < n; ++i) {
        const BusLink* l = upstreamLink(i);
        // A lone link prints a plain range, while several are told apart by index. With no links
        // the output ends after the size.
        if (n == 1)
            os << "\nRange = [";
        else
            os << "\nLink-" << std::to_string(i) << ": Range = [";
        hex64(os, l->rangeStart) << ", ";
        hex64(os, l->rangeEnd) << "]";
    }
}

void CacheBusNode::printDetails(std::ostream& os) const {
    os << "SxWxB = " << std::to_string(sets) << "x" << std::to_string(ways) << "x" << std::to_string(lineLength) << " "
       << " (" << (stateModelling ? "ON" : "OFF") << ")";
}

void BridgeBusNode::printDetails(std::ostream& os) const { os << fromName << " -> " << toName; }

} // namespace pv
