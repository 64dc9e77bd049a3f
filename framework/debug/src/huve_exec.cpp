// Default debug implementation: execution control through the engine's port,
// application loading, bypass commands, counters and the engine's notifications.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "mfw/huve_base.h"
#include "mfw/huve_runnables.h"

using namespace vrtapi;

namespace mfw {

// ---- moving calls onto the simulation thread ------------------------------------------

bool HUVEBase::proxyingWanted() {
    return madeExec() && !madeExec()->getProxyingOK.isUnbound() && madeExec()->getProxyingOK();
}

HUVEReturn_t HUVEBase::runProxied(Runnable& work, const HUVEReturn_t& stored) {
    if (!madeExec() || madeExec()->runRunnable.isUnbound())
        return HUVE_STATUS_CmdNotSupported;
    HUVEReturn_t status = madeExec()->runRunnable(work);
    return status != HUVE_STATUS_OK ? status : stored;
}

bool HUVEBase::engineRunning() {
    return madeExec() && !madeExec()->getExecMode.isUnbound() && madeExec()->getExecMode() == HUVE_EXECMODE_Run;
}

// ---- notifications --------------------------------------------------------------------

// Without a callback object nobody has registered: the fan-outs reach no one.
void HUVEBase::refreshCallbacks(uint32_t reason) {
    if (CallbackObj* c = callbacks_.load(std::memory_order_acquire))
        c->refresh(reason);
}

void HUVEBase::callbackModeChangeRun() {
    {
        std::lock_guard<std::mutex> lock(stepMutex_);
        stopTold_ = false;
        stopOwed_ = false; // a pending step's run has begun: the next stop is its own
    }
    notifyModeChange(HUVE_EXECMODE_Run, 0);
}

void HUVEBase::callbackModeChangeStop() {
    {
        std::lock_guard<std::mutex> lock(stepMutex_);
        stopTold_ = true;
        // A step that the model ended without reporting its breakpoint ends here; the stop of
        // the run before it, told only once the step was asked for, leaves it pending.
        if (stopOwed_)
            stopOwed_ = false;
        else
            finishStepLocked();
    }
    notifyModeChange(HUVE_EXECMODE_Stop, 0);
}

void HUVEBase::callbackKillInterface() {
    if (CallbackObj* c = callbacks_.load(std::memory_order_acquire))
        c->killInterface();
}

void HUVEBase::callbackMessage(const std::string& text) {
    CallbackObj* c = callbacks_.load(std::memory_order_acquire);
    if (c && c->anyEnabled(HUVE_CB_String))
        c->doString(text.c_str());
}

void HUVEBase::callbackReset(uint32_t) { notifyModeChange(HUVE_EXECMODE_ResetDone, 0); }

void HUVEBase::notifyModeChange(uint32_t mode, uint32_t breakpointNumber) {
    // The object also tells the user implementation: it is made for that.
    callbackObject().modeChange(mode, breakpointNumber);
}

void HUVEBase::simShutdown() {
    if (madeSimExec() && !madeSimExec()->simShutdown.isUnbound())
        madeSimExec()->simShutdown();
}

// Not guarded: a stop that reaches no engine says so through the connector.
void HUVEBase::stopSimulation() { debugPorts().simExec.stop(); }

void HUVEBase::huveRefresh(uint32_t reason) {
    if (refreshNesting_ > 0)
        return;
    ++refreshNesting_;
    uint32_t mode = HUVE_EXECMODE_Run;
    if (HUVEExecGetMode(&mode) == HUVE_STATUS_OK && mode == HUVE_EXECMODE_Stop)
        refreshCallbacks(reason);
    --refreshNesting_;
}

// ---- execution control ------------------------------------------------------------------

HUVEReturn_t HUVEBase::HUVEGetTargetInfo(HUVETargetInfo_t* targetInfo) {
    if (!targetInfo)
        return HUVE_STATUS_IllegalArgument;
    if (!madeExec() || madeExec()->getTargetInfo.isUnbound())
        return HUVE_STATUS_CmdNotSupported;
    return madeExec()->getTargetInfo(this, targetInfo);
}

namespace {

template <class Rec>
HUVEReturn_t listNames(const std::vector<std::string>& names, uint32_t start, uint32_t desired, uint32_t* actual,
                       Rec* out) {
    if (!actual || !out)
        return HUVE_STATUS_IllegalArgument;
    uint32_t n = 0;
    for (size_t i = start; i < names.size() && n < desired; ++i, ++n) {
        out[n].number = static_cast<uint32_t>(i);
        setText(out[n].name, names[i]);
    }
    *actual = n;
    return HUVE_STATUS_OK;
}

// Copies at most size - 1 characters and a terminator; nothing for size 0.
void copyBounded(char* out, uint32_t size, const std::string& text) {
    if (size == 0)
        return;
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

HUVEReturn_t HUVEBase::HUVEExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, HUVEExecMode_t* modes) {
    return listNames(execModeNames, start, desired, actual, modes);
}

HUVEReturn_t HUVEBase::HUVEExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                              HUVEResetLevel_t* levels) {
    return listNames(resetLevelNames, start, desired, actual, levels);
}

HUVEReturn_t HUVEBase::HUVEExecSetMode(uint32_t execMode) {
    if (execMode == HUVE_EXECMODE_Run)
        return HUVEExecContinue();
    if (execMode == HUVE_EXECMODE_Stop)
        return HUVEExecStop();
    return HUVE_STATUS_ArgNotSupported;
}

HUVEReturn_t HUVEBase::HUVEExecGetMode(uint32_t* execMode) {
    if (!execMode)
        return HUVE_STATUS_IllegalArgument;
    if (!madeExec() || madeExec()->getExecMode.isUnbound())
        return HUVE_STATUS_CmdNotSupported;
    *execMode = madeExec()->getExecMode();
    return HUVE_STATUS_OK;
}

// An interface that was never connected to the engine cannot run, stop or reset
// anything, so it says so instead of reporting success.
HUVEReturn_t HUVEBase::HUVEExecContinue() {
    if (engineRunning())
        return HUVE_STATUS_TargetBusy;
    if (!madeExec() || madeExec()->run.isUnbound())
        return HUVE_STATUS_CmdNotSupported;
    return madeExec()->run();
}

HUVEReturn_t HUVEBase::HUVEExecStop() {
    if (!madeExec() || madeExec()->stop.isUnbound())
        return HUVE_STATUS_CmdNotSupported;
    return madeExec()->stop();
}

HUVEReturn_t HUVEBase::HUVEExecReset(uint32_t resetLevel) {
    if (resetLevel >= features.nrResetLevels)
        return HUVE_STATUS_ArgNotSupported;
    if (!madeExec() || madeExec()->reset.isUnbound())
        return HUVE_STATUS_CmdNotSupported;
    HUVEReturn_t status = madeExec()->reset(resetLevel);
    if (status != HUVE_STATUS_OK)
        return status;
    resetBreakpointState();
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEExecGetExceptions(uint32_t, uint32_t, uint32_t*, HUVEException_t*) {
    return HUVE_STATUS_CmdNotSupported;
}
HUVEReturn_t HUVEBase::HUVEExecAssertException(uint32_t, HUVEExceptionAction_t) {
    return HUVE_STATUS_CmdNotSupported;
}
HUVEReturn_t HUVEBase::HUVEExecGetPipeStages(uint32_t, uint32_t, uint32_t*, HUVEPipeStage_t*) {
    return HUVE_STATUS_CmdNotSupported;
}
HUVEReturn_t HUVEBase::HUVEExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, HUVEPipeStageField_t*) {
    return HUVE_STATUS_CmdNotSupported;
}

// ---- applications -------------------------------------------------------------------------

HUVEReturn_t HUVEBase::HUVEExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                               const char* parameters) {
    if (proxyingWanted()) {
        HUVEExecLoadApplicationRunnable work(this, filename, loadData, verbose, parameters);
        return runProxied(work, work.result);
    }
    return execLoadApplicationDirect(filename, loadData, verbose, parameters);
}

