// The service holder of an instance: one slot per kind of service add-on, each filled on
// first use and kept until the instance goes, the defaults every resource added through the
// holder gets, the resource adders models describe their registers and parameters with, and
// the register read and write events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbgsrv/event_emitter.h"
#include "dbgsrv/instance_breakpoint.h"
#include "dbgsrv/instance_checkpoint.h"
#include "dbgsrv/instance_disassembler.h"
#include "dbgsrv/instance_event.h"
#include "dbgsrv/instance_execution.h"
#include "dbgsrv/instance_image.h"
#include "dbgsrv/instance_memory.h"
#include "dbgsrv/instance_resource.h"
#include "dbgsrv/instance_semihosting.h"
#include "dbgsrv/instance_table.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"

namespace oniv {

class RegisterEventEmitter;

// One register read or write event being put together: its source, the registers that
// joined it and the model's emitter.
struct RegisterEventRecord {
    EventSourceInfo info;
    std::vector<uint64_t> registers;
    RegisterEventEmitter* emitter = nullptr;
};

class OnivInstanceServices {
public:
    explicit OnivInstanceServices(r0master::OnivInstance* instance);
    // The add-ons go in the reverse order of their slots.
    ~OnivInstanceServices();
    OnivInstanceServices(const OnivInstanceServices&) = delete;
    OnivInstanceServices& operator=(const OnivInstanceServices&) = delete;

    r0master::OnivInstance* instance() const { return instance_; }

    // One add-on kind: created by its creator on first use and kept until the holder goes.
    template <class T>
    class AddonSlot {
    public:
        using Creator = std::unique_ptr<T> (OnivInstanceServices::*)();
        AddonSlot(OnivInstanceServices* holder, Creator creator) : holder_(holder), creator_(creator) {}
        T& get() {
            if (!addon_) addon_ = (holder_->*creator_)();
            return *addon_;
        }
        bool filled() const { return addon_ != nullptr; }
        void release() { addon_.reset(); }

    private:
        OnivInstanceServices* holder_;
        Creator creator_;
        std::unique_ptr<T> addon_;
    };

    // The slots, each filled on first use by its creator.
    r0master::OnivInstanceResource& resource() { return resourceSlot_.get(); }
    r0master::OnivInstanceEvent& event() { return eventSlot_.get(); }
    r0master::OnivInstanceBreakpoint& breakpoint() { return breakpointSlot_.get(); }
    r0master::OnivInstanceMemory& memory() { return memorySlot_.get(); }
    r0master::OnivInstanceImage& image() { return imageSlot_.get(); }
    r0master::OnivInstanceImage_Callback& imageCallback() { return imageCallbackSlot_.get(); }
    r0master::OnivInstanceStep& step() { return stepSlot_.get(); }
    r0master::OnivInstancePerInstanceExecution& perInstanceExecution() { return perInstanceExecutionSlot_.get(); }
    // See instance_table.h for registering tables.
    r0master::OnivInstanceTable& table() { return tableSlot_.get(); }
    r0master::OnivInstanceDisassembler& disassembler() { return disassemblerSlot_.get(); }
    r0master::OnivInstanceDebuggableState& debuggableState() { return debuggableStateSlot_.get(); }
    r0master::OnivInstanceSemihosting& semihosting() { return semihostingSlot_.get(); }
    r0master::OnivInstanceCheckpoint& checkpoint() { return checkpointSlot_.get(); }

    // Each builds a new add-on attached to the instance; a second one of a kind fails with
    // the decoder's "already registered" error.
    std::unique_ptr<r0master::OnivInstanceResource> createResourceService();
    std::unique_ptr<r0master::OnivInstanceEvent> createEventService();
    // With the event add-on for its hits and the register-breakpoint hooks as its delegates.
    std::unique_ptr<r0master::OnivInstanceBreakpoint> createBreakpointService();
    std::unique_ptr<r0master::OnivInstanceMemory> createMemoryService();
    std::unique_ptr<r0master::OnivInstanceImage> createImageService();
    std::unique_ptr<r0master::OnivInstanceImage_Callback> createImageCallbackService();
    std::unique_ptr<r0master::OnivInstanceStep> createStepService();
    std::unique_ptr<r0master::OnivInstancePerInstanceExecution> createPerInstanceExecutionService();
    std::unique_ptr<r0master::OnivInstanceTable> createTableService();
    std::unique_ptr<r0master::OnivInstanceDisassembler> createDisassemblerService();
    std::unique_ptr<r0master::OnivInstanceDebuggableState> createDebuggableStateService();
    // With the event add-on, created first when the slot is empty.
    std::unique_ptr<r0master::OnivInstanceSemihosting> createSemihostingService();
    std::unique_ptr<r0master::OnivInstanceCheckpoint> createCheckpointService();

