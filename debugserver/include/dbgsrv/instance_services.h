// Debug-server instances as in-process objects: the services an instance offers (resources,
// memory, checkpoints, event sources and streams, properties, host-interface functions) and the
// connection that registers instances by name. The debug server's transport serves clients from
// these objects; components and adapters fill them. Instances are found by name in this
// process's own registry: no object address ever crosses the protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_value.h"
#include "vrtapi/ca_interface.h"

namespace oniv {

using EnumElement = ResourceEnumEntry;

// ---- resources -----------------------------------------------------------------------

struct ResourceDescription;
struct ResourceWriteValue {
    std::vector<uint64_t> data;
    std::string text;
};
using ResourceReadDelegate = std::function<int32_t(const ResourceDescription&, ResourceReadResult&)>;
using ResourceWriteDelegate = std::function<int32_t(const ResourceDescription&, const ResourceWriteValue&)>;

struct ResourceDescription {
    uint64_t rscId = 0;
    std::string group;
    std::string name;
    std::string description;
    std::string type;   // "", "numericSigned", "numericFp", "string", ...
    std::string rwMode; // "", "r", "w"
    uint32_t bitWidth = 0;
    uint64_t subRscId = 0;
    std::vector<EnumElement> enums;
    bool isParameter = false;
    // registers
    uint32_t lsbOffset = 0;
    // parameters
    std::vector<uint64_t> defaultData, min, max;
    std::string defaultString;
    bool initOnly = false;
    ResourceReadDelegate read;
    ResourceWriteDelegate write;
};

struct ResourceGroup {
    std::string name;
    std::string description;
    int64_t startId = -1;
    std::string className;
    std::vector<uint64_t> resources;
};

class OnivInstanceServices {
public:
    // Every resource added afterwards gets these delegates.
    void setDefaultResourceDelegates(ResourceReadDelegate read, ResourceWriteDelegate write) {
        defaultRead_ = std::move(read);
        defaultWrite_ = std::move(write);
    }
    // Opens a group, or continues it when one of that name exists.
    void beginResourceGroup(const std::string& name, const std::string& description, int64_t startId,
                            const std::string& className) {
        for (std::size_t i = 0; i < groups_.size(); ++i)
            if (groups_[i].name == name) {
                current_ = i;
                return;
            }
        groups_.push_back(ResourceGroup{name, description, startId, className, {}});
        current_ = groups_.size() - 1;
    }
    ResourceDescription& addRegister(const std::string& name, uint32_t bitWidth, const std::string& description) {
        return add(name, bitWidth, description, false, "");
    }
    ResourceDescription& addStringRegister(const std::string& name, const std::string& description) {
        return add(name, 0, description, false, "string");
    }
    ResourceDescription& addParameter(const std::string& name, uint32_t bitWidth, const std::string& description) {
        return add(name, bitWidth, description, true, "");
    }
    ResourceDescription& addStringParameter(const std::string& name, const std::string& description) {
        return add(name, 0, description, true, "string");
    }