HUVEReturn_t HUVEBase::execLoadApplicationDirect(const char* filename, bool loadData, bool, const char* parameters) {
    if (!filename)
        return HUVE_STATUS_IllegalArgument;
    if (!loadData || parameters)
        return HUVE_STATUS_ArgNotSupported;
    if (engineRunning())
        return HUVE_STATUS_TargetBusy;
    if (!madeHuve() || madeHuve()->LoadApplicationFile.isUnbound())
        return HUVE_STATUS_CmdNotSupported;
    madeHuve()->LoadApplicationFile(std::string(filename));
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEExecUnloadApplication(const char*) { return HUVE_STATUS_CmdNotSupported; }

// The caller hands one buffer of filenameLength (parametersLength) characters: every entry
// copied goes into it, so the last one copied is what the caller sees.
HUVEReturn_t HUVEBase::HUVEExecGetLoadedApplications(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                     char* filenamesOut, uint32_t filenameLength,
                                                     char* parametersOut, uint32_t parametersLength) {
    if (!actual || !filenamesOut || !parametersOut || filenameLength == 0)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    if (desired == 0)
        return HUVE_STATUS_OK;
    if (engineRunning())
        return HUVE_STATUS_TargetBusy;
    if (!madeHuve() || madeHuve()->GetApplicationsAndCommandLineParams.isUnbound())
        return HUVE_STATUS_OK;
    std::map<std::string, std::string> loaded;
    madeHuve()->GetApplicationsAndCommandLineParams(loaded);
    uint32_t position = 0, copied = 0;
    for (const auto& entry : loaded) {
        if (copied >= desired)
            break;
        if (position++ < startIndex)
            continue;
        copyBounded(filenamesOut, filenameLength, entry.first);
        copyBounded(parametersOut, parametersLength, entry.second);
        ++copied;
    }
    *actual = copied;
    return HUVE_STATUS_OK;
}

// ---- counters -------------------------------------------------------------------------------

HUVEReturn_t HUVEBase::HUVEGetInstructionCount(uint64_t* instructionCount) {
    if (!instructionCount)
        return HUVE_STATUS_IllegalArgument;
    if (madeUser() && !madeUser()->HUVEGetInstructionCount.isUnbound())
        return madeUser()->HUVEGetInstructionCount(*instructionCount);
    if (madeHuve() && !madeHuve()->GetInstructionCount.isUnbound()) {
        unsigned long count = 0;
        HUVEReturn_t status = madeHuve()->GetInstructionCount(count);
        *instructionCount = count;
        return status;
    }
    return HUVE_STATUS_CmdNotSupported;
}

HUVEReturn_t HUVEBase::HUVEGetCycleCount(uint64_t* cycleCount, bool systemCycles) {
    if (!cycleCount)
        return HUVE_STATUS_IllegalArgument;
    if (madeUser() && !madeUser()->HUVEGetCycleCount.isUnbound())
        return madeUser()->HUVEGetCycleCount(*cycleCount, systemCycles);
    if (madeHuve() && !madeHuve()->GetCycleCount.isUnbound()) {
        unsigned long count = 0;
        HUVEReturn_t status = madeHuve()->GetCycleCount(count, systemCycles);
        *cycleCount = count;
        return status;
    }
    return HUVE_STATUS_CmdNotSupported;
}

// ---- bypass commands ----------------------------------------------------------------------

namespace {

const char kLoadApp[] = "LoadApp:";

// The command as far as the caller vouched for it: never beyond commandLength.
std::string commandText(uint32_t commandLength, const char* command) {
    return std::string(command, strnlen(command, commandLength));
}

bool matches(const std::string& text, uint32_t commandLength, const char* keyword, std::string* argument) {
    size_t n = std::strlen(keyword);
    if (commandLength <= n || text.compare(0, n, keyword) != 0)
        return false;
    *argument = text.substr(n);
    return true;
}

// The value with a terminator when it fits, else as much as fits and 9.
HUVEReturn_t respond(const std::string& value, uint32_t maxResponseLength, char* response, HUVEReturn_t fits) {
    if (!response)
        return HUVE_STATUS_IllegalArgument;
    if (maxResponseLength == 0)
        return HUVE_STATUS_BufferSize;
    copyBounded(response, maxResponseLength, value);
    return value.size() < maxResponseLength ? fits : HUVE_STATUS_BufferSize;
}

} // namespace

HUVEReturn_t HUVEBase::HUVEXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                       char* response) {
    if (command && commandLength > 0 && commandText(commandLength, command).rfind(kLoadApp, 0) == 0 &&
        proxyingWanted()) {
        HUVEXfaceBypassRunnable work(this, commandLength, command, maxResponseLength, response);
        return runProxied(work, work.result);
    }
    return xfaceBypassDirect(commandLength, command, maxResponseLength, response);
}