    void beginResourceGroup(const std::string& name, const std::string& description,
                            uint64_t startSubRscId = ~uint64_t(0), const std::string& cname = std::string()) {
        resource().beginResourceGroup(name, description, startSubRscId, cname);
    }
    void setPropertyCanonicalMsnScheme(const std::string& scheme);
    void setPropertyCanonicalRnScheme(const std::string& scheme);

    class FieldBuilder;
    // A register just added: its description (valid until the next resource is added; the
    // field adders refresh it) and its fields.
    class RegisterBuilder {
    public:
        ResourceEntry& description() { return *description_; }
        ResourceEntry* operator->() { return description_; }
        FieldBuilder addField(const std::string& name, uint64_t lsbOffset, uint64_t bitWidth,
                              const std::string& text);
        FieldBuilder addLogicalField(const std::string& name, uint64_t bitWidth, const std::string& text);

    private:
        friend class OnivInstanceServices;
        RegisterBuilder(OnivInstanceServices* holder, ResourceEntry* d) : holder_(holder), description_(d) {}
        FieldBuilder field(const std::string& name, uint64_t lsbOffset, uint64_t bitWidth, const std::string& text);
        OnivInstanceServices* holder_;
        ResourceEntry* description_;
    };
    class FieldBuilder {
    public:
        ResourceEntry& description() { return *description_; }
        ResourceEntry* operator->() { return description_; }

    private:
        friend class RegisterBuilder;
        FieldBuilder(RegisterBuilder*, ResourceEntry* d) : description_(d) {}
        ResourceEntry* description_;
    };

    ResourceEntry& addParameter(const std::string& name, uint64_t bitWidth, const std::string& description);
    ResourceEntry& addStringParameter(const std::string& name, const std::string& description);
    RegisterBuilder addRegister(const std::string& name, uint64_t bitWidth, const std::string& description,
                                uint64_t addressOffset = ~uint64_t(0), uint64_t canonicalRn = ~uint64_t(0));
    RegisterBuilder addStringRegister(const std::string& name, const std::string& description);
    RegisterBuilder addNoValueRegister(const std::string& name, const std::string& description,
                                       const std::string& format);
    void setTag(uint64_t rscId, const std::string& tag) { resource().setTag(rscId, tag); }
    void addRegisterToRegisterEvents(uint64_t rscId);

    RegisterEventRecord& beginRegisterReadEvent(const std::string& name, const std::string& description);
    RegisterEventRecord& beginRegisterWriteEvent(const std::string& name, const std::string& description);
    RegisterEventRecord& beginRegisterReadEvent(const std::string& name, RegisterEventEmitter* emitter);
    RegisterEventRecord& beginRegisterWriteEvent(const std::string& name, RegisterEventEmitter* emitter);
    void finalizeRegisterReadEvents() { finalizeAll(false); }
    void finalizeRegisterWriteEvents() { finalizeAll(true); }
    // The new evSrcId; the record stays.
    uint64_t finalizeRegisterEvent(RegisterEventRecord* record, bool write);

    // The read and write emitters of a register, as finalization recorded them.
    const std::map<uint64_t, std::pair<RegisterEventEmitter*, RegisterEventEmitter*>>& registerEventEmitters() const {
        return registerEventEmitters_;
    }

    // Register breakpoints of listed registers go into the lists of their emitters; the
    // others to the fallback delegates.
    int32_t setRegisterBreakpointHook(BreakpointInfo& info);
    int32_t deleteRegisterBreakpointHook(BreakpointInfo& info);

