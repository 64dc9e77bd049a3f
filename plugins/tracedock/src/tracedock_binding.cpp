// Trace-source binding of the trace server: one slot per core with an "INST" source, its
// "EXCEPTION" source beside it, and the record callback that encodes their records.
#include <cstdio>
#include <cstring>

#include "mfw/component_registry.h"
#include "rzo/system_trace_interface.h"
#include "tracedock/trace_packet.h"
#include "tracedock/tracedock_plugin.h"
#include "vrtapi/huve_simulation.h"

namespace tracedock {

namespace {

// Exception codes by the source's VECTOR value.
uint8_t exceptionCode(uint64_t vector) {
    // The caller reads one byte, so the value is 0 to 255. A source without VECTOR reads as 0 and
    // yields 8; unlisted values yield 13.
    switch (vector) {
    case 0: return 8;
    case 4: return 9;
    case 8: return 10;
    case 12: return 11;
    case 16: return 4;
    case 20: return 20;
    case 24: return 14;
    case 28: return 15;
    case 248:
    case 252: return 5;
    default: return 13;
    }
}

std::string typeNameOf(RZO::v1::ComponentTraceInterface* trace) {
    const vrtapi::HUVETargetFeatures_t* f = trace->getComponentFeatures();
    return f ? vrtapi::getText(f->targetName) : std::string();
}

} // namespace

// Reads a little-endian value of up to 8 bytes, cut to the field's own size. Bytes 78 56 34 12
// give 0x12345678 when 4 are asked for, and 0x5678 if the field has only 2. A missing field, or
// one that would run past the record, gives 0, so callers need no check of their own.
uint64_t TracedockPlugin::readField(const Field& f, const uint8_t* record, uint32_t bytes, uint64_t recordSize) {
    if (f.offset < 0)
        return 0;
    if (bytes > f.size)
        bytes = f.size;
    if (uint64_t(f.offset) + bytes > recordSize)
        return 0;
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        v |= uint64_t(record[f.offset + i]) << (8 * i);
    return v;
}

bool TracedockPlugin::subscribeFields(RZO::v1::ComponentTraceInterface* trace, const char* sourceName,
                                      std::initializer_list<const char*> fields,
                                      std::map<std::string, int>& valueIndex, uint32_t& id) {
    RZO::v1::TraceSource* source = trace->getTraceSourceByName(sourceName);
    if (!source)
        return false;
    // One bit per field the source knows, by its index: indices 0 and 2 give 0b101 = 5. Indices
    // from 32 up are left out, since the mask has no bit for them and the shift would be
    // undefined.
    uint32_t mask = 0;
    for (const char* f : fields)
        if (const RZO::v1::EventFieldType* t = source->getFieldByName(f))
            if (t->getIndex() < 32)
                mask |= 1u << t->getIndex();
    Subscription sub;
    sub.eventClass = source->eventClassFor(mask);
    if (!sub.eventClass)
        return false;
    sub.recordSize = sub.eventClass->getRecordSize();
    // Each new subscription overwrites these indices, so the map describes the latest one; records
    // are decoded through the offsets kept in the subscription instead.
    for (const char* f : fields)
        valueIndex[f] = sub.eventClass->GetValueIndex(f);
    // The value index belongs to the event class, not to the source, so offset and size are looked
    // up there. A name the class lacks keeps offset -1 and later reads as 0.
    auto field = [&](const char* name) {
        Field out;
        const int32_t index = sub.eventClass->GetValueIndex(name);
        if (index >= 0) {
            const RZO::v1::EventFieldType* t = sub.eventClass->getField(static_cast<uint32_t>(index));
            out.offset = static_cast<int64_t>(sub.eventClass->getFieldOffset(static_cast<uint32_t>(index)));
            out.size = t ? t->getSize() : 0;
        }
        return out;
    };
    sub.pc = field("PC");
    sub.iset = field("ISET");
    sub.mode = field("MODE");
    sub.ns = field("NS");
    sub.vector = field("VECTOR");
    id = sub.eventClass->getId();
    subscriptionKind_[id] = sourceName;
    // Must stay an append: RegisterSimulation takes the last position as the slot's record right
    // after this call.
    subscriptions_.push_back(sub);
    return true;
}

vrtapi::HUVEReturn_t TracedockPlugin::RegisterSimulation(vrtapi::CAInterface* registry) {
    if (!registry)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    auto* system = static_cast<RZO::v1::SystemTraceInterface*>(
        registry->ObtainInterface(RZO::v1::SystemTraceInterface::IFNAME(), 0, nullptr));
    if (!system)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    const uint32_t n = system->getComponentCount();
    if (n == 0) {
        std::fprintf(stderr, "Error: Trace plugin %s: %s\n", name_.c_str(), "No components provide trace.");
        return vrtapi::HUVE_STATUS_GeneralError;
    }
    // Held while slots and subscriptions are filled in, because recordCallback reads the same
    // tables under this mutex.
    std::unique_lock<std::mutex> lock(mutex_);
    std::string previousType;
    int cluster = 0, core = 0;
    auto indexOf = [](const std::map<std::string, int>& indices, const char* name) {
        auto it = indices.find(name);
        return it == indices.end() ? 0 : it->second;
    };
    for (uint32_t i = 0; i < n; ++i) {
        RZO::v1::ComponentTraceInterface* trace = system->getComponentTrace(i);
        if (!trace || !trace->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
            continue;

        int instSlot = -1;
        if (trace->getTraceSourceByName("INST")) {
            uint32_t id = 0;
            // Tested before subscribing, so that the per-slot arrays are not indexed past their 16
            // entries and a core without a slot leaves no subscription behind.
            if (slotCount_ >= kSlots) {
                std::printf("tracedock: %s: only %u cores can be traced; this one is not\n",
                            system->getComponentPath(i) ? system->getComponentPath(i) : "?", kSlots);
            } else if (subscribeFields(trace, "INST", {"PC", "ISET", "CORE_NUM", "MODE", "NS"}, instValueIndex_,
                                       id)) {
                // Cluster numbers follow runs of equal type names: types A, A, B, B become 0/0,
                // 0/1, 1/0, 1/1. Only the preceding type is compared, so A, B, A makes three
                // clusters.
                const std::string type = typeNameOf(trace);
                if (previousType.empty()) {
                    previousType = type;
                } else if (type == previousType) {
                    ++core;
                } else {
                    ++cluster;
                    core = 0;
                    previousType = type;
                }
                slotInstId_[slotCount_] = static_cast<uint16_t>(id);
                slotCluster_[slotCount_] = static_cast<uint8_t>(cluster);
                // An index rather than a pointer, since the vector may move its elements as it
                // grows.
                slotRecord_[slotCount_] = static_cast<uint32_t>(subscriptions_.size() - 1);
                if (g_traceLog)
                    std::printf("Registering %s for cluster:%d core:%d QT-7 Trace Source ID:%d\n", type.c_str(),
                                cluster, core, static_cast<int>(slotCount_ + 32));
                // Advanced last, because the arrays above are indexed with the old count. Slot 0
                // is announced as ID 32, which equals the packet type kSlotRecord + 0.
                instSlot = static_cast<int>(slotCount_++);
            }
        }
        pcIndex_ = indexOf(instValueIndex_, "PC");
        isetIndex_ = indexOf(instValueIndex_, "ISET");
        coreNumIndex_ = indexOf(instValueIndex_, "CORE_NUM");
        if (coreNumIndex_ == -1)
            coreNumIndex_ = 0;
        modeIndex_ = indexOf(instValueIndex_, "MODE");
        nsIndex_ = indexOf(instValueIndex_, "NS");
        // An exception source without a slot of its own has nowhere to write.
        uint32_t id = 0;
        if (instSlot >= 0 && subscribeFields(trace, "EXCEPTION", {"PC", "VECTOR", "CORE_NUM"}, excValueIndex_, id))
            exceptionSlot_[id] = static_cast<uint32_t>(instSlot);
    }
    std::fflush(stdout);
    // The result is not used: record tracing does not depend on the mode-change callbacks.
    registerExecutionCallbacks(registry);
    // A start that came first registers the record callback now.
    simulationRegistered_ = true;
    // The flag is raised under the lock, but registration runs after the unlock: recordCallback
    // takes this non-recursive mutex, so a source firing during registration would otherwise block
    // against its own thread.
    const bool registerNow = started_ && !callbacksRegistered_;
    if (registerNow)
        callbacksRegistered_ = true;
    lock.unlock();
    if (registerNow && !registerRecordCallbacks()) {
        lock.lock();
        callbacksRegistered_ = false;
    }
    return vrtapi::HUVE_STATUS_OK;
}

// Gives 0 on success, 1 when an interface is missing or a target refuses, or else the status of
// the failed query.
int TracedockPlugin::registerExecutionCallbacks(vrtapi::CAInterface* registry) {
    auto* components = static_cast<mfw::ComponentRegistry*>(
        registry->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr));
    vrtapi::CAInterface* simulationComponent = components ? components->lookupComponent("huveSimulation") : nullptr;
    auto* simulation = simulationComponent ? static_cast<vrtapi::HUVESimulation*>(simulationComponent->ObtainInterface(
                                                 vrtapi::HUVESimulation::IFNAME(), 0, nullptr))
                                           : nullptr;
    if (!simulation)
        return 1;
    uint8_t enable[vrtapi::HUVE_CB_Count] = {};
    enable[vrtapi::HUVE_CB_ModeChange] = 1;
    std::vector<vrtapi::HUVETargetInfo_t> infos(100);
    // Reads targets in pages of 100, and a short page ends the loop. With 250 targets the pages
    // hold 100, 100 and 50. With exactly 200, the third query ends it either by returning no
    // targets or by rejecting the start index, which counts as success once a page has been read.
    for (uint32_t start = 0;; start += 100) {
        uint32_t actual = 0;
        const vrtapi::HUVEReturn_t status = simulation->GetTargetInfos(start, 100, infos.data(), &actual);
        if (status == vrtapi::HUVE_STATUS_IllegalArgument && start > 0)
            return 0;
        if (status != vrtapi::HUVE_STATUS_OK)
            return static_cast<int>(status);
        // The second bound keeps the index inside infos whatever count is reported.
        for (uint32_t k = 0; k < actual && k < 100; ++k) {
            if (!infos[k].executesSoftware)
                continue;
            vrtapi::CAInterface* object = simulation->GetTarget(infos[k].id);
            auto* target =
                object ? static_cast<vrtapi::HUVE*>(object->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr))
                       : nullptr;
            if (!target)
                return 1;
            const vrtapi::HUVEReturn_t r = target->HUVEXfaceAddCallback(this, enable);
            // Only targets that accepted the callback are remembered; one that does not support it
            // is passed over without failing the rest.
            if (r == vrtapi::HUVE_STATUS_OK)
                executionTargets_.push_back(target);
            else if (r != vrtapi::HUVE_STATUS_CmdNotSupported)
                return 1;
        }
        if (actual < 100)
            return 0;
    }
}

