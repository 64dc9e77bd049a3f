#include "tlu170/stream_ids.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "vqm/list_parsers.h"

namespace TLU170 {

namespace {

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

const char* list_name(bool non_secure) {
    return non_secure ? "list_of_ns_sid_high_at_bitpos0" : "list_of_s_sid_high_at_bitpos0";
}

void read_error(std::ostream& os, const std::string& indent, const std::string& text, size_t at, const char* end) {
    os << indent << "Failed to parse a comma separated list of unsigned integers:-\n"
       << indent << "    " << text << "\n"
       << indent << "    " << std::string(at, ' ') << "^---HERE" << end;
}

} // namespace

bool sid_high_t::parse_sid_high_list(bool non_secure, const std::string& text, std::string& messages,
                                     const std::string& instance, unsigned ports, unsigned width) {
    const std::string indent(instance.size(), ' ');
    std::vector<uint64_t> values;
    std::ostringstream why;
    const size_t stop = parseUnsignedList(text, values);
    bool rejected = false;
    if (stop != std::string::npos) {
        read_error(why, indent, text, stop, "\n");
        rejected = true;
    }
    const uint64_t limit = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] > limit) {
            why << indent << "Value " << hex8(uint32_t(values[i])) << " for TBU" << i
                << " is greater that StreamID width (" << width << ")\n";
            rejected = true;
        }
    if (!text.empty() && values.size() < ports) {
        why << indent << "Too few ranges specified (" << values.size() << ") as the device has " << ports
            << " ports.\n";
        rejected = true;
    }
    // What was read stays in use even when the list is rejected, too wide values cut to 32 bits.
    std::vector<uint32_t>& list = non_secure ? ns_sid_high : s_sid_high;
    list.assign(ports, 0);
    for (size_t i = 0; i < values.size() && i < ports; ++i) list[i] = uint32_t(values[i]);
    if (!rejected) return true;
    std::ostringstream os;
    os << instance << ": failed to parse parameter " << list_name(non_secure) << ":-\n"
       << indent << "    " << text << "\n"
       << why.str() << indent << "This should be a comma-separated list of values, one for each port,\n"
       << indent << "which is bitwise-ORed into the StreamID on that port.\n"
       << indent << "If the parameter is the empty string then it is assumed that no value\n"
       << indent << "is bitwise-ORed into the StreamID for any port.\n";
    messages += os.str();
    return false;
}

bool sid_high_t::parse_list_of_pcie_rc(const std::string& text, std::string& messages, const std::string& instance) {
    const std::string indent(instance.size(), ' ');
    std::vector<uint64_t> values;
    std::ostringstream why;
    const size_t stop = parseUnsignedList(text, values);
    // This report's caret line has no line end of its own.
    if (stop != std::string::npos) read_error(why, indent, text, stop, "");
    pcie_rc_ports.assign(ns_sid_high.size(), false);
    pcie_rc_routes.clear();
    std::set<uint64_t> absent;
    for (uint64_t p : values) {
        // An index naming no port is only remembered, to tell a repeat of it.
        if (p >= pcie_rc_ports.size()) {
            if (!absent.insert(p).second) why << indent << "Port index " << p << " appeared twice in list\n";
            continue;
        }
        if (pcie_rc_ports[p]) {
            why << indent << "Port index " << p << " appeared twice in list\n";
            continue;
        }
        pcie_rc_ports[p] = true;
        const uint32_t v = ns_sid_high[p];
        if (v & 0xFFFF) {
            why << indent << "ns_sid_high for port index " << p << " is not aligned to 2**16:\n"
                << indent << "     " << hex8(v) << "\n"
                << indent << "Each PCIe Root Complex should capture 2**16 of the StreamID space, and\n"
                << indent << "should have a unique ns_sid_high so that PRI Responses and ATC Invalidates\n"
                << indent << "can be uniquely routed to the correct PCIe Root Complex.\n";
            continue;
        }
        for (const auto& earlier : pcie_rc_routes)
            if (earlier.first == v)
                why << indent << "ns_sid_high for port index " << p << " is not unique:\n"
                    << indent << "     " << hex8(v) << "-" << hex8(v + 0xFFFF) << "\n"
                    << indent << "intersects StreamID range captured by port " << earlier.second << ":\n"
                    << indent << "     " << hex8(earlier.first) << "-" << hex8(earlier.first + 0xFFFF) << "\n"
                    << indent << "Each PCIe Root Complex should capture 2**16 unique slice of the\n"
                    << indent << "StreamID space.\n";
        pcie_rc_routes.push_back({v, unsigned(p)});
    }
    if (why.str().empty()) return true;
    messages += indent + "Failed to parse parameter list_of_pcie_rc correctly.\n" + why.str();
    messages += indent + "The list_of_pcie_rc should be a comma-separated list of port indexes\n" + indent +
                "that correspond to the ATS connection of a PCIe Root Complex.\n" + indent +
                "Note that PCIe-RCs also use one or more TBUs that should appear in\n" + indent +
                "the list_of_pcie_mode parameter.\n";
    return false;
}

int sid_high_t::route(uint32_t stream_id) const {
    for (const auto& r : pcie_rc_routes)
        if (r.first == (stream_id & 0xFFFF0000u)) return int(r.second);
    return -1;
}

bool sid_high_t::widenStreamID(unsigned tbu, bool non_secure, uint32_t& stream_id) const {
    const std::vector<uint32_t>& list = high(non_secure);
    if (tbu >= list.size()) return true;
    const uint32_t v = list[tbu], low = v & (0u - v);
    if (v == 0 || stream_id < low) {
        stream_id |= v;
        return true;
    }
    return false;
}

std::string sid_high_t::overlap_text(unsigned tbu, bool non_secure, uint32_t stream_id) const {
    std::ostringstream os;
    os << "TBU" << tbu << " received a StreamID 0x" << std::hex << stream_id << " but it overlaps "
       << "the bitwise-OR-value 0x" << high(non_secure)[tbu] << std::dec << "\n"
       << "that was parsed from parameter " << list_name(non_secure) << ".\n"
       << "This suggests that either the upstream systems is using unexpected StreamIDs or\n"
       << "the parameter was misconfigured.\n";
    return os.str();
}

} // namespace TLU170
