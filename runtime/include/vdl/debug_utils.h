// A thin wrapper over one target's debug interface for the few things the
// engine does to a target by itself (write the PC, set a program breakpoint,
// explain the last failure), and the record comparisons the register
// listing's consistency check uses.
#pragma once

#include <cstdint>
#include <string>

#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"

namespace vdl {

class HUVEUtils {
public:
    HUVEUtils();
    explicit HUVEUtils(vrtapi::CAInterface* object);

    // Obtains "vrtapi.HUVE2" from object and reads its features. A null
    // interface keeps the features and the last error as they were.
    void assign(vrtapi::CAInterface* object);

    bool setPC(uint64_t address);
    // id: the target's number of the breakpoint set.
    bool bptSet(uint64_t address, bool threadSpecific, uint32_t threadNumber, uint32_t* id = nullptr);
    // Text of the last failure, as the caller reports it.
    std::string getError();

    vrtapi::HUVE* getInterface() const { return huveInterface; }
    const vrtapi::HUVETargetFeatures_t& getFeatures() const { return features; }
    vrtapi::HUVEReturn_t getLastError() const { return lastError; }

private:
    vrtapi::HUVE* huveInterface = nullptr;   // not owned
    vrtapi::HUVETargetFeatures_t features;
    vrtapi::HUVEReturn_t lastError = vrtapi::HUVE_STATUS_OK;
};

// True when the records differ in the fields a debugger relies on.
bool HUVERegisterGroupsDiffer(const vrtapi::HUVERegGroup_t& a, const vrtapi::HUVERegGroup_t& b);
bool HUVERegisterInfosDiffer(const vrtapi::HUVERegInfo_t& a, const vrtapi::HUVERegInfo_t& b);

} // namespace vdl
