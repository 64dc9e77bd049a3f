// Instruction classes as patterns over 32-bit words (mask, value, prohibited pairs), their
// relations, and the per-CPU tree of classes with a CPI that nests classes by containment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cpiperclass/definition_store.h"

namespace CPIPerClass {

using Prohibited = std::vector<ProhibitedPair>;

Prohibited::const_iterator FindProhibitedPair(const Prohibited& list, const ProhibitedPair& pair);
bool SameProhibitedPairs(const Prohibited& a, const Prohibited& b);
bool ProhibitedPairsLess(const Prohibited& a, const Prohibited& b);
// Every pair of an enclosing pattern's list `a` is also excluded from the candidate pattern.
bool ProhibitionsCovered(const Prohibited& a, uint32_t mask, uint32_t value, const Prohibited& b);

// A word the class matches, for the uniqueness check of a profile; false when none is found.
bool RepresentativeOpcode(const ClassDefinition& c, uint32_t& opcode);

struct CpiClassEntry {
    uint32_t mask = 0;
    uint32_t value = 0;
    Prohibited prohibited;
    double cpi = 0;
    std::string name;
    std::vector<CpiClassEntry> children;
    int size = 4;

    // Inline: the handler asks it of every class at every instruction.
    bool Matches(uint32_t opcode) const {
        if ((opcode & mask) != value) return false;
        for (const ProhibitedPair& p : prohibited)
            if ((opcode & p.mask) == p.value) return false;
        return true;
    }
    bool CheckSize(int rootSize, const std::string& rootName) const;
    int CollectDeepestMatches(uint32_t opcode, std::vector<std::string>& names) const;
};

using Level = std::vector<CpiClassEntry>;

bool Contains(const CpiClassEntry& q, const CpiClassEntry& n);
bool Identical(const CpiClassEntry& q, const CpiClassEntry& n);
void InsertEntry(Level& level, const CpiClassEntry& n);
bool FindEqualEntry(const Level& level, const CpiClassEntry& n);
bool EntryLess(const CpiClassEntry& a, const CpiClassEntry& b);
void SortLevel(Level& level);
void ReportAmbiguousOpcode(uint32_t opcode, int iset, const std::vector<std::string>& names);

struct ISetCpiTable {
    Level entries;
    double defaultCpi = 0;
};

class CoreProfile {
public:
    explicit CoreProfile(std::string name = std::string()) : name(std::move(name)) {}
    CoreProfile(const CoreProfile& source, const std::string& newName) : tables(source.tables), name(newName) {}

    void AddEntry(int iset, uint32_t mask, uint32_t value, const Prohibited& prohibited, const std::string& className,
                  double cpi, int size);
    bool HasEntry(int iset, const ClassDefinition& c) const;
    // 5 sets all four tables.
    void SetDefaultCpi(int iset, double cpi);
    void SortEntries();
    bool CheckSizes() const;
    // 5 checks all four tables.
    bool CheckOpcodeUnique(uint32_t opcode, int iset) const;

    std::array<ISetCpiTable, 4> tables;
    std::string name;
};

// Every class of the store has a representative opcode that the profile claims for at most
// one class.
bool CheckClassOpcodes(const CoreProfile& profile, const CpiDefinitionStore& store);

} // namespace CPIPerClass