    const std::vector<ResourceGroup>& groups() const { return groups_; }
    const std::vector<ResourceDescription>& resources() const { return resources_; }
    const ResourceDescription* findResource(const std::string& group, const std::string& name) const {
        for (const auto& r : resources_)
            if (r.group == group && r.name == name) return &r;
        return nullptr;
    }
    // "resource_read" and "resource_write" of one resource.
    int32_t read(uint64_t rscId, ResourceReadResult& result) const {
        if (rscId >= resources_.size()) return E_internal_error;
        const ResourceDescription& r = resources_[rscId];
        return r.read ? r.read(r, result) : static_cast<int32_t>(E_error_reading_resource);
    }
    int32_t write(uint64_t rscId, const ResourceWriteValue& value) const {
        if (rscId >= resources_.size()) return E_internal_error;
        const ResourceDescription& r = resources_[rscId];
        return r.write ? r.write(r, value) : static_cast<int32_t>(E_error_writing_resource);
    }
    // Every delegate refuses from now on (the code behind them is going away).
    void refuseAll() {
        for (auto& r : resources_) {
            r.read = [](const ResourceDescription&, ResourceReadResult&) { return int32_t(E_error_reading_resource); };
            r.write = [](const ResourceDescription&, const ResourceWriteValue&) {
                return int32_t(E_error_writing_resource);
            };
        }
        defaultRead_ = nullptr;
        defaultWrite_ = nullptr;
    }

private:
    ResourceDescription& add(const std::string& name, uint32_t bitWidth, const std::string& description,
                             bool parameter, const char* type) {
        if (groups_.empty()) beginResourceGroup("", "", -1, "");
        ResourceDescription r;
        r.rscId = resources_.size();
        r.group = groups_[current_].name;
        r.name = name;
        r.bitWidth = bitWidth;
        r.description = description;
        r.isParameter = parameter;
        r.type = type;
        r.read = defaultRead_;
        r.write = defaultWrite_;
        groups_[current_].resources.push_back(r.rscId);
        resources_.push_back(std::move(r));
        return resources_.back();
    }

    ResourceReadDelegate defaultRead_;
    ResourceWriteDelegate defaultWrite_;
    std::vector<ResourceGroup> groups_;
    std::size_t current_ = 0;
    std::vector<ResourceDescription> resources_;
};

// ---- memory --------------------------------------------------------------------------

struct MemoryResult {
    std::vector<uint64_t> data;
    std::vector<uint64_t> errors; // (address, code) pairs of units not transferred
};
using MemoryReadDelegate =
    std::function<int32_t(uint64_t spaceId, uint64_t address, uint32_t byteWidth, uint64_t count, MemoryResult&)>;
using MemoryWriteDelegate = std::function<int32_t(uint64_t spaceId, uint64_t address, uint32_t byteWidth,
                                                  uint64_t count, const std::vector<uint64_t>& data, MemoryResult&)>;

struct MemorySpaceDescription {
    uint64_t id = 0;
    std::string name;
    std::string description;
    uint64_t minAddr = 0;
    uint64_t maxAddr = 0;
    std::string endianness = "none";
    MemoryReadDelegate read;
    MemoryWriteDelegate write;
};

namespace r0master {

class OnivInstanceMemory {
public:
    void setDefaultDelegates(MemoryReadDelegate read, MemoryWriteDelegate write) {
        defaultRead_ = std::move(read);
        defaultWrite_ = std::move(write);
    }
    // Spaces are numbered 0, 1, 2, ... in the order they are added.
    MemorySpaceDescription& addMemorySpace(const std::string& name) {
        MemorySpaceDescription s;
        s.id = spaces_.size();
        s.name = name;
        s.read = defaultRead_;
        s.write = defaultWrite_;
        spaces_.push_back(std::move(s));
        return spaces_.back();
    }
    const std::vector<MemorySpaceDescription>& spaces() const { return spaces_; }
    int32_t read(uint64_t space, uint64_t address, uint32_t byteWidth, uint64_t count, MemoryResult& r) const {
        if (space >= spaces_.size() || !spaces_[space].read) return E_internal_error;
        return spaces_[space].read(space, address, byteWidth, count, r);
    }
    int32_t write(uint64_t space, uint64_t address, uint32_t byteWidth, uint64_t count,
                  const std::vector<uint64_t>& data, MemoryResult& r) const {
        if (space >= spaces_.size() || !spaces_[space].write) return E_internal_error;
        return spaces_[space].write(space, address, byteWidth, count, data, r);
    }
    void refuseAll() {
        for (auto& s : spaces_) {
            s.read = nullptr;
            s.write = nullptr;
        }
        defaultRead_ = nullptr;
        defaultWrite_ = nullptr;
    }

private:
    MemoryReadDelegate defaultRead_;
    MemoryWriteDelegate defaultWrite_;
    std::vector<MemorySpaceDescription> spaces_;
};

using CheckpointDelegate = std::function<int32_t(const std::string& directory)>;

class OnivInstanceCheckpoint {
public:
    void setCheckpointSaveDelegate(CheckpointDelegate d) { save_ = std::move(d); }
    void setCheckpointRestoreDelegate(CheckpointDelegate d) { restore_ = std::move(d); }
    bool hasDelegates() const { return save_ || restore_; }
    int32_t save(const std::string& dir) const { return save_ ? save_(dir) : int32_t(E_error_saving_checkpoint); }
    int32_t restore(const std::string& dir) const {
        return restore_ ? restore_(dir) : int32_t(E_error_restoring_checkpoint);
    }
    void refuseAll() {
        save_ = nullptr;
        restore_ = nullptr;
    }

private:
    CheckpointDelegate save_, restore_;
};

} // namespace r0master

// ---- events --------------------------------------------------------------------------

struct EventFieldInfo {
    std::string name;
    std::string type; // "uint", "int", "bool", "float", "string"
    uint32_t size = 0;
    std::string description;
    std::vector<EnumElement> enums;
};

struct EventSourceInfo {
    std::string name;
    std::string description;
    std::vector<EventFieldInfo> fields;

