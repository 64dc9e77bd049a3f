// The factories of the modern virtio components: a transport component with its device inside.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "gen/component_factory.h"
#include "mfw/factory.h"

namespace mfw_virtio {

// A transport component made with a device of one type. The type's own record comes from its
// description; create builds the transport, which makes its device.
template <class Transport, class Device>
class VirtioComponentFactory : public mfw::QZSComponentFactory {
public:
    VirtioComponentFactory(const char* typeName, gen::InstantiateFunction create) : type_(typeName), create_(create) {
        const mfw::SubcomponentInfo* own = gen::ownRecord(typeName);
        if (!own) throw std::logic_error(std::string(typeName) + " has no description");
        addSubcomponent(*own, "");
    }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return create_(name.c_str(), context, params);
    }
    const std::string& typeName() const { return type_; }

protected:
    // The described entries of the type's children (those under a prefix), in their order.
    void addChildEntries() {
        gen::DescribedFactory described(type_.c_str(), nullptr);
        const uint32_t n = described.getSubcomponentCount();
        for (uint32_t i = 0; i < n; ++i) {
            const mfw::SubcomponentInfo* e = described.getSubcomponent(i);
            if (!e->instancePath.empty()) addSubcomponent(*e, e->instancePath);
        }
    }

private:
    std::string type_;
    gen::InstantiateFunction create_;
};

class VirtioNet;
class EntropyDevice;

// The network device's factory: the host bridge's entries follow under "hostbridge".
template <class Transport>
class VirtioNetFactory : public VirtioComponentFactory<Transport, VirtioNet> {
public:
    VirtioNetFactory(const char* typeName, gen::InstantiateFunction create)
        : VirtioComponentFactory<Transport, VirtioNet>(typeName, create) {
        this->addChildEntries();
    }
};

// The entropy device's factory: nothing added.
template <class Transport>
class EntropyDeviceFactory : public VirtioComponentFactory<Transport, EntropyDevice> {
public:
    using VirtioComponentFactory<Transport, EntropyDevice>::VirtioComponentFactory;
};

} // namespace mfw_virtio
