// Core classification, register names and values, and the program counter's memory space.
#include "stublink/target_info.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace stublink {

// Each printf in this file sits behind this flag, so with it off a failed lookup or a refused
// access shows in the return value alone. It is one flag for the whole process, not one per
// target.
bool g_debugLog = false;
bool g_rspLog = false;

void printHuveStatus(vrtapi::HUVEReturn_t status) {
    // The status is the index, so the order has to follow the vrtapi codes. The empty first entry
    // holds the place of 0, which returns before the lookup; status 3 prints
    // HUVE_STATUS_IllegalArgument.
    static const char* const kNames[] = {"",
                                         "HUVE_STATUS_GeneralError",
                                         "HUVE_STATUS_UnknownCommand",
                                         "HUVE_STATUS_IllegalArgument",
                                         "HUVE_STATUS_CmdNotSupported",
                                         "HUVE_STATUS_ArgNotSupported",
                                         "HUVE_STATUS_InsufficientResources",
                                         "HUVE_STATUS_TargetNotResponding",
                                         "HUVE_STATUS_TargetBusy",
                                         "HUVE_STATUS_BufferSize",
                                         "HUVE_STATUS_SecurityViolation",
                                         "HUVE_STATUS_PermissionDenied"};
    if (!g_debugLog || status == 0)
        return;
    // Twelve entries make 11 the last status with a name; from 12 on the number is printed instead
    // of reading past the table.
    if (status < sizeof kNames / sizeof kNames[0])
        std::printf("%s\n", kNames[status]);
    else
        std::printf("unknown HUVE error %d", static_cast<int>(status));
}

namespace {

// Compares whole names, case included. "QEVTrevikM7CT" equals no entry in the lists below and is
// left to the X0 test in getTargetDescription.
bool inList(const std::string& name, std::initializer_list<const char*> list) {
    for (const char* n : list)
        if (name == n)
            return true;
    return false;
}

const std::initializer_list<const char*> kM3 = {"QEV_Trevik-M3"};
const std::initializer_list<const char*> kMFp = {"QEV_Trevik-M4", "QEV_Osprel", "QEV_Trevik-M7"};
// This is kRa without the A8 and A12 names. With floating point those two pass this list by and
// are judged by kSimd instead.
const std::initializer_list<const char*> kRaFp = {"QEV_Trevik-R4",   "QEV_Trevik-R5",   "QEV_Trevik-R7",
                                                  "QEV_Trevik-R8",   "QEV_Trevik-A5MP", "QEV_Trevik-A5UP",
                                                  "QEV_Trevik-A9MP", "QEV_Trevik-A9UP", "QEV_Trevik-A7"};
const std::initializer_list<const char*> kRa = {"QEV_Trevik-R4",   "QEV_Trevik-R5",   "QEV_Trevik-R7",
                                                "QEV_Trevik-R8",   "QEV_Trevik-A5MP", "QEV_Trevik-A5UP",
                                                "QEV_Trevik-A7",   "QEV_Trevik-A8",   "QEV_Trevik-A9MP",
                                                "QEV_Trevik-A9UP", "QEV_Trevik-A12"};
// The A7 and A9 names also stand in kRaFp and kRa, one of which is asked earlier whatever fpKind_
// is, so this list decides for A8, A12 and A15.
const std::initializer_list<const char*> kSimd = {"QEV_Trevik-A7",   "QEV_Trevik-A8",  "QEV_Trevik-A9MP",
                                                  "QEV_Trevik-A9UP", "QEV_Trevik-A12", "QEV_Trevik-A15"};
const std::initializer_list<const char*> kA15 = {"QEV_Trevik-A15"};
const std::initializer_list<const char*> k64 = {"QEV_Trevik-A53", "QEV_Trevik-A57",  "QEV_WRXv8A",
                                                "QEV_WRXv8-A_MP", "QEV_Trevik-A72",  "QEV_Trevik-A73",
                                                "QEV_Trevik-A75", "QEV_Tessary-N1"};

std::string numbered(const char* prefix, uint32_t n) { return prefix + std::to_string(n); }

} // namespace

