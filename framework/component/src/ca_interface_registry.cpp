#include "vrtapi/ca_interface_registry.h"

#include <cstdio>
#include <string_view>
#include <tuple>
#include <utility>

namespace vrtapi {

CAInterfaceRegistry::CAInterfaceRegistry(const std::string& name, bool alsoAsRegistry) : name_(name) {
    registerInterface("vrtapi.CAInterface", 0, this);
    if (alsoAsRegistry) registerInterface(CAInterfaceRegistryIF::IFNAME(), IFREVISION(), this);
}

CAInterfaceRegistry::~CAInterfaceRegistry() = default;

CAInterface* CAInterfaceRegistry::ObtainInterface(const char* name, uint32_t minRev,
                                                  uint32_t* revOut) {
    if (!name || !*name)
        return nullptr;
    auto it = entries_.find(std::string_view(name));
    if (it == entries_.end())
        return nullptr;
    const Entry& e = it->second;
    if (e.revision >= minRev) {
        if (revOut)
            *revOut = e.revision;
        return e.iface;
    }
    if (diagnostics_)
        std::fprintf(stderr,
                     "Error: Newer revision '%u' of interface '%s' requested than available "
                     "(%u).\n       %s",
                     minRev, name, e.revision, hint_ ? hint_ : "");
    return nullptr;
}

void CAInterfaceRegistry::registerInterface(const char* name, uint32_t revision,
                                            CAInterface* iface) {
    if (!iface || !name || !*name)
        return;
    // The key is made only for an insertion.
    const std::string_view key(name);
    auto it = entries_.lower_bound(key);
    if (it == entries_.end() || it->first != key) {
        entries_.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(Entry{revision, iface}));
        return;
    }
    if (revision >= it->second.revision) {
        it->second.revision = revision;
        it->second.iface = iface;
    }
}

void CAInterfaceRegistry::unregisterInterface(const char* name) {
    if (name) {
        auto it = entries_.find(std::string_view(name));
        if (it != entries_.end())
            entries_.erase(it);
    }
}

void CAInterfaceRegistry::enumerateInterfaces(CAInterfaceVisitor* visitor) {
    if (!visitor)
        return;
    for (const auto& kv : entries_)
        visitor->visitInterface(kv.first.c_str(), kv.second.revision);
}

const char* CAInterfaceRegistry::getName() { return name_.c_str(); }

void CAInterfaceRegistry::enableRevisionDiagnostics(const char* hint) {
    diagnostics_ = true;
    hint_ = hint;
}

} // namespace vrtapi
