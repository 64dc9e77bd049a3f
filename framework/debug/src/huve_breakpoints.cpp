// Default debug implementation: breakpoints a debugger sets on its component,
// and single stepping through the engine's execution-control port.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mfw/breakpoint.h"
#include "mfw/huve_base.h"

using namespace vrtapi;

namespace mfw {

// ---- Breakpoint -------------------------------------------------------------------------

Breakpoint::Breakpoint(uint32_t id_, const HUVEBptRequest_t& request_) : id(id_), request(request_) {}

uint32_t Breakpoint::unitSizeFor(uint32_t bitsPerMau) {
    uint32_t bytes = (bitsPerMau + 7) / 8;
    return bytes > 8 ? 8 : bytes;
}

namespace {

void reportTo(HUVE* owner, const char* text) {
    if (auto* base = dynamic_cast<HUVEBase*>(owner))
        base->setErrorText(std::string("Error in HUVE: ") + text);
}

uint64_t littleEndian(const uint8_t* bytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | bytes[i];
    return v;
}

} // namespace

uint64_t Breakpoint::GetCurrentValue(HUVE* owner) const {
    if (!owner)
        return 0;
    if (request.type == HUVE_BPT_MEMORY) {
        uint8_t buffer[64] = {};
        uint32_t count = 0;
        if (owner->HUVEMemRead(request.address, 1, unitSize, buffer, &count, 0) == HUVE_STATUS_OK)
            return littleEndian(buffer);
        reportTo(owner, "Breakpoint::GetCurrentValue: Could not read memory value");
        return 0;
    }
    if (request.type == HUVE_BPT_REGISTER) {
        HUVEReg_t reg;
        reg.regNumber = request.regNumber;
        reg.attribute = 0;
        uint32_t count = 0;
        if (owner->HUVERegRead(1, &reg, &count, 0) == HUVE_STATUS_OK)
            return littleEndian(reg.bytes);
        reportTo(owner, "Breakpoint::GetCurrentValue: Could not read register value");
        return 0;
    }
    return 0;
}

// ---- bookkeeping ----------------------------------------------------------------------------

void HUVEBase::bptError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    errorText_ = std::string("Error in HUVE: ") + text;
}