const char* TargetInfo::kindName(uint32_t kind) {
    return kind == kCoreV8 ? "QEVv8" : kind == kCoreV7M ? "QEVv7m" : "QEVv7";
}

const char* TargetInfo::fpName(uint32_t fp) { return fp == 2 ? "VFP_V2" : fp == 1 ? "VFP" : ""; }

// Turns a debugger register number into the name that serves as key into registerMap_. The layout
// depends on the kind: 32 is PC for kCoreV8 but D6 (32 - 26) for the others. A number outside the
// layout gives an empty name.
std::string TargetInfo::getRegisterName(uint32_t kind, uint32_t n) {
    if (kind == kCoreV8) {
        if (n <= 30) return numbered("X", n);
        if (n == 31) return "SP";
        if (n == 32) return "PC";
        if (n == 33) return "CPSR";
        // 34 is V0 and 65 is V31.
        if (n <= 65) return numbered("V", n - 34);
        if (n == 66) return "FPSR";
        if (n == 67) return "FPCR";
    } else {
        if (n <= 15) return numbered("R", n);
        if (n <= 23) return numbered("F", n - 16);
        if (n == 24) return "FPS";
        // The one number on which the two 32-bit layouts differ.
        if (n == 25) return kind == kCoreV7M ? "XPSR" : "CPSR";
        // 26 is D0 and 57 is D31, so a core with fewer D registers still gets a name here and is
        // turned down later, when the map lacks it.
        if (n <= 57) return numbered("D", n - 26);
        if (n == 58) return "FPSCR";
    }
    if (g_debugLog)
        std::printf("Error unknown %s register %d\n", kindName(kind), static_cast<int>(n));
    return std::string();
}

// Asks for the groups in one request sized by nrRegisterGroups, then for the registers of each
// group, and files them by name. Without a target the map stays empty, so find tries again at its
// next call.
void TargetInfo::buildRegisterMap() {
    if (!target_)
        return;
    target_->HUVEXfaceGetFeatures(&features_);
    const uint32_t wanted = features_.nrRegisterGroups;
    std::vector<vrtapi::HUVERegGroup_t> groups(wanted);
    uint32_t got = 0;
    const vrtapi::HUVEReturn_t status = target_->HUVERegGetGroups(0, wanted, &got, groups.data());
    printHuveStatus(status);
    // Keeps the entries the core filled in. With 3 wanted, a reported 2 leaves 2, a reported 5
    // leaves 3, and a failed call leaves none.
    groups.resize(status == 0 && got < wanted ? got : status == 0 ? wanted : 0);
    for (uint32_t g = 0; g < groups.size(); ++g) {
        std::vector<vrtapi::HUVERegInfo_t> regs(groups[g].numRegsInGroup);
        // Starting from 0 means a refused call that does not touch the count adds no registers;
        // the loop also stops at the buffer's end should the core report more than was asked.
        uint32_t actual = 0;
        printHuveStatus(
            target_->HUVERegGetMap(groups[g].groupID, 0, groups[g].numRegsInGroup, &actual, regs.data()));
        for (uint32_t r = 0; r < actual && r < regs.size(); ++r)
            registerMap_.emplace(vrtapi::getText(regs[r].name),
                                 Entry{regs[r].dwarfIndex, regs[r].regNumber, regs[r].bitsWide});
    }
}

// Builds the map on first use. The result points into registerMap_, and nullptr means the core has
// no register of that name.
const TargetInfo::Entry* TargetInfo::find(const std::string& name) {
    if (registerMap_.empty())
        buildRegisterMap();
    auto it = registerMap_.find(name);
    return it == registerMap_.end() ? nullptr : &it->second;
}

