#include "mfw/port_set.h"

#include "vrtapi/ca_interface_registry.h"

#include <string>

namespace functiontrace {

CAGlobalIndentationData* obtainGlobalIndentation(vrtapi::CAInterface* iface) {
    if (!iface) return nullptr;
    if (auto* found = static_cast<CAGlobalIndentationData*>(iface->ObtainInterface(CAGlobalIndentationData::IFNAME(), 0, nullptr)))
        return found;
    auto* registry = static_cast<vrtapi::CAInterfaceRegistryIF*>(
        iface->ObtainInterface(vrtapi::CAInterfaceRegistryIF::IFNAME(), vrtapi::CAInterfaceRegistryIF::IFREVISION(), nullptr));
    if (!registry) return nullptr;
    // Lives as long as this module; other modules find it through the registry.
    static CAGlobalIndentationData data;
    registry->registerInterface(CAGlobalIndentationData::IFNAME(), 0, &data);
    return &data;
}

} // namespace functiontrace

namespace mfw {

std::ostream& printPortSet(std::ostream& os, const PortSet& set) {
    // Composed apart from the stream: its base and flags are the caller's, the numbers decimal.
    std::string text;
    bool high = false;
    for (std::size_t p = 32; p < set.size() && !high; ++p) high = set.test(p);
    if (!high) {
        text = "0b";
        for (int bit = 31; bit >= 0; --bit) {
            text += set.test(static_cast<std::size_t>(bit)) ? '1' : '0';
            if (bit % 8 == 0 && bit != 0) text += '_';
        }
        return os << text;
    }
    for (std::size_t p = 0; p < set.size(); ++p) {
        if (!set.test(p)) continue;
        std::size_t q = p;
        while (q + 1 < set.size() && set.test(q + 1)) ++q;
        if (!text.empty()) text += ',';
        text += std::to_string(p);
        if (q != p) text += '-' + std::to_string(q);
        p = q;
    }
    return os << text;
}

} // namespace mfw
