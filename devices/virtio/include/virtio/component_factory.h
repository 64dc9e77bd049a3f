// The factories of the modern virtio components: a transport component with its device inside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "virtio/modern.h"
#include "vrtapi/huve_types.h"

namespace mfw_virtio {

// A transport component made with a device of one type. The type's record is built from the
// device's class object at the first factory of the pair and shared by every later one; create
// builds the transport, which makes its device.
template <class Transport, class Device>
class VirtioComponentFactory : public mfw::QZSComponentFactory {
public:
    // An empty description is made from the device's and the transport's names.
    VirtioComponentFactory(const char* description, const char* version, gen::InstantiateFunction create)
        : create_(create) {
        const TypeRecord& r = typeRecord(description, version);
        type_ = r.target.targetName;
        addSubcomponent(r.record, "");
    }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return create_(name.c_str(), context, params);
    }
    const std::string& typeName() const { return type_; }

private:
    struct TypeRecord {
        vrtapi::HUVETargetInfo_t target;
        std::vector<vrtapi::HUVEParameterInfo_t> parameters;
        mfw::SubcomponentInfo record;
    };
    // Never freed: records handed out stay valid for the process.
    static const TypeRecord& typeRecord(const char* description, const char* version) {
        static const TypeRecord* built = buildTypeRecord(description, version);
        return *built;
    }
    static const TypeRecord* buildTypeRecord(const char* description, const char* version) {
        const VirtioDeviceClass& c = deviceClassOf<Device>();
        auto* r = new TypeRecord;
        uint32_t count = 0;
        for (const ParameterArray& a : c.parameterTables) count += a.count;
        r->parameters.reserve(count + 1);
        for (const ParameterArray& a : c.parameterTables) {
            for (uint32_t i = 0; i < a.count; ++i) {
                r->parameters.push_back(a.records[i]);
                r->parameters.back().id = static_cast<uint32_t>(r->parameters.size() - 1);
            }
        }
        // The end record every parameter list carries past its count.
        r->parameters.emplace_back(0u, "", vrtapi::HUVE_PARAM_BOOL, "", 1u, 0, -1, 0, "0");
        const std::string device = deviceTypeName(c.deviceId, "Virtio");
        const std::string type = device + Transport::kShortName;
        const std::string text = description && description[0]
                                     ? std::string(description)
                                     : device + " device over " + Transport::kShortName + " transport";
        r->target = vrtapi::HUVETargetInfo_t(0, type.c_str(), "", version, text.c_str(), "Target", count, false, 0,
                                             "", 0, "");
        r->record.targetInfo = &r->target;
        r->record.parameterCount = count;
        r->record.parameterInfos = r->parameters.data();
        return r;
    }

    std::string type_;
    gen::InstantiateFunction create_;
};

class VirtioNet;
class EntropyDevice;

// The network device's factory: the host bridge's entries follow under "hostbridge".
template <class Transport>
class VirtioNetFactory : public VirtioComponentFactory<Transport, VirtioNet> {
public:
    using VirtioComponentFactory<Transport, VirtioNet>::VirtioComponentFactory;
};

// The entropy device's factory: nothing added.
template <class Transport>
class EntropyDeviceFactory : public VirtioComponentFactory<Transport, EntropyDevice> {
public:
    using VirtioComponentFactory<Transport, EntropyDevice>::VirtioComponentFactory;
};

} // namespace mfw_virtio