    // Short forms over the resource add-on.
    const std::vector<ResourceGroup>& groups() { return resource().groups(); }
    const std::vector<ResourceEntry>& resources() { return resource().resources(); }
    const ResourceEntry* findResource(const std::string& group, const std::string& name) {
        return resource().findResource(group, name);
    }
    int32_t read(uint64_t rscId, ResourceReadResult& out) { return resource().read(rscId, out); }
    int32_t write(uint64_t rscId, const ResourceWriteValue& value) { return resource().write(rscId, value); }

private:
    ResourceEntry& add(const std::string& type, const std::string& name, const std::string& description);
    RegisterEventRecord& findOrCreate(const std::string& name, bool write);
    RegisterEventRecord& bind(RegisterEventRecord& record, RegisterEventEmitter* emitter, bool write);
    void finalizeAll(bool write);
    void bindBreakpointService(RegisterEventEmitter* emitter);

    r0master::OnivInstance* instance_;
    AddonSlot<r0master::OnivInstanceResource> resourceSlot_{this, &OnivInstanceServices::createResourceService};
    AddonSlot<r0master::OnivInstanceEvent> eventSlot_{this, &OnivInstanceServices::createEventService};
    AddonSlot<r0master::OnivInstanceBreakpoint> breakpointSlot_{this, &OnivInstanceServices::createBreakpointService};
    AddonSlot<r0master::OnivInstanceMemory> memorySlot_{this, &OnivInstanceServices::createMemoryService};
    AddonSlot<r0master::OnivInstanceImage> imageSlot_{this, &OnivInstanceServices::createImageService};
    AddonSlot<r0master::OnivInstanceImage_Callback> imageCallbackSlot_{
        this, &OnivInstanceServices::createImageCallbackService};
    AddonSlot<r0master::OnivInstanceStep> stepSlot_{this, &OnivInstanceServices::createStepService};
    AddonSlot<r0master::OnivInstancePerInstanceExecution> perInstanceExecutionSlot_{
        this, &OnivInstanceServices::createPerInstanceExecutionService};
    AddonSlot<r0master::OnivInstanceTable> tableSlot_{this, &OnivInstanceServices::createTableService};
    AddonSlot<r0master::OnivInstanceDisassembler> disassemblerSlot_{this,
                                                                    &OnivInstanceServices::createDisassemblerService};
    AddonSlot<r0master::OnivInstanceDebuggableState> debuggableStateSlot_{
        this, &OnivInstanceServices::createDebuggableStateService};
    AddonSlot<r0master::OnivInstanceSemihosting> semihostingSlot_{this,
                                                                  &OnivInstanceServices::createSemihostingService};
    AddonSlot<r0master::OnivInstanceCheckpoint> checkpointSlot_{this, &OnivInstanceServices::createCheckpointService};

public:
    // The owner assigns these; resources added afterwards are given the resource pair (empty:
    // E_not_implemented), and the hooks fall back on the breakpoint pair.
    ResourceReadDelegate resourceReadDelegate;
    ResourceWriteDelegate resourceWriteDelegate;

private:
    std::vector<std::unique_ptr<RegisterEventRecord>> registerReadEvents, registerWriteEvents;
    RegisterEventRecord* currentRegisterReadEvent = nullptr;
    RegisterEventRecord* currentRegisterWriteEvent = nullptr;
    std::map<uint64_t, std::pair<RegisterEventEmitter*, RegisterEventEmitter*>> registerEventEmitters_;

public:
    BreakpointSetDelegate breakpointSetDelegate;
    BreakpointDeleteDelegate breakpointDeleteDelegate;
};

// The emitter of one register event of a model, with the register breakpoints of its
// direction. On an access the model reports each matching breakpoint to breakpointService.
class RegisterEventEmitter : public EventEmitterBase {
public:
    explicit RegisterEventEmitter(r0master::OnivInstance* instance = nullptr) : EventEmitterBase(instance) {}
    // An rscId of all ones or an rwMode other than "", "r", "w", "rw": OnivInternalError.
    void addBreakpoint(const BreakpointInfo& info);
    void removeBreakpoint(uint64_t bptId);
    bool hasBreakpoints() const { return !registerBreakpoints.empty(); }

    uint64_t evSrcId = ~uint64_t(0);
    std::vector<BreakpointInfo> registerBreakpoints;
    r0master::OnivInstanceBreakpoint* breakpointService = nullptr;
};

} // namespace oniv
