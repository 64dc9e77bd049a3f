#include "mfw/port_set.h"

#include "vrtapi/ca_interface_registry.h"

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
    bool high = false;
    for (std::size_t p = 32; p < set.size() && !high; ++p) high = set.test(p);
    if (!high) {
        os << "0b";
        for (int bit = 31; bit >= 0; --bit) {
            os << (set.test(static_cast<std::size_t>(bit)) ? '1' : '0');
            if (bit % 8 == 0 && bit != 0) os << '_';
        }
        return os;
    }
    bool first = true;
    for (std::size_t p = 0; p < set.size(); ++p) {
        if (!set.test(p)) continue;
        std::size_t q = p;
        while (q + 1 < set.size() && set.test(q + 1)) ++q;
        if (!first) os << ',';
        first = false;
        os << p;
        if (q != p) os << '-' << q;
        p = q;
    }
    return os;
}

} // namespace mfw
