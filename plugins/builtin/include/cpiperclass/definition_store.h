// The definitions of one cycles-per-instruction class file: CPU types, classes, groups,
// mix-ins, CPI values, defaults and CPU mappings. Each definition is checked against what is
// stored before it is appended; a refused one prints one line on standard error and changes
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpiperclass/utils.h"

namespace CPIPerClass {

using Utils::EnumInstructSet;

struct DefaultCpi {
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    double cpi = 0;
};

struct CpiAssignment {
    std::string name;
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    double cpi = 0;
};

struct ClassDefinition {
    std::string name;
    uint32_t mask = 0;
    uint32_t value = 0;
    std::vector<ProhibitedPair> prohibited;
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType = "*";
    bool explicitDefinition = true;
    int size = 4;
};

struct GroupDefinition {
    std::string name;
    std::vector<std::string> classes;
    std::vector<std::string> mix;
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType = "*";
};

struct MixInDefinition {
    std::string name;
    std::string suffix;
    uint32_t mask = 0;
    uint32_t value = 0;
};

struct CpuMapping {
    std::string pattern;
    std::string cpuType;
};

struct CpuTypeDefinition {
    std::string name;
    std::vector<EnumInstructSet> isets;
};

struct DefinitionName {
    std::string name;
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
};

// The CPU types known without a definition: the stand-in cores' types first.
const std::vector<std::string>& BuiltinCpuTypes();

// Equal instruction sets or either any, and equal CPU types or either "*".
bool Compatible(EnumInstructSet a, const std::string& cpuA, EnumInstructSet b, const std::string& cpuB);

class CpiDefinitionStore {
public:
    std::vector<DefaultCpi> defaults;
    std::vector<CpiAssignment> cpis;
    std::vector<ClassDefinition> classes;
    std::vector<GroupDefinition> groups;
    std::vector<MixInDefinition> mixIns;
    std::vector<CpuMapping> cpuMappings;
    std::vector<CpuTypeDefinition> cpuTypes;
    std::vector<DefinitionName> names;

    bool IsKnownCpuType(const std::string& name) const;
    bool AddDefault(const std::string& iset, const std::string& cpuType, double cpi);
    bool DefineCpi(const std::string& name, const std::string& iset, const std::string& cpuType, double cpi);
    bool DefineClass(const std::string& name, uint32_t mask, uint32_t value, const std::vector<ProhibitedPair>& prohibited,
                     const std::string& iset, const std::string& cpuType, bool explicitDefinition, int size);
    bool AddClass(const ClassDefinition& c);
    bool DefineGroup(const std::string& name, const std::vector<std::string>& members, const std::string& iset,
                     const std::string& cpuType, const std::vector<std::string>& mixIns);
    bool AddGroup(const GroupDefinition& g);
    bool DefineMixIn(const std::string& name, uint32_t mask, uint32_t value, const std::string& suffix);
    bool AddMixIn(const MixInDefinition& m);
    bool MapCpu(const std::string& pattern, const std::string& cpuType);
    bool DefineCpuType(const std::string& name, const std::vector<std::string>& isets);
    bool IsNameFree(const std::string& name, EnumInstructSet iset, const std::string& cpuType) const;
    bool FindClass(const std::string& name, EnumInstructSet iset, const std::string& cpuType,
                   ClassDefinition& out) const;
    bool FindGroup(const std::string& name, EnumInstructSet iset, const std::string& cpuType,
                   GroupDefinition& out) const;
    // Takes over an included file's definitions; false at the first refused class, group or
    // mix-in, with what came before it kept.
    bool MergeIncluded(const CpiDefinitionStore& included);
    // Orders defaults and CPI values from the least to the most specific (stably) and refuses
    // entries for a CPU type and for an instruction set that meet without an entry for both.
    bool SortAndCheckAmbiguity();
};

// 0: any set, any CPU; 1: any set, one CPU; 2: one set, any CPU; 3: one set, one CPU.
int SpecificityLevel(EnumInstructSet iset, const std::string& cpuType);

} // namespace CPIPerClass