    EventFieldInfo& addField(const std::string& fieldName, const std::string& type, uint32_t size,
                             const std::string& text) {
        fields.push_back(EventFieldInfo{fieldName, type, size, text, {}});
        return fields.back();
    }
    // Appends to the last field added.
    void addEnumElement(const OnivValue& value, const std::string& symbol, const std::string& text) {
        if (fields.empty())
            throw r0master::OnivErrorExceptionString(E_internal_error,
                                                     "EventSourceInfo has no fields to add an enum element to.");
        fields.back().enums.push_back(EnumElement{value, symbol, text});
    }
};

// One event as a stream sends it.
struct Event {
    uint64_t time = 0;
    uint64_t pc = ~uint64_t(0);
    std::vector<std::pair<std::string, OnivValue>> values;
};

namespace r0master {

// The base of event streams: enabled flag, the value condition's field and value, and the
// building and sending of events (to the sink the debug server installs).
class EventStream {
public:
    using Sink = std::function<void(const Event&)>;
    virtual ~EventStream() = default;
    virtual int32_t enable() {
        enabled_ = true;
        return E_ok;
    }
    virtual int32_t disable() {
        enabled_ = false;
        return E_ok;
    }
    bool isEnabled() const { return enabled_; }
    void setSink(Sink sink) { sink_ = std::move(sink); }
    // Events whose condition value is not `value` are not sent (no field: every event is sent).
    void setValueCondition(const std::string& field, uint64_t value) {
        conditionField_ = field;
        conditionValue_ = value;
    }
    const std::string& conditionField() const { return conditionField_; }
    void setConditionTestValue(uint64_t v) {
        tested_ = v;
        testedSet_ = true;
    }
    uint64_t sentCount() const { return sent_; }

