// Components published to the debug server: every debug target and trace component becomes an
// instance "component.<path>" whose registers, parameters, memory spaces, checkpoints,
// properties and trace sources an adapter serves from the component's own interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cp/checkpoint.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_services.h"
#include "mfw/v1_scheduler.h"
#include "rzo/trace_interface.h"
#include "vrtapi/huve.h"

namespace mfw {

// Opens the engine's checkpoint streams for (directory, instance name); null when refused.
using CheckpointStreamOpener =
    std::function<std::unique_ptr<cp::StreamInterface>(const std::string& directory, const std::string& name)>;

// Limits on what a client can make the adapter do.
constexpr uint32_t kMaxStringRegisterChunks = 64;     // 16 characters each

// A trace source's subscription turned into debug-server events.
class RZOEventStream : public oniv::r0master::EventStream {
public:
    RZOEventStream(RZO::v1::EventClass* eventClass, v1_scheduler::SchedulerInterfaceForComponents* scheduler);
    // An enabled stream unsubscribes first, so no callback reaches a destroyed stream.
    ~RZOEventStream() override;
    int32_t enable() override;
    int32_t disable() override;

    // The trace framework's callback: one record, one event.
    static void onRecord(void* stream, const RZO::v1::EventClass* eventClass, const uint8_t* record);

private:
    RZO::v1::EventClass* eventClass_;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
};

class HUVEOnivAdapter {
public:
    // `description` may be null. The component's interfaces are found through `component`.
    HUVEOnivAdapter(oniv::r0master::OnivInstance* instance, vrtapi::CAInterface* component,
                    v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                    const vrtapi::HUVETargetInfo_t* description, CheckpointStreamOpener checkpointStreams = {});
    ~HUVEOnivAdapter();
    HUVEOnivAdapter(const HUVEOnivAdapter&) = delete;
    HUVEOnivAdapter& operator=(const HUVEOnivAdapter&) = delete;

    // Makes every delegate of the instance refuse: for an instance that outlives the adapter.
    void detach();

    vrtapi::HUVE* debugInterface() const { return debug_; }
    RZO::v1::ComponentTraceInterface* traceInterface() const { return trace_; }
    oniv::r0master::OnivInstance* instance() const { return instance_; }

    // The event-stream creation of the instance's event service.
    int32_t createEventStream(std::unique_ptr<oniv::r0master::EventStream>& stream, const oniv::EventSourceInfo& source,
                              const std::vector<std::string>& fields);

private:
    void addRegisters();
    void addParameters();
    void addMemorySpaces();
    void addCheckpoints(vrtapi::CAInterface* component);
    void setProperties(const vrtapi::HUVETargetInfo_t& info);
    void addTraceSources();
    void publishSource(RZO::v1::TraceSource* source);
    bool sourcePublished(const std::string& name);

    int32_t readRegister(const oniv::ResourceEntry& r, oniv::ResourceReadResult& out, uint32_t mode);
    int32_t writeRegister(const oniv::ResourceEntry& r, const oniv::ResourceWriteValue& v, uint32_t mode);
    int32_t readParameter(const oniv::ResourceEntry& r, oniv::ResourceReadResult& out, bool text);
    int32_t writeParameter(const oniv::ResourceEntry& r, const oniv::ResourceWriteValue& v, bool text);
    int32_t readMemory(uint64_t space, uint64_t address, uint64_t width, uint64_t count, oniv::MemoryReadResult& r);
    int32_t writeMemory(uint64_t space, uint64_t address, uint64_t width, uint64_t count,
                        const std::vector<uint64_t>& data, oniv::MemoryWriteResult& r);
    int32_t checkpoint(const std::string& directory, bool save);

    vrtapi::HUVE* debug_ = nullptr;
    RZO::v1::ComponentTraceInterface* trace_ = nullptr;
    oniv::r0master::OnivInstance* instance_;
    cp::CheckpointInterface* checkpoint_ = nullptr;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    std::unordered_map<uint64_t, uint32_t> memorySpaces_;
    CheckpointStreamOpener checkpointStreams_;
    std::vector<std::string> publishedSources_;
    bool detached_ = false;
};

class HUVEOnivAdapterManager {
public:
    HUVEOnivAdapterManager() = default;
    // Created instances go first, then their adapters; adapters on instances of other owners
    // are detached before they are deleted.
    ~HUVEOnivAdapterManager();
    HUVEOnivAdapterManager(const HUVEOnivAdapterManager&) = delete;
    HUVEOnivAdapterManager& operator=(const HUVEOnivAdapterManager&) = delete;

    // `globalRegistry` holds "mfw.ComponentRegistry" and "mfw.CAOnivInterface". Throws the
    // debug server's "Failed to register instance." when a name occurs twice.
    void createAdapters(vrtapi::CAInterface* globalRegistry, CheckpointStreamOpener checkpointStreams = {});

    struct Created {
        std::unique_ptr<oniv::r0master::OnivInstance> instance;
        std::unique_ptr<HUVEOnivAdapter> adapter;
    };
    struct Attached {
        std::string name;
        std::unique_ptr<HUVEOnivAdapter> adapter;
    };
    const std::vector<Created>& created() const { return created_; }
    const std::vector<Attached>& attached() const { return attached_; }

private:
    std::vector<Created> created_;
    std::vector<Attached> attached_;
};

} // namespace mfw
