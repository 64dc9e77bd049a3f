// Per-port StreamID high bits and the PCIe root-complex ports: which value each TBU ORs into
// the StreamIDs it passes on, and to which root complex a message for a StreamID goes back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TLU170 {

class sid_high_t {
public:
    // One list, one value per port (missing entries 0). A rejected list keeps the values read
    // (their low 32 bits); the reasons go to `messages`, each line after the first indented
    // under `instance`. True when the list was accepted.
    bool parse_sid_high_list(bool non_secure, const std::string& text, std::string& messages,
                             const std::string& instance, unsigned ports, unsigned width);
    // The root-complex ports and their 2^16 StreamID slices (after the Non-secure list).
    bool parse_list_of_pcie_rc(const std::string& text, std::string& messages, const std::string& instance);

    bool is_pcie_rc_port(unsigned n) const { return n < pcie_rc_ports.size() && pcie_rc_ports[n]; }
    // The root-complex port whose slice holds `stream_id`, or -1.
    int route(uint32_t stream_id) const;
    // The StreamID a TBU passes on; false when it reaches into the port's high bits.
    bool widenStreamID(unsigned tbu, bool non_secure, uint32_t& stream_id) const;
    // The text that explains a StreamID left unwidened.
    std::string overlap_text(unsigned tbu, bool non_secure, uint32_t stream_id) const;

    const std::vector<uint32_t>& high(bool non_secure) const { return non_secure ? ns_sid_high : s_sid_high; }
    const std::vector<std::pair<uint32_t, unsigned>>& routes() const { return pcie_rc_routes; }

private:
    std::vector<uint32_t> ns_sid_high, s_sid_high;
    std::vector<std::pair<uint32_t, unsigned>> pcie_rc_routes;  // (ns_sid_high, port), in list order
    std::vector<bool> pcie_rc_ports;
};

} // namespace TLU170
