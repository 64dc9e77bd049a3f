#include "cpiperclass/utils.h"

#include <sys/stat.h>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace CPIPerClass {
namespace Utils {

namespace {

const char* const kSetNames[] = {"V32", "V64", "Pinna", "P2XE"};
const char* const kInvalidName = "MAX Instruct Set (alias Invalid Instruct Set)";
const uint32_t kPrefixMask = 0xF8000000u;
const uint32_t kPrefixes[] = {0xE8000000u, 0xF0000000u, 0xF8000000u};

[[noreturn]] void brokenValue() {
    std::cerr << "Unknown Enum Instruction Set Value" << std::endl;
    throw std::runtime_error("Error with broken CPIPerClass::Utils::EnumInstructSet values");
}

} // namespace

EnumInstructSet ParseInstructSet(const std::string& name) {
    if (name == "*") return AnyInstructSet;
    for (int i = 0; i < 4; ++i)
        if (name == kSetNames[i]) return static_cast<EnumInstructSet>(i);
    if (name == "P32") return Pinna;
    std::cerr << "Unknown Instruction Set : '" << name << "'" << std::endl;
    return MaxInstructSet;
}

const char* InstructSetName(int iset) {
    if (iset >= 0 && iset < 4) return kSetNames[iset];
    if (iset == AnyInstructSet) return "*";
    if (iset == MaxInstructSet) return kInvalidName;
    brokenValue();
}

int GetInstructionSize(uint32_t opcode, int iset) {
    switch (iset) {
    case V32:
    case V64:
    case AnyInstructSet: return 4;
    case Pinna:
    case P2XE:
        return ((opcode & 0xE8000000u) == 0xE8000000u || (opcode & kPrefixMask) == 0xF0000000u) ? 4 : 2;
    case MaxInstructSet:
        std::cerr << "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:" << kInvalidName
                  << std::endl;
        return 4;
    default: brokenValue();
    }
}

int GetInstructionSize(uint32_t mask, uint32_t value, const std::vector<ProhibitedPair>& prohibited,
                       const std::string& isetName) {
    if (isetName == "*" || isetName == "V32" || isetName == "V64") return 4;
    if (!(isetName == "Pinna" || isetName == "P2XE" || isetName == "P32")) {
        std::cerr << "Unknown Instruction Set : '" << isetName << "'" << std::endl;
        std::cerr << "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:" << isetName
                  << std::endl;
        return 4;
    }
    bool upper = (mask & 0xFFFF0000u) != 0;
    for (const ProhibitedPair& p : prohibited) upper = upper || (p.mask & 0xFFFF0000u) != 0;
    if (!upper) return 2;
    for (uint32_t prefix : kPrefixes) {
        if ((mask & kPrefixMask & prefix) != (value & kPrefixMask)) continue;
        bool excluded = false;
        for (const ProhibitedPair& p : prohibited)
            if ((p.mask & kPrefixMask) != 0 && (p.mask & kPrefixMask & prefix) == (p.value & kPrefixMask))
                excluded = true;
        if (!excluded) return 4;
    }
    std::cerr << "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction"
              << std::endl;
    return 2;
}

bool FileIsReadable(const std::string& path) {
    // A directory opens as a stream that reads nothing.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    std::ifstream in(path);
    return in.good();
}

std::string DirectoryOf(const std::string& path) {
    const size_t back = path.rfind('\\');
    const size_t slash = path.rfind('/');
    size_t at = std::string::npos;
    if (back != std::string::npos) at = back;
    if (slash != std::string::npos && (at == std::string::npos || slash > at)) at = slash;
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

} // namespace Utils
} // namespace CPIPerClass
