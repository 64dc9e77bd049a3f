// Debug interfaces that hand every call to another one. A parameter proxy
// presents the target's parameters through its parent's parameter filter.
#pragma once

#include "mfw/parameter_filter.h"
#include "vrtapi/huve.h"

namespace vrtapi {

class HUVE2Proxy : public HUVE {
public:
    // target: not owned, never null, outlives the proxy.
    explicit HUVE2Proxy(HUVE* target) : target_(target) {}
    ~HUVE2Proxy() override = default;

    HUVE* getTarget() const { return target_; }

    CAInterface* ObtainInterface(const char* n, uint32_t minRev, uint32_t* rev) override {
        return target_->ObtainInterface(n, minRev, rev);
    }
    HUVEReturn_t HUVEXfaceGetFeatures(HUVETargetFeatures_t* f) override { return target_->HUVEXfaceGetFeatures(f); }
    HUVEReturn_t HUVEXfaceGetError(uint32_t m, uint32_t* a, char* e) override {
        return target_->HUVEXfaceGetError(m, a, e);
    }
    HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj* c, const uint8_t* e) override {
        return target_->HUVEXfaceAddCallback(c, e);
    }
    HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj* c) override { return target_->HUVEXfaceRemoveCallback(c); }
    HUVEReturn_t HUVEXfaceBypass(uint32_t l, const char* c, uint32_t m, char* r) override {
        return target_->HUVEXfaceBypass(l, c, m, r);
    }
    HUVEReturn_t HUVEGetTargetInfo(HUVETargetInfo_t* t) override { return target_->HUVEGetTargetInfo(t); }
    HUVEReturn_t HUVEGetParameters(uint32_t s, uint32_t d, uint32_t* a, HUVEParameterInfo_t* p) override {
        return target_->HUVEGetParameters(s, d, a, p);
    }
    HUVEReturn_t HUVEGetParameterInfo(const char* n, HUVEParameterInfo_t* p) override {
        return target_->HUVEGetParameterInfo(n, p);
    }
    HUVEReturn_t HUVEGetParameterValues(uint32_t c, uint32_t* a, HUVEParameterValue_t* v) override {
        return target_->HUVEGetParameterValues(c, a, v);
    }
    HUVEReturn_t HUVESetParameters(uint32_t c, const HUVEParameterValue_t* p, HUVEFactoryErrorMessage_t* e) override {
        return target_->HUVESetParameters(c, p, e);
    }
    HUVEReturn_t HUVEExecGetModes(uint32_t s, uint32_t d, uint32_t* a, HUVEExecMode_t* m) override {
        return target_->HUVEExecGetModes(s, d, a, m);
    }
    HUVEReturn_t HUVEExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, HUVEResetLevel_t* r) override {
        return target_->HUVEExecGetResetLevels(s, d, a, r);
    }
    HUVEReturn_t HUVEExecSetMode(uint32_t m) override { return target_->HUVEExecSetMode(m); }
    HUVEReturn_t HUVEExecGetMode(uint32_t* m) override { return target_->HUVEExecGetMode(m); }
    HUVEReturn_t HUVEExecSingleStep(uint32_t n, int8_t c, int8_t o) override {
        return target_->HUVEExecSingleStep(n, c, o);
    }
    HUVEReturn_t HUVEExecReset(uint32_t l) override { return target_->HUVEExecReset(l); }
    HUVEReturn_t HUVEExecContinue() override { return target_->HUVEExecContinue(); }
    HUVEReturn_t HUVEExecStop() override { return target_->HUVEExecStop(); }
    HUVEReturn_t HUVEExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, HUVEException_t* e) override {
        return target_->HUVEExecGetExceptions(s, d, a, e);
    }
    HUVEReturn_t HUVEExecAssertException(uint32_t e, HUVEExceptionAction_t a) override {
        return target_->HUVEExecAssertException(e, a);
    }
    HUVEReturn_t HUVEExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, HUVEPipeStage_t* p) override {
        return target_->HUVEExecGetPipeStages(s, d, a, p);
    }
    HUVEReturn_t HUVEExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a, HUVEPipeStageField_t* f) override {
        return target_->HUVEExecGetPipeStageFields(s, d, a, f);
    }
    HUVEReturn_t HUVEExecLoadApplication(const char* f, bool l, bool v, const char* p) override {
        return target_->HUVEExecLoadApplication(f, l, v, p);
    }
    HUVEReturn_t HUVEExecUnloadApplication(const char* f) override { return target_->HUVEExecUnloadApplication(f); }
    HUVEReturn_t HUVEExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* f, uint32_t fl, char* p,
                                               uint32_t pl) override {
        return target_->HUVEExecGetLoadedApplications(s, d, a, f, fl, p, pl);
    }
    HUVEReturn_t HUVEGetInstructionCount(uint64_t* c) override { return target_->HUVEGetInstructionCount(c); }
    HUVEReturn_t HUVEGetCycleCount(uint64_t* c, bool s) override { return target_->HUVEGetCycleCount(c, s); }
    HUVEReturn_t HUVERegGetGroups(uint32_t i, uint32_t d, uint32_t* a, HUVERegGroup_t* g) override {
        return target_->HUVERegGetGroups(i, d, a, g);
    }
    HUVEReturn_t HUVERegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, HUVERegInfo_t* r) override {
        return target_->HUVERegGetMap(g, s, d, a, r);
    }
    HUVEReturn_t HUVERegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c) override {
        return target_->HUVERegGetCompound(r, i, d, a, c);
    }
    HUVEReturn_t HUVERegWrite(uint32_t c, const HUVEReg_t* r, uint32_t* n, uint8_t s) override {
        return target_->HUVERegWrite(c, r, n, s);
    }
    HUVEReturn_t HUVERegRead(uint32_t c, HUVEReg_t* r, uint32_t* n, uint8_t s) override {
        return target_->HUVERegRead(c, r, n, s);
    }
    uint64_t HUVEGetPC() override { return target_->HUVEGetPC(); }
    uint64_t HUVEGetPC(bool* v) override { return target_->HUVEGetPC(v); }
    HUVEReturn_t HUVEGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* p) override {
        return target_->HUVEGetCommitedPCs(s, d, a, p);
    }
    HUVEReturn_t HUVEMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, HUVEMemSpaceInfo_t* m) override {
        return target_->HUVEMemGetSpaces(s, d, a, m);
    }
    HUVEReturn_t HUVEMemGetBlocks(uint32_t sp, uint32_t i, uint32_t d, uint32_t* a, HUVEMemBlockInfo_t* b) override {
        return target_->HUVEMemGetBlocks(sp, i, d, a, b);
    }
    HUVEReturn_t HUVEMemWrite(HUVEOverlayAddr_t ad, uint32_t n, uint32_t u, const uint8_t* d, uint32_t* a,
                              uint8_t s) override {
        return target_->HUVEMemWrite(ad, n, u, d, a, s);
    }
    HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t ad, uint32_t n, uint32_t u, uint8_t* d, uint32_t* a,
                             uint8_t s) override {
        return target_->HUVEMemRead(ad, n, u, d, a, s);
    }
    HUVEReturn_t HUVEGetOverlays(uint32_t i, uint32_t d, uint32_t* a, uint32_t* o) override {
        return target_->HUVEGetOverlays(i, d, a, o);
    }
    HUVEReturn_t HUVEBptGetList(uint32_t s, uint32_t d, uint32_t* a, HUVEBptDescription_t* b) override {
        return target_->HUVEBptGetList(s, d, a, b);
    }
    HUVEReturn_t HUVEBptRead(uint32_t id, HUVEBptRequest_t* b) override { return target_->HUVEBptRead(id, b); }
    HUVEReturn_t HUVEBptSet(HUVEBptRequest_t* r, uint32_t* id) override { return target_->HUVEBptSet(r, id); }
    HUVEReturn_t HUVEBptClear(uint32_t id) override { return target_->HUVEBptClear(id); }
    HUVEReturn_t HUVEBptConfigure(uint32_t id, HUVEBptConfigure_t c) override {
        return target_->HUVEBptConfigure(id, c);
    }
    // Never forwarded.
    HUVEReturn_t HUVEGetCacheInfo(uint32_t, HUVECacheInfo_t*) override { return HUVE_STATUS_CmdNotSupported; }
    HUVEReturn_t HUVECacheRead(HUVEAddr_t ad, uint32_t n, uint8_t* d, uint8_t* t, uint8_t* di, uint8_t* v,
                               uint32_t* r, uint8_t s) override {
        return target_->HUVECacheRead(ad, n, d, t, di, v, r, s);
    }
    HUVEReturn_t HUVECacheWrite(HUVEAddr_t ad, uint32_t n, const uint8_t* d, const uint8_t* t, const uint8_t* di,
                                const uint8_t* v, uint32_t* w, uint8_t s) override {
        return target_->HUVECacheWrite(ad, n, d, t, di, v, w, s);
    }
    HUVEDisassembler* HUVEGetDisassembler() override { return target_->HUVEGetDisassembler(); }
    HUVEOverlayAddr_t HUVEVirtualToPhysical(HUVEOverlayAddr_t v) override { return target_->HUVEVirtualToPhysical(v); }
    HUVEOverlayAddr_t HUVEPhysicalToVirtual(HUVEOverlayAddr_t p) override { return target_->HUVEPhysicalToVirtual(p); }

