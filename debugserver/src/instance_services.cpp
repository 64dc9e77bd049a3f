#include "dbgsrv/instance_services.h"

namespace oniv {

using r0master::OnivInternalError;

namespace {

std::string resourceTypeToFieldType(const std::string& resourceType) {
    if (resourceType.empty() || resourceType == "numeric" || resourceType == "noValue") return "uint";
    if (resourceType == "numericSigned") return "int";
    if (resourceType == "numericFp") return "float";
    if (resourceType == "string") return "string";
    throw OnivInternalError("Invalid resource type");
}

uint64_t valueSizeOf(uint64_t bits) {
    if (bits == 0) return 0;
    if (bits <= 8) return 1;
    if (bits <= 16) return 2;
    if (bits <= 32) return 4;
    return 8;
}

void addRegisterEventFields(EventSourceInfo& info, bool write) {
    info.addField("REGISTER", "uint", 8, "The Oniv rscId of the register accessed.");
    if (write) {
        info.addField("DEBUG", "bool", 1, "True if the update originated from a debug access.");
        info.addField("OLD_VALUE", "", 0, "The value that would have been read before the access was made.");
        info.addField("NEW_VALUE", "", 0, "The value that would be read after the access was made.");
    } else {
        info.addField("DEBUG", "bool", 1, "True if the read originated from a debug access.");
        info.addField("VALUE", "", 0, "The value that was read.");
    }
}

} // namespace

void OnivInstanceServices::bindBreakpointService(RegisterEventEmitter* emitter) {
    emitter->breakpointService = &breakpoint();
}

std::unique_ptr<r0master::OnivInstanceBreakpoint> OnivInstanceServices::createBreakpointService() {
    std::unique_ptr<r0master::OnivInstanceBreakpoint> b(new r0master::OnivInstanceBreakpoint(instance_));
    b->setEventHandler(&event());
    b->setBreakpointSetDelegate([this](BreakpointInfo& i) { return setRegisterBreakpointHook(i); });
    b->setBreakpointDeleteDelegate([this](BreakpointInfo& i) { return deleteRegisterBreakpointHook(i); });
    return b;
}

int32_t OnivInstanceServices::setRegisterBreakpointHook(BreakpointInfo& info) {
    auto it = info.type == "register" ? registerEventEmitters_.find(info.rscId) : registerEventEmitters_.end();
    if (it == registerEventEmitters_.end())
        return breakpointSetDelegate ? breakpointSetDelegate(info) : int32_t(E_not_implemented);
    RegisterEventEmitter* r = it->second.first;
    RegisterEventEmitter* w = it->second.second;
    if (info.rwMode.empty() || info.rwMode == "rw") {
        if (!r && !w) return E_error_setting_breakpoint;
        info.rwMode = r && w ? "rw" : r ? "r" : "w";
        if (r) r->addBreakpoint(info);
        if (w) w->addBreakpoint(info);
    } else if (info.rwMode == "r") {
        if (!r) return E_error_setting_breakpoint;
        r->addBreakpoint(info);
    } else if (info.rwMode == "w") {
        if (!w) return E_error_setting_breakpoint;
        w->addBreakpoint(info);
    } else {
        return E_invalid_rwMode;
    }
    return E_ok;
}

// The model hears of every delete, a listed register's too: its answer is the delete's, though
// the lists no longer hold the breakpoint whatever it says.
int32_t OnivInstanceServices::deleteRegisterBreakpointHook(BreakpointInfo& info) {
    auto it = info.type == "register" ? registerEventEmitters_.find(info.rscId) : registerEventEmitters_.end();
    if (it != registerEventEmitters_.end()) {
        RegisterEventEmitter* r = it->second.first;
        RegisterEventEmitter* w = it->second.second;
        const bool both = info.rwMode.empty() || info.rwMode == "rw";
        if (!both && info.rwMode != "r" && info.rwMode != "w") return E_invalid_rwMode;
        if (r && (both || info.rwMode == "r")) r->removeBreakpoint(info.bptId);
        if (w && (both || info.rwMode == "w")) w->removeBreakpoint(info.bptId);
    }
    return breakpointDeleteDelegate ? breakpointDeleteDelegate(info) : int32_t(E_not_implemented);
}

void RegisterEventEmitter::addBreakpoint(const BreakpointInfo& info) {
    if (info.rscId == ~uint64_t(0)) throw OnivInternalError("Tried to set a register breakpoint with an invalid rscId");
    if (!info.rwMode.empty() && info.rwMode != "r" && info.rwMode != "w" && info.rwMode != "rw")
        throw OnivInternalError("Invalid register breakpoint");
    registerBreakpoints.push_back(info);
}

void RegisterEventEmitter::removeBreakpoint(uint64_t bptId) {
    for (auto it = registerBreakpoints.begin(); it != registerBreakpoints.end(); ++it)
        if (it->bptId == bptId) {
            registerBreakpoints.erase(it);
            return;
        }
}

OnivInstanceServices::OnivInstanceServices(r0master::OnivInstance* instance) : instance_(instance) {
    instance->setEventHandler(&event());
}

OnivInstanceServices::~OnivInstanceServices() {
    // The reverse of the slot order: checkpoint first, resource last.
    checkpointSlot_.release();
    semihostingSlot_.release();
    debuggableStateSlot_.release();
    disassemblerSlot_.release();
    tableSlot_.release();
    perInstanceExecutionSlot_.release();
    stepSlot_.release();
    imageCallbackSlot_.release();
    imageSlot_.release();
    memorySlot_.release();
    breakpointSlot_.release();
    eventSlot_.release();
    resourceSlot_.release();
}

#define VP_ATTACHED_CREATOR(Type, creator)                                                                    \
    std::unique_ptr<r0master::Type> OnivInstanceServices::creator() {                                           \
        return std::unique_ptr<r0master::Type>(new r0master::Type(instance_));                                  \
    }
VP_ATTACHED_CREATOR(OnivInstanceResource, createResourceService)
VP_ATTACHED_CREATOR(OnivInstanceEvent, createEventService)
VP_ATTACHED_CREATOR(OnivInstanceMemory, createMemoryService)
VP_ATTACHED_CREATOR(OnivInstanceImage, createImageService)
VP_ATTACHED_CREATOR(OnivInstanceImage_Callback, createImageCallbackService)
VP_ATTACHED_CREATOR(OnivInstanceStep, createStepService)
VP_ATTACHED_CREATOR(OnivInstancePerInstanceExecution, createPerInstanceExecutionService)
VP_ATTACHED_CREATOR(OnivInstanceTable, createTableService)
VP_ATTACHED_CREATOR(OnivInstanceDisassembler, createDisassemblerService)
VP_ATTACHED_CREATOR(OnivInstanceDebuggableState, createDebuggableStateService)
VP_ATTACHED_CREATOR(OnivInstanceCheckpoint, createCheckpointService)
#undef VP_ATTACHED_CREATOR

std::unique_ptr<r0master::OnivInstanceSemihosting> OnivInstanceServices::createSemihostingService() {
    return std::unique_ptr<r0master::OnivInstanceSemihosting>(new r0master::OnivInstanceSemihosting(instance_, &event()));
}

void OnivInstanceServices::setPropertyCanonicalMsnScheme(const std::string& scheme) {
    instance_->setProperty("memory.canonicalMsnScheme", OnivValue::str(scheme));
}

void OnivInstanceServices::setPropertyCanonicalRnScheme(const std::string& scheme) {
    instance_->setProperty("register.canonicalRnScheme", OnivValue::str(scheme));
}

ResourceEntry& OnivInstanceServices::add(const std::string& type, const std::string& name,
                                               const std::string& description) {
    ResourceEntry& r = resource().addResource(type, name, description);
    r.read = resourceReadDelegate;
    r.write = resourceWriteDelegate;
    return r;
}

ResourceEntry& OnivInstanceServices::addParameter(const std::string& name, uint64_t bitWidth,
                                                        const std::string& description) {
    ResourceEntry& r = add("", name, description);
    r.hasParameterInfo = true;
    r.bitWidth = bitWidth;
    return r;
}

ResourceEntry& OnivInstanceServices::addStringParameter(const std::string& name, const std::string& description) {
    ResourceEntry& r = add("string", name, description);
    r.hasParameterInfo = true;
    return r;
}

OnivInstanceServices::RegisterBuilder OnivInstanceServices::addRegister(const std::string& name, uint64_t bitWidth,
                                                                        const std::string& description,
                                                                        uint64_t addressOffset, uint64_t canonicalRn) {
    ResourceEntry& r = add("", name, description);
    r.hasRegisterInfo = true;
    r.bitWidth = bitWidth;
    if (addressOffset != ~uint64_t(0)) {
        r.registerInfo.addressOffset = addressOffset;
        r.registerInfo.hasAddressOffset = true;
    }
    if (canonicalRn != ~uint64_t(0)) {
        r.registerInfo.canonicalRn = canonicalRn;
        r.registerInfo.hasCanonicalRn = true;
    }
    addRegisterToRegisterEvents(r.rscId);
    return RegisterBuilder(this, &r);
}

OnivInstanceServices::RegisterBuilder OnivInstanceServices::addStringRegister(const std::string& name,
                                                                              const std::string& description) {
    ResourceEntry& r = add("string", name, description);
    r.hasRegisterInfo = true;
    addRegisterToRegisterEvents(r.rscId);
    return RegisterBuilder(this, &r);
}

OnivInstanceServices::RegisterBuilder OnivInstanceServices::addNoValueRegister(const std::string& name,
                                                                               const std::string& description,
                                                                               const std::string& format) {
    ResourceEntry& r = add("noValue", name, description);
    r.hasRegisterInfo = true;
    r.format = format;
    addRegisterToRegisterEvents(r.rscId);
    return RegisterBuilder(this, &r);
}

OnivInstanceServices::FieldBuilder OnivInstanceServices::RegisterBuilder::field(const std::string& name,
                                                                                uint64_t lsbOffset, uint64_t bitWidth,
                                                                                const std::string& text) {
    const uint64_t parent = description_->rscId;
    ResourceEntry& f = holder_->resource().addResource("", name, text);
    description_ = holder_->resource().getResourceEntry(parent); // adding may have moved it
    f.read = description_->read;
    f.write = description_->write;
    f.parentRscId = description_->rscId;
    f.rwMode = description_->rwMode;
    f.bitWidth = bitWidth;
    f.registerInfo.lsbOffset = lsbOffset;
    f.hasRegisterInfo = true;
    return FieldBuilder(this, &f);
}

OnivInstanceServices::FieldBuilder OnivInstanceServices::RegisterBuilder::addField(const std::string& name,
                                                                                   uint64_t lsbOffset,
                                                                                   uint64_t bitWidth,
                                                                                   const std::string& text) {
    return field(name, lsbOffset, bitWidth, text);
}

OnivInstanceServices::FieldBuilder OnivInstanceServices::RegisterBuilder::addLogicalField(const std::string& name,
                                                                                          uint64_t bitWidth,
                                                                                          const std::string& text) {
    return field(name, ~uint64_t(0), bitWidth, text);
}

void OnivInstanceServices::addRegisterToRegisterEvents(uint64_t rscId) {
    if (currentRegisterReadEvent) currentRegisterReadEvent->registers.push_back(rscId);
    if (currentRegisterWriteEvent) currentRegisterWriteEvent->registers.push_back(rscId);
}

RegisterEventRecord& OnivInstanceServices::findOrCreate(const std::string& name, bool write) {
    auto& events = write ? registerWriteEvents : registerReadEvents;
    for (auto& e : events)
        if (e->info.name == name) return *e;
    std::unique_ptr<RegisterEventRecord> record(new RegisterEventRecord);
    record->info.name = name;
    addRegisterEventFields(record->info, write);
    events.push_back(std::move(record));
    return *events.back();
}

RegisterEventRecord& OnivInstanceServices::beginRegisterReadEvent(const std::string& name,
                                                                  const std::string& description) {
    RegisterEventRecord& r = findOrCreate(name, false);
    if (!description.empty()) r.info.description = description;
    currentRegisterReadEvent = &r;
    return r;
}

RegisterEventRecord& OnivInstanceServices::beginRegisterWriteEvent(const std::string& name,
                                                                   const std::string& description) {
    RegisterEventRecord& r = findOrCreate(name, true);
    if (!description.empty()) r.info.description = description;
    currentRegisterWriteEvent = &r;
    return r;
}

RegisterEventRecord& OnivInstanceServices::bind(RegisterEventRecord& r, RegisterEventEmitter* emitter, bool write) {
    r.info.createDelegate = [emitter](std::unique_ptr<r0master::EventStream>& stream, const EventSourceInfo& source,
                                      const std::vector<std::string>& fields) {
        return emitter->createEventStream(stream, source, fields);
    };
    r.emitter = emitter;
    emitter->setInstance(instance_);
    bindBreakpointService(emitter);
    (write ? currentRegisterWriteEvent : currentRegisterReadEvent) = &r;
    return r;
}

RegisterEventRecord& OnivInstanceServices::beginRegisterReadEvent(const std::string& name,
                                                                  RegisterEventEmitter* emitter) {
    return bind(findOrCreate(name, false), emitter, false);
}

RegisterEventRecord& OnivInstanceServices::beginRegisterWriteEvent(const std::string& name,
                                                                   RegisterEventEmitter* emitter) {
    return bind(findOrCreate(name, true), emitter, true);
}

uint64_t OnivInstanceServices::finalizeRegisterEvent(RegisterEventRecord* record, bool write) {
    if (!record) throw OnivInternalError("No register event to finalize.");
    if (record->registers.empty()) throw OnivInternalError("Register event has 0 associated registers.");
    EventSourceInfo& info = record->info;
    const size_t first = 2; // VALUE, or OLD_VALUE and NEW_VALUE
    const size_t last = write ? 3 : 2;
    for (uint64_t rscId : record->registers) {
        const ResourceEntry* r = resource().getResourceEntry(rscId);
        if (!r) throw OnivInternalError("Register event is associated with invalid resource");
        info.fields[0].enums.push_back(FunctionArgEnumElement{OnivValue::u(rscId), r->name, r->description});
        std::string type = resourceTypeToFieldType(r->type);
        uint64_t size = 0;
        if (r->bitWidth > 64) {
            type = "uint[]";
            for (size_t i = first; i <= last; ++i) {
                info.fields[i].type.clear();
                info.fields[i].size = 0;
            }
        } else {
            size = valueSizeOf(r->bitWidth);
        }
        for (size_t i = first; i <= last; ++i) {
            EventSourceFieldInfo& f = info.fields[i];
            if (f.type.empty()) f.type = type;
            else if (f.type != type && !(f.type == "uint[]" && (type == "uint" || type == "int")))
                throw OnivInternalError("Register event has mismatched resource types");
            if (size > f.size && f.type != "uint[]") f.size = size;
        }
        if (record->emitter) {
            auto& pair = registerEventEmitters_[rscId];
            (write ? pair.second : pair.first) = record->emitter;
        }
    }
    const uint64_t evSrcId = event().addEventSourceInfo(info);
    if (record->emitter) record->emitter->evSrcId = evSrcId;
    return evSrcId;
}

void OnivInstanceServices::finalizeAll(bool write) {
    auto& events = write ? registerWriteEvents : registerReadEvents;
    while (!events.empty()) {
        finalizeRegisterEvent(events.front().get(), write);
        events.erase(events.begin());
    }
    (write ? currentRegisterWriteEvent : currentRegisterReadEvent) = nullptr;
}

} // namespace oniv
