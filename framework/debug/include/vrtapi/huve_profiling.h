// A target's profiling interface ("vrtapi.HUVEProfiling2") and the callbacks it makes to a
// debugger ("vrtapi.HUVEProfilingCallbacks2"), with the records they exchange. Counted
// operations fill at most the count they are given and report how many through `actual`.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"
#include "vrtapi/huve_types.h"

namespace vrtapi {

struct HUVEProfileSetupEntry_t {
    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t flags = 0;
    uint64_t start = 0;
    uint64_t end = 0;
};
// kind 0: value and address; kind 1: value; other kinds: nothing more.
struct HUVETraceEntry_t {
    uint32_t kind = 0;
    uint32_t value = 0;
    uint64_t address = 0;
};
struct HUVERegAccessEntry_t {
    uint32_t regNumber = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
};
struct HUVEMemAccessEntry_t {
    uint64_t address = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
};
struct HUVEInstructionEntry_t {
    uint32_t id = 0;
    char name[HUVE_TEXT_SIZE] = {};
    char description[HUVE_TEXT_SIZE] = {};
    uint64_t count = 0;
};
// A register hazard as the target reports it; its contents belong to the target.
struct HUVERegisterHazard_t {
    uint8_t data[2064] = {};
};

class HUVEProfilingCallbacks : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "vrtapi.HUVEProfilingCallbacks2"; }
    static constexpr uint32_t IFREVISION() { return 0; }
    ~HUVEProfilingCallbacks() override = default;
    virtual void profileResourceAccess(const char* resource, uint32_t value) = 0;
    virtual void profileRegisterHazard(const HUVERegisterHazard_t* hazard) = 0;
};

class HUVEProfiling : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "vrtapi.HUVEProfiling2"; }
    static constexpr uint32_t IFREVISION() { return 0; }
    ~HUVEProfiling() override = default;
    virtual HUVEReturn_t profileSetup(uint32_t kind, uint32_t count, const HUVEProfileSetupEntry_t* entries) = 0;
    virtual HUVEReturn_t profileControl(uint32_t control) = 0;
    virtual HUVEReturn_t profileTraceControl(uint32_t control, uint32_t first, uint32_t second) = 0;
    virtual HUVEReturn_t profileGetExecution(uint32_t* what, uint32_t request, uint32_t count, uint32_t* actual,
                                             uint64_t* values) = 0;
    virtual HUVEReturn_t profileGetMemory(uint32_t* what, uint32_t request, uint32_t count, uint32_t* actual,
                                          uint64_t* values) = 0;
    virtual HUVEReturn_t profileGetTrace(uint32_t what, uint32_t count, uint32_t* actual, HUVETraceEntry_t* entries) = 0;
    virtual HUVEReturn_t profileGetRegAccesses(uint32_t what, uint32_t count, HUVERegAccessEntry_t* entries,
                                               uint32_t* actual) = 0;
    virtual HUVEReturn_t profileSetRegAccesses(uint32_t what, uint32_t count, const HUVERegAccessEntry_t* entries,
                                               uint32_t* result) = 0;
    virtual HUVEReturn_t profileGetMemAccesses(uint32_t count, HUVEMemAccessEntry_t* entries, uint32_t* actual,
                                               HUVEOverlayAddr_t address) = 0;
    virtual HUVEReturn_t profileSetMemAccesses(uint32_t count, const HUVEMemAccessEntry_t* entries, uint32_t* result,
                                               HUVEOverlayAddr_t address) = 0;
    virtual HUVEReturn_t profileGetAddrExecutionFrequency(uint64_t address, uint32_t count, uint64_t* values,
                                                          uint32_t* actual) = 0;
    virtual HUVEReturn_t profileSetAddrExecutionFrequency(uint64_t address, uint32_t count, const uint64_t* values,
                                                          uint32_t* result) = 0;
    virtual HUVEReturn_t getNumberOfInstructions(uint32_t* count) = 0;
    virtual HUVEReturn_t profileInitInstructionResultArray(uint32_t count, HUVEInstructionEntry_t* entries,
                                                           uint32_t* actual) = 0;
    virtual HUVEReturn_t profileGetInstructionExecutionFrequency(uint32_t count, HUVEInstructionEntry_t* entries,
                                                                 uint32_t* actual) = 0;
    virtual HUVEReturn_t profileSetInstructionExecutionFrequency(uint32_t count, const HUVEInstructionEntry_t* entries,
                                                                 uint32_t* result) = 0;
    virtual HUVEReturn_t registerProfileResourceAccess(const char* resource, uint32_t kind) = 0;
    virtual HUVEReturn_t unregisterProfileResourceAccess(const char* resource) = 0;
    virtual HUVEReturn_t profileRegisterCallBack(HUVEProfilingCallbacks* callbacks) = 0;
    virtual HUVEReturn_t profileUnregisterCallBack(HUVEProfilingCallbacks* callbacks) = 0;
};

} // namespace vrtapi
