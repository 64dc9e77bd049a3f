// The component debug interface ("vrtapi.HUVE2"), the debugger's callback object
// ("vrtapi.HUVECallbackObj2") and the disassembler a target may hand out.
// Operations stay in this order: plugins and the remote debug server are built
// against it.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"
#include "vrtapi/huve_types.h"

namespace vrtapi {

class HUVEDisassembler;

// The debugger's callback object; a target calls it on whatever thread it runs,
// possibly from inside a debug-interface call it is serving.
class HUVECallbackObj : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "vrtapi.HUVECallbackObj2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~HUVECallbackObj() override = default;

    virtual uint32_t appliOpen(const char* sFileName, const char* mode) = 0;
    virtual void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    // buffer holds count characters, not terminated
    virtual void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) = 0;
    virtual uint32_t appliClose(uint32_t streamID) = 0;
    virtual void doString(const char* stringArg) = 0;
    virtual void modeChange(uint32_t newMode, uint32_t bptNumber) = 0;
    virtual void reset(uint32_t resetLevel) = 0;
    virtual void cycleTick() = 0;
    virtual void killInterface() = 0;
    virtual uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                            char* response) = 0;
    virtual uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                  char* response) = 0;
    virtual void refresh(uint32_t refreshReason) = 0;
};

// A component's debug interface. Every operation reports through its status and
// never throws; null required pointers give HUVE_STATUS_IllegalArgument.
// Counted lists (start index, desired count, actual count out, array) fill the
// array from the start index and store how many records they returned.
class HUVE : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "vrtapi.HUVE2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~HUVE() override = default;

    // interface
    virtual HUVEReturn_t HUVEXfaceGetFeatures(HUVETargetFeatures_t* features) = 0;
    virtual HUVEReturn_t HUVEXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) = 0;
    // enable: HUVE_CB_Count flag bytes indexed by callback kind
    virtual HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj* callback, const uint8_t* enable) = 0;
    virtual HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj* callback) = 0;
    virtual HUVEReturn_t HUVEXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) = 0;
    virtual HUVEReturn_t HUVEGetTargetInfo(HUVETargetInfo_t* targetInfo) = 0;

    // parameters
    virtual HUVEReturn_t HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, HUVEParameterInfo_t* params) = 0;
    virtual HUVEReturn_t HUVEGetParameterInfo(const char* parameterName, HUVEParameterInfo_t* param) = 0;
    // ids and types in, values out
    virtual HUVEReturn_t HUVEGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                HUVEParameterValue_t* paramValuesOut) = 0;
    virtual HUVEReturn_t HUVESetParameters(uint32_t parameterCount, const HUVEParameterValue_t* parameters,
                                           HUVEFactoryErrorMessage_t* error) = 0;

    // execution
    virtual HUVEReturn_t HUVEExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, HUVEExecMode_t* execModes) = 0;
    virtual HUVEReturn_t HUVEExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels, HUVEResetLevel_t* resetLevels) = 0;
    virtual HUVEReturn_t HUVEExecSetMode(uint32_t execMode) = 0;
    virtual HUVEReturn_t HUVEExecGetMode(uint32_t* execMode) = 0;
    virtual HUVEReturn_t HUVEExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) = 0;
    virtual HUVEReturn_t HUVEExecReset(uint32_t resetLevel) = 0;
    virtual HUVEReturn_t HUVEExecContinue() = 0;
    virtual HUVEReturn_t HUVEExecStop() = 0;
    virtual HUVEReturn_t HUVEExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions, HUVEException_t* exceptions) = 0;
    virtual HUVEReturn_t HUVEExecAssertException(uint32_t exception, HUVEExceptionAction_t action) = 0;
    virtual HUVEReturn_t HUVEExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages, HUVEPipeStage_t* pipeStages) = 0;
    virtual HUVEReturn_t HUVEExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    HUVEPipeStageField_t* pipeStageFields) = 0;
    virtual HUVEReturn_t HUVEExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) = 0;
    virtual HUVEReturn_t HUVEExecUnloadApplication(const char* filename) = 0;
    // filenamesOut and parametersOut hold desiredNumberOfApplications slots of
    // filenameLength and parametersLength characters
    virtual HUVEReturn_t HUVEExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) = 0;
    virtual HUVEReturn_t HUVEGetInstructionCount(uint64_t* instructionCount) = 0;
    virtual HUVEReturn_t HUVEGetCycleCount(uint64_t* cycleCount, bool systemCycles) = 0;

    // registers
    virtual HUVEReturn_t HUVERegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, HUVERegGroup_t* reg) = 0;
    virtual HUVEReturn_t HUVERegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, HUVERegInfo_t* reg) = 0;
    virtual HUVEReturn_t HUVERegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) = 0;
    virtual HUVEReturn_t HUVERegWrite(uint32_t regCount, const HUVEReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) = 0;
    virtual HUVEReturn_t HUVERegRead(uint32_t regCount, HUVEReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) = 0;
    virtual uint64_t HUVEGetPC() = 0;
    virtual uint64_t HUVEGetPC(bool* is_virtual) = 0;
    virtual HUVEReturn_t HUVEGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* pcs) = 0;

    // memory
    virtual HUVEReturn_t HUVEMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, HUVEMemSpaceInfo_t* memSpaces) = 0;
    virtual HUVEReturn_t HUVEMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, HUVEMemBlockInfo_t* memBlocks) = 0;
    virtual HUVEReturn_t HUVEMemWrite(HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) = 0;
    virtual HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) = 0;
    virtual HUVEReturn_t HUVEGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                         uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) = 0;

    // breakpoints
    virtual HUVEReturn_t HUVEBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        HUVEBptDescription_t* breakpoints) = 0;
    virtual HUVEReturn_t HUVEBptRead(uint32_t breakpointId, HUVEBptRequest_t* breakpoint) = 0;
    virtual HUVEReturn_t HUVEBptSet(HUVEBptRequest_t* request, uint32_t* breakpoint_id) = 0;
    virtual HUVEReturn_t HUVEBptClear(uint32_t breakpointId) = 0;
    virtual HUVEReturn_t HUVEBptConfigure(uint32_t breakpointId, HUVEBptConfigure_t configuration) = 0;

    // caches
    virtual HUVEReturn_t HUVEGetCacheInfo(uint32_t memSpaceID, HUVECacheInfo_t* cacheInfo) = 0;
    virtual HUVEReturn_t HUVECacheRead(HUVEAddr_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       uint8_t* is_dirty, uint8_t* is_valid, uint32_t* numLinesRead,
                                       uint8_t doSideEffects) = 0;
    virtual HUVEReturn_t HUVECacheWrite(HUVEAddr_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const uint8_t* is_dirty, const uint8_t* is_valid,
                                        uint32_t* numLinesWritten, uint8_t doSideEffects) = 0;

    // disassembly and address translation
    virtual HUVEDisassembler* HUVEGetDisassembler() = 0;
    virtual HUVEOverlayAddr_t HUVEVirtualToPhysical(HUVEOverlayAddr_t vaddr) = 0;
    virtual HUVEOverlayAddr_t HUVEPhysicalToVirtual(HUVEOverlayAddr_t paddr) = 0;
};

