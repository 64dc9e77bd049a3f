// Instruction sets, instruction sizes and the path helpers of the class-file reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CPIPerClass {

// An excluded encoding of a class: a word matches when word & mask == value.
struct ProhibitedPair {
    uint32_t mask = 0;
    uint32_t value = 0;
    bool operator==(const ProhibitedPair& o) const { return mask == o.mask && value == o.value; }
};

namespace Utils {

enum EnumInstructSet : int {
    V32 = 0,
    V64 = 1,
    Pinna = 2,
    P2XE = 3,
    MaxInstructSet = 4, // the number of real sets, and a failed parse
    AnyInstructSet = 5,
};

// "*", "V32", "V64", "Pinna", "P2XE" and "P32" (for Pinna); anything else reports and gives 4.
EnumInstructSet ParseInstructSet(const std::string& name);
// Throws std::runtime_error for a value outside 0 to 5.
const char* InstructSetName(int iset);
// 2 or 4 bytes for an executed opcode; throws for a value outside 0 to 5.
int GetInstructionSize(uint32_t opcode, int iset);
// 2 or 4 bytes for a class given by its encoding and exclusions.
int GetInstructionSize(uint32_t mask, uint32_t value, const std::vector<ProhibitedPair>& prohibited,
                       const std::string& isetName);

bool FileIsReadable(const std::string& path);
std::string DirectoryOf(const std::string& path);
// An empty directory is the root's, as DirectoryOf gives for a file directly under "/".
std::string JoinPath(const std::string& directory, const std::string& name);

} // namespace Utils
} // namespace CPIPerClass