bool TracedockPlugin::registerRecordCallbacks() {
    for (const Subscription& s : subscriptions_)
        if (s.eventClass->RegisterCallback(&TracedockPlugin::recordCallback, this) != 0) {
            std::printf("RegisterInstCallback failed\n");
            return false;
        }
    return true;
}

bool TracedockPlugin::unregisterRecordCallbacks() {
    for (const Subscription& s : subscriptions_)
        if (s.eventClass->UnregisterCallback(&TracedockPlugin::recordCallback, this) != 0) {
            std::printf("UnregisterInstCallback failed\n");
            return false;
        }
    return true;
}

// The pointer refers into the vector, so it holds only until another subscription is added; use it
// under the lock.
const TracedockPlugin::Subscription* TracedockPlugin::subscriptionOf(const RZO::v1::EventClass* eventClass) const {
    for (const Subscription& sub : subscriptions_)
        if (sub.eventClass == eventClass)
            return &sub;
    return nullptr;
}

// Runs for each record of every subscription and holds the mutex throughout, which the helpers it
// calls rely on. It routes by subscription id: first the INST slots, then exceptions, and anything
// else becomes a named event carrying its kind, or an empty name for an unknown id.
void TracedockPlugin::recordCallback(void* user, const RZO::v1::EventClass* subscription, const uint8_t* record) {
    auto* self = static_cast<TracedockPlugin*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->full_ || !self->started_)
        return;
    const uint32_t id = subscription->getId();
    for (uint32_t s = 0; s < self->slotCount_; ++s)
        if (self->slotInstId_[s] == id) {
            self->onInstruction(self->subscriptions_[self->slotRecord_[s]], record, s);
            return;
        }
    static const std::string kNoKind;
    const auto kind = self->subscriptionKind_.find(id);
    const std::string& text = kind == self->subscriptionKind_.end() ? kNoKind : kind->second;
    if (text == "EXCEPTION") {
        const auto slot = self->exceptionSlot_.find(id);
        const Subscription* sub = self->subscriptionOf(subscription);
        // Both lookups must succeed: the subscription gives the field offsets, the slot gives the
        // packet type.
        if (sub && slot != self->exceptionSlot_.end())
            self->onException(*sub, record, slot->second);
        return;
    }
    self->appendNamedEventLocked(text);
}