// ---- disassembler -----------------------------------------------------------------

enum : uint32_t {
    HUVE_DISASSEMBLER_STATUS_OK = 0,
    HUVE_DISASSEMBLER_STATUS_NO_INSTRUCTION = 1,
    HUVE_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS = 2,
    HUVE_DISASSEMBLER_STATUS_ERROR = 3,
};
enum : uint32_t {
    HUVE_DISASSEMBLER_TYPE_STANDARD = 1,
    HUVE_DISASSEMBLER_TYPE_SOURCELEVEL = 2,
    HUVE_DISASSEMBLER_TYPE_INTERPRETER = 3,
};
enum : uint32_t {
    HUVE_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL = 0,
    HUVE_DISASSEMBLER_INSTRUCTION_TYPE_CALL = 1,
};
using HUVEDisassemblerStatus_t = uint32_t;
using HUVEDisassemblerType_t = uint32_t;
using HUVEDisassemblerInstructionType_t = uint32_t;

class HUVEDisassemblerCB : public CAInterface {
public:
    ~HUVEDisassemblerCB() override = default;
    virtual void ReceiveModeName(uint32_t mode, const char* modename) = 0;
    virtual void ReceiveSourceReference(const HUVEAddr_t* addr, const char* sourceFile, uint32_t sourceLine) = 0;
    virtual void ReceiveDisassembly(const HUVEAddr_t* addr, const char* opcodes, const char* disassembly) = 0;
};

class HUVEDisassembler : public CAInterface {
public:
    ~HUVEDisassembler() override = default;
    virtual HUVEDisassemblerType_t GetType() const = 0;
    virtual uint32_t GetModeCount() const = 0;
    virtual void GetModeNames(HUVEDisassemblerCB* callback) = 0;
    virtual uint32_t GetCurrentMode() = 0;
    virtual HUVEDisassemblerStatus_t GetSourceReferenceForAddress(HUVEDisassemblerCB* callback,
                                                                  const HUVEAddr_t& address) = 0;
    virtual HUVEDisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                  HUVEAddr_t& address) = 0;
    virtual HUVEDisassemblerStatus_t GetDisassembly(HUVEDisassemblerCB* callback, const HUVEAddr_t& address,
                                                    HUVEAddr_t& nextAddr, uint32_t mode, uint32_t desiredCount) = 0;
    virtual HUVEDisassemblerStatus_t GetInstructionType(const HUVEAddr_t& address,
                                                        HUVEDisassemblerInstructionType_t& insn_type) = 0;
};

} // namespace vrtapi
