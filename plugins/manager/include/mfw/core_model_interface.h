// What the platform and an outside core-model library share: the two entry points found by
// name and the library's factory object. Both sides build against this header with the same
// compiler; the factory's operations stay in this order.
#pragma once

#include <cstdint>
#include <string>

#include "mfw/factory.h"
#include "mfw/parameters.h"

namespace mfw {

class ComponentBase;
class SimulationContext;

// One component type of the library (cores, interrupt controllers, cross-trigger, clusters).
class CoreModelFactory {
public:
    // Kept for the library's own use; the platform never calls it.
    virtual void reserved() = 0;
    // Called once by the holder; the object is not touched afterwards.
    virtual void release() = 0;
    virtual uint32_t getEntryCount() = 0;
    // Laid out like the platform's own description entry. Records stay valid for the process.
    virtual const SubcomponentInfo* getEntry(uint32_t index) = 0;
    // 0 with *component set (or null) on success; otherwise `error` says why.
    virtual uint32_t instantiate(ComponentBase** component, const std::string& instanceName,
                                 SimulationContext* context, const Params& params, std::string& error) = 0;

protected:
    ~CoreModelFactory() = default;
};

} // namespace mfw

// Entry points of the library, looked up with dlsym.
extern "C" {
using GetVKModelVersionFn = void (*)(uint32_t* major, uint32_t* minor, uint32_t* patch);
using MakeCpuFactoryFn = uint32_t (*)(const char* coreType, mfw::CoreModelFactory** factory, std::string& error);
}

namespace mfw {
constexpr const char* kCoreModelLibraryName = "libqevvkmodel.so";
constexpr const char* kGetVKModelVersionSymbol = "getVKModelVersion";
constexpr const char* kMakeCpuFactorySymbol = "makeCpuFactory";
constexpr uint32_t kVKModelMajor = 0, kVKModelMinor = 11, kVKModelPatch = 34;
} // namespace mfw