HUVEReturn_t HUVEBase::xfaceBypassDirect(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) {
    if (!command || commandLength == 0)
        return HUVE_STATUS_IllegalArgument;
    // A text that goes on past the length its caller gives is refused, never acted on cut short.
    if (strnlen(command, static_cast<size_t>(commandLength) + 1) > commandLength)
        return HUVE_STATUS_IllegalArgument;
    const std::string text = commandText(commandLength, command);
    std::string arg;
    if (matches(text, commandLength, kLoadApp, &arg))
        return HUVEExecLoadApplication(arg.c_str(), true, false, nullptr);
    if (matches(text, commandLength, "GetProperty:", &arg)) {
        if (!madeHuve() || madeHuve()->GetProperty.isUnbound())
            return HUVE_STATUS_GeneralError;
        if (!response)
            return HUVE_STATUS_IllegalArgument;
        std::string value;
        HUVEReturn_t status = madeHuve()->GetProperty(arg, value);
        return respond(value, maxResponseLength, response, status);
    }
    if (matches(text, commandLength, "getSystemProperty:", &arg)) {
        if (!madeExec() || madeExec()->getSystemProperty.isUnbound())
            return HUVE_STATUS_GeneralError;
        if (!response)
            return HUVE_STATUS_IllegalArgument;
        return respond(madeExec()->getSystemProperty(arg), maxResponseLength, response, HUVE_STATUS_OK);
    }
    if (matches(text, commandLength, "GetProfiledRegs", &arg)) {
        if (!response)
            return HUVE_STATUS_IllegalArgument;
        if (maxResponseLength < 4u * registerCount() + 4u)
            return HUVE_STATUS_BufferSize;
        std::memset(response, 0, 4);
        return HUVE_STATUS_OK;
    }
    if (matches(text, commandLength, "GetDWARFIndexForRegNumber:", &arg)) {
        if (!response)
            return HUVE_STATUS_IllegalArgument;
        const unsigned long long id = std::strtoull(arg.c_str(), nullptr, 0);
        auto it = compounds_.find(static_cast<int32_t>(id));
        if (id > 0x7FFFFFFFull || it == compounds_.end() || it->second.empty())
            return HUVE_STATUS_ArgNotSupported;
        if (maxResponseLength < 5)
            return HUVE_STATUS_BufferSize;
        const uint32_t dwarf = static_cast<uint32_t>(registers_[it->second.front()].info.dwarfIndex);
        for (int i = 0; i < 4; ++i)
            response[i] = static_cast<char>((dwarf >> (8 * i)) & 0xFF);
        response[4] = 0;
        return HUVE_STATUS_OK;
    }
    return HUVE_STATUS_UnknownCommand;
}

HUVEReturn_t HUVEBase::unsupportedExtension() { return HUVE_STATUS_CmdNotSupported; }

} // namespace mfw
