// The simulation's directory of traced components ("SystemTraceInterface1"),
// handed to every plugin instance.
#pragma once

#include <cstdint>

#include "rzo/trace_interface.h"
#include "vrtapi/ca_interface.h"

namespace RZO {
namespace v1 {

class SystemTraceInterface : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "SystemTraceInterface1"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~SystemTraceInterface() override = default;
    virtual uint32_t getComponentCount() = 0;
    // Path of the component at a position in name order; null outside 0..count-1.
    virtual const char* getComponentPath(uint32_t index) = 0;
    // The name the trace plugins use for it.
    const char* componentPath(uint32_t index) { return getComponentPath(index); }
    virtual ComponentTraceInterface* getComponentTrace(uint32_t index) = 0;
    // Exactly that path, or null (also for a null path).
    virtual ComponentTraceInterface* findComponentTrace(const char* path) = 0;
};

} // namespace v1
} // namespace RZO
