// A debug interface that only offers a component's trace sources to tools.
#pragma once

#include "mfw/huve_base.h"

#include <string>
#include <vector>

namespace mfw {
class Component;
class EventSourceBase;
class SimulationContext;
} // namespace mfw

namespace qzs {

class HUVETraceStub : public mfw::HUVEBase {
public:
    // Registers itself with the owner as its debug interface (empty sub-name) and makes the
    // owner's lifecycle "populateHUVEMap" publish it.
    HUVETraceStub(mfw::SimulationContext* context, const std::string& typeName, const std::string& instanceName,
                  mfw::Component* owner);
    // Takes the interface back out of the owner's map.
    ~HUVETraceStub() override;

    const char* typeName() const { return typeName_; }
    const char* version() const { return version_; }
    mfw::Component* owner() const { return owner_; }

    // Appends a source to the list tools see through this interface.
    void addTraceSource(mfw::EventSourceBase* source);
    const std::vector<mfw::EventSourceBase*>& traceSources() const { return sources_; }

private:
    mfw::Component* owner_;
    char typeName_[1024] = {};
    char version_[1024] = {};
    std::vector<mfw::EventSourceBase*> sources_;
};

} // namespace qzs
