// A factory of the platform that stands for one component type of the outside core-model
// library: its description entries are copies of the library's, and instantiate goes to it.
#pragma once

#include <cstdint>
#include <string>

#include "mfw/core_model_interface.h"
#include "mfw/factory.h"

namespace mfw {

class ShimFactory : public BasicComponentFactory {
public:
    // Takes ownership of `core` (released when the shim goes); the count starts at 1.
    explicit ShimFactory(CoreModelFactory* core);
    ~ShimFactory() override;
    ShimFactory(const ShimFactory&) = delete;
    ShimFactory& operator=(const ShimFactory&) = delete;

    void addReference() { ++references_; }
    // Deletes the shim when the last reference goes.
    void release() override;
    // Throws std::runtime_error with the library's text, or "Couldn't instantiate VKModel core
    // from DLL.\n" when it answered success without a component.
    ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params& params) override;

    int32_t referenceCount() const { return references_; }

private:
    int32_t references_ = 1;
    CoreModelFactory* core_;
};

} // namespace mfw
