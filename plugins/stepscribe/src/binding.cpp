// The binding of one traced component: its subscriptions, the start/end window, enabling
// and disabling, and the order in which its parts write.
#include <cstring>

#include "stepscribe.h"

namespace stepscribe {

namespace {

void error(const std::string& text) { std::fprintf(stderr, "Error: %s\n", text.c_str()); }
void warning(const std::string& text) { std::fprintf(stderr, "Warning: %s\n", text.c_str()); }

// Sources whose absence is never reported.
bool silentSource(const char* name) {
    // A name in this list makes subscribe() return true with no message when the source is
    // missing, even for a caller that did not ask for warnings alone.
    static const char* const kSilent[] = {"MEMTAG_LOADS", "MEMTAG_STORES", "CAPTAG_LOADS", "CAPTAG_STORES", "EVENT",
                                          "VFP_S_REGS",   "VFP_D_REGS",    "VFP_Q_REGS",   "VFP_SYS_REGS"};
    for (const char* s : kSilent)
        if (!std::strcmp(s, name))
            return true;
    return false;
}

} // namespace

// A variable-length value is stored as a 16-bit length word directly followed by its bytes, and
// offset points at the bytes. With offset 10 the length is read from bytes 8 and 9 and the data
// starts at byte 10.
std::pair<const uint8_t*, std::size_t> Field::block(const uint8_t* record) const {
    // Offset 0 marks a field that was not found, and offset 1 leaves no room for the length word
    // in front of the data. Both give a null pointer, which text() tests for.
    if (!offset || offset < 2)
        return {nullptr, 0};
    uint16_t n = 0;
    // Copied byte by byte because a record gives no promise that the length word is aligned for a
    // uint16_t.
    std::memcpy(&n, record + offset - 2, 2);
    std::size_t len = n;
    // The length is held to the field's declared room, so a stored length of 40 with a maxSize of
    // 32 yields 32 bytes.
    if (len > maxSize)
        len = maxSize;
    return {record + offset, len};
}

// The result is a view into the record: it lives no longer than the record, and callers must go by
// the length because a text cut to its room has no terminator. A stored "MOV" with length 4 comes
// back with length 3.
std::pair<const char*, std::size_t> Field::text(const uint8_t* record) const {
    auto b = block(record);
    if (!b.first || b.second == 0)
        return {"", 0};
    std::size_t len = b.second;
    // The stored length counts the terminating zero (a text cut to the room has none).
    if (b.first[len - 1] == 0)
        --len;
    return {reinterpret_cast<const char*>(b.first), len};
}

// Returns null for a field that was not found and for one that is not an enumeration, so callers
// must test the result before comparing it.
const char* Field::enumName(uint64_t value) const {
    return type && type->getKind() == RZO::v1::FIELD_ENUM ? type->getEnumName(static_cast<uint32_t>(value)) : nullptr;
}

// The stream is moved in, so the binding becomes its owner. The owner's default quantum holds
// until onCoreInfo() reads a QUANTUM_SIZE.
PerComponent::PerComponent(Stepscribe& owner, RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                           Stream stream)
    : owner_(owner), trace_(trace), displayName_(displayName), quantum_(owner.defaultQuantum()),
      stream_(std::move(stream)) {}

PerComponent::~PerComponent() = default;

// Gives an empty string when there is no trace interface or no feature record, and the type name
// tests in bindAll() and onCoreInfo() then simply fail to match.
std::string PerComponent::typeName() const {
    const vrtapi::HUVETargetFeatures_t* f = trace_ ? trace_->getComponentFeatures() : nullptr;
    return f ? vrtapi::getText(f->targetName) : std::string();
}

// ---- subscriptions ------------------------------------------------------------------------

bool PerComponent::subscribe(const char* source, const FieldRequest* begin, std::size_t n, bool warnOnly,
                             Subscription** out) {
    // Works in two passes over the requests: the first collects the field mask needed to obtain
    // the event class, the second asks that class where each field lies. The finished subscription
    // waits in plain_ with no callback registered until keep() moves it on.
    const FieldRequest* const end = begin + n;
    // Cleared first, so a caller can tell a true result without a subscription (a source that is
    // missing but tolerated) from one with a subscription.
    if (out)
        *out = nullptr;
    RZO::v1::TraceSource* src = trace_->findTraceSource(source);
    if (!src) {
        if (silentSource(source))
            return true;
        const std::string text = std::string("Could not find ") + source + " source";
        // warnOnly covers a missing source alone. A missing required field or a refused event
        // class still fails the call.
        if (warnOnly) {
            warning(text);
            return true;
        }
        error(text);
        return false;
    }
    uint32_t mask = 0;
    for (const FieldRequest* r = begin; r != end; ++r) {
        const RZO::v1::EventFieldType* f = src->getFieldByName(r->name);
        // The mask has one bit per field index, so fields with indexes 0 and 3 give binary 1001,
        // that is 9. A missing optional field adds no bit.
        if (f)
            mask |= 1u << f->getIndex();
        else if (!r->optional) {
            error(std::string("No field ") + r->name + " found in " + source + " trace source");
            return false;
        }
    }
    RZO::v1::EventClass* k = src->getEventClass(mask);
    if (!k) {
        error(std::string("Unable to register event class for ") + source + " trace source.");
        return false;
    }
    std::unique_ptr<Subscription> s(new Subscription);
    s->binding = this;
    s->source = source;
    s->eventClass = k;
    // One Field is pushed per request, even for an optional field that is absent, because handlers
    // pick fields by their position in the request list. MEM_ARCH therefore stays at position 1 in
    // CORE_INFO whether or not ARCH_PROFILE exists at position 0.
    for (const FieldRequest* r = begin; r != end; ++r) {
        Field field;
        if (const RZO::v1::EventFieldType* f = src->getFieldByName(r->name)) {
            const int32_t index = k->GetValueIndex(r->name);
            // A negative index means the event class does not carry the field; the Field then
            // stays as default-built and is pushed all the same.
            if (index >= 0) {
                field.offset = k->getFieldOffset(static_cast<uint32_t>(index));
                field.size = f->getSize();
                field.maxSize = f->getMaxSize();
                field.type = f;
            }
        }
        s->fields.push_back(field);
    }
    // The raw pointer stays good after the move into plain_ and the later move in keep(), since
    // only the owning pointer changes place and the Subscription itself does not.
    if (out)
        *out = s.get();
    plain_.push_back(std::move(s));
    return true;
}

// Gives the subscription its handler and moves it from plain_ to a lasting list. One marked always
// is registered here at once; a deferred one waits for enable().
void PerComponent::keep(Subscription* s, Subscription::Handler h, RZO::v1::EventCallback callback, bool always) {
    s->handler = h;
    s->callback = callback;
    // The loop has to stop after the erase, which invalidates the iterator. The owning pointer is
    // moved to its new list before the emptied slot is removed.
    for (auto it = plain_.begin(); it != plain_.end(); ++it)
        if (it->get() == s) {
            (always ? always_ : deferred_).push_back(std::move(*it));
            plain_.erase(it);
            break;
        }
    // The flag is set only on a zero return, and release() goes by it when deciding what to
    // unregister. The Subscription's address is the callback's context, so it must outlive the
    // registration.
    if (always && s->eventClass->RegisterCallback(s->callback, s) == 0)
        s->registered = true;
}

// ---- enabling -----------------------------------------------------------------------------

bool PerComponent::registerInstructionCounter() {
    // Without an INST source there is nothing to count. That is a success, and counterRegistered_
    // stays false so that disable() removes nothing.
    if (!instSource_)
        return true;
    if (instSource_->addCounter(&owner_.globalCount) != 0) {
        error("Unable to register counter for INST trace source.");
        return false;
    }
    counterRegistered_ = true;
    // The shared count is set to the last value that PERIODIC reported, so it goes on from there
    // and not from whatever it held when tracing was last off.
    owner_.globalCount = latestReported_;
    return true;
}

// Does nothing when already enabled. The counter is registered first, then the deferred callbacks,
// and enabled_ is set only after all of these have succeeded; on failure it stays false and
// updateStartStop() tries again at a later report.
bool PerComponent::enable() {
    if (enabled_)
        return true;
    if (!registerInstructionCounter())
        return false;
    // Counted by index because the undo step needs to know how far the loop got: if the entry at
    // index 2 fails, entries 0 and 1 are unregistered again.
    for (std::size_t i = 0; i < deferred_.size(); ++i) {
        Subscription& s = *deferred_[i];
        if (s.eventClass->RegisterCallback(s.callback, &s) != 0) {
            error("Registration of trace " + s.source + " callback failed.");
            // Take back what this attempt registered, so a later attempt starts clean.
            for (std::size_t j = 0; j < i; ++j) {
                deferred_[j]->eventClass->UnregisterCallback(deferred_[j]->callback, deferred_[j].get());
                deferred_[j]->registered = false;
            }
            if (counterRegistered_ && instSource_->removeCounter(&owner_.globalCount) == 0)
                counterRegistered_ = false;
            return false;
        }
        s.registered = true;
    }
    enabled_ = true;
    // The results of the sub-components are not looked at, so one that cannot be enabled leaves
    // this binding and its siblings enabled.
    for (PerComponent* sub : subComponents_)
        sub->enable();
    // Requests the current byte order through the same callback, so the memory part need not wait
    // for the next change to learn it. The pointer is null when loads and stores are not traced or
    // the source is missing.
    if (endian_ && endian_->callback)
        endian_->eventClass->sourceRequest(reinterpret_cast<uintptr_t>(endian_->callback),
                                           reinterpret_cast<uintptr_t>(endian_));
    return true;
}

// Carries on after an error so that one failed step does not leave the rest registered. The
// binding counts as disabled afterwards in either case, and false tells the caller that something
// failed.
bool PerComponent::disable() {
    if (!enabled_)
        return true;
    bool ok = true;
    if (counterRegistered_) {
        if (instSource_->removeCounter(&owner_.globalCount) != 0) {
            error("Unable to unregister counter for INST trace source.");
            ok = false;
        } else {
            counterRegistered_ = false;
        }
    }
    for (PerComponent* sub : subComponents_)
        if (!sub->disable())
            ok = false;
    for (auto& s : deferred_) {
        if (!s->registered)
            continue;
        if (s->eventClass->UnregisterCallback(s->callback, s.get()) != 0) {
            error("De-registration of trace " + s->source + " callback failed.");
            ok = false;
        }
        // Cleared even when unregistering failed, so the same callback is not unregistered a
        // second time.
        s->registered = false;
    }
    enabled_ = false;
    return ok;
}

// Ends what disable() leaves running. The always_ subscriptions, PERIODIC among them, must survive
// disable() because updateStartStop() needs them to open the window again. The registered flags
// make a second call harmless.
void PerComponent::release() {
    disable();
    for (auto& s : always_)
        if (s->registered) {
            s->eventClass->UnregisterCallback(s->callback, s.get());
            s->registered = false;
        }
}

// The pointer is kept but not owned, and enable() and disable() go through it later, so the
// sub-component must still exist then. One added to an enabled parent is enabled at once;
// otherwise it follows the parent's next enable().
void PerComponent::addSubComponent(PerComponent* b) {
    subComponents_.push_back(b);
    b->parent_ = this;
    if (enabled_)
        b->enable();
}

// ---- binding steps ------------------------------------------------------------------------

namespace {
// A handler put together at compile time from a part's class, the member that holds the part and
// the method to run. With AsphorRegPart, reg_ and onCoreRegister, a CORE_REGS record ends in
// reg_'s onCoreRegister().
template <class P, std::unique_ptr<P> PerComponent::*M, void (P::*H)(const Subscription&, const uint8_t*)>
constexpr Subscription::Handler viaPart = &PerComponent::toPart<P, M, H>;

// For sources whose arrival is the whole message: the field mask stays 0 and the handler reads
// nothing from the record.
constexpr std::initializer_list<FieldRequest> kNone = {};
} // namespace

// One list for the load and store sources, so that a single handler can read any of them by the
// same positions. Entries marked true may be missing from a source; the others make subscribe()
// fail.
#define STEPSCRIBE_ACCESS_FIELDS                                                                                    \
    {{"VADDR"}, {"RESPONSE"}, {"LOCK"}, {"TRANS"}, {"SIZE"}, {"ELEMENT_SIZE"}, {"DATA"}, {"TAG_CHECKED", true},    \
     {"TAG_CHECKED2", true}, {"PADDR_TAG", true}, {"CAP_TAGS_VALID", true}, {"CAP_TAGS", true}}
#define STEPSCRIBE_TAG_FIELDS {{"VADDR"}, {"RESPONSE"}, {"NUM_GRANULES"}, {"TAGS"}}
#define STEPSCRIBE_BRANCH_FIELDS {{"PC"}, {"TARGET_PC"}, {"TARGET_ISET"}, {"INST_COUNT"}}

// The order is the one onCoreInfo() reads by: profile at 0, memory architecture at 1, quantum at
// 2. Only MEM_ARCH is required.
bool PerComponent::bindCoreInfo(Subscription** out) {
    return subscribe("CORE_INFO", {{"ARCH_PROFILE", true}, {"MEM_ARCH"}, {"QUANTUM_SIZE", true}}, false, out);
}

bool PerComponent::bindInstructions() {
    // The part is set up before the subscription because onInst() uses inst_ without testing it
    // for null. The order of the field list has to match the position constants of AsphorInstPart,
    // such as ISET and LOCAL_TIME.
    part(inst_);
    Subscription* s = nullptr;
    if (!subscribeDeferred<&PerComponent::onInst>("INST",
                                         {{"PC"}, {"OPCODE"}, {"MODE", true}, {"ISET"}, {"NS", true},
                                          {"ITSTATE", true}, {"INST_COUNT"}, {"LOCAL_TIME", true}, {"DISASS"},
                                          {"SIZE", true}, {"PADDR"}, {"NSDESC"}, {"PADDR2"}, {"NSDESC2"},
                                          {"PCC", true}},
                                         false, &s))
        return false;
    if (s) {
        localTime_ = (*s)[AsphorInstPart::LOCAL_TIME].present();
        instClass_ = s->eventClass;
    }
    // The switch to simulation time sits in the owner, so one component with a LOCAL_TIME field
    // turns it on for all bindings, unless instruction counts were chosen as timestamps.
    if (localTime_ && !owner_.countAsTimestamp())
        owner_.useSimulationTime = true;
    return true;
}

// Takes the place of bindInstructions() when instructions are not traced, so that other records
// still get a time. The subscription is registered at once and stays on outside the window, which
// is why onLocalTime() tests the window itself.
bool PerComponent::bindLocalTimeOnly() {
    Subscription* s = nullptr;
    if (!always<&PerComponent::onLocalTime>("INST", {{"LOCAL_TIME", true}}, false, &s))
        return false;
    localTime_ = s && (*s)[0].present();
    if (s)
        instClass_ = s->eventClass;
    if (localTime_ && !owner_.countAsTimestamp())
        owner_.useSimulationTime = true;
    return true;
}

bool PerComponent::bindInstStart() { return subscribeDeferred<&PerComponent::onInstStart>("INST_START", kNone, false); }
bool PerComponent::bindInstEnd() { return subscribeDeferred<&PerComponent::onInstEnd>("INST_END", kNone, false); }

bool PerComponent::bindConditionFail() {
    part(inst_);
    return subscribeDeferred<&PerComponent::onConditionFail>("CCFAIL", kNone, false);
}

bool PerComponent::bindCoreRegisters() {
    part(reg_);
    return subscribeDeferred<viaPart<AsphorRegPart, &PerComponent::reg_, &AsphorRegPart::onCoreRegister>>(
        "CORE_REGS", {{"PHYS_ID"}, {"VALUE"}}, true);
}

// The source name depends on profile_, so CORE_INFO must have been read before: profile 1 uses
// XPSR, the others CPSR.
bool PerComponent::bindStatusRegister() {
    part(reg_);
    return subscribeDeferred<viaPart<AsphorRegPart, &PerComponent::reg_, &AsphorRegPart::onStatusRegister>>(
        profile_ == 1 ? "XPSR" : "CPSR", {{"VALUE"}}, true);
}

bool PerComponent::bindSavedStatusRegister() {
    // Profile 1 has no such register to follow, which counts as success so that bindAll() goes on.
    if (profile_ == 1)
        return true;
    part(reg_);
    return subscribeDeferred<viaPart<AsphorRegPart, &PerComponent::reg_, &AsphorRegPart::onSavedStatusRegister>>(
        "SPSR", {{"VALUE"}, {"MODE"}}, true);
}

// The four VFP sources are on the silent list, so a core without them binds with neither a warning
// nor a failure.
bool PerComponent::bindVfpSingle() {
    part(fp_);
    return subscribeDeferred<viaPart<AsphorFpPart, &PerComponent::fp_, &AsphorFpPart::onSingleRegister>>(
        "VFP_S_REGS", {{"ID"}, {"VALUE"}, {"ALIASING"}}, true);
}

bool PerComponent::bindVfpDouble() {
    part(fp_);
    return subscribeDeferred<viaPart<AsphorFpPart, &PerComponent::fp_, &AsphorFpPart::onDoubleRegister>>(
        "VFP_D_REGS", {{"ID"}, {"VALUE"}, {"ALIASING"}}, true);
}

bool PerComponent::bindVfpQuad() {
    part(fp_);
    return subscribeDeferred<viaPart<AsphorFpPart, &PerComponent::fp_, &AsphorFpPart::onQuadRegister>>(
        "VFP_Q_REGS", {{"ID"}, {"VALUE"}, {"ALIASING"}}, true);
}

bool PerComponent::bindVfpSystem() {
    part(fp_);
    return subscribeDeferred<viaPart<AsphorFpPart, &PerComponent::fp_, &AsphorFpPart::onVfpSystemRegister>>(
        "VFP_SYS_REGS", {{"ID"}, {"VALUE"}}, true);
}

bool PerComponent::bindCp15Writes() {
    part(cp15_, memArch_);
    // Whichever value field is chosen takes the same position in the request list, so the handler
    // does not need to know which of the two it is printing.
    const char* value = owner_.updatedRegisters() ? "UPDATED_VALUE" : "VALUE";
    return subscribeDeferred<viaPart<AsphorCp15Part, &PerComponent::cp15_, &AsphorCp15Part::onCp15Write>>(
        "CP15_WRITE",
        {{"CRn", true}, {"opc1", true}, {"CRm", true}, {"opc2", true}, {"NS", true}, {value}, {"UNDEF", true},
         {"REG_NAME"}},
        true);
}

// Shares the cp15_ part with the CP15 writes. UNDEF is required here, unlike there, because
// onCp14Write() reads it without checking that it is present.
bool PerComponent::bindCp14Writes() {
    part(cp15_, memArch_);
    const char* value = owner_.updatedRegisters() ? "UPDATED_VALUE" : "VALUE";
    return subscribeDeferred<&PerComponent::onCp14Write>(
        "CP14_WRITE", {{"CRn"}, {"opc1"}, {"CRm"}, {"opc2"}, {"NS", true}, {value}, {"UNDEF"}, {"REG_NAME"}}, true);
}

bool PerComponent::bindDebugMemoryWrites() {
    part(cp15_, memArch_);
    return subscribeDeferred<&PerComponent::onDebugMemoryWrite>(
        "MEMMAP_DEBUG_WRITE", {{"ADDR"}, {"EXT"}, {"VALUE"}, {"UNDEF"}, {"REG_NAME"}}, true);
}

// Up to three sources feed one handler. The extra ones are looked up first so that a core without
// them causes no warning; a failure on SVE_STORES is ignored, while one on NV2_CORE_STORES stops
// the binding.
bool PerComponent::bindStores() {
    part(cmem_);
    constexpr auto h = viaPart<AsphorCMemPart, &PerComponent::cmem_, &AsphorCMemPart::onStore>;
    if (!subscribeDeferred<h>("CORE_STORES", STEPSCRIBE_ACCESS_FIELDS, true))
        return false;
    if (hasSource("NV2_CORE_STORES") && !subscribeDeferred<h>("NV2_CORE_STORES", STEPSCRIBE_ACCESS_FIELDS, true))
        return false;
    if (hasSource("SVE_STORES"))
        (void)subscribeDeferred<h>("SVE_STORES", STEPSCRIBE_ACCESS_FIELDS, true);
    return true;
}

bool PerComponent::bindLoads() {
    part(cmem_);
    constexpr auto h = viaPart<AsphorCMemPart, &PerComponent::cmem_, &AsphorCMemPart::onLoad>;
    if (!subscribeDeferred<h>("CORE_LOADS", STEPSCRIBE_ACCESS_FIELDS, true))
        return false;
    if (hasSource("NV2_CORE_LOADS") && !subscribeDeferred<h>("NV2_CORE_LOADS", STEPSCRIBE_ACCESS_FIELDS, true))
        return false;
    if (hasSource("SVE_LOADS"))
        (void)subscribeDeferred<h>("SVE_LOADS", STEPSCRIBE_ACCESS_FIELDS, true);
    // The two cache operations are bound along with the loads. Each has its own short field list
    // and handler, and a failure here does not stop the loads from being traced.
    if (hasSource("DATA_CACHE_ZERO"))
        (void)subscribeDeferred<viaPart<AsphorCMemPart, &PerComponent::cmem_, &AsphorCMemPart::onZeroBlock>>(
            "DATA_CACHE_ZERO", {{"VADDR"}, {"RESPONSE"}, {"SIZE"}}, true);
    if (hasSource("DATA_CACHE_SET_ALLOC_TAGS"))
        (void)subscribeDeferred<viaPart<AsphorCMemPart, &PerComponent::cmem_, &AsphorCMemPart::onSetAllocationTags>>(
            "DATA_CACHE_SET_ALLOC_TAGS", {{"VADDR"}, {"RESPONSE"}, {"SIZE"}, {"TAG"}}, true);
    return true;
}

// Returns true whatever the subscription gives, and a missing source is silent as well, so cores
// without memory tags can be traced with this option on. The other three tag bindings below follow
// the same rule.
bool PerComponent::bindTagStores() {
    part(tmem_);
    (void)subscribeDeferred<viaPart<AsphorTMemPart, &PerComponent::tmem_, &AsphorTMemPart::onTagStore>>(
        "MEMTAG_STORES", STEPSCRIBE_TAG_FIELDS, true);
    return true;
}

bool PerComponent::bindTagLoads() {
    part(tmem_);
    (void)subscribeDeferred<viaPart<AsphorTMemPart, &PerComponent::tmem_, &AsphorTMemPart::onTagLoad>>(
        "MEMTAG_LOADS", STEPSCRIBE_TAG_FIELDS, true);
    return true;
}

bool PerComponent::bindCapTagStores() {
    part(capmem_);
    (void)subscribeDeferred<viaPart<AsphorCapMemPart, &PerComponent::capmem_, &AsphorCapMemPart::onCapTagStore>>(
        "CAPTAG_STORES", STEPSCRIBE_TAG_FIELDS, true);
    return true;
}

bool PerComponent::bindCapTagLoads() {
    part(capmem_);
    (void)subscribeDeferred<viaPart<AsphorCapMemPart, &PerComponent::capmem_, &AsphorCapMemPart::onCapTagLoad>>(
        "CAPTAG_LOADS", STEPSCRIBE_TAG_FIELDS, true);
    return true;
}

// Leaves the subscription in endian_, which enable() uses to request the current state.
bool PerComponent::bindEndianness() {
    part(cmem_);
    // Not windowed: the byte order holds whenever the state is dumped.
    return subscribeDeferred<&PerComponent::toPart<AsphorCMemPart, &PerComponent::cmem_, &AsphorCMemPart::onEndianness, false>>(
        "CORE_ENDIAN", {{"BE8"}}, true, &endian_);
}

bool PerComponent::bindExceptions() {
    // The part receives profile_ when it is set up, so this too has to come after CORE_INFO.
    part(event_, profile_);
    return subscribeDeferred<&PerComponent::onException>("EXCEPTION", {{"PC"}, {"VECTOR"}}, true);
}

bool PerComponent::bindExceptionEnd() {
    return subscribeDeferred<&PerComponent::onExceptionEnd>("EXCEPTION_END", kNone, true);
}

bool PerComponent::bindModeChanges() {
    part(event_, profile_);
    return subscribeDeferred<viaPart<AsphorEventPart, &PerComponent::event_, &AsphorEventPart::onModeChange>>(
        "MODE_CHANGE", {{"MODE"}}, true);
}

bool PerComponent::bindDirectBranches() {
    part(flow_);
    return subscribeDeferred<viaPart<AsphorFlowPart, &PerComponent::flow_, &AsphorFlowPart::onDirectBranch>>(
        "BRA_DIR", STEPSCRIBE_BRANCH_FIELDS, true);
}

bool PerComponent::bindIndirectBranches() {
    part(flow_);
    return subscribeDeferred<viaPart<AsphorFlowPart, &PerComponent::flow_, &AsphorFlowPart::onIndirectBranch>>(
        "BRA_INDIR", STEPSCRIBE_BRANCH_FIELDS, true);
}

bool PerComponent::bindExceptionReturns() {
    part(flow_);
    return subscribeDeferred<viaPart<AsphorFlowPart, &PerComponent::flow_, &AsphorFlowPart::onExceptionReturn>>(
        "EXCEPTION_RETURN", {{"PC"}, {"ISET", true}, {"TARGET_PC", true}, {"TARGET_ISET", true}, {"INST_COUNT"}},
        true);
}

// Registered at once and not by enable(), because its handler is what calls enable(). As a
// deferred subscription it could never open the window.
bool PerComponent::bindPeriodic() { return always<&PerComponent::updateStartStop>("PERIODIC", {{"INST_COUNT"}}, false); }

// Without a LOCAL_TIME field there is no time to refresh, so nothing is subscribed and the result
// is still true.
bool PerComponent::bindSync() { return !localTime_ || subscribeDeferred<&PerComponent::onSync>("SYNC", kNone, true); }

bool PerComponent::bindSyscalls() {
    part(syscall_);
    return subscribeDeferred<&PerComponent::onSyscall>("SYSCALL", {{"IMM"}}, false);
}

bool PerComponent::bindGenericEvents() {
    generic_.reset(new AsphorGenericEventPart(owner_, *this));
    return subscribeDeferred<&PerComponent::onEvent>("EVENT", {{"MESSAGE"}}, true);
}

// CORE_INFO comes first since profile_ and memArch_ steer the later steps. INST must be bound
// before SYNC, because it decides localTime_. The first failing step ends the method, except for
// system calls, which cost only a message.
bool PerComponent::bindAll() {
    Subscription* info = nullptr;
    if (!bindCoreInfo(&info))
        return false;
    // CORE_INFO is not registered but requested once, and the subscription remains in plain_. The
    // steps below read profile_ and memArch_, so the handler has to have run by the time the
    // request returns. A refused request is reported and the values already set are kept.
    if (info) {
        info->binding = this;
        info->callback = &dispatch<&PerComponent::onCoreInfo>;
        if (info->eventClass->sourceRequest(reinterpret_cast<uintptr_t>(info->callback),
                                            reinterpret_cast<uintptr_t>(info)) != 0)
            std::fprintf(stderr, "Error: Dumping state of CORE_INFO failed.\n");
    }
    // Covers the cases in which the record cannot tell the profile: the source is missing or has
    // no ARCH_PROFILE. The first twelve characters are compared, so longer names with this
    // beginning match too.
    if ((!info || !(*info)[0].present()) && typeName().compare(0, 12, "QEV_Trevik-M") == 0)
        profile_ = 1; // without ARCH_PROFILE the microcontroller cores are known by their type name
    // Looked up here because registerInstructionCounter() needs the source whether or not
    // instructions are traced.
    instSource_ = trace_->findTraceSource("INST");
    if (!bindInstStart() || !bindInstEnd())
        return false;
    if (owner_.tracing(P_TRACE_INSTRUCTIONS)) {
        if (!bindInstructions() || !bindConditionFail())
            return false;
    } else if (!bindLocalTimeOnly()) {
        return false;
    }
    if (owner_.tracing(P_TRACE_CORE_REGISTERS) &&
        (!bindCoreRegisters() || !bindStatusRegister() || !bindSavedStatusRegister()))
        return false;
    if (owner_.tracing(P_TRACE_VFP) && (!bindVfpSingle() || !bindVfpDouble() || !bindVfpQuad() || !bindVfpSystem()))
        return false;
    if (owner_.tracing(P_TRACE_CP15) && profile_ != 1 &&
        (!bindCp15Writes() || !bindCp14Writes() || !bindDebugMemoryWrites()))
        return false;
    if (owner_.tracing(P_TRACE_LOADS_STORES) && (!bindLoads() || !bindStores() || !bindEndianness()))
        return false;
    if (owner_.tracing(P_TRACE_TAG_LOADS_STORES) && (!bindTagLoads() || !bindTagStores()))
        return false;
    if (owner_.tracing(P_TRACE_CAP_TAG_LOADS_STORES) && (!bindCapTagLoads() || !bindCapTagStores()))
        return false;
    if (owner_.tracing(P_TRACE_BUS_ACCESSES) && (!bindBusAccesses() || !bindBusAccessesSecond()))
        return false;
    if (owner_.tracing(P_TRACE_EVENTS)) {
        if (!bindExceptions() || !bindExceptionEnd() || !bindModeChanges())
            return false;
        // A missing SYSCALL source is an error for bindSyscalls() but not for the trace:
        // exceptions are still written, with less detail.
        if (!bindSyscalls())
            std::fprintf(stderr, "SYSCALL trace not available. Exception value field will be incomplete.\n");
    }
    if (owner_.tracing(P_TRACE_BRANCHES) &&
        (!bindDirectBranches() || !bindIndirectBranches() || !bindExceptionReturns()))
        return false;
    if (!bindPeriodic())
        return false;
    if (localTime_ && !bindSync())
        return false;
    if (owner_.tracing(P_TRACE_GENERIC_EVENTS))
        return bindGenericEvents();
    return true;
}

// ---- handlers -----------------------------------------------------------------------------

void PerComponent::onCoreInfo(const Subscription& s, const uint8_t* r) {
    if (s[0].present()) {
        // The profile is chosen by the enumeration's name and not its number: AR gives 0, M gives
        // 1 and A64 gives 2. A name outside these three leaves profile_ as it was.
        const char* name = s[0].enumName(s[0].u(r) & 0xff);
        if (name && !std::strcmp(name, "AR"))
            profile_ = 0;
        else if (name && !std::strcmp(name, "M"))
            profile_ = 1;
        else if (name && !std::strcmp(name, "A64"))
            profile_ = 2;
    } else if (typeName().compare(0, 12, "QEV_Trevik-M") == 0) {
        profile_ = 1;
    }
    const uint32_t arch = static_cast<uint32_t>(s[1].u(r) & 0xff);
    // Only 0 and 1 are supported. A value of 2, for example, prints the message and is then
    // treated as 0.
    memArch_ = arch == 1 ? 1 : 0;
    if (arch > 1)
        std::fprintf(stderr, "Error: Memory architecture 0x%x not supported (for cp15)\n", arch);
    if (s[2].present())
        quantum_ = s[2].u(r);
}

void PerComponent::onInst(const Subscription& s, const uint8_t* r) {
    // Flushes before localTime is overwritten, so the records still waiting are handled under the
    // previous instruction's time. This happens outside the window as well.
    owner_.flushAll();
    if (!inWindow())
        return;
    // Instruction set 4 means 8-byte registers, any other value 4-byte ones. writeAddress()
    // depends on this width.
    regWidth_ = (s[AsphorInstPart::ISET].u(r) & 0xff) == 4 ? 8 : 4;
    if (s[AsphorInstPart::LOCAL_TIME].present())
        owner_.localTime = s[AsphorInstPart::LOCAL_TIME].u(r);
    inst_->onInstruction(s, r);
    afterRecord();
}

void PerComponent::onLocalTime(const Subscription& s, const uint8_t* r) {
    if (inWindow() && s[0].present())
        owner_.localTime = s[0].u(r);
}

void PerComponent::onInstStart(const Subscription&, const uint8_t*) {
    // Changed before the flush, as in onInstEnd(), so flushAll() already sees the new state.
    owner_.instructionInProgress = true;
    owner_.flushAll();
}

void PerComponent::onInstEnd(const Subscription&, const uint8_t*) {
    // Callbacks can be enabled in the middle of an instruction, and its end then arrives without a
    // start. There is nothing to close in that case.
    if (!owner_.instructionInProgress)
        return;
    owner_.instructionInProgress = false;
    owner_.flushAll();
}

void PerComponent::onConditionFail(const Subscription&, const uint8_t*) {
    if (!inWindow() || !inst_)
        return;
    inst_->onConditionFail();
    afterRecord();
}

void PerComponent::onSync(const Subscription&, const uint8_t*) { owner_.timeRefreshNeeded = true; }

// Runs at each PERIODIC report and opens or closes the window. The count is stored before any
// decision because enable() seeds the shared counter from it.
void PerComponent::updateStartStop(const Subscription& s, const uint8_t* r) {
    if (!wanted_)
        return;
    latestReported_ = s[0].u(r);
    uint64_t n = latestReported_;
    // Unless counts are kept per target, each component is judged by the highest count reported so
    // far. If one core has reported 500, another that reports 300 is also measured at 500.
    if (!owner_.countPerTarget()) {
        if (owner_.highestReported < n)
            owner_.highestReported = n;
        n = owner_.highestReported;
    }
    // The window opens up to one quantum early, so that it is already open if the start falls
    // between two reports. With start 1000, end 2000 and quantum 100 it opens at 900 and closes at
    // 2000. An end not above the start means there is no end.
    const uint64_t q = quantum_, st = owner_.startCount(), e = owner_.endCount();
    const bool run = st < e ? (st <= n + q && n < e) : st <= n + q;
    if (run && !enabled_)
        enable();
    else if (!run && enabled_)
        disable();
}

void PerComponent::onException(const Subscription& s, const uint8_t* r) {
    if (!inWindow())
        return;
    // Earlier records are flushed before the exception is stored, so they come out ahead of it.
    owner_.flushAll();
    event_->onException(s, r);
    afterRecord();
}

void PerComponent::onExceptionEnd(const Subscription&, const uint8_t*) { owner_.flushAll(); }

void PerComponent::onEvent(const Subscription& s, const uint8_t* r) {
    owner_.flushAll();
    generic_->onEvent(s, r);
    afterRecord();
}

void PerComponent::onSyscall(const Subscription& s, const uint8_t* r) { syscall_->onSyscall(s, r); }

void PerComponent::onCp14Write(const Subscription& s, const uint8_t* r) {
    // Accesses marked as undefined are dropped before they reach the part. The others go on
    // through toPart().
    if ((s[AsphorCp15Part::UNDEF].u(r) & 0xff) != 0)
        return;
    toPart<AsphorCp15Part, &PerComponent::cp15_, &AsphorCp15Part::onCp14Write>(s, r);
}

void PerComponent::onDebugMemoryWrite(const Subscription& s, const uint8_t* r) {
    if ((s[AsphorCp15Part::D_UNDEF].u(r) & 0xff) != 0)
        return;
    toPart<AsphorCp15Part, &PerComponent::cp15_, &AsphorCp15Part::onDebugMemoryWrite>(s, r);
}

// ---- writing ------------------------------------------------------------------------------

void PerComponent::writePc(LineBuffer& b, uint64_t pc, uint64_t, bool, char, uint64_t, bool, unsigned, unsigned) {
    // The width follows the value itself, not the core's state: 0x8000 takes the 32-bit form and
    // 0x100000000 the 64-bit one. The remaining arguments are ignored here.
    if (pc <= 0xffffffffull)
        b.appendHex32(static_cast<uint32_t>(pc));
    else
        b.appendHex64(pc);
}

void PerComponent::writeAddress(LineBuffer& b, uint64_t address, unsigned, unsigned) {
    // Here the width follows the state, so addresses line up within one instruction set. Outside
    // 8-byte mode on profile 2 the upper 32 bits are dropped.
    if (profile_ == 2 && regWidth_ == 8)
        b.appendHex64(address);
    else
        b.appendHex32(static_cast<uint32_t>(address));
}

// The order of these calls is the order of the lines in the trace: the instruction first, then
// events and branches, then memory, then registers. A part that was never set up is null and is
// passed over.
void PerComponent::writePendingRecords(LineBuffer& b, uint64_t ts, const char* unit) {
    if (inst_) inst_->write(b, ts, unit);
    if (generic_) generic_->write(b, ts, unit);
    if (event_) event_->write(b, ts, unit);
    if (flow_) flow_->write(b, ts, unit);
    if (cmem_) cmem_->write(b, ts, unit);
    if (tmem_) tmem_->write(b, ts, unit);
    if (capmem_) capmem_->write(b, ts, unit);
    writeRegisterRecords(b, ts, unit);
    if (fp_) fp_->write(b, ts, unit);
    if (cp15_) cp15_->write(b, ts, unit);
}

void PerComponent::writeRegisterRecords(LineBuffer& b, uint64_t ts, const char* unit) {
    if (reg_)
        reg_->write(b, ts, unit);
}

// Has to name the same parts as writePendingRecords(), with the registers written through
// writeRegisterRecords(). A new part belongs in both, or its old records would be written again.
void PerComponent::clearPendingRecords() {
    if (inst_) inst_->clear();
    if (event_) event_->clear();
    if (flow_) flow_->clear();
    if (cmem_) cmem_->clear();
    if (tmem_) tmem_->clear();
    if (capmem_) capmem_->clear();
    if (reg_) reg_->clear();
    if (fp_) fp_->clear();
    if (cp15_) cp15_->clear();
    if (generic_) generic_->clear();
}

// Formats into the binding's own buffer and writes it in one piece. Nothing is written when no
// text came out or when the binding has no stream. It does not call clearPendingRecords() itself.
void PerComponent::writePendingNow(uint64_t ts, const char* unit) {
    buffer_.clear();
    writePendingRecords(buffer_, ts, unit);
    if (buffer_.length() && stream_)
        std::fwrite(buffer_.data(), 1, buffer_.length(), stream_.get());
}

} // namespace stepscribe
