// The system debug view: a reduced debug interface for code that already runs on
// the simulation thread, the all-unsupported base it is built on, and the
// process-wide name filter the engine consults when listing names.
#pragma once

#include <string>
#include <vector>

#include "vrtapi/huve.h"

namespace mfw {
class HUVEBase;
}

// Every operation answers "not supported" (4); the PC is 0, no disassembler,
// address conversions give the zero address.
class HUVEAllUnsupported : public vrtapi::HUVE {
public:
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    vrtapi::HUVEReturn_t HUVEXfaceGetFeatures(vrtapi::HUVETargetFeatures_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEXfaceGetError(uint32_t, uint32_t*, char*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEXfaceAddCallback(vrtapi::HUVECallbackObj*, const uint8_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEXfaceBypass(uint32_t, const char*, uint32_t, char*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetTargetInfo(vrtapi::HUVETargetInfo_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetParameters(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEParameterInfo_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetParameterInfo(const char*, vrtapi::HUVEParameterInfo_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetParameterValues(uint32_t, uint32_t*, vrtapi::HUVEParameterValue_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVESetParameters(uint32_t, const vrtapi::HUVEParameterValue_t*, vrtapi::HUVEFactoryErrorMessage_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecGetModes(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEExecMode_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecGetResetLevels(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEResetLevel_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecSetMode(uint32_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecGetMode(uint32_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecSingleStep(uint32_t, int8_t, int8_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecReset(uint32_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecContinue() override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecStop() override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecGetExceptions(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEException_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecAssertException(uint32_t, vrtapi::HUVEExceptionAction_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecGetPipeStages(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEPipeStage_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEPipeStageField_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecLoadApplication(const char*, bool, bool, const char*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecUnloadApplication(const char*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*, uint32_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetInstructionCount(uint64_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetCycleCount(uint64_t*, bool) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVERegGetGroups(uint32_t, uint32_t, uint32_t*, vrtapi::HUVERegGroup_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, vrtapi::HUVERegInfo_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVERegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVERegWrite(uint32_t, const vrtapi::HUVEReg_t*, uint32_t*, uint8_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t, vrtapi::HUVEReg_t*, uint32_t*, uint8_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    uint64_t HUVEGetPC() override { return 0; }
    uint64_t HUVEGetPC(bool*) override { return 0; }
    vrtapi::HUVEReturn_t HUVEGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEMemGetSpaces(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEMemSpaceInfo_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, vrtapi::HUVEMemBlockInfo_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEMemWrite(vrtapi::HUVEOverlayAddr_t, uint32_t, uint32_t, const uint8_t*, uint32_t*, uint8_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEMemRead(vrtapi::HUVEOverlayAddr_t, uint32_t, uint32_t, uint8_t*, uint32_t*, uint8_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEBptGetList(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEBptDescription_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEBptRead(uint32_t, vrtapi::HUVEBptRequest_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEBptSet(vrtapi::HUVEBptRequest_t*, uint32_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEBptClear(uint32_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEBptConfigure(uint32_t, vrtapi::HUVEBptConfigure_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVEGetCacheInfo(uint32_t, vrtapi::HUVECacheInfo_t*) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVECacheRead(vrtapi::HUVEAddr_t, uint32_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*, uint8_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEReturn_t HUVECacheWrite(vrtapi::HUVEAddr_t, uint32_t, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t*, uint8_t) override { return vrtapi::HUVE_STATUS_CmdNotSupported; }
    vrtapi::HUVEDisassembler* HUVEGetDisassembler() override { return nullptr; }
    vrtapi::HUVEOverlayAddr_t HUVEVirtualToPhysical(vrtapi::HUVEOverlayAddr_t) override { return vrtapi::HUVEOverlayAddr_t(); }
    vrtapi::HUVEOverlayAddr_t HUVEPhysicalToVirtual(vrtapi::HUVEOverlayAddr_t) override { return vrtapi::HUVEOverlayAddr_t(); }
};

namespace mfw {

// Memory operations run the owner's direct forms on the calling thread; stop goes to
// the simulation-execution port; the rest forwards to the owner or is unsupported.
class SHUVE : public HUVEAllUnsupported {
public:
    explicit SHUVE(HUVEBase* owner) : owner_(owner) {}

    vrtapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    vrtapi::HUVEReturn_t HUVEXfaceGetFeatures(vrtapi::HUVETargetFeatures_t* features) override;
    vrtapi::HUVEReturn_t HUVEXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) override;
    vrtapi::HUVEReturn_t HUVEGetTargetInfo(vrtapi::HUVETargetInfo_t* targetInfo) override;
    vrtapi::HUVEReturn_t HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, vrtapi::HUVEParameterInfo_t* params) override;
    vrtapi::HUVEReturn_t HUVEGetParameterInfo(const char* parameterName, vrtapi::HUVEParameterInfo_t* param) override;
    vrtapi::HUVEReturn_t HUVEGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                vrtapi::HUVEParameterValue_t* paramValuesOut) override;
    vrtapi::HUVEReturn_t HUVESetParameters(uint32_t parameterCount, const vrtapi::HUVEParameterValue_t* parameters,
                                           vrtapi::HUVEFactoryErrorMessage_t* error) override;
    vrtapi::HUVEReturn_t HUVEExecStop() override;
    vrtapi::HUVEReturn_t HUVEGetInstructionCount(uint64_t* instructionCount) override;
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
    vrtapi::HUVEReturn_t HUVEMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, vrtapi::HUVEMemSpaceInfo_t* memSpaces) override;
    vrtapi::HUVEReturn_t HUVEMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, vrtapi::HUVEMemBlockInfo_t* memBlocks) override;
    vrtapi::HUVEReturn_t HUVEMemWrite(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVEMemRead(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToRead,
                                     uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                     uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVEBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        vrtapi::HUVEBptDescription_t* breakpoints) override;
    vrtapi::HUVEReturn_t HUVEBptRead(uint32_t breakpointId, vrtapi::HUVEBptRequest_t* breakpoint) override;
    vrtapi::HUVEReturn_t HUVEBptSet(vrtapi::HUVEBptRequest_t* request, uint32_t* breakpoint_id) override;
    vrtapi::HUVEReturn_t HUVEBptClear(uint32_t breakpointId) override;
    vrtapi::HUVEReturn_t HUVEBptConfigure(uint32_t breakpointId, vrtapi::HUVEBptConfigure_t configuration) override;
    vrtapi::HUVEDisassembler* HUVEGetDisassembler() override;

    HUVEBase* owner() const { return owner_; }

private:
    HUVEBase* owner_;
};

} // namespace mfw

// Rules deciding which parameter and trace-source names the engine lists. The
// last rule whose pattern matches a name decides; with no rules every name passes.
class GlobalSystemAttributes {
public:
    GlobalSystemAttributes();
    virtual ~GlobalSystemAttributes();
    GlobalSystemAttributes(const GlobalSystemAttributes&) = delete;
    GlobalSystemAttributes& operator=(const GlobalSystemAttributes&) = delete;

    virtual void addDisablingRule(const std::string& pattern);
    virtual void addEnablingRule(const std::string& pattern);
    virtual bool isEnabled(const std::string& name) const;

    // The current instance, or null.
    static GlobalSystemAttributes* instance();

private:
    struct Rule {
        std::string pattern;
        bool enabled;
    };
    std::vector<Rule> rules_;
};

namespace mfw {
// The one-line version text the engine prints (the banner's headline line).
std::string versionLine();
} // namespace mfw
