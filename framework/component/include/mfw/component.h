// Components: nodes of one tree with published ports, children and debug interfaces.
#pragma once

#include "mfw/control_protocol.h"
#include "mfw/mt_domain.h"
#include "mfw/node.h"
#include "mfw/port.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vrtapi { class CAInterface; }

namespace mfw {

class SimulationContext;

// "name[index]".
std::string indexedPortName(const std::string& name, unsigned int index);
// The index that `port` spells as indexedPortName(array, i) does (decimal, no leading zeros)
// with i below count, else -1.
long indexedPortIndex(const std::string& port, const char* array, std::size_t count);

// A component's published ports by name. Building a board publishes and looks up tens of
// thousands of ports and lists none: names and ports are kept in one open-addressed table
// with the names in one block, instead of a tree node and a string each. The name-ordered map
// a listing reads is made by the first listing and kept in step from then on, so a listing
// sees what it always did, and an iteration over it survives later publishing.
class PortTable {
public:
    PortTable() = default;
    ~PortTable();
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // False, changing nothing, when the name is taken.
    bool insert(std::string_view name, Port* port);
    Port* find(std::string_view name) const;
    // Takes the name out; its port, or null when it was not published.
    Port* erase(std::string_view name);
    // Takes out the first name, in name order, that `port` is published under.
    bool eraseFirstOf(const Port* port);
    std::size_t size() const { return live_; }
    // Every name with its port, in name order.
    const std::map<std::string, Port*>& listing() const;

private:
    struct Slot {
        Port* port;      // null: free (offset 0) or a removed name (offset kRemoved)
        uint32_t hash;
        uint32_t offset; // of the name in names_
        uint32_t length;
    };
    static constexpr uint32_t kRemoved = ~uint32_t(0);
    static uint32_t hashOf(std::string_view name);
    std::string_view nameAt(const Slot& s) const { return std::string_view(names_ + s.offset, s.length); }
    // The slot holding the name, or null.
    Slot* slotOf(std::string_view name, uint32_t hash) const;
    void removeAt(Slot& s);
    // Room for one more name, the names block compacted.
    void grow(std::size_t nameBytes);

    Slot* slots_ = nullptr;
    uint32_t mask_ = 0;  // slot count - 1
    uint32_t live_ = 0;
    uint32_t used_ = 0;  // live and removed slots
    char* names_ = nullptr;
    uint32_t nameBytes_ = 0;
    uint32_t nameRoom_ = 0;
    mutable std::unique_ptr<std::map<std::string, Port*>> listing_;
};

class ComponentBase : public MTDomainBase, public Node {
public:
    ~ComponentBase() override = default;
    std::string getTypeName() const override;
    // The published port, or the null port after a diagnostic on standard output.
    virtual Port& findPort(const std::string& name) = 0;
    virtual Port& findPortArrayElement(const std::string& name, int index) = 0;
    // The published port or null, silently.
    virtual Port* lookupPort(const std::string& name) = 0;
    virtual Port* lookupPortArrayElement(const std::string& name, int index) = 0;
    // The name of something made inside the component: its name, ":" and the suffix.
    std::string makeScopedName(const std::string& suffix) const { return getHierarchicalName() + ":" + suffix; }
};

// Concrete base of generated components, the engine and the exported subsystem.
class ComponentWithPorts : public NodeImplWithBase<ComponentBase> {
public:
    using HUVEMap = std::map<std::string, vrtapi::CAInterface*>;

    explicit ComponentWithPorts(const std::string& name);
    // Deletes the children in the order they were added.
    ~ComponentWithPorts() override;
    ComponentWithPorts(const ComponentWithPorts&) = delete;
    ComponentWithPorts& operator=(const ComponentWithPorts&) = delete;

