// A composition whose life-cycle behaviours pass each step on to its children, in child order,
// skipping a child whose control port does not answer it.
#pragma once

#include <cstdint>
#include <string>

#include "gen/component_shell.h"

namespace compositions {

class ForwardingComposition : public gen::ComponentShell {
public:
    using gen::ComponentShell::ComponentShell;

    void forwardInitToChildren() { forwardInit(); }
    void forwardInterconnectToChildren() { forwardInterconnect(); }
    void forwardResetToChildren(int32_t level) { forwardReset(level); }
    void forwardLoadApplicationFileToChildren(const std::string& file) { forwardLoadApplicationFile(file); }
    void forwardDisconnectToChildren() { forwardDisconnect(); }
    void forwardTerminateToChildren() { forwardTerminate(); }
    void forwardStepToChildren() { forwardStep(); }
    // The component's own serialization (the base's, which saves nothing and says so).
    void forwardSerializeState(const char* name, cp::SerializationInterface* s) { serialize(name, s); }

protected:
    void initCode() override { forwardInitToChildren(); }
    void interconnectCode() override { forwardInterconnectToChildren(); }
    void resetCode(int level) override { forwardResetToChildren(level); }
    void loadApplicationFileCode(const std::string& file) override { forwardLoadApplicationFileToChildren(file); }
    void disconnectCode() override { forwardDisconnectToChildren(); }
    void terminateCode() override { forwardTerminateToChildren(); }
    void stepCode() override { forwardStepToChildren(); }
    void serializeStateCode(const char* name, cp::SerializationInterface* s) override { forwardSerializeState(name, s); }
};

} // namespace compositions
