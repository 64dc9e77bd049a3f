// The run-time parameter table of a hand-written component: answers its debug
// interface's parameter calls and pushes the instantiation values of its
// run-time parameters into the component when it is built.
#pragma once

#include "mfw/exec_protocols.h"
#include "mfw/factory.h"
#include "mfw/parameters.h"

#include "vrtapi/huve_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mfw {

class ComponentWithSchedulerAccess;

class ComponentRuntimeParameters {
public:
    // Descriptions whose text is exactly "null" are hidden (found by name only).
    // `debugPort` is the component's debug-interface port the table's port joins.
    ComponentRuntimeParameters(const SubcomponentInfo& description, const Params& params, HUVEProtocol* debugPort,
                               ComponentWithSchedulerAccess* component);
    virtual ~ComponentRuntimeParameters();

    // False for a name the component does not handle.
    virtual bool getParameter(const std::string& name, int64_t* value) = 0;
    virtual bool setParameter(const std::string& name, int64_t value) = 0;

    // Called once by the owner right after construction.
    void applyParameters();

    vrtapi::HUVEReturn_t GetParameters(unsigned int start, unsigned int desired, unsigned int* actual,
                                       vrtapi::HUVEParameterInfo_t* out);
    vrtapi::HUVEReturn_t GetParameterInfo(const std::string& name, vrtapi::HUVEParameterInfo_t* out);
    vrtapi::HUVEReturn_t GetParameterValues(unsigned int count, unsigned int* actual,
                                            vrtapi::HUVEParameterValue_t* values);
    vrtapi::HUVEReturn_t SetParameters(unsigned int count, vrtapi::HUVEParameterValue_t* values,
                                       vrtapi::HUVEFactoryErrorMessage_t* error);

    const std::vector<vrtapi::HUVEParameterInfo_t>& published() const { return published_; }
    const std::vector<vrtapi::HUVEParameterInfo_t>& hidden() const { return hidden_; }
    HUVEProtocol& port() { return port_; }

private:
    const vrtapi::HUVEParameterInfo_t* findById(uint32_t id) const;
    const vrtapi::HUVEParameterInfo_t* findByName(const std::string& name) const;
    // Converts a debugger's value record and sets it; false on a refused value.
    bool setFromValue(const vrtapi::HUVEParameterInfo_t& info, const vrtapi::HUVEParameterValue_t& value,
                      std::string* why);
    void report(int severity, const std::string& text);

    HUVEProtocol port_;
    ComponentWithSchedulerAccess* component_;
    Params params_;
    std::vector<vrtapi::HUVEParameterInfo_t> published_;
    std::vector<vrtapi::HUVEParameterInfo_t> hidden_;
};

} // namespace mfw