    Port& findPort(const std::string& name) override;
    Port& findPortArrayElement(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPortArrayElement(const std::string& name, int index) override;

    virtual void childAdded(ComponentBase* child);
    virtual void childRemoved(ComponentBase* child);
    virtual void populateChildHUVEMaps(HUVEMap& map, const std::string& prefix);
    virtual void populateHUVEMap(HUVEMap& map, const std::string& prefix);

    // The component owns its children. A child already present is not added again.
    void addChild(ComponentBase* child);
    void removeChild(ComponentBase* child);
    const std::list<ComponentBase*>& getChildren() const { return children; }

    bool publishPeerPort(const std::string& name, Port* port);
    bool publishSlavePort(const std::string& name, Port* port) { return publishPeerPort(name, port); }
    bool publishMasterPort(const std::string& name, Port* port) { return publishPeerPort(name, port); }
    bool publishPort(const std::string& name, Port* port) { return publishPeerPort(name, port); }
    bool publishPortArrayElement(const std::string& name, Port* port, unsigned int index);
    bool publishSlavePortArrayElement(const std::string& name, Port* port, unsigned int index) {
        return publishPortArrayElement(name, port, index);
    }
    bool publishMasterPortArrayElement(const std::string& name, Port* port, unsigned int index) {
        return publishPortArrayElement(name, port, index);
    }
    Port* unpublishPort(const std::string& name);
    bool unpublishPortInstance(Port* port);
    void unpublishPortArray(const std::string& name, unsigned int count);
    const std::map<std::string, Port*>& getPublishedPorts() const {
        const_cast<ComponentWithPorts*>(this)->publishDeferredPorts();
        return publishedPorts.listing();
    }

    void addHUVEInterface(const std::string& subName, vrtapi::CAInterface* iface);
    vrtapi::CAInterface* removeHUVEInterface(const std::string& subName);

protected:
    // As Component's: ports made on first look-up are all published here first.
    virtual void publishDeferredPorts() {}

    PortTable publishedPorts;
    HUVEMap huveInterfaces;
    std::list<ComponentBase*> children;
};

// Base of hand-written framework components: a control port joined to the
// children, per-severity message streams and a port map for diagnostics.
class Component : public NodeImplWithBase<ComponentBase> {
public:
    using HUVEMap = std::map<std::string, vrtapi::CAInterface*>;

    // The name may be scoped ("owner:name"): the name is the part after the last ':'.
    Component(const std::string& name, SimulationContext* context);
    ~Component() override;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    std::string getHierarchicalName() const override { return instancePath_; }
    Port& findPort(const std::string& name) override;
    Port& findPortArrayElement(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPortArrayElement(const std::string& name, int index) override;
    virtual void populateHUVEMap(HUVEMap& map, const std::string& prefix);
    // The handler a component with a debug interface binds to its "populateHUVEMap" behaviour.
    void listHUVEInterfaces(HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); }

    void addChild(ComponentBase* child);
    void removeChild(ComponentBase* child);
    const std::list<ComponentBase*>& getChildren() const { return children_; }

    bool publishPeerPort(const std::string& name, Port* port);
    bool publishSlavePort(const std::string& name, Port* port) { return publishPeerPort(name, port); }
    bool publishMasterPort(const std::string& name, Port* port) { return publishPeerPort(name, port); }
    bool publishPeerPortIndexed(const std::string& name, unsigned int index, Port* port);
    Port* unpublishPort(const std::string& name);
    bool unpublishPortInstance(Port* port);
    void unpublishPortArray(const std::string& name, unsigned int count);
    const std::map<std::string, Port*>& getPublishedPorts() const {
        const_cast<Component*>(this)->publishDeferredPorts();
        return publishedPorts_.listing();
    }

    void addHUVEInterface(const std::string& subName, vrtapi::CAInterface* iface);
    vrtapi::CAInterface* removeHUVEInterface(const std::string& subName);

    // Sent up through "message" when something receives it, else printed.
    void message(const std::string& text, int severity);
    void printMessage(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Streams whose flushed text becomes a message of their severity.
    std::ostream& fatal() { return stream(-2); }
    std::ostream& error() { return stream(-1); }
    std::ostream& warning() { return stream(0); }
    std::ostream& info() { return stream(1); }
    std::ostream& debug() { return stream(2); }
    std::ostream& stream(int severity);

    SimulationContext* getSimulationContext() const { return context_; }
    MFWControlProtocol& controlPort() { return control_; }
    // The port the children's "$control" ports hang from; the component's own control port is
    // connected to it from the start.
    MFWControlProtocol& controlMasterPort() { return controlMaster_; }

    class stream_t;
    struct internal_t;

protected:
    // A component that makes some of its ports on first look-up (overriding lookupPort)
    // publishes every one of them here, before anything lists or unpublishes by name.
    virtual void publishDeferredPorts() {}

private:
    std::unique_ptr<stream_t> streams_[5];
    std::string instancePath_;
    SimulationContext* context_;
    std::list<ComponentBase*> children_;
    MFWControlProtocol control_;
    MFWControlProtocol controlMaster_;
    PortTable publishedPorts_;
    HUVEMap huveInterfaces_;
    std::unique_ptr<internal_t> internal_;
};

// Name of the port-map behaviour of "$extra_control_port".
const char* portMapBehaviourName();

// Writes the published ports of `component` (through its "$extra_control_port").
void dbgPrintPortsOn(ComponentBase& component, std::ostream& os);

} // namespace mfw
