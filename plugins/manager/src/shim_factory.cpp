// Shim factory: the library's factory behind the platform's factory interface.
#include "mfw/shim_factory.h"

#include <cstring>
#include <stdexcept>

#include "vrtapi/huve_types.h"

namespace mfw {

ShimFactory::ShimFactory(CoreModelFactory* core) : core_(core) {
    if (!core_)
        return;
    // The count is asked again at every step: a library may grow its list while describing.
    for (uint32_t i = 0; i < core_->getEntryCount(); ++i) {
        const SubcomponentInfo* entry = core_->getEntry(i);
        if (!entry)
            continue;
        // Paths come from the target record, not from the entry's own name.
        std::string name;
        if (entry->targetInfo)
            name = vrtapi::getText(entry->targetInfo->instanceName);
        SubcomponentInfo copy;
        copy.targetInfo = entry->targetInfo;
        copy.parameterCount = entry->parameterCount;
        copy.parameterInfos = entry->parameterInfos;
        addSubcomponent(copy, name);
    }
}

ShimFactory::~ShimFactory() {
    if (core_)
        core_->release();
}

void ShimFactory::release() {
    if (references_-- == 1)
        delete this;
}

ComponentBase* ShimFactory::instantiate(const std::string& name, SimulationContext* context, const Params& params) {
    std::string error;
    ComponentBase* component = nullptr;
    if (!core_)
        throw std::runtime_error("Couldn't instantiate VKModel core from DLL.\n");
    const uint32_t status = core_->instantiate(&component, name, context, params, error);
    if (status != 0)
        throw std::runtime_error(error);
    if (!component)
        throw std::runtime_error("Couldn't instantiate VKModel core from DLL.\n");
    return component;
}

} // namespace mfw
