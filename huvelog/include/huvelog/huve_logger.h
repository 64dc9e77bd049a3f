// The debug-call logger: stands in for a component's debug interface, forwards every call to
// it unchanged and records each call (number, thread, start and return times, status) in the
// XML log "<name>-<pid>.xml" of the current directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vrtapi/huve.h"
#include "vrtapi/huve_proxy.h"

namespace HUVE2Logger {

class HUVELoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HUVELogger : public vrtapi::HUVE2Proxy {
public:
    // Throws HUVELoggerException("Uninitialised HUVE object") for a null target. The
    // parameter file is not read yet: every call is logged.
    HUVELogger(vrtapi::HUVE* target, const std::string& logName, const std::string& parameterFile);
    ~HUVELogger() override;
    HUVELogger(const HUVELogger&) = delete;
    HUVELogger& operator=(const HUVELogger&) = delete;

    const std::string& logPath() const { return path_; }
    uint32_t callCount() const;

    // The debug interface itself is the logger, so a debugger keeps calling through it.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override;

#define HUVELOG_CALL(R, NAME, PARAMS, ARGS) \
    R NAME PARAMS override { \
        return logged(#NAME, [&] { return vrtapi::HUVE2Proxy::NAME ARGS; }); \
    }
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEXfaceGetFeatures, (vrtapi::HUVETargetFeatures_t * f), (f))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEXfaceGetError, (uint32_t m, uint32_t* a, char* e), (m, a, e))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEXfaceAddCallback, (vrtapi::HUVECallbackObj * c, const uint8_t* e), (c, e))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEXfaceRemoveCallback, (vrtapi::HUVECallbackObj * c), (c))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEXfaceBypass, (uint32_t l, const char* c, uint32_t m, char* r), (l, c, m, r))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetTargetInfo, (vrtapi::HUVETargetInfo_t * t), (t))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetParameters,
                 (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEParameterInfo_t* p), (s, d, a, p))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetParameterInfo, (const char* n, vrtapi::HUVEParameterInfo_t* p), (n, p))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetParameterValues,
                 (uint32_t c, uint32_t* a, vrtapi::HUVEParameterValue_t* v), (c, a, v))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVESetParameters,
                 (uint32_t c, const vrtapi::HUVEParameterValue_t* p, vrtapi::HUVEFactoryErrorMessage_t* e), (c, p, e))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecGetModes, (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEExecMode_t* m),
                 (s, d, a, m))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecGetResetLevels,
                 (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEResetLevel_t* r), (s, d, a, r))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecSetMode, (uint32_t m), (m))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecGetMode, (uint32_t * m), (m))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecSingleStep, (uint32_t n, uint8_t c, uint8_t o), (n, c, o))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecReset, (uint32_t l), (l))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecContinue, (), ())
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecStop, (), ())
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecGetExceptions,
                 (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEException_t* e), (s, d, a, e))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecAssertException, (uint32_t e, vrtapi::HUVEExceptionAction_t a), (e, a))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecGetPipeStages,
                 (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEPipeStage_t* p), (s, d, a, p))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecGetPipeStageFields,
                 (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEPipeStageField_t* f), (s, d, a, f))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecLoadApplication, (const char* f, bool l, bool v, const char* p),
                 (f, l, v, p))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecUnloadApplication, (const char* f), (f))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEExecGetLoadedApplications,
                 (uint32_t s, uint32_t d, uint32_t* a, char* f, uint32_t fl, char* p, uint32_t pl),
                 (s, d, a, f, fl, p, pl))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetInstructionCount, (uint64_t * c), (c))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetCycleCount, (uint64_t * c, bool s), (c, s))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVERegGetGroups, (uint32_t i, uint32_t d, uint32_t* a, vrtapi::HUVERegGroup_t* g),
                 (i, d, a, g))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVERegGetMap,
                 (uint32_t g, uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVERegInfo_t* r), (g, s, d, a, r))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVERegGetCompound, (uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c),
                 (r, i, d, a, c))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVERegWrite, (uint32_t c, const vrtapi::HUVEReg_t* r, uint32_t* n, uint8_t s),
                 (c, r, n, s))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVERegRead, (uint32_t c, vrtapi::HUVEReg_t* r, uint32_t* n, uint8_t s),
                 (c, r, n, s))
    HUVELOG_CALL(uint64_t, HUVEGetPC, (), ())
    HUVELOG_CALL(uint64_t, HUVEGetPC, (bool* v), (v))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetCommitedPCs, (uint32_t s, uint32_t d, uint32_t* a, uint64_t* p),
                 (s, d, a, p))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEMemGetSpaces,
                 (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEMemSpaceInfo_t* m), (s, d, a, m))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEMemGetBlocks,
                 (uint32_t sp, uint32_t i, uint32_t d, uint32_t* a, vrtapi::HUVEMemBlockInfo_t* b), (sp, i, d, a, b))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEMemWrite,
                 (vrtapi::HUVEOverlayAddr_t ad, uint32_t n, uint32_t u, const uint8_t* d, uint32_t* a, uint8_t s),
                 (ad, n, u, d, a, s))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEMemRead,
                 (vrtapi::HUVEOverlayAddr_t ad, uint32_t n, uint32_t u, uint8_t* d, uint32_t* a, uint8_t s),
                 (ad, n, u, d, a, s))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetOverlays, (uint32_t i, uint32_t d, uint32_t* a, uint32_t* o), (i, d, a, o))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEBptGetList,
                 (uint32_t s, uint32_t d, uint32_t* a, vrtapi::HUVEBptDescription_t* b), (s, d, a, b))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEBptRead, (uint32_t id, vrtapi::HUVEBptRequest_t* b), (id, b))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEBptSet, (vrtapi::HUVEBptRequest_t * r, uint32_t* id), (r, id))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEBptClear, (uint32_t id), (id))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEBptConfigure, (uint32_t id, vrtapi::HUVEBptConfigure_t c), (id, c))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVEGetCacheInfo, (uint32_t m, vrtapi::HUVECacheInfo_t* c), (m, c))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVECacheRead,
                 (vrtapi::HUVEAddr_t ad, uint32_t n, uint8_t* d, uint8_t* t, uint8_t* di, uint8_t* v, uint32_t* r,
                  uint8_t s),
                 (ad, n, d, t, di, v, r, s))
    HUVELOG_CALL(vrtapi::HUVEReturn_t, HUVECacheWrite,
                 (vrtapi::HUVEAddr_t ad, uint32_t n, const uint8_t* d, const uint8_t* t, const uint8_t* di,
                  const uint8_t* v, uint32_t* w, uint8_t s),
                 (ad, n, d, t, di, v, w, s))
    HUVELOG_CALL(vrtapi::HUVEDisassembler*, HUVEGetDisassembler, (), ())
    HUVELOG_CALL(vrtapi::HUVEOverlayAddr_t, HUVEVirtualToPhysical, (vrtapi::HUVEOverlayAddr_t v), (v))
    HUVELOG_CALL(vrtapi::HUVEOverlayAddr_t, HUVEPhysicalToVirtual, (vrtapi::HUVEOverlayAddr_t p), (p))
#undef HUVELOG_CALL

private:
    // The lock is not held while the target runs: a call arriving meanwhile (another thread,
    // or a callback of this one) is logged at once with the next number.
    template <class F>
    auto logged(const char* name, F&& forward) -> decltype(forward()) {
        const uint32_t n = startCall(name);
        auto result = forward();
        if constexpr (std::is_same<decltype(result), vrtapi::HUVEReturn_t>::value)
            endCall(n, name, true, result);
        else
            endCall(n, name, false, 0);
        return result;
    }
    uint32_t startCall(const char* name);
    void endCall(uint32_t n, const char* name, bool hasStatus, uint32_t status);

    mutable std::mutex mutex_;
    std::string path_;
    std::FILE* file_ = nullptr;
    uint32_t calls_ = 0;
};

} // namespace HUVE2Logger