// Answers 0 for an unknown name, which is also a real register number. Code that must tell the two
// apart calls find, as entryFor does.
uint32_t TargetInfo::getRegisterNumberFromName(const std::string& name) {
    if (const Entry* e = find(name))
        return e->regNumber;
    if (g_debugLog)
        std::printf("getRegisterNumberFromName cannot find name:%s\n", name.c_str());
    return 0;
}

uint32_t TargetInfo::getRegisterWidthFromName(const std::string& name) {
    if (const Entry* e = find(name))
        return e->bitsWide;
    if (g_debugLog)
        std::printf("getRegisterWidthFromName cannot find name:%s\n", name.c_str());
    return 32;
}

// Moves one register and counts as success only if the status is 0, one register was handled and
// it is not marked undefined. It uses target_ unchecked, so callers come here after entryFor, find
// or their own test has ruled out a null target.
bool TargetInfo::access(vrtapi::HUVEReg_t& reg, bool write) {
    uint32_t count = 0;
    const vrtapi::HUVEReturn_t status =
        write ? target_->HUVERegWrite(1, &reg, &count, 0) : target_->HUVERegRead(1, &reg, &count, 0);
    if (status == 0 && count == 1 && !reg.isUndefined)
        return true;
    // Prints nothing when the status is 0, so a register that came back undefined is told by the
    // next line alone.
    printHuveStatus(status);
    if (g_debugLog)
        std::printf("HUVE has returned undefined:%x numRead:%d", reg.isUndefined, static_cast<int>(count));
    return false;
}

// Registers the core does not have fail instead of standing in for register 0.
const TargetInfo::Entry* TargetInfo::entryFor(uint32_t n, std::string& name) {
    // The number is read in the layout of coreKind_, which getTargetDescription sets. Until that
    // has run, a 64-bit core is still addressed by the 32-bit numbering. The name is filled in
    // even on failure.
    name = getRegisterName(coreKind_, n);
    if (!target_)
        return nullptr;
    if (const Entry* e = find(name))
        return e;
    // The lookups tell of the missing name; the access is refused rather than made to register 0.
    getRegisterNumberFromName(name);
    getRegisterWidthFromName(name);
    return nullptr;
}

// Returns 0 on success and 1 on failure. The value comes back lowest byte first, and width is set
// only once the register has been found.
int TargetInfo::readRegister(uint32_t n, uint8_t value[16], uint32_t& width) {
    std::memset(value, 0, 16);
    std::string name;
    const Entry* e = entryFor(n, name);
    if (!e)
        return 1;
    vrtapi::HUVEReg_t reg;
    reg.regNumber = e->regNumber;
    width = e->bitsWide;
    const bool ok = access(reg, false);
    std::memcpy(value, reg.bytes, 16);
    if (g_debugLog) {
        std::printf("%dbit Register %s(Dwarf:0x%02x Huve:0x%02x)=", static_cast<int>(width), name.c_str(), n,
                    e->regNumber);
        // Prints the highest byte first: a 64-bit register goes from value[7] down to value[0].
        for (int i = static_cast<int>(width / 8) - 1; i >= 0 && i < 16; --i)
            std::printf("%02x", value[i]);
        std::printf("\n");
    }
    return ok ? 0 : 1;
}

int TargetInfo::writeRegister(uint32_t n, uint64_t value) {
    std::string name;
    const Entry* e = entryFor(n, name);
    if (!e)
        return 1;
    vrtapi::HUVEReg_t reg;
    reg.regNumber = e->regNumber;
    // Lowest byte first whatever the host's own order: 0x1000 puts 0x10 in bytes[1] and 0 in the
    // other seven.
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    if (!access(reg, true))
        return 1;
    if (g_debugLog) {
        if (e->bitsWide == 64)
            std::printf("64bit Register Write %s(Dwarf:0x%02x Huve:0x%02x)=0x%016lx\n", name.c_str(), n, e->regNumber,
                        static_cast<unsigned long>(value));
        else
            std::printf("%dbit Register Write %s(Dwarf:0x%02x Huve:0x%02x)=0x%08lx\n", static_cast<int>(e->bitsWide),
                        name.c_str(), n, e->regNumber, static_cast<unsigned long>(value));
    }
    return 0;
}