private:
    HUVE* target_;
};

} // namespace vrtapi

// A child's debug interface as its parent presents it: integer settings are clamped
// to the parent's limits and parameter listings pass through the parent's filter.
class HUVEParameterProxy : public vrtapi::HUVE2Proxy {
public:
    // filter: may be null; not owned.
    HUVEParameterProxy(vrtapi::HUVE* target, const ParameterFilter* filter)
        : vrtapi::HUVE2Proxy(target), filter_(filter) {}

    const ParameterFilter* getFilter() const { return filter_; }

    vrtapi::HUVEReturn_t HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, vrtapi::HUVEParameterInfo_t* params) override;
    vrtapi::HUVEReturn_t HUVESetParameters(uint32_t parameterCount, const vrtapi::HUVEParameterValue_t* parameters,
                                           vrtapi::HUVEFactoryErrorMessage_t* error) override;

private:
    const ParameterFilter* filter_;
};

namespace vrtapi {

// The parameter views parents keep over their filtered children. A parent's debug map holds
// the child's own interface; a debugger that lists or sets the child's parameters asks here
// for the view its parent keeps, so it sees them as the parent publishes them.
void keepParameterView(HUVE* child, HUVEParameterProxy* view);
// Called before the view is freed.
void forgetParameterView(HUVEParameterProxy* view);
// The view kept over `child`, or `child` itself when its parent keeps none.
HUVE* parameterViewOf(HUVE* child);

} // namespace vrtapi