    void emitEventBegin(uint64_t time, uint64_t pc) {
        event_ = Event{time, pc, {}};
        testedSet_ = false;
    }
    void addValue(const std::string& name, const OnivValue& v) { event_.values.emplace_back(name, v); }
    void emitEventEnd(bool send) {
        if (!send) return;
        if (!conditionField_.empty() && (!testedSet_ || tested_ != conditionValue_)) return;
        ++sent_;
        if (sink_) sink_(event_);
    }

protected:
    void setEnabled(bool on) { enabled_ = on; }

private:
    bool enabled_ = false;
    Sink sink_;
    std::string conditionField_;
    uint64_t conditionValue_ = 0;
    uint64_t tested_ = 0;
    bool testedSet_ = false;
    uint64_t sent_ = 0;
    Event event_;
};

using StreamCreationDelegate = std::function<int32_t(std::unique_ptr<EventStream>& stream,
                                                     const EventSourceInfo& source,
                                                     const std::vector<std::string>& fields)>;

class OnivInstanceEvent {
public:
    ~OnivInstanceEvent() { streams_.clear(); } // streams go before the sources they subscribe to
    void setStreamCreationDelegate(StreamCreationDelegate d) { create_ = std::move(d); }
    EventSourceInfo& addEventSource(const std::string& name) {
        sources_.push_back(std::unique_ptr<EventSourceInfo>(new EventSourceInfo{name, "", {}}));
        return *sources_.back();
    }
    // "event_getEventSource": null when no source of that name is published.
    const EventSourceInfo* findEventSource(const std::string& name) const {
        for (const auto& s : sources_)
            if (s->name == name) return s.get();
        return nullptr;
    }
    const std::vector<std::unique_ptr<EventSourceInfo>>& sources() const { return sources_; }
    // "eventStream_create": the new stream's id, or the delegate's error code.
    int32_t createStream(const std::string& sourceName, const std::vector<std::string>& fields, uint64_t& streamId) {
        const EventSourceInfo* source = findEventSource(sourceName);
        if (!source) return E_unknown_event_source;
        if (!create_) return E_error_creating_event_stream;
        std::unique_ptr<EventStream> stream;
        const int32_t status = create_(stream, *source, fields);
        if (status != E_ok) return status;
        if (!stream) return E_error_creating_event_stream;
        streamId = nextId_++;
        streams_[streamId] = std::move(stream);
        return E_ok;
    }
    EventStream* stream(uint64_t id) const {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }
    void destroyStream(uint64_t id) { streams_.erase(id); }
    void refuseAll() {
        streams_.clear();
        create_ = nullptr;
    }

private:
    StreamCreationDelegate create_;
    std::vector<std::unique_ptr<EventSourceInfo>> sources_;
    std::map<uint64_t, std::unique_ptr<EventStream>> streams_;
    uint64_t nextId_ = 1;
};

class OnivConnection;

// One registered instance. Destroying it unregisters it.
class OnivInstance {
public:
    enum Flags : uint32_t { UniqueName = 1, RaiseOnFailure = 2 };
    using Properties = std::map<std::string, OnivValue>;

    OnivInstance(OnivConnection* connection, const std::string& name, uint32_t flags);
    ~OnivInstance();
    OnivInstance(const OnivInstance&) = delete;
    OnivInstance& operator=(const OnivInstance&) = delete;

    const std::string& getName() const { return name_; }
    uint64_t getId() const { return id_; }
    bool isRegistered() const { return id_ != 0; }
    Properties& properties() { return properties_; }
    OnivInstanceServices& getServices() { return services_; }
    OnivInstanceMemory& memory() { return memory_; }
    OnivInstanceCheckpoint& checkpoint() { return checkpoint_; }
    OnivInstanceEvent& events() { return events_; }
    // Outgoing calls: through the throwing caller, or the one that returns the code.
    OnivRequestChannel& requestChannel() { return channel_; }
    OnivCaller& caller() { return caller_; }
    OnivCaller& quietCaller() { return quietCaller_; }

