// Component factories: create instances and describe a type with its descendants.
#pragma once

#include "mfw/component.h"
#include "mfw/parameters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vrtapi {
struct HUVETargetInfo_t;
struct HUVEParameterInfo_t;
} // namespace vrtapi

namespace mfw {

class SimulationContext;

// Description of one instance: empty name for the factory's own type, else
// the dotted path of a descendant. The tables are static; the record owns only its name.
struct SubcomponentInfo {
    const vrtapi::HUVETargetInfo_t* targetInfo = nullptr;
    uint32_t parameterCount = 0;
    const vrtapi::HUVEParameterInfo_t* parameterInfos = nullptr;
    std::string instancePath;
};

class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;
    // Gives the factory back (each factory decides whether that deletes it).
    virtual void release() = 0;
    virtual uint32_t getSubcomponentCount() = 0;
    // The entry at the index, or null when the index is not below the count.
    virtual const SubcomponentInfo* getSubcomponentInfo(uint32_t index) = 0;
    // The first entry whose instance name equals the name exactly, or null.
    virtual const SubcomponentInfo* findSubcomponentInfo(const std::string& name) = 0;
    virtual ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params& params) = 0;
    // The same two lookups under the names the generated factories and components call.
    const SubcomponentInfo* getSubcomponent(uint32_t index) { return getSubcomponentInfo(index); }
    const SubcomponentInfo* findSubcomponent(const std::string& name) { return findSubcomponentInfo(name); }
};

class BasicComponentFactory : public ComponentFactory {
public:
    uint32_t getSubcomponentCount() override { return static_cast<uint32_t>(subcomponents_.size()); }
    const SubcomponentInfo* getSubcomponentInfo(uint32_t index) override;
    const SubcomponentInfo* findSubcomponentInfo(const std::string& name) override;

    // Appends a copy of `info` named `name`.
    void addSubcomponent(const SubcomponentInfo& info, const std::string& name);
    // Copies other's entries under "prefix.<name>"; its own entry under `prefix` when includeSelf.
    void addSubcomponentsOf(ComponentFactory& other, const std::string& prefix, bool includeSelf);

protected:
    std::vector<SubcomponentInfo> subcomponents_;
};

// Reference-counted factory of hand-written components: release() deletes it at the last reference.
class QZSComponentFactory : public BasicComponentFactory {
public:
    void addReference() { ++references_; }
    void release() override {
        if (--references_ == 0) delete this;
    }

private:
    int32_t references_ = 1;
};
// The same base under the name the hand-written components' factories give it.
using FSComponentFactory = QZSComponentFactory;

// A component that owns an inner one and presents it: names, owner, path and
// ports are the inner component's.
class ComponentBaseForwarder : public ComponentBase {
public:
    enum Role { MasterRole = 0, SlaveRole = 1, PeerRole = 2 };

    explicit ComponentBaseForwarder(ComponentBase* target = nullptr) : target_(target) {}
    ~ComponentBaseForwarder() override;
    void setTarget(ComponentBase* target) { target_ = target; } // the previous one is not deleted
    ComponentBase* getTarget() const { return target_; }

    std::string getName() const override;
    std::string getTypeName() const override;
    Node* getParent() const override;
    void setParent(Node* owner) override;
    std::string getHierarchicalName() const override;
    Port& findPort(const std::string& name) override;
    Port& findPortArrayElement(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPortArrayElement(const std::string& name, int index) override;

    // Joins the inner port `name` with an outer port; false for an unknown role.
    bool connectPort(int role, const std::string& name, Port& outer);
    // Element i of the inner array with *outer[i] (pointers: a Port array of a derived class would be misindexed).
    void connectPortArray(int role, const std::string& name, Port* const* outer, unsigned int count);

private:
    ComponentBase* target_;
};

} // namespace mfw
