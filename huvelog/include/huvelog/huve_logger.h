// The debug-call logger: stands in for a component's debug interface, forwards every call,
// callback and disassembler request unchanged and records each of them (number, thread,
// times, arguments before and after, result) in the XML call log "<name>-<pid>.xml" of the
// working directory. Switches, a call window and an optional parameter file decide how much
// of a call is logged; the call element itself is always written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "huvelog/xml_writer.h"
#include "vrtapi/huve.h"

namespace HUVE2Logger {

class HUVELoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HUVELogger;

// Stands for a debugger's callback object with the target; logs every callback.
class HUVECallbackLogger : public vrtapi::HUVECallbackObj {
public:
    HUVECallbackLogger(HUVELogger* owner, vrtapi::HUVECallbackObj* target) : owner_(owner), target_(target) {}
    ~HUVECallbackLogger() override = default;

    vrtapi::HUVECallbackObj* getTarget() const { return target_; }

    vrtapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;

    void setCallbackLogging(uint32_t index, bool on);
    void setAllCallbackLogging(bool on);
    void setApplicationCallbackLogging(bool on);
    void setExecutionCallbackLogging(bool on);
    void setCommandCallbackLogging(bool on);

private:
    HUVELogger* owner_;
    vrtapi::HUVECallbackObj* target_;
};

// Stands for a target's disassembler with the debugger (first face) and for the debugger's
// callback with the target (second face); logs every request and every line delivered.
class HUVEDisassemblerLogger : public vrtapi::HUVEDisassembler, public vrtapi::HUVEDisassemblerCB {
public:
    HUVEDisassemblerLogger(vrtapi::HUVEDisassembler* target, HUVELogger* owner) : target_(target), owner_(owner) {}
    ~HUVEDisassemblerLogger() override = default;

    vrtapi::HUVEDisassembler* getTarget() const { return target_; }

    vrtapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    vrtapi::HUVEDisassemblerType_t GetType() const override;
    uint32_t GetModeCount() const override;
    void GetModeNames(vrtapi::HUVEDisassemblerCB* callback) override;
    uint32_t GetCurrentMode() override;
    vrtapi::HUVEDisassemblerStatus_t GetSourceReferenceForAddress(vrtapi::HUVEDisassemblerCB* callback,
                                                                  const vrtapi::HUVEAddr_t& address) override;
    vrtapi::HUVEDisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                  vrtapi::HUVEAddr_t& address) override;
    vrtapi::HUVEDisassemblerStatus_t GetDisassembly(vrtapi::HUVEDisassemblerCB* callback,
                                                    const vrtapi::HUVEAddr_t& address, vrtapi::HUVEAddr_t& nextAddr,
                                                    uint32_t mode, uint32_t desiredCount) override;
    vrtapi::HUVEDisassemblerStatus_t GetInstructionType(const vrtapi::HUVEAddr_t& address,
                                                        vrtapi::HUVEDisassemblerInstructionType_t& insn_type) override;

    void ReceiveModeName(uint32_t mode, const char* modename) override;
    void ReceiveSourceReference(const vrtapi::HUVEAddr_t* addr, const char* sourceFile, uint32_t sourceLine) override;
    void ReceiveDisassembly(const vrtapi::HUVEAddr_t* addr, const char* opcodes, const char* disassembly) override;

    void setDisassemblerLogging(uint32_t index, bool on);
    void setAllDisassemblerLogging(bool on);

    static std::string statusText(uint32_t v);
    static std::string typeText(uint32_t v);
    static std::string instructionTypeText(uint32_t v);

private:
    // The callback of the request in progress on this thread, else that of the latest one:
    // two debuggers on one disassembler never receive each other's lines.
    vrtapi::HUVEDisassemblerCB* callbackForThisThread() const;
    void beginRequest(vrtapi::HUVEDisassemblerCB* cb);
    void endRequest();
    template <class R, class In, class Fwd, class Out>
    R logged(const char* name, int sw, In&& in, Fwd&& fwd, Out&& out);