// Takes the value as hex pairs, lowest byte first, so "8877665544332211" is stored as
// 0x1122334455667788. The text ends at textLength or at a comma and needs no terminating zero.
int TargetInfo::writeRegisterFromHex(uint32_t n, const char* text, uint32_t textLength) {
    std::string name;
    const Entry* e = entryFor(n, name);
    if (!e)
        return 1;
    // A character that is no hex digit counts as 0 rather than failing the write.
    auto digit = [](char c) -> unsigned {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    vrtapi::HUVEReg_t reg;
    reg.regNumber = e->regNumber;
    // A 32-bit register takes 4 bytes, that is 8 digits; the cap of 16 is the size of reg.bytes.
    const uint32_t bytes = e->bitsWide / 8 < 16 ? e->bitsWide / 8 : 16;
    for (uint32_t i = 0; i < bytes; ++i) {
        // Both digits of a pair must be there: from "123" one byte, 0x12, is taken and the odd
        // digit is dropped.
        if (2 * i + 1 >= textLength || text[2 * i] == ',' || text[2 * i + 1] == ',')
            break;
        reg.bytes[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    }
    const bool ok = access(reg, true);
    if (g_debugLog) {
        std::printf("%dbit Register Write %s(Dwarf:0x%02x Huve:0x%02x)=0x", static_cast<int>(e->bitsWide),
                    name.c_str(), n, e->regNumber);
        for (int i = static_cast<int>(bytes) - 1; i >= 0; --i)
            std::printf("%02x", reg.bytes[i]);
        std::printf("\n");
    }
    return ok ? 0 : 1;
}

// Looks once in the core's extended feature text for the number of the register holding the memory
// space, then reads that register at each call. The answer 0 also covers no target, no such
// register and a failed read.
uint32_t TargetInfo::getMemorySpace() {
    if (!target_)
        return 0;
    if (!extendedFeaturesRead_) {
        // Set before the reading starts, so a core that refuses is not asked again at every memory
        // access.
        extendedFeaturesRead_ = true;
        target_->HUVEXfaceGetFeatures(&features_);
        std::string text;
        // A core without the register refuses the read, and the debug line says so.
        for (uint16_t chunk = 0; chunk < 256; ++chunk) {
            vrtapi::HUVEReg_t reg;
            reg.regNumber = features_.nExtendedTargetFeaturesRegNum;
            // offset128 picks the 16-byte slice of the text. The loop's 256 slices bound it at
            // 4096 bytes even if no terminating zero ever comes.
            reg.offset128 = chunk;
            uint32_t count = 0;
            if (target_->HUVERegRead(1, &reg, &count, 0) != 0 || count != 1) {
                if (g_debugLog)
                    std::printf("ERROR: Retrieving extended feature registers failed.\n");
                break;
            }
            // A zero byte ends the text. A text of 20 characters gives 16 from the first slice and
            // 4 from the second.
            const void* z = std::memchr(reg.bytes, 0, 16);
            text.append(reinterpret_cast<const char*>(reg.bytes), z ? static_cast<const uint8_t*>(z) - reg.bytes : 16);
            if (z)
                break;
        }
        if (g_debugLog)
            std::printf("HUVEXfaceGetFeatures extended feature=%s\n", text.c_str());
        const std::string key = "PC_MEMSPACE_REGNUM=";
        const std::size_t at = text.rfind(key);
        if (at != std::string::npos) {
            std::string rest = text.substr(at + key.size());
            // Cutting at the last colon may leave later fields in place, but strtoul stops at the
            // first character that is no digit: "42:A=1:" becomes "42:A=1" and reads as 42.
            const std::size_t colon = rest.rfind(':');
            if (colon != std::string::npos)
                rest = rest.substr(0, colon);
            // strtoul would also answer 0 for text with no number in it; this test keeps such text
            // from making register 0 the memory space register.
            if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
                pcMemSpaceRegister_ = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
                hasMemSpaceRegister_ = true;
                if (g_debugLog)
                    std::printf("memorySpaceRegnum= %d\n", static_cast<int>(pcMemSpaceRegister_));
            }
        }
    }
    if (!hasMemSpaceRegister_)
        return 0;
    vrtapi::HUVEReg_t reg;
    reg.regNumber = pcMemSpaceRegister_;
    if (access(reg, false))
        return uint32_t(reg.bytes[0]) | uint32_t(reg.bytes[1]) << 8 | uint32_t(reg.bytes[2]) << 16 |
               uint32_t(reg.bytes[3]) << 24;
    if (g_debugLog)
        std::printf("Error reading memory space");
    return 0;
}

std::string TargetInfo::getFeaturesName() {
    if (!target_)
        return std::string();
    target_->HUVEXfaceGetFeatures(&features_);
    return vrtapi::getText(features_.targetName);
}

// Works out coreKind_, fpKind_, simd_ and registerCount_ and returns the number of the description
// to serve. The order of the tests matters, because a name may stand in several lists and the
// first match wins.
uint32_t TargetInfo::getTargetDescription() {
    const std::string name = getFeaturesName();
    const Entry* e = target_ ? find("MVFR0") : nullptr;
    if (target_ && !e)
        getRegisterNumberFromName("MVFR0"); // its line; nothing is read in its place
    if (e) {
        vrtapi::HUVEReg_t reg;
        reg.regNumber = e->regNumber;
        if (access(reg, false)) {
            // The low two bits tell of SIMD and the high four of floating point. 0x11 gives SIMD
            // with kind 1, 0x20 kind 2 without SIMD, and 0x01 SIMD with kind 0.
            const uint32_t v = reg.bytes[0];
            if (v & 3)
                simd_ = true;
            fpKind_ = (v & 0xF0) == 0x10 ? 1 : (v & 0xF0) == 0x20 ? 2 : 0;
        }
    }
    if (g_debugLog)
        std::printf("HUVEXfaceGetFeatures:%s MemSpaces=%d %s %s \n", name.c_str(),
                    static_cast<int>(features_.nrMemSpaces), fpName(fpKind_), simd_ ? "Lumox" : "");
    if (fpKind_ != 0) {
        if (inList(name, kM3)) {
            coreKind_ = kCoreV7M;
            return 0;
        }
        if (inList(name, kMFp)) {
            coreKind_ = kCoreV7M;
            return 1;
        }
        // Comes before the SIMD test, so an A9UP with 0x11 answers 3 and not 4.
        if (inList(name, kRaFp))
            return 3;
    } else {
        if (inList(name, kMFp)) {
            coreKind_ = kCoreV7M;
            return 0;
        }
        if (inList(name, kRa))
            return 2;
    }
    if (simd_ && inList(name, kSimd))
        return 4;
    if (inList(name, kA15) && fpKind_ != 0 && !simd_)
        return 5;
    // A core in no list is still recognised by its registers: 64-bit X0 means a 64-bit core.
    const Entry* x0 = target_ ? find("X0") : nullptr;
    if (inList(name, k64) || (x0 && x0->bitsWide == 64)) {
        coreKind_ = kCoreV8;
        // X0 to X30.
        registerCount_ = 31;
        return 6;
    }
    if (g_debugLog)
        std::printf("Unknown core %s, defaulting to qev-core.xml\n", name.c_str());
    return 2;
}

// Builds the map before looking at the flag, so the call fills it even when nothing is printed.
void TargetInfo::dumpRegisterMap() {
    if (registerMap_.empty())
        buildRegisterMap();
    if (!g_debugLog)
        return;
    for (const auto& kv : registerMap_)
        std::printf("%dbit %s \t Huve:0x%02x\t Dwarf:%d\n", static_cast<int>(kv.second.bitsWide), kv.first.c_str(),
                    kv.second.regNumber, kv.second.dwarfIndex);
}

} // namespace stublink
