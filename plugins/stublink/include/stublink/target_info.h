// The debugger's view of one core: its kind, the register numbers of the target
// description mapped to the core's debug-interface registers, and the memory space of its
// program counter.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vrtapi/huve.h"

namespace stublink {

// Debug lines of the stub ("d3" turns them on), and the packet log ("d1").
extern bool g_debugLog;
extern bool g_rspLog;

// "HUVE_STATUS_..." of a status other than 0, when debug logging is on.
void printHuveStatus(vrtapi::HUVEReturn_t status);

enum CoreKind : uint32_t { kCoreV7 = 0, kCoreV7M = 1, kCoreV8 = 2 };

class TargetInfo {
public:
    struct Entry {
        int32_t dwarfIndex;
        uint32_t regNumber;
        uint32_t bitsWide;
    };

    void setTarget(vrtapi::HUVE* target) {
        target_ = target;
        registerMap_.clear();
        extendedFeaturesRead_ = false;
        hasMemSpaceRegister_ = false;
    }

    static std::string getRegisterName(uint32_t kind, uint32_t n);
    void buildRegisterMap();
    // The entry of a register name, or null for a name the core does not have.
    const Entry* find(const std::string& name);
    uint32_t getRegisterNumberFromName(const std::string& name);
    uint32_t getRegisterWidthFromName(const std::string& name);

    // 0 success, 1 failure (no core, unknown register, refused or undefined).
    int readRegister(uint32_t n, uint8_t value[16], uint32_t& width);
    int writeRegister(uint32_t n, uint64_t value);
    int writeRegisterFromHex(uint32_t n, const char* text, uint32_t textLength);

    uint32_t getPcRegisterNumber() const { return coreKind_ == kCoreV8 ? 32 : 15; }
    uint32_t getMemorySpace();
    // Variant 0..6 of the target description; sets the core kind and register count.
    uint32_t getTargetDescription();
    std::string getFeaturesName();
    void dumpRegisterMap();

    uint32_t coreKind() const { return coreKind_; }
    uint32_t registerCount() const { return registerCount_; }
    uint32_t fpKind() const { return fpKind_; }
    bool simd() const { return simd_; }
    static const char* kindName(uint32_t kind);
    static const char* fpName(uint32_t fp);

private:
    bool access(vrtapi::HUVEReg_t& reg, bool write);
    // The debugger's register n of the present core kind; null when the core has none.
    const Entry* entryFor(uint32_t n, std::string& name);

    uint32_t coreKind_ = kCoreV7;
    uint32_t registerCount_ = 16;
    uint32_t fpKind_ = 0;
    bool simd_ = false;
    vrtapi::HUVE* target_ = nullptr;
    vrtapi::HUVETargetFeatures_t features_;
    std::map<std::string, Entry> registerMap_;
    bool extendedFeaturesRead_ = false;
    bool hasMemSpaceRegister_ = false;
    uint32_t pcMemSpaceRegister_ = 0;
};

// The target-description variant's document and the seven feature documents by name;
// null for another name.
const std::string* targetDescription(uint32_t variant);
const std::string* featureDocument(const std::string& name);

} // namespace stublink