    vrtapi::HUVEDisassembler* target_;
    HUVELogger* owner_;
    vrtapi::HUVEDisassemblerCB* current_ = nullptr;
    std::vector<std::pair<std::thread::id, vrtapi::HUVEDisassemblerCB*>> inProgress_;
};

class HUVELogger : public vrtapi::HUVE {
public:
    static constexpr int kMethods = 52;
    static constexpr int kDisassembler = 12;
    static constexpr int kCallbacks = 13;

    // Throws HUVELoggerException("Uninitialised HUVE object") for a null target. An empty
    // parameter-file name means every switch on and the call window open.
    HUVELogger(vrtapi::HUVE* target, const std::string& logName, const std::string& parameterFile);
    ~HUVELogger() override;
    HUVELogger(const HUVELogger&) = delete;
    HUVELogger& operator=(const HUVELogger&) = delete;

    // The logger of a log name, so that whoever wraps a target second (the remote server)
    // uses the first one's logger instead of truncating its file; null when there is none.
    static HUVELogger* find(const std::string& logName);
    // The logger in front of a target (or the logger itself, when handed one), whatever its
    // log is named; null when there is none.
    static HUVELogger* findFor(const vrtapi::HUVE* target);
    // Takes the logger out of both lookups, for an owner that keeps it past its target's life.
    void unlist();

    vrtapi::HUVE* getTarget() const { return target_; }
    const std::string& logPath() const { return writer_->fileName(); }
    uint32_t callCount() const;
    bool isInCallWindow(uint32_t n) const;

    // configuration (single bytes, written without the lock)
    void setMethodLogging(uint32_t index, bool on);
    void setAllMethodLogging(bool on);
    void setParameterMethodLogging(bool on);
    void setInterfaceMethodLogging(bool on);
    void setBreakpointMethodLogging(bool on);
    void setExecutionMethodLogging(bool on);
    void setRegisterMethodLogging(bool on);
    void setMemoryMethodLogging(bool on);
    void setCacheMethodLogging(bool on);
    void setAddressTranslationMethodLogging(bool on);
    void setDisassemblerMethodLogging(bool on);
    void setObtainInterfaceLogging(bool on);
    void setInParamsLogging(bool on) { inParams_ = on; }
    bool getInParamsLogging() const { return inParams_; }
    void setOwnsTarget(bool on) { ownsTarget_ = on; }
    void writeComment(const std::string& text);