    // "instance_getCppInterface" + suffix, for callers in this process only; false when taken.
    bool addCppInterfaceFunction(const std::string& suffix, vrtapi::CAInterface* iface, const std::string& text) {
        return cppInterfaces_.emplace(suffix, std::make_pair(iface, text)).second;
    }
    vrtapi::CAInterface* cppInterface(const std::string& suffix) const {
        auto it = cppInterfaces_.find(suffix);
        return it == cppInterfaces_.end() ? nullptr : it->second.first;
    }
    void removeCppInterfaceFunction(const std::string& suffix) { cppInterfaces_.erase(suffix); }
    // Every delegate refuses and every stream ends: the code behind them is going away.
    void refuseDelegates() {
        services_.refuseAll();
        memory_.refuseAll();
        checkpoint_.refuseAll();
        events_.refuseAll();
    }

private:
    OnivConnection* connection_;
    std::string name_;
    uint64_t id_ = 0;
    Properties properties_;
    OnivInstanceServices services_;
    OnivInstanceMemory memory_;
    OnivInstanceCheckpoint checkpoint_;
    OnivInstanceEvent events_;
    std::map<std::string, std::pair<vrtapi::CAInterface*, std::string>> cppInterfaces_;
    OnivRequestChannel channel_;
    OnivCaller caller_{&channel_, true};
    OnivCaller quietCaller_{&channel_, false};
};

// The debug server's connection ("mfw.CAOnivInterface"): the process's registry of instances by
// name. Instance 0 is the global instance.
class OnivConnection : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "mfw.CAOnivInterface"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (!name || minRev > 0) return nullptr;
        const std::string n(name);
        if (n != IFNAME() && n != "vrtapi.CAInterface") return nullptr;
        if (revOut) *revOut = 0;
        return this;
    }

    // 0 when the name is taken (or empty); `unique` appends "_1", "_2", ... instead.
    uint64_t registerInstance(OnivInstance* instance, std::string& name, bool unique) {
        if (name.empty()) return 0;
        if (byName_.count(name)) {
            if (!unique) return 0;
            const std::string base = name;
            for (unsigned k = 1; byName_.count(name); ++k) name = base + "_" + std::to_string(k);
        }
        const uint64_t id = nextId_++;
        byName_[name] = id;
        byId_[id] = instance;
        return id;
    }
    void unregisterInstance(uint64_t id) {
        auto it = byId_.find(id);
        if (it == byId_.end()) return;
        byName_.erase(it->second->getName());
        byId_.erase(it);
    }
    // "instanceRegistry_getList": (instId, instName) of the names that begin with the prefix.
    std::vector<std::pair<uint64_t, std::string>> listInstances(const std::string& prefix) const {
        std::vector<std::pair<uint64_t, std::string>> out;
        for (const auto& e : byName_)
            if (e.first.compare(0, prefix.size(), prefix) == 0) out.emplace_back(e.second, e.first);
        return out;
    }
    // The instance object of this process registered under the name, or null.
    OnivInstance* findInstance(const std::string& name) const {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : byId_.at(it->second);
    }
    OnivInstance* findInstance(uint64_t id) const {
        auto it = byId_.find(id);
        return it == byId_.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, uint64_t> byName_;
    std::map<uint64_t, OnivInstance*> byId_;
    uint64_t nextId_ = 1;
};

inline OnivInstance::OnivInstance(OnivConnection* connection, const std::string& name, uint32_t flags)
    : connection_(connection), name_(name) {
    if (connection_) id_ = connection_->registerInstance(this, name_, (flags & UniqueName) != 0);
    if (id_ == 0 && (flags & RaiseOnFailure))
        throw OnivErrorExceptionString(E_instance_already_registered, "Failed to register instance.");
}

inline OnivInstance::~OnivInstance() {
    events_.refuseAll();
    if (connection_ && id_) connection_->unregisterInstance(id_);
}

} // namespace r0master

// The instruction counters of every instance, asked through the instance's own channel.
inline uint64_t sumInstructionCounters(r0master::OnivInstance& instance, uint32_t* count) {
    return sumInstructionCounters(instance.quietCaller(), count);
}

// The connection interface of a provider, or null when there is none.
inline r0master::OnivConnection* getOnivConnectionInterface(vrtapi::CAInterface* provider) {
    if (!provider) return nullptr;
    uint32_t rev = 0;
    // The engine publishes the global instance's connection under the same name: only this
    // registry's own kind is taken.
    return dynamic_cast<r0master::OnivConnection*>(
        provider->ObtainInterface(r0master::OnivConnection::IFNAME(), 0, &rev));
}

} // namespace oniv
