// Diagnostic helpers: a shared function-trace indentation and compact port-set printing.
#pragma once

#include "vrtapi/ca_interface.h"

#include <bitset>
#include <cstdint>
#include <ostream>

namespace functiontrace {

// One indentation depth shared by every module, found by the name
// "FunctionTrace::CAGlobalIndentationData" in the interface registry.
class CAGlobalIndentationData : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "FunctionTrace::CAGlobalIndentationData"; }
    // Found through the registry, never through itself.
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    int32_t level = 0;
};

// The shared object reachable from `iface`, registered there when absent; null
// when `iface` offers no interface registry.
CAGlobalIndentationData* obtainGlobalIndentation(vrtapi::CAInterface* iface);

} // namespace functiontrace

namespace mfw {

using PortSet = std::bitset<256>;

// Ports 0..31 only: "0b" and 32 bits grouped by eight; otherwise runs such as "0-2,5,40".
std::ostream& printPortSet(std::ostream& os, const PortSet& set);

} // namespace mfw