    // vrtapi::HUVE
    vrtapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    vrtapi::HUVEReturn_t HUVEXfaceGetFeatures(vrtapi::HUVETargetFeatures_t* features) override;
    vrtapi::HUVEReturn_t HUVEXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) override;
    vrtapi::HUVEReturn_t HUVEXfaceAddCallback(vrtapi::HUVECallbackObj* callback, const uint8_t* enable) override;
    vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj* callback) override;
    vrtapi::HUVEReturn_t HUVEXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override;
    vrtapi::HUVEReturn_t HUVEGetTargetInfo(vrtapi::HUVETargetInfo_t* targetInfo) override;
    vrtapi::HUVEReturn_t HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, vrtapi::HUVEParameterInfo_t* params) override;
    vrtapi::HUVEReturn_t HUVEGetParameterInfo(const char* parameterName, vrtapi::HUVEParameterInfo_t* param) override;
    vrtapi::HUVEReturn_t HUVEGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                vrtapi::HUVEParameterValue_t* paramValuesOut) override;
    vrtapi::HUVEReturn_t HUVESetParameters(uint32_t parameterCount, const vrtapi::HUVEParameterValue_t* parameters,
                                           vrtapi::HUVEFactoryErrorMessage_t* error) override;
    vrtapi::HUVEReturn_t HUVEExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, vrtapi::HUVEExecMode_t* execModes) override;
    vrtapi::HUVEReturn_t HUVEExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels,
                                                vrtapi::HUVEResetLevel_t* resetLevels) override;
    vrtapi::HUVEReturn_t HUVEExecSetMode(uint32_t execMode) override;
    vrtapi::HUVEReturn_t HUVEExecGetMode(uint32_t* execMode) override;
    vrtapi::HUVEReturn_t HUVEExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    vrtapi::HUVEReturn_t HUVEExecReset(uint32_t resetLevel) override;
    vrtapi::HUVEReturn_t HUVEExecContinue() override;
    vrtapi::HUVEReturn_t HUVEExecStop() override;
    vrtapi::HUVEReturn_t HUVEExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions,
                                               vrtapi::HUVEException_t* exceptions) override;
    vrtapi::HUVEReturn_t HUVEExecAssertException(uint32_t exception, vrtapi::HUVEExceptionAction_t action) override;
    vrtapi::HUVEReturn_t HUVEExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages,
                                               vrtapi::HUVEPipeStage_t* pipeStages) override;
    vrtapi::HUVEReturn_t HUVEExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    vrtapi::HUVEPipeStageField_t* pipeStageFields) override;
    vrtapi::HUVEReturn_t HUVEExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) override;
    vrtapi::HUVEReturn_t HUVEExecUnloadApplication(const char* filename) override;
    vrtapi::HUVEReturn_t HUVEExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) override;
    vrtapi::HUVEReturn_t HUVEGetInstructionCount(uint64_t* instructionCount) override;
    vrtapi::HUVEReturn_t HUVEGetCycleCount(uint64_t* cycleCount, bool systemCycles) override;
    vrtapi::HUVEReturn_t HUVERegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, vrtapi::HUVERegGroup_t* reg) override;
    vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, vrtapi::HUVERegInfo_t* reg) override;
    vrtapi::HUVEReturn_t HUVERegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) override;
    vrtapi::HUVEReturn_t HUVERegWrite(uint32_t regCount, const vrtapi::HUVEReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t regCount, vrtapi::HUVEReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) override;
    uint64_t HUVEGetPC() override;
    uint64_t HUVEGetPC(bool* is_virtual) override;
    vrtapi::HUVEReturn_t HUVEGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* pcs) override;
    vrtapi::HUVEReturn_t HUVEMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces,
                                          vrtapi::HUVEMemSpaceInfo_t* memSpaces) override;
    vrtapi::HUVEReturn_t HUVEMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks,
                                          vrtapi::HUVEMemBlockInfo_t* memBlocks) override;
    vrtapi::HUVEReturn_t HUVEMemWrite(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVEMemRead(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToRead,
                                     uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                     uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVEGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                         uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) override;
    vrtapi::HUVEReturn_t HUVEBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        vrtapi::HUVEBptDescription_t* breakpoints) override;
    vrtapi::HUVEReturn_t HUVEBptRead(uint32_t breakpointId, vrtapi::HUVEBptRequest_t* breakpoint) override;
    vrtapi::HUVEReturn_t HUVEBptSet(vrtapi::HUVEBptRequest_t* request, uint32_t* breakpoint_id) override;
    vrtapi::HUVEReturn_t HUVEBptClear(uint32_t breakpointId) override;
    vrtapi::HUVEReturn_t HUVEBptConfigure(uint32_t breakpointId, vrtapi::HUVEBptConfigure_t configuration) override;
    vrtapi::HUVEReturn_t HUVEGetCacheInfo(uint32_t memSpaceID, vrtapi::HUVECacheInfo_t* cacheInfo) override;
    vrtapi::HUVEReturn_t HUVECacheRead(vrtapi::HUVEAddr_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       uint8_t* is_dirty, uint8_t* is_valid, uint32_t* numLinesRead,
                                       uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVECacheWrite(vrtapi::HUVEAddr_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const uint8_t* is_dirty, const uint8_t* is_valid,
                                        uint32_t* numLinesWritten, uint8_t doSideEffects) override;
    vrtapi::HUVEDisassembler* HUVEGetDisassembler() override;
    vrtapi::HUVEOverlayAddr_t HUVEVirtualToPhysical(vrtapi::HUVEOverlayAddr_t vaddr) override;
    vrtapi::HUVEOverlayAddr_t HUVEPhysicalToVirtual(vrtapi::HUVEOverlayAddr_t paddr) override;

private:
    friend class HUVECallbackLogger;
    friend class HUVEDisassemblerLogger;
    using Writer = HUVE2LoggerXmlGenRun;

    void readParameterFile(const std::string& file);
    // The logging protocol shared by every operation, callback and disassembler request:
    // `in` writes the in_params entries, `forward` runs unlocked, `learn` records what the
    // target returned (always, under the lock), `out` writes the entries after the call.
    // A non-zero `address` marks the call as a disassembler's. `begun` runs under the lock
    // right after the call element is opened, before anything of the call is written.
    template <class Fwd, class In, class Out, class Learn, class Begun>
    auto run(const char* name, const uint8_t& sw, uint64_t address, In&& in, Fwd&& forward, Out&& out,
             Learn&& learn, Begun&& begun) -> decltype(forward());
    template <class Fwd, class In, class Out, class Learn>
    auto run(const char* name, const uint8_t& sw, uint64_t address, In&& in, Fwd&& forward, Out&& out,
             Learn&& learn) -> decltype(forward()) {
        return run(name, sw, address, std::forward<In>(in), std::forward<Fwd>(forward), std::forward<Out>(out),
                   std::forward<Learn>(learn), [] {});
    }
    template <class Fwd, class In, class Out>
    auto run(const char* name, const uint8_t& sw, In&& in, Fwd&& forward, Out&& out) -> decltype(forward()) {
        return run(name, sw, 0, std::forward<In>(in), std::forward<Fwd>(forward), std::forward<Out>(out), [] {});
    }
    struct ListSpec;
    template <class T, class Enc, class Fwd, class Learn>
    vrtapi::HUVEReturn_t countedList(const ListSpec& spec, const uint32_t* lead, uint32_t index, uint32_t desired,
                                     uint32_t* actual, T* items, Enc&& enc, Fwd&& forward, Learn&& learn);
    uint32_t beginCall(const char* name, uint64_t address);
    void endCall(const char* name);
    bool logsValues(const uint8_t& sw, uint32_t n) const { return sw && isInCallWindow(n); }

    mutable std::mutex mutex_;
    uint8_t callbackSwitches_[kCallbacks];
    uint8_t disassemblerSwitches_[kDisassembler];
    vrtapi::HUVE* target_;
    HUVEDisassemblerLogger* lastDisassemblerLogger_ = nullptr;
    std::vector<HUVECallbackLogger*> callbackLoggers_;
    // removed from the list; the target may still be finishing a callback on them
    std::vector<HUVECallbackLogger*> retiredCallbackLoggers_;
    bool inParams_ = false;
    std::unique_ptr<Writer> writer_;
    uint8_t methodSwitches_[kMethods];
    uint32_t fromCall_ = 0;
    uint32_t toCall_ = 0;
    bool ownsTarget_ = false;
    std::map<std::string, int> methodIds_;
    std::map<std::string, int> disassemblerIds_;
    std::map<std::string, int> callbackIds_;
    std::map<uint32_t, vrtapi::HUVECacheInfo_t> cacheInfos_;
    std::map<uint32_t, std::string> regNames_;
    std::map<uint32_t, std::string> memSpaceNames_;
    std::map<vrtapi::HUVEDisassembler*, std::unique_ptr<HUVEDisassemblerLogger>> disassemblerLoggers_;
    std::string logName_;
};

} // namespace HUVE2Logger
