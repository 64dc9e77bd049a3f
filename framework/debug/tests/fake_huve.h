// A debug interface that supports nothing; tests override what they need.
#pragma once

#include <cstring>

#include "vrtapi/huve.h"

namespace testing_huve {

using namespace vrtapi;

// Overrides the methods of HUVE so that a test class can derive from it and replace a few. Calls
// that return a status answer HUVE_STATUS_CmdNotSupported and leave their output arguments
// untouched. The methods without a status return neutral values: PC 0, no disassembler, and
// addresses unchanged.
class NullHUVE : public HUVE {
public:
    // A derived fake that offers another interface must override this and pass other names on to
    // this version, or the HUVE lookup stops working for it.
    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        // The null test comes first because strcmp must not be given a null name. Both the HUVE
        // name and the base interface name are accepted, but just for revision 0: a request for
        // revision 1 gets null.
        if (name && minRev == 0 && (!std::strcmp(name, IFNAME()) || !std::strcmp(name, "vrtapi.CAInterface"))) {
            if (revOut)
                *revOut = 0;
            // The result is a CAInterface pointer to this same object; a caller that asked for
            // HUVE casts it back down.
            return this;
        }
        // On this path *revOut is not written, so it keeps the caller's value.
        return nullptr;
    }
    // The feature record is not filled in, so a caller has to look at the status before it reads
    // any field.
    HUVEReturn_t HUVEXfaceGetFeatures(HUVETargetFeatures_t*) override { return HUVE_STATUS_CmdNotSupported; }
    // No error text is available either: neither the length nor the buffer is written.
    HUVEReturn_t HUVEXfaceGetError(uint32_t, uint32_t*, char*) override { return HUVE_STATUS_CmdNotSupported; }
    // The callback object is not kept, so a test recorder registered here receives no
    // notifications.
    HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj*, const uint8_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEXfaceBypass(uint32_t, const char*, uint32_t, char*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEGetTargetInfo(HUVETargetInfo_t*) override { return HUVE_STATUS_CmdNotSupported; }
    // The returned count is not set to zero. A caller that loops over it without checking the
    // status would use whatever the variable held before.
    HUVEReturn_t HUVEGetParameters(uint32_t, uint32_t, uint32_t*, HUVEParameterInfo_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEGetParameterInfo(const char*, HUVEParameterInfo_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEGetParameterValues(uint32_t, uint32_t*, HUVEParameterValue_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVESetParameters(uint32_t, const HUVEParameterValue_t*, HUVEFactoryErrorMessage_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEExecGetModes(uint32_t, uint32_t, uint32_t*, HUVEExecMode_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEExecGetResetLevels(uint32_t, uint32_t, uint32_t*, HUVEResetLevel_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEExecSetMode(uint32_t) override { return HUVE_STATUS_CmdNotSupported; }
    // The mode is left unwritten, so a caller that starts with 9 still has 9 afterwards.
    HUVEReturn_t HUVEExecGetMode(uint32_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEExecSingleStep(uint32_t, int8_t, int8_t) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEExecReset(uint32_t) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEExecContinue() override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEExecStop() override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEExecGetExceptions(uint32_t, uint32_t, uint32_t*, HUVEException_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEExecAssertException(uint32_t, HUVEExceptionAction_t) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEExecGetPipeStages(uint32_t, uint32_t, uint32_t*, HUVEPipeStage_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, HUVEPipeStageField_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEExecLoadApplication(const char*, bool, bool, const char*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEExecUnloadApplication(const char*) override { return HUVE_STATUS_CmdNotSupported; }
    // Neither text buffer gets a terminator, so they must not be read as strings after this
    // status.
    HUVEReturn_t HUVEExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*, uint32_t) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEGetInstructionCount(uint64_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEGetCycleCount(uint64_t*, bool) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVERegGetGroups(uint32_t, uint32_t, uint32_t*, HUVERegGroup_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVERegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, HUVERegInfo_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVERegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    // No register is written and the count of registers done stays as passed; the same holds for
    // the read below.
    HUVEReturn_t HUVERegWrite(uint32_t, const HUVEReg_t*, uint32_t*, uint8_t) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVERegRead(uint32_t, HUVEReg_t*, uint32_t*, uint8_t) override { return HUVE_STATUS_CmdNotSupported; }
    // There are two overloads of this name. A derived class that overrides just one hides the
    // other for calls made through the derived type, though both remain reachable through a HUVE
    // reference.
    uint64_t HUVEGetPC() override { return 0; }
    uint64_t HUVEGetPC(bool* is_virtual) override {
        // The flag is optional; a caller that does not care may pass null.
        if (is_virtual)
            *is_virtual = false;
        // There is no status here, so this 0 cannot be told apart from a program that really is at
        // address 0.
        return 0;
    }
    HUVEReturn_t HUVEGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEMemGetSpaces(uint32_t, uint32_t, uint32_t*, HUVEMemSpaceInfo_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, HUVEMemBlockInfo_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEMemWrite(HUVEOverlayAddr_t, uint32_t, uint32_t, const uint8_t*, uint32_t*, uint8_t) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    // The data buffer stays as the caller left it. A test that checks for untouched memory should
    // fill it with a known pattern first.
    HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t, uint32_t, uint32_t, uint8_t*, uint32_t*, uint8_t) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEBptGetList(uint32_t, uint32_t, uint32_t*, HUVEBptDescription_t*) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVEBptRead(uint32_t, HUVEBptRequest_t*) override { return HUVE_STATUS_CmdNotSupported; }
    // No breakpoint id is handed back, so there is nothing for the caller to clear later.
    HUVEReturn_t HUVEBptSet(HUVEBptRequest_t*, uint32_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEBptClear(uint32_t) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEBptConfigure(uint32_t, HUVEBptConfigure_t) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVEGetCacheInfo(uint32_t, HUVECacheInfo_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVECacheRead(HUVEAddr_t, uint32_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*, uint8_t) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    HUVEReturn_t HUVECacheWrite(HUVEAddr_t, uint32_t, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                uint32_t*, uint8_t) override {
        return HUVE_STATUS_CmdNotSupported;
    }
    // Null means that there is no disassembler; callers must test for it before use.
    HUVEDisassembler* HUVEGetDisassembler() override { return nullptr; }
    // The whole address record is returned, including its space, so a translation there and back
    // gives the same address.
    HUVEOverlayAddr_t HUVEVirtualToPhysical(HUVEOverlayAddr_t vaddr) override { return vaddr; }
    HUVEOverlayAddr_t HUVEPhysicalToVirtual(HUVEOverlayAddr_t paddr) override { return paddr; }
};

} // namespace testing_huve