// The order of the tests matters: the address window comes first, so an instruction outside it can
// neither fire a trigger nor switch a trace point. Triggers follow, then the run after a trigger,
// and last the ranges and trace points.
void TracedockPlugin::onInstruction(const Subscription& sub, const uint8_t* record, uint32_t s) {
    const uint32_t iset = static_cast<uint32_t>(readField(sub.iset, record, 1, sub.recordSize));
    // An ISET of 4 selects an 8-byte PC, any other value 4 bytes. The choice is kept for
    // onException, whose subscription does not ask for ISET.
    lastPcWide_ = iset == 4;
    const uint64_t pc = readField(sub.pc, record, lastPcWide_ ? 8 : 4, sub.recordSize);
    if (rangeEnabled_ && (pc < rangeStart_ || pc > rangeEnd_))
        return;

    // Sends the status event for the first hit only; triggered_ suppresses further ones while it
    // stays set.
    auto trigger = [&]() {
        if (!triggered_) {
            triggered_ = true;
            statusEvent(false, filled());
        }
    };
    // The PC takes 8 bytes here whatever the instruction set, so the packet has 2 + 10 + 6 = 18
    // bytes.
    auto appendTriggerHit = [&]() {
        TraceEncoder e;
        e.begin(static_cast<uint8_t>(kSlotRecord + s));
        e.addInt64(pc);
        e.addInt32(6);
        appendPacket(e.data(), e.size());
    };
    if (triggers_.contains(static_cast<int>(s), pc)) {
        if (!stopAfterTrigger_) {
            // Written before the status event, so the reported fill is taken after the hit was
            // appended.
            appendTriggerHit();
            trigger();
        } else if (!afterTrigger_) {
            // The first hit opens the run and writes no hit packet; the instruction can still be
            // recorded normally below.
            trigger();
            afterTrigger_ = true;
        } else {
            if (filled() < triggerRunLength_)
                appendTriggerHit();
            trigger();
        }
    }
    // With this mode on and triggers set, nothing passes before the first hit, nor once the fill
    // reaches the run length. The fill is that of the whole buffer, not a count from the trigger.
    // Without triggers the test has no effect.
    if (stopAfterTrigger_ && !triggers_.isEmpty() && !(afterTrigger_ && filled() < triggerRunLength_))
        return;
    // Tested again because a trigger hit appended above may have used up the buffer since
    // recordCallback looked.
    if (full_)
        return;

    // With no ranges and no start points everything is recorded; otherwise a match in either is
    // enough. A range match skips check(), so a start or stop address inside a range of the same
    // slot does not switch the trace point.
    const bool record_ = (!ranges_.hasEntries() && !tracePoints_.hasStarts()) ||
                         ranges_.contains(static_cast<int>(s), pc) ||
                         (tracePoints_.hasStarts() && tracePoints_.check(static_cast<int>(s), pc));
    if (!record_)
        return;
    TraceEncoder e;
    e.begin(static_cast<uint8_t>(kSlotRecord + s));
    // Counts recorded instructions only, not those filtered out above.
    ++slotInstructionCount_[s];
    if (lastPcWide_)
        e.addInt64(pc);
    else
        e.addInt32(static_cast<uint32_t>(pc));
    // With the flag below, a record takes 2 + 6 + 4 x 3 = 20 bytes, or 24 with a wide PC. That is
    // far under the packet limit, so the append results need no check.
    e.addInt8(1);
    e.addInt8(static_cast<uint8_t>(iset));
    e.addInt8(static_cast<uint8_t>(readField(sub.mode, record, 1, sub.recordSize)));
    e.addBool(readField(sub.ns, record, 1, sub.recordSize) != 0);
    appendPacket(e.data(), e.size());
}

void TracedockPlugin::onException(const Subscription& sub, const uint8_t* record, uint32_t slot) {
    const uint8_t code = exceptionCode(readField(sub.vector, record, 1, sub.recordSize));
    if (!captureGate())
        return;
    // The width comes from the last instruction that reached onInstruction, and the item written
    // below has the same width.
    const uint64_t pc = readField(sub.pc, record, lastPcWide_ ? 8 : 4, sub.recordSize);
    TraceEncoder e;
    e.begin(static_cast<uint8_t>(kSlotRecord + slot));
    if (lastPcWide_)
        e.addInt64(pc);
    else
        e.addInt32(static_cast<uint32_t>(pc));
    // Instruction records carry 1 in this place, which tells the two apart although they share the
    // slot's packet type.
    e.addInt8(2);
    e.addInt8(code);
    appendPacket(e.data(), e.size());
}

} // namespace tracedock
