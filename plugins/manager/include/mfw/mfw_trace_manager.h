// The system trace interface: a name-ordered directory of every traced
// component, built once from the engine's map of component interfaces.
#pragma once

#include <map>
#include <vector>
#include <string>

#include "rzo/system_trace_interface.h"
#include "vrtapi/ca_interface_registry.h"

class MFWTraceManager : public RZO::v1::SystemTraceInterface {
public:
    // Registers itself as "SystemTraceInterface1" in the first component's
    // interface registry when there is one; otherwise answers ObtainInterface itself.
    explicit MFWTraceManager(const std::map<std::string, vrtapi::CAInterface*>& components);
    ~MFWTraceManager() override;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t getComponentCount() override;
    const char* getComponentPath(uint32_t index) override;
    RZO::v1::ComponentTraceInterface* getComponentTrace(uint32_t index) override;
    RZO::v1::ComponentTraceInterface* findComponentTrace(const char* path) override;

    vrtapi::CAInterface* modelTraceInterface() const { return modelTrace_; }

private:
    vrtapi::CAInterface* modelTrace_ = nullptr;
    vrtapi::CAInterface* firstComponent_ = nullptr;
    std::map<std::string, RZO::v1::ComponentTraceInterface*> components_;
    std::vector<std::map<std::string, RZO::v1::ComponentTraceInterface*>::iterator> byIndex_;
    vrtapi::CAInterfaceRegistryIF* registry_ = nullptr;
};