Breakpoint* HUVEBase::findBreakpoint(uint32_t number) {
    for (auto* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        for (Breakpoint& b : *list)
            if (b.id == number)
                return &b;
    return nullptr;
}

uint32_t HUVEBase::nextBreakpointNumber() {
    uint32_t n = lastBptNumber_;
    for (;;) {
        ++n;
        if (n == 0 || n == 0xFFFFFFFFu)
            continue;
        if (!findBreakpoint(n))
            break;
    }
    lastBptNumber_ = n;
    return n;
}

void HUVEBase::resetBreakpointState() {
    for (auto* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        for (Breakpoint& b : *list)
            b.status = 0;
    for (auto* list : {&registerBpts_, &memoryBpts_})
        for (Breakpoint& b : *list)
            b.lastValue = b.GetCurrentValue(this);
}

bool HUVEBase::finishStep() {
    std::lock_guard<std::mutex> lock(stepMutex_);
    return finishStepLocked();
}

bool HUVEBase::finishStepLocked() {
    stopOwed_ = false;
    const int32_t marker = stepMarker_;
    if (marker == -1)
        return false;
    if (marker > 0) {
        const uint32_t n = static_cast<uint32_t>(marker);
        programBpts_.erase(std::remove_if(programBpts_.begin(), programBpts_.end(),
                                          [n](const Breakpoint& b) { return b.id == n; }),
                           programBpts_.end());
    }
    stepMarker_ = -1;
    return true;
}

void HUVEBase::markStep(int32_t marker) {
    std::lock_guard<std::mutex> lock(stepMutex_);
    // That stop may still be on its way (told after a run asked for in the meantime).
    stopOwed_ = !stopTold_;
    stepMarker_ = marker;
}

// ---- the operations ---------------------------------------------------------------------------

namespace {

const char* typeName(uint32_t type) {
    static const char* const names[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    return type < 6 ? names[type] : "UNKNOWN";
}

} // namespace

HUVEReturn_t HUVEBase::HUVEBptSet(HUVEBptRequest_t* request, uint32_t* breakpoint_id) {
    if (madeUser() && !madeUser()->HUVEBptSet.isUnbound())
        return madeUser()->HUVEBptSet(request, breakpoint_id);
    if (!request || !breakpoint_id) {
        bptError("HUVEBptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not be 0.\n");
        return HUVE_STATUS_IllegalArgument;
    }
    *breakpoint_id = 0;
    const uint32_t type = request->type;
    if (type == HUVE_BPT_MEMORY || type == HUVE_BPT_REGISTER) {
        if (request->triggerType == 0) {
            bptError("HUVEBptSet(): No trigger type bit set in 'triggerType' for breakpoint of type 'HUVE_BPT_%s'.",
                     typeName(type));
            return HUVE_STATUS_IllegalArgument;
        }
        if (request->triggerType > 7) {
            bptError("HUVEBptSet(): Unsupported trigger type bit set in 'triggerType' for breakpoint of type "
                     "'HUVE_BPT_%s'.",
                     typeName(type));
            return HUVE_STATUS_IllegalArgument;
        }
    }
    if (type > HUVE_BPT_EXCEPTION) {
        bptError("HUVEBptSet(): Unknown and unsupported breakpoint type '%u'.", type);
        // User-defined types mean something only to a model that takes breakpoints over.
        return type >= HUVE_BPT_USER_DEFINED ? HUVE_STATUS_ArgNotSupported : HUVE_STATUS_IllegalArgument;
    }
    if (type == HUVE_BPT_EXCEPTION) {
        bptError("HUVEBptSet(): Breakpoint type 'vrtapi::HUVE_BPT_EXCEPTION' is not supported.");
        return HUVE_STATUS_ArgNotSupported;
    }
    if (((features.handledBreakpoints >> type) & 1u) == 0) {
        bptError("HUVEBptSet(): Breakpoints of type 'HUVE_BPT_%s' are not supported in this model.", typeName(type));
        return HUVE_STATUS_ArgNotSupported;
    }
    const uint32_t op = request->formalCondition.conditionOperator;
    if (op >= HUVE_BPT_COND_GREATER_THAN_UNSIGNED && op <= HUVE_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED) {
        bptError("HUVEBptSet(): Unsupported condition operator set in 'formalCondition.conditionOperator'.");
        return HUVE_STATUS_ArgNotSupported;
    }
    const uint32_t spaceId = request->address.location.spaceId;
    if (type != HUVE_BPT_REGISTER) {
        if (spaceId >= spaces_.size()) {
            bptError("HUVEBptSet(): Cannot find memory space requested by breakpoint.");
            return HUVE_STATUS_GeneralError;
        }
        const uint64_t addr = request->address.location.addr;
        bool held = false;
        for (const auto& b : spaces_[spaceId]->blocks) {
            if (b->size == 0 || addr < b->startAddr || addr - b->startAddr >= b->size)
                continue;
            // The whole range must lie in the block (computed without overflow).
            if (type == HUVE_BPT_PROGRAM_RANGE && request->sizeOfAddressRange > b->size - (addr - b->startAddr))
                continue;
            held = true;
            break;
        }
        if (!held) {
            bptError("HUVEBptSet(): Breakpoint for invalid address requested.");
            return HUVE_STATUS_GeneralError;
        }
    }
    if (request->conditions[0] != '\0') {
        if (!request->useFormalCondition) {
            bptError("HUVEBptSet(): Free form breakpoint conditions are not supported.");
            return HUVE_STATUS_ArgNotSupported;
        }
    } else if (!request->useFormalCondition) {
        request->useFormalCondition = 1;
        request->formalCondition.conditionOperator = HUVE_BPT_COND_UNCONDITIONAL;
    }

    // The number is given out before the watch checks, so a watch refused below still uses one.
    Breakpoint bpt(nextBreakpointNumber(), *request);
    if (type == HUVE_BPT_MEMORY) {
        const HUVEMemSpace& space = *spaces_[spaceId];
        uint32_t bitsPerMau = space.bitsPerMau;
        if (features.nrMemSpaces != 0) {
            // The space as the listing gives it to debuggers: only the counted spaces are watched.
            HUVEMemSpaceInfo_t info;
            bool found = false;
            for (uint32_t p = 0; p < features.nrMemSpaces && !found; ++p) {
                uint32_t got = 0;
                if (HUVEMemGetSpaces(p, 1, &got, &info) != HUVE_STATUS_OK || got != 1)
                    break;
                found = info.memSpaceId == spaceId;
            }
            if (!found) {
                bptError("HUVEBptSet(): No memory space with index %u found when querying for memory breakpoint.",
                         spaceId);
                return HUVE_STATUS_GeneralError;
            }
            bitsPerMau = info.bitsPerMau;
        }
        if ((request->triggerType & HUVE_BPT_TRIGGER_ON_READ) && !space.readWatchAllowed)
            return HUVE_STATUS_ArgNotSupported;
        if ((request->triggerType & HUVE_BPT_TRIGGER_ON_WRITE) && !space.writeWatchAllowed)
            return HUVE_STATUS_ArgNotSupported;
        bpt.unitWidth = bitsPerMau;
        bpt.unitSize = Breakpoint::unitSizeFor(bitsPerMau);
    } else if (type == HUVE_BPT_REGISTER) {
        // The register as the map gives it to debuggers: one that no group lists cannot be watched.
        HUVERegInfo_t info;
        bool found = false;
        for (uint32_t p = 0; !found; ++p) {
            uint32_t got = 0;
            if (HUVERegGetMap(HUVE_REG_ALLGROUPS, p, 1, &got, &info) != HUVE_STATUS_OK || got != 1)
                break;
            found = info.regNumber == request->regNumber;
        }
        if (!found) {
            bptError("HUVEBptSet(): No register with index %u found when querying registers for register breakpoint.",
                     request->regNumber);
            return HUVE_STATUS_GeneralError;
        }
        const Register* r = request->regNumber < registers_.size() ? &registers_[request->regNumber] : nullptr;
        if ((request->triggerType & HUVE_BPT_TRIGGER_ON_READ) && !(r && r->descriptor.readBptAllowed))
            return HUVE_STATUS_ArgNotSupported;
        if ((request->triggerType & HUVE_BPT_TRIGGER_ON_WRITE) && !(r && r->descriptor.writeBptAllowed))
            return HUVE_STATUS_ArgNotSupported;
        bpt.unitWidth = info.bitsWide;
    }
    if (type == HUVE_BPT_MEMORY || type == HUVE_BPT_REGISTER)
        bpt.lastValue = bpt.GetCurrentValue(this);
    (type == HUVE_BPT_MEMORY ? memoryBpts_ : type == HUVE_BPT_REGISTER ? registerBpts_ : programBpts_).push_back(bpt);
    *breakpoint_id = bpt.id;
    refreshCallbacks(HUVE_REFRESH_BREAKPOINTS);
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEBptGetList(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                      HUVEBptDescription_t* breakpoints) {
    if (!actual) {
        bptError("HUVEBptGetList(): pointer 'actualNumOfBpts' must not be zero.");
        return HUVE_STATUS_IllegalArgument;
    }
    if (!breakpoints) {
        bptError("HUVEBptGetList(): pointer 'breakpoints' must not be zero.");
        return HUVE_STATUS_IllegalArgument;
    }
    *actual = 0;
    if (madeUser() && !madeUser()->HUVEBptGetList.isUnbound())
        return madeUser()->HUVEBptGetList(startIndex, desired, actual, breakpoints);
    uint32_t position = 0;
    for (auto* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        for (const Breakpoint& b : *list) {
            if (*actual >= desired)
                return HUVE_STATUS_OK;
            if (position++ < startIndex)
                continue;
            breakpoints[*actual].bptNumber = b.id;
            breakpoints[*actual].bptInfo = b.request;
            ++*actual;
        }
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEBptRead(uint32_t breakpointId, HUVEBptRequest_t* breakpoint) {
    if (madeUser() && !madeUser()->HUVEBptRead.isUnbound())
        return madeUser()->HUVEBptRead(breakpointId, breakpoint);
    if (!breakpoint)
        return HUVE_STATUS_IllegalArgument;
    const Breakpoint* b = findBreakpoint(breakpointId);
    if (!b)
        return HUVE_STATUS_ArgNotSupported;
    *breakpoint = b->request;
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEBptClear(uint32_t breakpointId) {
    if (madeUser() && !madeUser()->HUVEBptClear.isUnbound())
        return madeUser()->HUVEBptClear(breakpointId);
    size_t removed = 0;
    auto doomed = [breakpointId](const Breakpoint& b) {
        return breakpointId == 0xFFFFFFFFu ? b.request.temporary != 0 : b.id == breakpointId;
    };
    for (auto* list : {&programBpts_, &registerBpts_, &memoryBpts_}) {
        const size_t before = list->size();
        list->erase(std::remove_if(list->begin(), list->end(), doomed), list->end());
        removed += before - list->size();
    }
    if (removed == 0)
        return HUVE_STATUS_GeneralError;
    // Clearing the step's own breakpoint abandons the step.
    {
        std::lock_guard<std::mutex> lock(stepMutex_);
        if (stepMarker_ > 0 && !findBreakpoint(static_cast<uint32_t>(stepMarker_)))
            stepMarker_ = -1;
    }
    refreshCallbacks(HUVE_REFRESH_BREAKPOINTS);
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEBptConfigure(uint32_t breakpointId, HUVEBptConfigure_t configuration) {
    if (madeUser() && !madeUser()->HUVEBptConfigure.isUnbound())
        return madeUser()->HUVEBptConfigure(breakpointId, configuration);
    Breakpoint* b = findBreakpoint(breakpointId);
    if (!b) {
        bptError("HUVEBptConfigure(): No breakpoint with id=%u found.", breakpointId);
        return HUVE_STATUS_GeneralError;
    }
    const bool enable = configuration == HUVE_BPT_Enable;
    b->request.enabled = enable ? 1 : 0;
    if (enable)
        b->lastValue = b->GetCurrentValue(this);
    refreshCallbacks(HUVE_REFRESH_BREAKPOINTS);
    return HUVE_STATUS_OK;
}

void HUVEBase::notifyBreakpointHit(uint32_t breakpointNumber) {
    if (stepMarker_ > 0 && breakpointNumber == static_cast<uint32_t>(stepMarker_)) {
        // The step is complete: drop its breakpoint so the next step can start. Debuggers hear
        // of it from the engine's stop that follows.
        finishStep();
        return;
    }
    notifyModeChange(HUVE_EXECMODE_Bpt, breakpointNumber);
}

// ---- single step -------------------------------------------------------------------------------

HUVEReturn_t HUVEBase::HUVEExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) {
    if (madeUser() && !madeUser()->HUVEExecSingleStep.isUnbound())
        return madeUser()->HUVEExecSingleStep(instructionCount, stepCycle, stepOver);
    if (stepOver)
        return HUVE_STATUS_ArgNotSupported;
    if (engineRunning())
        return HUVE_STATUS_TargetBusy;
    if (stepCycle) {
        if (!madeExec() || madeExec()->stepCycle.isUnbound())
            return HUVE_STATUS_CmdNotSupported;
        return madeExec()->stepCycle(instructionCount);
    }
    if (instructionCount > 1)
        return HUVE_STATUS_ArgNotSupported;
    if (stepMarker_ != -1)
        return HUVE_STATUS_TargetBusy;
    auto startRun = [this]() -> HUVEReturn_t {
        return (!madeExec() || madeExec()->run.isUnbound()) ? HUVE_STATUS_CmdNotSupported : madeExec()->run();
    };

    if (madeHuve() && !madeHuve()->GetInstructionCount.isUnbound()) {
        unsigned long count = 0;
        HUVEReturn_t status = madeHuve()->GetInstructionCount(count);
        if (status != HUVE_STATUS_OK)
            return status;
        stepStartCount_ = count;
        // Marked before running: the stop may be reported before run() returns.
        markStep(0);
        if (startRun() == HUVE_STATUS_OK)
            return HUVE_STATUS_OK;
        finishStep();
    }

    HUVEBptRequest_t request;
    request.type = HUVE_BPT_INST_STEP;
    request.enabled = 1;
    request.useFormalCondition = 1;
    request.address.location.addr = HUVEGetPC();
    request.address.location.spaceId = 0;
    if (pcMemSpaceRegister_ >= 0) {
        HUVEReg_t reg;
        reg.regNumber = static_cast<uint32_t>(pcMemSpaceRegister_);
        uint32_t n = 0;
        if (HUVERegRead(1, &reg, &n, 0) == HUVE_STATUS_OK && n == 1)
            request.address.location.spaceId = static_cast<uint32_t>(littleEndian(reg.bytes));
    }
    const uint32_t number = nextBreakpointNumber();
    programBpts_.emplace_back(number, request);
    markStep(static_cast<int32_t>(number));
    HUVEReturn_t status = startRun();
    if (status == HUVE_STATUS_OK)
        return HUVE_STATUS_OK;
    finishStep();
    return status;
}

} // namespace mfw
